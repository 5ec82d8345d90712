#include "storage/lzwcodec.h"

#include <gtest/gtest.h>

// Made at build time by tk_packtext from data/packtest.txt.
extern const unsigned char packedTestText[];
extern const int packedTestTextSize;

TEST(PackText, BuildTimeConstantUnpacksToTheText)
{
    // The file's final line feed is dropped, its backslash-n becomes a line break.
    EXPECT_EQ(unpackTextConstant(packedTestText, packedTestTextSize),
              QStringLiteral("Packed %1 text\nSecond line %2, with a longer tail tail tail tail tail."));
    // The stored length counts the packed bytes of the text as written in the file.
    const int length = packedTestText[0] | (packedTestText[1] << 8);
    EXPECT_EQ(length, 71);
}
