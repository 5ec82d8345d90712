#pragma once
// How the YUV exports code their colours, and how their streams say so. A stream that does
// not say lets each player guess, and players guess differently (some take BT.709 from a
// size of 1280 x 720 on, others BT.601 at every size): a stated coding is read alike by all.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <vector>

struct AVCodecContext;

namespace picture {

// The matrix that makes Y, Cb, Cr from R, G, B, and the range of the levels.
struct YuvCoding {
    AVColorSpace matrix = AVCOL_SPC_SMPTE170M; // BT.601
    bool fullRange = false;                    // 0..255 rather than 16..235 (240 for colour)
};

// The coding of a movie of width x height: BT.709, the HD matrix, from 1280 wide or 720 high
// on, BT.601 below (720 x 576 and 1024 x 576 are SD). JPEG codes BT.601 over the full range
// at every size, as its own file format fixes and every JPEG decoder assumes.
YuvCoding yuvCodingFor(int width, int height, bool jpeg);

// Whether pictures of `format` are coded as Y, Cb, Cr.
bool isYuv(AVPixelFormat format);

// Tells an encoder of YUV pictures (its pixel format set) the coding, with the primaries and
// transfer of our pictures (sRGB, whose primaries are BT.709's; its transfer is labelled
// BT.709, as video labels it). The encoders write it where their stream has a place (H.264 in
// its VUI), and a container takes it from the encoder's parameters (MOV's 'colr'). Before the
// encoder is opened; an encoder of RGB pictures is left alone.
void describeColour(AVCodecContext *encoder, const YuvCoding &coding);

// The coding an encoder was told (describeColour), for the conversion of its pictures: the
// pictures are made as the stream says they are.
YuvCoding statedCoding(const AVCodecContext &encoder);

// MPEG-4 Part 2 can state the coding in its visual object header, but libavcodec's encoder
// writes none there. Rewrites every such header of `data` that states none (as the encoder
// writes it) into one that states the encoder's matrix, range, primaries and transfer.
// False when there was none to rewrite; `out` is then empty.
bool stateMpeg4Colour(const std::uint8_t *data, std::size_t size, const AVCodecContext &encoder,
                      std::vector<std::uint8_t> *out);

} // namespace picture
