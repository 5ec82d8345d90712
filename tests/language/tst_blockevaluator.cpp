// The block evaluator against the sequential one: same bytes for every program it takes,
// at every size, time and thread count; programs it must not take are declined.
#include "helpers.h"
#include "programgen.h"

#include "language/enginehooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Size {
    int width;
    int height;
};

TEST(BlockEvaluator, GeneratedTexturesMatchSequential)
{
    ProgramGenerator generator(1234);
    const Size sizes[] = {{1, 1}, {7, 5}, {16, 12}, {129, 3}};
    const double times[] = {0.0, 0.36, 0.96};
    int taken = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string program = generator.texture();
        const Size size = sizes[i % 4];
        bool used = false;
        const std::string diff = compareBlockEvaluation(program, size.width, size.height, times[i % 3], 1, &used);
        ASSERT_EQ(diff, "") << program;
        taken += used;
    }
    // Nearly every generated texture is free of carried state (a modifier statement can read
    // a target no earlier statement wrote only when the generator's order allows it).
    EXPECT_GT(taken, 15000);
}

TEST(BlockEvaluator, ExpressionsWithSpecialValuesMatchSequential)
{
    ProgramGenerator generator(77);
    int taken = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string program = generator.expressions();
        bool used = false;
        const std::string diff = compareBlockEvaluation(program, 9 + i % 5, 4 + i % 3, (i % 25) / 25.0, 1, &used);
        ASSERT_EQ(diff, "") << program;
        taken += used;
    }
    EXPECT_GT(taken, 10000);
}

// Zeros keep their sign through every operation as the sequential path gives it, in the
// vector loops and in the lanes left over after them; 1 / x shows the sign as +-infinity.
TEST(BlockEvaluator, SignedZerosMatchSequential)
{
    const char *const programs[] = {
        "k = 1 / (0 - 1 / 0); B = 1 / mod(k, X + 0.5); R = 1 / mod(k, 0 - X - 0.5); G = 1 / mod(0, 0 - X - 0.5);",
        "B = 1 / mod(1 / (0 - 1 / 0), X + Y + 1); R = 1 / mod(0 - 0.25 * X, 1 / 0); G = 1 / mod(X - 1, 1);",
        "z = sqrt(0 - 7.31 * 0); R = 1 / z; G = 1 / (z * X); B = 1 / min(z, 0) + 1 / max(0, z); A = 1 / abs(z);",
        "z = (0 - 5.63) * (X < 0); R = 1 / z; G = 1 / pow(z, 3); B = 1 / (z - 0); A = 1 / (0 - z);",
    };
    const Size sizes[] = {{7, 5}, {33, 17}, {128, 3}, {181, 181}};
    for (const char *program : programs) {
        for (const Size &size : sizes) {
            for (const int threads : {1, 8}) {
                bool used = false;
                ASSERT_EQ(compareBlockEvaluation(program, size.width, size.height, 0.0, threads, &used), "")
                    << program << " at " << size.width << " x " << size.height;
                ASSERT_TRUE(used) << program;
            }
        }
    }
}

TEST(BlockEvaluator, ThreadCountsAndLargeFramesMatchSequential)
{
    ProgramGenerator generator(555);
    const Size sizes[] = {{320, 240}, {1000, 33}, {257, 257}, {17, 4099}};
    for (int i = 0; i < 40; ++i) {
        const std::string program = i % 2 ? generator.texture() : generator.expressions();
        for (int threads : {1, 2, 3, 8}) {
            const Size size = sizes[(i + threads) % 4];
            ASSERT_EQ(compareBlockEvaluation(program, size.width, size.height, 0.52, threads), "") << program;
        }
    }
}

// Every thread dithers chunks from remainders summed over the chunks before them: frames
// that end mid-chunk, rows that cross chunk ends, one-pixel rows, NaN channels (which
// leave their remainder alone) and frames of more chunks than are in flight at once (so
// that every place and level buffer is used again) give the sequential bytes on any
// number of threads.
TEST(BlockEvaluator, ParallelDitherMatchesSequentialAcrossChunks)
{
    const char *const programs[] = {
        "R = X; G = Y; B = (X + Y) / 2; A = 0.5;",
        "R = 0.3; G = (X > 0.5) * (0 / 0); B = Y; A = (Y < 0.5) / 0 - 1;",
        "R = (X * 7 - 3) / (Y - 0.5); G = sqrt(X - 0.25); B = 0 / 0; A = X;",
        "R = sin(PI2 * (X + Y)) / 2 + 0.5; G = mod(X * 13, 0.37) * 2.7; B = 1 / 3;",
    };
    const Size sizes[] = {{4099, 3}, {1, 20000}, {4096, 3}, {4095, 5}, {33, 1001}, {8191, 1}, {2, 4097}, {1031, 521}};
    for (const char *program : programs) {
        for (int threads = 1; threads <= 8; ++threads) {
            for (const Size &size : sizes) {
                bool used = false;
                ASSERT_EQ(compareBlockEvaluation(program, size.width, size.height, 0.3, threads, &used), "")
                    << program;
                ASSERT_TRUE(used) << program;
            }
        }
    }
}

// Values of X alone, Y alone or the time alone are worked out once per column, row or frame;
// the pixels must not tell: variables that change kind, that are added to afterwards, that
// end as outputs, and Y written by the program.
TEST(BlockEvaluator, ColumnRowAndFrameValuesMatchSequential)
{
    const char *const programs[] = {
        "R = sin(X * 13.0 + T * 6.28) * 0.5 + 0.5; G = Y * Y; B = cos((X - Y) * 21.0 - T * 6.28) * 0.5 + 0.5;",
        "v1 = sin(X * 7.0); R = v1 * Y; v1 = cos(Y * 5.0); G = v1 + X; B = v1; A = sin(T);",
        "v1 = X * 3.0; v1 += Y; R = v1; v2 = Y; v2 *= v2; G = v2 - X; B = T * 0.25;",
        "v1 = sin(T * 3.0); v2 = v1 * X; v3 = v1 * Y; R = v2 + v3; G = v2; B = v3; A = v1;",
        "Y = X * 0.5 + 0.25; R = sin(Y * 9.0); G = Y; B = sqrt(X) * Y; A = sin(T * 2.0);",
        "R = X; G = Y; B = (X + Y) / 2; A = 0.5;",
        "v1 = abs(sin(X * 40.0)); v2 = pow(v1, 1.5) + exp(0 - Y); R = v2; G = v1 * v1; B = mod(X * 5.0, 0.3) * Y;",
    };
    const Size sizes[] = {{1, 1}, {129, 3}, {3, 129}, {300, 200}, {4099, 2}};
    for (const char *program : programs) {
        for (const Size &size : sizes) {
            for (const int threads : {1, 3, 8}) {
                bool used = false;
                ASSERT_EQ(compareBlockEvaluation(program, size.width, size.height, 0.44, threads, &used), "")
                    << program << " at " << size.width << " x " << size.height;
                EXPECT_TRUE(used) << program;
            }
        }
    }
}

// The dither stage on its own against the raster-order error diffusion written plainly,
// with chunks that read the same level buffers again.
TEST(BlockEvaluator, DitherStageMatchesRasterOrder)
{
    constexpr int chunk = blocks::ChunkPixels;
    std::vector<std::uint16_t> levels(4 * chunk * 5);
    std::uint32_t x = 99;
    for (std::uint16_t &level : levels) {
        x = x * 1664525u + 1013904223u;
        // Whole runs of 0 and 65280 (limited, NaN) among the others.
        const std::uint32_t pick = (x >> 24) % 8;
        level = static_cast<std::uint16_t>(pick == 0 ? 0 : pick == 1 ? 65280 : (x >> 8) % 65281u);
    }
    // A chunk of 64 pixels or more is dithered as two halves side by side: counts about
    // where that starts, and runs that end past the second half's last whole group.
    for (const long count : {1L, 63L, 64L, 65L, 79L, 81L, 4095L, 4096L, 4097L, 3L * chunk + 17, 3L * chunk + 100,
                             11L * chunk + 1}) {
        for (const int buffers : {5, 2}) {
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(4 * count));
            int e[4] = {0, 0, 0, 0};
            for (long p = 0; p < count; ++p) {
                const std::uint16_t *planes = levels.data() + static_cast<std::size_t>((p / chunk) % buffers) * 4 * chunk;
                for (int c = 0; c < 4; ++c) {
                    const int v = planes[c * chunk + p % chunk] + e[c];
                    const int byte = std::min(v, 65280) >> 8;
                    e[c] = v - 256 * byte;
                    expected[static_cast<std::size_t>(4 * p + (c == 3 ? 3 : 2 - c))] = static_cast<std::uint8_t>(byte);
                }
            }
            for (int threads = 1; threads <= 8; ++threads) {
                std::vector<std::uint8_t> actual(static_cast<std::size_t>(4 * count), 0xAB);
                blocks::ditherChunks(levels.data(), buffers, count, actual.data(), threads);
                ASSERT_EQ(actual, expected) << count << " pixels, " << buffers << " buffers, " << threads << " threads";
            }
        }
    }
}

// Channel values to levels, where the product with 65280 lies closest to a whole number:
// the float nearest every k / 65280 and its neighbours, and values outside 0..1.
TEST(BlockEvaluator, LevelsTruncateTheExactProduct)
{
    std::vector<float> values;
    for (int k = 0; k <= 65280; ++k) {
        float v = static_cast<float>(k / 65280.0);
        for (int step = 0; step < 2; ++step)
            v = std::nextafter(v, -1.0f);
        for (int i = 0; i < 5; ++i, v = std::nextafter(v, 2.0f))
            values.push_back(v);
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (const float v : {-0.0f, -1e-30f, -0.5f, -inf, inf, std::nanf(""), -std::nanf(""), 1e-40f, 1.5f, 3e38f})
        values.push_back(v);
    std::vector<std::uint16_t> expected(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float limited = std::min(values[i] > 0.0f ? values[i] : 0.0f, 1.0f);
        expected[i] = static_cast<std::uint16_t>(static_cast<int>(static_cast<double>(limited) * 65280.0));
    }
    // Runs of a block's length and of lengths that leave a remainder.
    for (const int run : {128, 127, 17}) {
        std::vector<std::uint16_t> actual(values.size());
        for (std::size_t at = 0; at < values.size(); at += static_cast<std::size_t>(run)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(run), values.size() - at));
            blocks::levelsOf(values.data() + at, n, actual.data() + at);
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(actual[i], expected[i]) << "value " << values[i] << ", runs of " << run;
    }
}

TEST(BlockEvaluator, ConcurrentFramesShareHelpersSafely)
{
    // The GUI thread and an export worker render at the same time and share the helper
    // threads; each frame must still equal its sequential rendering.
    ProgramGenerator generator(4242);
    std::vector<std::string> programs;
    for (int i = 0; i < 6; ++i)
        programs.push_back(generator.texture());
    std::vector<std::string> failures(4);
    std::vector<std::thread> renderers;
    for (int r = 0; r < 4; ++r) {
        renderers.emplace_back([&, r] {
            for (int i = 0; i < 6; ++i) {
                // Every frame asks for helpers, so the frames compete for them.
                const std::string diff = compareBlockEvaluation(programs[(i + r) % 6], 400 + 37 * r, 301, 0.04 * i, 4);
                if (!diff.empty() && failures[r].empty())
                    failures[r] = diff + " in " + programs[(i + r) % 6];
            }
        });
    }
    for (std::thread &t : renderers)
        t.join();
    for (const std::string &failure : failures)
        EXPECT_EQ(failure, "");
}

TEST(BlockEvaluator, HandWrittenCases)
{
    struct Case {
        const char *program;
        bool blocks; // whether the block evaluator may take it
    };
    const Case cases[] = {
        {"R = X;", true},
        {"A = 0.5;", true},
        {"R = 1 / 0; G = 0 / 0; B = 0 - 1 / 0;", true},
        {"R = 0.5; G = (X > 0.5) * (0 / 0); B = Y;", true},
        {"n = 0 / 0; R = min(n, X); G = max(X, n); B = mod(X * 7, 0);", true},
        {"R = mod(0 - 7 * X, 3 * Y); G = pow(X, Y * 4); B = exp(X * 100);", true},
        {"T = X; R = T; G = F; B = S + TB + XYR;", true},
        {"X = 1 - X; R = X; G = Y;", true},
        {"R = ctrlnumber01(\"red\", 0.3, \"FF0000\"); G = ctrlcolor(\"c\", \"g\", 0.7);", true},
        {"k = X; k *= 3; k -= Y; k /= 2; k += 1; R = k - 1;", true},
        {"R = R1 + G16; G = input3(X, Y);", true},
        {"R = asin(X * 2 - 1); G = acos(Y); B = sqrt(X - 0.5);", true},
        // Carried state, jumps and random numbers keep the sequential path.
        {"k += 1; R = k / 100;", false},
        {"R = R + 0.01;", false},
        {"T += 0.01; R = T;", false},
        {"Y = Y + 0.1; R = Y;", false},
        {"if (X > 0.5) R = 1;", false},
        {"if (X < 0.5) R = 1; else R = 0;", false},
        {"R = rnd(1);", false},
        {"setrnd(3); R = X;", false},
        {"G = R; R = X;", false},
        {"R = X; G = R;", true},
        // The per-frame inputs and Y carry a value a program writes into later pixels.
        {"Y = X; R = Y;", true},
        {"R = Y; Y = X;", false},
        {"Y = 1 - Y; R = Y;", false},
        {"k = X; X = Y; Y = k; R = X; G = Y;", false},
        {"S = X; R = S; G = T; B = F / 25;", true},
        {"R = S; S = X;", false},
        {"F += 1; R = F / 100;", false},
        {"TB = X * 2; R = TB; XYR = Y; G = XYR;", true},
        {"R = XYR * TB / 50; G = F; B = S;", true},
        {"X = 0 / 0; R = X; G = Y;", true},
        {"R1 = X; R = R1; G = G1; B = input1(X, Y) + 0.5;", true},
        // Constants, PI values, string literals and call results assigned by the program.
        {"R = (2 = X) * 3;", true},
        {"R = (1 + 2 = Y) + X;", true},
        {"R = (PI = X) + PI;", true},
        {"(\"abc\") = X; R = min((\"abc\"), 1);", true},
        {"R = (sin(X) = Y) * 2;", true},
        {"k = ctrlnumber01(\"a\", 0.25, \"FF0000\"); R = k + ctrlnumber01(\"a\", 0.9, \"00FF00\");", true},
        {"k = X; R = k; k += 1; G = k - 1;", true},
        {"R = X; R = R * 2; G = R;", true},
        {"R = 2 * X; R += 0.25; R = min(R, 0.9);", true},
        // NaN and infinite outputs, read back in the same pixel.
        {"R = 0 / 0; G = R; B = 1 / 0 - R;", true},
        {"A = 0 / 0; R = 0.5; G = (X < 0.5) / 0;", true},
        // Sine and cosine where the fast forms must hand over to the library.
        {"R = sin(X * 1e30); G = cos(X * 1048576); B = sin((X - 0.5) * 3e38 * 10);", true},
        {"R = sin(X * 0.0000001); G = cos(0 / 0 + X); B = sin(X / 0);", true},
        {"R = sin(PI * (X * 64 - 32)); G = cos(PI0.5 * (Y * 1000 - 500)); B = sin(0 - 0 * X);", true},
        {"R = asin(X * 3 - 1); G = acos(X * 3 - 1); B = exp(X * 200 - 100) + pow(X - 0.5, Y * 3 - 1.5);", true},
        {"R = mod(X * 1e10, Y); G = mod(1 / 0, X); B = mod(X, 1 / 0);", true},
    };
    // One-pixel-wide and one-row frames included: there every pixel starts a row.
    const Size sizes[] = {{1, 1}, {1, 37}, {37, 1}, {211, 97}, {1, 20000}, {32767, 2}};
    for (const Case &c : cases) {
        ASSERT_EQ(compileError(c.program), "") << c.program;
        for (const Size &size : sizes) {
            for (int threads : {1, 4}) {
                bool used = false;
                EXPECT_EQ(compareBlockEvaluation(c.program, size.width, size.height, 0.44, threads, &used), "")
                    << c.program;
                EXPECT_EQ(used, c.blocks) << c.program;
            }
        }
        // renderProgram gives the sequential bytes whichever path it takes.
        RenderResult r = render(c.program, 211, 97, 0.44);
        ASSERT_TRUE(r.image) << c.program;
    }
}

} // namespace
