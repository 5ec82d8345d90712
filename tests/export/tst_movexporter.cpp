// The MOV writer end to end: exports are read back from the file (atoms) and decoded with
// libavformat. The compression dialog is replaced by a function that plays the user.

#include "beginchosen.h"
#include "movexporter.h"

#include "language/renderedimage.h"
#include "storage/filename.h"

#include "../platform/movie/movieprobe.h"
#include "tests/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

using namespace movie;

namespace {

// A frame's picture, top line first, as a player shows it.
std::vector<std::uint8_t> topDown(const RenderedImage &image)
{
    const std::size_t row = std::size_t(image.width) * 4;
    std::vector<std::uint8_t> out(row * std::size_t(image.height));
    for (int r = 0; r < image.height; ++r)
        std::memcpy(&out[row * std::size_t(r)], image.pixels + row * std::size_t(image.height - 1 - r), row);
    return out;
}

// A frame made by hand as the renderer hands it over: malloc'ed, row 0 the bottom line.
struct Frame {
    RenderedImage image{};
    explicit Frame(int w, int h, int phase = 0)
    {
        image.width = std::int16_t(w);
        image.height = std::int16_t(h);
        image.pixels = static_cast<std::uint8_t *>(std::malloc(std::size_t(w) * h * 4));
        const std::vector<std::uint8_t> px = probe::texture(w, h, phase);
        std::memcpy(image.pixels, px.data(), px.size());
    }
    ~Frame() { std::free(image.pixels); }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
};

// Plays the user in the compression dialog; remembers what the dialog was preset with.
struct User {
    CompressionSettings preset{};
    std::function<bool(CompressionSettings &)> choose = [](CompressionSettings &) { return true; };
    User()
    {
        setSettingsRequest([this](CompressionSettings &s) {
            preset = s;
            return choose(s);
        });
    }
    ~User() { setSettingsRequest({}); }
};

const char *const kTexture = "R = sin(X * 13.0 + T * 6.28) * 0.5 + 0.5;\r\n"
                             "G = Y;\r\n"
                             "B = cos(X * Y * 9.0 - T * 6.28) * 0.5 + 0.5;";

// Exports `count` rendered frames of the texture, as the export loop hands them over;
// returns each frame as the picture shows it, top line first.
std::vector<std::vector<std::uint8_t>> exportFrames(MOVExporter &exporter, const QString &path, int w, int h,
                                                    double fps, int count)
{
    std::vector<std::vector<std::uint8_t>> shown;
    exporter.setResolution(w, h);
    exporter.setFramerate(fps);
    if (!beginChosen(exporter, nullptr, path))
        return shown;
    for (int i = 0; i < count; ++i) {
        char error[256] = {};
        std::unique_ptr<RenderedImage, void (*)(RenderedImage *)> frame(
            renderProgram(kTexture, double(i) / count, w, h, error), freeRenderedImage);
        if (!frame)
            break;
        shown.push_back(topDown(*frame));
        if (!exporter.addFrame(frame.get(), i / fps, (i + 1) / fps))
            break;
    }
    exporter.end();
    return shown;
}

// Exports 30 frames of side x side; returns the call that failed first ("begin",
// "addFrame", "end"), empty when none did. Frames are compressed and written on the
// writer's own thread: a frame's failure shows at a later frame or at the end.
QString exportOrFail(MOVExporter &e, const QString &file, int side)
{
    e.setResolution(side, side);
    if (!beginChosen(e, nullptr, file))
        return QStringLiteral("begin");
    Frame frame(side, side);
    QString failed;
    for (int i = 0; i < 30 && failed.isEmpty(); ++i)
        if (!e.addFrame(&frame.image, i / 25.0, (i + 1) / 25.0))
            failed = QStringLiteral("addFrame");
    if (!e.end() && failed.isEmpty())
        failed = QStringLiteral("end");
    return failed;
}

} // namespace

class TestMovExporter : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        MOVExporter exporter;
        QVERIFY(exporter.isAvailable());
        QVERIFY(quickTimeAvailable);
    }

    void freshExporter()
    {
        MOVExporter e;
        QCOMPARE(e.name(), QStringLiteral("Apple QuickTime"));
        QCOMPARE(e.extension(), QStringLiteral("mov"));
        QVERIFY(!e.supportsCodecs());
        QVERIFY(e.codecs().isEmpty());
        QVERIFY(e.supportsResolution() && e.supportsFramerate() && e.supportsQuality() && e.supportsFields());
        QCOMPARE(e.width, 320);
        QCOMPARE(e.height, 240);
        QCOMPARE(e.framerate, 25.0);
        QVERIFY(e.lastError.isEmpty() && e.codec.isEmpty());
        const MOVMovieState &s = *e.state;
        QCOMPARE(s.width, 320);
        QCOMPARE(s.height, 240);
        QCOMPARE(s.fps, 30.0);
        QCOMPARE(s.spatialSettings.codecType, fourCC("raw "));
        QCOMPARE(s.spatialSettings.codec, -2);
        QCOMPARE(s.spatialSettings.depth, std::int16_t(24));
        QCOMPARE(s.spatialSettings.spatialQuality, 1023u);
        QCOMPARE(s.temporalSettings.temporalQuality, 0u);
        QCOMPARE(s.temporalSettings.frameRate, 30 << 16);
        QCOMPARE(s.temporalSettings.keyFrameRate, 30);
        QCOMPARE(s.dataRateSettings.dataRate, 0);
        QVERIFY(!s.movie && !s.track && !s.media && !s.compressor && !s.imageDescription && s.frameCount == 0);
    }

    // The frame rate reaches the samples through the dialog, which starts from the export's
    // rate and may change it.
    void sampleDurations_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<double>("dialogFps"); // -1: left as preset
        QTest::addColumn<int>("duration");
        QTest::addColumn<double>("framerateAfter");
        QTest::newRow("25") << 25.0 << -1.0 << 24 << 25.0;
        QTest::newRow("15") << 15.0 << -1.0 << 40 << 15.0;
        QTest::newRow("12.5") << 12.5 << -1.0 << 48 << 12.5;
        QTest::newRow("29.97 kept exactly") << 29.97 << -1.0 << 20 << 29.97;
        QTest::newRow("29.97 typed") << 25.0 << 29.97 << 20 << std::lround(29.97 * 65536) / 65536.0;
        QTest::newRow("24") << 24.0 << -1.0 << 25 << 24.0;
        QTest::newRow("30") << 30.0 << -1.0 << 20 << 30.0;
        QTest::newRow("dialog 15, panel 25") << 25.0 << 15.0 << 40 << 15.0;
        QTest::newRow("dialog 0 keeps the export's rate") << 25.0 << 0.0 << 24 << 25.0;
    }

    void sampleDurations()
    {
        QFETCH(double, fps);
        QFETCH(double, dialogFps);
        QFETCH(int, duration);
        QFETCH(double, framerateAfter);
        User user;
        user.choose = [dialogFps](CompressionSettings &s) {
            if (dialogFps >= 0)
                s.temporal.frameRate = Fixed(std::lround(dialogFps * 65536));
            return true;
        };
        MOVExporter e;
        const QString file = path("durations.mov");
        const auto shown = exportFrames(e, file, 40, 30, fps, 6);
        QCOMPARE(shown.size(), size_t(6));
        QCOMPARE(user.preset.temporal.frameRate, Fixed(std::lround(fps * 65536)));
        QCOMPARE(user.preset.temporal.keyFrameRate, int(fps));
        QCOMPARE(e.framerate, framerateAfter);

        const probe::Movie m = probe::read(file.toStdString());
        QCOMPARE(m.tracks, 1);
        QCOMPARE(m.handlerType, std::string("vide"));
        QCOMPARE(m.mediaTimeScale, 600u);
        QCOMPARE(m.durations, std::vector<std::uint32_t>(6, std::uint32_t(duration)));
        QCOMPARE(m.mediaDuration, 6u * duration);
        QCOMPARE(m.edits.size(), size_t(1));
        QCOMPARE(m.edits[0].mediaTime, std::int64_t(0));
        QCOMPARE(m.edits[0].rate, 0x10000);
        QCOMPARE(std::uint64_t(m.edits[0].trackDuration) * 600, m.mediaDuration * m.movieTimeScale);
        QCOMPARE(m.userDataItems, 1);
        QCOMPARE(m.softwareTexts, std::vector<std::string>{"Tavrel Kelvane"});
        QCOMPARE(m.sync, std::vector<bool>(6, true)); // temporal quality 0
        QCOMPARE(m.codecType, std::string("raw "));
        QCOMPARE(m.frames.size(), size_t(6));
        for (int i = 0; i < 6; ++i)
            QVERIFY2(probe::sameColours(shown[size_t(i)].data(), m.frames[size_t(i)].data(), 40 * 30),
                     qPrintable(QString("frame %1").arg(i)));
    }

    // A typed rate plays as long as was asked: the movie lasts frames / rate to within one
    // unit of the media's 600 per second, however long it runs. Tiny frames keep long
    // movies cheap.
    void typedRatesLastAsLong_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<double>("seconds");
        QTest::newRow("12.5") << 12.5 << 2.0;
        QTest::newRow("23.976") << 23.976 << 120.0;
        QTest::newRow("29.97") << 29.97 << 600.0;
        QTest::newRow("59.94") << 59.94 << 600.0;
        QTest::newRow("240") << 240.0 << 131.0;
        QTest::newRow("600") << 600.0 << 10.0;
    }

    void typedRatesLastAsLong()
    {
        QFETCH(double, fps);
        QFETCH(double, seconds);
        User user;
        MOVExporter e;
        e.setResolution(2, 2);
        e.setFramerate(fps);
        const QString file = path("rate.mov");
        QVERIFY(beginChosen(e, nullptr, file));
        const int frames = int(fps * seconds + 0.0001);
        Frame frame(2, 2);
        for (int i = 0; i < frames; ++i)
            QVERIFY(e.addFrame(&frame.image, i / fps, (i + 1) / fps));
        QVERIFY(e.end());

        const double unit = 1.0 / 600;
        const double expected = frames / fps;
        const probe::Timing t = probe::timing(file.toStdString());
        QVERIFY(t.opened);
        QCOMPARE(t.packets, std::int64_t(frames));
        QVERIFY2(std::abs(t.streamSeconds - expected) <= unit * 0.5 + 1e-9,
                 qPrintable(QString("stream lasts %1 s, not %2 s").arg(t.streamSeconds, 0, 'f', 4).arg(expected)));
        QVERIFY2(std::abs(t.lastEndSeconds - expected) <= unit * 0.5 + 1e-9, qPrintable(QString::number(t.lastEndSeconds)));
        QVERIFY2(std::abs(t.movieSeconds - expected) <= unit + 1e-3, qPrintable(QString::number(t.movieSeconds)));
        // Every sample is as close to one frame as whole units allow.
        const probe::Movie m = probe::read(file.toStdString(), false);
        QCOMPARE(m.durations.size(), size_t(frames));
        const auto [shortest, longest] = std::minmax_element(m.durations.begin(), m.durations.end());
        QVERIFY(*shortest >= std::uint32_t(std::floor(600 / fps)));
        QVERIFY(*longest <= std::uint32_t(std::ceil(600 / fps)));
    }

    // A sample lasts at least one of the media's 600 units per second: a faster rate could
    // only play slower than asked, so it is refused with its reason, from the export or
    // from the dialog, before any frame.
    void ratesAboveTheTimeScaleAreRefused()
    {
        User user;
        MOVExporter e;
        e.setResolution(8, 8);
        e.setFramerate(1000);
        const QString file = path("fast.mov");
        QVERIFY(!beginChosen(e, nullptr, file));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(e.lastError, QStringLiteral("A QuickTime movie holds at most 600 frames per second; 1000 is too many."));

        e.setFramerate(25);
        user.choose = [](CompressionSettings &s) {
            s.temporal.frameRate = 601 * kFixedOne;
            return true;
        };
        QVERIFY(!beginChosen(e, nullptr, file));
        QCOMPARE(e.lastError, QStringLiteral("A QuickTime movie holds at most 600 frames per second; 601 is too many."));
        QCOMPARE(e.framerate, 25.0);
    }

    // Every failure says why, in the writer's own words.
    void failuresCarryTheirReason_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("side");
        QTest::addColumn<QString>("failsAt");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder missing") << path("missing/clip.mov") << 8 << "begin"
                                        << "The folder '" + path("missing") + "' does not exist.";
        // Even root may not make files there.
        QTest::newRow("folder not writable")
            << "/sys/tk-clip.mov" << 8 << "begin"
            << "The folder '/sys' is not writable, or the movie '/sys/tk-clip.mov' is write-protected.";
        QTest::newRow("disk full during the frames") << "/dev/full" << 64 << "addFrame"
                                                     << "The movie could not be written: "
                                                        + QString::fromLocal8Bit(std::strerror(ENOSPC)) + ".";
    }

    void failuresCarryTheirReason()
    {
        QFETCH(QString, file);
        QFETCH(int, side);
        QFETCH(QString, failsAt);
        QFETCH(QString, reason);
        if (!file.startsWith(dir.path()) && !QFileInfo::exists(file) && !QFileInfo::exists(QFileInfo(file).absolutePath()))
            QSKIP("no such system folder here");
        User user;
        MOVExporter e;
        QCOMPARE(exportOrFail(e, file, side), failsAt);
        QCOMPARE(e.lastError, reason);
        QVERIFY(!QFile::exists(path("missing")));
    }

    // The movie resource is written last: a disk that fills up just then fails end(), with
    // its reason.
    void diskFullAtTheEnd()
    {
        User user;
        MOVExporter e;
        const QString whole = path("whole.mov"), cut = path("cut.mov");
        QCOMPARE(exportOrFail(e, whole, 8), QString());
        {
            FileSizeLimit limit(QFileInfo(whole).size() - 16);
            QCOMPARE(exportOrFail(e, cut, 8), QStringLiteral("end"));
        }
        QCOMPARE(e.lastError,
                 "The movie could not be written: " + QString::fromLocal8Bit(std::strerror(EFBIG)) + ".");
        QCOMPARE(e.framesWritten(), -1); // no movie: nothing plays
    }

    void syncSamples_data()
    {
        QTest::addColumn<std::uint32_t>("codecType");
        QTest::addColumn<std::uint32_t>("temporalQuality");
        QTest::addColumn<int>("keyFrameRate"); // -1: as preset (30)
        QTest::addColumn<QList<int>>("syncAt");
        for (std::uint32_t codec : {kRawCodecType, kMpeg4CodecType}) {
            if (!findCompressor(codec))
                continue;
            const QByteArray name = codec == kRawCodecType ? "raw" : "mp4v";
            QTest::newRow(name + " key every 30") << codec << 900u << -1 << QList<int>{0, 30, 60};
            QTest::newRow(name + " temporal quality 0") << codec << 0u << -1 << QList<int>{};
            QTest::newRow(name + " key-frame rate 0") << codec << 900u << 0 << QList<int>{0};
        }
    }

    void syncSamples()
    {
        QFETCH(std::uint32_t, codecType);
        QFETCH(std::uint32_t, temporalQuality);
        QFETCH(int, keyFrameRate);
        QFETCH(QList<int>, syncAt);
        User user;
        user.choose = [&](CompressionSettings &s) {
            s.spatial.codecType = codecType;
            s.temporal.temporalQuality = temporalQuality;
            if (keyFrameRate >= 0)
                s.temporal.keyFrameRate = keyFrameRate;
            return true;
        };
        MOVExporter e;
        const QString file = path("sync.mov");
        const auto shown = exportFrames(e, file, 32, 24, 30, 65);
        const probe::Movie m = probe::read(file.toStdString());
        std::vector<bool> expected(65, syncAt.isEmpty());
        for (int i : syncAt)
            expected[size_t(i)] = true;
        QCOMPARE(m.sync, expected);
        QCOMPARE(m.frames.size(), size_t(65));
        for (int i = 0; i < 65; ++i)
            QVERIFY(probe::psnr(shown[size_t(i)].data(), m.frames[size_t(i)].data(), 32 * 24) >= 30);
    }

    void compressors_data()
    {
        QTest::addColumn<std::uint32_t>("codecType");
        QTest::addColumn<bool>("lossless");
        for (const CompressorInfo &info : availableCompressors())
            QTest::newRow(info.name) << info.codecType << info.lossless;
    }

    // Frames come back as rendered: exactly for the lossless compressors, closely for the
    // others; top line at the top.
    void compressors()
    {
        QFETCH(std::uint32_t, codecType);
        QFETCH(bool, lossless);
        User user;
        user.choose = [codecType](CompressionSettings &s) {
            s.spatial.codecType = codecType;
            return true;
        };
        MOVExporter e;
        const QString file = path("codec.mov");
        const auto shown = exportFrames(e, file, 96, 64, 25, 5);
        const probe::Movie m = probe::read(file.toStdString());
        QCOMPARE(m.frames.size(), size_t(5));
        QCOMPARE(m.width, 96);
        QCOMPARE(m.height, 64);
        for (int i = 0; i < 5; ++i) {
            const double db = probe::psnr(shown[size_t(i)].data(), m.frames[size_t(i)].data(), 96 * 64);
            if (lossless)
                QVERIFY2(std::isinf(db), qPrintable(QString("frame %1: %2 dB").arg(i).arg(db)));
            else
                QVERIFY2(db >= 30, qPrintable(QString("frame %1: %2 dB").arg(i).arg(db)));
        }
    }

    // Row 0 of a frame is its bottom line: red at the bottom, blue at the top.
    void topLineAtTheTop()
    {
        User user;
        MOVExporter e;
        e.setResolution(4, 3);
        const QString file = path("orientation.mov");
        QVERIFY(beginChosen(e, nullptr, file));
        Frame frame(4, 3);
        std::uint8_t *px = frame.image.pixels;
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t red[4] = {0, 0, 255, 255}, green[4] = {0, 255, 0, 255}, blue[4] = {255, 0, 0, 255};
            std::memcpy(px + 4 * x, red, 4);
            std::memcpy(px + 16 + 4 * x, green, 4);
            std::memcpy(px + 32 + 4 * x, blue, 4);
        }
        QVERIFY(e.addFrame(&frame.image, 0, 0.04));
        // The caller's frame stays as it was: red first.
        QCOMPARE(px[0], std::uint8_t(0));
        QCOMPARE(px[2], std::uint8_t(255));
        QCOMPARE(px[32 + 0], std::uint8_t(255));
        QVERIFY(e.end());
        const probe::Movie m = probe::read(file.toStdString());
        QCOMPARE(m.frames.size(), size_t(1));
        const std::vector<std::uint8_t> &f = m.frames[0];
        QCOMPARE(f[0], std::uint8_t(255)); // top line blue
        QCOMPARE(f[2], std::uint8_t(0));
        QCOMPARE(f[16 + 1], std::uint8_t(255)); // green in the middle
        QCOMPARE(f[32 + 0], std::uint8_t(0)); // bottom line red
        QCOMPARE(f[32 + 2], std::uint8_t(255));
    }

    void copiesRowsTopDown()
    {
        for (int h : {1, 2, 5}) {
            Frame f(3, h);
            const std::vector<std::uint8_t> before(f.image.pixels, f.image.pixels + 3 * h * 4);
            std::vector<std::uint8_t> copy(before.size());
            copyTopDown(&f.image, copy.data());
            QCOMPARE(copy, topDown(f.image));
            QVERIFY(std::equal(before.begin(), before.end(), f.image.pixels));
        }
    }

    // A cancel chooses nothing, before any file is made: an old movie of the name stays as it
    // was.
    void cancelledDialog()
    {
        User user;
        user.choose = [](CompressionSettings &) { return false; };
        MOVExporter e;
        const QString file = path("cancelled.mov");
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier movie");
        old.close();
        e.setResolution(64, 48);
        const SettingsAnswer answer = e.chooseSettings(nullptr);
        QVERIFY(!answer.chosen);
        QVERIFY(answer.failure.isEmpty());
        QCOMPARE(e.framerate, 25.0);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an earlier movie"));
    }

    // The dialog starts from what was chosen before; only the rates follow the export.
    void settingsKeptForTheNextExport()
    {
        if (!findCompressor(kPngCodecType))
            QSKIP("no PNG encoder");
        User user;
        user.choose = [](CompressionSettings &s) {
            s.spatial = {kPngCodecType, kBestFidelityCodec, 32, 600};
            s.temporal = {300, 15 << 16, 7};
            s.dataRate = {12345, 0, 0, 0};
            return true;
        };
        MOVExporter e;
        exportFrames(e, path("first.mov"), 8, 8, 25, 2);
        QCOMPARE(e.framerate, 15.0);
        user.choose = [](CompressionSettings &) { return true; };
        exportFrames(e, path("second.mov"), 8, 8, 24, 2);
        QCOMPARE(user.preset.spatial.codecType, kPngCodecType);
        QCOMPARE(user.preset.spatial.depth, std::int16_t(32));
        QCOMPARE(user.preset.spatial.spatialQuality, 600u);
        QCOMPARE(user.preset.temporal.temporalQuality, 300u);
        QCOMPARE(user.preset.temporal.frameRate, 24 << 16);
        QCOMPARE(user.preset.temporal.keyFrameRate, 24);
        QCOMPARE(user.preset.dataRate.dataRate, 12345);
        QCOMPARE(probe::read(path("second.mov").toStdString(), false).codecType, std::string("png "));
    }

    // A row of more than 8191 pixels is refused before any file is made.
    void widthLimit()
    {
        User user;
        MOVExporter e;
        const QString wide = path("wide.mov");
        e.setResolution(8192, 2);
        QVERIFY(!beginChosen(e, nullptr, wide));
        QVERIFY(!QFile::exists(wide));
        QCOMPARE(e.lastError, QStringLiteral("The width 8192 is above the compressor's limit of 8191 pixels."));
        exportFrames(e, wide, 8191, 2, 25, 1);
        const probe::Movie m = probe::read(wide.toStdString());
        QCOMPARE(m.frames.size(), size_t(1));
        QCOMPARE(m.width, 8191);
    }

    // The path is used whole: no cut at 255 bytes, no extension added, an old file replaced.
    void pathUsedWhole()
    {
        User user;
        const QString folder = path(QString(100, QChar(u'd')) + "/" + QString(100, QChar(u'é')));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + "/" + QString(60, QChar(u'f')) + ".clip";
        QVERIFY(filename::encode(file).size() > 255);
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(200000, 'x'));
        }
        MOVExporter e;
        exportFrames(e, file, 8, 8, 25, 3);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(file).fileName()});
        const probe::Movie m = probe::read(filename::encode(file).toStdString());
        QVERIFY(m.bytes.size() < 200000);
        QCOMPARE(m.frames.size(), size_t(3));
    }

    // A frame that cannot be added fails; end() still writes the frames before it.
    void failedFrameKeepsEarlierOnes()
    {
        User user;
        MOVExporter e;
        e.setResolution(16, 16);
        const QString file = path("partial.mov");
        QVERIFY(beginChosen(e, nullptr, file));
        for (int i = 0; i < 3; ++i) {
            Frame f(16, 16, i);
            QVERIFY(e.addFrame(&f.image, 0, 0));
        }
        Frame wrongSize(16, 8);
        QVERIFY(!e.addFrame(&wrongSize.image, 0, 0));
        RenderedImage empty{};
        QVERIFY(!e.addFrame(&empty, 0, 0));
        QVERIFY(!e.addFrame(nullptr, 0, 0));
        QVERIFY(e.end());
        QVERIFY(e.end()); // a second end is harmless
        QCOMPARE(probe::read(file.toStdString()).frames.size(), size_t(3));
        QCOMPARE(e.framesWritten(), 3);
        MOVExporter never;
        QVERIFY(never.end());
        Frame f(320, 240);
        QVERIFY(!never.addFrame(&f.image, 0, 0));
    }
};

QTEST_MAIN(TestMovExporter)
#include "tst_movexporter.moc"
