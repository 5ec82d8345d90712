#pragma once
// Converts packed RGB pictures into the frames an encoder takes. An interlaced picture is
// converted one field at a time (every second line, as a picture of half the height), so that
// a format whose colour is shared between lines takes each field's colour from that field's
// own lines and never mixes the two moments of a frame.

#include "picture/colour.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace picture {

// A field order as the pictures show it: 0 none, 1 top field first (the field with the top
// line), 2 bottom field first.
AVFieldOrder fieldOrder(int fields);

// Tells an encoder the field order, and lets the encoders that can code fields as fields
// (MPEG-2, MPEG-4, H.264) do so. Before the encoder is opened.
void setFieldOrder(AVCodecContext *encoder, int fields);

class PictureConverter
{
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter &) = delete;
    PictureConverter &operator=(const PictureConverter &) = delete;

    // Pictures of width x height in `source` (a packed RGB format) into frames of `target`.
    // A YUV target is made with `coding`'s matrix and range (a target whose name says full
    // range, as "yuvj" does, is made so whatever `coding` says).
    // `threads`: how many share each picture's conversion (0: a few, by the processor count).
    // False when there is no such conversion or memory is short.
    bool open(int width, int height, AVPixelFormat source, AVPixelFormat target, int fields, YuvCoding coding,
              int threads = 0);
    // Converts the picture whose top line starts at `top`, lines `stride` bytes apart
    // (negative for rows stored bottom-up). The frame is the converter's, with its interlace
    // marks, and stays valid until the next call; null when memory is short.
    AVFrame *convert(const std::uint8_t *top, int stride);
    void close();

private:
    bool allocate(AVFrame *frame);
    bool takeWritableFrame();
    bool scale(SwsContext *scaler, const std::uint8_t *top, int stride, int field);

    SwsContext *m_scalers[2] = {}; // the whole picture, or each field (heights may differ)
    // The frames made so far, kept for the next pictures once the encoder lets go of them:
    // a fresh buffer each time would have every line's first write fault its page in.
    static constexpr std::size_t kKeptFrames = 12;
    std::vector<AVFrame *> m_frames;
    AVFrame *m_frame = nullptr; // the one converted into last, one of m_frames
    AVFrame *m_in = nullptr;  // the picture, lent to the scaler
    AVFrame *m_out = nullptr; // m_frame or one of its fields, as the scaler writes it
    AVPixelFormat m_source = AV_PIX_FMT_NONE;
    AVPixelFormat m_target = AV_PIX_FMT_NONE;
    int m_width = 0;
    int m_height = 0;
    int m_fields = 0;
    bool m_perField = false;
    bool m_shuffle = false; // BGRA to RGB24 by our own byte shuffle, without a scaler
};

} // namespace picture
