#include "movexporter.h"

#include "language/renderedimage.h"

#include <QFile>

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

thread_local bool movieLayerStarted = false;

Fixed fixedFromInt(long value)
{
    return Fixed(std::clamp(value, 0L, 0x7FFFL) << 16);
}

// 600 / fps truncated. A sample lasts at least one unit (rates above 600), and a rate
// that is not a positive number gives the longest duration, not undefined arithmetic.
std::int32_t sampleDuration(double fps)
{
    if (!(fps > 0))
        return INT32_MAX;
    const double units = kMediaTimeScale / fps;
    if (units < 1.0)
        return 1;
    return units >= double(INT32_MAX) ? INT32_MAX : std::int32_t(units);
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

void flipFrameRows(RenderedImage *frame)
{
    if (!frame || !frame->pixels || frame->width < 1 || frame->height < 2)
        return;
    const std::size_t rowSize = std::size_t(frame->width) * 4;
    std::vector<std::uint8_t> row(rowSize);
    for (int i = 0, j = frame->height - 1; i < j; ++i, --j) {
        std::uint8_t *a = frame->pixels + rowSize * std::size_t(i);
        std::uint8_t *b = frame->pixels + rowSize * std::size_t(j);
        std::memcpy(row.data(), a, rowSize);
        std::memcpy(a, b, rowSize);
        std::memcpy(b, row.data(), rowSize);
    }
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
    disposeMovie(movie);
    movie = nullptr;
    resRefNum = nullptr;
    track = nullptr;
    media = nullptr;
    imageDescription = nullptr;
    compressedData = nullptr;
}

bool MOVMovieState::create(const QString &filePath)
{
    if (!initQuickTimeForThread())
        return false;
    release();
    // A row of more than 8191 pixels does not fit the pixel map's row size: refuse such
    // a movie before any file is made.
    if (width < 1 || height < 1 || width > kMaxRowPixels || height > 0x7FFF)
        return false;
    path = QFile::encodeName(filePath);
    if (path.isEmpty())
        return false;

    if (createMovieFile(path.constData(), kCreateMovieFileDeleteCurFile | kCreateMovieFileDontCreateResFile,
                        &resRefNum, &movie)
        != kNoError) {
        resRefNum = nullptr;
        movie = nullptr;
        return false;
    }
    track = newMovieTrack(movie, fixedFromInt(width), fixedFromInt(height), 0);
    if (!track) {
        release();
        deleteMovieFile(path.constData());
        return false;
    }
    media = newTrackMedia(track, kVideoMediaType, kMediaTimeScale);
    if (!media || beginMediaEdits(media) != kNoError) {
        disposeMovieTrack(track);
        release();
        deleteMovieFile(path.constData());
        return false;
    }

    const long wholeFps = std::isfinite(fps) ? long(std::clamp(fps, 0.0, 32767.0)) : 0;
    temporalSettings.frameRate = fixedFromInt(wholeFps);
    temporalSettings.keyFrameRate = std::int32_t(wholeFps);

    compressor = openCompressor();
    setFieldInfo(compressor, fields);
    setInfo(compressor, spatialSettings);
    setInfo(compressor, temporalSettings);
    setInfo(compressor, dataRateSettings);
    frameCount = 0;
    imageDescription = nullptr;
    return true;
}

bool MOVMovieState::requestSettings()
{
    if (!compressor)
        return false;
    if (requestSequenceSettings(compressor) != kNoError)
        return false;
    getInfo(compressor, &spatialSettings);
    getInfo(compressor, &temporalSettings);
    getInfo(compressor, &dataRateSettings);
    // A rate of 0 leaves the export's own rate.
    if (temporalSettings.frameRate > 0)
        fps = temporalSettings.frameRate / double(kFixedOne);
    return true;
}

bool MOVMovieState::addFrame(RenderedImage *frame)
{
    // Every sample has the track's size; the row limit is the pixel map's.
    if (!frame || !frame->pixels || frame->width != width || frame->height != height
        || frame->width > kMaxRowPixels)
        return false;
    flipFrameRows(frame);

    PixelMap map{};
    map.baseAddr = frame->pixels;
    map.rowBytes = std::uint16_t((frame->width * 4) | kPixMapFlag);
    map.bounds = Rect{0, 0, frame->height, frame->width};
    map.version = 4;
    map.packType = 0;
    map.packSize = 0;
    map.hRes = map.vRes = 72 * kFixedOne;
    map.pixelType = kRGBDirect;
    map.pixelSize = 32;
    map.cmpCount = 3;
    map.cmpSize = 8;
    map.pixelFormat = kBGRAPixelFormat;

    bool sync = true;
    if (!imageDescription) {
        if (compressSequenceBegin(compressor, &map, &imageDescription) != kNoError) {
            imageDescription = nullptr;
            return false;
        }
    } else if (temporalSettings.temporalQuality != 0) {
        // A key-frame rate of 0 asks for no key frames after the first.
        const auto rate = std::uint32_t(temporalSettings.keyFrameRate);
        sync = rate != 0 && std::uint32_t(frameCount) % rate == 0;
    }

    std::int32_t size = 0;
    std::int16_t coderNotSync = 0; // the writer's own rule decides, not the coder's flag
    if (compressSequenceFrame(compressor, &map, &compressedData, &size, &coderNotSync) != kNoError)
        return false;
    if (addMediaSample(media, compressedData, std::size_t(size), sampleDuration(fps), imageDescription,
                       sync ? 0 : kMediaSampleNotSync, nullptr)
        != kNoError)
        return false;
    frameCount += 1;
    return true;
}

bool MOVMovieState::finish()
{
    if (imageDescription)
        compressSequenceEnd(compressor);
    closeCompressor(compressor);
    compressor = nullptr;
    endMediaEdits(media);
    insertMediaIntoTrack(track, 0, 0, mediaDuration(media), kFixedOne);
    if (UserData *userData = movieUserData(movie)) {
        // The item is the name itself: a text item carries its length, no terminator.
        addUserDataText(userData, kProductName, std::strlen(kProductName), kSoftwareUserDataType, 1, 0);
    }
    resId = -1;
    addMovieResource(movie, resRefNum, &resId, path.constData());
    closeMovieFile(resRefNum);
    resRefNum = nullptr;
    // The handles go with the movie; clearing them keeps a second finish harmless.
    release();
    return true;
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

bool MOVExporter::begin(QWidget *, const QString &path)
{
    state->width = width;
    state->height = height;
    state->fps = framerate;
    state->fields = fields;
    if (!state->create(path))
        return false;
    if (!state->requestSettings()) {
        state->finish();
        return false;
    }
    framerate = state->fps;
    return true;
}

bool MOVExporter::addFrame(RenderedImage *frame, double, double)
{
    return state->addFrame(frame);
}

bool MOVExporter::end()
{
    state->finish();
    return true;
}
