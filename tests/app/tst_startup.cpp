// Start-up and shutdown: quitting while the splash is up ends the program, and a save past the
// file-size limit does not. The program's own start-up runs in a child process (this executable
// again), offscreen, and the quit or the save is given to its main window while the splash still
// shows.

#include "about.h"
#include "browserwindow.h"
#include "mainwindow.h"
#include "windowstate.h"

#include "storage/filename.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#define main programMain
#include "../../app/main.cpp"
#undef main

namespace {

// Set in the child's environment: how the user quits ("key" for Ctrl+Q, "close" for the
// window's close button).
const char quitHowVariable[] = "TK_STARTUP_QUIT";

// Set in the child's environment: the collection file it saves with Ctrl+S.
const char saveAsVariable[] = "TK_STARTUP_SAVE";

// The file-size limit the child saves under, as "ulimit -f 16" sets it.
constexpr rlim_t fileSizeLimit = 16 * 1024;

bool splashShown()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<CTAbout *>(w) && w->isVisible())
            return true;
    }
    return false;
}

// In the child: fills the Collection with more than the file-size limit holds and saves it with
// Ctrl+S as `path`; says what the error box said, closing it, and that the program lives on.
void saveTooMuch(const QString &path)
{
    QRandomGenerator random(7);
    for (int item = 0; item < 2; ++item) {
        QString program;
        for (rlim_t i = 0; i < fileSizeLimit; ++i)
            program += QChar(char16_t(0x20 + random.bounded(0x5F)));
        mainWindow->collection->addTexture(program, item);
    }
    mainWindow->fileName = path;
    auto *boxes = new QTimer(qApp);
    boxes->setInterval(20);
    QObject::connect(boxes, &QTimer::timeout, boxes, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            std::printf("box: %s\n", qPrintable(box->text()));
            box->button(QMessageBox::Ok)->click();
        }
    });
    boxes->start();
    mainWindow->activateWindow();
    if (!QTest::qWaitForWindowActive(mainWindow))
        std::printf("main window not active\n");
    QTest::keyClick(mainWindow, Qt::Key_S, Qt::ControlModifier);
    std::printf("lives on\n");
    std::fflush(stdout);
    mainWindow->collection->modified = false;
    mainWindow->close();
}

// In the child, as soon as its application exists: quits through the main window once that is
// shown, and says whether the splash was still up then; or saves too much, as above.
void quitWhenShown()
{
    const QByteArray how = qgetenv(quitHowVariable);
    const QByteArray saveAs = qgetenv(saveAsVariable);
    if (how.isEmpty() && saveAs.isEmpty())
        return;
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, how, saveAs] {
        if (!mainWindow || !mainWindow->isVisible())
            return;
        poll->stop();
        if (!saveAs.isEmpty())
            return saveTooMuch(filename::decode(saveAs));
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

// Runs the program in `child`, offscreen, its home at `home` and `variable` set to `value`; true
// when it ended in time. The splash alone lasts two seconds; a program that does not end is killed.
bool runProgram(QProcess &child, const QString &home, const char *variable, const QString &value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QString::fromLatin1(variable), value);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForStarted())
        return false;
    const bool ended = child.waitForFinished(20000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    return ended;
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
        QProcess child;
        const bool ended = runProgram(child, home.path(), quitHowVariable, QString::fromLatin1(how));
        const QByteArray said = child.readAllStandardOutput();
        QCOMPARE(said, QByteArray("quit with splash shown\n"));
        QVERIFY2(ended, "the program kept running after its window closed");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The close went through the window's own handling.
        QVERIFY(QFile::exists(home.filePath(configurationFileName)));
    }

    // Ctrl+S under a file-size limit below the new file's size, where the file is replaced and
    // where it is written in place (a folder that takes no new file, the old file shorter or
    // longer than the new): the program lives on and says why, and the old file and its folder
    // are as they were.
    void saveUnderAFileSizeLimit_data()
    {
        QTest::addColumn<bool>("folderTakesNewFiles");
        QTest::addColumn<int>("oldSize");
        QTest::newRow("folder takes new files") << true << 3;
        QTest::newRow("folder takes none, old file shorter") << false << 3;
        QTest::newRow("folder takes none, old file longer") << false << 200000;
    }
    void saveUnderAFileSizeLimit()
    {
        QFETCH(bool, folderTakesNewFiles);
        QFETCH(int, oldSize);
        QTemporaryDir home;
        QTemporaryDir folder;
        QVERIFY(home.isValid() && folder.isValid());
        const QString path = folder.filePath(QStringLiteral("kept.tkvc"));
        const QByteArray old(oldSize, 'o');
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(old), qint64(old.size()));
        }
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOther | QFileDevice::WriteOther
                                                | QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QByteArray folderName = filename::encode(folder.path());
        // The superuser writes anywhere: the child then acts as the ordinary user "nobody".
        const bool asNobody = !folderTakesNewFiles && geteuid() == 0;
        if (!folderTakesNewFiles)
            QCOMPARE(chmod(folderName.constData(), 0555), 0);
        const auto restore = qScopeGuard([&] { chmod(folderName.constData(), 0755); });

        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        limit.rlim_cur = fileSizeLimit;
        QProcess child;
        child.setChildProcessModifier([limit, asNobody] {
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)))
                _exit(3);
        });
        const bool ended = runProgram(child, home.path(), saveAsVariable, path);
        QCOMPARE(child.readAllStandardOutput(),
                 "box: Could not save Texture Collection file\n\n'" + filename::encode(path) + "'\n\n"
                     + QByteArray(strerror(EFBIG)) + "\nlives on\n");
        QVERIFY(ended);
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"kept.tkvc"});
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(quitHowVariable) || qEnvironmentVariableIsSet(saveAsVariable))
        return programMain(argc, argv);
    QApplication app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
