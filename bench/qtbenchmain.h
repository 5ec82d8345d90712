#pragma once
// The main of the benchmarks that need widgets: a QApplication, offscreen unless a platform is
// chosen, around the registered benchmarks. The offscreen screen is full HD, as a desktop's
// would be: the window opens no larger than its screen, and on the plugin's own 800 x 600 a
// part of the grid would stay scrolled out of view, unpainted.

#include <QApplication>
#include <QTemporaryFile>

#include "storage/filename.h"

#include <benchmark/benchmark.h>

inline int runQtBenchmarks(int argc, char **argv)
{
    QTemporaryFile screens;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QByteArray platform("offscreen");
        if (screens.open()) {
            screens.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                          R"( "dpi": 96, "dpr": 1}]})");
            screens.flush();
            platform += ":configfile=" + filename::encode(screens.fileName());
        }
        qputenv("QT_QPA_PLATFORM", platform);
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
