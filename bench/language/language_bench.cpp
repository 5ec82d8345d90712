// Rendering speed of typical texture programs: sine-wave combinations of X, Y and T as the
// program generator writes them, 3 to 15 statements, at thumbnail-cell and full-HD sizes.
#include "language/renderedimage.h"
#include "language/scriptengine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

const char *const programs[] = {
    // 3 statements
    "R = X;\r\n"
    "G = (1+sin(PI2*(R*X+R*Y+T)))/2;\r\n"
    "B = (1+sin( R-G-PI2*T ))/2;",
    // 5 statements
    "R = (X-0.5)*(Y-0.5);\r\n"
    "G = Y/(abs(X)+0.25);\r\n"
    "R = sin(PI2*(R-T));\r\n"
    "B = (1+sin(PI2*(R+G+T)))/2;\r\n"
    "G = (1+sin( sqrt(R*R+B*B)-PI2*T ))/2;",
    // 8 statements
    "R = X*cos(PI2*T)+Y*sin(PI2*T);\r\n"
    "G = sqrt((X-0.5)*(X-0.5)+(Y-0.5)*(Y-0.5));\r\n"
    "B = (X+1-Y)/2;\r\n"
    "v1 = (1+sin(PI2*(R+G+B+T)))/2;\r\n"
    "R = cos(PI2*(R-T));\r\n"
    "G = (1+sin( v1*v1-R*R-PI2*T ))/2;\r\n"
    "B = v1*cos(PI2*T) + G*sin(PI2*T);\r\n"
    "v1 = (1+sin(3*v1-T))/2;",
    // 12 statements
    "R = (X-0.5)*(X-0.5)-Y*Y;\r\n"
    "G = (1-X)/(abs(Y)+0.25);\r\n"
    "B = (1+sin(PI2*(R*X+G*Y+T)))/2;\r\n"
    "v1 = X/(abs(Y)+0.25);\r\n"
    "v2 = (1+sin(R+G+v1-PI2*T))/2;\r\n"
    "R = (1+sin(PI2*(3*R-T)))/2;\r\n"
    "G = sin(PI2*(G-T));\r\n"
    "v3 = (1+sin( sqrt(v2*v2+B*B)-PI2*T ))/2;\r\n"
    "B = (1+sin( v3-v1-PI2*T ))/2;\r\n"
    "R = (1+sin(PI2*(R+v2+v3+T)))/2;\r\n"
    "G = G*cos(PI2*T) + v3*sin(PI2*T);\r\n"
    "B = cos(PI2*(B-T));",
    // 15 statements
    "R = (X+Y)/2;\r\n"
    "G = (Y-0.5)*(Y-0.5);\r\n"
    "B = X-0.5;\r\n"
    "v1 = (X-0.5)*(Y-0.5);\r\n"
    "v2 = Y-0.5;\r\n"
    "R = (1+sin(PI2*(R*X+G*Y+T)))/2;\r\n"
    "G = (1+sin( R*R-v1*v1-PI2*T ))/2;\r\n"
    "v3 = (1+sin(PI2*(v1+v2+B+T)))/2;\r\n"
    "B = sin(PI2*(B-T));\r\n"
    "v1 = (1+sin( sqrt(v3*v3+G*G)-PI2*T ))/2;\r\n"
    "v2 = cos(PI2*(v2-T));\r\n"
    "R = (1+sin(R+v1+v2-PI2*T))/2;\r\n"
    "G = (1+sin(PI2*(3*G-T)))/2;\r\n"
    "B = v3*cos(PI2*T) + v2*sin(PI2*T);\r\n"
    "v3 = (1+sin( B-R-PI2*T ))/2;",
};
constexpr int programCount = static_cast<int>(sizeof programs / sizeof programs[0]);

int instructionCount(const char *program)
{
    auto *engine = static_cast<ScriptEngine *>(std::calloc(1, sizeof(ScriptEngine)));
    const int count = engine->compile(program) ? engine->codeCount : 0;
    std::free(engine);
    return count;
}

void setCounters(benchmark::State &state, int width, int height, int instructions)
{
    const double pixels = static_cast<double>(width) * height;
    state.SetItemsProcessed(static_cast<int64_t>(pixels) * state.iterations());
    state.counters["instr/px"] = instructions;
    // Seconds per executed instruction (every program here runs straight through).
    state.counters["s/instr"] = benchmark::Counter(pixels * instructions,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// renderProgram as every caller uses it: compile, then the fastest path the program allows.
void renderFrames(benchmark::State &state)
{
    const char *program = programs[state.range(0)];
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    const int instructions = instructionCount(program);
    if (!instructions) {
        state.SkipWithError("program does not compile");
        return;
    }
    char error[256];
    int frame = 0;
    for (auto _ : state) {
        RenderedImage *image = renderProgram(program, (frame++ % 25) / 25.0, width, height, error);
        benchmark::DoNotOptimize(image);
        freeRenderedImage(image);
    }
    setCounters(state, width, height, instructions);
}

// One evaluation path on a compiled program: 0 sequential, else the block evaluator with
// that many threads (-1: one per core).
void evaluatePath(benchmark::State &state, int path)
{
    const char *program = programs[state.range(0)];
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    auto *engine = static_cast<ScriptEngine *>(std::calloc(1, sizeof(ScriptEngine)));
    if (!engine->compile(program)) {
        std::free(engine);
        state.SkipWithError("program does not compile");
        return;
    }
    const int instructions = engine->codeCount;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    RenderedImage image{};
    image.width = static_cast<std::int16_t>(width);
    image.height = static_cast<std::int16_t>(height);
    image.pixels = pixels.data();
    int frame = 0;
    for (auto _ : state) {
        engine->T = (frame++ % 25) / 25.0f;
        if (path == 0)
            engine->execute(engine->T, &image);
        else if (!engine->executeBlocks(&image, path < 0 ? 0 : path))
            state.SkipWithError("block evaluator declined");
        benchmark::DoNotOptimize(pixels.data());
    }
    std::free(engine);
    setCounters(state, width, height, instructions);
}

void sequential(benchmark::State &state) { evaluatePath(state, 0); }
void blocksOneThread(benchmark::State &state) { evaluatePath(state, 1); }
void blocksAllCores(benchmark::State &state) { evaluatePath(state, -1); }

// The same programs written as C++, as the limit of what this machine does with the
// language's arithmetic (32-bit floats, double-precision library functions) and dither.
inline float fsin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float fcos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
inline float fsqrt(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }
constexpr float PI2 = static_cast<float>(2 * 3.14159265358979323846);

struct Rgb {
    float r, g, b;
};

Rgb native0(float X, float Y, float T)
{
    float R = X;
    float G = (1 + fsin(PI2 * (R * X + R * Y + T))) / 2;
    float B = (1 + fsin(R - G - PI2 * T)) / 2;
    return {R, G, B};
}

Rgb native1(float X, float Y, float T)
{
    float R = (X - 0.5f) * (Y - 0.5f);
    float G = Y / (std::fabs(X) + 0.25f);
    R = fsin(PI2 * (R - T));
    float B = (1 + fsin(PI2 * (R + G + T))) / 2;
    G = (1 + fsin(fsqrt(R * R + B * B) - PI2 * T)) / 2;
    return {R, G, B};
}

Rgb native2(float X, float Y, float T)
{
    float R = X * fcos(PI2 * T) + Y * fsin(PI2 * T);
    float G = fsqrt((X - 0.5f) * (X - 0.5f) + (Y - 0.5f) * (Y - 0.5f));
    float B = (X + 1 - Y) / 2;
    float v1 = (1 + fsin(PI2 * (R + G + B + T))) / 2;
    R = fcos(PI2 * (R - T));
    G = (1 + fsin(v1 * v1 - R * R - PI2 * T)) / 2;
    B = v1 * fcos(PI2 * T) + G * fsin(PI2 * T);
    v1 = (1 + fsin(3 * v1 - T)) / 2;
    benchmark::DoNotOptimize(v1);
    return {R, G, B};
}

Rgb native3(float X, float Y, float T)
{
    float R = (X - 0.5f) * (X - 0.5f) - Y * Y;
    float G = (1 - X) / (std::fabs(Y) + 0.25f);
    float B = (1 + fsin(PI2 * (R * X + G * Y + T))) / 2;
    float v1 = X / (std::fabs(Y) + 0.25f);
    float v2 = (1 + fsin(R + G + v1 - PI2 * T)) / 2;
    R = (1 + fsin(PI2 * (3 * R - T))) / 2;
    G = fsin(PI2 * (G - T));
    float v3 = (1 + fsin(fsqrt(v2 * v2 + B * B) - PI2 * T)) / 2;
    B = (1 + fsin(v3 - v1 - PI2 * T)) / 2;
    R = (1 + fsin(PI2 * (R + v2 + v3 + T))) / 2;
    G = G * fcos(PI2 * T) + v3 * fsin(PI2 * T);
    B = fcos(PI2 * (B - T));
    return {R, G, B};
}

Rgb native4(float X, float Y, float T)
{
    float R = (X + Y) / 2;
    float G = (Y - 0.5f) * (Y - 0.5f);
    float B = X - 0.5f;
    float v1 = (X - 0.5f) * (Y - 0.5f);
    float v2 = Y - 0.5f;
    R = (1 + fsin(PI2 * (R * X + G * Y + T))) / 2;
    G = (1 + fsin(R * R - v1 * v1 - PI2 * T)) / 2;
    float v3 = (1 + fsin(PI2 * (v1 + v2 + B + T))) / 2;
    B = fsin(PI2 * (B - T));
    v1 = (1 + fsin(fsqrt(v3 * v3 + G * G) - PI2 * T)) / 2;
    v2 = fcos(PI2 * (v2 - T));
    R = (1 + fsin(R + v1 + v2 - PI2 * T)) / 2;
    G = (1 + fsin(PI2 * (3 * G - T))) / 2;
    B = v3 * fcos(PI2 * T) + v2 * fsin(PI2 * T);
    v3 = (1 + fsin(B - R - PI2 * T)) / 2;
    benchmark::DoNotOptimize(v3);
    return {R, G, B};
}

Rgb (*const natives[])(float, float, float) = {native0, native1, native2, native3, native4};
static_assert(sizeof natives / sizeof natives[0] == programCount);

inline std::uint8_t ditherNative(float v, int &e)
{
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    const int q = static_cast<int>(static_cast<double>(v) * 65280.0 + e);
    const int byte = q < 0 ? 0 : (q > 65280 ? 255 : q >> 8);
    e = q - 256 * byte;
    return static_cast<std::uint8_t>(byte);
}

void native(benchmark::State &state)
{
    const auto program = natives[state.range(0)];
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    int frame = 0;
    for (auto _ : state) {
        const float T = (frame++ % 25) / 25.0f;
        int e[3] = {0, 0, 0};
        std::uint8_t *out = pixels.data();
        for (int y = 0; y < height; ++y) {
            const float Y = static_cast<float>(static_cast<double>(y) / height);
            for (int x = 0; x < width; ++x) {
                const float X = static_cast<float>(static_cast<double>(x) / width);
                const Rgb c = program(X, Y, T);
                out[0] = ditherNative(c.b, e[2]);
                out[1] = ditherNative(c.g, e[1]);
                out[2] = ditherNative(c.r, e[0]);
                out[3] = 255;
                out += 4;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    setCounters(state, width, height, instructionCount(programs[state.range(0)]));
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int p = 0; p < programCount; ++p) {
        b->Args({p, 320, 240});
        b->Args({p, 1920, 1080});
    }
    b->ArgNames({"program", "w", "h"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(renderFrames)->Apply(sizes);
BENCHMARK(sequential)->Apply(sizes);
BENCHMARK(blocksOneThread)->Apply(sizes);
BENCHMARK(blocksAllCores)->Apply(sizes);
BENCHMARK(native)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
