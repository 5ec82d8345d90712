/*
 * Tests the collection file: a chunk tagged 0xED0A holding item chunks tagged 0xED0B, each with a
 * 32-bit base count, a compressed program and a name chunk. Writing goes through
 * collectionfile::writeCollection, and reading goes through read(bytes, collection), which returns
 * the reader's result. A write returns 1 when whole and 0 when anything fails, and only a whole
 * write clears the collection's modified flag. Further tests check that only regular files open or
 * are saved, and that programs of the old format are converted when read.
 */
#include "storage/collectionfile.h"
#include "storagetest.h"
#include "tests/specialfiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <unistd.h>

namespace {

// The sizes add up from the inside: name 8, compressed text 20, base count 4 and the item header 6
// make the item's 38, and the collection header's 6 brings it to 44.
const Bytes oneItemFile = {
    0x0A, 0xED, 0x2C, 0x00, 0x00, 0x00,                          // collection, 44
    0x0B, 0xED, 0x26, 0x00, 0x00, 0x00,                          // item, 38
    0x03, 0x00, 0x00, 0x00,                                      // base count 3
    0xDE, 0xCD, 0x14, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // compressed text, L = 2
    0x06, 0x00, 0x00, 0x00, 0x05, 0x20, 0x00, 0xFF, 0xF0, 0x00,  // c = 6, "R"
    0x09, 0xEF, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,              // empty name
};

const Bytes codesOfR = {0x05, 0x20, 0x00, 0xFF, 0xF0, 0x00};

// Writes `collection` into a temporary file and returns all its bytes; the writer's own result
// goes to `result` when one is given.
Bytes write(MemoryCollection &collection, int *result = nullptr)
{
    FILE *file = tmpfile();
    const int r = collectionfile::writeCollection(file, collection);
    if (result)
        *result = r;
    Bytes bytes = contentsOf(file);
    fclose(file);
    return bytes;
}

QString utf16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

}  // namespace

TEST(CollectionWriter, EmptyCollectionIsSixBytes)
{
    MemoryCollection empty;
    empty.modified = true;
    // A null stream returns the size the file would have, here only the collection header.
    EXPECT_EQ(collectionfile::writeCollection(nullptr, empty), 6);
    EXPECT_TRUE(empty.modified);  // a dry run changes nothing
    int result = 0;
    EXPECT_EQ(write(empty, &result), Bytes({0x0A, 0xED, 0x06, 0x00, 0x00, 0x00}));
    // A real write reports 1, not a size, and only it clears the modified flag.
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(empty.modified);
}

TEST(CollectionWriter, OneItemFileIs44Bytes)
{
    MemoryCollection collection;
    collection.addEntry(QStringLiteral("R"), 3, QString());
    EXPECT_EQ(collectionfile::writeCollection(nullptr, collection), 44);
    const CollectionEntry entry = *collection.entryAt(0);
    EXPECT_EQ(collectionfile::writeItem(nullptr, &entry), 38);
    EXPECT_EQ(write(collection), oneItemFile);
    EXPECT_FALSE(collection.modified);
}

TEST(CollectionWriter, NullItemFailsButTheOthersAreWritten)
{
    EXPECT_EQ(collectionfile::writeItem(nullptr, nullptr), 0);
    MemoryCollection collection;
    collection.addEntry(QStringLiteral("R"), 3, QString());
    collection.rows.push_back(std::nullopt);
    collection.addEntry(QStringLiteral("G = 1;"), 5, QStringLiteral("second"));
    // The empty row makes the writer report 0 and keep the collection modified, yet both existing
    // items are still written.
    int result = -5;
    const Bytes bytes = write(collection, &result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(collection.modified);
    // The header counts the items that exist, so the file still reads whole.
    MemoryCollection back;
    EXPECT_EQ(read(bytes, back), 1);
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[1]->name, QStringLiteral("second"));
}

TEST(CollectionWriter, FailedWriteLeavesModifiedSet)
{
    MemoryCollection collection;
    collection.addEntry(QStringLiteral("R = X;"), 3, QStringLiteral("a"));
    FILE *file = tmpfile();
    FILE *readOnly = fdopen(dup(fileno(file)), "rb");
    EXPECT_EQ(collectionfile::writeCollection(readOnly, collection), 0);
    const CollectionEntry entry = *collection.entryAt(0);
    EXPECT_EQ(collectionfile::writeItem(readOnly, &entry), 0);
    EXPECT_TRUE(collection.modified);
    fclose(readOnly);
    fclose(file);

    // A full device takes the buffered writes and refuses them only when they reach it: the
    // collection is not written, so it stays modified.
    FILE *full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(collectionfile::writeCollection(full, collection), 0);
    EXPECT_TRUE(collection.modified);
    fclose(full);
}

TEST(CollectionFile, ManyItemsWithUnicodeNamesRoundTrip)
{
    // The fixed seed keeps the sizes repeatable. Each program gets up to 2999 extra printable
    // ASCII units, every tenth name becomes up to 2999 copies of U+4E2D, and base counts run from
    // -4 to 4.
    std::mt19937 random(5);
    MemoryCollection collection;
    for (int i = 0; i < 60; ++i) {
        QString program = QStringLiteral("R = X * %1;\r\nG = sin(Y);\r\nB = T;").arg(i);
        for (unsigned k = random() % 3000; k > 0; --k)
            program += QChar(char16_t(0x20 + random() % 0x5F));
        QString name = QStringLiteral(u"Текстура \u00E9\U0001F600 #%1").arg(i);
        if (i % 10 == 0)
            name = QString(int(random() % 3000), QChar(u'\u4E2D'));
        if (i == 7)
            name.clear();
        if (i == 8)
            program.clear();  // an empty program reads back empty
        collection.addEntry(program, int(random() % 9) - 4, name);
    }
    int result = 0;
    const Bytes bytes = write(collection, &result);
    ASSERT_EQ(result, 1);
    // The size a dry run reports must match what the real write put in the file.
    EXPECT_EQ(int(bytes.size()), collectionfile::writeCollection(nullptr, collection));

    MemoryCollection back;
    back.modified = true;
    EXPECT_EQ(read(bytes, back), 1);
    EXPECT_FALSE(back.modified);
    ASSERT_EQ(back.rows.size(), collection.rows.size());
    for (size_t i = 0; i < back.rows.size(); ++i) {
        EXPECT_EQ(back.rows[i]->program, collection.rows[i]->program) << i;
        EXPECT_EQ(back.rows[i]->baseCount, collection.rows[i]->baseCount) << i;
        EXPECT_EQ(back.rows[i]->name, collection.rows[i]->name) << i;
    }
}

TEST(CollectionFile, OpensPathsAsTheFileSystemNamesThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The name outside ASCII checks that save creates the file under the very name the folder
    // lists, and that open finds it again.
    const QString path = dir.filePath(QStringLiteral(u"Kollektion \u00E9\u4E2D.tkvc"));
    MemoryCollection collection;
    collection.addEntry(QStringLiteral("R = X;"), 3, QStringLiteral("one"));
    EXPECT_TRUE(collectionfile::save(path, collection, nullptr));
    EXPECT_FALSE(collection.modified);
    EXPECT_TRUE(QDir(dir.path()).exists(QStringLiteral(u"Kollektion \u00E9\u4E2D.tkvc")));

    FILE *in = collectionfile::open(path);
    ASSERT_NE(in, nullptr);
    MemoryCollection back;
    EXPECT_EQ(collectionfile::readCollection(in, back), 1);
    fclose(in);
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows[0]->name, QStringLiteral("one"));
    EXPECT_EQ(collectionfile::open(dir.filePath(QStringLiteral("missing.tkvc"))), nullptr);
}

// Only regular files open or are saved: a FIFO would wait for a writer for good, and a device or
// a socket is no collection file either.
TEST(CollectionFile, OnlyRegularFilesOpenOrAreSaved)
{
    const SpecialFile kinds[] = {SpecialFile::Fifo, SpecialFile::Socket, SpecialFile::Device, SpecialFile::Folder};
    for (const SpecialFile kind : kinds) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("odd.tkvc"));
        if (!makeSpecialFile(kind, path)) {
            ASSERT_EQ(kind, SpecialFile::Device);  // only the superuser makes devices
            continue;
        }
        // The type is kept so each attempt can be shown to leave the odd file in place, neither
        // replaced nor removed.
        const mode_t type = fileType(path);
        MemoryCollection collection;
        collection.addEntry(QStringLiteral("R = X;"), 3, QStringLiteral("one"));
        for (const bool forWriting : {false, true}) {
            // If open or save waited on a FIFO as its reader, the watch would free it and waited()
            // would turn true. For the other kinds the watch finds no FIFO and does nothing.
            const FifoWatch watch(path);
            if (forWriting) {
                EXPECT_FALSE(collectionfile::save(path, collection, nullptr)) << int(kind);
                EXPECT_TRUE(collection.modified) << int(kind);
            } else {
                FILE *file = collectionfile::open(path);
                EXPECT_EQ(file, nullptr) << int(kind);
                if (file)
                    fclose(file);
            }
            EXPECT_FALSE(watch.waited()) << int(kind) << " " << forWriting;
            EXPECT_EQ(fileType(path), type) << int(kind) << " " << forWriting;
        }
    }
}

TEST(CollectionReader, ResultsAndModifiedFlagForEachFile)
{
    // itemR is 6 + 4 + 20 + 10 = 40 bytes: the header, the base count, the program "R" and the
    // name "n" (one unit plus the zero unit). badText declares L = 4 for the codes of "R", whose L
    // is 2.
    const Bytes itemR = itemChunk(3, textChunk(2, codesOfR), nameChunk(u"n"));
    const Bytes itemEmpty = itemChunk(-7, textChunk(0, codesOfEmpty), nameChunk(u""));
    const Bytes badText = itemChunk(3, textChunk(4, codesOfR), nameChunk(u"n"));  // L lies
    // A collection of the one `item`, which declares `size` bytes; the collection declares as
    // many, whatever the file holds.
    auto declaring = [](const Bytes &item, unsigned size) {
        // With itemR's 40 bytes, a declared 39 leaves the name one byte past the item's end. A
        // declared 29 ends inside the program, which runs to 30. A declared 8 ends before the base
        // count, which runs to 10. Each of these fails with no item added.
        return chunk(0xED0A, 6 + size) + withSize(item, size);
    };
    // result is what read() returns: 1 when the collection was read to its declared end, -1 for a
    // wrong first tag or a sub-chunk too short to step over, and 0 for bytes that end early or
    // contradict each other. A collection declaring less than its own six header bytes reads as
    // empty. items counts the rows added before the reader stopped.
    struct Case {
        const char *what;
        Bytes bytes;
        int result;
        int items;
    };
    // In the first wrapping case the unknown chunk starts at 46 and declares 0xFFFFFFD2, and 46 +
    // 0xFFFFFFD2 is 2^32. In the second, 6 + 0xFFFFFFFA is 2^32 too. Both read as reaching past
    // the file's end.
    const Case cases[] = {
        {"empty collection", collectionOf({}), 1, 0},
        {"one item", oneItemFile, 1, 1},
        {"empty program, negative base count", collectionOf(itemEmpty), 1, 1},
        {"bytes after the declared end are not read", oneItemFile + Bytes{1, 2, 3}, 1, 1},
        {"collection size below 6", chunk(0xED0A, 2) + itemR, 1, 0},
        {"collection size negative", chunk(0xED0A, 0xFFFFFFF0u) + itemR, 1, 0},
        {"other tag first", chunk(0xED0B, 6), -1, 0},
        {"sub-chunk size below 6", collectionOf(itemR + chunk(0x1234, 5) + Bytes(5, 0)), -1, 1},
        {"sub-chunk size 0", collectionOf(chunk(0x1234, 0)), -1, 0},
        {"unknown sub-chunks skipped", collectionOf(chunk(0x1234, 9) + Bytes{1, 2, 3} + itemR), 1, 1},
        {"item larger than its parts", collectionOf(itemChunk(3, textChunk(2, codesOfR), nameChunk(u"x"), 5) + itemR), 1, 2},
        {"empty file", {}, 0, 0},
        {"short collection header", {0x0A, 0xED, 0x06}, 0, 0},
        {"collection larger than the file", chunk(0xED0A, 200) + itemR, 0, 1},
        {"short sub-chunk header", collectionOf(itemR + Bytes{0x0B, 0xED}), 0, 1},
        {"second item cut short", collectionOf(itemR + Bytes(itemR.begin(), itemR.end() - 3)), 0, 1},
        {"code stream not of length L", collectionOf(itemR + badText), 0, 1},
        {"item without its text chunk", collectionOf(itemChunk(3, {}, nameChunk(u"n"))), 0, 0},
        {"item name chunk missing", collectionOf(itemChunk(3, textChunk(2, codesOfR), {})), 0, 0},
        {"item name of one byte", collectionOf(itemChunk(3, textChunk(2, codesOfR), chunk(0xEF09, 7) + Bytes{0})), 0, 0},
        {"skipped sub-chunk ending past the end of the file", collectionOf(itemR + chunk(0x1234, 0x100)), 1, 1},
        {"item ending past the end of the file, its parts whole", declaring(itemR, 0x100), 1, 1},
        {"item ending past the end of the file, its name cut short",
         declaring(Bytes(itemR.begin(), itemR.end() - 1), 0x100), 0, 0},
        {"name reaching past the end of its item", declaring(itemR, 39), 0, 0},
        {"program reaching past the end of its item", declaring(itemR, 29), 0, 0},
        {"item shorter than its base count", declaring(itemR, 8), 0, 0},
        // Sizes whose sum wraps around 32 bits would lead a 32-bit reader back to an earlier
        // sub-chunk forever.
        {"sizes wrapping around 32 bits",
         chunk(0xED0A, 0x7FFFFFFF) + itemR + chunk(0x1234, 0xFFFFFFFAu - unsigned(itemR.size())), 1, 1},
        {"item sub-chunk size wrapping",
         chunk(0xED0A, 0x7FFFFFFF) + withSize(itemR, 0xFFFFFFFAu), 1, 1},
    };
    for (const Case &c : cases) {
        for (bool initiallyModified : {false, true}) {
            MemoryCollection collection;
            collection.modified = initiallyModified;
            EXPECT_EQ(read(c.bytes, collection), c.result) << c.what;
            EXPECT_EQ(int(collection.rows.size()), c.items) << c.what;
            // Only a complete read clears the flag; a failed one leaves it as the additions
            // left it.
            const bool expected = c.result == 1 ? false : initiallyModified || c.items > 0;
            EXPECT_EQ(collection.modified, expected) << c.what;
        }
    }
}

TEST(CollectionReader, ItemValuesAsStored)
{
    MemoryCollection collection;
    ASSERT_EQ(read(collectionOf(itemChunk(-7, textChunk(0, codesOfEmpty), nameChunk(u"\u00E9t\u00E9"))
                                + itemChunk(3, textChunk(2, codesOfR), nameChunk(u""))),
                   collection),
              1);
    ASSERT_EQ(collection.rows.size(), 2u);
    // An empty program and a negative base count come back exactly as stored.
    EXPECT_EQ(collection.rows[0]->program, QString());
    EXPECT_EQ(collection.rows[0]->baseCount, -7);
    EXPECT_EQ(collection.rows[0]->name, QStringLiteral(u"\u00E9t\u00E9"));
    EXPECT_EQ(collection.rows[1]->program, QStringLiteral("R"));
    EXPECT_EQ(collection.rows[1]->name, QString());
}

TEST(OldFormat, ConvertsOnlyProgramsThatAssignNoOutput)
{
    struct Case {
        const char *program;
        const char *converted;
    };
    // v0, v1 and v2 become R, G and B wherever they appear, even at the start of a longer name, so
    // v10 becomes G0 and v21 becomes B1. A program is left whole once R, G or B stands at the
    // start, or after a line break, ";", a blank or a tab, followed only by blanks and "=". A
    // longer name, another character before "=", a lowercase letter and an uppercase V do not
    // count.
    const Case cases[] = {
        {"v0 = X;\r\nv1 = Y;\r\nv2 = v0 * v1;", "R = X;\r\nG = Y;\r\nB = R * G;"},
        {"v0 = 1;\r\nv10 = 2;\r\nv21 = v0;", "R = 1;\r\nG0 = 2;\r\nB1 = R;"},
        {"x = 1;\r\nR = v1;", "x = 1;\r\nR = v1;"},       // after a line break
        {"x = 1;R = v1;", "x = 1;R = v1;"},               // after ";"
        {"v0 = 1; G  = v1;", "v0 = 1; G  = v1;"},         // after a blank
        {"x = v2;\tB= 1;", "x = v2;\tB= 1;"},             // after a tab
        {"R = v1;", "R = v1;"},                           // at the very start
        {"R\t= v1;", "R\t= v1;"},
        {"v1 = 1;\r\nXR = v1;", "G = 1;\r\nXR = G;"},     // R inside a longer name
        {"v1 = 1;\r\nR2 = v1;", "G = 1;\r\nR2 = G;"},     // not R followed by "="
        {"v1 = 1;\r\nr = v1;", "G = 1;\r\nr = G;"},       // case-sensitive
        {"V0 = 1;", "V0 = 1;"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(collectionfile::convertOldProgram(QString::fromLatin1(c.program)),
                  QString::fromLatin1(c.converted))
            << c.program;
}

TEST(OldFormat, ClassesOfEveryUnit)
{
    // A word character is a letter, a number, a mark or "_"; a blank is \t to \r or a Unicode
    // separator. Units are classed one at a time: a surrogate, paired or not, is a non-word unit
    // and never stops the search.
    const QChar high(0xD800);
    const QChar low(0xDC00);
    struct Case {
        const char *what;
        QString program;
        QString result;
    };
    // A word unit before R (a mark, a letter, a digit or "_") makes R part of a longer name, so
    // the program converts. A non-word unit there, such as U+203F, U+0085 or a surrogate, lets R
    // count as an assignment. After the name only blanks may stand before "=", so U+0085 or U+200B
    // there makes the program convert.
    const Case cases[] = {
        {"lone surrogate at the end", utf16(u"v0 = X;\r\nR = v0;") + high,
         utf16(u"v0 = X;\r\nR = v0;") + high},
        {"combining mark before R", utf16(u"v0 = X;\r\n\u0301R = v0;"), utf16(u"R = X;\r\n\u0301R = R;")},
        {"spacing mark before R", utf16(u"v1 = 1;\u0903R = v1;"), utf16(u"G = 1;\u0903R = G;")},
        {"accented letter before R", utf16(u"\u00E9R = v1;"), utf16(u"\u00E9R = G;")},
        {"digit before R", utf16(u"v1 = 1;2R = v1;"), utf16(u"G = 1;2R = G;")},
        {"other number before R", utf16(u"v1 = 1;\u00B2R = v1;"), utf16(u"G = 1;\u00B2R = G;")},
        {"underscore before R", utf16(u"v1 = 1;_R = v1;"), utf16(u"G = 1;_R = G;")},
        {"other connector before R", utf16(u"v1 = 1;\u203FR = v1;"), utf16(u"v1 = 1;\u203FR = v1;")},
        {"lone low surrogate before R", low + utf16(u"R = v1;"), low + utf16(u"R = v1;")},
        {"letter outside the BMP before R", utf16(u"\U0001D400R = v1;"), utf16(u"\U0001D400R = v1;")},
        {"surrogate before a converted program", high + utf16(u" = v0;"), high + utf16(u" = R;")},
        {"U+0085 is no blank", utf16(u"v1 = 1;\nR\u0085= v1;"), utf16(u"G = 1;\nR\u0085= G;")},
        {"U+0085 is a non-word unit", utf16(u"v1 = 1;\u0085R = v1;"), utf16(u"v1 = 1;\u0085R = v1;")},
        {"no-break space is a blank", utf16(u"x;R\u00A0= v1;"), utf16(u"x;R\u00A0= v1;")},
        {"line separator is a blank", utf16(u"x;B\u2028= v1;"), utf16(u"x;B\u2028= v1;")},
        {"vertical tab and form feed are blanks", utf16(u"x;G\v\f= v1;"), utf16(u"x;G\v\f= v1;")},
        {"zero-width space is no blank", utf16(u"v1 = 1;\nR\u200B= v1;"), utf16(u"G = 1;\nR\u200B= G;")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(collectionfile::convertOldProgram(c.program), c.result) << c.what;
}

TEST(OldFormat, AppliedWhenReading)
{
    MemoryCollection old;
    old.addEntry(QStringLiteral("v0 = X;\r\nv1 = Y;\r\nv2 = T;"), 3, QStringLiteral("old"));
    MemoryCollection back;
    ASSERT_EQ(read(write(old), back), 1);
    // The program assigns no output, so reading it back yields the converted form.
    EXPECT_EQ(back.rows.at(0)->program, QStringLiteral("R = X;\r\nG = Y;\r\nB = T;"));
}
