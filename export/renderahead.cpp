#include "renderahead.h"

#include "exportloop.h"
#include "interlace.h"
#include "makerthread.h"
#include "language/renderedimage.h"
#include "crt/processors.h"

#include <algorithm>

int exportRenderWindow(int width, int height, std::uint64_t renders, unsigned cores)
{
    const std::uint64_t frameBytes = std::uint64_t(std::max(width, 1)) * std::uint64_t(std::max(height, 1)) * 4;
    const std::uint64_t byMemory = ExportAheadBytes / frameBytes;
    return int(std::max<std::uint64_t>(1, std::min({byMemory, std::uint64_t(std::max(cores, 1u)), renders})));
}

RenderAhead::RenderAhead(const ExportJob &job)
    : job(job),
      perFrame(job.fields == 0 ? 1 : 2),
      renders(std::uint64_t(job.frameCount) * perFrame),
      timeStep(1.0 / job.frameCount),
      cores(unsigned(crt::usableProcessors())),
      widest(job.useWorker ? exportRenderWindow(job.width, job.height, renders, cores) : 1),
      // Two renders at once to begin with, more while the writer waits for them: an encoder
      // slower than the renders thus keeps no more frames in memory than it needs.
      window(std::min(widest, 2))
{
}

RenderAhead::~RenderAhead()
{
    for (KVMakerThread *worker : running)
        freeRenderedImage(waitRenderJob(worker, nullptr));
}

RenderedImage *RenderAhead::nextFrame(char *renderError)
{
    RenderedImage *frame = nextRender(renderError);
    if (!frame || perFrame == 1)
        return frame;
    RenderedImage *later = nextRender(renderError);
    if (later)
        interlaceFields(later, frame, job.fields == 2);
    freeRenderedImage(frame);
    return later;
}

// The next render's frame; a render that failed is tried once more on this thread.
RenderedImage *RenderAhead::nextRender(char *renderError)
{
    // Encoders take their first frames faster than they encode them: the window grows only
    // from this render on.
    const std::uint64_t settled = 2 * std::uint64_t(cores);
    fill();
    if (window < widest && taken >= settled && !running.front()->isFinished())
        ++window;
    RenderedImage *image = waitRenderJob(running.front(), renderError);
    running.pop_front();
    fill(); // the freed place renders while this frame is handed over
    if (!image)
        image = renderHere(renderTime(taken), renderError);
    ++taken;
    return image;
}

void RenderAhead::fill()
{
    while (started < renders && running.size() < std::size_t(window))
        running.push_back(startRender(renderTime(started++), std::max(1, int(cores) / window)));
}

double RenderAhead::renderTime(std::uint64_t render) const
{
    const double t = double(render / perFrame) * timeStep;
    return render % perFrame ? t + timeStep * 0.5 : t;
}

KVMakerThread *RenderAhead::startRender(double t, int threads) const
{
    const char *text = job.program ? job.program() : nullptr;
    if (job.useWorker)
        return startRenderJob(text, t, job.width, job.height, threads);
    // Measured without workers: the same job, run here; a worker that was never started is
    // collected by waitRenderJob at once.
    auto *worker = new KVMakerThread(text, t, job.width, job.height);
    if (worker->jobText)
        worker->jobResult = renderProgram(worker->jobText, t, job.width, job.height, worker->jobError);
    return worker;
}

RenderedImage *RenderAhead::renderHere(double t, char *renderError) const
{
    const char *text = job.program ? job.program() : nullptr;
    if (!text)
        return nullptr;
    return renderProgram(text, t, job.width, job.height, renderError);
}
