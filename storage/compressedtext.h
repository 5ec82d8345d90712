#pragma once

#include "storage/lzwcodec.h"

#include <QString>

#include <cstdint>
#include <cstdio>

// A text kept LZW-compressed in a chunk: tag 0xCDDE, the text's length L in bytes of UTF-16LE,
// the number c of code bytes, then the code stream of those L bytes.
class CompressedText
{
public:
    // Longest text kept, in bytes of UTF-16LE (8 Mi units): far beyond any program the editor
    // or the engine can use. A stored text claiming more is damaged, and its codes are never
    // expanded past this, whatever their expansion ratio.
    static constexpr quint32 MaxLength = 16 * 1024 * 1024;

    CompressedText();
    explicit CompressedText(const QString &text);
    CompressedText(const CompressedText &) = delete;
    CompressedText &operator=(const CompressedText &) = delete;

    void setText(const QString &text) { content = text; }
    QString text() const { return content; }
    // False when the codec's tables could not be allocated: read and write then fail.
    bool isReady() const { return codec.isReady(); }

    // Without a file: the chunk's size, 14 + c. With a file: 14 + c when written. 0 when the
    // text cannot be compressed (no tables, no work memory, longer than MaxLength, which the
    // reader would refuse) or a write failed.
    int write(FILE *file);
    // Reads the chunk at the current position: its size on success, with the text set; 0 on
    // failure (also for a code stream that does not expand to exactly L bytes, and for a chunk
    // larger than `limit` bytes, the room left in the chunk that holds it).
    int read(FILE *file, quint32 limit = UINT32_MAX);

private:
    LzwCodec codec;
    QString content;
};
