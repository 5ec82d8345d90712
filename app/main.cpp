// Start-up and shutdown: resources, configuration, style, splash, main window, the
// collection file named on the command line, the event loop.

#include "about.h"
#include "mainwindow.h"
#include "tvstyle.h"
#include "windowstate.h"

#include "storage/configdocument.h"

#include <QApplication>
#include <QThread>

#include <csignal>

int main(int argc, char *argv[])
{
    Q_INIT_RESOURCE(resources);
    // A write past the file-size limit (ulimit -f) then fails with its reason, which a save or an
    // export reports, instead of ending the program with the user's work unsaved.
    std::signal(SIGXFSZ, SIG_IGN);

    configuration = createConfiguration(QStringLiteral("TavrelKelvaneData"), QStringLiteral("Configuration"));
    // Fills the About text and reads the configuration file; a missing file is passed over.
    loadSettings();

    auto *app = new QApplication(argc, argv);
    // Our style whatever "-style" asked for; the application takes ownership.
    QApplication::setStyle(new TVStyle);
    QObject::connect(app, &QApplication::lastWindowClosed, app, &QApplication::quit);

    auto *splash = new CTAbout(nullptr, true);

    // The constructor already performs the first Random Start, under the splash.
    auto *window = new KVMainWindow;
    window->show();
    // In front of the main window also where no window manager keeps it on top.
    splash->raise();

    // Keep the splash up for about two seconds after the window appeared, unless the user
    // closes the window meanwhile.
    for (int i = 0; i < 20 && window->isVisible(); ++i) {
        QThread::msleep(100);
        QApplication::processEvents();
    }
    splash->finish(window);
    delete splash;
    int code = 0;
    // A quit during the splash came before the event loop ran and would not reach a loop
    // started now.
    if (window->isVisible()) {
        // The application object has taken its own options out of argv by now.
        window->loadCommandLineFile(argc, argv);
        code = QApplication::exec();
    }
    delete app;
    Q_CLEANUP_RESOURCE(resources);
    return code;
}
