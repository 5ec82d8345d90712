#include "storage/collectionfile.h"

#include "storage/chunk.h"
#include "storage/compressedtext.h"
#include "storage/safefile.h"
#include "storage/stringchunk.h"

#include <QStringView>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace collectionfile {

namespace {

constexpr int ItemFixedPart = 10;  // header and base count

// The most program text a collection file may hold in all, in stored bytes: sixteen of the
// longest programs. A program may expand to CompressedText::MaxLength bytes from a few
// kilobytes of the file, so a file of some megabytes could otherwise claim more memory than
// the machine has.
constexpr qint64 MaxCollectionText = 16 * qint64(CompressedText::MaxLength);

// The character classes old programs were matched with, taken one UTF-16 unit at a time (each
// half of a surrogate pair is a unit of its own, and never a word character). A word character
// is a letter, a number, a mark or '_'.
bool isWordUnit(char16_t unit)
{
    if (unit == u'_')
        return true;
    switch (QChar::category(char32_t(unit))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        return false;
    }
}

// A blank is a tab, line feed, vertical tab, form feed or carriage return, or a space, line or
// paragraph separator. U+0085 is a control character there, not a blank.
bool isBlankUnit(char16_t unit)
{
    if (unit >= 0x09 && unit <= 0x0D)
        return true;
    const QChar::Category category = QChar::category(char32_t(unit));
    return category == QChar::Separator_Space || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

// True when `program` assigns to one of the outputs R, G and B: the letter at the very start of
// the text or after a non-word character, then any blanks, then "=".
bool assignsAnOutput(QStringView program)
{
    const qsizetype size = program.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = program[i].unicode();
        if ((unit != u'R' && unit != u'G' && unit != u'B')
            || (i > 0 && isWordUnit(program[i - 1].unicode())))
            continue;
        qsizetype next = i + 1;
        while (next < size && isBlankUnit(program[next].unicode()))
            ++next;
        if (next < size && program[next] == u'=')
            return true;
    }
    return false;
}

}  // namespace

FILE *open(const QString &path)
{
    const int fd = safefile::openForReading(path);
    FILE *file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file && fd >= 0)
        close(fd);
    return file;
}

int writeItem(FILE *file, const CollectionEntry *entry)
{
    if (!entry)
        return 0;
    CompressedText program(entry->program);
    const StringChunk name(entry->name);

    if (!file) {
        const int programSize = program.write(nullptr);
        const int nameSize = name.write(nullptr);
        if (programSize == 0 || nameSize == 0)
            return 0;
        const qint64 size = qint64(ItemFixedPart) + programSize + nameSize;
        return size > INT_MAX ? 0 : int(size);
    }

    const int size = writeItem(nullptr, entry);
    if (size == 0)
        return 0;
    const ChunkHeader header{ChunkTag::Item, quint32(size)};
    if (!header.write(file) || !writeLE32(file, quint32(entry->baseCount)))
        return 0;
    if (program.write(file) == 0 || name.write(file) == 0)
        return 0;
    return 1;
}

namespace {

// readItem, also failing when the item's program takes more than `textLeft` bytes (if given),
// which it is then taken from.
int readItemWithin(FILE *file, TextureCollection &collection, qint64 *textLeft)
{
    ChunkHeader header;
    if (!header.read(file) || header.tag != ChunkTag::Item)
        return 0;
    quint32 baseCount = 0;
    if (!readLE32(file, &baseCount))
        return 0;
    // The program and the name lie inside the item. Were a sub-chunk allowed to reach past the
    // item's end, the bytes it took would be read again as the following items.
    const quint32 room = header.size > quint32(ItemFixedPart) ? header.size - ItemFixedPart : 0;
    CompressedText program;
    const int programSize = program.read(file, room);
    StringChunk name;
    if (programSize == 0 || name.read(file, room - quint32(programSize)) == 0)
        return 0;
    if (textLeft) {
        const qint64 bytes = 2 * qint64(program.text().size());
        if (bytes > *textLeft)
            return 0;
        *textLeft -= bytes;
    }
    return failedReadOnBadAlloc([&] {
        collection.addEntry(convertOldProgram(program.text()), qint32(baseCount), name.content);
        return 1;
    });
}

}  // namespace

int readItem(FILE *file, TextureCollection &collection)
{
    return readItemWithin(file, collection, nullptr);
}

int writeCollection(FILE *file, TextureCollection &collection)
{
    const int rows = collection.entryCount();
    if (!file) {
        qint64 size = ChunkHeader::Size;
        for (int row = 0; row < rows; ++row) {
            const std::optional<CollectionEntry> entry = collection.entryAt(row);
            size += writeItem(nullptr, entry ? &*entry : nullptr);
            if (size > INT_MAX)
                return 0;
        }
        return int(size);
    }

    const int size = writeCollection(nullptr, collection);
    if (size == 0)
        return 0;
    const ChunkHeader header{ChunkTag::Collection, quint32(size)};
    if (!header.write(file))
        return 0;
    bool complete = true;
    for (int row = 0; row < rows; ++row) {
        const std::optional<CollectionEntry> entry = collection.entryAt(row);
        if (writeItem(file, entry ? &*entry : nullptr) != 1)
            complete = false;
    }
    // Buffered writes fail only when they reach the file (a full disk): flush before the
    // collection counts as saved.
    if (fflush(file) != 0)
        complete = false;
    if (!complete)
        return 0;
    collection.clearModified();
    return 1;
}

int readCollection(FILE *file, TextureCollection &collection)
{
    ChunkHeader header;
    if (!header.read(file))
        return 0;
    if (header.tag != ChunkTag::Collection)
        return -1;
    // 64-bit from here on: sizes near 2^32 must neither wrap the count nor send the reader back
    // to an earlier position.
    long long remaining = qint32(header.size - ChunkHeader::Size);
    qint64 textLeft = MaxCollectionText;
    while (remaining > 0) {
        const long position = ftell(file);
        if (position < 0)
            return 0;
        ChunkHeader sub;
        if (!sub.read(file))
            return 0;
        if (sub.size < quint32(ChunkHeader::Size))
            return -1;
        if (fseek(file, -ChunkHeader::Size, SEEK_CUR) != 0)
            return 0;
        if (sub.tag == ChunkTag::Item && readItemWithin(file, collection, &textLeft) != 1)
            return 0;
        remaining -= sub.size;
        // Go on where the sub-chunk says it ends, whatever the item reader consumed.
        if (fseek(file, position + long(sub.size), SEEK_SET) != 0)
            return 0;
    }
    collection.clearModified();
    return 1;
}

namespace {

// The rows of a collection, without its modified flag: what is written only counts as saved once
// it is in the file.
class RowsOf : public TextureCollection
{
public:
    explicit RowsOf(TextureCollection &collection) : collection(collection) {}
    int entryCount() const override { return collection.entryCount(); }
    std::optional<CollectionEntry> entryAt(int row) const override { return collection.entryAt(row); }
    void addEntry(const QString &program, int baseCount, const QString &name) override
    {
        collection.addEntry(program, baseCount, name);
    }
    void clearModified() override {}

private:
    TextureCollection &collection;
};

// The bytes of the collection file holding `collection`; empty when the writer failed.
QByteArray fileBytes(TextureCollection &collection)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    if (!stream)
        return QByteArray();
    RowsOf rows(collection);
    const bool written = writeCollection(stream, rows) == 1;
    const bool closed = fclose(stream) == 0;
    QByteArray bytes;
    if (written && closed)
        bytes = QByteArray(buffer, qsizetype(size));
    free(buffer);
    return bytes;
}

}  // namespace

bool save(const QString &path, TextureCollection &collection, QString *reason)
{
    const QByteArray bytes = fileBytes(collection);
    if (bytes.isEmpty()) {
        if (reason)
            *reason = QStringLiteral("The collection could not be written.");
        return false;
    }
    if (!safefile::replace(path, bytes, reason))
        return false;
    collection.clearModified();
    return true;
}

QString convertOldProgram(const QString &program)
{
    if (assignsAnOutput(program))
        return program;
    // One pass does what replacing all "v0", then all "v1", then all "v2" would: the pairs
    // never overlap, and a replacement never forms a new pair.
    const QStringView text(program);
    QString converted;
    qsizetype copied = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const char16_t digit = text[i + 1].unicode();
        if (text[i] != u'v' || digit < u'0' || digit > u'2')
            continue;
        if (copied == 0)
            converted.reserve(text.size());
        converted += text.sliced(copied, i - copied);
        converted += QChar(u"RGB"[digit - u'0']);
        copied = i + 2;
        ++i;
    }
    if (copied == 0)
        return program;
    converted += text.sliced(copied);
    return converted;
}

}  // namespace collectionfile
