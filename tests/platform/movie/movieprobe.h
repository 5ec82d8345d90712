/*
 * read loads the whole file into bytes and hands it to walk, which recurses through the container
 * atoms and fills the stored fields of one Movie. It then optionally calls decode, which opens the
 * file again through libavformat and fills the decoded fields. timing is a separate open that only
 * counts and times packets. walk carries no state between atoms except the Movie it fills, so an
 * stss is matched against whatever durations an earlier stts already supplied. psnr and
 * sameColours compare BGRA buffers such as decoded frames against pictures made by texture.
 */
#pragma once
// Test helper: reads a written movie back two ways, by walking its atoms (time scales,
// edit list, sample table, user data as stored) and by decoding it with libavformat and
// libavcodec (frames as BGRA, top line first). Header-only, shared by the movie layer's
// tests and the exporter's tests.

#include "../../statedcolour.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace probe {

// One entry of an elst atom, kept in stored order; mediaTime and rate are read as signed, so a
// stored negative media time stays negative.
struct Edit {
    std::int64_t trackDuration; // in the movie's time scale
    std::int64_t mediaTime;
    std::int32_t rate;          // 16.16
};

struct Movie {
    bool read = false;          // the atoms could be walked
    int tracks = 0;
    std::uint32_t movieTimeScale = 0;
    std::uint64_t movieDuration = 0;
    std::uint32_t mediaTimeScale = 0;
    std::uint64_t mediaDuration = 0;
    std::string handlerType;
    std::string codecType;
    // The depth field of the first sample description only.
    int depth = 0;
    std::vector<Edit> edits;
    // Expanded from stts runs, so it has one entry per sample rather than one per run.
    std::vector<std::uint32_t> durations; // per sample
    // After read it has the same length as durations, unless an stss came before the stts.
    std::vector<bool> sync;               // per sample
    std::vector<std::string> softwareTexts; // the '©swr' items' texts
    // Counts every child of the movie-level udta, not only the '©swr' items.
    int userDataItems = 0;
    std::vector<std::uint8_t> bytes;

    // Decoded with libavformat.
    bool opened = false;
    // Counts all streams, but only the best video stream is decoded and listed below.
    int streams = 0;
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> frames; // BGRA, row 0 = top line
    // One entry per packet of the decoded stream, in demux order.
    std::vector<bool> packetKeys;
    std::vector<int> packetSizes;
};

inline std::uint32_t be32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline std::uint16_t be16(const std::uint8_t *p)
{
    // The operands promote to int before shifting, so p[0] << 8 keeps its high byte.
    return std::uint16_t(p[0] << 8 | p[1]);
}

// parent is the type of the enclosing atom, or empty at the top level; some atoms are read only
// under a given parent.
inline void walk(Movie &m, const std::uint8_t *p, std::size_t size, const std::string &parent)
{
    std::size_t off = 0;
    // An atom header needs at least 8 bytes; a shorter tail of the range is ignored.
    while (off + 8 <= size) {
        std::uint64_t atomSize = be32(p + off);
        const std::string type(reinterpret_cast<const char *>(p + off + 4), 4);
        std::size_t header = 8;
        // A size of 1 means a 64-bit size follows the type. Without room for it, atomSize stays 1
        // and the check below stops the walk.
        if (atomSize == 1 && off + 16 <= size) {
            atomSize = std::uint64_t(be32(p + off + 8)) << 32 | be32(p + off + 12);
            header = 16;
        } else if (atomSize == 0) {
            // A size of 0 runs to the end of the enclosing range.
            atomSize = size - off;
        }
        // A bad size stops only this level; the caller goes on with its next sibling.
        if (atomSize < header || off + atomSize > size)
            return;
        const std::uint8_t *b = p + off + header;
        const std::size_t n = std::size_t(atomSize - header);
        if (type == "moov" || type == "mdia" || type == "minf" || type == "stbl" || type == "edts") {
            walk(m, b, n, type);
        } else if (type == "trak") {
            m.tracks += 1;
            walk(m, b, n, type);
        } else if (type == "udta" && parent == "moov") {
            walk(m, b, n, type);
        } else if (parent == "udta") {
            m.userDataItems += 1;
            // The item holds a 16-bit text length and two further bytes, then the text; a length
            // past the item's end is skipped.
            if (type == "\xA9swr" && n >= 4) {
                const std::uint16_t len = be16(b);
                if (4u + len <= n)
                    m.softwareTexts.emplace_back(reinterpret_cast<const char *>(b + 4), len);
            }
        } else if (type == "mvhd" && n >= 20) {
            // Offsets 12 and 16 are the time scale and 32-bit duration of the version 0 header
            // layout.
            m.movieTimeScale = be32(b + 12);
            m.movieDuration = be32(b + 16);
        } else if (type == "mdhd" && n >= 20) {
            // With several tracks, each mdhd overwrites these, so the last track read wins.
            m.mediaTimeScale = be32(b + 12);
            m.mediaDuration = be32(b + 16);
        } else if (type == "hdlr" && parent == "mdia" && n >= 12) {
            // The handler subtype follows 4 bytes of version and flags and a 4-byte component
            // type.
            m.handlerType.assign(reinterpret_cast<const char *>(b + 8), 4);
        } else if (type == "elst" && n >= 8) {
            const std::uint32_t count = be32(b + 4);
            // Entries are 12 bytes each, and the loop stops at the stored count or the atom's end.
            // With n = 32 and a count of 5, only 2 entries are read.
            for (std::uint32_t i = 0; i < count && 8 + 12 * (i + 1) <= n; ++i) {
                const std::uint8_t *e = b + 8 + 12 * i;
                m.edits.push_back({be32(e), std::int32_t(be32(e + 4)), std::int32_t(be32(e + 8))});
            }
        } else if (type == "stsd" && n >= 8 + 16 + 68) {
            // After 8 bytes of version, flags and count, the first entry starts with its size and
            // then its format at 12. The depth sits 66 bytes past that entry's 16-byte header.
            m.codecType.assign(reinterpret_cast<const char *>(b + 12), 4);
            m.depth = be16(b + 8 + 16 + 66);
        } else if (type == "stts" && n >= 8) {
            const std::uint32_t count = be32(b + 4);
            // Each run is a sample count, then a duration; the run (3, 100) appends 100, 100, 100.
            for (std::uint32_t i = 0; i < count && 8 + 8 * (i + 1) <= n; ++i)
                m.durations.insert(m.durations.end(), be32(b + 8 + 8 * i), be32(b + 12 + 8 * i));
        } else if (type == "stss" && n >= 8) {
            // Every sample starts as non-sync; only listed samples are then set.
            m.sync.assign(m.durations.size(), false);
            const std::uint32_t count = be32(b + 4);
            for (std::uint32_t i = 0; i < count && 8 + 4 * (i + 1) <= n; ++i) {
                const std::uint32_t sample = be32(b + 8 + 4 * i);
                // Sample numbers count from 1; zero and numbers past the known samples are
                // dropped.
                if (sample >= 1 && sample <= m.sync.size())
                    m.sync[sample - 1] = true;
            }
        }
        off += std::size_t(atomSize);
    }
}

inline void decode(Movie &m, const std::string &path)
{
    AVFormatContext *fmt = nullptr;
    // The "file:" prefix makes libavformat treat the path as a file even if it contains a colon.
    if (avformat_open_input(&fmt, ("file:" + path).c_str(), nullptr, nullptr) < 0)
        return;
    // A failed stream probe is recorded, but decoding is still tried.
    m.opened = avformat_find_stream_info(fmt, nullptr) >= 0;
    m.streams = int(fmt->nb_streams);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodecParameters *par = fmt->streams[index]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        AVCodecContext *ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, par);
        m.width = par->width;
        m.height = par->height;
        if (avcodec_open2(ctx, codec, nullptr) >= 0) {
            AVPacket *pkt = av_packet_alloc();
            AVFrame *frame = av_frame_alloc();
            SwsContext *sws = nullptr;
            // Pulls every frame the decoder has ready and converts each one to BGRA at its own
            // size; the cached scaler is rebuilt only when the frame's size or format changes.
            auto drain = [&] {
                while (avcodec_receive_frame(ctx, frame) >= 0) {
                    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                               frame->width, frame->height, AV_PIX_FMT_BGRA,
                                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                               nullptr, nullptr);
                    useStatedColour(sws, frame);
                    std::vector<std::uint8_t> out(std::size_t(frame->width) * frame->height * 4);
                    std::uint8_t *dst[1] = {out.data()};
                    // The stride is exactly width * 4, so each stored frame is width * height * 4
                    // bytes with no padding.
                    const int stride[1] = {frame->width * 4};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
                    m.frames.push_back(std::move(out));
                }
            };
            while (av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == index) {
                    // Recorded before sending, so a packet the decoder refuses is still listed.
                    m.packetKeys.push_back(pkt->flags & AV_PKT_FLAG_KEY);
                    m.packetSizes.push_back(pkt->size);
                    if (avcodec_send_packet(ctx, pkt) >= 0)
                        drain();
                }
                av_packet_unref(pkt);
            }
            // A null packet starts draining, so frames the decoder still holds come out.
            avcodec_send_packet(ctx, nullptr);
            drain();
            sws_freeContext(sws);
            av_frame_free(&frame);
            av_packet_free(&pkt);
        }
        avcodec_free_context(&ctx);
    }
    avformat_close_input(&fmt);
}

// How libavformat sees a movie's length, without decoding it.
struct Timing {
    bool opened = false;
    std::int64_t packets = 0;
    double streamSeconds = 0;  // the video stream's duration
    double movieSeconds = 0;   // the container's duration
    double lastEndSeconds = 0; // where the last packet ends
};

inline Timing timing(const std::string &path)
{
    Timing t;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, ("file:" + path).c_str(), nullptr, nullptr) < 0)
        return t;
    t.opened = avformat_find_stream_info(fmt, nullptr) >= 0;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVStream *st = fmt->streams[index];
        t.streamSeconds = double(st->duration) * av_q2d(st->time_base);
        // The container duration is in AV_TIME_BASE units.
        t.movieSeconds = double(fmt->duration) / AV_TIME_BASE;
        AVPacket *pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index) {
                t.packets += 1;
                // Overwritten for each packet, so this is where the last packet in demux order
                // ends, not the latest end.
                t.lastEndSeconds = double(pkt->pts + pkt->duration) * av_q2d(st->time_base);
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return t;
}

// Reads the movie at `path`; `decodeFrames` false skips libavformat.
inline Movie read(const std::string &path, bool decodeFrames = true)
{
    Movie m;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return m;
    // The whole file is kept in memory; walk reads directly from this buffer.
    m.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    walk(m, m.bytes.data(), m.bytes.size(), "");
    if (m.sync.empty())
        m.sync.assign(m.durations.size(), true); // no sync table: every sample is sync
    // Set whenever the file has bytes, even if walk found no atoms.
    m.read = !m.bytes.empty();
    if (decodeFrames)
        decode(m, path);
    return m;
}

// Peak signal-to-noise ratio of the colour channels (alpha left out), in dB.
inline double psnr(const std::uint8_t *a, const std::uint8_t *b, std::size_t pixels)
{
    // Example: one pixel differing by 3 in blue only gives sum 9 and mse 9 / 3 = 3, so the result
    // is 10 · log10(65025 / 3) ≈ 43.4 dB.
    double sum = 0;
    for (std::size_t i = 0; i < pixels * 4; ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(pixels * 3);
    // Identical colours give infinity rather than dividing by zero.
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// True when the colour channels are equal everywhere (alpha left out).
inline bool sameColours(const std::uint8_t *a, const std::uint8_t *b, std::size_t pixels)
{
    // Every fourth byte, the alpha, is skipped.
    for (std::size_t i = 0; i < pixels * 4; ++i)
        if (i % 4 != 3 && a[i] != b[i])
            return false;
    return true;
}

// A smooth, moving test picture like a rendered texture: BGRA, `phase` moves it.
inline std::vector<std::uint8_t> texture(int width, int height, int phase)
{
    std::vector<std::uint8_t> px(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = &px[(std::size_t(y) * width + x) * 4];
            // Blue and red are sine and cosine waves shifted by phase, while green does not move
            // between frames.
            p[0] = std::uint8_t(127.5 + 127.5 * std::sin((x + phase) * 0.11 + y * 0.05));
            // Green ramps from 0 on the top line to 255 on the bottom line; the max keeps a
            // one-line picture from dividing by zero.
            p[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = std::uint8_t(127.5 + 127.5 * std::cos(x * 0.07 - (y + phase) * 0.09));
            // Alpha varies across the picture, so the colour-only comparisons are what make it not
            // matter.
            p[3] = std::uint8_t((x * 7 + y * 3) & 0xFF);
        }
    return px;
}

} // namespace probe
