#pragma once
// The MOV writer: a movie file with one video track whose media has 600 units per second.
// The user picks the compression in the compression settings dialog when an export
// begins; every frame is compressed and appended as one sample; end() puts the media into
// the track, adds the software note and writes the movie.

#include "baseexporter.h"

#include "movie/compression.h"
#include "movie/movietoolbox.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>

struct RenderedImage;

// True once the movie layer has started on any thread.
extern std::atomic<bool> quickTimeAvailable;

// Starts the movie layer on the calling thread, once per thread.
bool initQuickTimeForThread();

// Swaps row i with row height - 1 - i in place, so that row 0 becomes the top line.
void flipFrameRows(RenderedImage *frame);

// One movie being written, and the compression settings kept from one export to the next.
class MOVMovieState
{
public:
    MOVMovieState();
    ~MOVMovieState();
    MOVMovieState(const MOVMovieState &) = delete;
    MOVMovieState &operator=(const MOVMovieState &) = delete;

    bool create(const QString &filePath);
    bool requestSettings();
    bool addFrame(RenderedImage *frame);
    bool finish();

    std::int32_t width = 320;
    std::int32_t height = 240;
    double fps = 30.0;
    int fields = 0; // 0 none, 1 upper field first, 2 lower field first
    QByteArray path; // the file name in the local 8-bit encoding, whole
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

private:
    void release();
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

    bool begin(QWidget *parent, const QString &path) override;
    bool addFrame(RenderedImage *frame, double startSec, double stopSec) override;
    bool end() override;

    MOVMovieState *state;
};
