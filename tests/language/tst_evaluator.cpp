#include "helpers.h"

#include "crt/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<int>;

Bytes bytesOf(const std::string &program, int channel, int width = 4, int height = 3, double t = 0.0)
{
    RenderResult r = render(program, width, height, t);
    EXPECT_TRUE(r.image) << program << ": " << r.error;
    return r.image ? channelBytes(r.image.get(), channel) : Bytes{};
}

TEST(Evaluator, DitheredRowsOfFourByThree)
{
    EXPECT_EQ(bytesOf("R = X;", ChR), (Bytes{0, 63, 128, 191, 0, 64, 127, 192, 0, 63, 128, 191}));
    EXPECT_EQ(bytesOf("A = 0.5;", ChA), (Bytes{127, 128, 127, 128, 127, 128, 127, 128, 127, 128, 127, 128}));
    EXPECT_EQ(bytesOf("G = Y;", ChG), (Bytes{0, 0, 0, 0, 85, 85, 85, 85, 170, 170, 170, 170}));
    // Outputs the program leaves alone: R, G, B 0, A 255.
    EXPECT_EQ(bytesOf("G = 1;", ChA), Bytes(12, 255));
    EXPECT_EQ(bytesOf("G = 1;", ChR), Bytes(12, 0));
    EXPECT_EQ(bytesOf("G = 1;", ChG), Bytes(12, 255));
    // A folded infinity limits to 1.
    EXPECT_EQ(bytesOf("R = 1 / 0;", ChR), Bytes(12, 255));
}

TEST(Evaluator, StateCarriesFromPixelToPixel)
{
    // R is never reset, so once set it stays for the rest of the frame.
    EXPECT_EQ(bytesOf("if (X > 0.5) R = 1;", ChR), (Bytes{0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    // k grows by one per pixel in raster order.
    const Bytes ramp = bytesOf("k += 1; R = k / 100;", ChR, 20, 10);
    for (int i = 1; i < 100; ++i)
        EXPECT_GE(ramp[i], ramp[i - 1]) << i;
    EXPECT_LT(ramp[50], 255);
    for (int i = 99; i < 200; ++i)
        EXPECT_EQ(ramp[i], 255) << i;
    // T is set once per frame, so a program's change of it accumulates.
    EXPECT_EQ(bytesOf("T += 0.25; R = T;", ChR), (Bytes{63, 128, 191, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    // X and Y are set again for every pixel and row.
    EXPECT_EQ(bytesOf("X = 1; Y = 1; R = X * 0;", ChR), Bytes(12, 0));
    EXPECT_EQ(bytesOf("R = X; X = 1;", ChR), (Bytes{0, 63, 128, 191, 0, 64, 127, 192, 0, 63, 128, 191}));
}

TEST(Evaluator, OperationResults)
{
    EXPECT_VALUES(
        {"k = mod(-7, 3);", -1.0f},
        {"k = mod(7.5, 2);", 1.5f},
        {"k = mod(0.3, 0);", 0.3f},
        // A quotient beyond the int range counts as the most negative int.
        {"k = mod(5, 0.0000000001);", static_cast<float>(5.0 - static_cast<double>(INT32_MIN) * static_cast<double>(1e-10f))},
        {"k = min(0.3, 0.25);", 0.25f},
        {"k = max(0.3, 0.25);", 0.3f},
        {"k = abs(0 - 2);", 2.0f},
        {"k = cut(3);", 1.0f},
        {"k = cut(0 - 3);", 0.0f},
        {"k = cut(0.5);", 0.5f},
        {"k = pow(2, 10);", 1024.0f},
        {"k = sqrt(16);", 4.0f},
        {"k = exp(0);", 1.0f},
        {"k = 2; k *= 3; k -= 1; k /= 2;", 2.5f},
        {"k = (1 < 2 * X) + (X <= 0) * 2 + (X >= 0) * 4 + (X == 0) * 8 + (X != 0) * 16 + (X > 0) * 32;", 14.0f},
        {"k = if (0) k = 1;", 2.0f}, // an if's value is its jump target
        {"if (0) { k = 1; } else { k = 2; }", 2.0f},
        {"if (1) { k = 1; } else { k = 2; }", 1.0f},
        {"k = S + F + TB + XYR;", 26.0f});
}

TEST(Evaluator, NaNRules)
{
    struct Case {
        const char *program;
        bool nan;
        float expected;
    };
    // n is NaN (0/0); a NaN in b wins min and max, a NaN in a loses.
    const Case cases[] = {
        {"n = 0 / 0; k = min(n, 0.5);", false, 0.5f},
        {"n = 0 / 0; k = min(0.5, n);", true, 0},
        {"n = 0 / 0; k = max(n, 0.5);", false, 0.5f},
        {"n = 0 / 0; k = max(0.5, n);", true, 0},
        {"n = 0 / 0; k = abs(n);", true, 0},
        {"n = 0 / 0; k = cut(n);", true, 0},
        {"n = 0 / 0; k = (n == n);", false, 0.0f},
        {"n = 0 / 0; k = (n != n);", false, 1.0f},
        {"n = 0 / 0; k = (n < 1) + (n >= 1);", false, 0.0f},
        {"n = 0 / 0; k = mod(n, 3);", true, 0},
        {"k = sqrt(0 - 1);", true, 0},
        {"k = asin(2);", true, 0},
        {"n = 0 / 0; k = 5; if (n) k = 7;", false, 7.0f}, // a NaN condition does not jump
    };
    for (const Case &c : cases) {
        const float v = variableAfterOnePixel(c.program, "k");
        if (c.nan)
            EXPECT_TRUE(std::isnan(v)) << c.program << " gave " << v;
        else
            EXPECT_EQ(v, c.expected) << c.program;
    }
    // min(X, 0.25) is 0.25 from X = 0.25 on.
    EXPECT_EQ(bytesOf("R = min(X, 0.25);", ChR, 4, 1), (Bytes{0, 63, 64, 64}));
}

TEST(Evaluator, NaNChannelGivesZeroAndLeavesNoTrace)
{
    // A single NaN pixel at the start gives a 0 byte; the following pixels are dithered
    // exactly as if it had not been there.
    const Bytes withNaN = bytesOf("R = 0.5; if (X + Y == 0) R = 0 / 0;", ChR, 8, 4);
    const Bytes plain = bytesOf("R = 0.5;", ChR, 8, 4);
    EXPECT_EQ(withNaN[0], 0);
    EXPECT_EQ(Bytes(withNaN.begin() + 1, withNaN.end()), Bytes(plain.begin(), plain.end() - 1));
    // A NaN in every pixel: bytes 0, and the other channels are unaffected.
    EXPECT_EQ(bytesOf("R = 0 / 0; G = 1;", ChR), Bytes(12, 0));
    EXPECT_EQ(bytesOf("R = 0 / 0; G = 1;", ChG), Bytes(12, 255));
}

TEST(Evaluator, RandomGeneratorIsPerThreadAndSeedable)
{
    // setrnd(1) before every draw: the same value at every pixel.
    const Bytes same = bytesOf("setrnd(1); R = rnd(1);", ChR, 16, 16);
    const Bytes expected = bytesOf("R = 41 / 32767;", ChR, 16, 16);
    EXPECT_EQ(same, expected);

    // Two renders on threads whose generators are in the same state give the same pixels,
    // and a render draws from the calling thread's generator.
    auto renderOnFreshThread = [](Bytes &out) {
        std::thread([&] { out = bytesOf("R = rnd(1); G = rnd(0.5);", ChR, 32, 8); }).join();
    };
    Bytes a, b;
    renderOnFreshThread(a);
    renderOnFreshThread(b);
    EXPECT_EQ(a, b);
    std::thread([&] {
        crt::srand(1);
        crt::rand();
        Bytes c = bytesOf("R = rnd(1);", ChR, 1, 1);
        // The second value of the seed-1 sequence.
        EXPECT_EQ(c, bytesOf("R = 18467 / 32767;", ChR, 1, 1));
        // setrnd seeds the calling thread's generator for what runs after the render.
        bytesOf("setrnd(12345.9);", ChA, 1, 1);
        const int next = crt::rand();
        crt::srand(12345);
        EXPECT_EQ(next, crt::rand());
        // A NaN or out-of-range seed seeds 0; negatives wrap modulo 2^32.
        bytesOf("setrnd(0 / 0);", ChA, 1, 1);
        const int afterNaN = crt::rand();
        crt::srand(0);
        EXPECT_EQ(afterNaN, crt::rand());
        bytesOf("setrnd(1e30 * 1e30);", ChA, 1, 1);
        const int afterHuge = crt::rand();
        crt::srand(0);
        EXPECT_EQ(afterHuge, crt::rand());
        bytesOf("setrnd(0 - 1);", ChA, 1, 1);
        const int afterNegative = crt::rand();
        crt::srand(0xFFFFFFFFu);
        EXPECT_EQ(afterNegative, crt::rand());
    }).join();
}

TEST(Evaluator, OverwrittenJumpTargetsNeverLoop)
{
    // A program can assign into an if's jump target through its value; a target at or
    // before the jump ends the pixel instead of looping forever.
    const char *programs[] = {
        "(if (0) R = 1;) = 0; G = 1;",
        "(if (0) R = 1;) = 0 / 0; G = 1;",
        "(if (0) R = 1;) = 0.5; G = 1;",
        "(if (0) R = 1;) = 1e30; G = 1;",
        "(if (0) R = 1;) = 0 - 5; G = 1;",
    };
    for (const char *p : programs) {
        RenderResult r = render(p, 16, 16);
        ASSERT_TRUE(r.image) << p;
        // The first pixel runs G = 1, later ones end at the jump.
        EXPECT_EQ(channelBytes(r.image.get(), ChG)[0], 255) << p;
    }
}

TEST(Evaluator, FrameVariables)
{
    for (double t : {0.0, 0.3, 0.96}) {
        EnginePtr e = makeEngine();
        ASSERT_TRUE(e->compile("k = S - T; j = F - 25 * T; i = TB;"));
        e->T = static_cast<float>(t);
        std::uint8_t pixel[4];
        RenderedImage image{};
        image.width = 1;
        image.height = 1;
        image.pixels = pixel;
        e->execute(t, &image);
        EXPECT_EQ(*e->findVariable("k"), 0.0f);
        EXPECT_EQ(*e->findVariable("j"), 0.0f);
        EXPECT_EQ(*e->findVariable("i"), 25.0f);
        EXPECT_EQ(e->S, static_cast<float>(t));
        EXPECT_EQ(e->F, 25.0f * static_cast<float>(t));
    }
}

} // namespace
