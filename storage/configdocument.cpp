#include "storage/configdocument.h"

#include "storage/safefile.h"

#include <QFile>
#include <QStringConverter>
#include <QStringList>
#include <QTextStream>
#include <QXmlStreamReader>

#include <unistd.h>

namespace {

QStringList sectionParts(const QString &section)
{
    const QString path = section.isEmpty() ? QStringLiteral("GlobalSettings") : section;
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QDomElement childOrNew(ConfigDocument *doc, QDomElement parent, const QString &name)
{
    QDomElement child = parent.firstChildElement(name);
    if (child.isNull()) {
        child = doc->createElement(name);
        parent.appendChild(child);
    }
    return child;
}

const QString valueAttribute = QStringLiteral("Value");

// The settings files the program writes are a few kilobytes and three elements deep. Building
// a document takes time that grows faster than the file: a few hundred kilobytes of nesting
// or of attributes take seconds, more of them minutes, which at startup would look like a
// hang. Files larger or deeper than these are refused before the document is built.
constexpr qint64 MaxConfigurationBytes = 256 * 1024;
constexpr int MaxConfigurationDepth = 64;

QString parsingError(qint64 line, qint64 column, const QString &message)
{
    return QStringLiteral("Parsing error (Line %1, Col %2): ").arg(line).arg(column) + message;
}

// The first element nested deeper than MaxConfigurationDepth, as a parsing error in `error`;
// false when there is none (a malformed file is left to the document's own parser).
bool nestedTooDeep(const QString &text, QString &error)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::StartElement && ++depth > MaxConfigurationDepth) {
            error = parsingError(reader.lineNumber(), reader.columnNumber(),
                                 QStringLiteral("elements nested more than %1 deep").arg(MaxConfigurationDepth));
            return true;
        }
    }
    return false;
}

// Parses the bytes of a settings file into `parsed`, as a load does; on failure `error` says why.
bool parseConfiguration(const QByteArray &bytes, ConfigDocument &parsed, QString &error)
{
    if (bytes.size() > MaxConfigurationBytes) {
        error = QStringLiteral("The file is larger than %1 bytes").arg(MaxConfigurationBytes);
        return false;
    }
    QTextStream stream(bytes);
    stream.setEncoding(QStringConverter::Utf16);  // a byte-order mark decides the byte order
    const QString text = stream.readAll();
    if (nestedTooDeep(text, error))
        return false;
    QString message;
    int line = 0;
    int column = 0;
    if (!parsed.setContent(text, &message, &line, &column)) {
        error = parsingError(line, column, message);
        return false;
    }
    return true;
}

// The settings file holding `text`: UTF-16 with a byte-order mark.
QByteArray fileBytes(const QString &text)
{
    QByteArray bytes;
    QTextStream stream(&bytes, QIODevice::WriteOnly);
    stream.setEncoding(QStringConverter::Utf16);
    stream.setGenerateByteOrderMark(true);
    stream << text;
    stream.flush();
    return bytes;
}

// True when `text`, written as a settings file, loads again as the same document.
bool readsBack(const QString &text)
{
    ConfigDocument parsed;
    QString error;
    return parseConfiguration(fileBytes(text), parsed, error) && parsed.toString(1) == text;
}

QDomElement copyElement(ConfigDocument &to, const QDomElement &from)
{
    QDomElement copy = to.createElement(from.tagName());
    const QDomNamedNodeMap attributes = from.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        copy.setAttribute(attribute.name(), attribute.value());
    }
    for (QDomElement child = from.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        copy.appendChild(copyElement(to, child));
    return copy;
}

// The sections and values of `doc` alone, under its document type, without what else a loaded
// file may have brought along (processing instructions, comments, text).
QString sectionsAndValues(const ConfigDocument &doc)
{
    const QString type = doc.doctype().name();
    ConfigDocument copy = type.isEmpty() ? ConfigDocument() : ConfigDocument(type);
    const QDomElement root = doc.documentElement();
    if (!root.isNull())
        copy.appendChild(copyElement(copy, root));
    return copy.toString(1);
}

}  // namespace

ConfigDocument *createConfiguration(const QString &documentName, const QString &rootName)
{
    auto *doc = new ConfigDocument(documentName.isEmpty() ? QStringLiteral("Configuration")
                                                          : documentName);
    doc->appendChild(doc->createElement(rootName.isEmpty() ? QStringLiteral("Root") : rootName));
    return doc;
}

bool loadConfiguration(ConfigDocument *doc, const QString &path, QString &error)
{
    if (!doc)
        return false;
    // Regular files only: a FIFO, for one, would wait for a writer for good.
    const int fd = safefile::openForReading(path);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return false;
    }
    // Read up to the limit only, whatever the file claims to be.
    const QByteArray bytes = file.read(MaxConfigurationBytes + 1);
    file.close();
    ConfigDocument loaded;
    if (!parseConfiguration(bytes, loaded, error))
        return false;
    *doc = loaded;
    return true;
}

bool saveConfiguration(ConfigDocument *doc, const QString &path)
{
    if (!doc)
        return false;
    // Only what loads again is written, or the next start would lose every setting. A loaded
    // file may bring parts that the document keeps but cannot write out so that they read back
    // (a processing instruction whose name holds a space, for one); then the sections and
    // values are written without them.
    QString text = doc->toString(1);
    if (!readsBack(text)) {
        text = sectionsAndValues(*doc);
        if (!readsBack(text))
            return false;
    }
    return safefile::replace(path, fileBytes(text), nullptr);
}

QDomElement findConfigElement(ConfigDocument *doc, const QString &section, const QString &key)
{
    if (!doc)
        return QDomElement();
    QDomElement element = doc->documentElement();
    for (const QString &part : sectionParts(section)) {
        element = element.firstChildElement(part);
        if (element.isNull())
            return element;
    }
    return key.isEmpty() ? element : element.firstChildElement(key);
}

QDomElement findOrCreateConfigElement(ConfigDocument *doc, const QString &section,
                                      const QString &key)
{
    if (!doc)
        return QDomElement();
    QDomElement element = doc->documentElement();
    if (element.isNull())
        return element;
    for (const QString &part : sectionParts(section))
        element = childOrNew(doc, element, part);
    // No caller uses an empty key; it names the section itself, as in findConfigElement.
    return key.isEmpty() ? element : childOrNew(doc, element, key);
}

bool getConfigString(ConfigDocument *doc, const QString &section, const QString &key,
                     QString &value)
{
    const QDomElement element = findConfigElement(doc, section, key);
    if (element.isNull())
        return false;
    value = element.attribute(valueAttribute);
    return true;
}

bool getConfigInt(ConfigDocument *doc, const QString &section, const QString &key, int &value)
{
    QString text;
    if (!getConfigString(doc, section, key, text))
        return false;
    value = text.toInt();
    return true;
}

bool getConfigBytes(ConfigDocument *doc, const QString &section, const QString &key,
                    QByteArray &value)
{
    QString text;
    if (!getConfigString(doc, section, key, text))
        return false;
    value.clear();
    for (const QString &part : text.split(QLatin1Char(',')))
        value.append(static_cast<char>(part.toInt() & 0xFF));
    return true;
}

bool setConfigString(ConfigDocument *doc, const QString &section, const QString &key,
                     const QString &value)
{
    QDomElement element = findOrCreateConfigElement(doc, section, key);
    if (element.isNull())
        return false;
    element.setAttribute(valueAttribute, value);
    return true;
}

bool setConfigInt(ConfigDocument *doc, const QString &section, const QString &key, int value)
{
    return setConfigString(doc, section, key, QString::number(value));
}

bool setConfigBytes(ConfigDocument *doc, const QString &section, const QString &key,
                    const QByteArray &value)
{
    QStringList parts;
    parts.reserve(value.size());
    for (const char byte : value)
        parts.append(QString::number(static_cast<signed char>(byte)));
    return setConfigString(doc, section, key, parts.join(QLatin1Char(',')));
}
