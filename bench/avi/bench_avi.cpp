// AVI exports through the real frame loop (two frames per step, one on the render worker), at
// 320 x 240 and 1920 x 1080, for a light and a heavy texture and every compressor. Three kinds
// of rows, run in this order so that the last can compare itself with the first two:
// - renderOnly: the loop into a recording exporter that keeps nothing (rendering alone);
// - writerOnly: a few rendered frames handed to the writer again and again (the writer and its
//   compressor alone);
// - aviExport: the whole export. Its counters "of render" and "of slower" are its frame rate
//   over the render-only rate and over the slower of render-only and writer-only.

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

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <vector>

#include "../qtbenchmain.h"

namespace {

// A heavier texture, more like a grown mutation: here the render dominates and the writer's
// work overlaps it.
const char *const HeavyTexture =
    "v1 = sin(X * 12.0 + T * 6.283);\r\n"
    "v2 = cos(Y * 9.0 - T * 6.283);\r\n"
    "v3 = sqrt(abs(v1 * v2));\r\n"
    "v4 = sin(v3 * 7.0 + X * 5.0) * cos(v1 * 3.0 - Y * 4.0);\r\n"
    "v5 = pow(abs(v4), 1.5) + exp(0 - v3 * 2.0);\r\n"
    "v6 = sin(v5 * 11.0 + v2 * 5.0 + T * 12.566);\r\n"
    "v7 = cos(v6 * 3.0 - v4 * 7.0) * sin(X * Y * 31.0);\r\n"
    "v8 = sqrt(abs(v7 + v6 * v5));\r\n"
    "R = v6 * 0.5 + 0.5;\r\n"
    "G = mod(v8 + v7, 1);\r\n"
    "B = abs(v4 - v7) * exp(0 - X);";

const char *const Codecs[] = {"Uncompressed", "FFV1 lossless", "HuffYUV lossless", "Motion JPEG", "MPEG-4 Part 2",
                              "H.264"};
constexpr int CodecCount = int(std::size(Codecs));

// Frame size and how many frames one run makes: enough for a second or more of work.
struct Size {
    int width, height;
    std::uint32_t frames;
};
const Size Sizes[] = {{320, 240, 3000}, {1920, 1080, 250}};
constexpr double Fps = 25;

// Frames per second measured so far, by (codec or -1 for rendering, heavy, size).
std::map<std::tuple<int, int, int>, double> measured;

const char *texture(int heavy)
{
    return heavy ? HeavyTexture : kExportTexture;
}

std::string sizeLabel(int size)
{
    return std::to_string(Sizes[size].width) + "x" + std::to_string(Sizes[size].height);
}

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

double elapsedSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State &state, std::tuple<int, int, int> key, std::uint32_t frames, double seconds)
{
    const double fps = seconds > 0 ? frames / seconds : 0;
    measured[key] = fps;
    state.counters["frames/s"] = fps;
}

// Runs the export loop into `exporter` once; `writer` is begun before and ended after it.
void runLoop(benchmark::State &state, BaseExporter *exporter, AVIExporter *writer, int heavy, int size)
{
    QWidget owner;
    ExportJob job;
    job.exporter = exporter;
    job.parent = &owner;
    job.path = outputPath();
    job.framerate = Fps;
    job.frameCount = Sizes[size].frames;
    job.length = job.frameCount / Fps;
    job.width = Sizes[size].width;
    job.height = Sizes[size].height;
    const char *program = texture(heavy);
    job.program = [program] { return program; };

    char renderError[256] = {};
    // The first loops of a process also start the renderer's threads and grow its memory:
    // a short one goes first, untimed.
    RecordingExporter warmUp;
    warmUp.keepPixels = false;
    ExportJob warmJob = job;
    warmJob.exporter = &warmUp;
    warmJob.frameCount = 16;
    runExportLoop(warmJob, renderError);

    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (writer && !writer->begin(&owner, outputPath())) {
            state.SkipWithError(writer->lastError.toStdString().c_str());
            return;
        }
        const ExportLoopEnd result = runExportLoop(job, renderError);
        if (writer && !writer->end()) {
            state.SkipWithError(writer->lastError.toStdString().c_str());
            return;
        }
        if (result != ExportLoopEnd::Complete) {
            state.SkipWithError("export did not complete");
            return;
        }
        const int codec = writer ? int(state.range(0)) : -1;
        report(state, {codec, heavy, size}, job.frameCount, elapsedSince(start));
        if (writer)
            state.counters["MB/file"] = double(QFile(outputPath()).size()) / 1e6;
    }
    QFile::remove(outputPath());
}

// Sets the writer up for the compressor of the benchmark's argument; false when it is missing.
bool chooseCodec(benchmark::State &state, AVIExporter &writer, int size)
{
    const QString codec = QString::fromLatin1(Codecs[state.range(0)]);
    state.SetLabel(codec.toStdString() + (state.range(1) ? ", heavy, " : ", light, ") + sizeLabel(size));
    if (!writer.codecs().contains(codec)) {
        state.SkipWithError("compressor not available");
        return false;
    }
    writer.setCodec(codec);
    writer.setResolution(Sizes[size].width, Sizes[size].height);
    writer.setFramerate(Fps);
    return true;
}

void renderOnly(benchmark::State &state)
{
    RecordingExporter exporter;
    exporter.keepPixels = false;
    const int heavy = int(state.range(0)), size = int(state.range(1));
    state.SetLabel(std::string(heavy ? "heavy, " : "light, ") + sizeLabel(size));
    runLoop(state, &exporter, nullptr, heavy, size);
}

// Writer-only rates are kept apart from the exports' under codec + CodecCount.
void writerOnly(benchmark::State &state)
{
    QWidget owner;
    DialogConfirmer confirmer;
    AVIExporter writer;
    const int codec = int(state.range(0)), heavy = int(state.range(1)), size = int(state.range(2));
    if (!chooseCodec(state, writer, size))
        return;
    const Size &s = Sizes[size];
    // A few different frames in turn, so that a temporal compressor does not see a still picture.
    std::vector<RenderedImage *> frames;
    char error[256] = {};
    for (int k = 0; k < 8; ++k)
        if (RenderedImage *frame = renderProgram(texture(heavy), k / 8.0, s.width, s.height, error))
            frames.push_back(frame);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (frames.size() != 8 || !writer.begin(&owner, outputPath())) {
            state.SkipWithError("cannot start");
            break;
        }
        bool ok = true;
        for (std::uint32_t k = 0; k < s.frames && ok; ++k)
            ok = writer.addFrame(frames[k % frames.size()], k / Fps, (k + 1) / Fps);
        ok = writer.end() && ok;
        if (!ok) {
            state.SkipWithError(writer.lastError.toStdString().c_str());
            break;
        }
        report(state, {codec + CodecCount, heavy, size}, s.frames, elapsedSince(start));
    }
    for (RenderedImage *frame : frames)
        freeRenderedImage(frame);
    QFile::remove(outputPath());
}

void aviExport(benchmark::State &state)
{
    DialogConfirmer confirmer;
    AVIExporter writer;
    const int codec = int(state.range(0)), heavy = int(state.range(1)), size = int(state.range(2));
    if (!chooseCodec(state, writer, size))
        return;
    runLoop(state, &writer, &writer, heavy, size);
    const double render = measured[{-1, heavy, size}];
    const double alone = measured[{codec + CodecCount, heavy, size}];
    const double fps = measured[{codec, heavy, size}];
    if (render > 0)
        state.counters["of render"] = fps / render;
    if (render > 0 && alone > 0)
        state.counters["of slower"] = fps / std::min(render, alone);
}

} // namespace

BENCHMARK(renderOnly)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"heavy", "size"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(writerOnly)
    ->ArgsProduct({benchmark::CreateDenseRange(0, CodecCount - 1, 1), {0, 1}, {0, 1}})
    ->ArgNames({"codec", "heavy", "size"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(aviExport)
    ->ArgsProduct({benchmark::CreateDenseRange(0, CodecCount - 1, 1), {0, 1}, {0, 1}})
    ->ArgNames({"codec", "heavy", "size"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
