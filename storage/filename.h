#pragma once
// File names as the file system spells them. Names are bytes here; the toolkit reads them as
// UTF-8 and turns every other byte into U+FFFD, which then names no file at all. These keep such
// a byte as one of the characters U+DC80..U+DCFF, so that every name opens its own file.

#include <QByteArray>
#include <QString>

namespace filename {

// The name of the bytes: UTF-8 where it is valid, each other byte b as the character 0xDC00 + b.
QString decode(const QByteArray &bytes);
// The bytes of a name made by decode (or of any other name, in UTF-8).
QByteArray encode(const QString &name);

}  // namespace filename
