#pragma once
// Reads a movie back with libavformat/libavcodec, for the AVI writer's tests and benchmark:
// the stream's size, rate, codec and every frame as B, G, R bytes, top line first.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cmath>
#include <cstdint>

struct DecodedMovie {
    QString error; // empty when the file decoded
    QString codec;
    int width = 0;
    int height = 0;
    double rate = 0; // frames per second of the stream
    QVector<QByteArray> frames;
};

inline DecodedMovie decodeMovie(const QString &path)
{
    DecodedMovie out;
    AVFormatContext *format = nullptr;
    const QByteArray url = "file:" + path.toLocal8Bit();
    if (avformat_open_input(&format, url.constData(), nullptr, nullptr) < 0) {
        out.error = QStringLiteral("cannot open");
        return out;
    }
    AVCodecContext *decoder = nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    SwsContext *sws = nullptr;
    int index = -1;
    auto take = [&]() {
        QByteArray rgb(out.width * out.height * 3, 0);
        uint8_t *dst[1] = {reinterpret_cast<uint8_t *>(rgb.data())};
        int dstStride[1] = {out.width * 3};
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), out.width,
                                   out.height, AV_PIX_FMT_BGR24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                   nullptr, nullptr, nullptr);
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        out.frames.append(rgb);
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
        out.rate = av_q2d(stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate);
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
    sws_freeContext(sws);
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
