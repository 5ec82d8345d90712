#pragma once
// Small helpers shared by the language tests.

#include "language/renderedimage.h"
#include "language/scriptengine.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct EngineFree {
    void operator()(ScriptEngine *e) const { std::free(e); }
};
using EnginePtr = std::unique_ptr<ScriptEngine, EngineFree>;

// A zero-filled engine as renderProgram makes it.
inline EnginePtr makeEngine()
{
    return EnginePtr(static_cast<ScriptEngine *>(std::calloc(1, sizeof(ScriptEngine))));
}

struct ImageFree {
    void operator()(RenderedImage *i) const { freeRenderedImage(i); }
};
using ImagePtr = std::unique_ptr<RenderedImage, ImageFree>;

struct RenderResult {
    ImagePtr image;
    std::string error;
};

inline RenderResult render(const std::string &program, int width = 4, int height = 3, double t = 0.0)
{
    char buffer[256] = "(untouched)";
    RenderResult r;
    r.image.reset(renderProgram(program.c_str(), t, width, height, buffer));
    if (!r.image)
        r.error = buffer;
    return r;
}

// The error text of a program that fails to compile, or "" when it renders.
inline std::string compileError(const std::string &program)
{
    return render(program, 1, 1).error;
}

inline std::string lineError(int line, const std::string &message)
{
    return "Error at line #" + std::to_string(line) + ":\n" + message;
}

// Byte `channel` (0 B, 1 G, 2 R, 3 A) of every pixel in raster order.
inline std::vector<int> channelBytes(const RenderedImage *image, int channel)
{
    std::vector<int> out;
    const int n = image->width * image->height;
    for (int i = 0; i < n; ++i)
        out.push_back(image->pixels[4 * i + channel]);
    return out;
}

enum { ChB = 0, ChG = 1, ChR = 2, ChA = 3 };

// The value of user variable `name` after the program ran for the single pixel of a
// 1 x 1 frame (bytes carry only 8 bits, so exact values are read from the engine).
inline float variableAfterOnePixel(const std::string &program, const char *name)
{
    EnginePtr e = makeEngine();
    if (!e->compile(program.c_str()))
        return -12345.0f;
    std::uint8_t pixel[4];
    RenderedImage image{};
    image.width = 1;
    image.height = 1;
    image.pixels = pixel;
    e->execute(0.0, &image);
    const float *v = e->findVariable(name);
    return v ? *v : -54321.0f;
}

// Programs and the value they leave in the user variable k after one pixel.
struct ValueCase {
    const char *program;
    float expected;
};

// Checks a table of ValueCase; used from inside a gtest body.
#define EXPECT_VALUES(...)                                                              \
    for (const ValueCase &valueCase : std::initializer_list<ValueCase>{__VA_ARGS__})    \
        EXPECT_EQ(variableAfterOnePixel(valueCase.program, "k"), valueCase.expected) << valueCase.program

// Renders `program` with the sequential evaluator and with the block evaluator on
// `threads` threads. Returns "" when both give the same bytes (or the block evaluator
// declines, which `blocksUsed` reports), else a description of the first difference.
inline std::string compareBlockEvaluation(const std::string &program, int width, int height, double t,
                                          int threads, bool *blocksUsed = nullptr)
{
    EnginePtr sequential = makeEngine();
    EnginePtr blocks = makeEngine();
    if (!sequential->compile(program.c_str()) || !blocks->compile(program.c_str()))
        return "";
    sequential->T = blocks->T = static_cast<float>(t);
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    std::vector<std::uint8_t> expected(bytes + 1, 0xAB), actual(bytes + 1, 0xAB);
    RenderedImage a{}, b{};
    a.width = b.width = static_cast<std::int16_t>(width);
    a.height = b.height = static_cast<std::int16_t>(height);
    a.pixels = expected.data();
    b.pixels = actual.data();
    sequential->execute(t, &a);
    const bool used = blocks->executeBlocks(&b, threads);
    if (blocksUsed)
        *blocksUsed = used;
    if (!used)
        return actual == std::vector<std::uint8_t>(bytes + 1, 0xAB) ? "" : "declined but wrote pixels";
    for (std::size_t i = 0; i < bytes + 1; ++i) {
        if (expected[i] != actual[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(expected[i]) + " vs "
                + std::to_string(actual[i]) + " at " + std::to_string(width) + "x" + std::to_string(height)
                + " T " + std::to_string(t) + " threads " + std::to_string(threads);
    }
    return "";
}
