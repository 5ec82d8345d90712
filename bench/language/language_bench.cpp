// Rendering speed of typical texture programs: sine-wave combinations of X, Y and T as the
// program generator writes them, 3 to 15 statements, at thumbnail-cell and full-HD sizes.
#include "language/renderedimage.h"
#include "language/scriptengine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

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
    const double pixels = static_cast<double>(width) * height;
    state.SetItemsProcessed(static_cast<int64_t>(pixels) * state.iterations());
    state.counters["instr/px"] = instructions;
    // Seconds per executed instruction (every program here runs straight through).
    state.counters["s/instr"] = benchmark::Counter(pixels * instructions,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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

} // namespace

BENCHMARK_MAIN();
