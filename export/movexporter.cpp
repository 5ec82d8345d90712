#include "movexporter.h"

#include "interlace.h"

#include "language/renderedimage.h"

#include "storage/filename.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using namespace movie;

std::atomic<bool> quickTimeAvailable{false};

namespace {

const char kProductName[] = "Tavrel Kelvane";
constexpr std::int32_t kMediaTimeScale = 600;
// The most frames per second a movie holds: a sample lasts at least one unit.
constexpr double kMaxMovieFramerate = kMediaTimeScale;
constexpr std::size_t kWaitingBytes = 12 << 20; // frames waiting for the compressor

thread_local bool movieLayerStarted = false;

Fixed fixedFromInt(long value)
{
    return Fixed(std::clamp(value, 0L, 0x7FFFL) << 16);
}

// The rate as the compression dialog's 16.16 value, rounded.
Fixed fixedFromRate(double fps)
{
    return Fixed(std::lround(std::clamp(fps, 0.0, 32767.0) * kFixedOne));
}

// Sample k ends where the movie's clock says frame k + 1 starts, rounded to the media's
// units, so the movie lasts frames / fps to within one unit whatever the rate; a duration
// truncated once and repeated would drift by up to a unit per frame.
std::int32_t sampleDuration(double fps, std::int64_t k)
{
    const double unitsPerFrame = kMediaTimeScale / fps;
    const std::int64_t units = std::llround(unitsPerFrame * double(k + 1)) - std::llround(unitsPerFrame * double(k));
    return std::int32_t(std::clamp<std::int64_t>(units, 1, INT32_MAX));
}

QString tr(const char *text)
{
    return QCoreApplication::translate("MOVExporter", text);
}

QString tooFastReason(double fps)
{
    return tr("A QuickTime movie holds at most %1 frames per second; %2 is too many.")
        .arg(kMaxMovieFramerate)
        .arg(fps);
}

// A row of more than 8191 pixels does not fit the pixel map's row size: such a movie is
// refused before any file is made.
QString sizeProblem(int width, int height)
{
    if (width > kMaxRowPixels)
        return tr("The width %1 is above the compressor's limit of %2 pixels.").arg(width).arg(kMaxRowPixels);
    if (width < 1 || height < 1 || height > 0x7FFF)
        return tr("A movie cannot have the frame size %1 x %2.").arg(width).arg(height);
    return {};
}

// A compressor with `settings`, for frames of `height` lines woven with the field setting
// `fields`: it names the field those frames show first.
Compressor *openCompressorWith(const CompressionSettings &settings, int fields, int height)
{
    Compressor *compressor = openCompressor();
    setFieldInfo(compressor, shownFieldOrder(fields, height));
    setInfo(compressor, settings.spatial);
    setInfo(compressor, settings.temporal);
    setInfo(compressor, settings.dataRate);
    return compressor;
}

// Whether the compressor of `compression` codes frames of width x height with these fields.
bool compressorCodes(const MovieCompression &compression, int width, int height, int fields)
{
    Compressor *compressor = openCompressorWith(compression.settings, fields, height);
    const bool codes = compressorTakes(compressor, width, height) == kNoError;
    closeCompressor(compressor);
    return codes;
}

} // namespace

bool initQuickTimeForThread()
{
    if (movieLayerStarted)
        return true;
    if (enterMovies() != kNoError)
        return false;
    movieLayerStarted = true;
    quickTimeAvailable = true;
    return true;
}

void copyTopDown(const RenderedImage *frame, std::uint8_t *out)
{
    const std::size_t rowSize = std::size_t(frame->width) * 4;
    for (int i = 0; i < frame->height; ++i)
        std::memcpy(out + rowSize * std::size_t(i), frame->pixels + rowSize * std::size_t(frame->height - 1 - i),
                    rowSize);
}

MOVMovieState::MOVMovieState() = default;

MOVMovieState::~MOVMovieState()
{
    release();
}

// Frees the compressor and the movie with its track and media, and clears their handles.
// A movie not yet written leaves its file as far as it got.
void MOVMovieState::release()
{
    closeCompressor(compressor);
    compressor = nullptr;
    releaseMovie();
}

// As release(), keeping the compressor and its settings.
void MOVMovieState::releaseMovie()
{
    stopCompressing();
    disposeMovie(movie);
    movie = nullptr;
    resRefNum = nullptr;
    track = nullptr;
    media = nullptr;
    imageDescription = nullptr;
    compressedData = nullptr;
}

// Keeps the first reason: what failed first is what the user needs to hear.
void MOVMovieState::fail(const QString &reason)
{
    std::lock_guard guard(lock);
    if (failure.isEmpty())
        failure = reason;
}

QString MOVMovieState::failureReason()
{
    std::lock_guard guard(lock);
    return failure;
}

void MOVMovieState::fail(Result result)
{
    const QString file = filename::decode(path);
    const QString folder = QFileInfo(file).absolutePath();
    switch (result) {
    case kDirNotFoundError:
        return fail(tr("The folder '%1' does not exist.").arg(folder));
    case kWritePermError:
        return fail(tr("The folder '%1' is not writable, or the movie '%2' is write-protected.").arg(folder, file));
    // Not named: an export writes a new file beside the movie, whose name says nothing.
    case kDiskFullError:
    case kFileError:
        // The system's own words say why, where it gave them.
        if (const int error = movieSystemError(movie))
            return fail(tr("The movie could not be written: %1.").arg(QString::fromLocal8Bit(std::strerror(error))));
        if (result == kDiskFullError)
            return fail(tr("The disk is full: the movie could not be written completely."));
        return fail(tr("The movie could not be written."));
    case kMemoryError:
        return fail(tr("There was not enough memory to compress the movie."));
    case kCodecError:
        return fail(tr("The compressor failed on frame #%1.").arg(frameCount));
    default:
        return fail(tr("The movie could not be written."));
    }
}

bool MOVMovieState::create(const QString &filePath, const MovieCompression &compression)
{
    releaseMovie();
    failure.clear();
    framesWritten = -1;
    if (!initQuickTimeForThread()) {
        fail(tr("Movies cannot be written: the movie container is missing."));
        return false;
    }
    if (const QString problem = sizeProblem(width, height); !problem.isEmpty()) {
        fail(problem);
        return false;
    }
    path = filename::encode(filePath);
    if (path.isEmpty()) {
        fail(tr("No file name was given."));
        return false;
    }

    if (const Result rc = createMovieFile(path.constData(),
                                          kCreateMovieFileDeleteCurFile | kCreateMovieFileDontCreateResFile,
                                          &resRefNum, &movie)) {
        resRefNum = nullptr;
        movie = nullptr;
        fail(rc);
        return false;
    }
    track = newMovieTrack(movie, fixedFromInt(width), fixedFromInt(height), 0);
    media = track ? newTrackMedia(track, kVideoMediaType, kMediaTimeScale) : nullptr;
    if (!media || beginMediaEdits(media) != kNoError) {
        disposeMovieTrack(track);
        release();
        deleteMovieFile(path.constData());
        fail(tr("The movie's track could not be made."));
        return false;
    }

    closeCompressor(compressor);
    compressor = openCompressorWith(compression.settings, fields, height);
    fps = compression.fps;
    frameCount = 0;
    imageDescription = nullptr;
    return true;
}

MovieCompression MOVMovieState::preset(double rate) const
{
    MovieCompression preset{{spatialSettings, temporalSettings, dataRateSettings}, rate};
    preset.settings.temporal.frameRate = fixedFromRate(rate);
    preset.settings.temporal.keyFrameRate = std::int32_t(std::clamp(rate, 0.0, 32767.0));
    return preset;
}

Result MOVMovieState::requestSettings(double rate, MovieCompression *chosen)
{
    const MovieCompression start = preset(rate);
    // The dialog only reads and changes the settings: it codes no frame, so it needs no fields.
    Compressor *dialog = openCompressorWith(start.settings, 0, 0);
    const Result rc = requestSequenceSettings(dialog);
    if (rc == kNoError) {
        getInfo(dialog, &spatialSettings);
        getInfo(dialog, &temporalSettings);
        getInfo(dialog, &dataRateSettings);
        *chosen = {{spatialSettings, temporalSettings, dataRateSettings}, rate};
        // A rate left as preset keeps the export's exact rate (29.97 is not a 16.16 value);
        // a rate of 0 leaves it too.
        if (temporalSettings.frameRate > 0 && temporalSettings.frameRate != start.settings.temporal.frameRate)
            chosen->fps = temporalSettings.frameRate / double(kFixedOne);
    }
    closeCompressor(dialog);
    return rc;
}

std::size_t MOVMovieState::frameBytes() const
{
    return std::size_t(width) * std::size_t(height) * 4;
}

bool MOVMovieState::addFrame(RenderedImage *frame)
{
    // Every sample has the track's size; the row limit is the pixel map's.
    if (!frame || !frame->pixels || frame->width != width || frame->height != height
        || frame->width > kMaxRowPixels || !media) {
        fail(tr("A frame does not have the movie's size."));
        return false;
    }
    std::vector<std::uint8_t> copy;
    {
        std::unique_lock guard(lock);
        // A few megabytes of frames wait at most (one full-HD frame, several small ones):
        // the next renders overlap the compression, and a compressor slower than the
        // renders holds the export back instead of piling up frames.
        const std::size_t waiting = std::clamp<std::size_t>(kWaitingBytes / frameBytes(), 1, 4);
        changed.wait(guard, [this, waiting] { return failed || queued.size() < waiting; });
        if (failed)
            return false;
        if (!spare.empty()) {
            copy = std::move(spare.back());
            spare.pop_back();
        }
        if (!compressing.joinable())
            compressing = std::thread(&MOVMovieState::compressQueued, this);
    }
    // One pass turns the rows and copies them: the caller's frame is left as it was, and
    // the render thread is back to rendering sooner.
    copy.resize(frameBytes());
    copyTopDown(frame, copy.data());
    std::lock_guard guard(lock);
    queued.push_back(std::move(copy));
    changed.notify_all();
    return true;
}

// The compression thread: takes the queued frames in order until the movie is closed.
// After a failure the remaining frames are dropped.
void MOVMovieState::compressQueued()
{
    for (;;) {
        std::vector<std::uint8_t> pixels;
        bool stop = false;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [this] { return closing || !queued.empty(); });
            if (queued.empty())
                return;
            pixels = std::move(queued.front());
            queued.pop_front();
            stop = failed;
        }
        const bool done = stop || compressFrame(pixels.data());
        std::lock_guard guard(lock);
        failed = failed || !done;
        spare.push_back(std::move(pixels));
        changed.notify_all();
    }
}

void MOVMovieState::stopCompressing()
{
    {
        std::lock_guard guard(lock);
        closing = true;
        changed.notify_all();
    }
    if (compressing.joinable())
        compressing.join();
    std::lock_guard guard(lock);
    closing = false;
    queued.clear();
    spare.clear();
}

// Runs on the compression thread, the only one that touches the compressor and the media
// until the movie is finished.
bool MOVMovieState::compressFrame(std::uint8_t *pixels)
{
    PixelMap map{};
    map.baseAddr = pixels;
    map.rowBytes = std::uint16_t((width * 4) | kPixMapFlag);
    map.bounds = Rect{0, 0, std::int16_t(height), std::int16_t(width)};
    map.version = 4;
    map.packType = 0;
    map.packSize = 0;
    map.hRes = map.vRes = 72 * kFixedOne;
    map.pixelType = kRGBDirect;
    map.pixelSize = 32;
    map.cmpCount = 3;
    map.cmpSize = 8;
    map.pixelFormat = kBGRAPixelFormat;

    if (!imageDescription) {
        if (const Result rc = compressSequenceBegin(compressor, &map, &imageDescription)) {
            imageDescription = nullptr;
            fail(rc);
            return false;
        }
    }
    std::int32_t size = 0;
    std::int16_t coderNotSync = 0; // the writer's own rule decides, not the coder's flag
    if (const Result rc = compressSequenceFrame(compressor, &map, &compressedData, &size, &coderNotSync)) {
        fail(rc);
        return false;
    }
    return size == 0 || addSample(compressedData, size);
}

// Appends the next sample: the first one is a sync sample; after it, with a non-zero
// temporal quality, every key-frame-rate-th one.
bool MOVMovieState::addSample(const std::uint8_t *data, std::int32_t size)
{
    bool sync = true;
    if (frameCount > 0 && temporalSettings.temporalQuality != 0) {
        // A key-frame rate of 0 asks for no key frames after the first.
        const auto rate = std::uint32_t(temporalSettings.keyFrameRate);
        sync = rate != 0 && std::uint32_t(frameCount) % rate == 0;
    }
    if (const Result rc = addMediaSample(media, data, std::size_t(size), sampleDuration(fps, frameCount),
                                         imageDescription, sync ? 0 : kMediaSampleNotSync, nullptr)) {
        fail(rc);
        return false;
    }
    frameCount += 1;
    return true;
}

bool MOVMovieState::finish()
{
    stopCompressing();
    bool ok = !failed;
    failed = false;
    if (imageDescription) {
        // Coders with frame threads still hold the last frames.
        for (std::int32_t size = 1; ok && size > 0;) {
            const Result rc = compressSequenceFlush(compressor, &compressedData, &size, nullptr);
            if (rc)
                fail(rc);
            ok = rc == kNoError && (size == 0 || addSample(compressedData, size));
        }
        compressSequenceEnd(compressor);
    }
    closeCompressor(compressor);
    compressor = nullptr;
    endMediaEdits(media);
    insertMediaIntoTrack(track, 0, 0, mediaDuration(media), kFixedOne);
    if (UserData *userData = movieUserData(movie)) {
        // The item is the name itself: a text item carries its length, no terminator.
        addUserDataText(userData, kProductName, std::strlen(kProductName), kSoftwareUserDataType, 1, 0);
    }
    // The frames written so far still make a movie, so it is written whatever failed;
    // writing it and closing the file are the writes most likely to meet a full disk.
    resId = -1;
    bool movieInFile = movie && resRefNum;
    if (movie) {
        if (const Result rc = addMovieResource(movie, resRefNum, &resId, path.constData())) {
            fail(rc);
            ok = movieInFile = false;
        }
    }
    if (resRefNum) {
        if (const Result rc = closeMovieFile(resRefNum)) {
            fail(rc);
            ok = movieInFile = false;
        }
    }
    // Without its movie the file's samples play nowhere. A second finish changes nothing.
    if (movie)
        framesWritten = movieInFile ? frameCount : -1;
    resRefNum = nullptr;
    // The handles go with the movie; clearing them keeps a second finish harmless.
    release();
    return ok;
}

MOVExporter::MOVExporter() : state(new MOVMovieState) {}

MOVExporter::~MOVExporter()
{
    delete state;
}

QString MOVExporter::name() const
{
    return QStringLiteral("Apple QuickTime");
}

QString MOVExporter::extension() const
{
    return QStringLiteral("mov");
}

bool MOVExporter::isAvailable()
{
    initQuickTimeForThread();
    return quickTimeAvailable;
}

bool MOVExporter::supportsCodecs() const
{
    return false;
}

QString MOVExporter::settingsProblem(const ChosenSettings &chosen) const
{
    if (const QString problem = sizeProblem(width, height); !problem.isEmpty())
        return problem;
    const auto *compression = std::any_cast<MovieCompression>(&chosen);
    // The dialog's rate, once it was shown, is the movie's.
    const double fps = compression ? compression->fps : framerate;
    if (!(fps > 0 && fps <= kMaxMovieFramerate))
        return tooFastReason(fps);
    if (compression && !compressorCodes(*compression, width, height, fields)) {
        const CompressorInfo *info = findCompressor(compression->settings.spatial.codecType);
        return tr("The compressor %1 cannot code frames of %2 x %3 at %4 frames per second. Choose a smaller "
                  "size or another compressor.")
            .arg(QString::fromLatin1(info ? info->name : "chosen"))
            .arg(width)
            .arg(height)
            .arg(fps);
    }
    return {};
}

SettingsAnswer MOVExporter::chooseSettings(QWidget *)
{
    MovieCompression chosen{};
    switch (state->requestSettings(framerate, &chosen)) {
    case kNoError:
        return {chosen, {}};
    case kCanceled:
        return {std::nullopt, {}};
    default:
        return {std::nullopt, tr("The chosen compressor is not available.")};
    }
}

bool MOVExporter::begin(const ChosenSettings &chosen, const QString &path)
{
    lastError.clear();
    const auto *choice = std::any_cast<MovieCompression>(&chosen);
    const MovieCompression compression = choice ? *choice : state->preset(framerate);
    // Every limit is checked before the file is made or replaced.
    if (const QString problem = settingsProblem(compression); !problem.isEmpty()) {
        lastError = problem;
        return false;
    }
    state->width = width;
    state->height = height;
    state->fields = fields;
    if (!state->create(path, compression)) {
        lastError = state->failureReason();
        return false;
    }
    framerate = state->fps;
    return true;
}

bool MOVExporter::addFrame(RenderedImage *frame, double, double)
{
    const bool added = state->addFrame(frame);
    if (!added)
        lastError = state->failureReason();
    return added;
}

bool MOVExporter::end()
{
    const bool finished = state->finish();
    if (!finished)
        lastError = state->failureReason();
    return finished;
}
