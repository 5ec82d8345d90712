// Random byte strings and mutated valid programs through renderProgram at a small size:
// nothing may crash, hang or trip the sanitizers, and every failure gives a short text.
#include "helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Valid programs that MutatedPrograms starts from and that mutate splices into a text; between
// them they reach control functions, setrnd, rnd, blocks, comments and comparisons.
const char *const seeds[] = {
    "R = X;",
    "if (X < 0.5) R = 1; else R = 0;",
    "k = sin(X * PI4 + T * PI2) * 0.5 + 0.5; R = k; G = cos(Y * 3); B = mod(X * 7, 1);",
    "{ a = min(X, Y); b = max(X, 0.3); } R = pow(a, b); G = abs(a - b); A = cut(exp(X));",
    "R = ctrlnumber01(\"red\", 0.5, \"FF0000\"); G = ctrlcolor(\"c\", \"g\", 0.2); B = ctrlangle(\"a\", 1, \"00FF00\");",
    "k += 0.01; setrnd(k); R = rnd(1); G = input3(X, Y); B = R5 + G16 + A1;",
    "// comment\nR = sqrt(X) / asin(Y) * acos(X - Y); if (R > 0.5) { G = 1; } B = (X != Y) + (X == Y) + (X >= Y);",
};

// Characters and name fragments of the language; every pick uses sizeof alphabet - 1, so the
// terminating zero is never drawn.
const char alphabet[] = "RGBAXYTSFkab0123456789.+-*/=<>!(){};,\" \n\t_#sincomaxifelsepowmodrndcutinput";

std::string mutate(std::string text, std::mt19937 &rng)
{
    // One to six edits per call, each at its own random position.
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < edits; ++i) {
        // The position runs from 0 to the size inclusive, so an insertion can also append at the
        // end.
        const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 5) {
        case 0: // insert a character of the language
            text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
            break;
        case 1: // insert any byte but zero
            text.insert(at, 1, static_cast<char>(1 + rng() % 255));
            break;
        case 2: // delete a run
            if (!text.empty())
                text.erase(at < text.size() ? at : text.size() - 1, 1 + rng() % 8);
            break;
        case 3: // duplicate a run
            if (!text.empty()) {
                // The start lies inside the text, and substr shortens a count that reaches past
                // the end, so a copy near the end is shorter.
                const std::size_t from = rng() % text.size();
                text.insert(at, text.substr(from, 1 + rng() % 30));
            }
            break;
        default: // splice from another program
            text.insert(at, seeds[rng() % std::size(seeds)]);
            break;
        }
    }
    return text;
}

void check(const std::string &program, unsigned size)
{
    char buffer[256];
    std::memset(buffer, 0x55, sizeof buffer);
    // The height is one less than the width, so a size of 3 renders 3 by 2.
    RenderedImage *image = renderProgram(program.c_str(), 0.48, static_cast<int>(size), static_cast<int>(size) - 1, buffer);
    if (image) {
        // Touch every byte so a short buffer would show.
        unsigned sum = 0;
        for (int i = 0; i < image->width * image->height * 4; ++i)
            sum += image->pixels[i];
        (void)sum;
        freeRenderedImage(image);
        return;
    }
    // The buffer was filled with 0x55, so no zero means unterminated text and a zero at offset 0
    // means an empty message.
    const void *zero = std::memchr(buffer, 0, sizeof buffer);
    ASSERT_NE(zero, nullptr) << program;
    ASSERT_GT(static_cast<const char *>(zero) - buffer, 0) << program;
}

TEST(Robustness, RandomBytes)
{
    std::mt19937 rng(20261212);
    for (int i = 0; i < 5000; ++i) {
        std::string text(rng() % 300, '\0');
        for (char &c : text)
            c = static_cast<char>(1 + rng() % 255);
        // Sizes of 3 to 6.
        check(text, 3 + rng() % 4);
    }
}

TEST(Robustness, LanguageAlphabetSoup)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
        std::string text(rng() % 200, '\0');
        for (char &c : text)
            c = alphabet[rng() % (sizeof alphabet - 1)];
        check(text, 3 + rng() % 4);
    }
}

TEST(Robustness, MutatedPrograms)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 10000; ++i) {
        std::string text = seeds[rng() % std::size(seeds)];
        const int rounds = 1 + static_cast<int>(rng() % 4);
        for (int r = 0; r < rounds; ++r)
            text = mutate(text, rng);
        check(text, 3 + rng() % 6);
    }
}

} // namespace
