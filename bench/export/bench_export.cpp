// Exports through the real frame loop (frames rendered ahead on render workers) at
// 320 x 240 and 1920 x 1080, for a light and a heavy texture: into a recording exporter
// that keeps nothing (the render-only rate), and into the MOV writer with each compressor.
// The export rows report their frames per second and the ratio to the render-only rate of
// the same size and texture (measured first). The writer-only rows hand one rendered frame
// to the writer again and again: what the compressor costs by itself.
// "worker" compares the loop with and without its render worker.

#include "beginchosen.h"
#include "exportloop.h"
#include "exporttexture.h"
#include "language/renderedimage.h"
#include "movexporter.h"
#include "recordingexporter.h"

#include "movie/compression.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QWidget>

#include <algorithm>
#include <map>
#include <utility>

#include "../qtbenchmain.h"

namespace {

struct Size {
    int width, height;
    std::uint32_t frames; // enough for a stable rate, few enough for a short run
};
const Size Sizes[] = {{320, 240, 1000}, {1920, 1080, 50}};

const char *texture(std::int64_t heavy)
{
    return heavy ? kHeavyExportTexture : kExportTexture;
}

// Render-only frames per second by size and texture, for the export rows' ratios.
std::map<std::pair<std::int64_t, std::int64_t>, double> renderRates;

QString outputPath()
{
    return QDir::temp().filePath(QStringLiteral("tk-bench-export-%1.mov").arg(QCoreApplication::applicationPid()));
}

std::string sizeLabel(const Size &size, std::int64_t heavy)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height)
         + (heavy ? ", heavy texture" : ", light texture");
}

// Runs the export loop into `exporter` once per iteration and returns its frames per second;
// a MOV writer is begun before and ended after every loop, inside the timing.
double runExport(benchmark::State &state, BaseExporter *exporter, bool begins, const Size &size, const char *program,
                 bool useWorker = true)
{
    QWidget owner;
    ExportJob job;
    job.exporter = exporter;
    job.parent = &owner;
    job.path = outputPath();
    job.framerate = 25;
    job.frameCount = size.frames;
    job.length = size.frames / job.framerate;
    job.width = size.width;
    job.height = size.height;
    job.program = [program] { return program; };
    job.useWorker = useWorker;
    exporter->setResolution(size.width, size.height);
    exporter->setFramerate(job.framerate);

    char renderError[256] = {};
    std::int64_t frames = 0;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        if (begins && !beginChosen(*exporter, &owner, outputPath())) {
            state.SkipWithError("the writer did not begin");
            break;
        }
        const ExportLoopEnd result = runExportLoop(job, renderError);
        const bool ended = !begins || exporter->end();
        if (result != ExportLoopEnd::Complete || !ended) {
            state.SkipWithError("export did not complete");
            break;
        }
        frames += job.frameCount;
    }
    const double fps = double(frames) / std::max(1e-9, clock.nsecsElapsed() / 1e9);
    QFile::remove(outputPath());
    state.counters["frames/s"] = fps;
    return fps;
}

void renderOnly(benchmark::State &state)
{
    const Size &size = Sizes[state.range(0)];
    RecordingExporter exporter;
    exporter.keepPixels = false;
    state.SetLabel(sizeLabel(size, state.range(1)));
    renderRates[{state.range(0), state.range(1)}] = runExport(state, &exporter, false, size, texture(state.range(1)));
}

// The compression dialog takes the row's compressor (argument 0) and leaves the rest as
// preset; false (the row is skipped) when this libavcodec lacks it.
bool chooseCompressor(benchmark::State &state, std::int64_t heavy)
{
    const std::vector<movie::CompressorInfo> list = movie::availableCompressors();
    const auto index = std::size_t(state.range(0));
    if (index >= list.size()) {
        state.SkipWithError("compressor not available");
        return false;
    }
    const std::uint32_t codecType = list[index].codecType;
    movie::setSettingsRequest([codecType](movie::CompressionSettings &s) {
        s.spatial.codecType = codecType;
        return true;
    });
    state.SetLabel(std::string(list[index].name) + ", " + sizeLabel(Sizes[state.range(1)], heavy));
    return true;
}

void movExport(benchmark::State &state)
{
    if (!chooseCompressor(state, state.range(2)))
        return;
    MOVExporter writer;
    const double fps = runExport(state, &writer, true, Sizes[state.range(1)], texture(state.range(2)));
    const auto render = renderRates.find({state.range(1), state.range(2)});
    if (render != renderRates.end())
        state.counters["ratio"] = fps / render->second;
}

void writerOnly(benchmark::State &state)
{
    if (!chooseCompressor(state, 1))
        return;
    const Size &size = Sizes[state.range(1)];
    MOVExporter writer;
    writer.setResolution(size.width, size.height);
    char error[256] = {};
    RenderedImage *frame = renderProgram(texture(1), 0.25, size.width, size.height, error);
    if (!frame || !beginChosen(writer, nullptr, outputPath())) {
        freeRenderedImage(frame);
        state.SkipWithError("cannot start");
        return;
    }
    std::int64_t k = 0;
    for (auto _ : state) {
        if (!writer.addFrame(frame, k / 25.0, (k + 1) / 25.0)) {
            state.SkipWithError("the writer refused a frame");
            break;
        }
        ++k;
    }
    writer.end();
    freeRenderedImage(frame);
    QFile::remove(outputPath());
    state.counters["frames/s"] = benchmark::Counter(double(k), benchmark::Counter::kIsRate);
}

void worker(benchmark::State &state)
{
    RecordingExporter exporter;
    exporter.keepPixels = false;
    state.SetLabel(state.range(0) ? "with worker" : "worker off");
    runExport(state, &exporter, false, Sizes[1], texture(0), state.range(0) != 0);
}

} // namespace

BENCHMARK(renderOnly)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"size", "heavy"})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(movExport)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1}})
    ->ArgNames({"codec", "size", "heavy"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(writerOnly)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"codec", "size"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(worker)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
