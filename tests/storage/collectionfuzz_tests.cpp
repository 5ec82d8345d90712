/*
 * Fuzzes the collection reader with 6000 inputs: every fourth is random bytes, and the rest are a
 * valid sample file with one to four random edits. Each input is read from a file into a fresh
 * collection whose modified flag is set beforehand. The test requires the result to be 1, 0 or -1,
 * the flag to be cleared only when the result is 1, and at least one complete read over the whole
 * run.
 */
#include "storage/collectionfile.h"
#include "storagetest.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Builds the starting input by writing three entries through the real writer and taking back the
// bytes, so mutations start from a file the reader accepts; the entries include an empty one, a
// negative number and a name outside the BMP.
Bytes sampleFile()
{
    MemoryCollection collection;
    collection.addEntry(QStringLiteral("R = X;\r\nG = Y * Y;\r\nB = sin(T * 6.28);"), 3,
                        QStringLiteral("first"));
    collection.addEntry(QString(), 0, QString());
    collection.addEntry(QStringLiteral("v0 = X;\r\nv1 = v0 * v0 * v0 * v0;"), -2,
                        QStringLiteral(u"\u00E9\U0001F600"));
    FILE *file = tmpfile();
    collectionfile::writeCollection(file, collection);
    Bytes bytes = contentsOf(file);
    fclose(file);
    return bytes;
}

void mutate(Bytes &bytes, std::mt19937 &random)
{
    // Makes 1 to 4 edits. The loop stops early once truncation or erasure empties the buffer,
    // because the offset below is taken modulo the size.
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = random() % bytes.size();
        switch (random() % 6) {
        case 0:
            bytes[at] = static_cast<unsigned char>(random());
            break;
        case 1:
            bytes[at] ^= static_cast<unsigned char>(1u << (random() % 8));
            break;
        case 2:  // sizes and lengths love the extremes
            bytes[at] = (random() % 2) ? 0xFF : 0x00;
            break;
        case 3:
            // With at = 0 the buffer becomes empty and the remaining edits are skipped.
            bytes.resize(at);
            break;
        case 4:
            bytes.insert(bytes.begin() + long(at), static_cast<unsigned char>(random()));
            break;
        default:
            bytes.erase(bytes.begin() + long(at));
            break;
        }
    }
}

}  // namespace

TEST(CollectionReaderFuzz, RandomAndMutatedFilesNeverBreakTheReader)
{
    const Bytes sample = sampleFile();
    // The fixed seed gives the same 6000 inputs on every run, so a failure reproduces.
    std::mt19937 random(2024);
    int complete = 0;
    for (int i = 0; i < 6000; ++i) {
        Bytes bytes;
        if (i % 4 == 0) {
            bytes.resize(random() % 120);
            for (unsigned char &b : bytes)
                b = static_cast<unsigned char>(random());
            // Only random inputs with i divisible by 8 get this fixed two-byte start; the others
            // stay fully random.
            if (bytes.size() >= 2 && i % 8 == 0) {  // get past the first tag check
                bytes[0] = 0x0A;
                bytes[1] = 0xED;
            }
        } else {
            bytes = sample;
            mutate(bytes, random);
        }
        FILE *file = fileWith(bytes);
        MemoryCollection collection;
        // Set beforehand so the checks below can tell whether the reader cleared it.
        collection.modified = true;
        const int result = collectionfile::readCollection(file, collection);
        fclose(file);
        // Any other return value stops the test at once.
        ASSERT_TRUE(result == 1 || result == 0 || result == -1);
        if (result == 1) {
            ++complete;
            EXPECT_FALSE(collection.modified);
        } else {
            EXPECT_TRUE(collection.modified);
        }
    }
    EXPECT_GT(complete, 0);  // some mutations (e.g. in a name) still read
}
