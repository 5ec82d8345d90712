#include "storage/stringchunk.h"

#include "storage/chunk.h"

#include <QVarLengthArray>

#include <climits>
#include <cstring>

void StringChunk::copyUtf16(char16_t *buffer) const
{
    const qsizetype n = content.size();
    memcpy(buffer, content.utf16(), size_t(n) * sizeof(char16_t));
    buffer[n] = 0;
}

int StringChunk::write(FILE *file) const
{
    const qsizetype n = content.size();
    if (n > (INT_MAX - 8) / 2)
        return 0;
    const int size = int(2 * n + 8);
    if (!file)
        return size;

    // Names up to 1023 units are staged without allocating.
    QVarLengthArray<char16_t, 1024> units(n + 1);
    copyUtf16(units.data());
    QVarLengthArray<unsigned char, 2048> bytes(2 * (n + 1));
    for (qsizetype i = 0; i <= n; ++i)
        putLE16(bytes.data() + 2 * i, units[i]);

    const ChunkHeader header{ChunkTag::String, quint32(size)};
    if (!header.write(file))
        return 0;
    if (fwrite(bytes.data(), size_t(bytes.size()), 1, file) != 1)
        return 0;
    return 1;
}

int StringChunk::read(FILE *file, quint32 limit)
{
    return failedReadOnBadAlloc([&] {
        ChunkHeader header;
        if (!header.read(file) || header.tag != ChunkTag::String || header.size > limit)
            return 0;
        const qint32 bodyLength = qint32(header.size - ChunkHeader::Size);
        if (bodyLength <= 0) {
            content.clear();
            return 0;
        }
        // A body longer than the rest of the file is a short read; don't allocate for it.
        const long long left = bytesLeftInFile(file);
        if (left >= 0 && bodyLength > left)
            return 0;

        QVarLengthArray<unsigned char, 2048> body(bodyLength);
        if (fread(body.data(), size_t(bodyLength), 1, file) != 1)
            return 0;
        const int units = bodyLength / 2;
        if (units == 0)
            return 0;
        // The last whole unit, normally the terminator, is dropped unseen; an odd byte is
        // ignored.
        content = textFromLE16(body.data(), units - 1);
        return 2 * units;
    });
}
