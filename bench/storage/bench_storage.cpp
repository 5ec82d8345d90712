// Read time of collection files made to cost the reader the most a file of their size can.
#include "../../tests/storage/hostilefiles.h"

#include <benchmark/benchmark.h>

namespace {

void readFile(benchmark::State &state, const Bytes &bytes)
{
    FILE *file = fileWith(bytes);
    int result = 0;
    size_t items = 0;
    for (auto _ : state) {
        rewind(file);
        MemoryCollection collection;
        result = collectionfile::readCollection(file, collection);
        items = collection.rows.size();
    }
    fclose(file);
    state.counters["file_kb"] = double(bytes.size()) / 1024;
    state.counters["result"] = result;
    state.counters["items"] = double(items);
}

}  // namespace

int main(int argc, char **argv)
{
    for (const auto &[name, bytes] : hostileFiles()) {
        benchmark::RegisterBenchmark(("BM_Read" + name).c_str(), readFile, bytes)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
