#include "storage/filename.h"

namespace filename {

namespace {

constexpr char16_t EscapeBase = 0xDC00;

bool isEscape(QChar c)
{
    return c.unicode() >= EscapeBase + 0x80 && c.unicode() <= EscapeBase + 0xFF;
}

// Length of the UTF-8 sequence a lead byte opens; 0 for a byte that opens none.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

}  // namespace

QString decode(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const int length = sequenceLength(static_cast<unsigned char>(bytes[at]));
        if (length > 0 && at + length <= bytes.size()) {
            // A valid sequence, and only a valid one, survives the toolkit's decoding unchanged.
            const QByteArray sequence = bytes.mid(at, length);
            const QString decoded = QString::fromUtf8(sequence);
            if (decoded.toUtf8() == sequence) {
                name += decoded;
                at += length;
                continue;
            }
        }
        name += QChar(char16_t(EscapeBase + static_cast<unsigned char>(bytes[at])));
        ++at;
    }
    return name;
}

QByteArray encode(const QString &name)
{
    QByteArray bytes;
    qsizetype runStart = 0;
    for (qsizetype at = 0; at < name.size(); ++at) {
        // An escape is a lone low surrogate: one after a high surrogate is half of a character.
        const bool paired = at > 0 && name[at - 1].isHighSurrogate();
        if (!isEscape(name[at]) || paired)
            continue;
        bytes += QStringView(name).mid(runStart, at - runStart).toUtf8();
        bytes += char(name[at].unicode() - EscapeBase);
        runStart = at + 1;
    }
    bytes += QStringView(name).mid(runStart).toUtf8();
    return bytes;
}

}  // namespace filename
