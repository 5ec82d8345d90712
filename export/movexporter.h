#pragma once
// The MOV writer: a movie file with one video track whose media has 600 units per second.
// The user picks the compression in the compression settings dialog before the file is
// chosen; begin() creates the movie with it; every frame is compressed and appended as one
// sample; end() puts the media into the track, adds the software note and writes the movie.
// Every failure leaves its reason in lastError.

#include "baseexporter.h"

#include "movie/compression.h"
#include "movie/movietoolbox.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct RenderedImage;

// True once the movie layer has started on any thread.
extern std::atomic<bool> quickTimeAvailable;

// Starts the movie layer on the calling thread, once per thread, where a movie is created or
// its export offered; the compression thread only fills a movie made elsewhere and needs none.
bool initQuickTimeForThread();

// What the compression dialog chose for one export: the compression, and the rate the movie
// plays at (the dialog may change it).
struct MovieCompression {
    movie::CompressionSettings settings;
    double fps;
};

// Copies the frame's rows into `out` (width x height x 4 bytes) top line first: row 0 of
// a frame is its bottom line.
void copyTopDown(const RenderedImage *frame, std::uint8_t *out);

// One movie being written, and the compression settings kept from one export to the next.
// Frames are compressed on a thread of the movie's own, so the export renders the next
// frames meanwhile; everything else runs on the calling thread.
class MOVMovieState
{
public:
    MOVMovieState();
    ~MOVMovieState();
    MOVMovieState(const MOVMovieState &) = delete;
    MOVMovieState &operator=(const MOVMovieState &) = delete;

    // What the dialog starts from: the settings kept from the last export, at the rate `fps`
    // with key frames about once a second.
    MovieCompression preset(double fps) const;
    // The compression dialog, started from preset(fps), before any file is made. On OK
    // `chosen` gets what was chosen, which the next dialog starts from; kCanceled on a
    // cancel, which keeps nothing.
    movie::Result requestSettings(double fps, MovieCompression *chosen);
    // Creates the movie file, to be compressed with `compression` at its rate.
    bool create(const QString &filePath, const MovieCompression &compression);
    // Takes a copy of the frame for the compression thread. False when this frame cannot
    // be taken or an earlier one failed (the reason is in `failure`).
    bool addFrame(RenderedImage *frame);
    // Compresses what is left, writes the movie and closes the file. False when any frame
    // or the movie could not be written.
    bool finish();

    // Why the last create, addFrame or finish failed, in words; empty when none did.
    QString failureReason();

    std::int32_t width = 320;
    std::int32_t height = 240;
    double fps = 30.0;
    int fields = 0; // 0 none, 1 upper field first, 2 lower field first
    QByteArray path; // the file name as the system spells it, whole
    movie::MovieFile *resRefNum = nullptr;
    std::int16_t resId = 0;
    movie::Compressor *compressor = nullptr;
    movie::SpatialSettings spatialSettings{movie::kRawCodecType, movie::kBestFidelityCodec, 24, movie::kMaxQuality};
    movie::TemporalSettings temporalSettings{0, 30 * movie::kFixedOne, 30};
    movie::DataRateSettings dataRateSettings{0, 0, 0, 0};
    // Null: no frame compressed since the movie was created.
    const movie::ImageDescription *imageDescription = nullptr;
    movie::Movie *movie = nullptr;
    movie::Track *track = nullptr;
    movie::Media *media = nullptr;
    const std::uint8_t *compressedData = nullptr;
    std::int32_t frameCount = 0;
    // After finish: the frames the written movie plays, or -1 when it could not be written.
    std::int64_t framesWritten = -1;

private:
    void release();
    void releaseMovie();
    std::size_t frameBytes() const;
    void fail(const QString &reason);
    void fail(movie::Result result);
    bool compressFrame(std::uint8_t *pixels);
    bool addSample(const std::uint8_t *data, std::int32_t size);
    void compressQueued();
    void stopCompressing();

    // The hand-over to the compression thread: frames wait in `queued` (a few megabytes at
    // most, so memory stays bounded), their buffers return to `spare` once compressed.
    std::thread compressing;
    std::mutex lock;
    std::condition_variable changed; // any change of the fields below
    std::deque<std::vector<std::uint8_t>> queued;
    std::vector<std::vector<std::uint8_t>> spare;
    bool closing = false; // no frame follows: the thread ends once the queue is empty
    bool failed = false;  // a frame could not be compressed or written
    QString failure;      // the first reason since the movie was created
};

class MOVExporter : public BaseExporter
{
public:
    MOVExporter();
    ~MOVExporter() override;
    MOVExporter(const MOVExporter &) = delete;
    MOVExporter &operator=(const MOVExporter &) = delete;

    QString name() const override;
    QString extension() const override;
    bool isAvailable() override;
    bool supportsCodecs() const override;

    // The limits of the movie and, with a MovieCompression chosen, of its compressor at the
    // chosen rate.
    QString settingsProblem(const ChosenSettings &chosen) const override;
    // The compression dialog: a MovieCompression.
    SettingsAnswer chooseSettings(QWidget *parent) override;
    // Creates the movie with the MovieCompression chosen (else with the dialog's preset); the
    // writer's frame rate becomes the movie's.
    bool begin(const ChosenSettings &chosen, const QString &path) override;
    bool addFrame(RenderedImage *frame, double startSec, double stopSec) override;
    bool end() override;
    qint64 framesWritten() const override { return state->framesWritten; }

    MOVMovieState *state;
};
