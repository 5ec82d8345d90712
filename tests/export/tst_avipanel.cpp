// The central texture exported to AVI through the real export panel, read back with
// libavformat and compared with the frames the texture renders to.

#include "avidecode.h"
#include "dialogdriver.h"
#include "exporttexture.h"
#include "aviexporter.h"
#include "exportwindow.h"
#include "language/renderedimage.h"
#include "mainwindow.h"
#include "previewwindow.h"
#include "workarea.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Drives one main window's export panel end to end: initTestCase builds the window and loads the
// export texture into the central cell, and each test sets panel controls, then calls doExport
// while a DialogDriver answers the dialogs it raises. The driver records message boxes as
// "title|text", other windows shown, and file dialogs opened, so tests check what a user would see
// and whether a file appeared. Panel settings carry over from one test to the next. The H.264 test
// puts the fields combo back to 0 after each export. All files go into one temporary directory.
class TestAviPanel : public QObject
{
    Q_OBJECT

private:
    // Deleted in cleanupTestCase; panel points into it and is unusable after that.
    KVMainWindow *window = nullptr;
    KVExportWindow *panel = nullptr;
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        window = new KVMainWindow;
        panel = window->exportPanel;
        QVERIFY(panel);
        // The texture must be set before any export, since exportsCentralTexture renders the
        // central cell's source to get the expected frames.
        window->grid->central->setCode(QString::fromLatin1(kExportTexture), 3, false);
        // Every test expects .avi output, so the AVI writer must be the default format.
        QCOMPARE(panel->formatCombo->currentText(), QStringLiteral("Windows AVI"));
    }
    void cleanupTestCase() { delete window; }

    void exportsCentralTexture_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // Codec names come from the writer's own list by position, pairing each kind of codec with
        // an odd and an even frame size.
        const QStringList codecs = AVIExporter().codecs();
        QTest::newRow("Uncompressed odd") << codecs.value(0) << 123 << 77;
        QTest::newRow("lossless even") << codecs.value(1) << 96 << 54;
        QTest::newRow("lossy odd") << QStringLiteral("Motion JPEG") << 81 << 45;
        QTest::newRow("lossy even") << codecs.last() << 82 << 46;
    }

    void exportsCentralTexture()
    {
        QFETCH(QString, codec);
        QFETCH(int, width);
        QFETCH(int, height);
        panel->codecCombo->setCurrentText(codec);
        // setCurrentText leaves the combo unchanged when no item has that text, so this checks the
        // codec is offered.
        QCOMPARE(panel->codecCombo->currentText(), codec);
        panel->widthSpin->setValue(width);
        panel->heightSpin->setValue(height);
        panel->lengthCombo->setCurrentText(QStringLiteral("1 sec"));
        panel->framerateCombo->setCurrentText(QStringLiteral("15 fps"));
        DialogDriver driver;
        // The driver types this into the file dialog; with no extension typed, the movie lands at
        // this path plus ".avi".
        driver.answer = dir.filePath(QStringLiteral("central-%1").arg(width)); // the writer adds ".avi"
        panel->doExport();
        QVERIFY2(driver.messages.isEmpty(), qPrintable(driver.messages.join('\n')));
        // Each codec but Uncompressed shows an "Encoder" window, which the driver records in
        // others.
        QCOMPARE(driver.others, codec == QLatin1String("Uncompressed") ? QStringList() : QStringList{"Encoder"});

        const DecodedMovie movie = decodeMovie(driver.answer + ".avi");
        QVERIFY2(movie.error.isEmpty(), qPrintable(movie.error));
        QCOMPARE(movie.width, width);
        QCOMPARE(movie.height, height);
        QCOMPARE(movie.rate, 15.0);
        // One second at 15 fps gives 15 frames.
        QCOMPARE(movie.frames.size(), 15);
        const QByteArray program = window->grid->central->source;
        for (int k = 0; k < 15; ++k) {
            char error[256] = {};
            // Frame k is rendered at k / 15 seconds, so frame 3 at 0.2.
            RenderedImage *image = renderProgram(program.constData(), k / 15.0, width, height, error);
            QVERIFY(image);
            const QByteArray expected = pictureOf(image->pixels, width, height);
            freeRenderedImage(image);
            // Uncompressed and lossless frames must match byte for byte; lossy ones need at least
            // 30 dB PSNR.
            if (codec == QLatin1String("Uncompressed") || codec.contains(QLatin1String("lossless")))
                QVERIFY2(movie.frames[k] == expected, qPrintable(QString::number(k)));
            else
                QVERIFY2(psnr(movie.frames[k], expected) >= 30, qPrintable(QString::number(k)));
        }
    }

    void sizesTheCompressorCannotCodeAreRefusedBeforeTheFileDialog_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fields");
        QTest::addColumn<QString>("reason");
        QTest::newRow("odd width") << 321 << 240 << 0 << "even frame width";
        // An odd height is refused with the same message text as an odd width.
        QTest::newRow("odd height") << 320 << 241 << 0 << "even frame width";
        // With fields, 242 lines (4n + 2) is refused while 240 lines passes in the last row.
        QTest::newRow("fields, height 4n + 2") << 320 << 242 << 1 << "height that 4 divides";
        QTest::newRow("even, fields") << 320 << 240 << 2 << "";
    }
    void sizesTheCompressorCannotCodeAreRefusedBeforeTheFileDialog()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, fields);
        QFETCH(QString, reason);
        if (!AVIExporter().codecs().contains(QStringLiteral("H.264")))
            QSKIP("this libavcodec has no H.264 encoder");
        panel->codecCombo->setCurrentText(QStringLiteral("H.264"));
        panel->widthSpin->setValue(width);
        panel->heightSpin->setValue(height);
        panel->fieldsCombo->setCurrentIndex(fields);
        panel->lengthCombo->setCurrentText(QStringLiteral("1 sec"));
        panel->framerateCombo->setCurrentText(QStringLiteral("5 fps"));
        DialogDriver driver;
        driver.answer = dir.filePath(QStringLiteral("h264-%1x%2").arg(width).arg(height));
        panel->doExport();
        // Reset straight after the export, before any check can fail, so later tests do not
        // inherit fields.
        panel->fieldsCombo->setCurrentIndex(0);
        if (reason.isEmpty()) {
            QVERIFY2(driver.messages.isEmpty(), qPrintable(driver.messages.join('\n')));
            QCOMPARE(driver.fileDialogs, 1);
            return;
        }
        // A refused size shows one message and never opens the file dialog or writes a file.
        QCOMPARE(driver.fileDialogs, 0);
        QCOMPARE(driver.messages.size(), 1);
        QVERIFY2(driver.messages.first().contains(reason), qPrintable(driver.messages.first()));
        QVERIFY(!QFileInfo::exists(driver.answer + ".avi"));
    }

    void tooSmallShowsExportFailed()
    {
        panel->codecCombo->setCurrentIndex(0);
        // 19 is just under the 20 x 20 minimum the message names.
        panel->widthSpin->setValue(19);
        panel->heightSpin->setValue(100);
        DialogDriver driver;
        driver.answer = dir.filePath(QStringLiteral("small.avi"));
        panel->doExport();
        QCOMPARE(driver.messages.size(), 1);
        const QString message = driver.messages.first();
        QVERIFY(message.startsWith(QStringLiteral("Export failed|Export error occured:<br><br><b>")));
        // The text after the first "<b>" with its last 4 characters removed, which drops the
        // closing "</b>".
        const QString reason = message.section(QStringLiteral("<b>"), 1).chopped(4);
        QVERIFY2(reason.contains(QLatin1String("20 x 20")), qPrintable(reason));
        QVERIFY(!QFileInfo::exists(driver.answer));
    }

    void movieOfTheTypedNameIsReplacedOnlyWhenConfirmed()
    {
        // "kept" is typed: the writer would write kept.avi, which the dialog did not ask about.
        const QString kept = dir.filePath(QStringLiteral("kept"));
        QFile old(kept + ".avi");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier movie");
        old.close();
        panel->codecCombo->setCurrentIndex(0);
        panel->widthSpin->setValue(32);
        panel->heightSpin->setValue(32);
        panel->fieldsCombo->setCurrentIndex(0);
        DialogDriver driver; // answers the question with its default, No
        driver.answer = kept;
        panel->doExport();
        // The replace question names kept.avi, the file the writer would write.
        QCOMPARE(driver.messages,
                 QStringList{"Select output file|kept.avi already exists.\nDo you want to replace it?"});
        QVERIFY(driver.others.isEmpty()); // nothing was begun
        QVERIFY(old.open(QIODevice::ReadOnly));
        // Declining leaves the earlier file's bytes untouched.
        QCOMPARE(old.readAll(), QByteArray("an earlier movie"));
    }
};

QTEST_MAIN(TestAviPanel)
#include "tst_avipanel.moc"
