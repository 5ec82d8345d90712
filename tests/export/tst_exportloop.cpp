// The export's frame loop, its helpers and the render worker, driven with a recording
// exporter and programs of the tests' own (no main window).

#include "exportloop.h"
#include "interlace.h"
#include "makerthread.h"
#include "recordingexporter.h"
#include "renderahead.h"

#include "crt/processors.h"
#include "crt/random.h"
#include "language/renderedimage.h"

#include <QProgressDialog>
#include <QScreen>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Checks the export's frame loop and its helpers by running runExportLoop on jobs built by job(),
// with a RecordingExporter that stores every frame it is handed. Each slot runs after init() has
// reset the recorder and the error buffer, so no frames or hooks carry over between tests. Hooks
// such as onAddFrame run inside the loop, which lets a test read the progress dialog, cancel it or
// count render starts while frames are added. The helpers for parsing numbers, bounding lengths,
// counting frames, vetting settings, interlacing and sizing the render-ahead window are tested
// directly. So are the worker calls startRenderJob and waitRenderJob.
struct FrameDeleter {
    void operator()(RenderedImage *image) const { freeRenderedImage(image); }
};
using FramePtr = std::unique_ptr<RenderedImage, FrameDeleter>;

// A frame record of the tests' own, each row filled with one byte value.
struct RowFrame {
    // Allocates width*height*4 bytes and fills row r with the byte base + r, so every row can be
    // recognised. For example, base 10 and height 4 give the rows 10, 11, 12 and 13; memset keeps
    // only the low 8 bits, so values past 255 wrap.
    explicit RowFrame(int width, int height, std::uint8_t base)
        : bytes(std::size_t(width) * height * 4)
    {
        // The image's pixel pointer aliases bytes, so the RowFrame has to stay alive and unmoved
        // for as long as the image is used.
        image = {0, 0, std::int16_t(width), std::int16_t(height), bytes.data(), nullptr, 0, 0.0f};
        for (int r = 0; r < height; ++r)
            std::memset(bytes.data() + std::size_t(r) * width * 4, base + r, std::size_t(width) * 4);
    }
    // Reads the first byte of row r using image.width, so the result matches the layout only while
    // the width stays the one it was built with.
    std::uint8_t row(int r) const { return bytes[std::size_t(r) * image.width * 4]; }
    std::vector<std::uint8_t> bytes;
    RenderedImage image;
};

// Red byte of the first pixel of row r of a recorded frame.
int redAt(const RecordingExporter::Frame &frame, int r)
{
    // Byte 2 of the first 4-byte pixel in row r, which puts red third in the recorder's pixel
    // layout.
    return std::uint8_t(frame.pixels[r * frame.width * 4 + 2]);
}

// Every channel is drawn from rnd, so the pixels reveal which random sequence the rendering thread
// used.
const char *const RandomProgram = "R = rnd(1); G = rnd(1); B = rnd(1);";

} // namespace

// Its private slots are the test cases, and each pair with a _data slot runs once per row.
class TestExportLoop : public QObject
{
    Q_OBJECT

private:
    // Parent of the jobs' dialogs; the tests find the progress dialog as a child of this widget.
    QWidget owner;
    // Reassigned in init(), which clears frames, counters and hooks between tests.
    RecordingExporter exporter;
    // Zeroed in init(), so a test can check that a successful run left the first byte at '\0'.
    char renderError[256];

    // Every job is 4x4 pixels, and frameCount is the truncated product of rate and length. For
    // example, 25 fps and 4 s give 100.
    ExportJob job(double framerate, double length, int fields = 0, const char *program = "R = X; G = Y; B = T;")
    {
        ExportJob j;
        j.exporter = &exporter;
        j.parent = &owner;
        j.path = QStringLiteral("/tmp/clip.rec");
        j.codec = QStringLiteral("First codec");
        j.length = length;
        j.framerate = framerate;
        j.frameCount = std::uint32_t(exportFrameProduct(framerate, length));
        j.fields = fields;
        j.width = 4;
        j.height = 4;
        // The lambda captures the pointer by value, so the text has to outlive the job; the string
        // literals used here do.
        j.program = [program] { return program; };
        return j;
    }

private slots:
    // QtTest calls init before every test slot.
    void init()
    {
        exporter = RecordingExporter();
        std::memset(renderError, 0, sizeof renderError);
    }

    // Reading takes an optional leading plus sign, digits and at most one point, and stops at any
    // other character.
    void parsesNumberTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("seconds") << "2 sec" << 2.0;
        QTest::newRow("fraction fps") << "29.97 fps" << 29.97;
        QTest::newRow("typed fraction") << "1.5" << 1.5;
        // The comma is not a decimal mark, so the reading stops after "1".
        QTest::newRow("comma ends the number") << "1,5" << 1.0;
        QTest::newRow("plus sign") << "+12.5" << 12.5;
        // A minus sign is not read as part of the number, so the value is 0 rather than -3.
        QTest::newRow("minus sign ends it") << "-3" << 0.0;
        QTest::newRow("no number") << "abc" << 0.0;
        QTest::newRow("unit only") << "fps" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        // A second point makes the whole text read 0, not 1.2.
        QTest::newRow("two points") << "1.2.3 sec" << 0.0;
    }
    void parsesNumberTexts()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(parseExportNumber(text), value);
    }

    // Lengths below 0.04 s or unreadable become 1 s, and lengths above 3600 s become 3600.
    void boundsLength_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::newRow("0") << "0" << 1.0;
        QTest::newRow("0.03") << "0.03" << 1.0;
        QTest::newRow("abc") << "abc" << 1.0;
        QTest::newRow("empty") << "" << 1.0;
        QTest::newRow("0.04") << "0.04" << 0.04;
        QTest::newRow("4 sec") << "4 sec" << 4.0;
        QTest::newRow("5000") << "5000" << 3600.0;
        // A text of 400 nines yields 1 s rather than the 3600 s cap, so a text too long to read
        // counts as unreadable, not as huge.
        QTest::newRow("too long to read") << QString(400, QLatin1Char('9')) << 1.0;
    }
    void boundsLength()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        QCOMPARE(boundExportLength(parseExportNumber(text)), seconds);
    }

    void countsFrames_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("length");
        QTest::addColumn<uint>("frames");
        QTest::newRow("25 x 4") << "25 fps" << "4 sec" << 100u;
        // The product is truncated: 29.97 x 1 gives 29 frames.
        QTest::newRow("29.97 x 1") << "29.97 fps" << "1 sec" << 29u;
        QTest::newRow("24 x 1.5") << "24" << "1.5" << 36u;
        // For 25 x 4.6 the row expects 115 frames, not 114.
        QTest::newRow("25 x 4.6 lifted to 115") << "25 fps" << "4.6" << 115u;
        // 25 x 0.04 is the smallest allowed length and gives a single frame.
        QTest::newRow("25 x 0.04") << "25 fps" << "0.04" << 1u;
    }
    void countsFrames()
    {
        QFETCH(QString, rate);
        QFETCH(QString, length);
        QFETCH(uint, frames);
        // The length passes through the same bound as the dialog value before it is multiplied,
        // while the rate is used as parsed.
        const double seconds = boundExportLength(parseExportNumber(length));
        QCOMPARE(std::uint32_t(exportFrameProduct(parseExportNumber(rate), seconds)), frames);
    }

    // Frame counts must fit in an int, and the pixel sizes must stay within the limits noted on
    // the rows.
    void refusesSettingsThatCannotExport_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("length");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("refused");
        QTest::newRow("usual") << 25.0 << 4.0 << 320 << 240 << false;
        QTest::newRow("rate 0") << 0.0 << 4.0 << 320 << 240 << true;
        QTest::newRow("largest frame count") << 2147483647.0 << 1.0 << 1 << 1 << false;
        // 2147483648 frames is one more than INT_MAX, so the count no longer fits.
        QTest::newRow("one frame more than an int") << 2147483648.0 << 1.0 << 1 << 1 << true;
        QTest::newRow("beyond 32 bits") << 5e9 << 3600.0 << 1 << 1 << true;
        QTest::newRow("infinite rate") << qInf() << 1.0 << 1 << 1 << true;
        // 23171 x 23171 x 4 is 2,147,580,964 bytes, just above 2^31.
        QTest::newRow("square over 2 GB") << 25.0 << 1.0 << 23171 << 23171 << true;
        // Decoders take (width + 128) x (height + 128) below 2^28 only.
        QTest::newRow("largest square that decodes") << 25.0 << 1.0 << 16255 << 16255 << false;
        // (16256 + 128)^2 is 16384^2, which equals 2^28 and so is not below it; 16255 gives
        // 16383^2, which is below.
        QTest::newRow("square too large to decode") << 25.0 << 1.0 << 16256 << 16256 << true;
        // 32895 x 8160 is 268,423,200, below 2^28 (268,435,456); one more row gives 32895 x 8161 =
        // 268,456,095, above it.
        QTest::newRow("widest frame that decodes") << 25.0 << 1.0 << 32767 << 8032 << false;
        QTest::newRow("wide frame too large to decode") << 25.0 << 1.0 << 32767 << 8033 << true;
        QTest::newRow("largest spins") << 25.0 << 1.0 << 32767 << 32767 << true;
        // They lay rows out 64 pixels at a time and check that width.
        QTest::newRow("width rounded up to 64 too large") << 25.0 << 1.0 << 16255 << 16256 << true;
        // 16192 is 253 x 64, and (16192 + 128) x (16256 + 128) is 267,386,880, below 2^28.
        QTest::newRow("width of 64s that decodes") << 25.0 << 1.0 << 16192 << 16256 << false;
        // 16193 rounds up to 16256, which gives 16384 x 16384 = 2^28 and is refused; the same
        // holds for 16255 above.
        QTest::newRow("one more pixel adds 64") << 25.0 << 1.0 << 16193 << 16256 << true;
    }
    // A setting counts as refused exactly when exportSettingsProblem returns non-empty text.
    void refusesSettingsThatCannotExport()
    {
        QFETCH(double, rate);
        QFETCH(double, length);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, refused);
        QCOMPARE(!exportSettingsProblem(rate, length, width, height).isEmpty(), refused);
    }

    // Upper field first takes the odd rows 1 and 3 from the source; lower field first takes the
    // even rows 0 and 2.
    void interlacesRows_data()
    {
        QTest::addColumn<bool>("lowerFieldFirst");
        QTest::addColumn<QList<int>>("fromSource");
        QTest::newRow("upper field first") << false << QList<int>{1, 3};
        QTest::newRow("lower field first") << true << QList<int>{0, 2};
    }
    void interlacesRows()
    {
        QFETCH(bool, lowerFieldFirst);
        QFETCH(QList<int>, fromSource);
        // The target rows read 10 to 13 and the source rows 100 to 103; each row of 3 pixels is 12
        // bytes.
        RowFrame target(3, 4, 10);
        RowFrame source(3, 4, 100);
        interlaceFields(&target.image, &source.image, lowerFieldFirst);
        for (int r = 0; r < 4; ++r) {
            const bool copied = fromSource.contains(r);
            for (int b = 0; b < 3 * 4; ++b)
                QCOMPARE(int(target.bytes[r * 12 + b]), copied ? 100 + r : 10 + r);
        }
    }

    void interlaceLeavesWhatItCannotCopy()
    {
        RowFrame target(3, 4, 10);
        // Only rows that the source has can be copied: row 1 takes 101, while row 3 keeps 13.
        RowFrame shortSource(3, 2, 100); // rows 2 and 3 missing
        interlaceFields(&target.image, &shortSource.image, false);
        QCOMPARE(int(target.row(1)), 101);
        QCOMPARE(int(target.row(3)), 13);

        // A source narrower than the target copies nothing, and neither does a null source or an
        // image with null pixels, whether it is the source or the target.
        RowFrame narrowSource(2, 4, 100);
        RowFrame untouched(3, 4, 10);
        interlaceFields(&untouched.image, &narrowSource.image, false);
        interlaceFields(&untouched.image, nullptr, false);
        RowFrame noPixels(3, 4, 100);
        noPixels.image.pixels = nullptr;
        interlaceFields(&untouched.image, &noPixels.image, false);
        interlaceFields(&noPixels.image, &untouched.image, false);
        for (int r = 0; r < 4; ++r)
            QCOMPARE(int(untouched.row(r)), 10 + r);
    }

    // Covers both the worker path and the path without the worker, plus an odd count of 24 x 0.125
    // = 3 frames.
    void exportsEveryFrameWithItsTimes_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("length");
        QTest::addColumn<bool>("useWorker");
        QTest::newRow("25 fps, 4 sec") << 25.0 << 4.0 << true;
        QTest::newRow("29.97 fps, 1 sec") << 29.97 << 1.0 << true;
        QTest::newRow("odd count, 24 x 0.125") << 24.0 << 0.125 << true;
        QTest::newRow("without the worker") << 25.0 << 1.0 << false;
    }
    void exportsEveryFrameWithItsTimes()
    {
        QFETCH(double, rate);
        QFETCH(double, length);
        QFETCH(bool, useWorker);
        ExportJob j = job(rate, length);
        j.useWorker = useWorker;
        QCOMPARE(runExportLoop(j, renderError), ExportLoopEnd::Complete);
        const int n = int(j.frameCount);
        QCOMPARE(exporter.frames.size(), n);
        for (int k = 0; k < n; ++k) {
            const auto &f = exporter.frames[k];
            // time is k/n, the fraction of the whole export, while start and stop come from the
            // rate. For 29.97 fps over 1 s, n is 29, so frame 1 gets time 1/29 but starts at
            // 1/29.97.
            QCOMPARE(f.time, float(k * (1.0 / n)));
            QVERIFY(qAbs(f.startSec - k / rate) < 1e-9);
            QVERIFY(qAbs(f.stopSec - (k + 1) / rate) < 1e-9);
            QCOMPARE(f.width, 4);
            QCOMPARE(f.height, 4);
        }
        QCOMPARE(renderError[0], '\0');
    }

    void showsProgress()
    {
        QString label, title;
        int maximum = -1, minimumWidth = 0;
        bool modal = false, visible = false;
        // The hook runs while frame 0 is being added, so it sees the dialog as the loop shows it.
        exporter.onAddFrame = [&](int number) {
            if (number != 0)
                return;
            auto *progress = owner.findChild<QProgressDialog *>();
            QVERIFY(progress);
            label = progress->labelText();
            title = progress->windowTitle();
            maximum = progress->maximum();
            minimumWidth = progress->minimumWidth();
            modal = progress->isModal();
            visible = progress->isVisible();
        };
        QCOMPARE(runExportLoop(job(25, 4), renderError), ExportLoopEnd::Complete);
        // The label gives the codec, the frame number with its time, the count of 100 and the
        // length of 4.00 s, separated by HTML line breaks.
        QCOMPARE(label, QStringLiteral("Encoder: First codec<br><br>Exporting frame #0 (0.00s) of 100 (4.00s)"));
        QCOMPARE(title, QStringLiteral("Exporting '/tmp/clip.rec'..."));
        QCOMPARE(maximum, 100);
        QCOMPARE(minimumWidth, 400);
        QVERIFY(modal);
        QVERIFY(visible);
        // The dialog is destroyed before runExportLoop returns.
        QVERIFY(!owner.findChild<QProgressDialog *>()); // gone before the caller ends the exporter
    }

    void progressIsCentredOverTheWindow_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<bool>("centred");
        QTest::newRow("window on the screen") << QRect(100, 150, 500, 400) << true;
        // Centred would put the dialog's top above the screen: it stays whole on it.
        QTest::newRow("window over the top-left corner") << QRect(-500, -400, 600, 500) << false;
        // A window larger than the screen cannot have the dialog centred over it, so only
        // containment within the screen is checked.
        QTest::newRow("window larger than the screen") << QRect(0, 0, 3000, 2400) << false;
    }

    // The dialog's parent is a small panel near the bottom-left corner, yet the dialog is expected
    // over the centre of the top-level window. For 500x400, the panel's centre is at (160, 340)
    // but the window's is at (250, 200).
    void progressIsCentredOverTheWindow()
    {
        QFETCH(QRect, window);
        QFETCH(bool, centred);
        QWidget top;
        top.setGeometry(window);
        auto *panel = new QWidget(&top);
        panel->setGeometry(10, window.height() - 110, 300, 100);
        top.show();
        // Waiting for the window to be exposed gives it a real screen and geometry before it is
        // measured.
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        const QRect screen = top.screen()->availableGeometry();

        QRect placed;
        exporter.onAddFrame = [&](int number) {
            if (number == 0)
                placed = top.findChild<QProgressDialog *>()->frameGeometry();
        };
        ExportJob j = job(25, 1);
        j.parent = panel;
        QCOMPARE(runExportLoop(j, renderError), ExportLoopEnd::Complete);
        QVERIFY(placed.isValid());
        QVERIFY2(screen.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(placed.x()).arg(
                                              placed.y()).arg(placed.width()).arg(placed.height())));
        if (centred)
            QVERIFY((placed.center() - top.frameGeometry().center()).manhattanLength() <= 2);
    }

    void abortKeepsTheStepsFrames()
    {
        // Cancelling while frame 0 is added still lets frame 1, the other frame of the same step,
        // be added before the loop ends as Cancelled.
        exporter.onAddFrame = [&](int number) {
            if (number == 0)
                owner.findChild<QProgressDialog *>()->cancel();
        };
        QCOMPARE(runExportLoop(job(25, 4), renderError), ExportLoopEnd::Cancelled);
        QCOMPARE(exporter.frames.size(), 2);
    }

    void failedAddFrameEndsTheLoop_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::newRow("first of a step") << 2;
        QTest::newRow("second of a step") << 3;
    }
    // The failing call is counted but records nothing, and no call follows it: failAt 2 leaves 2
    // frames after 3 calls.
    void failedAddFrameEndsTheLoop()
    {
        QFETCH(int, failAt);
        exporter.failAddFrameAt = failAt;
        QCOMPARE(runExportLoop(job(25, 1), renderError), ExportLoopEnd::AddFrameFailed);
        QCOMPARE(exporter.frames.size(), failAt);
        QCOMPARE(exporter.frameCalls, failAt + 1);
    }

    void aRenderThatFailsOnceIsTriedAgain_data()
    {
        QTest::addColumn<int>("fields");
        QTest::newRow("frame") << 0;
        QTest::newRow("field") << 1;
    }
    void aRenderThatFailsOnceIsTriedAgain()
    {
        // The first render gets no text; its frame is rendered once more and the export goes on.
        QFETCH(int, fields);
        // Counts how often the job's program text is read.
        int calls = 0;
        ExportJob j = job(4, 1, fields);
        // Only the first read returns no text; every later read returns a program.
        j.program = [&calls]() -> const char * { return calls++ == 0 ? nullptr : "R = X;"; };
        QCOMPARE(runExportLoop(j, renderError), ExportLoopEnd::Complete);
        QCOMPARE(exporter.frames.size(), 4);
        for (int k = 0; k < 4; ++k)
            QCOMPARE(exporter.frames[k].startSec, k * 0.25);
        // 4 frames take 4 renders, or 8 with two fields per frame, plus the one render that is
        // tried again.
        QCOMPARE(calls, 4 * (fields ? 2 : 1) + 1);
    }

    void rendersStartAheadOfTheHandOver()
    {
        // Texts are read when a render starts: by each hand-over the renders of the two
        // frames after it have started (a short export keeps its first window).
        int calls = 0;
        QList<int> callsAtAdd;
        ExportJob j = job(5, 1);
        // Each read counts one render start.
        j.program = [&calls] { return ++calls, "R = X;"; };
        exporter.onAddFrame = [&](int) { callsAtAdd.append(calls); };
        QCOMPARE(runExportLoop(j, renderError), ExportLoopEnd::Complete);
        const int window = exportRenderWindow(4, 4, 5, unsigned(crt::usableProcessors()));
        QList<int> expected;
        for (int k = 0; k < 5; ++k)
            expected.append(std::min(5, k + 1 + std::min(2, window)));
        QCOMPARE(callsAtAdd, expected);
    }

    // The window is the smallest of the cores, the renders and what the memory budget holds, and
    // it is never below 1.
    void rendersAheadWithinCoresAndMemory_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<qulonglong>("renders");
        QTest::addColumn<uint>("cores");
        QTest::addColumn<int>("window");
        QTest::newRow("one per core") << 320 << 240 << 100ull << 8u << 8;
        QTest::newRow("full HD, one per core") << 1920 << 1080 << 100ull << 8u << 8;
        // A 4K frame is 33,177,600 bytes, and the 67,108,864-byte budget holds two of them.
        QTest::newRow("4K, as memory allows") << 3840 << 2160 << 100ull << 8u << 2;
        QTest::newRow("one frame fills the memory") << 4096 << 4096 << 100ull << 8u << 1;
        // The window stays at 1 even when a single frame exceeds the budget, as it does when there
        // is no render at all.
        QTest::newRow("larger than the memory") << 8000 << 8000 << 100ull << 8u << 1;
        QTest::newRow("fewer renders than cores") << 320 << 240 << 3ull << 8u << 3;
        QTest::newRow("one core") << 320 << 240 << 100ull << 1u << 1;
        QTest::newRow("no render") << 320 << 240 << 0ull << 8u << 1;
    }
    void rendersAheadWithinCoresAndMemory()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qulonglong, renders);
        QFETCH(uint, cores);
        QFETCH(int, window);
        QCOMPARE(exportRenderWindow(width, height, renders, cores), window);
    }

    void framesAliveStayWithinTheBudget_data()
    {
        QTest::addColumn<int>("fields");
        QTest::newRow("frames") << 0;
        QTest::newRow("fields") << 1;
    }
    void framesAliveStayWithinTheBudget()
    {
        // Frames of the whole budget: one render runs ahead of the frame being handed over,
        // which with fields was woven from two renders.
        QFETCH(int, fields);
        // A 4096x4096 frame at 4 bytes per pixel takes up the whole budget, so any render ahead
        // goes beyond it.
        const int side = 4096;
        QCOMPARE(std::uint64_t(side) * side * 4, ExportAheadBytes);
        int started = 0;
        int most = 0;
        ExportJob j = job(5, 1, fields, "R = X;");
        j.width = side;
        j.height = side;
        j.program = [&started] { return ++started, "R = X;"; };
        exporter.keepPixels = false;
        exporter.onAddFrame = [&](int number) {
            // handedOver is the number of renders that frames 0 to number have used, two per frame
            // with fields. At frame 0 with fields, 2 are used, so 3 started renders count 2 alive.
            const int handedOver = (number + 1) * (fields ? 2 : 1);
            most = std::max(most, 1 + started - handedOver);
        };
        QCOMPARE(runExportLoop(j, renderError), ExportLoopEnd::Complete);
        QCOMPARE(exporter.frames.size(), 5);
        QCOMPARE(most, 2);
    }

    // Every read returns no text, so the retry also fails and the loop ends without adding a
    // frame.
    void missingGuiFrameEndsTheLoop()
    {
        ExportJob j = job(25, 1);
        j.program = [] { return static_cast<const char *>(nullptr); };
        QCOMPARE(runExportLoop(j, renderError), ExportLoopEnd::MissingFrame);
        QVERIFY(exporter.frames.isEmpty());
    }

    void programThatDoesNotCompileAddsNoFrame()
    {
        // A program that does not compile leaves its message in the error buffer.
        QCOMPARE(runExportLoop(job(25, 1, 0, "R = ;"), renderError), ExportLoopEnd::MissingFrame);
        QVERIFY(exporter.frames.isEmpty());
        QVERIFY(QByteArray(renderError).startsWith("Error at line #"));
    }

    void everyFrameDrawsANewThreadsRandomNumbers()
    {
        // Each frame renders on a worker of its own, which draws the random sequence of a new
        // thread: the GUI thread's sequence does not reach the movie.
        FramePtr fresh;
        // A thread that is newly started renders once, which gives the pixels of a new thread's
        // random sequence.
        std::thread([&] { fresh.reset(renderProgram(RandomProgram, 0.0, 4, 4, renderError)); }).join();
        QVERIFY(fresh);
        const QByteArray workerPixels(reinterpret_cast<const char *>(fresh->pixels), 4 * 4 * 4);

        // Seeding the GUI thread would change the frames only if they drew from the GUI thread's
        // sequence; all 3 are expected to equal the new thread's pixels.
        crt::srand(4242);
        QCOMPARE(runExportLoop(job(3, 1, 0, RandomProgram), renderError), ExportLoopEnd::Complete);
        QCOMPARE(exporter.frames.size(), 3);
        for (const auto &frame : exporter.frames)
            QCOMPARE(frame.pixels, workerPixels);
    }

    void fieldsInterlaceTheTwoTimes_data()
    {
        QTest::addColumn<int>("fields");
        QTest::newRow("upper field first") << 1;
        QTest::newRow("lower field first") << 2;
    }
    // At 2 fps over 1 s, each frame takes a field at t and one at t + 0.25, half its 0.5 s period.
    void fieldsInterlaceTheTwoTimes()
    {
        QFETCH(int, fields);
        QCOMPARE(runExportLoop(job(2, 1, fields, "R = T; G = T; B = T;"), renderError), ExportLoopEnd::Complete);
        QCOMPARE(exporter.frames.size(), 2);
        for (int k = 0; k < 2; ++k) {
            const auto &f = exporter.frames[k];
            const double t = k * 0.5;
            QCOMPARE(f.time, float(t + 0.25)); // the later field is the frame handed over
            QCOMPARE(f.startSec, k * 0.5);
            for (int r = 0; r < 4; ++r) {
                // With fields 1 the odd rows hold the earlier time, and with fields 2 the even
                // rows do. Red is about T x 255, so frame 1 holds about 127 and 191.
                const bool earlier = (r % 2 == 1) == (fields == 1);
                const double fieldTime = earlier ? t : t + 0.25;
                QVERIFY2(qAbs(redAt(f, r) - fieldTime * 255) <= 2, qPrintable(QString::number(r)));
            }
        }
    }

    void fieldsEndAtAFieldThatDoesNotRender_data()
    {
        QTest::addColumn<int>("fields");
        QTest::newRow("upper field first") << 1;
        QTest::newRow("lower field first") << 2;
    }
    // The first field's render already fails, so no frame is added and the compile message is
    // kept.
    void fieldsEndAtAFieldThatDoesNotRender()
    {
        QFETCH(int, fields);
        QCOMPARE(runExportLoop(job(25, 1, fields, "R = ;"), renderError), ExportLoopEnd::MissingFrame);
        QVERIFY(exporter.frames.isEmpty());
        QVERIFY(QByteArray(renderError).startsWith("Error at line #"));
    }

    void noFrameForACountOfZero()
    {
        // 0.5 fps x 1 s truncates to a count of 0, which completes without a frame.
        QCOMPARE(runExportLoop(job(0.5, 1), renderError), ExportLoopEnd::Complete);
        QVERIFY(exporter.frames.isEmpty());
    }

    void waitWithoutWorker()
    {
        // A null worker gives no frame and this message, and a null error buffer is accepted as
        // well.
        QVERIFY(!waitRenderJob(nullptr, renderError));
        QCOMPARE(QByteArray(renderError), QByteArray("Render data passed is NULL"));
        QVERIFY(!waitRenderJob(nullptr, nullptr));
    }

    void waitForFinishedWorkerProcessesNoEvents()
    {
        // The worker is allowed 10 s to finish before the wait is called.
        KVMakerThread *worker = startRenderJob("R = X;", 0.5, 8, 6);
        QVERIFY(worker->wait(10000));
        bool delivered = false;
        // The queued call can run only while events are processed, so it shows whether the wait
        // spun the event loop.
        QMetaObject::invokeMethod(this, [&] { delivered = true; }, Qt::QueuedConnection);
        std::strcpy(renderError, "kept");
        FramePtr frame(waitRenderJob(worker, renderError));
        QVERIFY(!delivered);
        QVERIFY(frame);
        QCOMPARE(int(frame->width), 8);
        QCOMPARE(int(frame->height), 6);
        QCOMPARE(frame->time, 0.5f);
        QCOMPARE(QByteArray(renderError), QByteArray("kept")); // success leaves the buffer
        // The queued call still runs here, which shows the wait left it unhandled rather than
        // dropping it.
        QCoreApplication::processEvents();
        QVERIFY(delivered);
    }

    void waitKeepsEventsFlowingWhileTheWorkerRenders()
    {
        // A frame large enough to outlast the first test of the wait.
        KVMakerThread *worker = startRenderJob("R = sin(X * 40) * cos(Y * 40); G = sqrt(X * Y);", 0.0, 2000, 2000);
        bool delivered = false;
        QMetaObject::invokeMethod(this, [&] { delivered = true; }, Qt::QueuedConnection);
        FramePtr frame(waitRenderJob(worker, renderError));
        QVERIFY(frame);
        QVERIFY(delivered);
    }

    void waitForFailingWorkerReportsItsError()
    {
        // A failing worker gives a null frame and reports the compile message.
        FramePtr frame(waitRenderJob(startRenderJob("R = ;", 0.0, 8, 8), renderError));
        QVERIFY(!frame);
        QVERIFY(QByteArray(renderError).startsWith("Error at line #"));
    }

    void workerCopiesTheProgram()
    {
        char text[] = "R = X;";
        KVMakerThread *worker = startRenderJob(text, 0.0, 4, 4);
        // The render still succeeds after the text is zeroed, so the worker does not rely on the
        // caller's buffer.
        std::memset(text, 0, sizeof text); // the cell may change its text meanwhile
        FramePtr frame(waitRenderJob(worker, renderError));
        QVERIFY(frame);
        QCOMPARE(renderError[0], '\0');
    }

    void workersDrawTheSameRandomNumbers()
    {
        // Two workers draw equal sequences regardless of this seed, while a render on this thread,
        // which follows the seed, differs from theirs.
        crt::srand(777);
        FramePtr first(waitRenderJob(startRenderJob(RandomProgram, 0.0, 8, 8), renderError));
        FramePtr second(waitRenderJob(startRenderJob(RandomProgram, 0.0, 8, 8), renderError));
        FramePtr here(renderProgram(RandomProgram, 0.0, 8, 8, renderError));
        QVERIFY(first && second && here);
        QCOMPARE(std::memcmp(first->pixels, second->pixels, 8 * 8 * 4), 0);
        QVERIFY(std::memcmp(first->pixels, here->pixels, 8 * 8 * 4) != 0);
    }
};

// QTEST_MAIN creates the application and runs each private slot, with init before every slot.
QTEST_MAIN(TestExportLoop)
#include "tst_exportloop.moc"
