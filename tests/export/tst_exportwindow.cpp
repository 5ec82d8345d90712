// The export panel, offscreen: its widgets and presets, the capability rules, and whole
// exports through doExport() into a recording exporter, answering the modal dialogs.

#include "../buttonnamed.h"
#include "dialogdriver.h"
#include "tests/filesizelimit.h"
#include "exportloop.h"
#include "exportwindow.h"
#include "mainwindow.h"
#include "previewwindow.h"
#include "recordingexporter.h"
#include "workarea.h"
#include "language/renderedimage.h"
#include "movie/compression.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

// Each test function works on a fresh panel that init() builds on the one main window's grid, with
// a recording exporter selected as its first format, so the writer calls, frames and failures can
// be read back after doExport(). The DialogDriver declared in each test answers the modal dialogs
// and keeps the messages as "title|text". All files go into one temporary folder that lasts for
// the whole case.
class TestExportWindow : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase and deleted in cleanupTestCase; its grid is the one every panel
    // here renders from.
    KVMainWindow *window = nullptr;
    // Replaced before every test function by makePanel(), which deletes the previous one;
    // cleanupTestCase deletes the last one.
    KVExportWindow *panel = nullptr;
    // Not owned by the test: once prepended to panel->exporters it lives and dies with the panel,
    // so it is valid only until the next makePanel() and must never be deleted here.
    RecordingExporter *recorder = nullptr;
    // One folder for every test, so files of earlier exports stay in it; exportWith() answers the
    // replace question with yes for that reason.
    QTemporaryDir dir;

    // A panel of its own whose first format is a recording exporter, chosen.
    void makePanel()
    {
        // On the first call panel is still nullptr, and deleting nullptr does nothing; on later
        // calls this drops the previous panel and, with it, the previous recorder.
        delete panel;
        panel = new KVExportWindow(nullptr, window->grid);
        recorder = new RecordingExporter;
        // The recorder goes in at index 0 of exporters and of formatCombo alike, so a combo index
        // still names the exporter at the same index.
        panel->exporters.prepend(recorder); // the panel owns it now
        panel->formatCombo->insertItem(0, recorder->name());
        // Selecting index 0 after the insert makes the panel take the recorder's capabilities for
        // its widgets, as widgetsFollowTheCapabilities relies on.
        panel->formatCombo->setCurrentIndex(0);
        // 8 x 6 keeps every recorded frame small; the "everything" row of
        // configuresByCapabilityThenBeginsAndEnds expects exactly "setResolution 8 6".
        panel->widthSpin->setValue(8);
        panel->heightSpin->setValue(6);
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Exports into `answer`, which earlier exports into the same name replace.
    QStringList exportWith(DialogDriver &driver, const QString &answer)
    {
        // An empty answer stands for a cancelled file dialog; rememberedPathFollowsTheChoice uses
        // that.
        driver.answer = answer;
        driver.replace = true;
        panel->doExport();
        // recorder->calls adds up over every export on the same panel, so a second exportWith() in
        // one test returns the first export's calls as well.
        return recorder->calls;
    }

    void setCentralProgram(const QString &program)
    {
        // Replaces the program of the central texture, which every export renders; init() calls
        // this before each test because some tests leave a different program behind.
        window->grid->central->setCode(program, 3, false);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        window = new KVMainWindow;
        // Building the main window must set the global mainWindow to it; the panel code reaches
        // the window through that global.
        QCOMPARE(mainWindow, window);
        QVERIFY(window->exportPanel);
    }
    void cleanupTestCase()
    {
        // The panel was made with no parent, so the window does not delete it; it goes first
        // because it was given the window's grid.
        delete panel;
        delete window;
    }
    void init()
    {
        // QtTest runs init() before each test function and before each data row, so no recorder
        // setting, failure flag or program carries over from one row to the next.
        setCentralProgram(QStringLiteral("R = X; G = Y; B = T;"));
        makePanel();
    }

    void mainWindowPlacesThePanelBelowTheGrid()
    {
        // The window's own panel, not the one makePanel() builds; it must sit inside the central
        // area and share the window's grid.
        KVExportWindow *own = window->exportPanel;
        QVERIFY(window->centralArea->isAncestorOf(own));
        QCOMPARE(own->grid, window->grid);
        QCOMPARE(own->title(), QStringLiteral("Export"));
    }

    void startsWithTheFirstFormatsSettings()
    {
        // A panel built here has no recorder, so its exporters are only the ones the constructor
        // makes.
        KVExportWindow fresh(nullptr, window->grid);
        QCOMPARE(fresh.formatCombo->count(), fresh.exporters.size());
        for (int i = 0; i < fresh.exporters.size(); ++i)
            QCOMPARE(fresh.formatCombo->itemText(i), fresh.exporters[i]->name());
        // With no exporter there is nothing to select, so the combo's current index is -1.
        QCOMPARE(fresh.formatCombo->currentIndex(), fresh.exporters.isEmpty() ? -1 : 0);
        if (!fresh.exporters.isEmpty() && fresh.exporters[0]->supportsCodecs()) {
            QStringList shown;
            for (int i = 0; i < fresh.codecCombo->count(); ++i)
                shown << fresh.codecCombo->itemText(i);
            QCOMPARE(shown, fresh.exporters[0]->codecs());
            QCOMPARE(fresh.codecCombo->currentIndex(), shown.isEmpty() ? -1 : 0);
        }
        QCOMPARE(fresh.widthSpin->value(), 320);
        QCOMPARE(fresh.heightSpin->value(), 240);
        QCOMPARE(fresh.lengthCombo->currentText(), QStringLiteral("1 sec"));
        QCOMPARE(fresh.framerateCombo->currentText(), QStringLiteral("25 fps"));
        QCOMPARE(fresh.fieldsCombo->currentText(), QStringLiteral("No fields"));
        // Nine preset lengths and five preset frame rates, with "1 sec" and "25 fps" selected.
        QCOMPARE(fresh.lengthCombo->count(), 9);
        QCOMPARE(fresh.framerateCombo->count(), 5);
        QCOMPARE(fresh.fieldsCombo->itemText(2), QStringLiteral("Lower field first"));
        QVERIFY(fresh.lengthCombo->isEditable() && fresh.framerateCombo->isEditable());
        QVERIFY(!fresh.fieldsCombo->isEditable() && !fresh.codecCombo->isEditable());
        QCOMPARE(fresh.codecCombo->sizeAdjustPolicy(), QComboBox::AdjustToContents);
        QCOMPARE(fresh.xLabel->text(), QStringLiteral("  x  "));
        QVERIFY(fresh.widthSpin->parentWidget()->toolTip().startsWith(QStringLiteral("<i>Resolution</i>")));
        QVERIFY(fresh.codecCombo->toolTip().startsWith(QStringLiteral("Specifies <i>Codec</i>")));
        // buttonNamed matches the text together with its '&' mnemonic marker.
        QPushButton *button = buttonNamed(&fresh, QStringLiteral("&Export..."));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Exports current (central) texture to the movie file."));
    }

    void switchesBetweenTheTwoWriters()
    {
        KVExportWindow fresh(nullptr, window->grid);
        // Index 0 is the AVI writer and index 1 the QuickTime writer; other tests pick formats by
        // these numbers.
        QCOMPARE(fresh.formatCombo->itemText(0), QStringLiteral("Windows AVI"));
        QCOMPARE(fresh.formatCombo->itemText(1), QStringLiteral("Apple QuickTime"));
        QCOMPARE(fresh.codecCombo->itemText(0), QStringLiteral("Uncompressed"));

        // The QuickTime writer takes no codec from the panel, so the codec list empties and is
        // disabled, while resolution, frame rate and fields stay in use.
        fresh.formatCombo->setCurrentIndex(1);
        QVERIFY(!fresh.codecCombo->isEnabled() && !fresh.codecLabel->isEnabled());
        QCOMPARE(fresh.codecCombo->count(), 0);
        QVERIFY(fresh.widthSpin->isEnabled() && fresh.framerateCombo->isEnabled() && fresh.fieldsCombo->isEnabled());

        // Going back refills the codec list from the AVI exporter and selects its first entry.
        fresh.formatCombo->setCurrentIndex(0);
        QVERIFY(fresh.codecCombo->isEnabled());
        QCOMPARE(fresh.codecCombo->count(), fresh.exporters[0]->codecs().size());
        QCOMPARE(fresh.codecCombo->currentIndex(), 0);
    }

    void exportsAnAviThatDecodes()
    {
        // The decode check needs ffprobe on the PATH; without it the test is skipped and not
        // failed.
        const QString probe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        if (probe.isEmpty())
            QSKIP("ffprobe is not installed");
        KVExportWindow avi(nullptr, window->grid);
        avi.formatCombo->setCurrentIndex(0);
        // findText gives -1 when no entry has that text, which would leave no codec selected.
        avi.codecCombo->setCurrentIndex(avi.codecCombo->findText(QStringLiteral("Uncompressed")));
        avi.widthSpin->setValue(32);
        avi.heightSpin->setValue(24);
        // 0.4 s at the default 25 fps is 0.4 x 25 = 10 frames, the third number that ffprobe must
        // report.
        avi.lengthCombo->setEditText(QStringLiteral("0.4"));
        DialogDriver driver;
        driver.answer = path(QStringLiteral("movie.avi"));
        avi.doExport();
        QVERIFY(driver.messages.isEmpty());

        QProcess ffprobe;
        // -count_frames makes ffprobe decode every frame, so nb_read_frames counts frames that
        // really decode; csv=p=0 prints only "width,height,frames".
        ffprobe.start(probe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height,nb_read_frames", "-of", "csv=p=0", driver.answer});
        // Allows ffprobe up to 30 seconds.
        QVERIFY(ffprobe.waitForFinished(30000));
        QCOMPARE(ffprobe.readAllStandardOutput().trimmed(), QByteArray("32,24,10"));
    }

    void unavailableFormatCannotBeChosen()
    {
        auto *model = qobject_cast<QStandardItemModel *>(panel->formatCombo->model());
        QVERIFY(model);
        // A format whose exporter is not available stays in the list but greyed out, so it cannot
        // be picked.
        for (int i = 0; i < panel->exporters.size(); ++i) {
            // The recorder was inserted after the constructor had set up the model, so its item
            // says nothing about the rule being checked.
            if (i == 0)
                continue; // inserted by the test after construction
            QCOMPARE(model->item(i)->isEnabled(), panel->exporters[i]->isAvailable());
        }
    }

    void presetsSetBothSpins()
    {
        QMenu *menu = nullptr;
        // If several buttons carried a menu, the last one found would be used; the panel is
        // expected to have just the presets button.
        for (QPushButton *button : panel->findChildren<QPushButton *>()) {
            if (button->menu())
                menu = button->menu();
        }
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        // Fourteen presets, the first 128 x 128 and, as checked after the loop, the last 1920 x
        // 1080.
        QCOMPARE(actions.size(), 14);
        QCOMPARE(actions.first()->text(), QStringLiteral("128 x 128"));
        for (QAction *action : actions) {
            // Each text splits on " x " into width and height, e.g. "128 x 128" gives 128 and 128.
            const QStringList sides = action->text().split(QStringLiteral(" x "));
            action->trigger();
            QCOMPARE(panel->widthSpin->value(), sides[0].toInt());
            QCOMPARE(panel->heightSpin->value(), sides[1].toInt());
        }
        QCOMPARE(panel->widthSpin->value(), 1920);
        QCOMPARE(panel->heightSpin->value(), 1080);

        // A text that does not split into two parts changes nothing; a part that is no
        // number reads 0, which the spin raises to 1.
        QAction odd(QStringLiteral("640 x 480 x 2"));
        // The slot is called by its name and signature, so it has to stay a slot called
        // slotResolutionPresetActivated(QAction *). "640 x 480 x 2" splits into three parts, so
        // the width stays 1920.
        QMetaObject::invokeMethod(panel, "slotResolutionPresetActivated", Q_ARG(QAction *, &odd));
        QCOMPARE(panel->widthSpin->value(), 1920);
        QAction wrong(QStringLiteral("wide x 200"));
        // "wide" converts to 0, which the width spin raises to its minimum of 1, while the height
        // takes 200.
        QMetaObject::invokeMethod(panel, "slotResolutionPresetActivated", Q_ARG(QAction *, &wrong));
        QCOMPARE(panel->widthSpin->value(), 1);
        QCOMPARE(panel->heightSpin->value(), 200);

        // Both spins are bounded to 1..32767, so 0 reads back as 1 and 40000 as 32767.
        panel->widthSpin->setValue(0);
        panel->heightSpin->setValue(40000);
        QCOMPARE(panel->widthSpin->value(), 1);
        QCOMPARE(panel->heightSpin->value(), 32767);
    }

    void widgetsFollowTheCapabilities()
    {
        // An exporter with no capability at all; like the recorder it is handed to the panel's
        // list, and the panel deletes it.
        auto *bare = new RecordingExporter;
        bare->formatName = QStringLiteral("Bare");
        bare->resolution = bare->framerateCap = bare->codecsCap = bare->fieldsCap = false;
        // Appended to both lists at the end, so combo index and exporter index agree for it too.
        panel->exporters.append(bare);
        panel->formatCombo->addItem(bare->name());

        panel->formatCombo->setCurrentIndex(panel->formatCombo->count() - 1);
        // On failure the class name of the widget still enabled is printed.
        for (QWidget *w : std::initializer_list<QWidget *>{panel->codecCombo, panel->codecLabel, panel->framerateCombo,
                                                           panel->framerateLabel, panel->widthSpin, panel->heightSpin,
                                                           panel->resolutionLabel, panel->xLabel, panel->fieldsCombo,
                                                           panel->fieldsLabel})
            QVERIFY2(!w->isEnabled(), w->metaObject()->className());
        // The codec list is emptied when the format takes no codec.
        QCOMPARE(panel->codecCombo->count(), 0);
        // The length stays enabled whatever the format's capabilities are.
        QVERIFY(panel->lengthCombo->isEnabled());

        panel->formatCombo->setCurrentIndex(0);
        for (QWidget *w : std::initializer_list<QWidget *>{panel->codecCombo, panel->codecLabel, panel->framerateCombo,
                                                           panel->widthSpin, panel->heightSpin, panel->fieldsCombo})
            QVERIFY(w->isEnabled());
        // The recorder offers two codecs and the first is selected again after the switch back.
        QCOMPARE(panel->codecCombo->count(), 2);
        QCOMPARE(panel->codecCombo->currentText(), QStringLiteral("First codec"));

        // An index whose text names no exporter changes nothing.
        QMetaObject::invokeMethod(panel, "slotFormatChanged", Q_ARG(int, 99));
        // The codec list filled for index 0 is left as it was, so the slot has to find an exporter
        // before it clears anything.
        QCOMPARE(panel->codecCombo->count(), 2);
        QVERIFY(panel->codecCombo->isEnabled());
    }

    void configuresByCapabilityThenBeginsAndEnds_data()
    {
        QTest::addColumn<bool>("resolution");
        QTest::addColumn<bool>("codecs");
        QTest::addColumn<bool>("framerate");
        QTest::addColumn<bool>("quality");
        QTest::addColumn<bool>("fields");
        QTest::addColumn<QStringList>("settings");
        // With every capability the panel sets resolution, codec, frame rate, quality and fields
        // in that order, before begin; "Second codec" comes from index 1 chosen in the test, and
        // "setFields 0" from the default "No fields".
        QTest::newRow("everything") << true << true << true << true << true
                                    << QStringList{"setResolution 8 6", "setCodec Second codec", "setFramerate 12.5",
                                                   "setQuality 1", "setFields 0"};
        // With no capability no setting reaches the writer, only begin, addFrame and end.
        QTest::newRow("nothing") << false << false << false << false << false << QStringList{};
        QTest::newRow("frame rate and fields") << false << false << true << false << true
                                               << QStringList{"setFramerate 12.5", "setFields 0"};
    }
    void configuresByCapabilityThenBeginsAndEnds()
    {
        QFETCH(bool, resolution);
        QFETCH(bool, codecs);
        QFETCH(bool, framerate);
        QFETCH(bool, quality);
        QFETCH(bool, fields);
        QFETCH(QStringList, settings);
        // The flags are read when the export runs, so changing them after makePanel() is enough.
        recorder->resolution = resolution;
        recorder->codecsCap = codecs;
        recorder->framerateCap = framerate;
        recorder->qualityCap = quality;
        recorder->fieldsCap = fields;
        panel->codecCombo->setCurrentIndex(1);
        // At the default length of 1 sec, 12.5 fps gives 12 whole frames; the last of them starts
        // at 11 / 12.5 = 0.88 s.
        panel->framerateCombo->setEditText(QStringLiteral("12.5")); // typed, never entered

        DialogDriver driver;
        const QString file = path(QStringLiteral("clip.rec"));
        // The recorder's calls list carries a single "addFrame" entry for the run, while frames
        // holds each of the 12 frames.
        const QStringList expected = settings + QStringList{"begin", "addFrame", "end"};
        QCOMPARE(exportWith(driver, file), expected);
        // The panel passes itself as the parent of the writer's settings dialog.
        QCOMPARE(recorder->settingsParent, panel);
        // The movie is written beside the file chosen, and takes its place at the end.
        QCOMPARE(QFileInfo(recorder->beginPath).absolutePath(), dir.path());
        // The path given to begin is a different file in the chosen folder; once end has run it is
        // gone and the chosen name is a regular file.
        QVERIFY(!QFileInfo::exists(recorder->beginPath));
        QVERIFY(QFileInfo(file).isFile());
        QCOMPARE(recorder->frames.size(), 12);
        QCOMPARE(recorder->frames[0].width, 8);
        QCOMPARE(recorder->frames[0].height, 6);
        QCOMPARE(recorder->frames[11].startSec, 11 / 12.5);
        QVERIFY(driver.messages.isEmpty());
        QCOMPARE(driver.caption, QStringLiteral("Select output file"));
        // The dialog shows the filter with its blanks folded.
        QCOMPARE(driver.filters, QStringList{"Recording (*.rec)"});
    }

    void failedBeginEndsWithoutFrames()
    {
        // A begin that fails: no frame is added, and the panel does not call end either.
        recorder->beginResult = false;
        recorder->lastError = QStringLiteral("device busy");
        DialogDriver driver;
        const QStringList calls = exportWith(driver, path(QStringLiteral("busy.rec")));
        QCOMPARE(calls.last(), QStringLiteral("begin"));
        // Neither the working file nor the chosen name is left behind, and no progress dialog
        // remains as a child of the panel.
        QVERIFY(!QFileInfo::exists(recorder->beginPath));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("busy.rec"))));
        QVERIFY(!panel->findChild<QProgressDialog *>());
        // The writer's lastError goes in bold into the failure box text.
        QCOMPARE(driver.messages, QStringList{"Export failed|Export error occured:<br><br><b>device busy</b>"});
    }

    void failedAddFrameStillEnds_data()
    {
        QTest::addColumn<QString>("lastError");
        QTest::newRow("with a reason") << "disk full";
        QTest::newRow("writer without reasons") << "";
    }
    void failedAddFrameStillEnds()
    {
        QFETCH(QString, lastError);
        // The fifth frame, number 4, fails, so frameCalls is 5: frames 0 to 3 succeed before the
        // failure stops the loop.
        recorder->failAddFrameAt = 4;
        recorder->lastError = lastError;
        DialogDriver driver;
        const QStringList calls = exportWith(driver, path(QStringLiteral("full.rec")));
        // end is still called after the failing addFrame, so the writer gets to close its file.
        QCOMPARE(calls.mid(calls.size() - 2), (QStringList{"addFrame", "end"}));
        QCOMPARE(recorder->frameCalls, 5);
        // An empty lastError leaves the bold part empty but keeps the note that the file was
        // removed.
        QCOMPARE(driver.messages, QStringList{"Export failed|Export error occured:<br><br><b>" + lastError
                                              + "<br><br>Nothing of it would play: the file was removed.</b>"});
    }

    void abortEndsWithoutMessage()
    {
        // The progress dialog is looked for among the panel's children, so the panel has to make
        // it with itself as parent.
        recorder->onAddFrame = [this](int number) {
            if (number == 2)
                panel->findChild<QProgressDialog *>()->cancel();
        };
        DialogDriver driver;
        // A cancel ends the export through end like a finished one, and is no error, so no box is
        // shown.
        QCOMPARE(exportWith(driver, path(QStringLiteral("abort.rec"))).last(), QStringLiteral("end"));
        // Cancelling during frame 2 still leaves 4 recorded frames before the loop stops.
        QCOMPARE(recorder->frames.size(), 4);
        QVERIFY(driver.messages.isEmpty());
    }

    void lengthTextsGiveFrameCounts_data()
    {
        QTest::addColumn<QString>("length");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("frames");
        // At 25 fps, lengths of "0", "0.03" (0.03 x 25 = 0.75 frames) and "abc" all give the 25
        // frames of one second.
        QTest::newRow("0") << "0" << "25 fps" << 25;
        QTest::newRow("0.03") << "0.03" << "25 fps" << 25;
        QTest::newRow("abc") << "abc" << "25 fps" << 25;
        QTest::newRow("0.04") << "0.04" << "25 fps" << 1;
        // " sec" after the number is accepted: 4 x 25 = 100 frames, and 4.6 x 25 = 115.
        QTest::newRow("4 sec") << "4 sec" << "25 fps" << 100;
        QTest::newRow("4.6") << "4.6" << "25 fps" << 115;
        // Frame counts round down: 1 s at 29.97 fps gives 29 frames.
        QTest::newRow("29.97 fps") << "1 sec" << "29.97 fps" << 29;
        // 5000 s is cut to an hour, so 3600 x 0.01 = 36 frames.
        QTest::newRow("5000, bounded to an hour") << "5000" << "0.01" << 36;
    }
    void lengthTextsGiveFrameCounts()
    {
        QFETCH(QString, length);
        QFETCH(QString, rate);
        QFETCH(int, frames);
        // A 1 x 1 frame without kept pixels keeps a run of up to 115 frames light.
        panel->widthSpin->setValue(1);
        panel->heightSpin->setValue(1);
        panel->lengthCombo->setEditText(length);
        panel->framerateCombo->setEditText(rate);
        recorder->keepPixels = false;
        DialogDriver driver;
        exportWith(driver, path(QStringLiteral("length.rec")));
        QCOMPARE(recorder->frames.size(), frames);
        // The time given to each frame is its place in the movie between 0 and 1: for 25 frames
        // the last is 24 x (1 / 25) = 0.96; the float cast matches the stored precision.
        QCOMPARE(recorder->frames.last().time, float((frames - 1) * (1.0 / frames)));
        QVERIFY(driver.messages.isEmpty());
    }

    void refusesRateZeroAndHugeFrames_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("reason");
        // "0" and "fps" are no usable rate; 0.5 fps over the default 1 s gives 0 frames; the huge
        // rate gives too many frames to write.
        QTest::newRow("rate 0") << "0" << 8 << "frame rate";
        QTest::newRow("rate fps") << "fps" << 8 << "frame rate";
        QTest::newRow("no frame") << "0.5" << 8 << "0.5 fps over 1 s gives no frame: the movie needs at least one.";
        QTest::newRow("too many frames") << "9999999999" << 8 << "Too many frames";
        // Square frames of 32767 and of 16400 pixels a side are refused for their size before any
        // writer is told anything.
        QTest::newRow("frame over 2 GB") << "25" << 32767 << "too large";
        QTest::newRow("frame too large to decode") << "25" << 16400 << "cannot decode";
    }
    void refusesRateZeroAndHugeFrames()
    {
        QFETCH(QString, rate);
        QFETCH(int, side);
        QFETCH(QString, reason);
        panel->framerateCombo->setEditText(rate);
        panel->widthSpin->setValue(side);
        panel->heightSpin->setValue(side);
        // lastExportPath is the global the file dialog starts from; a refused export must not
        // change it.
        const QString before = lastExportPath;
        DialogDriver driver;
        // Nothing reaches the writer, not even its settings, and the file dialog is never shown.
        QVERIFY(exportWith(driver, path(QStringLiteral("never.rec"))).isEmpty());
        QCOMPARE(driver.fileDialogs, 0);
        QCOMPARE(driver.messages.size(), 1);
        QVERIFY2(driver.messages[0].startsWith(QStringLiteral("Export failed|Export error occured:<br><br><b>"))
                     && driver.messages[0].contains(reason),
                 qPrintable(driver.messages[0]));
        QCOMPARE(lastExportPath, before);
    }

    void frameMemoryRunningOutIsReported()
    {
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer needs far more address space than the tight limit below leaves, so the
        // test is skipped under it.
        QSKIP("AddressSanitizer reserves more address space than the limit allows");
#endif
        // Leave far less address space than one 12000 x 12000 frame needs.
        QFile statm(QStringLiteral("/proc/self/statm"));
        QVERIFY(statm.open(QIODevice::ReadOnly));
        // The first field of /proc/self/statm is the process's whole virtual size in pages; times
        // the page size it gives the bytes in use.
        const rlim_t used = statm.readAll().split(' ').value(0).toULongLong() * rlim_t(sysconf(_SC_PAGESIZE));
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_AS, &saved), 0);
        rlimit tight = saved;
        // The limit is set to what is in use plus 256 MiB (256 << 20 bytes).
        tight.rlim_cur = used + (rlim_t(256) << 20);
        QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);

        panel->widthSpin->setValue(12000);
        panel->heightSpin->setValue(12000);
        DialogDriver driver;
        const QString file = path(QStringLiteral("huge.rec"));
        const QStringList calls = exportWith(driver, file);
        // The old limit comes back right after the export and before any check, because a failing
        // QCOMPARE returns at once and would leave later tests under the tight limit.
        setrlimit(RLIMIT_AS, &saved);

        // The first five calls are the recorder's settings; begin is then followed by end with no
        // addFrame, since the frame memory could not be had.
        QCOMPARE(calls.mid(5), (QStringList{"begin", "end"}));
        QCOMPARE(driver.messages,
                 QStringList{"Export failed|Export error occured:<br><br><b>Memory allocation error<br><br>Nothing of it would play: the file was removed.</b>"});
    }

    void rememberedPathFollowsTheChoice()
    {
        DialogDriver driver;
        // Cancelled: the writer was told the settings, and nothing more happens.
        QVERIFY(!exportWith(driver, QString()).join(' ').contains(QStringLiteral("begin")));
        const QString before = lastExportPath;

        // The folder has to exist, since the working file is written beside the chosen name.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
        exportWith(driver, path(QStringLiteral("out/clip.avi")));
        // The path is remembered without its last suffix: "out/clip.avi" is kept as "out/clip".
        QCOMPARE(lastExportPath, path(QStringLiteral("out/clip")));
        QVERIFY(before != lastExportPath);

        exportWith(driver, path(QStringLiteral("a.b.mov")));
        // The next file dialog starts in the remembered folder with the remembered name.
        QCOMPARE(driver.startDirectory, path(QStringLiteral("out")));
        QCOMPARE(QFileInfo(driver.startName).fileName(), QStringLiteral("clip"));
        // Only the last suffix goes: "a.b.mov" is remembered as "a.b".
        QCOMPARE(lastExportPath, path(QStringLiteral("a.b")));

        // calls adds up over the test's exports; cleared, an earlier "begin" cannot hide whether
        // the cancelled one began.
        recorder->calls.clear();
        QVERIFY(!exportWith(driver, QString()).join(' ').contains(QStringLiteral("begin"))); // a later cancel keeps it
        QCOMPARE(lastExportPath, path(QStringLiteral("a.b")));
    }

    void fieldsComeFromTheFieldList()
    {
        // Index 2 is "Lower field first", handed to the writer as "setFields 2".
        panel->fieldsCombo->setCurrentIndex(2);
        // 4 fps over the default 1 s gives 4 frames.
        panel->framerateCombo->setEditText(QStringLiteral("4"));
        DialogDriver driver;
        QVERIFY(exportWith(driver, path(QStringLiteral("fields.rec"))).contains(QStringLiteral("setFields 2")));
        QCOMPARE(recorder->frames.size(), 4);
        for (int k = 0; k < 4; ++k)
            QCOMPARE(recorder->frames[k].time, float(k * 0.25 + 0.125));
    }

    // A program that does not compile would give a movie without frames: the export is
    // refused before a file is asked for, with the compiler's reason.
    void programThatDoesNotCompileIsRefused()
    {
        setCentralProgram(QStringLiteral("R = ;"));
        // renderProgram writes the compiler's reason into this zeroed 256-byte buffer, and the box
        // has to carry that reason word for word.
        char compileError[256] = {};
        QVERIFY(!renderProgram(window->grid->central->source, 0, 1, 1, compileError));
        DialogDriver driver;
        QVERIFY(exportWith(driver, path(QStringLiteral("broken.rec"))).isEmpty());
        QCOMPARE(driver.fileDialogs, 0);
        QCOMPARE(driver.messages, QStringList{"Export failed|Export error occured:<br><br><b>"
                                              + QString::fromLocal8Bit(compileError) + "</b>"});
    }

    // The writer finishes its file at the end; a failure there is reported like a failed frame.
    void failedEndIsReported()
    {
        // All 25 frames of the default second reach the writer before end fails.
        recorder->endResult = false;
        recorder->lastError = QStringLiteral("disk full");
        DialogDriver driver;
        QCOMPARE(exportWith(driver, path(QStringLiteral("end.rec"))).last(), QStringLiteral("end"));
        QCOMPARE(recorder->frames.size(), 25);
        QCOMPARE(driver.messages,
                 QStringList{"Export failed|Export error occured:<br><br><b>disk full<br><br>Nothing of it would play: the file was removed.</b>"});
    }

    // The MOV writer through the panel: a frame wider than its compressor takes is refused
    // with the reason, before any file is made.
    void movieWriterSaysWhyItCannotBegin()
    {
        KVExportWindow mov(nullptr, window->grid);
        // Index 1 is the QuickTime writer; 8192 is one pixel above the 8191 its compressor takes.
        mov.formatCombo->setCurrentIndex(1);
        mov.widthSpin->setValue(8192);
        mov.heightSpin->setValue(2);
        DialogDriver driver;
        driver.answer = path(QStringLiteral("wide.mov"));
        mov.doExport();
        // The refusal comes before anything is written at the chosen name.
        QVERIFY(!QFile::exists(driver.answer));
        QCOMPARE(driver.messages, QStringList{"Export failed|Export error occured:<br><br><b>The width 8192 is above "
                                              "the compressor's limit of 8191 pixels.</b>"});
    }

    // The MOV writer through the panel: a disk that fills up when the movie is written at the
    // end gives the failure box with the reason; the same export with room to spare gives
    // none.
    void movieWriterFullDiskAtTheEnd()
    {
        KVExportWindow mov(nullptr, window->grid);
        mov.formatCombo->setCurrentIndex(1);
        QCOMPARE(mov.formatCombo->currentText(), QStringLiteral("Apple QuickTime"));
        mov.widthSpin->setValue(16);
        mov.heightSpin->setValue(12);
        DialogDriver driver;
        driver.answer = path(QStringLiteral("whole.mov"));
        mov.doExport();
        // A first export with no size limit gives no failure box, and the compression dialog shown
        // along the way is recorded under driver.others.
        QCOMPARE(driver.messages, QStringList());
        QCOMPARE(driver.others, QStringList{"Compression Settings"});

        driver.answer = path(QStringLiteral("cut.mov"));
        {
            // The limit is 16 bytes short of the whole movie, so the same export under another
            // name fails only as the end of the file is written; the limit lasts for this block
            // only.
            FileSizeLimit limit(QFileInfo(path(QStringLiteral("whole.mov"))).size() - 16);
            mov.doExport();
        }
        QCOMPARE(driver.messages,
                 QStringList{"Export failed|Export error occured:<br><br><b>The movie could not be written: "
                             + QString::fromLocal8Bit(std::strerror(EFBIG))
                             + ".<br><br>Nothing of it would play: the file was removed.</b>"});
        // The cut-off movie is removed from the chosen path.
        QVERIFY(!QFileInfo::exists(driver.answer));
    }

    // What a writer or its encoder cannot write is refused with the reason before the file
    // dialog, and nothing is written.
    void writerLimitsAreKnownBeforeTheFileDialog_data()
    {
        QTest::addColumn<int>("format"); // 0 AVI, 1 MOV
        // AVI rows pick the codec in the panel; MOV rows with a codec make the compression dialog
        // answer with that four-character code.
        QTest::addColumn<QString>("codec"); // AVI: the panel's; MOV: the dialog's choice
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("reason");
        const QString notCoded = QStringLiteral("cannot code frames of this size");
        // MPEG-4 is refused for a side of 8192 in either direction, and HuffYUV at 13400 x 13400
        // for its packet size.
        QTest::newRow("AVI MPEG-4 8192 wide") << 0 << "MPEG-4 Part 2" << 8192 << 64 << "25" << notCoded;
        QTest::newRow("AVI MPEG-4 8192 high") << 0 << "MPEG-4 Part 2" << 64 << 8192 << "25" << notCoded;
        QTest::newRow("AVI H.264 32766 x 64") << 0 << "H.264" << 32766 << 64 << "25" << notCoded;
        QTest::newRow("AVI HuffYUV, packet over 2 GB") << 0 << "HuffYUV lossless" << 13400 << 13400 << "25"
                                                       << notCoded;
        // At 16255 x 16256 the encoders could write the frame but it could not be decoded, so the
        // export is refused.
        QTest::newRow("AVI HuffYUV 16255 x 16256") << 0 << "HuffYUV lossless" << 16255 << 16256 << "25"
                                                   << "cannot decode";
        QTest::newRow("AVI Motion JPEG 16255 x 16256") << 0 << "Motion JPEG" << 16255 << 16256 << "25"
                                                       << "cannot decode";
        // AVI needs frames of at least 20 x 20 and at most 1000 fps, so 1000.5 is refused too; the
        // QuickTime writer allows up to 600 fps.
        QTest::newRow("AVI under 20 x 20") << 0 << "Uncompressed" << 19 << 100 << "25" << "at least 20 x 20";
        QTest::newRow("AVI 2000 fps") << 0 << "Uncompressed" << 32 << 32 << "2000"
                                      << "at most 1000 frames per second; 2000 is too many";
        QTest::newRow("AVI 1000.5 fps") << 0 << "Uncompressed" << 32 << 32 << "1000.5"
                                        << "at most 1000 frames per second";
        QTest::newRow("MOV wider than 8191") << 1 << "" << 8192 << 2 << "25"
                                             << "The width 8192 is above the compressor's limit of 8191 pixels.";
        QTest::newRow("MOV above 600 fps") << 1 << "" << 32 << 32 << "601"
                                           << "at most 600 frames per second; 601 is too many";
        QTest::newRow("MOV MPEG-4 64 x 8200") << 1 << "mp4v" << 64 << 8200 << "25"
                                              << "The compressor MPEG-4 Part 2 cannot code frames of 64 x 8200";
    }
    void writerLimitsAreKnownBeforeTheFileDialog()
    {
        QFETCH(int, format);
        QFETCH(QString, codec);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, rate);
        QFETCH(QString, reason);
        KVExportWindow own(nullptr, window->grid);
        own.formatCombo->setCurrentIndex(format);
        if (format == 0) {
            // On a combo that cannot be edited this selects the matching entry only if there is
            // one, so a different current text means this build lacks the compressor.
            own.codecCombo->setCurrentText(codec);
            if (own.codecCombo->currentText() != codec)
                QSKIP("compressor not available");
        } else if (!codec.isEmpty()) {
            const std::uint32_t type = movie::fourCC("mp4v");
            if (!movie::findCompressor(type))
                QSKIP("compressor not available");
            // The compression dialog is answered with the mp4v compressor instead of being shown.
            movie::setSettingsRequest([type](movie::CompressionSettings &s) {
                s.spatial.codecType = type;
                return true;
            });
        }
        own.widthSpin->setValue(width);
        own.heightSpin->setValue(height);
        own.framerateCombo->setEditText(rate);
        DialogDriver driver;
        driver.answer = path(QStringLiteral("refused.") + (format == 0 ? "avi" : "mov"));
        own.doExport();
        // The answer is withdrawn before any check, since a failing check returns at once and
        // would leave it in place for later tests.
        movie::setSettingsRequest({});
        QCOMPARE(driver.fileDialogs, 0);
        QCOMPARE(driver.messages.size(), 1);
        QVERIFY2(driver.messages[0].contains(reason), qPrintable(driver.messages[0]));
        QVERIFY(!QFileInfo::exists(driver.answer));
    }

    // A cancel in the writer's settings dialog ends the export as quietly as one in the file
    // dialog, and an existing movie of the chosen name stays as it was, in both formats.
    void cancelledSettingsLeaveTheOldMovie_data()
    {
        QTest::addColumn<int>("format");
        // The AVI name is typed without its extension and the panel adds ".avi"; the MOV name is
        // typed whole.
        QTest::addColumn<QString>("typed"); // as typed in the file dialog
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("AVI encoder") << 0 << "keep" << "keep.avi" << "Encoder";
        QTest::newRow("MOV compression") << 1 << "keep.mov" << "keep.mov" << "Compression Settings";
    }
    void cancelledSettingsLeaveTheOldMovie()
    {
        QFETCH(int, format);
        QFETCH(QString, typed);
        QFETCH(QString, file);
        QFETCH(QString, dialog);
        KVExportWindow own(nullptr, window->grid);
        own.formatCombo->setCurrentIndex(format);
        // With Motion JPEG chosen, the AVI row expects an "Encoder" dialog to be shown.
        if (format == 0)
            own.codecCombo->setCurrentText(QStringLiteral("Motion JPEG"));
        own.widthSpin->setValue(32);
        own.heightSpin->setValue(32);
        QFile old(path(file));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier movie");
        old.close();
        DialogDriver driver;
        // Dialogs other than messages and file dialogs are cancelled rather than accepted.
        driver.acceptOthers = false;
        driver.replace = true;
        driver.answer = path(typed);
        own.doExport();
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an earlier movie"));
        QVERIFY2(driver.messages.isEmpty(), qPrintable(driver.messages.join('\n')));
        QCOMPARE(driver.others, QStringList{dialog});
        QCOMPARE(driver.fileDialogs, 0); // asked before the file
    }

    // A disk that fills up leaves no file that plays nothing, and the message gives the
    // system's reason.
    void fullDiskLeavesNoUnplayableFile_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("file");
        QTest::newRow("AVI") << 0 << "full.avi";
        QTest::newRow("MOV") << 1 << "full.mov";
    }
    void fullDiskLeavesNoUnplayableFile()
    {
        QFETCH(int, format);
        QFETCH(QString, file);
        KVExportWindow own(nullptr, window->grid);
        own.formatCombo->setCurrentIndex(format);
        own.widthSpin->setValue(64);
        own.heightSpin->setValue(48);
        DialogDriver driver;
        driver.answer = path(file);
        {
            // Writes past 40000 bytes fail; one second at 25 fps of 64 x 48 frames needs more than
            // that, and the limit ends with the block.
            FileSizeLimit limit(40000); // some frames of 64 x 48
            own.doExport();
        }
        QCOMPARE(driver.messages.size(), 1);
        // The box carries the system's text for a file too large, followed by the note that the
        // file was removed.
        QVERIFY2(driver.messages[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
                 qPrintable(driver.messages[0]));
        QVERIFY2(driver.messages[0].contains(QStringLiteral("the file was removed")), qPrintable(driver.messages[0]));
        QVERIFY(!QFileInfo::exists(driver.answer));
    }

    // After a failure an earlier movie at the path stays as it was, through a link too, and the
    // new file goes; with none there, the new file stays when it plays its first frames (the
    // message says how many) and goes when it plays nothing.
    void failedExportKeepsOnlyPlayableFiles_data()
    {
        // "written" is how many frames the failed file would still play; -1 stands for a file its
        // writer never finished.
        QTest::addColumn<qint64>("written");
        QTest::addColumn<QString>("old"); // what is at the path: "", "movie" or "link"
        QTest::addColumn<QString>("said");
        QTest::newRow("plays 4 frames") << qint64(4) << "" << "The movie holds its first 4 frames.";
        QTest::newRow("plays 1 frame") << qint64(1) << "" << "The movie holds its first frame.";
        QTest::newRow("plays nothing") << qint64(0) << "" << "the file was removed";
        QTest::newRow("not finished") << qint64(-1) << "" << "the file was removed";
        QTest::newRow("over a movie, plays 4") << qint64(4) << "movie" << "was kept as it was";
        QTest::newRow("over a movie, not finished") << qint64(-1) << "movie" << "was kept as it was";
        QTest::newRow("through a link") << qint64(4) << "link" << "was kept as it was";
    }
    void failedExportKeepsOnlyPlayableFiles()
    {
        QFETCH(qint64, written);
        QFETCH(QString, old);
        QFETCH(QString, said);
        QTemporaryDir here;
        const QString file = here.filePath(QStringLiteral("failed.rec"));
        const QString target = here.filePath(QStringLiteral("target.rec"));
        // Through a link the earlier movie lives at the target and the chosen name is only the
        // link to it.
        QFile earlier(old == QLatin1String("link") ? target : file);
        if (!old.isEmpty()) {
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier movie");
            earlier.close();
        }
        if (old == QLatin1String("link"))
            QVERIFY(QFile::link(target, file));
        // The recorder writes what a writer would into the file it was given.
        recorder->onAddFrame = [&](int number) {
            QFile made(recorder->beginPath);
            if (number == 0 && !(made.open(QIODevice::WriteOnly) && made.write("a new movie") > 0))
                qWarning("no file made");
        };
        // The fifth frame fails and the recorder reports "written" frames as playable.
        recorder->failAddFrameAt = 4;
        recorder->framesInFile = written;
        recorder->lastError = QStringLiteral("disk full");
        DialogDriver driver;
        driver.replace = true;
        exportWith(driver, file);
        QVERIFY(driver.messages.last().startsWith(QStringLiteral("Export failed|")));
        QVERIFY2(driver.messages.last().contains("<b>disk full") && driver.messages.last().contains(said),
                 qPrintable(driver.messages.last()));
        // A link at the chosen name stays a link; it is not replaced by a file.
        QCOMPARE(QFileInfo(file).isSymLink(), old == QLatin1String("link"));
        QFile result(file);
        if (!old.isEmpty()) {
            QVERIFY(earlier.open(QIODevice::ReadOnly));
            QCOMPARE(earlier.readAll(), QByteArray("an earlier movie"));
        } else if (written > 0) {
            QVERIFY(result.open(QIODevice::ReadOnly));
            QCOMPARE(result.readAll(), QByteArray("a new movie"));
        } else {
            QVERIFY(!result.exists());
        }
        // Nothing else is left in the folder.
        const int expected = old.isEmpty() ? (written > 0 ? 1 : 0) : (old == QLatin1String("link") ? 2 : 1);
        QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), expected);
    }

    void rendersTheCentralColouredProgram()
    {
        // The program is set once under GBR output and again under RGB, so the central's cached
        // image is the one made under RGB.
        setCentralProgram(QStringLiteral("R = 1; G = 0; B = 0;"));
        window->outputMode = QStringLiteral("GBR");
        setCentralProgram(QStringLiteral("R = 1; G = 0; B = 0;"));
        window->outputMode = QStringLiteral("RGB");
        DialogDriver driver;
        exportWith(driver, path(QStringLiteral("colour.rec")));
        QVERIFY(!recorder->frames.isEmpty());
        // The export has to match what the central shows for its current frame, read from its
        // render cache.
        const RenderedImage *shown = window->grid->central->cachedRecord(window->grid->central->currentFrame());
        QVERIFY(shown);
        const QByteArray &pixels = recorder->frames[0].pixels;
        // The first four bytes of the first exported frame must equal the cached image's first
        // four bytes.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(shown->pixels), 4), pixels.left(4));
        QVERIFY(pixels.left(4) != QByteArray("\x00\x00\xff\xff", 4)); // not the uncoloured red
    }
};

QTEST_MAIN(TestExportWindow)
#include "tst_exportwindow.moc"
