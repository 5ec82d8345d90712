// The same hostile files loaded by the program: from the load call to the shown Collection list
// having laid out and painted what was read.
#include "mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "../../tests/storage/hostilefiles.h"
#include "../qtbenchmain.h"

namespace {

void loadFile(benchmark::State &state, const Bytes &bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile.tkvc"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()))
               != qint64(bytes.size())) {
        state.SkipWithError("cannot write the file");
        return;
    }
    file.close();
    auto *window = new KVMainWindow;
    window->show();
    QApplication::processEvents();
    bool loaded = false;
    for (auto _ : state) {
        loaded = window->loadFile(path);
        QApplication::processEvents();
    }
    state.counters["file_kb"] = double(bytes.size()) / 1024;
    state.counters["loaded"] = loaded;
    delete window;
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char **argv)
{
    for (const auto &[name, bytes] : hostileFiles()) {
        benchmark::RegisterBenchmark(("BM_Load" + name).c_str(), loadFile, bytes)
            ->Unit(benchmark::kMillisecond);
    }
    return runQtBenchmarks(argc, argv);
}
