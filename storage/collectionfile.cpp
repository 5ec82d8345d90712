#include "storage/collectionfile.h"

#include "storage/chunk.h"
#include "storage/compressedtext.h"
#include "storage/filename.h"
#include "storage/stringchunk.h"

#include <QRegularExpression>

#include <climits>

namespace collectionfile {

namespace {

constexpr int ItemFixedPart = 10;  // header and base count

}  // namespace

FILE *open(const QString &path, bool forWriting)
{
    return fopen(filename::encode(path).constData(), forWriting ? "wb" : "rb");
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

int readItem(FILE *file, TextureCollection &collection)
{
    ChunkHeader header;
    if (!header.read(file) || header.tag != ChunkTag::Item)
        return 0;
    quint32 baseCount = 0;
    if (!readLE32(file, &baseCount))
        return 0;
    CompressedText program;
    StringChunk name;
    if (program.read(file) == 0 || name.read(file) == 0)
        return 0;
    collection.addEntry(convertOldProgram(program.text()), qint32(baseCount), name.content);
    return 1;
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
    while (remaining > 0) {
        const long position = ftell(file);
        if (position < 0)
            return 0;
        ChunkHeader sub;
        if (!sub.read(file))
            return 0;
        if (sub.size < quint32(ChunkHeader::Size))
            return -1;
        // A sub-chunk that claims to end past the end of the file is a file that ended early.
        const long long left = bytesLeftInFile(file);
        if (left >= 0 && sub.size > quint64(left) + ChunkHeader::Size)
            return 0;
        if (fseek(file, -ChunkHeader::Size, SEEK_CUR) != 0)
            return 0;
        if (sub.tag == ChunkTag::Item && readItem(file, collection) != 1)
            return 0;
        remaining -= sub.size;
        // Go on where the sub-chunk says it ends, whatever the item reader consumed.
        if (fseek(file, position + long(sub.size), SEEK_SET) != 0)
            return 0;
    }
    collection.clearModified();
    return 1;
}

QString convertOldProgram(const QString &program)
{
    // Unicode-aware \W and \s, as the old readers matched them.
    constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression outputAssignments[] = {
        QRegularExpression(QStringLiteral("[\\W]+R[\\s]*="), unicode),
        QRegularExpression(QStringLiteral("^R[\\s]*="), unicode),
        QRegularExpression(QStringLiteral("[\\W]+G[\\s]*="), unicode),
        QRegularExpression(QStringLiteral("^G[\\s]*="), unicode),
        QRegularExpression(QStringLiteral("[\\W]+B[\\s]*="), unicode),
        QRegularExpression(QStringLiteral("^B[\\s]*="), unicode),
    };
    for (const QRegularExpression &pattern : outputAssignments) {
        if (pattern.match(program).hasMatch())
            return program;
    }
    QString converted = program;
    converted.replace(QLatin1String("v0"), QLatin1String("R"));
    converted.replace(QLatin1String("v1"), QLatin1String("G"));
    converted.replace(QLatin1String("v2"), QLatin1String("B"));
    return converted;
}

}  // namespace collectionfile
