#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <new>

// Collection files are trees of little-endian chunks, each opened by a 6-byte header: a 16-bit
// tag and the 32-bit size of the whole chunk, header included.
struct ChunkHeader
{
    static constexpr int Size = 6;

    quint16 tag = 0;
    quint32 size = 0;

    // Reads a header at the current position; false on a short read.
    bool read(FILE *file);
    // Writes the header as one 6-byte record; false when the write fails.
    bool write(FILE *file) const;
};

namespace ChunkTag {
constexpr quint16 Collection = 0xED0A;
constexpr quint16 Item = 0xED0B;
constexpr quint16 CompressedText = 0xCDDE;
constexpr quint16 String = 0xEF09;
}

// Little-endian fields inside chunk bodies.
bool readLE32(FILE *file, quint32 *value);
bool writeLE32(FILE *file, quint32 value);
void putLE16(unsigned char *at, quint16 value);
void putLE32(unsigned char *at, quint32 value);
quint16 getLE16(const unsigned char *at);
quint32 getLE32(const unsigned char *at);
// The text of `units` UTF-16 units stored little-endian at `at`.
QString textFromLE16(const unsigned char *at, qsizetype units);

// Bytes between the current position and the end of a regular file, or -1 when that cannot be
// told (a pipe). Lets readers reject lengths that the file cannot hold before allocating them.
long long bytesLeftInFile(FILE *file);

// Runs a chunk reader. Qt's containers report a failed allocation by throwing: for a reader that
// is a failed read (0), never an exception that ends the program.
template <typename Read>
int failedReadOnBadAlloc(Read read)
{
    try {
        return read();
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
