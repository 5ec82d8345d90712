/*
 * Checks the crt random generator and number parser. A thread that never calls srand draws the
 * same sequence as one seeded with 1, and each thread keeps its own generator state, so seeding in
 * one thread leaves another's draws alone. atof reads a dot as the decimal point whatever
 * LC_NUMERIC says, skips leading blanks, stops at the first character it cannot use, and gives 0
 * for text that is not a number.
 */
#include "crt/numparse.h"
#include "crt/random.h"

#include <gtest/gtest.h>

#include <clocale>
#include <thread>

TEST(Random, UnseededThreadDrawsSequenceOfSeedOne)
{
    // The first values of the classic generator with seed 1.
    int first[3] = {};
    // The draws run in a new thread, so an srand made earlier on the test's own thread cannot
    // reach them.
    std::thread([&] {
        for (int &v : first)
            v = crt::rand();
    }).join();
    EXPECT_EQ(first[0], 41);
    EXPECT_EQ(first[1], 18467);
    EXPECT_EQ(first[2], 6334);

    int seeded[3] = {};
    std::thread([&] {
        crt::srand(1);
        for (int &v : seeded)
            v = crt::rand();
    }).join();
    EXPECT_EQ(std::vector<int>(first, first + 3), std::vector<int>(seeded, seeded + 3));
}

TEST(Random, StateIsPerThread)
{
    crt::srand(1234);
    const int a = crt::rand();
    int other = 0;
    std::thread([&] { other = crt::rand(); }).join();
    EXPECT_EQ(other, 41);
    crt::srand(1234);
    EXPECT_EQ(crt::rand(), a);
}

TEST(NumParse, IgnoresProcessLocale)
{
    // setlocale with a null name only reports the current locale. Its text is copied at once
    // because the next setlocale call may overwrite the buffer it points to.
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // de_DE may not exist on the machine; the check still holds under "C".
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_DOUBLE_EQ(crt::atof("0.5"), 0.5);
    EXPECT_DOUBLE_EQ(crt::atof("  12.25xyz"), 12.25);
    EXPECT_DOUBLE_EQ(crt::atof("1e3"), 1000.0);
    EXPECT_DOUBLE_EQ(crt::atof("abc"), 0.0);
    std::setlocale(LC_NUMERIC, saved.c_str());
}
