// Mutation of long pasted programs: a random start followed by many short statements, cut
// back to the default complexity 4 to 15, so nearly every step deletes a statement.
#include "crt/random.h"
#include "synthesis/mutation.h"

#include <benchmark/benchmark.h>

namespace {

// About 6 bytes a statement: 175,000 statements make a program of about 1 MB.
QString pastedProgram(int statements)
{
    crt::srand(3);
    QString program = randomBaseProgram(3);
    const QString filler[] = {QStringLiteral("\r\nR=Y;"), QStringLiteral("\r\nG=X;"), QStringLiteral("\r\nB=T;")};
    for (int i = 3; i < statements; ++i)
        program += filler[i % 3];
    return program;
}

void mutateLong(benchmark::State &state)
{
    const QString program = pastedProgram(static_cast<int>(state.range(0)));
    unsigned seed = 1;
    for (auto _ : state) {
        crt::srand(seed++);
        const QString result = mutateProgram(program, 3, 0, 4, 15, false);
        benchmark::DoNotOptimize(result.constData());
    }
    state.counters["bytes"] = static_cast<double>(program.size());
}

BENCHMARK(mutateLong)->Arg(10000)->Arg(40000)->Arg(175000)->ArgName("statements")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
