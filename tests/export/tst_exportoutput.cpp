// Exports through the real panel, as a user presses Export again and again: every press asks
// the writer's questions afresh, nothing but a regular file is ever opened at the chosen path,
// and a movie that was there stays as it was unless a new one replaces it whole.

#include "../specialfiles.h"
#include "dialogdriver.h"
#include "exportwindow.h"
#include "mainwindow.h"
#include "previewwindow.h"
#include "tests/filesizelimit.h"
#include "workarea.h"
#include "movie/compression.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <optional>
#include <csignal>
#include <thread>

namespace {

// The compression dialog's stand-in: answers each showing with the next compressor of the list.
struct CompressorChoices {
    QList<std::uint32_t> answers;
    int shown = 0;
    CompressorChoices()
    {
        movie::setSettingsRequest([this](movie::CompressionSettings &s) {
            s.spatial.codecType = answers.value(shown++, movie::kRawCodecType);
            return true;
        });
    }
    ~CompressorChoices() { movie::setSettingsRequest({}); }
};

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestExportOutput : public QObject
{
    Q_OBJECT

    KVMainWindow *window = nullptr;
    QTemporaryDir dir;

    // A panel of its own on the format `format` (0 AVI, 1 MOV), width x height, 0.2 s.
    std::unique_ptr<KVExportWindow> panelFor(int format, int width, int height)
    {
        auto panel = std::make_unique<KVExportWindow>(nullptr, window->grid);
        panel->formatCombo->setCurrentIndex(format);
        panel->widthSpin->setValue(width);
        panel->heightSpin->setValue(height);
        panel->lengthCombo->setEditText(QStringLiteral("0.2"));
        return panel;
    }

    QStringList filesIn(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A reader that goes away must not end the test with the signal of a broken pipe.
        std::signal(SIGPIPE, SIG_IGN);
        window = new KVMainWindow;
        window->grid->central->setCode(QStringLiteral("R = X; G = Y; B = T;"), 3, false);
    }
    void cleanupTestCase() { delete window; }

    // A compressor refused for the size asks again at the next press; so does a press after
    // a cancelled file dialog and a change of size.
    void everyPressAsksAgain()
    {
        if (!movie::findCompressor(movie::kMpeg4CodecType))
            QSKIP("no MPEG-4 encoder");
        struct Press {
            int height;
            std::uint32_t compressor; // the dialog's answer
            const char *file;         // the file dialog's, empty: cancelled
            bool refused;
        };
        const Press presses[] = {
            {9000, movie::kMpeg4CodecType, "", true},
            {9000, movie::kRawCodecType, "tall.mov", false},
            {64, movie::kMpeg4CodecType, "", false},
            {9000, movie::kMpeg4CodecType, "", true},
            {9000, movie::kRawCodecType, "tall-again.mov", false},
        };
        auto panel = panelFor(1, 64, 9000);
        CompressorChoices choices;
        DialogDriver driver;
        for (const Press &press : presses) {
            const int shown = choices.shown, fileDialogs = driver.fileDialogs;
            const qsizetype messages = driver.messages.size();
            panel->heightSpin->setValue(press.height);
            choices.answers.append(press.compressor);
            driver.answer = *press.file ? dir.filePath(QString::fromLatin1(press.file)) : QString();
            panel->doExport();
            QCOMPARE(choices.shown, shown + 1);
            QCOMPARE(driver.messages.size(), messages + (press.refused ? 1 : 0));
            QCOMPARE(driver.fileDialogs, fileDialogs + (press.refused ? 0 : 1));
            if (press.refused)
                QVERIFY2(driver.messages.last().contains(
                             QStringLiteral("The compressor MPEG-4 Part 2 cannot code frames of 64 x 9000")),
                         qPrintable(driver.messages.last()));
            if (*press.file)
                QVERIFY(QFileInfo(driver.answer).size() > 64 * 9000 * 3);
        }
    }

    // What is no regular file at the path is refused with a box before any writer opens it:
    // a FIFO would hold the export until something read it, a folder or a socket take no movie.
    // The AVI name is typed without its extension: the save dialog would open a folder typed.
    void onlyAFileIsReplaced_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("AVI onto a FIFO") << 0 << int(SpecialFile::Fifo) << "is a named pipe (FIFO), not a file";
        QTest::newRow("MOV onto a FIFO") << 1 << int(SpecialFile::Fifo) << "is a named pipe (FIFO), not a file";
        QTest::newRow("AVI onto a folder") << 0 << int(SpecialFile::Folder) << "is a folder, not a file";
        QTest::newRow("MOV onto a socket") << 1 << int(SpecialFile::Socket) << "is a socket, not a file";
    }
    void onlyAFileIsReplaced()
    {
        QFETCH(int, format);
        QFETCH(int, kind);
        QFETCH(QString, said);
        QTemporaryDir here;
        const QString file = here.filePath(format == 0 ? QStringLiteral("special.avi") : QStringLiteral("special.mov"));
        QVERIFY(makeSpecialFile(SpecialFile(kind), file));
        const mode_t type = fileType(file);
        auto panel = panelFor(format, 32, 32);
        CompressorChoices choices;
        DialogDriver driver;
        driver.replace = true;
        driver.answer = format == 0 ? file.chopped(4) : file;
        {
            std::optional<FifoDrain> drain;
            if (SpecialFile(kind) == SpecialFile::Fifo)
                drain.emplace(file);
            panel->doExport();
            if (drain)
                QCOMPARE(drain->bytes(), 0);
        }
        const QStringList failures = driver.messages.filter(QStringLiteral("Export failed|"));
        QVERIFY2(failures.size() == 1, qPrintable(driver.messages.join('\n')));
        QVERIFY2(failures[0].contains(said), qPrintable(failures[0]));
        QCOMPARE(fileType(file), type);
        QCOMPARE(filesIn(here.path()), QStringList{QFileInfo(file).fileName()});
    }

    // A movie replaced by an export that fails stays as it was, through a link too, and the
    // box says so; one that succeeds replaces it whole, keeps its permissions, owner and group,
    // and leaves the link a link.
    void replacedMovie_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("fails");
        for (int format : {0, 1}) {
            const QByteArray name = format == 0 ? "AVI" : "MOV";
            for (bool link : {false, true}) {
                const QByteArray where = link ? " through a link" : "";
                QTest::newRow(name + where + ", disk full") << format << link << true;
                QTest::newRow(name + where + ", written") << format << link << false;
            }
        }
    }
    void replacedMovie()
    {
        QFETCH(int, format);
        QFETCH(bool, link);
        QFETCH(bool, fails);
        QTemporaryDir here, elsewhere;
        const QString extension = format == 0 ? QStringLiteral(".avi") : QStringLiteral(".mov");
        const QString file = here.filePath("movie" + extension);
        const QString target = link ? elsewhere.filePath("target" + extension) : file;
        const QByteArray earlier(1000, 'm');
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(earlier) == earlier.size());
        old.close();
        QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        // Another owner and group, where this process may give them (as the superuser).
        const bool owned = chown(filename::encode(target).constData(), 4321, 4322) == 0;
        if (link)
            QVERIFY(QFile::link(target, file));

        auto panel = panelFor(format, 64, 48);
        panel->lengthCombo->setEditText(QStringLiteral("1"));
        CompressorChoices choices;
        DialogDriver driver;
        driver.replace = true;
        driver.answer = file;
        if (fails) {
            FileSizeLimit limit(40000); // some frames of 64 x 48
            panel->doExport();
        } else {
            panel->doExport();
        }

        QCOMPARE(QFileInfo(file).isSymLink(), link);
        QStringList expected{QFileInfo(target).fileName()};
        QCOMPARE(filesIn(QFileInfo(target).absolutePath()), expected);
        if (link)
            QCOMPARE(filesIn(here.path()), QStringList{QFileInfo(file).fileName()});
        if (fails) {
            QCOMPARE(driver.messages.size(), 1);
            QVERIFY2(driver.messages[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG)))
                         && driver.messages[0].contains("The movie that was at '" + file + "' was kept as it was."),
                     qPrintable(driver.messages[0]));
            QCOMPARE(contentsOf(target), earlier);
            return;
        }
        QVERIFY2(driver.messages.isEmpty(), qPrintable(driver.messages.join('\n')));
        const QFileInfo written(target);
        QVERIFY(written.size() > 25 * 64 * 48);
        QCOMPARE(written.permissions() & ~QFileDevice::Permissions(0x0700), // not this user's view of them
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        if (owned) {
            QCOMPARE(written.ownerId(), 4321u);
            QCOMPARE(written.groupId(), 4322u);
        }
    }
};

QTEST_MAIN(TestExportOutput)
#include "tst_exportoutput.moc"
