// How long the main window takes from construction to a shown window whose 17 cells
// show rendered frames at their laid-out size, and how long a Mutate takes to be seen.
// Runs offscreen unless a platform is chosen.

#include "mainwindow.h"
#include "previewwindow.h"
#include "workarea.h"

#include "language/renderedimage.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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

void waitForFrames(KVPreviewWindow *grid)
{
    while (!cellsShowFrames(grid))
        QApplication::processEvents();
}

void BM_StartupToRenderedWindow(benchmark::State &state)
{
    for (auto _ : state) {
        auto *window = new KVMainWindow;
        window->show();
        waitForFrames(window->grid);
        state.PauseTiming();
        delete window;
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToRenderedWindow)->Unit(benchmark::kMillisecond);

void BM_MutateToRenderedCells(benchmark::State &state)
{
    auto *window = new KVMainWindow;
    window->show();
    waitForFrames(window->grid);
    for (auto _ : state) {
        window->grid->central->action();
        for (KVWorkArea *cell : window->grid->mutations)
            cell->repaint();
        waitForFrames(window->grid);
    }
    delete window;
}
BENCHMARK(BM_MutateToRenderedCells)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keep the user's configuration file out of it.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    // The offscreen platform warns about every window it cannot size; keep the table readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
