#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

// The settings document: below its root element, section elements (path parts separated by
// "/", an empty path meaning "GlobalSettings") and key elements holding their value in the
// attribute "Value". Every function but createConfiguration does nothing and fails for a null
// document.
using ConfigDocument = QDomDocument;

// A new document with the document type `documentName` ("Configuration" when empty) and the
// root element `rootName` ("Root" when empty). The caller owns it.
ConfigDocument *createConfiguration(const QString &documentName, const QString &rootName);

// Reads the UTF-16 file at `path`; on success it replaces the whole document. A file that cannot
// be opened, or is no regular file, leaves the document and `error` alone; one that does not
// parse leaves the document alone and sets `error` to "Parsing error (Line %1, Col %2): " and the
// parser's message.
bool loadConfiguration(ConfigDocument *doc, const QString &path, QString &error);
// Writes the document (indent 1) as UTF-16 with a byte-order mark, as safefile::replace does:
// false leaves any previous file as it was. Only a text that loads again as the same document is
// written: where the document's own text would not, its sections and values alone are.
bool saveConfiguration(ConfigDocument *doc, const QString &path);

// The key element below the section path, or a null element. An empty key gives the section.
QDomElement findConfigElement(ConfigDocument *doc, const QString &section, const QString &key);
// The key element, created with its missing sections (appended as last children).
QDomElement findOrCreateConfigElement(ConfigDocument *doc, const QString &section,
                                      const QString &key);

// Getters: true when the key element exists (its value then decoded into the output, a missing
// attribute reading as the empty text); false leaves the output as it was.
bool getConfigString(ConfigDocument *doc, const QString &section, const QString &key,
                     QString &value);
// Decimal; a text that is no int reads as 0 (still true).
bool getConfigInt(ConfigDocument *doc, const QString &section, const QString &key, int &value);
// Comma-separated signed bytes; each part that is no number reads as 0, others are cut to their
// low 8 bits. The empty text reads as one zero byte.
bool getConfigBytes(ConfigDocument *doc, const QString &section, const QString &key,
                    QByteArray &value);

// Setters: store the value in the key element's "Value" (creating what is missing); true when
// stored.
bool setConfigString(ConfigDocument *doc, const QString &section, const QString &key,
                     const QString &value);
bool setConfigInt(ConfigDocument *doc, const QString &section, const QString &key, int value);
bool setConfigBytes(ConfigDocument *doc, const QString &section, const QString &key,
                    const QByteArray &value);
