// How long the main window takes from construction to a shown window whose 17 cells
// show rendered frames at their laid-out size, and how long a Mutate or a Random Start takes
// to be seen, against the engine's own time for those pixels. Runs offscreen unless a
// platform is chosen.

#include "mainwindow.h"
#include "previewwindow.h"
#include "workarea.h"

#include "language/renderedimage.h"
#include "storage/filename.h"

#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QPlainTextEdit>
#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include "../../tests/buttonnamed.h"
#include "../qtbenchmain.h"

#include <chrono>

namespace {

bool cellsShowFrames(KVPreviewWindow *grid)
{
    QList<KVWorkArea *> cells{grid->central};
    for (KVWorkArea *cell : grid->mutations)
        cells << cell;
    for (KVWorkArea *cell : cells) {
        const RenderedImage *frame = cell->cachedRecord(cell->currentFrame());
        if (!frame || frame->width != cell->width() - 4 || frame->height != cell->height() - 4)
            return false;
    }
    return true;
}

// False after ten seconds without: on a screen too small for the window, cells scrolled out
// of view are never painted.
bool waitForFrames(KVPreviewWindow *grid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cellsShowFrames(grid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QApplication::processEvents();
    }
    return true;
}

constexpr const char *kNoFrames = "the cells never showed their frames: is the screen smaller than the window?";

void BM_StartupToRenderedWindow(benchmark::State &state)
{
    for (auto _ : state) {
        auto *window = new KVMainWindow;
        window->show();
        const bool shown = waitForFrames(window->grid);
        state.PauseTiming();
        delete window;
        QApplication::processEvents();
        state.ResumeTiming();
        if (!shown) {
            state.SkipWithError(kNoFrames);
            return;
        }
    }
}
BENCHMARK(BM_StartupToRenderedWindow)->Unit(benchmark::kMillisecond);

// The window at its default size (arguments 0, 0) or at the given size, e.g. the client
// area of a maximized full-HD window; null, with the benchmark skipped, when its cells never
// showed their frames.
KVMainWindow *shownWindow(benchmark::State &state)
{
    auto *window = new KVMainWindow;
    if (state.range(0) > 0)
        window->resize(int(state.range(0)), int(state.range(1)));
    window->show();
    if (!waitForFrames(window->grid)) {
        state.SkipWithError(kNoFrames);
        delete window;
        return nullptr;
    }
    state.counters["cellWidth"] = window->grid->central->width();
    return window;
}

// Counts the paints each watched cell receives from the event loop and stops `loop` once every
// one of them has painted since the last reset.
class PaintWatch : public QObject
{
public:
    PaintWatch(const QList<KVWorkArea *> &cells, QEventLoop *loop) : cells(cells), loop(loop)
    {
        for (KVWorkArea *cell : cells)
            cell->installEventFilter(this);
    }
    ~PaintWatch() override
    {
        for (KVWorkArea *cell : cells)
            cell->removeEventFilter(this);
    }
    void reset() { painted.clear(); }
    bool allPainted() const { return painted.size() == cells.size(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted.insert(watched);
            // The loop returns once this paint, and the rest of its repaint, is done.
            if (allPainted())
                loop->quit();
        }
        return false;
    }

private:
    QList<KVWorkArea *> cells;
    QEventLoop *loop;
    QSet<QObject *> painted;
};

// The engine alone: the cells' current frames rendered again from their programs at their sizes.
double renderFloorSeconds(const QList<KVWorkArea *> &cells)
{
    char error[256];
    const auto start = std::chrono::steady_clock::now();
    for (KVWorkArea *cell : cells) {
        RenderedImage *frame = renderProgram(cell->source, cell->currentFrame() / 25.0, cell->width() - 4,
                                             cell->height() - 4, error);
        freeRenderedImage(frame);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// From a click on `button` to the `changed` cells painted with their first frame, as the event
// loop paints them; against the engine's time for the same pixels (the render floor).
void clickToPaintedCells(benchmark::State &state, KVMainWindow *window, QPushButton *button,
                         const QList<KVWorkArea *> &changed)
{
    QEventLoop loop;
    PaintWatch watch(changed, &loop);
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, &loop, &QEventLoop::quit);
    double clicked = 0;
    double floor = 0;
    for (auto _ : state) {
        watch.reset();
        const auto start = std::chrono::steady_clock::now();
        button->click();
        stuck.start(10000);
        loop.exec();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!watch.allPainted() || !cellsShowFrames(window->grid)) {
            state.SkipWithError("the cells were not painted with their frames");
            return;
        }
        state.SetIterationTime(seconds);
        clicked += seconds;
        floor += renderFloorSeconds(changed);
    }
    if (floor > 0) {
        state.counters["floorMs"] = benchmark::Counter(floor * 1000, benchmark::Counter::kAvgIterations);
        state.counters["xFloor"] = clicked / floor;
    }
}

void clickToRenderedCells(benchmark::State &state, const QString &text, bool central)
{
    KVMainWindow *window = shownWindow(state);
    if (!window)
        return;
    if (QPushButton *button = buttonNamed(window, text)) {
        QList<KVWorkArea *> changed;
        if (central)
            changed << window->grid->central;
        for (KVWorkArea *cell : window->grid->mutations)
            changed << cell;
        clickToPaintedCells(state, window, button, changed);
    } else {
        state.SkipWithError("button not found");
    }
    delete window;
}

void BM_MutateToRenderedCells(benchmark::State &state)
{
    clickToRenderedCells(state, QStringLiteral("&Mutate"), false);
}
BENCHMARK(BM_MutateToRenderedCells)->Args({0, 0})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RandomStartToRenderedCells(benchmark::State &state)
{
    clickToRenderedCells(state, QStringLiteral("&Random Start"), true);
}
BENCHMARK(BM_RandomStartToRenderedCells)->Args({0, 0})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);

// A program text of about `bytes` bytes, made of ordinary statements and comments.
QString longProgram(qint64 bytes)
{
    const QString line = QStringLiteral("v1 = sin(X * 6.28 + T) * 0.5 + cos(Y * 3.14); // wave %1\n");
    QString text;
    text.reserve(bytes + 256);
    for (int i = 0; text.size() < bytes; ++i)
        text += line.arg(i % 1000);
    return text + QStringLiteral("R = v1;\nG = X;\nB = Y;\n");
}

// From a paste into the focused editor, with a program of range(0) MB on the clipboard, to the
// editor painted again: the insertion, the highlighting and the central cell taking the text.
void BM_PasteIntoEditor(benchmark::State &state)
{
    auto *window = new KVMainWindow;
    window->editorDock->show();
    window->show();
    window->activateWindow();
    while (QApplication::activeWindow() != window)
        QApplication::processEvents();
    window->editor->setFocus();
    QApplication::clipboard()->setText(longProgram(state.range(0) * 1024 * 1024));
    for (auto _ : state) {
        state.PauseTiming();
        window->editor->clear();
        QApplication::processEvents();
        state.ResumeTiming();
        window->editor->paste();
        window->editor->viewport()->repaint();
    }
    state.counters["blocks"] = window->editor->blockCount();
    if (window->grid->central->program.size() < state.range(0) * 1024 * 1024)
        state.SkipWithError("the central cell did not take the pasted text");
    delete window;
}
BENCHMARK(BM_PasteIntoEditor)->Arg(5)->Arg(15)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Keep the user's configuration file out of it.
    QTemporaryDir home;
    qputenv("HOME", filename::encode(home.path()));
    // The offscreen platform warns about every window it cannot size; keep the table readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    Q_INIT_RESOURCE(resources);
    return runQtBenchmarks(argc, argv);
}
