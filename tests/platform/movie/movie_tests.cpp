// The movie layer on its own: what it writes into the file, what it refuses, the
// compressors' round trips and the settings dialog.

#include "movie/compression.h"
#include "movie/compressiondialog.h"
#include "movie/movietoolbox.h"

#include "movieprobe.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>

using namespace movie;

namespace {

// Points at the QTemporaryDir in main, which lasts for the whole run. tempPath only works once
// main has set it.
QTemporaryDir *tempDir;

std::string tempPath(const std::string &name)
{
    return tempDir->filePath(QString::fromStdString(name)).toStdString();
}

// Wraps the caller's BGRA pixels without copying: baseAddr points into the vector, so the vector
// must outlive the map.
PixelMap mapOn(std::vector<std::uint8_t> &pixels, int width, int height)
{
    PixelMap map{};
    map.baseAddr = pixels.data();
    // Four bytes a pixel with the pixel-map flag set. An 8-wide map gives 32 plus the flag.
    map.rowBytes = std::uint16_t(width * 4) | kPixMapFlag;
    map.bounds = Rect{0, 0, std::int16_t(height), std::int16_t(width)};
    map.pixelType = kRGBDirect;
    map.pixelSize = 32;
    map.pixelFormat = kBGRAPixelFormat;
    return map;
}

// frames holds the source pixels of each frame. coderNotSync holds the flag the compressor
// reported for each sample, in sample order.
struct Written {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::int16_t> coderNotSync;
};

// Writes `frames` frames of w x h through a compressor with `settings`, each sample
// lasting `duration` and flagged not-sync as `notSync` says; returns what went in.
Written writeMovie(const std::string &path, const CompressionSettings &settings, int w, int h, int frames,
                   std::int32_t duration, const std::vector<bool> &notSync = {})
{
    Written written;
    MovieFile *file = nullptr;
    Movie *movie = nullptr;
    EXPECT_EQ(createMovieFile(path.c_str(), kCreateMovieFileDeleteCurFile | kCreateMovieFileDontCreateResFile,
                              &file, &movie),
              kNoError);
    // Track width and height are passed shifted left by 16, that is as fixed-point numbers with 16
    // fraction bits.
    Track *track = newMovieTrack(movie, w << 16, h << 16, 0);
    // Media time scale 600, so a sample duration of 20 lasts 20/600 of a second.
    Media *media = newTrackMedia(track, kVideoMediaType, 600);
    EXPECT_TRUE(track && media);
    EXPECT_EQ(beginMediaEdits(media), kNoError);
    Compressor *c = openCompressor();
    setInfo(c, settings.spatial);
    setInfo(c, settings.temporal);
    setInfo(c, settings.dataRate);
    const ImageDescription *desc = nullptr;
    const std::uint8_t *data = nullptr;
    std::int32_t size = 0;
    std::int16_t coderFlag = 0;
    // A coder with frame threads gives a frame's sample out some frames later.
    auto addSample = [&] {
        // A size of 0 means the coder gave back no sample on this call.
        if (size == 0)
            return;
        // The index counts samples, not frames, so the caller's notSync list is matched to samples
        // in the order the coder gives them out. The flag written to the file comes from that
        // list, not from the coder.
        const std::size_t sample = written.coderNotSync.size();
        written.coderNotSync.push_back(coderFlag);
        const bool ns = sample < notSync.size() && notSync[sample];
        EXPECT_EQ(addMediaSample(media, data, size_t(size), duration, desc, ns ? kMediaSampleNotSync : 0, nullptr),
                  kNoError);
    };
    for (int i = 0; i < frames; ++i) {
        std::vector<std::uint8_t> px = probe::texture(w, h, i * 3);
        written.frames.push_back(px);
        PixelMap map = mapOn(px, w, h);
        if (i == 0) {
            EXPECT_EQ(compressSequenceBegin(c, &map, &desc), kNoError);
        }
        EXPECT_EQ(compressSequenceFrame(c, &map, &data, &size, &coderFlag), kNoError);
        addSample();
    }
    // desc is only set once compressSequenceBegin has run, so with no frames nothing is flushed.
    // Otherwise flushing repeats until the coder returns an empty sample.
    while (desc) {
        EXPECT_EQ(compressSequenceFlush(c, &data, &size, &coderFlag), kNoError);
        addSample();
        if (size == 0)
            break;
    }
    // Every frame must have come out as exactly one sample once the flushes are done.
    EXPECT_EQ(written.coderNotSync.size(), std::size_t(frames));
    closeCompressor(c);
    EXPECT_EQ(endMediaEdits(media), kNoError);
    // A single edit inserts the whole media at normal rate.
    EXPECT_EQ(insertMediaIntoTrack(track, 0, 0, mediaDuration(media), kFixedOne), kNoError);
    const char name[] = "Tavrel Kelvane";
    EXPECT_EQ(addUserDataText(movieUserData(movie), name, std::strlen(name), kSoftwareUserDataType, 1, 0), kNoError);
    std::int16_t resId = 0;
    EXPECT_EQ(addMovieResource(movie, file, &resId, path.c_str()), kNoError);
    // A resource id of -1 is what the movie layer reports for this file.
    EXPECT_EQ(resId, -1);
    EXPECT_EQ(closeMovieFile(file), kNoError);
    disposeMovie(movie);
    return written;
}

// Temporal quality 0, a rate of 30 frames a second, a key frame every 30 frames, and all data-rate
// fields 0. The dialog test reads these same values back as the preset.
CompressionSettings settingsFor(std::uint32_t codecType, std::uint32_t quality = kMaxQuality, int depth = 24)
{
    return CompressionSettings{{codecType, kBestFidelityCodec, std::int16_t(depth), quality},
                               {0, 30 * kFixedOne, 30},
                               {0, 0, 0, 0}};
}

} // namespace

// Five samples of 24 in scale 600 make a media duration of 120, that is 0.2 seconds. Sync flags
// are the inverse of the notSync list passed in: {false,true,true,false,true} becomes
// {true,false,false,true,false}.
TEST(MovieFile, HoldsOneVideoTrackWithTimeScale600EditListAndSoftwareNote)
{
    const std::string path = tempPath("layout.mov");
    writeMovie(path, settingsFor(kRawCodecType), 32, 16, 5, 24, {false, true, true, false, true});
    const probe::Movie m = probe::read(path);
    ASSERT_TRUE(m.read);
    EXPECT_EQ(m.tracks, 1);
    EXPECT_EQ(m.handlerType, "vide");
    EXPECT_EQ(m.mediaTimeScale, 600u);
    EXPECT_EQ(m.mediaDuration, 5u * 24);
    EXPECT_EQ(m.durations, std::vector<std::uint32_t>(5, 24));
    EXPECT_EQ(m.sync, (std::vector<bool>{true, false, false, true, false}));
    ASSERT_EQ(m.edits.size(), 1u);
    EXPECT_EQ(m.edits[0].mediaTime, 0);
    EXPECT_EQ(m.edits[0].rate, 0x10000);
    // The edit spans the whole media, in the movie's time scale.
    EXPECT_EQ(double(m.edits[0].trackDuration) / m.movieTimeScale, 120.0 / 600);
    EXPECT_EQ(m.userDataItems, 1);
    EXPECT_EQ(m.softwareTexts, std::vector<std::string>{"Tavrel Kelvane"});
    EXPECT_EQ(m.codecType, "raw ");
    EXPECT_EQ(m.depth, 24);
    EXPECT_EQ(m.frames.size(), 5u);
}

TEST(MovieFile, WithoutSamplesIsAnEmptyMovieThatStillOpens)
{
    const std::string path = tempPath("empty.mov");
    MovieFile *file = nullptr;
    Movie *movie = nullptr;
    ASSERT_EQ(createMovieFile(path.c_str(), 0, &file, &movie), kNoError);
    Track *track = newMovieTrack(movie, 320 << 16, 240 << 16, 0);
    Media *media = newTrackMedia(track, kVideoMediaType, 600);
    ASSERT_TRUE(media);
    beginMediaEdits(media);
    endMediaEdits(media);
    EXPECT_EQ(insertMediaIntoTrack(track, 0, 0, mediaDuration(media), kFixedOne), kNoError);
    // A null resource id pointer and a null name are both accepted.
    EXPECT_EQ(addMovieResource(movie, file, nullptr, nullptr), kNoError);
    EXPECT_EQ(closeMovieFile(file), kNoError);
    disposeMovie(movie);
    const probe::Movie m = probe::read(path);
    ASSERT_TRUE(m.read);
    EXPECT_TRUE(m.opened);
    EXPECT_TRUE(m.frames.empty());
    EXPECT_TRUE(m.softwareTexts.empty()); // no note unless one is added
}

// The first name looks like a protocol prefix. The second path adds 120 + 1 + 120 + 1 + 104 bytes
// after the temporary folder, which makes it longer than 255 bytes.
TEST(MovieFile, ReplacesAnExistingFileAndTakesTheNameAsItIs)
{
    // A name that looks like a protocol, and a path longer than 255 bytes.
    const std::string dir = tempPath(std::string(120, 'd')) + "/" + std::string(120, 'e');
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    for (const std::string &path : {dir + "/pipe:1.mov", dir + "/" + std::string(100, 'f') + ".mov"}) {
        {
            std::ofstream old(path, std::ios::binary);
            old << std::string(100000, 'x');
        }
        writeMovie(path, settingsFor(kRawCodecType), 8, 8, 1, 20);
        const probe::Movie m = probe::read(path);
        // A one-frame 8×8 movie is far smaller than the 100000 bytes written first, so a size
        // below that shows the old content was replaced, not kept or added to.
        EXPECT_LT(m.bytes.size(), 100000u) << path;
        EXPECT_EQ(m.frames.size(), 1u) << path;
        EXPECT_EQ(deleteMovieFile(path.c_str()), kNoError);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    }
}

// Each refusal leaves the objects usable. After all of them the file still closes with exactly the
// two samples that were accepted.
TEST(MovieFile, RefusesWhatTheContainerCannotHold)
{
    MovieFile *file = nullptr;
    Movie *movie = nullptr;
    // When creation fails, the movie pointer is left null.
    EXPECT_NE(createMovieFile(tempPath("no/such/dir.mov").c_str(), 0, &file, &movie), kNoError);
    EXPECT_EQ(movie, nullptr);

    const std::string path = tempPath("refuse.mov");
    ASSERT_EQ(createMovieFile(path.c_str(), 0, &file, &movie), kNoError);
    EXPECT_EQ(newMovieTrack(movie, 0, 10 << 16, 0), nullptr);
    Track *track = newMovieTrack(movie, 8 << 16, 8 << 16, 0);
    ASSERT_TRUE(track);
    EXPECT_EQ(newMovieTrack(movie, 8 << 16, 8 << 16, 0), nullptr); // one track
    EXPECT_EQ(newTrackMedia(track, fourCC("soun"), 600), nullptr);
    Media *media = newTrackMedia(track, kVideoMediaType, 600);
    ASSERT_TRUE(media);

    Compressor *c = openCompressor();
    setInfo(c, settingsFor(kRawCodecType).spatial);
    std::vector<std::uint8_t> px = probe::texture(8, 8, 0);
    PixelMap map = mapOn(px, 8, 8);
    const ImageDescription *desc = nullptr;
    ASSERT_EQ(compressSequenceBegin(c, &map, &desc), kNoError);
    const std::uint8_t *data = nullptr;
    std::int32_t size = 0;
    ASSERT_EQ(compressSequenceFrame(c, &map, &data, &size, nullptr), kNoError);
    // Samples are refused before beginMediaEdits and when their duration is 0. Accepted ones
    // report their start time: 0, then 20.
    EXPECT_NE(addMediaSample(media, data, size_t(size), 20, desc, 0, nullptr), kNoError); // edits not begun
    beginMediaEdits(media);
    EXPECT_NE(addMediaSample(media, data, size_t(size), 0, desc, 0, nullptr), kNoError);   // no duration
    std::int64_t at = -1;
    EXPECT_EQ(addMediaSample(media, data, size_t(size), 20, desc, 0, &at), kNoError);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(addMediaSample(media, data, size_t(size), 20, desc, 0, &at), kNoError);
    EXPECT_EQ(at, 20);

    // Pixel maps of another size, without the pixel-map flag, or of another format.
    std::vector<std::uint8_t> other = probe::texture(9, 8, 0);
    PixelMap wider = mapOn(other, 9, 8);
    // During a sequence, each frame must match the first map in size, carry the pixel-map flag and
    // use the same pixel format. Otherwise the frame is refused with kParamError.
    EXPECT_EQ(compressSequenceFrame(c, &wider, &data, &size, nullptr), kParamError);
    PixelMap unflagged = map;
    unflagged.rowBytes = 32;
    EXPECT_EQ(compressSequenceFrame(c, &unflagged, &data, &size, nullptr), kParamError);
    PixelMap argb = map;
    argb.pixelFormat = fourCC("ARGB");
    EXPECT_EQ(compressSequenceFrame(c, &argb, &data, &size, nullptr), kParamError);
    closeCompressor(c);

    EXPECT_EQ(mediaDuration(media), 40);
    // The one edit must start at media time 0, span the whole duration of 40 and run at rate 1.
    // Any of the three off is refused.
    EXPECT_EQ(insertMediaIntoTrack(track, 0, 0, 20, kFixedOne), kParamError);
    EXPECT_EQ(insertMediaIntoTrack(track, 10, 0, 40, kFixedOne), kParamError);
    EXPECT_EQ(insertMediaIntoTrack(track, 0, 0, 40, 2 * kFixedOne), kParamError);
    EXPECT_EQ(insertMediaIntoTrack(track, 0, 0, 40, kFixedOne), kNoError);
    UserData *ud = movieUserData(movie);
    // Only the software user-data type is taken, and its text may not contain a zero byte.
    EXPECT_EQ(addUserDataText(ud, "x", 1, fourCC("\xA9" "nam"), 1, 0), kParamError);
    EXPECT_EQ(addUserDataText(ud, "a\0b", 3, kSoftwareUserDataType, 1, 0), kParamError);
    EXPECT_EQ(addMovieResource(movie, file, nullptr, nullptr), kNoError);
    closeMovieFile(file);
    disposeMovie(movie);
    EXPECT_EQ(probe::read(path).frames.size(), 2u);
}

// kMaxRowPixels is the widest row a sequence accepts. One pixel more is refused, and at
// kMaxRowPixels the description reports that width.
TEST(MovieFile, WidestRowIs8191Pixels)
{
    std::vector<std::uint8_t> px(std::size_t(kMaxRowPixels + 1) * 4);
    PixelMap map = mapOn(px, kMaxRowPixels + 1, 1); // the row size wraps into the flag
    // The byte count is masked to 15 bits so that it fits beside the flag. The map then states a
    // row size that no longer matches its width.
    map.rowBytes = std::uint16_t(((kMaxRowPixels + 1) * 4) & 0x7FFF) | kPixMapFlag;
    Compressor *c = openCompressor();
    const ImageDescription *desc = nullptr;
    EXPECT_EQ(compressSequenceBegin(c, &map, &desc), kParamError);
    PixelMap widest = mapOn(px, kMaxRowPixels, 1);
    EXPECT_EQ(compressSequenceBegin(c, &widest, &desc), kNoError);
    EXPECT_EQ(desc->width, kMaxRowPixels);
    closeCompressor(c);
}

// Every compressor this libavcodec has, through the file and back.
TEST(Compressors, SayWhetherTheyTakeASizeBeforeASequence)
{
    // Here compressorTakes is asked through an open compressor with its spatial and field
    // settings. Codecs this build lacks are skipped at 952.
    const struct {
        std::uint32_t codecType;
        int fields, width, height;
        Result expected;
    } cases[] = {
        {kRawCodecType, 0, 8191, 2, kNoError},
        {kRawCodecType, 0, 8192, 2, kParamError}, // no pixel map row holds it
        {kJpegCodecType, 0, 64, 8200, kNoError},  // full-range colour, as its sequences have
        {kJpegCodecType, 1, 64, 64, kNoError},
        {kMpeg4CodecType, 0, 64, 8191, kNoError},
        {kMpeg4CodecType, 0, 64, 8200, kCodecError},
        {kJpegCodecType, 0, 8191, 32767, kCodecError}, // more pixels than libavcodec takes
    };
    for (const auto &c : cases) {
        if (!findCompressor(c.codecType))
            continue;
        Compressor *compressor = openCompressor();
        setInfo(compressor, SpatialSettings{c.codecType, kBestFidelityCodec, 24, kMaxQuality});
        setFieldInfo(compressor, c.fields);
        // The answer is the caller's to put in words: the coder's own complaint is not printed.
        testing::internal::CaptureStderr();
        EXPECT_EQ(compressorTakes(compressor, c.width, c.height), c.expected)
            << c.codecType << " " << c.width << " x " << c.height;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.codecType << " " << c.width << " x " << c.height;
        closeCompressor(compressor);
    }
    // Only the question is quiet: what is logged after it still shows.
    testing::internal::CaptureStderr();
    // Logging is silenced only during compressorTakes. A libavcodec error logged afterwards must
    // reach stderr again.
    av_log(nullptr, AV_LOG_ERROR, "after the question\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "after the question\n");
}

// At least three compressors are needed, with the raw one listed first. Both lossless and lossy
// kinds must appear.
TEST(Compressors, RoundTripExactlyWhenLosslessAndCloselyWhenLossy)
{
    const auto compressors = availableCompressors();
    ASSERT_GE(compressors.size(), 3u);
    EXPECT_EQ(compressors.front().codecType, kRawCodecType);
    bool lossless = false, lossy = false;
    for (const CompressorInfo &info : compressors) {
        (info.lossless ? lossless : lossy) = true;
        for (int depth : {24, 32}) {
            SCOPED_TRACE(std::string(info.name) + " depth " + std::to_string(depth));
            const std::string path = tempPath("codec.mov");
            const int w = 64, h = 48;
            // The same path serves every run; writeMovie's create flags delete the file already
            // there.
            const Written in = writeMovie(path, settingsFor(info.codecType, 900, depth), w, h, 4, 20);
            const probe::Movie m = probe::read(path);
            ASSERT_EQ(m.frames.size(), 4u);
            // Depth 32 survives only for compressors that keep alpha; the others are stored at 24.
            EXPECT_EQ(m.depth, info.keepsAlpha ? depth : 24);
            for (int i = 0; i < 4; ++i) {
                const auto &a = in.frames[size_t(i)];
                const auto &b = m.frames[size_t(i)];
                if (info.lossless) {
                    EXPECT_TRUE(probe::sameColours(a.data(), b.data(), size_t(w * h))) << "frame " << i;
                    if (depth == 32) {
                        // Byte 3 + 4×77 = 311 is the alpha byte of pixel 77.
                        EXPECT_EQ(a[3 + 4 * 77], b[3 + 4 * 77]); // alpha kept
                    }
                } else {
                    EXPECT_GE(probe::psnr(a.data(), b.data(), size_t(w * h)), 30.0) << "frame " << i;
                }
            }
        }
    }
    EXPECT_TRUE(lossless);
    EXPECT_TRUE(lossy);
}

// Uncompressed 24-bit rows are padded to 4 bytes, as readers of such movies take them, and
// decode to what the 32-bit movie of the same frames decodes to, whatever the width.
TEST(Compressors, Uncompressed24BitRowsReadRightAtEveryWidth)
{
    // Widths 64 to 67 cover every remainder of width×3 modulo 4, and 318 and 319 repeat two of
    // them at a larger width.
    for (int width : {64, 65, 66, 67, 318, 319}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const int height = 9;
        const std::string path24 = tempPath("rows24.mov"), path32 = tempPath("rows32.mov");
        const Written in = writeMovie(path24, settingsFor(kRawCodecType, kMaxQuality, 24), width, height, 2, 20);
        writeMovie(path32, settingsFor(kRawCodecType, kMaxQuality, 32), width, height, 2, 20);
        const probe::Movie m24 = probe::read(path24), m32 = probe::read(path32);
        EXPECT_EQ(m24.depth, 24);
        ASSERT_EQ(m24.packetSizes.size(), 2u);
        // Each row is padded up to a multiple of 4 bytes: width 65 gives 195 bytes, padded to 196,
        // times 9 rows = 1764.
        EXPECT_EQ(m24.packetSizes[0], (width * 3 + 3) / 4 * 4 * height);
        ASSERT_EQ(m24.frames.size(), 2u);
        ASSERT_EQ(m32.frames.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(probe::sameColours(m24.frames[size_t(i)].data(), m32.frames[size_t(i)].data(),
                                           size_t(width * height)));
            EXPECT_TRUE(probe::sameColours(m24.frames[size_t(i)].data(), in.frames[size_t(i)].data(),
                                           size_t(width * height)));
        }
    }
}

// A compressor that makes frames depending on earlier ones makes key frames exactly where
// the temporal settings put them, so samples flagged sync really are.
TEST(Compressors, KeyFramesFollowTheTemporalSettings)
{
    if (!findCompressor(kMpeg4CodecType))
        GTEST_SKIP() << "no MPEG-4 encoder";
    struct Case {
        std::uint32_t temporalQuality;
        std::int32_t keyFrameRate;
    };
    // The cases are normal key frames every 10, temporal quality 0, and a key frame rate of 0.
    for (const Case cs : {Case{900, 10}, Case{0, 10}, Case{900, 0}}) {
        SCOPED_TRACE(testing::Message() << "temporal quality " << cs.temporalQuality << " key every "
                                        << cs.keyFrameRate);
        CompressionSettings s = settingsFor(kMpeg4CodecType, 800);
        s.temporal.temporalQuality = cs.temporalQuality;
        s.temporal.keyFrameRate = cs.keyFrameRate;
        std::vector<bool> notSync;
        // With temporal quality 0 every frame is sync. With a key frame rate of 0 only frame 0 is
        // sync. Otherwise every keyFrameRate-th frame is: {900, 10} makes frames 0, 10 and 20
        // sync.
        for (int i = 0; i < 25; ++i)
            notSync.push_back(cs.temporalQuality != 0 && (cs.keyFrameRate == 0 ? i != 0 : i % cs.keyFrameRate != 0));
        const std::string path = tempPath("keys.mov");
        const Written in = writeMovie(path, s, 64, 48, 25, 20, notSync);
        for (int i = 0; i < 25; ++i) {
            // Wherever the file marks a frame sync, the coder must itself have reported a key
            // frame.
            if (!notSync[size_t(i)]) {
                EXPECT_EQ(in.coderNotSync[size_t(i)], 0) << "frame " << i << " should be a key frame";
            }
        }
        if (cs.temporalQuality != 0) {
            EXPECT_NE(in.coderNotSync[1], 0); // frames do depend on earlier ones
        }
        // What the file reports as sync must be exactly the inverse of the notSync list written.
        std::vector<bool> sync = notSync;
        sync.flip();
        EXPECT_EQ(probe::read(path, false).sync, sync);
        const probe::Movie m = probe::read(path);
        ASSERT_EQ(m.frames.size(), 25u);
        for (int i = 0; i < 25; ++i)
            EXPECT_GE(probe::psnr(in.frames[size_t(i)].data(), m.frames[size_t(i)].data(), 64 * 48), 30.0);
    }
}

// A data rate of 4000 must leave the file less than a third the size of the same 30 frames written
// with the data rate at 0.
TEST(Compressors, DataRateLimitsTheLossyOnes)
{
    if (!findCompressor(kMpeg4CodecType))
        GTEST_SKIP() << "no MPEG-4 encoder";
    CompressionSettings s = settingsFor(kMpeg4CodecType);
    s.dataRate.dataRate = 4000;
    const std::string path = tempPath("rate.mov");
    writeMovie(path, s, 160, 120, 30, 20);
    const std::size_t limited = probe::read(path, false).bytes.size();
    writeMovie(path, settingsFor(kMpeg4CodecType), 160, 120, 30, 20);
    EXPECT_LT(limited * 3, probe::read(path, false).bytes.size());
}

TEST(SettingsDialog, StartsFromThePresetAndGivesBackTheChoice)
{
    const auto compressors = availableCompressors();
    CompressionSettings preset = settingsFor(kRawCodecType);
    preset.dataRate = {0, 7, 100, 200};
    CompressionDialog dialog(compressors, preset);
    auto *compressor = dialog.findChild<QComboBox *>("compressorCombo");
    auto *depth = dialog.findChild<QComboBox *>("depthCombo");
    auto *quality = dialog.findChild<QSlider *>("qualitySlider");
    auto *rate = dialog.findChild<QDoubleSpinBox *>("frameRateSpin");
    auto *keys = dialog.findChild<QSpinBox *>("keyFrameSpin");
    auto *temporal = dialog.findChild<QSlider *>("temporalQualitySlider");
    auto *dataRate = dialog.findChild<QSpinBox *>("dataRateSpin");
    ASSERT_TRUE(compressor && depth && quality && rate && keys && temporal && dataRate);
    EXPECT_EQ(compressor->count(), int(compressors.size()));
    EXPECT_EQ(compressor->currentData().toUInt(), kRawCodecType);
    EXPECT_EQ(depth->currentData().toInt(), 24);
    // The kMaxQuality preset shows as 1023 on the slider.
    EXPECT_EQ(quality->value(), 1023);
    EXPECT_FALSE(quality->isEnabled()); // nothing to choose for uncompressed frames
    EXPECT_EQ(rate->value(), 30.0);
    EXPECT_EQ(keys->value(), 30);
    EXPECT_EQ(temporal->value(), 0);

    // Unchanged, it gives back the preset.
    const CompressionSettings same = dialog.settings();
    // memcmp compares whole structures, padding bytes included, so the dialog must hand back
    // exactly what it was given.
    EXPECT_EQ(std::memcmp(&same.spatial, &preset.spatial, sizeof preset.spatial), 0);
    EXPECT_EQ(std::memcmp(&same.temporal, &preset.temporal, sizeof preset.temporal), 0);
    EXPECT_EQ(std::memcmp(&same.dataRate, &preset.dataRate, sizeof preset.dataRate), 0);

    // Depth is picked before switching to JPEG. The switch disables the depth box, and the
    // settings come back with depth 24 rather than the picked index.
    depth->setCurrentIndex(1);
    compressor->setCurrentIndex(compressor->findData(uint(kJpegCodecType)));
    EXPECT_FALSE(depth->isEnabled());
    EXPECT_TRUE(quality->isEnabled());
    quality->setValue(600);
    rate->setValue(15);
    keys->setValue(5);
    temporal->setValue(300);
    dataRate->setValue(50000);
    const CompressionSettings chosen = dialog.settings();
    EXPECT_EQ(chosen.spatial.codecType, kJpegCodecType);
    EXPECT_EQ(chosen.spatial.codec, kBestFidelityCodec);
    EXPECT_EQ(chosen.spatial.depth, 24);
    EXPECT_EQ(chosen.spatial.spatialQuality, 600u);
    EXPECT_EQ(chosen.temporal.frameRate, 15 * kFixedOne);
    EXPECT_EQ(chosen.temporal.keyFrameRate, 5);
    EXPECT_EQ(chosen.temporal.temporalQuality, 300u);
    EXPECT_EQ(chosen.dataRate.dataRate, 50000);
    // frameDuration has no control in the dialog, so the preset's 7 passes through.
    EXPECT_EQ(chosen.dataRate.frameDuration, 7); // no control: kept
}

// requestSequenceSettings runs the real dialog; a timer plays the user.
TEST(SettingsDialog, OkTakesTheChoiceAndCancelKeepsTheSettings)
{
    Compressor *c = openCompressor();
    setInfo(c, settingsFor(kRawCodecType).temporal);
    // Queues a zero-delay timer that fires inside the dialog's modal loop. It therefore has to be
    // queued before requestSequenceSettings opens the dialog.
    auto answer = [](bool ok, double fps) { // fps below 0: the rate is left as shown
        QTimer::singleShot(0, [ok, fps] {
            auto *dialog = qobject_cast<CompressionDialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            if (fps >= 0)
                dialog->findChild<QDoubleSpinBox *>("frameRateSpin")->setValue(fps);
            ok ? dialog->accept() : dialog->reject();
        });
    };
    TemporalSettings t{};
    answer(false, 12);
    EXPECT_EQ(requestSequenceSettings(c), kCanceled);
    getInfo(c, &t);
    // Cancel leaves the compressor's rate at the 30 frames it had.
    EXPECT_EQ(t.frameRate, 30 * kFixedOne);
    answer(true, 12.5);
    EXPECT_EQ(requestSequenceSettings(c), kNoError);
    getInfo(c, &t);
    // 12.5 comes back as 12 whole units plus half of kFixedOne.
    EXPECT_EQ(t.frameRate, 12 * kFixedOne + kFixedOne / 2);
    // A rate the spin shows rounded comes back exactly as preset when left alone.
    t.frameRate = Fixed(std::lround(23.976 * kFixedOne));
    // 23.976 cannot be shown exactly in the spin box. Left untouched, the rate must still come
    // back as the exact fixed-point value stored.
    setInfo(c, t);
    answer(true, -1);
    EXPECT_EQ(requestSequenceSettings(c), kNoError);
    TemporalSettings kept{};
    getInfo(c, &kept);
    EXPECT_EQ(kept.frameRate, t.frameRate);
    closeCompressor(c);
    // A null compressor is refused before any dialog opens.
    EXPECT_EQ(requestSequenceSettings(nullptr), kParamError);
}

TEST(SettingsDialog, CanBeReplaced)
{
    Compressor *c = openCompressor();
    // The callback stands in for the dialog. It edits the settings, and returning true accepts
    // them.
    setSettingsRequest([](CompressionSettings &s) {
        s.spatial.codecType = kPngCodecType;
        return true;
    });
    EXPECT_EQ(requestSequenceSettings(c), kNoError);
    SpatialSettings s{};
    getInfo(c, &s);
    EXPECT_EQ(s.codecType, kPngCodecType);
    setSettingsRequest([](CompressionSettings &s) {
        s.spatial.codecType = fourCC("none"); // not a compressor: refused
        return true;
    });
    EXPECT_EQ(requestSequenceSettings(c), kParamError);
    // A callback that returns false counts as cancelling.
    setSettingsRequest([](CompressionSettings &) { return false; });
    EXPECT_EQ(requestSequenceSettings(c), kCanceled);
    // setSettingsRequest takes no compressor, so the callback is shared by later calls. It is
    // cleared here so it does not carry into other tests.
    setSettingsRequest({});
    closeCompressor(c);
}

int main(int argc, char **argv)
{
    // The offscreen platform lets the dialogs run without a display, unless the environment
    // already picks a platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // The folder lives in main's frame for the whole run, so tempDir stays valid in every test.
    QTemporaryDir dir;
    tempDir = &dir;
    // enterMovies runs once, before any test uses the movie layer.
    EXPECT_EQ(enterMovies(), kNoError);
    return RUN_ALL_TESTS();
}
