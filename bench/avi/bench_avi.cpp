// AVI exports through the real frame loop (frames rendered ahead on render workers), at
// 320 x 240 and 1920 x 1080, for a light and a heavy texture and every compressor. Every row
// measures, one right after the other so that the machine's load is alike for the three:
// - "render/s": the loop into a recording exporter that keeps nothing (rendering alone);
// - "writer/s": a few rendered frames handed to the writer again and again (the writer and its
//   compressor alone);
// - "frames/s": the whole export, with "of render" and "of slower", its rate over the
//   render-only rate and over the slower of render-only and writer-only.
// "aviExportAlone" runs only the full-HD export of the light texture, for each compressor, and
// an 8000 x 8000 one (256 MB frames) uncompressed and in Motion JPEG; "peak MB" is the
// process's peak resident memory, the export's own when the process runs just that row
// (--benchmark_filter).

#include "aviexporter.h"
#include "beginchosen.h"
#include "crt/processors.h"
#include "dialogdriver.h"
#include "exportloop.h"
#include "exporttexture.h"
#include "language/renderedimage.h"
#include "recordingexporter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "../qtbenchmain.h"

namespace {

const char *const Codecs[] = {"Uncompressed", "FFV1 lossless", "HuffYUV lossless", "Motion JPEG", "MPEG-4 Part 2",
                              "H.264"};
constexpr int CodecCount = int(std::size(Codecs));

// Frame size and how many frames one run makes: enough for a second or more of work.
struct Size {
    int width, height;
    std::uint32_t frames;
};
const Size Sizes[] = {{320, 240, 3000}, {1920, 1080, 250}, {8000, 8000, 16}};
constexpr double Fps = 25;

const char *texture(int heavy)
{
    return heavy ? kHeavyExportTexture : kExportTexture;
}

std::string sizeLabel(int size)
{
    return std::to_string(Sizes[size].width) + "x" + std::to_string(Sizes[size].height);
}

QString outputPath()
{
    return QDir::temp().filePath(QStringLiteral("tk-bench-avi.avi"));
}

double elapsedSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the whole process so far (every thread, user and system), in seconds.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One loop of `job` into `exporter`, begun and ended when it is the writer; frames per second,
// or 0 when it did not complete.
double runLoop(const ExportJob &job, BaseExporter *exporter, AVIExporter *writer)
{
    ExportJob run = job;
    run.exporter = exporter;
    char renderError[256] = {};
    const auto start = std::chrono::steady_clock::now();
    if (writer && !beginChosen(*writer, job.parent, job.path))
        return 0;
    const ExportLoopEnd result = runExportLoop(run, renderError);
    const bool ended = !writer || writer->end();
    return result == ExportLoopEnd::Complete && ended ? run.frameCount / elapsedSince(start) : 0;
}

// The writer alone: a few different frames in turn, so that a temporal compressor does not
// see a still picture. Frames per second, or 0 on failure.
double writerOnly(AVIExporter &writer, QWidget *owner, int heavy, const Size &s)
{
    std::vector<RenderedImage *> frames;
    char error[256] = {};
    for (int k = 0; k < 8; ++k)
        if (RenderedImage *frame = renderProgram(texture(heavy), k / 8.0, s.width, s.height, error))
            frames.push_back(frame);
    const auto start = std::chrono::steady_clock::now();
    bool ok = frames.size() == 8 && beginChosen(writer, owner, outputPath());
    if (ok) {
        for (std::uint32_t k = 0; k < s.frames && ok; ++k)
            ok = writer.addFrame(frames[k % frames.size()], k / Fps, (k + 1) / Fps);
        ok = writer.end() && ok;
    }
    const double seconds = elapsedSince(start);
    for (RenderedImage *frame : frames)
        freeRenderedImage(frame);
    return ok ? s.frames / seconds : 0;
}

// The writer and the export job of one row (codec, heavy, size); `ready` is false when the
// compressor is missing.
struct Row {
    DialogDriver dialogs; // the compressor's settings dialog
    QWidget owner;
    AVIExporter writer;
    ExportJob job;
    bool ready = false;

    explicit Row(benchmark::State &state)
    {
        const int heavy = int(state.range(1)), size = int(state.range(2));
        const Size &s = Sizes[size];
        const QString codec = QString::fromLatin1(Codecs[state.range(0)]);
        state.SetLabel(codec.toStdString() + (heavy ? ", heavy, " : ", light, ") + sizeLabel(size));
        if (!writer.codecs().contains(codec)) {
            state.SkipWithError("compressor not available");
            return;
        }
        writer.setCodec(codec);
        writer.setResolution(s.width, s.height);
        writer.setFramerate(Fps);

        job.parent = &owner;
        job.path = outputPath();
        job.framerate = Fps;
        job.frameCount = s.frames;
        job.length = job.frameCount / Fps;
        job.width = s.width;
        job.height = s.height;
        const char *program = texture(heavy);
        job.program = [program] { return program; };
        ready = true;
    }
};

void aviExport(benchmark::State &state)
{
    Row row(state);
    if (!row.ready)
        return;
    AVIExporter &writer = row.writer;
    const ExportJob &job = row.job;
    const int heavy = int(state.range(1));
    const Size &s = Sizes[state.range(2)];

    RecordingExporter recorder;
    recorder.keepPixels = false;
    // The first loops of a process also start the renderer's threads and grow its memory:
    // a short one goes first, untimed.
    ExportJob warmUp = job;
    warmUp.frameCount = 16;
    runLoop(warmUp, &recorder, nullptr);

    for (auto _ : state) {
        double cpu = processorSeconds();
        const double render = runLoop(job, &recorder, nullptr);
        const double renderCpu = (processorSeconds() - cpu) / s.frames;
        cpu = processorSeconds();
        const double alone = writerOnly(writer, &row.owner, heavy, s);
        const double writerCpu = (processorSeconds() - cpu) / s.frames;
        cpu = processorSeconds();
        const double fps = runLoop(job, &writer, &writer);
        const double exportCpu = (processorSeconds() - cpu) / s.frames;
        if (render <= 0 || alone <= 0 || fps <= 0) {
            state.SkipWithError(writer.lastError.toStdString().c_str());
            break;
        }
        state.counters["render/s"] = render;
        state.counters["writer/s"] = alone;
        state.counters["frames/s"] = fps;
        state.counters["of render"] = fps / render;
        state.counters["of slower"] = fps / std::min(render, alone);
        // Processor time per frame of each stage alone. An export does the work of both, so
        // the cores cap it at cores / (render + writer) frames per second, however well the
        // stages overlap.
        state.counters["render cpu ms"] = renderCpu * 1e3;
        state.counters["writer cpu ms"] = writerCpu * 1e3;
        // Above their sum when the stages slow each other down; cores left idle show as
        // frames/s below cores / this.
        state.counters["export cpu ms"] = exportCpu * 1e3;
        const double cores = crt::usableProcessors();
        state.counters["cpu cap/s"] = std::min(cores / (renderCpu + writerCpu), std::min(render, alone));
        state.counters["MB/file"] = double(QFile(outputPath()).size()) / 1e6;
    }
    QFile::remove(outputPath());
}

void aviExportAlone(benchmark::State &state)
{
    Row row(state);
    if (!row.ready)
        return;
    for (auto _ : state) {
        const double fps = runLoop(row.job, &row.writer, &row.writer);
        if (fps <= 0) {
            state.SkipWithError(row.writer.lastError.toStdString().c_str());
            break;
        }
        state.counters["frames/s"] = fps;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak MB"] = double(usage.ru_maxrss) / 1024;
    QFile::remove(outputPath());
}

} // namespace

BENCHMARK(aviExportAlone)
    ->ArgsProduct({benchmark::CreateDenseRange(0, CodecCount - 1, 1), {0}, {1}})
    ->Args({0, 0, 2})
    ->Args({3, 0, 2})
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
