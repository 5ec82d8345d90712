#pragma once

#include <QString>

#include <cstdio>
#include <optional>

// One texture as a collection file holds it.
struct CollectionEntry
{
    QString program;  // uncoloured
    int baseCount = 0;
    QString name;
};

// What the collection file reader and writer need of a collection. The Collection list
// implements it and delegates its file operations to the functions below.
class TextureCollection
{
public:
    virtual ~TextureCollection() = default;

    // Number of rows to walk when writing.
    virtual int entryCount() const = 0;
    // The texture of a row, or nothing when that row holds no texture (it is then not written).
    virtual std::optional<CollectionEntry> entryAt(int row) const = 0;
    // Appends a texture read from a file as the last row, with its stored name. Marks the
    // collection modified, as any other addition does.
    virtual void addEntry(const QString &program, int baseCount, const QString &name) = 0;
    // Called after a complete read or a complete write.
    virtual void clearModified() = 0;
};

namespace collectionfile {

// Opens a collection file for reading with the C library's buffered file functions ("rb"), the
// name given to the file system as filename::encode spells it. Only a regular file (links
// followed) is opened, never waiting on it; null for anything else and on failure. fclose it.
FILE *open(const QString &path);

// Saves `collection` as the file at `path`, through safefile::replace (see there what a failure
// leaves). The modified flag is cleared only once the file has been replaced. false on failure,
// with `reason` (when given) saying why.
bool save(const QString &path, TextureCollection &collection, QString *reason);

// Writes one item chunk, or with a null file returns its size (a dry run). With a file: 1 when
// written, 0 when a write failed. A null entry gives 0 either way.
int writeItem(FILE *file, const CollectionEntry *entry);
// Reads one item chunk at the current position and adds it to `collection`: 1 when an item was
// added, 0 on failure (nothing added), also when its program or name reaches past the item's
// declared end.
int readItem(FILE *file, TextureCollection &collection);

// Writes the collection chunk with every row of `collection`, or with a null file returns its
// size. With a file: 1 when every item was written and flushed (the modified flag is then
// cleared), 0 otherwise; a failed item does not stop the following ones.
int writeCollection(FILE *file, TextureCollection &collection);
// Reads the collection chunk at the current position, adding its items to `collection`.
// 1: all of it was read (the modified flag is then cleared); -1: not a collection chunk, or a
// sub-chunk shorter than its header; 0: any other failure (items read so far stay), also an
// item whose program would take the programs read past 256 MB (sixteen of the longest).
int readCollection(FILE *file, TextureCollection &collection);

// Programs of the old format name their outputs v0, v1 and v2. A program that assigns none of
// R, G and B gets every "v0", "v1", "v2" replaced by "R", "G", "B"; any other is returned as is.
QString convertOldProgram(const QString &program);

}  // namespace collectionfile
