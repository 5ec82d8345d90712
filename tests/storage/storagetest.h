#pragma once

#include "storage/collectionfile.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A collection kept in memory, with the modified flag the list widget keeps: every addition
// sets it, only the file code clears it. A row may hold no texture (nullopt).
class MemoryCollection : public TextureCollection
{
public:
    int entryCount() const override { return int(rows.size()); }
    std::optional<CollectionEntry> entryAt(int row) const override { return rows.at(size_t(row)); }
    void addEntry(const QString &program, int baseCount, const QString &name) override
    {
        rows.push_back(CollectionEntry{program, baseCount, name});
        modified = true;
    }
    void clearModified() override { modified = false; }

    std::vector<std::optional<CollectionEntry>> rows;
    bool modified = false;
};

// An anonymous temporary file holding `bytes`, positioned at its start.
inline FILE *fileWith(const Bytes &bytes)
{
    FILE *file = tmpfile();
    if (!bytes.empty())
        fwrite(bytes.data(), bytes.size(), 1, file);
    rewind(file);
    return file;
}

// What readCollection makes of `bytes`.
inline int read(const Bytes &bytes, MemoryCollection &collection)
{
    FILE *file = fileWith(bytes);
    const int result = collectionfile::readCollection(file, collection);
    fclose(file);
    return result;
}

// Everything written to `file` so far.
inline Bytes contentsOf(FILE *file)
{
    fflush(file);
    const long end = ftell(file);
    Bytes bytes(size_t(end > 0 ? end : 0));
    rewind(file);
    if (!bytes.empty() && fread(bytes.data(), bytes.size(), 1, file) != 1)
        bytes.clear();
    return bytes;
}

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes le16(unsigned v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
}

inline Bytes le32(unsigned v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

inline Bytes chunk(unsigned tag, unsigned size)
{
    return le16(tag) + le32(size);
}

// Chunks of a collection file. An item may declare `extra` bytes after its name.
inline Bytes itemChunk(int baseCount, const Bytes &text, const Bytes &name, unsigned extra = 0)
{
    return chunk(0xED0B, unsigned(10 + text.size() + name.size() + extra)) + le32(unsigned(baseCount))
           + text + name + Bytes(extra, 0xAA);
}

// The compressed codes of the empty text.
inline const Bytes codesOfEmpty = {0x00, 0x0F, 0xFF, 0x00};

inline Bytes textChunk(unsigned length, const Bytes &codes)
{
    return chunk(0xCDDE, unsigned(14 + codes.size())) + le32(length) + le32(unsigned(codes.size()))
           + codes;
}

inline Bytes nameChunk(const std::u16string &name)
{
    Bytes bytes = chunk(0xEF09, unsigned(8 + 2 * name.size()));
    for (char16_t u : name)
        bytes = bytes + le16(u);
    return bytes + le16(0);
}

inline Bytes collectionOf(const Bytes &body)
{
    return chunk(0xED0A, unsigned(6 + body.size())) + body;
}

// `bytes` with the size field of its leading chunk header set to `size`.
inline Bytes withSize(Bytes bytes, unsigned size)
{
    const Bytes field = le32(size);
    std::copy(field.begin(), field.end(), bytes.begin() + 2);
    return bytes;
}
