#include "storage/lzwcodec.h"
#include "storagetest.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

Bytes compress(const Bytes &source)
{
    LzwCodec codec;
    EXPECT_EQ(codec.init(), 1);
    Bytes out(LzwCodec::compressBound(source.size()));
    int count = -1;
    EXPECT_EQ(codec.compress(source.data(), int(source.size()), out.data(), &count), 1);
    out.resize(size_t(count));
    return out;
}

// Expands into a buffer of exactly `capacity` bytes, so that the sanitizer sees any overrun.
Bytes expand(const Bytes &codes, int capacity)
{
    LzwCodec codec;
    EXPECT_EQ(codec.init(), 1);
    std::unique_ptr<unsigned char[]> out(new unsigned char[size_t(capacity > 0 ? capacity : 1)]);
    int count = -1;
    codec.expand(codes.data(), int(codes.size()), out.get(), capacity, &count);
    return Bytes(out.get(), out.get() + count);
}

Bytes packedConstant(const std::string &text)
{
    return le32(unsigned(text.size())) + compress(Bytes(text.begin(), text.end()));
}

}  // namespace

TEST(Lzw, ExactCodeStreams)
{
    struct Case {
        Bytes source;
        Bytes codes;
    };
    const Case cases[] = {
        // 'A' in UTF-16LE: 65, 0, 4095, 0
        {{0x41, 0x00}, {0x04, 0x10, 0x00, 0xFF, 0xF0, 0x00}},
        // 97, then 256 used in the step that defines it
        {{0x61, 0x61, 0x61}, {0x06, 0x11, 0x00, 0xFF, 0xF0, 0x00}},
        // 'R' in UTF-16LE, as in a collection file
        {{0x52, 0x00}, {0x05, 0x20, 0x00, 0xFF, 0xF0, 0x00}},
        // three codes (odd): the last four zero bits are not written
        {{0x52}, {0x05, 0x2F, 0xFF, 0x00}},
        // empty input codes one zero byte: 0, 4095, 0
        {{}, {0x00, 0x0F, 0xFF, 0x00}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compress(c.source), c.codes);

    EXPECT_EQ(expand({0x04, 0x10, 0x00, 0xFF, 0xF0, 0x00}, 2), Bytes({0x41, 0x00}));
    EXPECT_EQ(expand({0x06, 0x11, 0x00, 0xFF, 0xF0, 0x00}, 3), Bytes({0x61, 0x61, 0x61}));
    EXPECT_EQ(expand({0x05, 0x2F, 0xFF, 0x00}, 1), Bytes({0x52}));
}

TEST(Lzw, RoundTripsManyLengthsAndAlphabets)
{
    std::mt19937 random(7);
    // Small alphabets make long strings; full bytes use up the dictionary fastest.
    for (int alphabet : {2, 16, 256}) {
        for (int length : {1, 2, 3, 4, 5, 17, 255, 256, 1000, 4093, 4097, 12000, 70000}) {
            Bytes source(static_cast<size_t>(length));
            for (unsigned char &b : source)
                b = static_cast<unsigned char>(random() % unsigned(alphabet));
            const Bytes codes = compress(source);
            ASSERT_LE(codes.size(), LzwCodec::compressBound(source.size()));
            EXPECT_EQ(expand(codes, length + 1), source) << alphabet << " / " << length;
        }
    }
}

TEST(Lzw, DictionaryFullKeepsCodingWithKnownStrings)
{
    // 70000 random bytes define every code up to 4094 early on; past that point nothing new is
    // added, and compressing and expanding must agree from there on.
    std::mt19937 random(11);
    Bytes source(70000);
    for (unsigned char &b : source)
        b = static_cast<unsigned char>(random());
    const Bytes codes = compress(source);
    EXPECT_GT(codes.size() * 2 / 3, size_t(4094 - 256));
    EXPECT_EQ(expand(codes, int(source.size())), source);

    // A long run reuses ever longer strings until the dictionary is full.
    const Bytes run(200000, 'x');
    EXPECT_EQ(expand(compress(run), int(run.size())), run);
}

TEST(Lzw, DamagedStreamsStayInsideTheirBuffers)
{
    // Stream opens with a code that is not a byte: nothing produced.
    EXPECT_TRUE(expand({0x10, 0x00, 0xFF, 0xF0}, 8).empty());
    // 97, then 300 (not yet defined: only 256 could come next): stops after the 'a'.
    EXPECT_EQ(expand({0x06, 0x11, 0x2C, 0xFF, 0xF0, 0x00}, 8), Bytes({0x61}));
    // No end code: stops at the end of the input, never reading past it.
    EXPECT_EQ(expand({0x06, 0x10, 0x61}, 8), Bytes({0x61, 0x61}));
    // Longer than the buffer: cut at its end.
    const Bytes run(5000, 'z');
    EXPECT_EQ(expand(compress(run), 100), Bytes(100, 'z'));
    // Empty input, or no room at all.
    EXPECT_TRUE(expand({}, 4).empty());
    EXPECT_TRUE(expand({0x04, 0x10, 0x00, 0xFF, 0xF0, 0x00}, 0).empty());

    // Random streams into tight buffers: the sanitizer build checks every write and read.
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) {
        Bytes codes(random() % 64);
        for (unsigned char &b : codes)
            b = static_cast<unsigned char>(random());
        const int capacity = int(random() % 200) + 1;
        EXPECT_LE(expand(codes, capacity).size(), size_t(capacity));
    }
}

TEST(Lzw, CodecWithoutTablesFailsCleanly)
{
    LzwCodec codec;
    EXPECT_FALSE(codec.isReady());
    unsigned char out[16];
    int count = -1;
    const unsigned char in[2] = {0x41, 0x00};
    EXPECT_EQ(codec.compress(in, 2, out, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(codec.expand(in, 2, out, 16, &count), 0);
    EXPECT_EQ(count, 0);
    codec.release();  // harmless twice
}

TEST(Lzw, OneCodecServesSeveralCalls)
{
    // After an odd number of codes the bit buffer holds four bits; the next call must not
    // see them.
    LzwCodec codec;
    ASSERT_EQ(codec.init(), 1);
    unsigned char out[16];
    int count = 0;
    const unsigned char r = 0x52;
    codec.compress(&r, 1, out, &count);
    const unsigned char a[2] = {0x41, 0x00};
    codec.compress(a, 2, out, &count);
    EXPECT_EQ(Bytes(out, out + count), Bytes({0x04, 0x10, 0x00, 0xFF, 0xF0, 0x00}));
}

TEST(UnpackTextConstant, ExpandsAndTurnsBackslashNIntoLineBreaks)
{
    const Bytes packed = packedConstant("Version %1\\nCopyright %2 \\\\n");
    EXPECT_EQ(unpackTextConstant(packed.data(), int(packed.size())),
              QStringLiteral("Version %1\nCopyright %2 \\\n"));

    // Latin-1 bytes read as such.
    const Bytes latin = packedConstant("caf\xE9");
    EXPECT_EQ(unpackTextConstant(latin.data(), int(latin.size())), QStringLiteral(u"caf\u00E9"));
}

TEST(UnpackTextConstant, DamagedConstantsGiveWhatFits)
{
    EXPECT_TRUE(unpackTextConstant(nullptr, 0).isEmpty());
    const Bytes shortOne = {0x02, 0x00};
    EXPECT_TRUE(unpackTextConstant(shortOne.data(), 2).isEmpty());

    Bytes negative = packedConstant("abc");
    negative[3] = 0x80;
    EXPECT_TRUE(unpackTextConstant(negative.data(), int(negative.size())).isEmpty());

    // A stored length below the text: only that much is expanded.
    Bytes tooShort = packedConstant("abcdef");
    tooShort[0] = 3;
    EXPECT_EQ(unpackTextConstant(tooShort.data(), int(tooShort.size())), QStringLiteral("abc"));
    // Above it: the text as far as the codes go.
    Bytes tooLong = packedConstant("abcdef");
    tooLong[0] = 200;
    EXPECT_EQ(unpackTextConstant(tooLong.data(), int(tooLong.size())), QStringLiteral("abcdef"));
}
