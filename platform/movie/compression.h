#pragma once
// The standard image compressor: settings (spatial, temporal, data rate), the settings
// dialog, and a compression sequence that turns 32-bit BGRA pixel maps into samples for
// the movie layer. The coders are the libavcodec encoders that the container carries and
// that the running libavcodec has.

#include "movie/movietypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVCodecParameters;

namespace movie {

struct SpatialSettings {
    std::uint32_t codecType;     // four-character code of the compressor
    std::int32_t codec;          // which coder of that type; kept, one coder per type here
    std::int16_t depth;          // 24, or 32 with alpha where the compressor keeps it
    std::uint32_t spatialQuality; // 0 .. kMaxQuality (kLosslessQuality also accepted)
};

struct TemporalSettings {
    std::uint32_t temporalQuality; // 0: every frame is a key frame
    Fixed frameRate;               // frames per second, 16.16; 0: not given
    std::int32_t keyFrameRate;     // a key frame every so many frames; 0: only the first
};

struct DataRateSettings {
    std::int32_t dataRate;           // bytes per second; 0: no limit
    std::int32_t frameDuration;      // kept, not used
    std::uint32_t minSpatialQuality; // kept, not used
    std::uint32_t minTemporalQuality; // kept, not used
};

struct CompressionSettings {
    SpatialSettings spatial;
    TemporalSettings temporal;
    DataRateSettings dataRate;
};

constexpr std::int32_t kBestSpeedCodec = -1;
constexpr std::int32_t kBestFidelityCodec = -2;
constexpr std::int32_t kBestCompressionCodec = -3;
constexpr std::uint32_t kMaxQuality = 1023;
constexpr std::uint32_t kLosslessQuality = 1024;

constexpr std::uint32_t kRawCodecType = fourCC("raw ");
constexpr std::uint32_t kPngCodecType = fourCC("png ");
constexpr std::uint32_t kJpegCodecType = fourCC("jpeg");
constexpr std::uint32_t kMpeg4CodecType = fourCC("mp4v");

struct CompressorInfo {
    std::uint32_t codecType;
    const char *name;  // as the dialog lists it
    bool lossless;
    bool keepsAlpha;   // offers depth 32
};

// The compressors this libavcodec really has, uncompressed first.
std::vector<CompressorInfo> availableCompressors();
const CompressorInfo *findCompressor(std::uint32_t codecType);

struct Rect {
    std::int16_t top, left, bottom, right;
};

// A pixel map on the caller's memory. Only 32-bit 'BGRA' maps are taken; rowBytes
// carries kPixMapFlag in its top bit and the row size in the 15 bits below, so a row
// holds at most 8191 pixels.
struct PixelMap {
    std::uint8_t *baseAddr;
    std::uint16_t rowBytes;
    Rect bounds;
    std::int16_t version;
    std::int16_t packType;
    std::int32_t packSize;
    Fixed hRes, vRes;
    std::int16_t pixelType;
    std::int16_t pixelSize;
    std::int16_t cmpCount;
    std::int16_t cmpSize;
    std::uint32_t pixelFormat;
};
constexpr std::uint16_t kPixMapFlag = 0x8000;
constexpr std::int16_t kRGBDirect = 16;
constexpr std::uint32_t kBGRAPixelFormat = fourCC("BGRA");
constexpr int kMaxRowPixels = 0x7FFF / 4; // 8191

// What a sample holds: set when a compression sequence begins, owned by the compressor
// until the sequence ends.
struct ImageDescription {
    std::uint32_t codecType;
    std::int16_t width;
    std::int16_t height;
    std::int16_t depth;
    std::string name;
    AVCodecParameters *parameters; // the coder's parameters, for the container
};

struct Compressor;

Compressor *openCompressor();
// Ends a running sequence and frees the compressor. Null is fine.
Result closeCompressor(Compressor *compressor);

Result setInfo(Compressor *compressor, const SpatialSettings &settings);
Result setInfo(Compressor *compressor, const TemporalSettings &settings);
Result setInfo(Compressor *compressor, const DataRateSettings &settings);
Result getInfo(Compressor *compressor, SpatialSettings *settings);
Result getInfo(Compressor *compressor, TemporalSettings *settings);
Result getInfo(Compressor *compressor, DataRateSettings *settings);

// The field order of the frames to come (0 none, 1 top field first, 2 bottom field first):
// colour is then converted field by field, the coders that can code fields do, and the
// movie says which field comes first. Before a sequence begins.
Result setFieldInfo(Compressor *compressor, int fields);

// Shows the compression dialog, modal, preset with the compressor's settings; on OK the
// compressor takes what was chosen. kCanceled when the user cancels.
Result requestSequenceSettings(Compressor *compressor);

// Replaces the dialog, for tests and for callers without a screen: the function gets the
// preset settings, may change them, and returns false for a cancel. An empty function
// restores the dialog.
using SettingsRequest = std::function<bool(CompressionSettings &)>;
void setSettingsRequest(SettingsRequest request);

// Whether the chosen coder codes frames of width x height with the current settings:
// kNoError, or kCodecError when it refuses (or kParamError for a size no pixel map holds).
Result compressorTakes(const Compressor *compressor, int width, int height);

// Opens the coder for the map's size with the current settings; `description` then
// describes every sample of the sequence.
Result compressSequenceBegin(Compressor *compressor, const PixelMap *map, const ImageDescription **description);
// Compresses one frame of the sequence's size and gives out the oldest finished sample:
// coders that spread frames over threads finish a frame some frames later, so `size` is 0
// (and `data` null) until the first sample is ready, and the last samples come from
// compressSequenceFlush. Samples come out in the order of their frames. `data` stays valid
// until the next call. `notSyncFlag` gets kMediaSampleNotSync when the coder made a frame
// that depends on others.
Result compressSequenceFrame(Compressor *compressor, const PixelMap *map, const std::uint8_t **data,
                             std::int32_t *size, std::int16_t *notSyncFlag);
// After the last frame: gives out the samples still held back, one per call; `size` 0 when
// none is left.
Result compressSequenceFlush(Compressor *compressor, const std::uint8_t **data, std::int32_t *size,
                             std::int16_t *notSyncFlag);
Result compressSequenceEnd(Compressor *compressor);

} // namespace movie
