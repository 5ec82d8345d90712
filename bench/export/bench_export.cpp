// A 1920 x 1080 export into a recording exporter that keeps nothing: frames per second
// with the render worker (two frames at once) and with the worker off (one after the other).

#include "exportloop.h"
#include "recordingexporter.h"

#include <QApplication>
#include <QWidget>

#include "../qtbenchmain.h"

namespace {

// A texture of the usual kind: a few trigonometric layers over X, Y and T.
const char *const Texture =
    "v1 = sin(X * 12.0 + T * 6.283);\r\n"
    "v2 = cos(Y * 9.0 - T * 6.283);\r\n"
    "v3 = sqrt(abs(v1 * v2));\r\n"
    "R = v1 * 0.5 + 0.5;\r\n"
    "G = mod(v3 + X * Y, 1);\r\n"
    "B = pow(abs(v2), 2) * exp(0 - X);";

void exportFullHd(benchmark::State &state)
{
    QWidget owner;
    RecordingExporter exporter;
    exporter.keepPixels = false;

    ExportJob job;
    job.exporter = &exporter;
    job.parent = &owner;
    job.path = QStringLiteral("bench.rec");
    job.codec = QStringLiteral("none");
    job.framerate = 8;
    job.length = 1;
    job.frameCount = 8;
    job.width = 1920;
    job.height = 1080;
    job.program = [] { return Texture; };
    job.useWorker = state.range(0) != 0;

    char renderError[256] = {};
    std::int64_t frames = 0;
    for (auto _ : state) {
        exporter.frames.clear();
        if (runExportLoop(job, renderError) != ExportLoopEnd::Complete) {
            state.SkipWithError(renderError);
            break;
        }
        frames += exporter.frames.size();
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.SetLabel(job.useWorker ? "with worker" : "worker off");
}

} // namespace

BENCHMARK(exportFullHd)->Arg(1)->Arg(0)->ArgName("worker")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
