/*
 * Tests the two chunk kinds that carry text. StringChunk stores UTF-16 units low byte first after
 * a six-byte header (the tag 0xEF09, then the size as a 32-bit little-endian word) and ends with a
 * zero unit. CompressedText (tag 0xCDDE) stores L, the UTF-16 byte length, and c, the number of
 * code bytes, before the codes. Each write to a null stream returns the chunk's size without
 * writing. A real write returns 1 for StringChunk and the size for CompressedText, or 0 when the
 * stream refuses the bytes.
 */
#include "storage/chunk.h"
#include "storage/compressedtext.h"
#include "storage/stringchunk.h"
#include "storagetest.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(StringChunk, WritesUtf16WithTerminator)
{
    // U+00E9 and U+1F600 take three UTF-16 units, the second being a surrogate pair, so the size
    // is 2 * 3 + 8 = 14: six header bytes plus the two-byte zero unit.
    EXPECT_EQ(StringChunk(QString()).write(nullptr), 8);
    EXPECT_EQ(StringChunk(QStringLiteral(u"\u00E9\U0001F600")).write(nullptr), 2 * 3 + 8);

    struct Case {
        QString text;
        Bytes bytes;
    };
    const Case cases[] = {
        {QString(), {0x09, 0xEF, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {QStringLiteral(u"A\u20AC"),
         {0x09, 0xEF, 0x0C, 0x00, 0x00, 0x00, 0x41, 0x00, 0xAC, 0x20, 0x00, 0x00}},
    };
    // For "A€" the size word is 0x0C = 6 + 2 * 2 + 2, and each unit is written low byte first.
    for (const Case &c : cases) {
        FILE *file = tmpfile();
        EXPECT_EQ(StringChunk(c.text).write(file), 1);
        EXPECT_EQ(contentsOf(file), c.bytes);
        fclose(file);
    }
}

TEST(StringChunk, LongTextsRoundTrip)
{
    // Past the 1023 units that are staged without allocating, on both sides.
    for (int length : {1023, 1024, 5000}) {
        QString text(length, Qt::Uninitialized);
        // Every unit lies between 0x41 and 0x3040, below the surrogates, so each one stands alone.
        for (int i = 0; i < length; ++i)
            text[i] = QChar(char16_t(0x41 + i % 0x3000));
        FILE *file = tmpfile();
        ASSERT_EQ(StringChunk(text).write(file), 1);
        rewind(file);
        StringChunk read;
        // A read returns the body's size, which is the units plus the zero unit.
        EXPECT_EQ(read.read(file), 2 * length + 2);
        EXPECT_EQ(read.content, text);
        fclose(file);
    }
}

TEST(StringChunk, ReadResultsForEachBody)
{
    struct Case {
        const char *what;
        Bytes bytes;
        int result;
        QString content;  // after the read; "keep" when unchanged
    };
    const QString keep = QStringLiteral("keep");
    // The result is the body's size rounded down to whole units, or 0. A declared size of 6 or
    // less, negative ones included, empties the content. A wrong tag, a one-byte body or a stream
    // ending before the declared end leaves the content untouched. The last unit is dropped
    // without being checked for zero.
    const Case cases[] = {
        {"empty text", chunk(0xEF09, 8) + le16(0), 2, QString()},
        {"text", chunk(0xEF09, 10) + le16('h') + le16(0), 4, QStringLiteral("h")},
        {"last unit dropped unseen", chunk(0xEF09, 10) + le16('h') + le16('i'), 4,
         QStringLiteral("h")},
        {"odd byte ignored", chunk(0xEF09, 11) + le16('h') + le16(0) + Bytes{0x7F}, 4,
         QStringLiteral("h")},
        {"single byte body", chunk(0xEF09, 7) + Bytes{0x41}, 0, keep},
        {"no body", chunk(0xEF09, 6), 0, QString()},
        {"size below header", chunk(0xEF09, 2), 0, QString()},
        {"negative size", chunk(0xEF09, 0xFFFFFFF0u), 0, QString()},
        {"other tag", chunk(0xCDDE, 8) + le16(0), 0, keep},
        {"short header", {0x09, 0xEF, 0x08}, 0, keep},
        {"short body", chunk(0xEF09, 12) + le16('h'), 0, keep},
        {"body larger than the file", chunk(0xEF09, 0x7FFFFFF0u) + le16('h'), 0, keep},
    };
    for (const Case &c : cases) {
        FILE *file = fileWith(c.bytes);
        StringChunk s(keep);
        EXPECT_EQ(s.read(file), c.result) << c.what;
        EXPECT_EQ(s.content, c.content) << c.what;
        fclose(file);
    }
}

TEST(CompressedTextChunk, WritesTheChunkAndReadsItBack)
{
    // The dry run and the real write both return the size: 6 for the header, 4 each for L (2 for
    // "R") and c (6), then the 6 code bytes, so 20.
    CompressedText dry(QStringLiteral("R"));
    EXPECT_EQ(dry.write(nullptr), 20);

    FILE *file = tmpfile();
    CompressedText text(QStringLiteral("R"));
    EXPECT_EQ(text.write(file), 20);
    const Bytes expected = chunk(0xCDDE, 20) + le32(2) + le32(6)
                           + Bytes{0x05, 0x20, 0x00, 0xFF, 0xF0, 0x00};
    EXPECT_EQ(contentsOf(file), expected);
    rewind(file);
    CompressedText read;
    EXPECT_EQ(read.read(file), 20);
    EXPECT_EQ(read.text(), QStringLiteral("R"));
    fclose(file);
}

TEST(CompressedTextChunk, EmptyTextIsStoredAsOneZeroByteAndReadsBackEmpty)
{
    FILE *file = tmpfile();
    // Even empty text has four code bytes, so c = 4 and the size is 6 + 8 + 4 = 18. Reading it
    // replaces the earlier "old".
    CompressedText empty{QString()};
    EXPECT_EQ(empty.write(file), 18);
    const Bytes expected = chunk(0xCDDE, 18) + le32(0) + le32(4) + Bytes{0x00, 0x0F, 0xFF, 0x00};
    EXPECT_EQ(contentsOf(file), expected);
    rewind(file);
    CompressedText read(QStringLiteral("old"));
    EXPECT_EQ(read.read(file), 18);
    EXPECT_TRUE(read.text().isEmpty());
    fclose(file);
}

TEST(CompressedTextChunk, ReadRejectsDamagedChunks)
{
    const Bytes aCodes = {0x04, 0x10, 0x00, 0xFF, 0xF0, 0x00};  // "A" as UTF-16LE: 2 bytes
    struct Case {
        const char *what;
        Bytes bytes;
        int result;
    };
    // A chunk reads only when its size is at least 14, not negative and equal to c + 14, and c is
    // not 0. Its codes must all be in the file and expand to exactly L bytes. An odd L still
    // reads, with its last byte dropped.
    const Case cases[] = {
        {"valid", chunk(0xCDDE, 20) + le32(2) + le32(6) + aCodes, 20},
        {"odd length, last byte ignored",
         chunk(0xCDDE, 20) + le32(3) + le32(6) + Bytes{0x06, 0x11, 0x00, 0xFF, 0xF0, 0x00}, 20},
        {"other tag", chunk(0xEF09, 20) + le32(2) + le32(6) + aCodes, 0},
        {"size below 14", chunk(0xCDDE, 13) + le32(2) + le32(6) + aCodes, 0},
        {"negative size", chunk(0xCDDE, 0x80000010u) + le32(2) + le32(6) + aCodes, 0},
        {"size not c + 14", chunk(0xCDDE, 21) + le32(2) + le32(6) + aCodes, 0},
        {"no codes", chunk(0xCDDE, 14) + le32(0) + le32(0), 0},
        {"expands short of L", chunk(0xCDDE, 20) + le32(4) + le32(6) + aCodes, 0},
        {"expands past L", chunk(0xCDDE, 20) + le32(1) + le32(6) + aCodes, 0},
        {"undefined code",
         chunk(0xCDDE, 20) + le32(2) + le32(6) + Bytes{0x06, 0x11, 0x2C, 0xFF, 0xF0, 0x00}, 0},
        {"codes cut short", chunk(0xCDDE, 20) + le32(2) + le32(6) + Bytes{0x04, 0x10}, 0},
        {"L far beyond what c codes can give", chunk(0xCDDE, 20) + le32(0xFFFFFFF0u) + le32(6) + aCodes, 0},
        {"c far beyond the file", chunk(0xCDDE, 0x7FFFFFF0u) + le32(2) + le32(0x7FFFFFE2u) + aCodes,
         0},
        {"short L", chunk(0xCDDE, 20) + Bytes{0x02, 0x00}, 0},
    };
    for (const Case &c : cases) {
        FILE *file = fileWith(c.bytes);
        CompressedText t;
        EXPECT_EQ(t.read(file), c.result) << c.what;
        fclose(file);
    }
}

TEST(CompressedTextChunk, LongUnicodeTextsRoundTrip)
{
    QString text;
    // The step 7919 spreads the units over 0x20 to 0x300F, clear of the surrogates. The only pair
    // comes from the emoji appended afterwards.
    for (int i = 0; i < 30000; ++i)
        text += QChar(char16_t(0x20 + (i * 7919) % 0x2FF0));
    text += QStringLiteral(u"\U0001F600");
    FILE *file = tmpfile();
    CompressedText out(text);
    const int size = out.write(file);
    ASSERT_GT(size, 14);
    rewind(file);
    CompressedText in;
    EXPECT_EQ(in.read(file), size);
    EXPECT_EQ(in.text(), text);
    fclose(file);
}

TEST(CompressedTextChunk, FailedWriteReportsZero)
{
    // A stream opened for reading takes no writes.
    FILE *file = fileWith({});
    FILE *readOnly = fdopen(dup(fileno(file)), "rb");
    CompressedText text(QStringLiteral("R = X;"));
    // Both chunk kinds report 0 for a refused write, not a size.
    EXPECT_EQ(text.write(readOnly), 0);
    EXPECT_EQ(StringChunk(QStringLiteral("name")).write(readOnly), 0);
    fclose(readOnly);
    fclose(file);
}
