#pragma once
// Reads a movie back with libavformat/libavcodec, for the writers' tests and benchmark: the
// stream's size, rate, length, field order, codec, colour coding and every frame as B, G, R
// bytes (converted as the stream's colour coding says), top line first.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "../statedcolour.h"
#include "storage/filename.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cmath>
#include <cstdint>
#include <cstring>

struct DecodedMovie {
    QString error; // empty when the file decoded
    QString codec;
    int width = 0;
    int height = 0;
    double rate = 0; // frames per second of the stream
    AVRational frameRate{0, 1};   // exactly, as the file says it
    AVRational timeBase{0, 1};
    std::int64_t streamFrames = 0;   // as the file's header counts them
    std::int64_t streamDuration = 0; // in timeBase
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE; // as coded
    // The colour coding the first frame states (with the stream's headers and container).
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    QVector<QByteArray> frames;
    QVector<int> frameFields; // per frame: 0 progressive, 1 top field first, 2 bottom field first
};

// byField: colour shared between lines is spread over each field's own lines, as a player
// showing fields does, rather than over the whole frame.
inline DecodedMovie decodeMovie(const QString &path, bool byField = false)
{
    DecodedMovie out;
    AVFormatContext *format = nullptr;
    const QByteArray url = "file:" + filename::encode(path);
    if (avformat_open_input(&format, url.constData(), nullptr, nullptr) < 0) {
        out.error = QStringLiteral("cannot open");
        return out;
    }
    AVCodecContext *decoder = nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    AVFrame *padded = av_frame_alloc();
    SwsContext *sws[2] = {};
    int index = -1;
    auto take = [&]() {
        QByteArray rgb(out.width * out.height * 3, 0);
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
        const int parts = byField && desc && desc->log2_chroma_h > 0 && frame->height >= 4 ? 2 : 1;
        const AVFrame *picture = frame;
        if (parts == 2 && frame->height % 4 == 2) {
            // Both fields have an odd number of lines and want one colour line more than the
            // frame holds: the second field repeats its last one, as a player would.
            av_frame_unref(padded);
            padded->format = frame->format;
            padded->width = frame->width;
            padded->height = frame->height + 2;
            if (av_frame_get_buffer(padded, 0) < 0)
                return;
            padded->height = frame->height;
            av_frame_copy(padded, frame);
            const int rows = AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
            for (int p = 1; p < 3 && padded->data[p]; ++p)
                memcpy(padded->data[p] + rows * padded->linesize[p], padded->data[p] + (rows - 2) * padded->linesize[p],
                       padded->linesize[p]);
            picture = padded;
        }
        for (int f = 0; f < parts; ++f) {
            const int h = parts == 1 ? frame->height : (frame->height + 1 - f) / 2;
            const uint8_t *src[4] = {};
            int srcStride[4] = {};
            for (int p = 0; p < 4 && frame->data[p]; ++p) {
                src[p] = picture->data[p] + f * picture->linesize[p];
                srcStride[p] = parts * picture->linesize[p];
            }
            uint8_t *dst[1] = {reinterpret_cast<uint8_t *>(rgb.data()) + f * out.width * 3};
            int dstStride[1] = {parts * out.width * 3};
            sws[f] = sws_getCachedContext(sws[f], frame->width, h, AVPixelFormat(frame->format), out.width, h,
                                          AV_PIX_FMT_BGR24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                          nullptr, nullptr, nullptr);
            useStatedColour(sws[f], frame);
            sws_scale(sws[f], src, srcStride, 0, h, dst, dstStride);
        }
        if (out.frames.isEmpty()) {
            out.matrix = frame->colorspace;
            out.range = frame->color_range;
            out.primaries = frame->color_primaries;
            out.transfer = frame->color_trc;
        }
        out.frames.append(rgb);
        out.frameFields.append(frame->interlaced_frame ? (frame->top_field_first ? 1 : 2) : 0);
    };
    do {
        if (avformat_find_stream_info(format, nullptr) < 0) {
            out.error = QStringLiteral("no stream info");
            break;
        }
        index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) {
            out.error = QStringLiteral("no video stream");
            break;
        }
        AVStream *stream = format->streams[index];
        const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
        decoder = avcodec_alloc_context3(codec);
        if (!codec || !decoder || avcodec_parameters_to_context(decoder, stream->codecpar) < 0
            || avcodec_open2(decoder, codec, nullptr) < 0) {
            out.error = QStringLiteral("no decoder");
            break;
        }
        out.codec = QString::fromLatin1(codec->name);
        out.width = stream->codecpar->width;
        out.height = stream->codecpar->height;
        out.frameRate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
        out.rate = av_q2d(out.frameRate);
        out.timeBase = stream->time_base;
        out.streamFrames = stream->nb_frames;
        out.streamDuration = stream->duration;
        out.fieldOrder = stream->codecpar->field_order;
        out.pixelFormat = AVPixelFormat(stream->codecpar->format);
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
                while (avcodec_receive_frame(decoder, frame) >= 0)
                    take();
            av_packet_unref(packet);
        }
        avcodec_send_packet(decoder, nullptr);
        while (avcodec_receive_frame(decoder, frame) >= 0)
            take();
    } while (false);
    av_frame_free(&padded);
    sws_freeContext(sws[0]);
    sws_freeContext(sws[1]);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return out;
}

// A rendered frame (B, G, R, A; row 0 the bottom line) as B, G, R bytes, top line first.
inline QByteArray pictureOf(const uint8_t *pixels, int width, int height)
{
    QByteArray rgb(width * height * 3, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t *src = pixels + std::size_t(height - 1 - y) * width * 4;
        char *dst = rgb.data() + std::size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            dst[3 * x] = char(src[4 * x]);
            dst[3 * x + 1] = char(src[4 * x + 1]);
            dst[3 * x + 2] = char(src[4 * x + 2]);
        }
    }
    return rgb;
}

// Every second line of a B, G, R picture, from line `first` (0: the field with the top line).
inline QByteArray fieldOf(const QByteArray &picture, int width, int height, int first)
{
    QByteArray field;
    for (int y = first; y < height; y += 2)
        field += picture.mid(qsizetype(y) * width * 3, width * 3);
    return field;
}

inline double psnr(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    if (sum == 0)
        return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}
