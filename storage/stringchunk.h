#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>

// A text stored plainly: tag 0xEF09, then the UTF-16 units of the text, little-endian, and a
// 0 unit.
class StringChunk
{
public:
    StringChunk() = default;
    explicit StringChunk(const QString &text) : content(text) {}

    // Copies the n units of `content` into `buffer` (at least n + 1 units) and ends them with 0.
    void copyUtf16(char16_t *buffer) const;

    // Without a file: the chunk's size (2n + 8). With a file: 1 when written, 0 when a write
    // failed. 0 also for a text too long for a chunk.
    int write(FILE *file) const;
    // Reads the chunk at the current position. The body length rounded down to even on
    // success, with `content` set; 0 on failure. A chunk larger than `limit` bytes (the room
    // left in the chunk that holds it) is malformed.
    int read(FILE *file, quint32 limit = UINT32_MAX);

    QString content;
};
