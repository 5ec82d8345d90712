// A 1920 x 1080, 10-second export at 25 fps through the real frame loop (two frames per step,
// one on the render worker): into a recording exporter that keeps nothing (the render-only
// rate), and into the AVI writer with "Uncompressed" and each compressor, for a light and a
// heavy texture. The writer-only rows hand one rendered frame to the writer again and again,
// so they show what the writer costs by itself. The hand-over polls every 20 ms on both
// sides, which bounds the writer near 40-50 frames per second whatever the compressor.

#include "aviexporter.h"
#include "exportloop.h"
#include "exporttexture.h"
#include "language/renderedimage.h"
#include "recordingexporter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include "../qtbenchmain.h"

namespace {


// A heavier texture, more like a grown mutation: here the render dominates and the writer's
// work overlaps it.
const char *const HeavyTexture = kHeavyExportTexture;

const char *texture(const benchmark::State &state, int arg)
{
    return state.range(arg) ? HeavyTexture : kExportTexture;
}

constexpr int Width = 1920, Height = 1080;
constexpr double Fps = 25, Seconds = 10;

const char *const Codecs[] = {"Uncompressed", "FFV1 lossless", "HuffYUV lossless", "Motion JPEG", "H.264"};

QString outputPath()
{
    return QDir::temp().filePath(QStringLiteral("tk-bench-avi.avi"));
}

// The compressor's settings dialog would wait for a user: confirm it at once (and leave the
// export's progress dialog alone).
struct DialogConfirmer {
    QTimer timer;
    DialogConfirmer()
    {
        QObject::connect(&timer, &QTimer::timeout, [] {
            QWidget *w = QApplication::activeModalWidget();
            if (w && w->windowTitle() == QLatin1String("Encoder"))
                QMetaObject::invokeMethod(w, "accept");
        });
        timer.start(5);
    }
};

// Runs the full-HD export loop into `exporter` once per iteration; `writer` is begun before
// and ended after every loop (the recording exporter needs neither).
void runFullHd(benchmark::State &state, BaseExporter *exporter, AVIExporter *writer, const char *program)
{
    QWidget owner;
    ExportJob job;
    job.exporter = exporter;
    job.parent = &owner;
    job.path = outputPath();
    job.framerate = Fps;
    job.length = Seconds;
    job.frameCount = std::uint32_t(Fps * Seconds);
    job.width = Width;
    job.height = Height;
    job.program = [program] { return program; };

    char renderError[256] = {};
    std::int64_t frames = 0, bytes = 0;
    for (auto _ : state) {
        if (writer && !writer->begin(&owner, outputPath())) {
            state.SkipWithError(writer->lastError.toStdString().c_str());
            break;
        }
        const ExportLoopEnd result = runExportLoop(job, renderError);
        if (writer)
            writer->end();
        if (result != ExportLoopEnd::Complete) {
            state.SkipWithError("export did not complete");
            break;
        }
        frames += job.frameCount;
        bytes += QFile(outputPath()).size();
    }
    QFile::remove(outputPath());
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    if (writer)
        state.counters["MB/file"] = double(bytes) / double(state.iterations() ? state.iterations() : 1) / 1e6;
}

// Sets the writer up for the compressor of the benchmark's argument; false when it is missing.
bool chooseCodec(benchmark::State &state, AVIExporter &writer)
{
    const QString codec = QString::fromLatin1(Codecs[state.range(0)]);
    state.SetLabel(codec.toStdString() + (state.range(1) ? ", heavy texture" : ", light texture"));
    if (!writer.codecs().contains(codec)) {
        state.SkipWithError("compressor not available");
        return false;
    }
    writer.setCodec(codec);
    writer.setResolution(Width, Height);
    writer.setFramerate(Fps);
    return true;
}

void renderOnly(benchmark::State &state)
{
    RecordingExporter exporter;
    exporter.keepPixels = false;
    state.SetLabel(state.range(0) ? "heavy texture" : "light texture");
    runFullHd(state, &exporter, nullptr, texture(state, 0));
}

void aviExport(benchmark::State &state)
{
    DialogConfirmer confirmer;
    AVIExporter writer;
    if (chooseCodec(state, writer))
        runFullHd(state, &writer, &writer, texture(state, 1));
}

void writerOnly(benchmark::State &state)
{
    QWidget owner;
    DialogConfirmer confirmer;
    AVIExporter writer;
    if (!chooseCodec(state, writer))
        return;
    char error[256] = {};
    RenderedImage *frame = renderProgram(texture(state, 1), 0.25, Width, Height, error);
    if (!frame || !writer.begin(&owner, outputPath())) {
        freeRenderedImage(frame);
        state.SkipWithError("cannot start");
        return;
    }
    std::int64_t k = 0;
    for (auto _ : state) {
        if (!writer.addFrame(frame, k / Fps, (k + 1) / Fps)) {
            state.SkipWithError(writer.lastError.toStdString().c_str());
            break;
        }
        ++k;
    }
    writer.end(); // the last frame is written here, outside the timing
    freeRenderedImage(frame);
    QFile::remove(outputPath());
    state.counters["frames/s"] = benchmark::Counter(double(k), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(renderOnly)->DenseRange(0, 1)->ArgName("heavy")->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(aviExport)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"codec", "heavy"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(writerOnly)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0}})
    ->ArgNames({"codec", "heavy"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
