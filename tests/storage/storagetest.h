#pragma once

#include "storage/collectionfile.h"

#include <cstdio>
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
