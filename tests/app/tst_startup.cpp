// Start-up and shutdown: quitting while the splash is up ends the program. The program's own
// start-up runs in a child process (this executable again), offscreen, and the quit is given to
// its main window while the splash still shows.

#include "about.h"
#include "mainwindow.h"
#include "windowstate.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>

#define main programMain
#include "../../app/main.cpp"
#undef main

namespace {

// Set in the child's environment: how the user quits ("key" for Ctrl+Q, "close" for the
// window's close button).
const char quitHowVariable[] = "TK_STARTUP_QUIT";

bool splashShown()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<CTAbout *>(w) && w->isVisible())
            return true;
    }
    return false;
}

// In the child, as soon as its application exists: quits through the main window once that is
// shown, and says whether the splash was still up then.
void quitWhenShown()
{
    const QByteArray how = qgetenv(quitHowVariable);
    if (how.isEmpty())
        return;
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, how] {
        if (!mainWindow || !mainWindow->isVisible())
            return;
        poll->stop();
        std::printf("quit with splash %s\n", splashShown() ? "shown" : "gone");
        std::fflush(stdout);
        if (how == "key") {
            mainWindow->activateWindow();
            if (!QTest::qWaitForWindowActive(mainWindow))
                std::printf("main window not active\n");
            QTest::keyClick(mainWindow, Qt::Key_Q, Qt::ControlModifier);
        } else {
            mainWindow->close();
        }
    });
    poll->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(quitWhenShown)

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void quitDuringTheSplashEndsTheProgram_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::newRow("Ctrl+Q") << QByteArray("key");
        QTest::newRow("close button") << QByteArray("close");
    }

    void quitDuringTheSplashEndsTheProgram()
    {
        QFETCH(QByteArray, how);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QString::fromLatin1(quitHowVariable), QString::fromLatin1(how));

        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // The splash alone lasts two seconds; a program that does not end is killed.
        const bool ended = child.waitForFinished(20000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        const QByteArray said = child.readAllStandardOutput();
        QCOMPARE(said, QByteArray("quit with splash shown\n"));
        QVERIFY2(ended, "the program kept running after its window closed");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The close went through the window's own handling.
        QVERIFY(QFile::exists(home.filePath(configurationFileName)));
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(quitHowVariable))
        return programMain(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
