/*
 * Chooses the YUV coding of the exports and makes the streams state it. yuvCodingFor picks a
 * matrix and range from the picture size, or fixed values for JPEG. describeColour writes that
 * coding into a YUV encoder's parameters before it opens, and statedCoding reads it back for the
 * pixel conversion. stateMpeg4Colour scans an encoded MPEG-4 Part 2 stream for visual object
 * headers that carry no video signal type. It rebuilds each one with BitReader and BitWriter so it
 * states the encoder's range, primaries, transfer and matrix, and copies every other byte
 * unchanged.
 */
#include "picture/colour.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace picture {

YuvCoding yuvCodingFor(int width, int height, bool jpeg)
{
    if (jpeg)
        return {AVCOL_SPC_SMPTE170M, true};
    // Either bound is enough on its own: 1280 x 536 and 960 x 720 both take BT.709, while 1024 x
    // 576 stays BT.601.
    const bool hd = width >= 1280 || height >= 720;
    return {hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M, false};
}

bool isYuv(AVPixelFormat format)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    // Grey formats have fewer than three components, so they count as not YUV, like every RGB
    // format.
    return desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
}

void describeColour(AVCodecContext *encoder, const YuvCoding &coding)
{
    if (!isYuv(encoder->pix_fmt))
        return;
    encoder->colorspace = coding.matrix;
    encoder->color_range = coding.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_BT709;
}

YuvCoding statedCoding(const AVCodecContext &encoder)
{
    return {encoder.colorspace, encoder.color_range == AVCOL_RANGE_JPEG};
}

namespace {

class BitReader
{
public:
    BitReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool read(int bits, unsigned *value)
    {
        *value = 0;
        // Bits are taken most significant first within each byte, and m_bit carries over between
        // calls, so each read continues where the last stopped; running out of bytes fails with
        // the bits read so far in value.
        for (int i = 0; i < bits; ++i, ++m_bit) {
            if (m_bit / 8 >= m_size)
                return false;
            *value = *value << 1 | ((m_data[m_bit / 8] >> (7 - m_bit % 8)) & 1);
        }
        return true;
    }
    std::size_t bit() const { return m_bit; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_bit = 0;
};

class BitWriter
{
public:
    explicit BitWriter(std::vector<std::uint8_t> *out) : m_out(out) {}
    void write(int bits, unsigned value)
    {
        // Writes the low `bits` of value, highest first; a zero byte is appended at each byte
        // boundary, and the bits are ORed into it.
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit % 8 == 0)
                m_out->push_back(0);
            m_out->back() |= std::uint8_t(((value >> i) & 1) << (7 - m_bit % 8));
            ++m_bit;
        }
    }
    // A zero bit, then ones up to the next byte: what ends a header before a start code.
    void stuff()
    {
        write(1, 0);
        while (m_bit % 8)
            write(1, 1);
    }

private:
    std::vector<std::uint8_t> *m_out;
    std::size_t m_bit = 0;
};

constexpr std::uint8_t kVisualObjectStart = 0xB5;
constexpr unsigned kVideoObjectType = 1;
constexpr unsigned kUnspecifiedVideoFormat = 5;

bool startCodeAt(const std::uint8_t *data, std::size_t size, std::size_t at)
{
    return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
}

// The header after a visual object start code at `body`, when it is a video object's that
// states no colour: its identifier bits and where the next start code begins.
bool unstatedHeader(const std::uint8_t *data, std::size_t size, std::size_t body, unsigned *identifier,
                    bool *hasIdentifier, std::size_t *next)
{
    BitReader bits(data + body, size - body);
    unsigned flag = 0, type = 0, signal = 0, stuffing = 0;
    // The identifier's 7 bits are present only when the flag is set; the type must be 1 and the
    // signal bit 0, and any other header is left as it is.
    if (!bits.read(1, &flag) || (flag && !bits.read(7, identifier)) || !bits.read(4, &type)
        || type != kVideoObjectType || !bits.read(1, &signal) || signal != 0)
        return false;
    *hasIdentifier = flag != 0;
    // Then only the stuffing: a zero bit and ones up to the byte, followed by a start code.
    const int left = int(8 - bits.bit() % 8);
    // Worked example: without an identifier the reader sits at bit 6, so left is 2 and the
    // stuffing must be 01; at a byte boundary left is 8 and it must be 0x7F.
    if (!bits.read(left, &stuffing) || stuffing != (1u << (left - 1)) - 1)
        return false;
    *next = body + bits.bit() / 8;
    return startCodeAt(data, size, *next);
}

} // namespace

bool stateMpeg4Colour(const std::uint8_t *data, std::size_t size, const AVCodecContext &encoder,
                      std::vector<std::uint8_t> *out)
{
    out->clear();
    std::size_t copied = 0;
    for (std::size_t at = 0; at + 4 <= size; ++at) {
        if (!startCodeAt(data, size, at) || data[at + 3] != kVisualObjectStart)
            continue;
        unsigned identifier = 0;
        bool hasIdentifier = false;
        std::size_t next = 0;
        // The loop bound keeps at + 4 within size, so the header reader never starts past the
        // data.
        if (!unstatedHeader(data, size, at + 4, &identifier, &hasIdentifier, &next))
            continue;
        // Copies the bytes since the last rewritten header, up to and including this start code
        // and its code byte.
        out->insert(out->end(), data + copied, data + at + 4);
        std::vector<std::uint8_t> header;
        BitWriter bits(&header);
        bits.write(1, hasIdentifier);
        if (hasIdentifier)
            bits.write(7, identifier);
        bits.write(4, kVideoObjectType);
        bits.write(1, 1); // the video signal type follows
        bits.write(3, kUnspecifiedVideoFormat);
        bits.write(1, encoder.color_range == AVCOL_RANGE_JPEG);
        bits.write(1, 1); // with the colour description
        bits.write(8, unsigned(encoder.color_primaries));
        bits.write(8, unsigned(encoder.color_trc));
        // libavutil numbers these enums as ITU-T H.273 does, so the values are written as they
        // are. Without an identifier the header is 35 bits, and stuffing takes it to 5 bytes.
        bits.write(8, unsigned(encoder.colorspace));
        bits.stuff();
        out->insert(out->end(), header.begin(), header.end());
        copied = next;
        // The next ++at lands on the start code that ended the old header, so that code is
        // examined in turn.
        at = next - 1;
    }
    // next is always at least at + 4, so copied stays 0 only when no header was rewritten, and out
    // is then still empty.
    if (copied == 0)
        return false;
    out->insert(out->end(), data + copied, data + size);
    return true;
}

} // namespace picture
