// The AVI writer end to end: exports decoded again with libavformat and compared with the
// rendered frames.

#include "aviexporter.h"
#include "avidecode.h"
#include "beginchosen.h"
#include "exportloop.h"
#include "exporttexture.h"
#include "storage/filename.h"
#include "tests/filesizelimit.h"
#include "language/renderedimage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

namespace {

// Goes by the codec's name only; the tests use it to choose a byte-exact comparison over a PSNR
// bound, and to count lossless and lossy entries.
bool isLossless(const QString &codec)
{
    return codec == QLatin1String("Uncompressed") || codec.contains(QLatin1String("lossless"));
}

// Closes every modal dialog that comes up (the compressor's settings), noting its title.
class DialogCloser : public QObject
{
public:
    QStringList titles;
    std::function<void(QWidget *)> onDialog; // before it is closed
    bool accept = true; // false: cancelled

    // Polls every 10 ms; each modal widget found is noted, shown to onDialog, then accepted or
    // rejected through its slot by name, so a dialog still open at a later poll would be noted
    // again.
    DialogCloser()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w)
                return;
            titles << w->windowTitle();
            if (onDialog)
                onDialog(w);
            QMetaObject::invokeMethod(w, accept ? "accept" : "reject");
        });
        timer.start(10);
    }

private:
    QTimer timer;
};

struct Rendered {
    QVector<QByteArray> pictures; // B, G, R, top line first
    bool ok = true;
};

// Renders `count` frames of the texture and hands them to the writer as the export loop does.
Rendered exportTexture(AVIExporter &writer, const QString &path, int width, int height, double fps, int count,
                       QWidget *parent = nullptr)
{
    // Size and rate are set before beginChosen, so a compressor's dialog and begin see them.
    Rendered out;
    writer.setResolution(width, height);
    writer.setFramerate(fps);
    if (!beginChosen(writer, parent, path)) {
        out.ok = false;
        return out;
    }
    char error[256] = {};
    // Texture time runs k / count over [0, 1) and frame k spans k / fps to (k + 1) / fps; with
    // count 9 and fps 25, frame 3 is rendered at T = 0.333 and covers 0.12 s to 0.16 s.
    for (int k = 0; k < count && out.ok; ++k) {
        RenderedImage *image = renderProgram(kExportTexture, double(k) / count, width, height, error);
        if (!image) {
            out.ok = false;
            break;
        }
        out.pictures << pictureOf(image->pixels, width, height);
        out.ok = writer.addFrame(image, k / fps, (k + 1) / fps);
        freeRenderedImage(image);
    }
    // end comes first in the && so it runs even after a failed frame; the writer is always closed.
    out.ok = writer.end() && out.ok;
    return out;
}

} // namespace

class TestAviExporter : public QObject
{
    Q_OBJECT

private slots:
    void codecListBeginsUncompressed();
    void exportDecodesToRenderedFrames_data();
    void exportDecodesToRenderedFrames();
    void typedRatesAreExact_data();
    void typedRatesAreExact();
    void fileNameGetsExtension_data();
    void fileNameGetsExtension();
    void tooSmallFrameFailsBegin_data();
    void tooSmallFrameFailsBegin();
    void lastErrorKeptUntilNextFailure();
    void settingsDialogBeforeTheFile();
    void settingsChangeTheOutput();
    void exportWithoutFramesIsValidFile();
    void exportOverLongerFileLeavesOnlyTheNewMovie();
    void fullDiskFailsAddFrame_data();
    void fullDiskFailsAddFrame();
    void fullDiskAtEndFailsEnd_data();
    void fullDiskAtEndFailsEnd();

private:
    // One temporary directory for the whole test object; each test names its own files in it.
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }
};

void TestAviExporter::codecListBeginsUncompressed()
{
    AVIExporter writer;
    QCOMPARE(writer.name(), QStringLiteral("Windows AVI"));
    QCOMPARE(writer.extension(), QStringLiteral("avi"));
    const QStringList codecs = writer.codecs();
    QVERIFY(codecs.size() >= 3);
    QCOMPARE(codecs.first(), QStringLiteral("Uncompressed"));
    int lossless = 0, lossy = 0;
    // Every entry after "Uncompressed" must be a key of codecMonikerMap.
    for (const QString &c : codecs.mid(1)) {
        QVERIFY2(codecMonikerMap.contains(c), qPrintable(c));
        (isLossless(c) ? lossless : lossy)++;
    }
    QVERIFY(lossless >= 1);
    QVERIFY(lossy >= 1);
    // A second writer lists the same.
    AVIExporter other;
    QCOMPARE(other.codecs(), codecs);
}

// Each codec gets a 96 x 64 row at 25 fps and, except H.264, a 75 x 41 row at 29.97 fps.
void TestAviExporter::exportDecodesToRenderedFrames_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("fps");
    const QStringList codecs = AVIExporter().codecs();
    for (const QString &c : codecs) {
        QTest::newRow(qPrintable(c + " even")) << c << 96 << 64 << 25.0;
        if (c != QLatin1String("H.264")) // refuses odd sizes, below
            QTest::newRow(qPrintable(c + " odd")) << c << 75 << 41 << 29.97;
    }
}

void TestAviExporter::exportDecodesToRenderedFrames()
{
    QFETCH(QString, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, fps);
    const int count = 9;
    DialogCloser closer;
    AVIExporter writer;
    writer.setCodec(codec);
    // The data tag names the file, with spaces made underscores.
    const QString path = file(QStringLiteral("clip-%1.avi").arg(QTest::currentDataTag()).replace(' ', '_'));
    const Rendered rendered = exportTexture(writer, path, width, height, fps, count);
    QVERIFY2(rendered.ok, qPrintable(writer.lastError));
    // Only compressed codecs bring up a dialog, titled "Encoder".
    QCOMPARE(closer.titles, codec == QLatin1String("Uncompressed") ? QStringList() : QStringList{"Encoder"});

    const DecodedMovie movie = decodeMovie(path);
    QVERIFY2(movie.error.isEmpty(), qPrintable(movie.error));
    QCOMPARE(movie.width, width);
    QCOMPARE(movie.height, height);
    QVERIFY2(std::abs(movie.rate - fps) < 1e-3, qPrintable(QString::number(movie.rate)));
    if (codec == QLatin1String("H.264")) // what every player takes
        QCOMPARE(movie.pixelFormat, AV_PIX_FMT_YUV420P);
    QCOMPARE(movie.frames.size(), count);
    for (int k = 0; k < count; ++k) {
        // Lossless codecs must give back every byte; lossy ones need 30 dB and must fit the
        // picture at least 6 dB better than its upside-down copy.
        if (isLossless(codec)) {
            QVERIFY2(movie.frames[k] == rendered.pictures[k], qPrintable(QStringLiteral("frame %1").arg(k)));
        } else {
            const double quality = psnr(movie.frames[k], rendered.pictures[k]);
            QVERIFY2(quality >= 30, qPrintable(QStringLiteral("frame %1: %2 dB").arg(k).arg(quality)));
            // The same frame turned upside down would be far off.
            QByteArray flipped;
            // Rows are taken from the bottom up to build the flipped picture.
            for (int y = height - 1; y >= 0; --y)
                flipped += rendered.pictures[k].mid(qsizetype(y) * width * 3, width * 3);
            QVERIFY(psnr(movie.frames[k], flipped) < quality - 6);
        }
    }
}

void TestAviExporter::typedRatesAreExact_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("num"); // the rate the file must say, exactly
    QTest::addColumn<int>("den");
    // num / den is the typed rate in lowest terms: 23.976 is 2997 / 125, 12.5 is 25 / 2, 59.94 is
    // 2997 / 50.
    QTest::newRow("12.5") << 12.5 << 61.0 << 25 << 2;
    QTest::newRow("23.976") << 23.976 << 100.0 << 2997 << 125;
    QTest::newRow("29.97") << 29.97 << 60.0 << 2997 << 100;
    QTest::newRow("59.94") << 59.94 << 50.0 << 2997 << 50;
    QTest::newRow("240") << 240.0 << 13.1 << 240 << 1;
    // The most the file's readers take as a rate (above, the panel refuses it).
    QTest::newRow("1000") << 1000.0 << 0.2 << 1000 << 1;
}

void TestAviExporter::typedRatesAreExact()
{
    // Through the real frame loop at a tiny size: the file holds exactly the frames given and
    // lasts exactly their number over the rate.
    QFETCH(double, fps);
    QFETCH(double, seconds);
    QFETCH(int, num);
    QFETCH(int, den);
    AVIExporter writer;
    writer.setCodec(QStringLiteral("Uncompressed"));
    writer.setResolution(20, 20);
    writer.setFramerate(fps);
    const QString path = file(QStringLiteral("rate-%1.avi").arg(QTest::currentDataTag()));
    QWidget owner;
    ExportJob job;
    job.exporter = &writer;
    job.parent = &owner;
    job.path = path;
    job.length = seconds;
    job.framerate = fps;
    // The frame count the loop is given is also the count the file must hold.
    job.frameCount = std::uint32_t(exportFrameProduct(fps, seconds));
    job.width = job.height = 20;
    job.program = [] { return kExportTexture; };
    char renderError[256] = {};
    // begin with default settings and no dialog, then the export loop drives addFrame, then end.
    QVERIFY2(writer.begin(ChosenSettings(), path), qPrintable(writer.lastError));
    QCOMPARE(runExportLoop(job, renderError), ExportLoopEnd::Complete);
    QVERIFY2(writer.end(), qPrintable(writer.lastError));

    const DecodedMovie movie = decodeMovie(path);
    QVERIFY2(movie.error.isEmpty(), qPrintable(movie.error));
    const std::int64_t n = job.frameCount;
    QCOMPARE(movie.frames.size(), n);
    QCOMPARE(movie.streamFrames, n);
    QCOMPARE(movie.frameRate.num, num);
    QCOMPARE(movie.frameRate.den, den);
    // duration x time base == n x den / num, in whole numbers
    QCOMPARE(movie.streamDuration * movie.timeBase.num * num, n * den * movie.timeBase.den);
}

void TestAviExporter::fileNameGetsExtension_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("written");
    // ".avi" is appended unless the name already ends with it in any letter case; a ".avi" in the
    // middle does not count.
    QTest::newRow("none") << "clip" << "clip.avi";
    QTest::newRow("upper") << "clip.AVI" << "clip.AVI";
    QTest::newRow("mixed") << "clip.Avi" << "clip.Avi";
    QTest::newRow("inner") << "clip.avi.bak" << "clip.avi.bak.avi";
    QTest::newRow("colon") << "a:b" << "a:b.avi";
    QTest::newRow("not ASCII") << QStringLiteral("Sch\u00f6nes \u5f71") << QStringLiteral("Sch\u00f6nes \u5f71.avi");
}

void TestAviExporter::fileNameGetsExtension()
{
    QFETCH(QString, given);
    QFETCH(QString, written);
    // A directory of its own per row, so the listing holds only the file just written.
    QTemporaryDir here;
    AVIExporter writer;
    writer.setCodec(QStringLiteral("Uncompressed"));
    // Forward slashes are this system's separators and stay as they are.
    const Rendered r = exportTexture(writer, here.path() + '/' + given, 32, 24, 25, 1);
    QVERIFY2(r.ok, qPrintable(writer.lastError));
    QCOMPARE(QDir(here.path()).entryList(QDir::Files), QStringList{written});
}

void TestAviExporter::tooSmallFrameFailsBegin_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fields");
    QTest::addColumn<QString>("reason"); // a part of lastError
    QTest::newRow("narrow") << "Uncompressed" << 19 << 100 << 0 << "20 x 20";
    QTest::newRow("low") << "Uncompressed" << 100 << 19 << 0 << "20 x 20";
    // The first compressor listed, whichever this build has.
    QTest::newRow("compressed") << AVIExporter().codecs().value(1) << 19 << 19 << 0 << "20 x 20";
    // Over 2 GB a frame no longer fits one packet of the file, at 32 or 24 bits.
    QTest::newRow("too large uncompressed") << "Uncompressed" << 32767 << 32767 << 0 << "2 GB";
    // H.264 in 4:2:0 can neither hold nor crop to an odd size; 4:4:4 would not play widely.
    QTest::newRow("H.264 odd width") << "H.264" << 321 << 240 << 0 << "even frame width and height";
    QTest::newRow("H.264 odd height") << "H.264" << 320 << 241 << 0 << "even frame width and height";
    QTest::newRow("H.264 fields, 4n + 2 lines") << "H.264" << 320 << 242 << 2 << "height that 4 divides";
}

void TestAviExporter::tooSmallFrameFailsBegin()
{
    QFETCH(QString, codec);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fields);
    QFETCH(QString, reason);
    if (!AVIExporter().codecs().contains(codec))
        QSKIP("compressor not available");
    DialogCloser closer;
    AVIExporter writer;
    writer.setCodec(codec);
    writer.setResolution(width, height);
    writer.setFields(fields);
    const QString name = QStringLiteral("small-") + QTest::currentDataTag();
    // begin with ChosenSettings directly bypasses chooseSettings, so no dialog must come up.
    QVERIFY(!writer.begin(ChosenSettings(), file(name)));
    QVERIFY2(writer.lastError.contains(reason), qPrintable(writer.lastError));
    // A refused begin makes no file.
    QVERIFY(!QFileInfo::exists(file(name + ".avi")));
    QVERIFY(closer.titles.isEmpty());
    // Nothing is left open: the writer takes a good export next.
    writer.setResolution(20, 20);
    writer.setFields(0);
    QVERIFY2(writer.begin(ChosenSettings(), file(name)), qPrintable(writer.lastError));
    QVERIFY(writer.end());
}

// A successful export leaves lastError as it was; only a new failure replaces it.
void TestAviExporter::lastErrorKeptUntilNextFailure()
{
    AVIExporter writer;
    writer.setCodec(QStringLiteral("Uncompressed"));
    writer.setResolution(64, 64);
    QVERIFY(!writer.begin(ChosenSettings(), file(QStringLiteral("missing/folder/clip"))));
    const QString missingFolder = writer.lastError;
    QVERIFY(!missingFolder.isEmpty());

    QVERIFY(exportTexture(writer, file(QStringLiteral("good")), 64, 64, 25, 2).ok);
    QCOMPARE(writer.lastError, missingFolder);

    writer.setCodec(QStringLiteral("No such compressor"));
    QVERIFY(!writer.begin(ChosenSettings(), file(QStringLiteral("bad"))));
    QVERIFY(!writer.lastError.isEmpty());
    QVERIFY(writer.lastError != missingFolder);

    // A name longer than the writer holds is refused, not cut.
    writer.setCodec(QStringLiteral("Uncompressed"));
    QVERIFY(!writer.begin(ChosenSettings(), file(QString(400, 'x'))));
    QVERIFY(!writer.lastError.isEmpty());
}

void TestAviExporter::settingsDialogBeforeTheFile()
{
    const QString codec = AVIExporter().codecs().value(1);
    QWidget owner;
    DialogCloser closer;
    bool fileExisted = true;
    QWidget *parentSeen = nullptr;
    // Runs while the dialog is open, before it is accepted.
    closer.onDialog = [&](QWidget *dialog) {
        // Asked before the writer begins: no file was made yet.
        fileExisted = QFileInfo::exists(file(QStringLiteral("dialog.avi")));
        parentSeen = dialog->parentWidget();
    };
    AVIExporter writer;
    writer.setCodec(codec);
    const Rendered r = exportTexture(writer, file(QStringLiteral("dialog")), 40, 30, 25, 2, &owner);
    QVERIFY(r.ok);
    QCOMPARE(closer.titles, QStringList{"Encoder"});
    QVERIFY(!fileExisted);
    QCOMPARE(parentSeen, &owner);
    QVERIFY(QFileInfo::exists(file(QStringLiteral("dialog.avi"))));
}

void TestAviExporter::settingsChangeTheOutput()
{
    // The coarsest quantizer, set in the dialog and confirmed, gives a smaller file than the
    // default; a cancel ends before the file is made.
    const QString codec = QStringLiteral("Motion JPEG");
    if (!AVIExporter().codecs().contains(codec))
        QSKIP("no Motion JPEG encoder");
    enum Way { Default, Coarse, Cancel };
    // Returns the file's size, or -1 when the export failed, together with the number of dialogs
    // seen.
    auto sizeWith = [&](Way way) {
        DialogCloser closer;
        closer.accept = way != Cancel;
        closer.onDialog = [way](QWidget *dialog) {
            // The spin box is set for Coarse and for Cancel; in the Cancel case the rejected
            // dialog discards it.
            if (auto *spin = dialog->findChild<QSpinBox *>(QStringLiteral("qscale")); spin && way != Default)
                spin->setValue(31);
        };
        AVIExporter writer;
        writer.setCodec(codec);
        const QString path = file(QStringLiteral("quantizer-%1.avi").arg(int(way)));
        const bool ok = exportTexture(writer, path, 160, 120, 25, 3).ok;
        return std::pair(ok ? QFileInfo(path).size() : -1, closer.titles.size());
    };
    const auto byDefault = sizeWith(Default);
    QVERIFY(sizeWith(Coarse).first < byDefault.first);
    // A cancel shows exactly one dialog and fails the export.
    QCOMPARE(sizeWith(Cancel), std::pair(qint64(-1), qsizetype(1)));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("quantizer-%1.avi").arg(int(Cancel)))));
}

void TestAviExporter::exportWithoutFramesIsValidFile()
{
    for (const QString &codec : AVIExporter().codecs()) {
        DialogCloser closer;
        AVIExporter writer;
        writer.setCodec(codec);
        // Files are named by the length of the codec's name.
        const QString path = file(QStringLiteral("empty-%1.avi").arg(codec.size()));
        QVERIFY(exportTexture(writer, path, 48, 32, 25, 0).ok);
        AVFormatContext *format = nullptr;
        // Only opening by libavformat is checked: a zero-frame file still has to be a readable
        // AVI.
        QVERIFY2(avformat_open_input(&format, ("file:" + filename::encode(path)).constData(), nullptr, nullptr) == 0,
                 qPrintable(codec));
        avformat_close_input(&format);
    }
}

void TestAviExporter::exportOverLongerFileLeavesOnlyTheNewMovie()
{
    // An existing file is written over in place: its longer tail must not survive the export.
    AVIExporter writer;
    writer.setCodec(QStringLiteral("Uncompressed"));
    const QString fresh = file(QStringLiteral("fresh.avi"));
    const QString reused = file(QStringLiteral("reused.avi"));
    // The reused file first gets a larger, longer movie, then a smaller one written over it; byte
    // equality with a fresh export of the same frames shows no old tail is left.
    QVERIFY(exportTexture(writer, reused, 200, 150, 25, 12).ok);
    QVERIFY(exportTexture(writer, fresh, 96, 64, 25, 3).ok);
    QVERIFY(exportTexture(writer, reused, 96, 64, 25, 3).ok);
    QFile a(fresh), b(reused);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QVERIFY(a.size() > 0);
    QVERIFY(a.readAll() == b.readAll());
}

void TestAviExporter::fullDiskFailsAddFrame_data()
{
    QTest::addColumn<bool>("device");
    QTest::newRow("device that takes no data") << true;
    // A regular file that takes part of a write, then fails.
    QTest::newRow("file size limit within a frame") << false;
}

void TestAviExporter::fullDiskFailsAddFrame()
{
    // The streaming thread's write fails, and the next frame handed over reports it instead
    // of waiting.
    QFETCH(bool, device);
    const QString path = file(device ? QStringLiteral("full.avi") : QStringLiteral("limited.avi"));
    // The file row skips this: there the path does not exist yet and begin creates it.
    if (device && !QFile::link(QStringLiteral("/dev/full"), path))
        QSKIP("no /dev/full");
    // The limit exists only for the file row and ends with the test.
    std::optional<FileSizeLimit> limit;
    if (!device)
        limit.emplace(400000);
    AVIExporter writer;
    writer.setCodec(QStringLiteral("Uncompressed"));
    writer.setResolution(320, 240);
    QVERIFY(writer.begin(ChosenSettings(), path));
    char error[256] = {};
    RenderedImage *image = renderProgram(kExportTexture, 0, 320, 240, error);
    QVERIFY(image);
    int accepted = 0;
    // The same 320 x 240 image is handed over up to 100 times; the loop stops at the first false,
    // and reaching 100 would mean the failure was never reported.
    while (accepted < 100 && writer.addFrame(image, accepted / 25.0, (accepted + 1) / 25.0))
        ++accepted;
    freeRenderedImage(image);
    QVERIFY(accepted < 100);
    // The system's reason follows the writer's words.
    const QString reason = QStringLiteral("The output file could not be written: ")
        + QString::fromLocal8Bit(std::strerror(device ? ENOSPC : EFBIG)) + QLatin1Char('.');
    QCOMPARE(writer.lastError, reason);
    // Cleared so that end must report the same failure again by itself.
    writer.lastError.clear();
    QVERIFY(!writer.end());
    QCOMPARE(writer.lastError, reason);
    QCOMPARE(writer.framesWritten(), -1); // not completed: plays nothing
}

void TestAviExporter::fullDiskAtEndFailsEnd_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("frames");
    // Six rows: both codecs with 0, 1 and 2 frames.
    for (const QString &codec : {QStringLiteral("Uncompressed"), QStringLiteral("H.264")})
        for (int frames : {0, 1, 2})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2 frames").arg(codec).arg(frames))) << codec << frames;
}

void TestAviExporter::fullDiskAtEndFailsEnd()
{
    // Small frames stay in the file's buffer until the export ends: every frame is taken, and
    // the failed writes of the last data and the index must show at the end.
    QFETCH(QString, codec);
    QFETCH(int, frames);
    if (!AVIExporter().codecs().contains(codec))
        QSKIP("compressor not available");
    const QString path = file(QStringLiteral("full-%1-%2.avi").arg(codec.size()).arg(frames));
    if (!QFile::link(QStringLiteral("/dev/full"), path))
        QSKIP("no /dev/full");
    DialogCloser closer;
    AVIExporter writer;
    writer.setCodec(codec);
    writer.setResolution(32, 24);
    // A null parent; H.264's dialog is answered by the closer.
    QVERIFY(beginChosen(writer, nullptr, path));
    char error[256] = {};
    for (int k = 0; k < frames; ++k) {
        RenderedImage *image = renderProgram(kExportTexture, k / 2.0, 32, 24, error);
        QVERIFY(image);
        // With frames this small every addFrame succeeds; the failure must wait for end.
        QVERIFY(writer.addFrame(image, k / 25.0, (k + 1) / 25.0));
        freeRenderedImage(image);
    }
    QVERIFY(!writer.end());
    QCOMPARE(writer.lastError, "The output file could not be written: " + QString::fromLocal8Bit(std::strerror(ENOSPC)) + ".");
    QCOMPARE(writer.framesWritten(), -1);
    // Nothing is left open: the writer takes a good export next.
    QVERIFY(exportTexture(writer, file(QStringLiteral("after-full")), 32, 24, 25, 2).ok);
    QCOMPARE(writer.framesWritten(), 2);
}

QTEST_MAIN(TestAviExporter)
#include "tst_aviexporter.moc"
