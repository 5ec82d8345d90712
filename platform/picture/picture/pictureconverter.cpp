#include "picture/pictureconverter.h"
#include "crt/processors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace picture {

namespace {

constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT;

// BGRA to RGB24, the same bytes the scaler gives in about a third of its time (a full-HD
// frame of every lossless export passes here). A pixel read as a little-endian word is
// A R G B from the top byte down; reversed and shifted it is R, G, B, 0 in memory, and its
// fourth byte is overwritten by the next pixel. From pixel `x` of the row on.
void bgraToRgb24(const std::uint8_t *src, std::uint8_t *dst, int width, int x = 0)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 1 < width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, src + 4 * x, 4);
            const std::uint32_t rgb = __builtin_bswap32(pixel) >> 8;
            std::memcpy(dst + 3 * x, &rgb, 4);
        }
    }
    for (; x < width; ++x) {
        dst[3 * x] = src[4 * x + 2];
        dst[3 * x + 1] = src[4 * x + 1];
        dst[3 * x + 2] = src[4 * x];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time by byte shuffles: each four pixels' twelve bytes, joined into
// three full stores; the rest of the row as above.
__attribute__((target("ssse3"))) void bgraToRgb24Shuffled(const std::uint8_t *src, std::uint8_t *dst, int width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t *in = src + 4 * x;
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), order);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16)), order);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32)), order);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 48)), order);
        __m128i *out = reinterpret_cast<__m128i *>(dst + 3 * x);
        _mm_storeu_si128(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    bgraToRgb24(src, dst, width, x);
}

bool hasByteShuffle()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
#endif

void shuffleRow(const std::uint8_t *src, std::uint8_t *dst, int width)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool shuffled = hasByteShuffle();
    if (shuffled)
        return bgraToRgb24Shuffled(src, dst, width);
#endif
    bgraToRgb24(src, dst, width);
}

// A full-HD frame's colour takes the streaming thread 4 to 8 ms alone; a few threads share
// it, each making its own band of lines, with the same bytes as one.
constexpr unsigned kScaleThreads = 4;

SwsContext *scaler(int width, int height, AVPixelFormat source, AVPixelFormat target, int threads)
{
    SwsContext *c = sws_alloc_context();
    if (!c)
        return nullptr;
    const bool set = av_opt_set_int(c, "srcw", width, 0) >= 0 && av_opt_set_int(c, "srch", height, 0) >= 0
        && av_opt_set_int(c, "src_format", source, 0) >= 0 && av_opt_set_int(c, "dstw", width, 0) >= 0
        && av_opt_set_int(c, "dsth", height, 0) >= 0 && av_opt_set_int(c, "dst_format", target, 0) >= 0
        && av_opt_set_int(c, "sws_flags", kScaleFlags, 0) >= 0 && av_opt_set_int(c, "threads", threads, 0) >= 0;
    if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

// Lines of field 0 (the one with the top line) and field 1.
int fieldHeight(int height, int field)
{
    return (height + 1 - field) / 2;
}

} // namespace

AVFieldOrder fieldOrder(int fields)
{
    switch (fields) {
    case 1: return AV_FIELD_TT;
    case 2: return AV_FIELD_BB;
    default: return AV_FIELD_PROGRESSIVE;
    }
}

void setFieldOrder(AVCodecContext *encoder, int fields)
{
    encoder->field_order = fieldOrder(fields);
    if (fields == 0)
        return;
    switch (encoder->codec_id) {
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4:
        encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        break;
    case AV_CODEC_ID_H264:
        encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        // From the first frame on: the stream's headers then say the same as every frame.
        av_opt_set(encoder, "x264-params", fields == 1 ? "tff=1" : "bff=1", AV_OPT_SEARCH_CHILDREN);
        break;
    default: break; // the others refuse the flags
    }
}

PictureConverter::~PictureConverter()
{
    close();
}

bool PictureConverter::open(int width, int height, AVPixelFormat source, AVPixelFormat target, int fields,
                            YuvCoding coding, int threads)
{
    close();
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(target);
    if (!desc || width < 1 || height < 1)
        return false;
    m_target = target;
    m_width = width;
    m_height = height;
    m_fields = fields == 1 || fields == 2 ? fields : 0;
    // Only colour shared between lines mixes the fields; a field of one line has nothing to share.
    m_perField = m_fields != 0 && desc->log2_chroma_h > 0 && height >= 4;
    m_shuffle = source == AV_PIX_FMT_BGRA && target == AV_PIX_FMT_RGB24;
    m_source = source;
    const int parts = m_shuffle ? 0 : m_perField ? 2 : 1;
    const bool yuv = isYuv(target);
    const bool fullRange = coding.fullRange || std::strncmp(desc->name, "yuvj", 4) == 0;
    if (threads < 1)
        threads = std::clamp(crt::usableProcessors(), 1, int(kScaleThreads));
    for (int f = 0; f < parts; ++f) {
        const int h = m_perField ? fieldHeight(height, f) : height;
        m_scalers[f] = scaler(width, h, source, target, threads);
        if (!m_scalers[f] && threads > 1) // no threads to be had: one does the same work
            m_scalers[f] = scaler(width, h, source, target, 1);
        if (!m_scalers[f]) {
            close();
            return false;
        }
        if (yuv) {
            const int *coefficients = sws_getCoefficients(coding.matrix);
            sws_setColorspaceDetails(m_scalers[f], coefficients, 1, coefficients, fullRange, 0, 1 << 16, 1 << 16);
        }
    }
    m_in = av_frame_alloc();
    m_out = av_frame_alloc();
    m_frames.reserve(kKeptFrames);
    m_frame = av_frame_alloc();
    if (m_frame)
        m_frames.push_back(m_frame);
    if (!m_frame || !m_in || !m_out || !allocate(m_frame)) {
        close();
        return false;
    }
    return true;
}

bool PictureConverter::allocate(AVFrame *frame)
{
    av_frame_unref(frame);
    frame->format = m_target;
    frame->width = m_width;
    // Fields of an odd number of lines each round their colour lines up: with a height of
    // 4n + 2 the two fields need one colour line more than the frame has. Room for it; the
    // encoder reads only the frame's own lines.
    frame->height = m_perField ? (m_height + 3) / 4 * 4 : m_height;
    const bool ok = av_frame_get_buffer(frame, 0) >= 0;
    frame->height = m_height;
    return ok;
}

// An encoder working on several frames at once may still hold the last one: another kept
// frame that it has let go of serves then, or a new one, rather than overwrite a picture
// being coded.
bool PictureConverter::takeWritableFrame()
{
    if (av_frame_is_writable(m_frame))
        return true;
    for (AVFrame *frame : m_frames) {
        if (av_frame_is_writable(frame)) { // false for a frame without a buffer
            m_frame = frame;
            return true;
        }
    }
    if (m_frames.size() < kKeptFrames) {
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return false;
        m_frames.push_back(frame);
        m_frame = frame;
    }
    // Past the bound the last frame's buffer is left to the encoder and a fresh one taken.
    return allocate(m_frame);
}

AVFrame *PictureConverter::convert(const std::uint8_t *top, int stride)
{
    if (!m_frame || !takeWritableFrame())
        return nullptr;
    if (m_shuffle) {
        for (int y = 0; y < m_height; ++y)
            shuffleRow(top + std::ptrdiff_t(y) * stride, m_frame->data[0] + std::ptrdiff_t(y) * m_frame->linesize[0],
                       m_width);
    } else if (!m_perField) {
        if (!scale(m_scalers[0], top, stride, 0))
            return nullptr;
    } else {
        for (int f = 0; f < 2; ++f)
            if (!scale(m_scalers[f], top + std::ptrdiff_t(f) * stride, 2 * stride, f))
                return nullptr;
    }
    m_frame->interlaced_frame = m_fields != 0;
    m_frame->top_field_first = m_fields == 1;
    return m_frame;
}

bool PictureConverter::scale(SwsContext *scaler, const std::uint8_t *top, int stride, int field)
{
    // The scaler takes counted frames: the picture is lent to it, and the target is the
    // converter's frame, or one field of it (every second line from the field's first).
    const int height = m_perField ? fieldHeight(m_height, field) : m_height;
    const int step = m_perField ? 2 : 1;
    m_in->format = m_source;
    m_in->width = m_width;
    m_in->height = height;
    m_in->data[0] = const_cast<std::uint8_t *>(top);
    m_in->linesize[0] = stride;
    m_in->buf[0] = av_buffer_create(m_in->data[0], 0, [](void *, std::uint8_t *) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    bool ok = m_in->buf[0] && av_frame_ref(m_out, m_frame) >= 0;
    if (ok) {
        for (int p = 0; p < 4 && m_out->data[p]; ++p) {
            m_out->data[p] += std::ptrdiff_t(field) * m_out->linesize[p];
            m_out->linesize[p] *= step;
        }
        m_out->height = height;
        ok = sws_scale_frame(scaler, m_out, m_in) >= 0;
    }
    av_frame_unref(m_in);
    av_frame_unref(m_out);
    return ok;
}

void PictureConverter::close()
{
    for (SwsContext *&scaler : m_scalers) {
        sws_freeContext(scaler);
        scaler = nullptr;
    }
    for (AVFrame *&frame : m_frames)
        av_frame_free(&frame);
    m_frames.clear();
    m_frame = nullptr;
    av_frame_free(&m_in);
    av_frame_free(&m_out);
}

} // namespace picture
