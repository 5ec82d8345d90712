/*
 * Reads and writes collection-file chunk headers and little-endian fields byte by byte, so the
 * layout on disk does not depend on the host's byte order or on struct padding. It also measures
 * what a regular file still holds, and turns stored UTF-16 units into text.
 */
#include "storage/chunk.h"

#include <QtEndian>

#include <sys/stat.h>

bool ChunkHeader::read(FILE *file)
{
    unsigned char bytes[Size];
    if (fread(bytes, Size, 1, file) != 1)
        return false;
    // Worked example: bytes 0B ED 10 00 00 00 give tag 0xED0B and size 16.
    tag = getLE16(bytes);
    size = getLE32(bytes + 2);
    return true;
}

bool ChunkHeader::write(FILE *file) const
{
    unsigned char bytes[Size];
    putLE16(bytes, tag);
    putLE32(bytes + 2, size);
    return fwrite(bytes, Size, 1, file) == 1;
}

bool readLE32(FILE *file, quint32 *value)
{
    unsigned char bytes[4];
    if (fread(bytes, 4, 1, file) != 1)
        return false;
    *value = getLE32(bytes);
    return true;
}

bool writeLE32(FILE *file, quint32 value)
{
    unsigned char bytes[4];
    putLE32(bytes, value);
    return fwrite(bytes, 4, 1, file) == 1;
}

void putLE16(unsigned char *at, quint16 value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void putLE32(unsigned char *at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

quint16 getLE16(const unsigned char *at)
{
    return static_cast<quint16>(at[0] | (at[1] << 8));
}

quint32 getLE32(const unsigned char *at)
{
    return quint32(at[0]) | (quint32(at[1]) << 8) | (quint32(at[2]) << 16) | (quint32(at[3]) << 24);
}

long long bytesLeftInFile(FILE *file)
{
    struct stat info;
    // Only a regular file has a size worth comparing; a pipe or socket gives -1.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    const long position = ftell(file);
    if (position < 0)
        return -1;
    // A position past the end, after a seek beyond it, gives 0 rather than a negative count.
    return info.st_size > position ? static_cast<long long>(info.st_size) - position : 0;
}

QString textFromLE16(const unsigned char *at, qsizetype units)
{
    QString text(units, Qt::Uninitialized);
    // Converts `units` elements from `at` into the string's own buffer, so the whole uninitialised
    // string is filled.
    qFromLittleEndian<char16_t>(at, units, text.data());
    return text;
}
