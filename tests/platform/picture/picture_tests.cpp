// The picture converter on its own: with fields, every colour line of a 4:2:0 frame comes
// from its own field's lines, whatever the height, and the frame carries the field order.

#include "picture/pictureconverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 16;
const std::uint8_t kRed[4] = {0, 0, 255, 255}; // B, G, R, A
const std::uint8_t kBlue[4] = {255, 0, 0, 255};

// Rows of BGRA pixels, top line first: `first` on the top field's lines, `second` on the others.
std::vector<std::uint8_t> twoFields(int height, const std::uint8_t *first, const std::uint8_t *second)
{
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int b = 0; b < 4; ++b)
                pixels[(std::size_t(y) * kWidth + x) * 4 + b] = (y % 2 ? second : first)[b];
    return pixels;
}

// Pixels of no pattern, the same in every run.
std::vector<std::uint8_t> noise(int width, int height)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    std::uint32_t x = 7;
    for (std::uint8_t &byte : pixels) {
        x = x * 1664525u + 1013904223u;
        byte = std::uint8_t(x >> 24);
    }
    return pixels;
}

// The planes of a converted frame, line by line without padding.
std::vector<std::uint8_t> planesOf(const AVFrame *frame)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    std::vector<std::uint8_t> bytes;
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        const int lines = p ? -((-frame->height) >> desc->log2_chroma_h) : frame->height;
        const int lineBytes = av_image_get_linesize(AVPixelFormat(frame->format), frame->width, p);
        for (int y = 0; y < lines; ++y) {
            const std::uint8_t *line = frame->data[p] + std::ptrdiff_t(y) * frame->linesize[p];
            bytes.insert(bytes.end(), line, line + lineBytes);
        }
    }
    return bytes;
}

// The U and V of a whole picture in one colour.
std::pair<int, int> chromaOf(const std::uint8_t *colour)
{
    picture::PictureConverter converter;
    const std::vector<std::uint8_t> pixels = twoFields(8, colour, colour);
    EXPECT_TRUE(converter.open(kWidth, 8, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 0, {}));
    const AVFrame *frame = converter.convert(pixels.data(), kWidth * 4);
    return {frame->data[1][0], frame->data[2][0]};
}

} // namespace

TEST(PictureConverter, FieldsKeepTheirOwnColour)
{
    const auto red = chromaOf(kRed);
    const auto blue = chromaOf(kBlue);
    ASSERT_NE(red, blue);
    const struct {
        int height;
        int fields;
        bool bottomUp; // rows stored bottom line first, read with a negative stride
    } cases[] = {{120, 1, false}, {120, 2, true}, {118, 1, false}, {118, 2, true}, {41, 1, true}, {42, 2, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " lines, fields " << c.fields);
        std::vector<std::uint8_t> pixels = twoFields(c.height, kRed, kBlue);
        const std::uint8_t *top = pixels.data();
        int stride = kWidth * 4;
        if (c.bottomUp) {
            std::vector<std::uint8_t> flipped(pixels.size());
            for (int y = 0; y < c.height; ++y)
                std::copy_n(&pixels[std::size_t(y) * stride], stride, &flipped[std::size_t(c.height - 1 - y) * stride]);
            pixels.swap(flipped);
            top = pixels.data() + std::size_t(c.height - 1) * stride;
            stride = -stride;
        }
        picture::PictureConverter converter;
        ASSERT_TRUE(converter.open(kWidth, c.height, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, c.fields, {}));
        const AVFrame *frame = converter.convert(top, stride);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->height, c.height);
        EXPECT_TRUE(frame->interlaced_frame);
        EXPECT_EQ(frame->top_field_first, c.fields == 1);
        for (int row = 0; row < (c.height + 1) / 2; ++row)
            for (int x = 0; x < kWidth / 2; ++x) {
                const auto want = row % 2 ? blue : red;
                EXPECT_EQ(frame->data[1][row * frame->linesize[1] + x], want.first) << "row " << row;
                EXPECT_EQ(frame->data[2][row * frame->linesize[2] + x], want.second) << "row " << row;
            }
    }
}

TEST(PictureConverter, WithoutFieldsColourSpansLinePairs)
{
    // The frame as one picture: each colour line mixes a red and a blue line.
    const auto red = chromaOf(kRed);
    const std::vector<std::uint8_t> pixels = twoFields(8, kRed, kBlue);
    picture::PictureConverter converter;
    ASSERT_TRUE(converter.open(kWidth, 8, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, 0, {}));
    const AVFrame *frame = converter.convert(pixels.data(), kWidth * 4);
    EXPECT_FALSE(frame->interlaced_frame);
    EXPECT_NE(frame->data[1][frame->linesize[1] * 2], red.first);
}

// The lossless RGB24 target takes a byte shuffle of its own: the scaler's bytes for every
// width (sixteen pixels at a time, the last pixel of a row apart), either row order and either field order.
TEST(PictureConverter, RgbShuffleGivesTheScalersBytes)
{
    for (const int width : {1, 2, 3, 16, 17, 33, 1921}) {
        const int height = 5;
        const std::vector<std::uint8_t> pixels = noise(width, height);
        for (const bool bottomUp : {false, true}) {
            const int stride = bottomUp ? -width * 4 : width * 4;
            const std::uint8_t *top = bottomUp ? pixels.data() + std::size_t(width) * 4 * (height - 1) : pixels.data();
            SwsContext *scaler = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_RGB24,
                                                SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            ASSERT_NE(scaler, nullptr);
            std::vector<std::uint8_t> expected(std::size_t(width) * height * 3);
            std::uint8_t *expectedRows[4] = {expected.data()};
            int expectedStride[4] = {width * 3};
            sws_scale(scaler, &top, &stride, 0, height, expectedRows, expectedStride);
            sws_freeContext(scaler);
            for (const int fields : {0, 1}) {
                picture::PictureConverter converter;
                ASSERT_TRUE(converter.open(width, height, AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB24, fields, {}));
                const AVFrame *frame = converter.convert(top, stride);
                ASSERT_NE(frame, nullptr);
                for (int y = 0; y < height; ++y)
                    ASSERT_EQ(0, std::memcmp(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0],
                                             expected.data() + std::size_t(y) * width * 3, std::size_t(width) * 3))
                        << width << " wide, line " << y << (bottomUp ? ", bottom-up" : "");
                EXPECT_EQ(frame->interlaced_frame, fields != 0);
            }
        }
    }
}

// A picture's colour is shared out between threads, each converting a band of lines: the
// bytes of one thread, and of a plain scaler, for every lossy target, with and without
// fields, either row order, at odd sizes.
TEST(PictureConverter, SharedConversionGivesTheBytesOfOneThread)
{
    const struct {
        AVPixelFormat target;
        bool fullRange;
    } targets[] = {{AV_PIX_FMT_YUVJ422P, false}, {AV_PIX_FMT_YUV420P, false}, {AV_PIX_FMT_YUV420P, true}};
    for (const auto &t : targets) {
        for (const auto &[width, height] : {std::pair{321, 243}, std::pair{64, 6}}) {
            const std::vector<std::uint8_t> pixels = noise(width, height);
            for (const bool bottomUp : {false, true}) {
                const int stride = bottomUp ? -width * 4 : width * 4;
                const std::uint8_t *top = bottomUp ? pixels.data() + std::size_t(width) * 4 * (height - 1) : pixels.data();
                for (const int fields : {0, 1, 2}) {
                    SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(t.target) << (t.fullRange ? " full" : "")
                                                    << ", " << width << "x" << height << ", fields " << fields
                                                    << (bottomUp ? ", bottom-up" : ""));
                    std::vector<std::uint8_t> converted[2];
                    for (const int threads : {1, 4}) {
                        picture::PictureConverter converter;
                        ASSERT_TRUE(converter.open(width, height, AV_PIX_FMT_BGRA, t.target, fields, picture::YuvCoding{AVCOL_SPC_SMPTE170M, t.fullRange}, threads));
                        converter.convert(top, stride); // a second picture goes the same way as the first
                        const AVFrame *frame = converter.convert(top, stride);
                        ASSERT_TRUE(frame);
                        converted[threads > 1] = planesOf(frame);
                    }
                    EXPECT_TRUE(converted[0] == converted[1]);
                    if (fields != 0 || t.fullRange)
                        continue;
                    SwsContext *plain = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, t.target,
                                                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP
                                                           | SWS_FULL_CHR_H_INT,
                                                       nullptr, nullptr, nullptr);
                    ASSERT_NE(plain, nullptr);
                    AVFrame *frame = av_frame_alloc();
                    frame->format = t.target;
                    frame->width = width;
                    frame->height = height;
                    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
                    sws_scale(plain, &top, &stride, 0, height, frame->data, frame->linesize);
                    EXPECT_TRUE(planesOf(frame) == converted[1]);
                    av_frame_free(&frame);
                    sws_freeContext(plain);
                }
            }
        }
    }
}

// An encoder coding several frames at once holds references to the converter's frames: a
// held frame keeps its picture whatever comes after it, however many are held, and a frame
// let go of is written again instead of a fresh one.
TEST(PictureConverter, HeldFramesKeepTheirPictures)
{
    constexpr int width = 33, height = 7, pictures = 20;
    std::vector<AVFrame *> held;
    picture::PictureConverter converter;
    for (const AVPixelFormat target : {AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV420P}) {
        SCOPED_TRACE(av_get_pix_fmt_name(target));
        ASSERT_TRUE(converter.open(width, height, AV_PIX_FMT_BGRA, target, 0, {}));
        std::vector<std::vector<std::uint8_t>> expected;
        for (int k = 0; k < pictures; ++k) {
            std::vector<std::uint8_t> pixels = noise(width, height);
            pixels[std::size_t(k)] ^= 0xFF; // each picture its own
            const AVFrame *frame = converter.convert(pixels.data(), width * 4);
            ASSERT_TRUE(frame);
            expected.push_back(planesOf(frame));
            AVFrame *ref = av_frame_alloc();
            ASSERT_EQ(av_frame_ref(ref, frame), 0);
            held.push_back(ref);
        }
        for (int k = 0; k < pictures; ++k)
            EXPECT_TRUE(planesOf(held[std::size_t(k)]) == expected[std::size_t(k)]) << "picture " << k;

        const std::uint8_t *released = held[3]->data[0];
        for (AVFrame *&ref : held)
            if (ref->data[0] == released)
                av_frame_free(&ref);
        const std::vector<std::uint8_t> pixels = noise(width, height);
        const AVFrame *frame = converter.convert(pixels.data(), width * 4);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->data[0], released);
        for (AVFrame *&ref : held)
            av_frame_free(&ref);
        held.clear();
    }
}
