#pragma once
// Media types as the pins negotiate them: a major type, a subtype, the sample properties and a
// format block, which for video is a video-info header followed by codec data, if any.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

enum class MajorType { None, Video, Stream };
enum class FormatType { None, VideoInfo };

// Subtype: one of the two uncompressed RGB layouts, or the FOURCC of a compressed format.
constexpr std::uint32_t SUBTYPE_RGB32 = 1;
constexpr std::uint32_t SUBTYPE_RGB24 = 2;
constexpr std::uint32_t BI_RGB = 0;

constexpr std::uint32_t fourcc(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8
        | std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}

struct Rect {
    std::int32_t left, top, right, bottom;
};

struct BitmapInfoHeader {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight; // positive: rows bottom-up
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};

struct VideoInfoHeader {
    Rect rcSource;
    Rect rcTarget;
    std::uint32_t dwBitRate;
    std::uint32_t dwBitErrorRate;
    std::int64_t AvgTimePerFrame; // 100 ns units, 0 when unknown
    BitmapInfoHeader bmiHeader;
};

// Bytes of an uncompressed bottom-up or top-down image: rows rounded up to 4 bytes.
std::int64_t dibRowBytes(std::int64_t width, int bitCount);
std::int64_t dibImageSize(const BitmapInfoHeader &header);

struct MediaType {
    MajorType majortype = MajorType::None;
    std::uint32_t subtype = 0;
    bool bFixedSizeSamples = false;
    bool bTemporalCompression = false;
    std::uint32_t lSampleSize = 0;
    FormatType formattype = FormatType::None;
    std::vector<std::uint8_t> format; // the format block
    // Beyond the header: the exact frame rate (0 / 0 when only the samples' times tell it)
    // and the field order (0 progressive, 1 top field first, 2 bottom field first).
    std::int32_t rateNum = 0;
    std::int32_t rateDen = 0;
    std::int32_t fieldOrder = 0;

    // Makes the format block a zeroed video-info header followed by `extraBytes` bytes.
    // False when the memory is not there.
    bool allocVideoInfo(std::size_t extraBytes = 0);
    // Copies the video-info header out of the format block; false unless the block is one.
    bool readVideoInfo(VideoInfoHeader *out) const;
    void writeVideoInfo(const VideoInfoHeader &header);
    // Bytes of the format block after the header (codec set-up data).
    const std::uint8_t *extraData() const;
    std::size_t extraSize() const;
};

// Video with a video-info block of a usable size: its header in `vih`.
bool readVideoType(const MediaType &type, VideoInfoHeader *vih);
// Such video, uncompressed: RGB32 at 32 or RGB24 at 24 bits per pixel.
bool isUncompressedRgb(const MediaType &type);

} // namespace media
