/*
 * Computes uncompressed image sizes, and reads and writes the video-info header at the start of a
 * MediaType's format block, with any codec data after it. The header is copied in and out with
 * memcpy rather than cast in place.
 */
#include "media/mediatype.h"

#include <cstring>
#include <new>

namespace media {

std::int64_t dibRowBytes(std::int64_t width, int bitCount)
{
    // Rows are padded to whole 32-bit words: width 3 at 24 bits is 72 bits, which rounds up to 3
    // words, or 12 bytes.
    return ((width * bitCount + 31) / 32) * 4;
}

std::int64_t dibImageSize(const BitmapInfoHeader &header)
{
    // A top-down image (negative height) has the same size.
    const std::int64_t rows = header.biHeight < 0 ? -std::int64_t(header.biHeight) : header.biHeight;
    return dibRowBytes(header.biWidth, header.biBitCount) * rows;
}

bool MediaType::allocVideoInfo(std::size_t extraBytes)
{
    try {
        // assign zero-fills the whole block, header and extra bytes alike.
        format.assign(sizeof(VideoInfoHeader) + extraBytes, 0);
    } catch (const std::bad_alloc &) {
        format.clear();
        return false;
    }
    formattype = FormatType::VideoInfo;
    return true;
}

bool MediaType::readVideoInfo(VideoInfoHeader *out) const
{
    // A block shorter than the header is refused.
    if (formattype != FormatType::VideoInfo || format.size() < sizeof(VideoInfoHeader))
        return false;
    std::memcpy(out, format.data(), sizeof(VideoInfoHeader));
    return true;
}

void MediaType::writeVideoInfo(const VideoInfoHeader &header)
{
    // The block only grows here, so existing codec data after the header is kept.
    if (format.size() < sizeof(VideoInfoHeader))
        format.resize(sizeof(VideoInfoHeader));
    formattype = FormatType::VideoInfo;
    std::memcpy(format.data(), &header, sizeof(VideoInfoHeader));
}

const std::uint8_t *MediaType::extraData() const
{
    // Null when there are no extra bytes.
    return extraSize() ? format.data() + sizeof(VideoInfoHeader) : nullptr;
}

std::size_t MediaType::extraSize() const
{
    if (formattype != FormatType::VideoInfo || format.size() <= sizeof(VideoInfoHeader))
        return 0;
    return format.size() - sizeof(VideoInfoHeader);
}

bool readVideoType(const MediaType &type, VideoInfoHeader *vih)
{
    // Width must be positive; the height may have either sign but not be zero.
    return type.majortype == MajorType::Video && type.readVideoInfo(vih) && vih->bmiHeader.biWidth > 0
        && vih->bmiHeader.biHeight != 0;
}

bool isUncompressedRgb(const MediaType &type)
{
    VideoInfoHeader vih;
    if (!readVideoType(type, &vih))
        return false;
    // The subtype and the bit count must agree.
    return (type.subtype == SUBTYPE_RGB32 && vih.bmiHeader.biBitCount == 32)
        || (type.subtype == SUBTYPE_RGB24 && vih.bmiHeader.biBitCount == 24);
}

} // namespace media
