#include "makerthread.h"

#include "language/renderedimage.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// How much nicer than the thread that started it a worker runs.
constexpr int WorkerNiceness = 10;

} // namespace

KVMakerThread::KVMakerThread(const char *text, double t, int width, int height)
    : QThread(nullptr)
{
    setJob(text, t, width, height);
}

KVMakerThread::~KVMakerThread()
{
    std::free(jobText);
}

void KVMakerThread::setJob(const char *text, double t, int width, int height)
{
    std::free(jobText);
    jobText = nullptr;
    if (text) {
        const std::size_t size = std::strlen(text) + 1;
        jobText = static_cast<char *>(std::malloc(size));
        if (jobText)
            std::memcpy(jobText, text, size);
    }
    jobTime = t;
    jobWidth = width;
    jobHeight = height;
}

void KVMakerThread::run()
{
    // A frame rendered ahead is bulk work: the threads that an export waits on (the GUI
    // thread's hand-over, the writer's and its encoder's) go first.
    setpriority(PRIO_PROCESS, gettid(), std::min(getpriority(PRIO_PROCESS, gettid()) + WorkerNiceness, 19));
    if (jobText)
        jobResult = renderProgram(jobText, jobTime, jobWidth, jobHeight, jobError, jobThreads);
}

KVMakerThread *startRenderJob(const char *text, double t, int width, int height, int threads)
{
    auto *worker = new KVMakerThread(text, t, width, height);
    worker->jobThreads = threads;
    worker->start(QThread::InheritPriority);
    return worker;
}

RenderedImage *waitRenderJob(KVMakerThread *worker, char *errorText)
{
    if (!worker) {
        if (errorText)
            std::strcpy(errorText, "Render data passed is NULL");
        return nullptr;
    }
    // Poll rather than block, so the progress dialog stays live during long renders. The
    // 50 ms pause ends early when the worker finishes: a plain sleep would idle the next
    // step's two renders for up to 50 ms each time.
    // A thread that could not be created is neither running nor finished: nothing to wait for.
    while (!worker->isFinished() && worker->isRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        worker->wait(50);
    }
    if (errorText && worker->jobError[0]) {
        std::memcpy(errorText, worker->jobError, sizeof worker->jobError);
        errorText[sizeof worker->jobError - 1] = '\0';
    }
    RenderedImage *frame = worker->jobResult;
    worker->jobResult = nullptr;
    delete worker;
    return frame;
}
