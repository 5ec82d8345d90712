#include "storage/compressedtext.h"

#include "storage/chunk.h"

#include <cstdlib>

namespace {

constexpr int FixedPart = 14;  // header, L and c

// Frees a malloc'ed buffer when it goes out of scope.
struct Buffer
{
    explicit Buffer(size_t size) : data(static_cast<unsigned char *>(malloc(size ? size : 1))) {}
    ~Buffer() { free(data); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    unsigned char *data;
};

}  // namespace

CompressedText::CompressedText()
{
    codec.init();
}

CompressedText::CompressedText(const QString &text) : content(text)
{
    codec.init();
}

int CompressedText::write(FILE *file)
{
    if (!codec.isReady())
        return 0;
    const qsizetype units = content.size();
    if (units > qsizetype(MaxLength / 2))
        return 0;
    const int length = int(2 * units);
    Buffer work{size_t(2 * length + 4)};
    Buffer source{size_t(length)};
    // Out of memory: fail rather than store a chunk without codes.
    if (!work.data || !source.data)
        return 0;
    for (qsizetype i = 0; i < units; ++i)
        putLE16(source.data + 2 * i, content.at(i).unicode());
    int codeBytes = 0;
    if (!codec.compress(source.data, length, work.data, &codeBytes))
        return 0;
    const int size = FixedPart + codeBytes;
    if (!file)
        return size;

    const ChunkHeader header{ChunkTag::CompressedText, quint32(size)};
    if (!header.write(file) || !writeLE32(file, quint32(length))
        || !writeLE32(file, quint32(codeBytes))
        || fwrite(work.data, size_t(codeBytes), 1, file) != 1)
        return 0;
    return size;
}

int CompressedText::read(FILE *file, quint32 limit)
{
    return failedReadOnBadAlloc([&] {
        ChunkHeader header;
        if (!header.read(file))
            return 0;
        if (qint32(header.size - ChunkHeader::Size) < 8 || header.tag != ChunkTag::CompressedText
            || header.size > limit)
            return 0;
        quint32 length = 0;
        quint32 codeBytes = 0;
        if (!readLE32(file, &length) || !readLE32(file, &codeBytes))
            return 0;
        if (header.size != quint64(codeBytes) + FixedPart)
            return 0;  // also rules out c = 0, c > 2^31
        if (!codec.isReady() || length > MaxLength)
            return 0;
        // Codes the file does not hold are a short read; a length the codes cannot reach (no
        // code names more than LongestString bytes) would never match. Either way, allocate
        // nothing.
        const long long left = bytesLeftInFile(file);
        if (left >= 0 && codeBytes > left)
            return 0;
        const quint64 codeCount = quint64(codeBytes) * 8 / 12;
        if (length > codeCount * LzwCodec::LongestString)
            return 0;

        Buffer input{codeBytes};
        // One spare byte: an expansion that runs past L fills it and shows as too long, and
        // stops there.
        Buffer output{size_t(length) + 1};
        if (!input.data || !output.data)
            return 0;
        if (fread(input.data, codeBytes, 1, file) != 1)
            return 0;
        if (length == 0) {
            // An empty text is stored with the codes of one zero byte; nothing to expand.
            content.clear();
            return int(header.size);
        }
        int produced = 0;
        codec.expand(input.data, int(codeBytes), output.data, int(length) + 1, &produced);
        if (produced != int(length))
            return 0;
        content = textFromLE16(output.data, qsizetype(length / 2));
        return int(header.size);
    });
}
