// Rendering speed of typical texture programs: sine-wave combinations of X, Y and T as the
// program generator writes them, 3 to 15 statements, at thumbnail-cell and full-HD sizes;
// programs the generator really makes, on one thread and on every core, up to 4K; the
// dither stage alone; and the compilation of a long program.
#include "language/enginehooks.h"
#include "language/renderedimage.h"
#include "language/scriptengine.h"

#include "crt/random.h"
#include "synthesis/mutation.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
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

// Programs as Random Start and Mutate make them with the default complexity 4 to 15: for
// each seed a random start, then the mutation of it that Mutate puts in the first cell.
std::vector<std::string> makeGeneratedPrograms()
{
    constexpr int minCount = 4;
    constexpr int maxCount = 15;
    std::vector<std::string> made;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        crt::srand(seed);
        QString start = mutateProgram(randomBaseProgram(3), 3, minCount + crt::rand() % (maxCount - minCount + 1),
                                      minCount, maxCount, false);
        for (int retry = 0; retry < 2 && !usesTime(start); ++retry)
            start = mutateProgram(start, 3, 1, minCount, maxCount, true);
        QString mutant = mutateProgram(start, 3, 1, minCount, maxCount, false);
        if (!usesTime(mutant))
            mutant = mutateProgram(mutant, 3, 1, minCount, maxCount, true);
        made.push_back(start.toStdString());
        made.push_back(mutant.toStdString());
    }
    return made;
}

const std::vector<std::string> &generatedPrograms()
{
    static const std::vector<std::string> made = makeGeneratedPrograms();
    return made;
}

// One frame as renderProgram makes it (engine, compilation, pixels, the block path or
// else the sequential one), on `threads` threads (0: as many as the evaluator chooses).
// Returns the seconds it took; `blocks` tells which path drew it.
double timedFrame(const char *program, double t, int width, int height, int threads, bool *blocks)
{
    const auto begin = std::chrono::steady_clock::now();
    auto *engine = static_cast<ScriptEngine *>(std::calloc(1, sizeof(ScriptEngine)));
    if (engine->compile(program)) {
        engine->T = static_cast<float>(t);
        RenderedImage image{};
        image.width = static_cast<std::int16_t>(width);
        image.height = static_cast<std::int16_t>(height);
        image.pixels = static_cast<std::uint8_t *>(std::malloc(static_cast<std::size_t>(width) * height * 4));
        *blocks = engine->executeBlocks(&image, threads);
        if (!*blocks)
            engine->execute(t, &image);
        benchmark::DoNotOptimize(image.pixels);
        std::free(image.pixels);
    }
    std::free(engine);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Every iteration renders the same frame on one thread and on all cores; the counters give
// both times and their ratio.
void generatedFrames(benchmark::State &state)
{
    const std::string &program = generatedPrograms()[static_cast<std::size_t>(state.range(0))];
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    double one = 0;
    double all = 0;
    bool blocks = false;
    int frame = 0;
    for (auto _ : state) {
        const double t = (frame++ % 25) / 25.0;
        one += timedFrame(program.c_str(), t, width, height, 1, &blocks);
        all += timedFrame(program.c_str(), t, width, height, 0, &blocks);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["1thread_ms"] = one / n * 1e3;
    state.counters["allcores_ms"] = all / n * 1e3;
    state.counters["speedup"] = one / all;
    state.counters["instr"] = instructionCount(program.c_str());
    state.counters["blocks"] = blocks;
}

// Eight threads, started together and already running, each dithering its own eighth of
// the frame on its own (with wrong remainders: only the time counts): how fast this
// machine's cores dither at once at this moment, with no hand-out and no wake-up. Returns
// the time of the slowest.
double eightPartsAtOnce(const std::vector<std::uint16_t> &levels, int buffers, long count, std::uint8_t *pixels)
{
    constexpr int parts = 8;
    const long part = (count / parts / blocks::ChunkPixels) * blocks::ChunkPixels;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    double seconds[parts] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < parts; ++t) {
        threads.emplace_back([&, t] {
            const long n = t + 1 == parts ? count - t * part : part;
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            const auto begin = std::chrono::steady_clock::now();
            blocks::ditherChunks(levels.data(), buffers, n, pixels + 4 * t * part, 1);
            seconds[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        });
    }
    while (ready.load() < parts)
        std::this_thread::yield();
    go.store(true);
    for (std::thread &thread : threads)
        thread.join();
    return *std::max_element(seconds, seconds + parts);
}

// The dither stage alone, on one thread and on eight: the frame's chunks take their
// levels from a ring of chunk buffers, as they do after evaluation. Each takes a stream of
// frames in turn, as an export gives them: `8threads_ms` is a frame in the stream,
// `8threads_first_ms` the first after the single-thread frames, its helpers asleep.
// `ceiling_speedup` is what eight separate threads, each with its own eighth, reach in the
// same run.
void ditherStage(benchmark::State &state)
{
    const long count = state.range(0) * state.range(1);
    constexpr int buffers = 64;
    constexpr int frames = 4;
    std::vector<std::uint16_t> levels(static_cast<std::size_t>(4) * blocks::ChunkPixels * buffers);
    std::uint32_t x = 12345;
    for (std::uint16_t &level : levels) {
        x = x * 1664525u + 1013904223u;
        level = static_cast<std::uint16_t>((x >> 8) % 65281u);
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(4 * count));
    double single = 0;
    double first = 0;
    double stream = 0;
    double ceiling = 0;
    for (auto _ : state) {
        for (const int threads : {1, 8}) {
            for (int frame = 0; frame < frames; ++frame) {
                const auto begin = std::chrono::steady_clock::now();
                blocks::ditherChunks(levels.data(), buffers, count, pixels.data(), threads);
                benchmark::DoNotOptimize(pixels.data());
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                (threads == 1 ? single : frame == 0 ? first : stream) += seconds;
            }
        }
        state.PauseTiming();
        ceiling += eightPartsAtOnce(levels, buffers, count, pixels.data());
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    single /= n * frames;
    first /= n;
    stream /= n * (frames - 1);
    ceiling /= n;
    state.counters["1thread_ms"] = single * 1e3;
    state.counters["1thread_ns/px"] = single / static_cast<double>(count) * 1e9;
    state.counters["8threads_ms"] = stream * 1e3;
    state.counters["8threads_first_ms"] = first * 1e3;
    state.counters["speedup"] = single / stream;
    state.counters["first_speedup"] = single / first;
    state.counters["ceiling_speedup"] = single / ceiling;
}

// Compilation of a generated program of `statements` statements, on an engine as
// renderProgram makes it.
void compileLong(benchmark::State &state)
{
    const int statements = static_cast<int>(state.range(0));
    crt::srand(7);
    const std::string program =
        mutateProgram(randomBaseProgram(3), 3, statements, statements, statements, false).toStdString();
    auto *engine = static_cast<ScriptEngine *>(std::calloc(1, sizeof(ScriptEngine)));
    int compiled = 0;
    for (auto _ : state) {
        compiled = engine->compile(program.c_str());
        benchmark::DoNotOptimize(engine->codeCount);
    }
    state.counters["compiled"] = compiled;
    state.counters["instr"] = engine->codeCount;
    state.counters["vars"] = engine->varCount;
    std::free(engine);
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

void generatedSizes(benchmark::internal::Benchmark *b)
{
    for (int p = 0; p < 12; ++p) {
        b->Args({p, 320, 240});
        b->Args({p, 1920, 1080});
        b->Args({p, 3840, 2160});
    }
    b->ArgNames({"program", "w", "h"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(generatedFrames)->Apply(generatedSizes);
BENCHMARK(ditherStage)->Args({1920, 1080})->Args({3840, 2160})->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(compileLong)->Arg(200)->ArgName("statements")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
