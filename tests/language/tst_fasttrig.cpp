// The block evaluator's sine and cosine give exactly the float that the sequential
// evaluator's library call gives, for every kind of argument.
#include "language/fasttrig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// Compares a run of arguments through the library-only, four-lane and eight-lane forms
// (where the processor has them); returns the number of mismatches (reporting the first few).
int mismatches(const std::vector<float> &args)
{
    const bool wide = fastTrigWide;
    const bool widest = fastTrigWidest;
    int bad = 0;
    float out[FastTrigMaxRun];
    for (int form = 0; form < 3; ++form) {
        fastTrigWide = form >= 1 && wide;
        fastTrigWidest = form == 2 && widest;
        for (std::size_t start = 0; start < args.size(); start += FastTrigMaxRun) {
            const int n = static_cast<int>(std::min<std::size_t>(FastTrigMaxRun, args.size() - start));
            for (bool cosine : {false, true}) {
                sineRun(args.data() + start, out, n, cosine);
                for (int i = 0; i < n; ++i) {
                    const double x = args[start + i];
                    const float expected = static_cast<float>(cosine ? std::cos(x) : std::sin(x));
                    const bool same = std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(out[i])
                        || (std::isnan(expected) && std::isnan(out[i]));
                    if (!same && ++bad <= 5)
                        ADD_FAILURE() << (cosine ? "cos(" : "sin(") << x << ") = " << expected << " but got " << out[i];
                }
            }
        }
    }
    fastTrigWide = wide;
    fastTrigWidest = widest;
    return bad;
}

TEST(FastTrig, SweepsAndSpecialValues)
{
    std::vector<float> args;
    for (float x = -20.0f; x <= 20.0f; x += 0.000731f)
        args.push_back(x);
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e-45f, -1e-45f, 1e-38f,
                    1e-20f, 0x1p20f, -0x1p20f, 0x1p20f + 1.0f, 1e30f, 3.4e38f, 1.5707964f, 3.1415927f, 6.2831855f})
        args.push_back(x);
    // The floats closest to multiples of pi/2, where the result nearly vanishes.
    for (int k = 1; k < 700000; k += 7) {
        const float near = static_cast<float>(k * 1.57079632679489661923);
        args.push_back(near);
        args.push_back(std::nextafter(near, 0.0f));
        args.push_back(std::nextafter(near, 2e6f));
    }
    EXPECT_EQ(mismatches(args), 0);
}

TEST(FastTrig, RandomBitPatterns)
{
    std::mt19937 rng(31337);
    std::vector<float> args;
    for (int i = 0; i < 1000000; ++i) {
        // Half of them with moderate exponents, where the fast path works.
        std::uint32_t bits = rng();
        if (i % 2)
            bits = (bits & 0x807FFFFFu) | ((100u + rng() % 50u) << 23);
        args.push_back(std::bit_cast<float>(bits));
    }
    EXPECT_EQ(mismatches(args), 0);
}

} // namespace
