#include "storage/stringchunk.h"
#include "hostilefiles.h"

#include <gtest/gtest.h>

#include <new>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Reads a string chunk with a 1 GB body in a process whose address space has room for much
// less: 0 when the reader failed cleanly, 1 when it read the name, 2 or 3 when the test could
// not be set up. Not run under the address sanitizer.
[[maybe_unused]] int readHugeNameInLittleMemory()
{
    FILE *file = tmpfile();
    const Bytes header = chunk(0xEF09, 0x40000006u);
    fwrite(header.data(), header.size(), 1, file);
    if (ftruncate(fileno(file), 0x40000006) != 0)
        return 2;
    rewind(file);
    long pages = 0;
    if (FILE *statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        fclose(statm);
    }
    const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    const rlimit limit{room, room};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    StringChunk name;
    return name.read(file) == 0 ? 0 : 1;
}

}  // namespace

TEST(HostileFiles, AreRefusedWithoutBeingExpandedOrReadTwice)
{
    const unsigned long long hugeBomb = bombLength(67000);  // about 264 MB from 100 KB
    struct Case {
        const char *what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"65 KB of items whose names run to the end of the file", overlapFile(65 * 1024)},
        {"bomb claiming its true length", bombFile(unsigned(hugeBomb), 67000)},
        {"bomb claiming the longest text allowed", bombFile(CompressedText::MaxLength, 67000)},
        {"bomb claiming a short text", bombFile(100, 67000)},
        {"bomb just past the bound", bombFile(unsigned(bombLength(repeatsWithinBound + 1)),
                                              repeatsWithinBound + 1)},
        {"ten bombs", bombFile(unsigned(hugeBomb), 67000, 10)},
    };
    for (const Case &c : cases) {
        MemoryCollection collection;
        EXPECT_EQ(read(c.bytes, collection), 0) << c.what;
        EXPECT_TRUE(collection.rows.empty()) << c.what;
    }
}

TEST(HostileFiles, BombWithinTheBoundLoads)
{
    const unsigned long long length = bombLength(repeatsWithinBound);
    ASSERT_LE(length, CompressedText::MaxLength);
    MemoryCollection collection;
    ASSERT_EQ(read(bombFile(unsigned(length), repeatsWithinBound, 2), collection), 1);
    ASSERT_EQ(collection.rows.size(), 2u);
    EXPECT_EQ(collection.rows[1]->program, QString(qsizetype(length / 2), QChar(0x4141)));
}

// Items each within the bound, as many as a file holds: their programs together stay within
// sixteen of the longest. The item that would pass that fails the read; those before it stay.
TEST(HostileFiles, ProgramsTogetherStayWithinTheirBound)
{
    const unsigned length = unsigned(bombLength(repeatsWithinBound));
    const int fit = int(16 * qint64(CompressedText::MaxLength) / length);
    ASSERT_EQ(fit, 16);
    MemoryCollection collection;
    EXPECT_EQ(read(bombFile(length, repeatsWithinBound, fit + 1), collection), 0);
    EXPECT_EQ(collection.rows.size(), size_t(fit));
}

TEST(HostileFiles, ProgramsPastTheBoundAreNotWritten)
{
    const QString longest(CompressedText::MaxLength / 2, QLatin1Char('x'));
    FILE *file = tmpfile();
    CompressedText out(longest);
    const int size = out.write(file);
    ASSERT_GT(size, 0);
    rewind(file);
    CompressedText in;
    EXPECT_EQ(in.read(file), size);
    EXPECT_EQ(in.text(), longest);
    fclose(file);

    EXPECT_EQ(CompressedText(longest + QLatin1Char('x')).write(nullptr), 0);
}

TEST(HostileFiles, RunningOutOfMemoryIsAFailedRead)
{
    // The list may throw when it takes the item.
    struct FullCollection : MemoryCollection
    {
        void addEntry(const QString &, int, const QString &) override { throw std::bad_alloc(); }
    };
    FullCollection full;
    EXPECT_EQ(read(collectionOf(itemChunk(3, textChunk(0, codesOfEmpty), nameChunk(u"n"))),
                   full),
              0);

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer does not run within a limited address space";
#else
    // A name longer than the memory left: the container allocating it throws, the reader
    // returns 0.
    EXPECT_EXIT(_exit(readHugeNameInLittleMemory()), testing::ExitedWithCode(0), "");
#endif
}
