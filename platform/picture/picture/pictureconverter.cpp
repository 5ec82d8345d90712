#include "picture/pictureconverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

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
                            bool fullRange)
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
    const int parts = m_shuffle ? 0 : m_perField ? 2 : 1;
    for (int f = 0; f < parts; ++f) {
        const int h = m_perField ? fieldHeight(height, f) : height;
        m_scalers[f] = sws_getContext(width, h, source, width, h, target, kScaleFlags, nullptr, nullptr, nullptr);
        if (!m_scalers[f]) {
            close();
            return false;
        }
        if (fullRange) {
            const int *coefficients = sws_getCoefficients(SWS_CS_ITU601);
            sws_setColorspaceDetails(m_scalers[f], coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
        }
    }
    m_frame = av_frame_alloc();
    if (!m_frame || !allocate()) {
        close();
        return false;
    }
    return true;
}

bool PictureConverter::allocate()
{
    av_frame_unref(m_frame);
    m_frame->format = m_target;
    m_frame->width = m_width;
    // Fields of an odd number of lines each round their colour lines up: with a height of
    // 4n + 2 the two fields need one colour line more than the frame has. Room for it; the
    // encoder reads only the frame's own lines.
    m_frame->height = m_perField ? (m_height + 3) / 4 * 4 : m_height;
    const bool ok = av_frame_get_buffer(m_frame, 0) >= 0;
    m_frame->height = m_height;
    return ok;
}

AVFrame *PictureConverter::convert(const std::uint8_t *top, int stride)
{
    if (!m_frame)
        return nullptr;
    // An encoder working on several frames at once may still hold the last one: take a fresh
    // buffer then, rather than copy one that is about to be overwritten.
    if (!av_frame_is_writable(m_frame) && !allocate())
        return nullptr;
    if (m_shuffle) {
        for (int y = 0; y < m_height; ++y)
            shuffleRow(top + std::ptrdiff_t(y) * stride, m_frame->data[0] + std::ptrdiff_t(y) * m_frame->linesize[0],
                       m_width);
    } else if (!m_perField) {
        sws_scale(m_scalers[0], &top, &stride, 0, m_height, m_frame->data, m_frame->linesize);
    } else {
        for (int f = 0; f < 2; ++f) {
            const std::uint8_t *src = top + std::ptrdiff_t(f) * stride;
            const int srcStride = 2 * stride;
            std::uint8_t *dst[4] = {};
            int dstStride[4] = {};
            for (int p = 0; p < 4 && m_frame->data[p]; ++p) {
                dst[p] = m_frame->data[p] + std::ptrdiff_t(f) * m_frame->linesize[p];
                dstStride[p] = 2 * m_frame->linesize[p];
            }
            sws_scale(m_scalers[f], &src, &srcStride, 0, fieldHeight(m_height, f), dst, dstStride);
        }
    }
    m_frame->interlaced_frame = m_fields != 0;
    m_frame->top_field_first = m_fields == 1;
    return m_frame;
}

void PictureConverter::close()
{
    for (SwsContext *&scaler : m_scalers) {
        sws_freeContext(scaler);
        scaler = nullptr;
    }
    av_frame_free(&m_frame);
}

} // namespace picture
