#include "exportloop.h"

#include "baseexporter.h"
#include "makerthread.h"
#include "language/renderedimage.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QScreen>

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>

QString lastExportPath = QStringLiteral("output");

void interlaceFields(RenderedImage *target, const RenderedImage *source, bool lowerFieldFirst)
{
    if (!target || !source || !target->pixels || !source->pixels)
        return;
    // A source narrower than the target would be read past its rows.
    if (source->width < target->width)
        return;
    const int first = target->y;
    const int last = target->y + target->height;
    for (int r = first; r < last; ++r) {
        const bool odd = (r & 1) != 0;
        if (odd == lowerFieldFirst)
            continue;
        const int sourceRow = r - source->y;
        if (sourceRow < 0 || sourceRow >= source->height)
            continue;
        std::memcpy(target->pixels + std::size_t(r - first) * target->width * 4,
                    source->pixels + std::size_t(sourceRow) * source->width * 4,
                    std::size_t(target->width) * 4);
    }
}

int exportRenderWindow(int width, int height, std::uint64_t renders, unsigned cores)
{
    const std::uint64_t frameBytes = std::uint64_t(std::max(width, 1)) * std::uint64_t(std::max(height, 1)) * 4;
    const std::uint64_t byMemory = std::max<std::uint64_t>(2, ExportAheadBytes / frameBytes);
    return int(std::max<std::uint64_t>(1, std::min({byMemory, std::uint64_t(std::max(cores, 1u)), renders})));
}

namespace {

RenderedImage *renderOnThisThread(const ExportJob &job, double t, char *renderError)
{
    const char *text = job.program ? job.program() : nullptr;
    if (!text)
        return nullptr;
    return renderProgram(text, t, job.width, job.height, renderError);
}

KVMakerThread *startWorker(const ExportJob &job, double t, int threads)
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

// Puts a dialog that is about to be shown over the middle of `owner`'s window, whole on that
// window's screen. The toolkit's own placement guesses the frame and keeps only the inside of
// the dialog on the screen, so a title bar could end up above it.
void centreOverWindow(QWidget *dialog, const QWidget *owner)
{
    if (!owner)
        return;
    const QWidget *window = owner->window();
    // The dialog's frame is known only once it is shown; the window's stands in for it.
    const QRect inside = window->geometry();
    const QRect outside = window->frameGeometry();
    const QMargins frame(inside.left() - outside.left(), inside.top() - outside.top(),
                         outside.right() - inside.right(), outside.bottom() - inside.bottom());
    QRect placed(QPoint(0, 0), dialog->size().grownBy(frame));
    placed.moveCenter(outside.center());
    if (const QScreen *screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        placed.moveRight(qMin(placed.right(), room.right()));
        placed.moveBottom(qMin(placed.bottom(), room.bottom()));
        placed.moveLeft(qMax(placed.left(), room.left()));
        placed.moveTop(qMax(placed.top(), room.top()));
    }
    // A window's position is that of its frame.
    dialog->move(placed.topLeft());
}

} // namespace

ExportLoopEnd runExportLoop(const ExportJob &job, char *renderError)
{
    const std::uint32_t n = job.frameCount;
    const double frameDuration = 1.0 / job.framerate;
    const double timeStep = 1.0 / n;

    auto *progress = new QProgressDialog(QString(), QStringLiteral("Abort"), 0, int(n), job.parent,
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    progress->setWindowTitle(QProgressDialog::tr("Exporting") + QStringLiteral(" '") + job.path
                             + QStringLiteral("'..."));
    progress->setMinimumWidth(400);
    progress->setModal(true);
    progress->setMinimumDuration(0);
    const auto stepLabel = [&job, n](std::uint32_t i, double start) {
        return QStringLiteral("Encoder: ") + job.codec + QStringLiteral("<br><br>")
            + QString::asprintf("Exporting frame #%d (%.2fs) of %d (%.2fs)", int(i), start, int(n), job.length);
    };
    // Placed at the size its first text gives it.
    progress->setLabelText(stepLabel(0, 0.0));
    centreOverWindow(progress, job.parent);
    progress->show();

    ExportLoopEnd outcome = ExportLoopEnd::Complete;
    // Renders in order of their times: one per frame, or the earlier and the later field of
    // each frame. Workers render them ahead of the hand-over, several at once, so the writer
    // finds a frame ready while the next ones render.
    const std::uint32_t perFrame = job.fields == 0 ? 1 : 2;
    const std::uint64_t renders = std::uint64_t(n) * perFrame;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Two renders at once to begin with, more while the writer waits for them. An encoder
    // slower than the renders thus keeps no more frames in memory than it needs.
    const int widest = job.useWorker ? exportRenderWindow(job.width, job.height, renders, cores) : 1;
    int window = std::min(widest, 2);
    // Encoders take their first frames faster than they encode them: the window grows only
    // from this render on.
    const std::uint64_t settled = 2 * std::uint64_t(cores);
    const auto renderTime = [&](std::uint64_t r) {
        const double t = double(r / perFrame) * timeStep;
        return r % perFrame ? t + timeStep * 0.5 : t;
    };
    std::deque<KVMakerThread *> ahead;
    std::uint64_t started = 0;
    std::uint64_t taken = 0;
    const auto fill = [&] {
        while (started < renders && ahead.size() < std::size_t(window))
            ahead.push_back(startWorker(job, renderTime(started++), std::max(1, int(cores) / window)));
    };
    // The next render's frame; a render that failed is tried once more on this thread.
    const auto nextRender = [&]() -> RenderedImage * {
        fill();
        if (window < widest && taken >= settled && !ahead.front()->isFinished())
            ++window;
        RenderedImage *image = waitRenderJob(ahead.front(), renderError);
        ahead.pop_front();
        fill(); // the freed place renders while this frame is handed over
        if (!image)
            image = renderOnThisThread(job, renderTime(taken), renderError);
        ++taken;
        return image;
    };

    // Two frames per step: the progress shows, and Abort ends the loop, between steps.
    std::uint32_t i = 0;
    while (i < n && outcome == ExportLoopEnd::Complete) {
        progress->setValue(int(i));
        QCoreApplication::processEvents();
        if (progress->wasCanceled()) {
            outcome = ExportLoopEnd::Cancelled;
            break;
        }
        progress->setLabelText(stepLabel(i, i * frameDuration));
        for (const std::uint32_t stepEnd = i + std::min<std::uint32_t>(2, n - i); i < stepEnd; ++i) {
            RenderedImage *frame = nextRender();
            if (frame && perFrame == 2) {
                RenderedImage *later = nextRender();
                if (later)
                    interlaceFields(later, frame, job.fields == 2);
                freeRenderedImage(frame);
                frame = later;
            }
            if (!frame) {
                outcome = ExportLoopEnd::MissingFrame;
                break;
            }
            const double start = i * frameDuration;
            const bool added = job.exporter->addFrame(frame, start, start + frameDuration);
            freeRenderedImage(frame);
            if (!added) {
                outcome = ExportLoopEnd::AddFrameFailed;
                break;
            }
        }
    }
    // The export ended early: the frames still rendering are not wanted.
    for (KVMakerThread *worker : ahead)
        freeRenderedImage(waitRenderJob(worker, nullptr));
    delete progress;
    return outcome;
}
