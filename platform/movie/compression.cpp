#include "movie/compression.h"
#include "movie/compressiondialog.h"
#include "movie/movietoolbox.h"
#include "picture/colour.h"
#include "picture/encodercheck.h"
#include "picture/pictureconverter.h"
#include "crt/processors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace movie {

namespace {

struct Coder {
    CompressorInfo info;
    AVCodecID id;
    AVPixelFormat format24;
    AVPixelFormat format32; // AV_PIX_FMT_NONE: no alpha
    bool usesQuality;       // lossy: the qualities and the data rate steer it
    bool temporal;          // makes frames that depend on earlier ones
    AVPixelFormat fieldFormat; // for interlaced frames, when format24 would share colour between fields
};

const Coder kCoders[] = {
    {{kRawCodecType, "None (uncompressed)", true, true}, AV_CODEC_ID_RAWVIDEO, AV_PIX_FMT_RGB24, AV_PIX_FMT_ARGB,
     false, false, AV_PIX_FMT_NONE},
    {{kPngCodecType, "PNG (lossless)", true, true}, AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, false, false,
     AV_PIX_FMT_NONE},
    // JPEG codes whole frames: with fields, colour at full height keeps each field's own.
    {{kJpegCodecType, "JPEG", false, false}, AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, true, false,
     AV_PIX_FMT_YUV422P},
    {{kMpeg4CodecType, "MPEG-4 Part 2", false, false}, AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE, true,
     true, AV_PIX_FMT_NONE},
};

const Coder *findCoder(std::uint32_t codecType)
{
    for (const Coder &c : kCoders)
        if (c.info.codecType == codecType && avcodec_find_encoder(c.id))
            return &c;
    return nullptr;
}

// Quality 0 .. 1023 to the coders' quantiser scale 31 .. 1 (smaller is finer).
int quantiserFor(std::uint32_t quality)
{
    if (quality >= kMaxQuality)
        return 1;
    return 31 - int(quality * 30 / kMaxQuality);
}

SettingsRequest settingsRequest;

// Coders that split a frame into slices get one thread per slice. Coders that work frame
// by frame get one frame per thread, and each such thread holds about two and a half
// frames of memory (its frame, its output, its own work: some 10 bytes a pixel, 21 MB for
// PNG at 1920 x 1080), so the memory of all such threads together is kept within a limit:
// three threads at that size keep a whole export near 200 MB. The uncompressed coder only
// copies and stays on one thread.
constexpr int kMaxCoderThreads = 4;
constexpr std::int64_t kMaxFrameThreadsBytes = 64 << 20;
constexpr std::int64_t kFrameThreadBytesPerPixel = 10;

void setCoderThreads(AVCodecContext *ctx, const AVCodec *codec)
{
    const int cores = crt::usableProcessors();
    int threads = std::clamp(cores, 1, kMaxCoderThreads);
    if (codec->id == AV_CODEC_ID_RAWVIDEO) {
        threads = 1;
    } else if (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS) {
        ctx->thread_type = FF_THREAD_SLICE;
        threads = std::min(threads, (ctx->height + 15) / 16); // a slice is at least one row of blocks
    } else if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
        ctx->thread_type = FF_THREAD_FRAME;
        const std::int64_t threadBytes = std::int64_t(ctx->width) * ctx->height * kFrameThreadBytesPerPixel;
        threads = int(std::clamp<std::int64_t>(kMaxFrameThreadsBytes / threadBytes, 1, threads));
    } else {
        threads = 1;
    }
    ctx->thread_count = threads;
}

// Readers of uncompressed 24-bit movies take each row as padded to a multiple of 4 bytes
// (rows of 2-byte padding, at widths of 4n + 2 and 4n + 3, they read as garbage).
bool padsRows(const AVCodecContext *ctx)
{
    return ctx->codec_id == AV_CODEC_ID_RAWVIDEO && ctx->pix_fmt == AV_PIX_FMT_RGB24;
}

// The coder's packed rows, each padded with zero bytes to a multiple of 4 bytes.
bool padRows(AVPacket *packet, int width, int height)
{
    const std::size_t row = std::size_t(width) * 3;
    const std::size_t stride = (row + 3) / 4 * 4;
    if (stride == row)
        return true;
    if (packet->size < 0 || std::size_t(packet->size) != row * std::size_t(height)
        || stride * std::size_t(height) > INT_MAX)
        return false;
    AVPacket *padded = av_packet_alloc();
    if (!padded || av_new_packet(padded, int(stride * std::size_t(height))) < 0
        || av_packet_copy_props(padded, packet) < 0) {
        av_packet_free(&padded);
        return false;
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t *to = padded->data + stride * std::size_t(y);
        std::memcpy(to, packet->data + row * std::size_t(y), row);
        std::memset(to + row, 0, stride - row);
    }
    av_packet_unref(packet);
    av_packet_move_ref(packet, padded);
    av_packet_free(&padded);
    return true;
}

} // namespace

struct Compressor {
    CompressionSettings settings{{kRawCodecType, kBestFidelityCodec, 24, kMaxQuality}, {0, 0, 0}, {0, 0, 0, 0}};
    const Coder *coder = nullptr;
    int fields = 0; // 0 none, 1 top field first, 2 bottom field first
    AVCodecContext *context = nullptr;
    picture::PictureConverter converter;
    AVPacket *packet = nullptr;
    ImageDescription description{};
    std::int64_t frameIndex = 0;
    std::deque<AVPacket *> finished; // samples the coder gave out, not yet handed on
    bool flushed = false;            // the coder was told that no frame follows
};

static bool keepsAlpha(const Compressor *c, const Coder *coder)
{
    return c->settings.spatial.depth == 32 && coder->format32 != AV_PIX_FMT_NONE;
}

// The pixels the coder is fed: with alpha where it keeps it, by field where it would share
// colour between fields.
static AVPixelFormat coderFormat(const Compressor *c, const Coder *coder)
{
    const bool alpha = keepsAlpha(c, coder);
    if (c->fields != 0 && !alpha && coder->fieldFormat != AV_PIX_FMT_NONE)
        return coder->fieldFormat;
    return alpha ? coder->format32 : coder->format24;
}

// What the coder is told of a sequence of width x height with the current settings: the size,
// pixels, rate, colours and fields.
static void describeSequence(AVCodecContext *ctx, const Compressor *c, const Coder *coder, int width, int height)
{
    const double fps = c->settings.temporal.frameRate / double(kFixedOne);
    const int rate = int(std::clamp(std::lround(fps > 0 ? fps : 30), 1L, 65535L));
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = coderFormat(c, coder);
    ctx->time_base = AVRational{1, rate};
    ctx->framerate = AVRational{rate, 1};
    picture::describeColour(ctx, picture::yuvCodingFor(width, height, coder->id == AV_CODEC_ID_MJPEG));
    // The container takes the field order from the coder's parameters.
    picture::setFieldOrder(ctx, c->fields);
}

Result compressorTakes(const Compressor *c, int width, int height)
{
    if (!c || width < 1 || height < 1 || width > kMaxRowPixels || height > 0x7FFF)
        return kParamError;
    const Coder *coder = findCoder(c->settings.spatial.codecType);
    if (!coder)
        return kCodecError;
    switch (picture::askEncoder(avcodec_find_encoder(coder->id), [&](AVCodecContext *ctx) {
        describeSequence(ctx, c, coder, width, height);
        return true;
    })) {
    case picture::EncoderAnswer::Opens:
        return kNoError;
    case picture::EncoderAnswer::RefusesOption:
    case picture::EncoderAnswer::Refuses:
        return kCodecError;
    case picture::EncoderAnswer::OutOfMemory:
        break;
    }
    return kMemoryError;
}

std::vector<CompressorInfo> availableCompressors()
{
    std::vector<CompressorInfo> list;
    for (const Coder &c : kCoders)
        if (avcodec_find_encoder(c.id))
            list.push_back(c.info);
    return list;
}

const CompressorInfo *findCompressor(std::uint32_t codecType)
{
    const Coder *c = findCoder(codecType);
    return c ? &c->info : nullptr;
}

Compressor *openCompressor()
{
    return new Compressor;
}

Result closeCompressor(Compressor *compressor)
{
    if (!compressor)
        return kParamError;
    compressSequenceEnd(compressor);
    delete compressor;
    return kNoError;
}

// The three groups of settings are read and written alike.
static SpatialSettings &part(CompressionSettings &s, const SpatialSettings *) { return s.spatial; }
static TemporalSettings &part(CompressionSettings &s, const TemporalSettings *) { return s.temporal; }
static DataRateSettings &part(CompressionSettings &s, const DataRateSettings *) { return s.dataRate; }

template <typename T>
static Result store(Compressor *c, const T &s)
{
    if (!c)
        return kParamError;
    part(c->settings, &s) = s;
    return kNoError;
}

template <typename T>
static Result load(Compressor *c, T *s)
{
    if (!c || !s)
        return kParamError;
    *s = part(c->settings, s);
    return kNoError;
}

Result setInfo(Compressor *c, const SpatialSettings &s) { return store(c, s); }
Result setInfo(Compressor *c, const TemporalSettings &s) { return store(c, s); }
Result setInfo(Compressor *c, const DataRateSettings &s) { return store(c, s); }
Result getInfo(Compressor *c, SpatialSettings *s) { return load(c, s); }
Result getInfo(Compressor *c, TemporalSettings *s) { return load(c, s); }
Result getInfo(Compressor *c, DataRateSettings *s) { return load(c, s); }

Result setFieldInfo(Compressor *c, int fields)
{
    if (!c || c->context)
        return kParamError;
    c->fields = fields == 1 || fields == 2 ? fields : 0;
    return kNoError;
}

void setSettingsRequest(SettingsRequest request)
{
    settingsRequest = std::move(request);
}

Result requestSequenceSettings(Compressor *c)
{
    if (!c)
        return kParamError;
    CompressionSettings chosen = c->settings;
    if (settingsRequest) {
        if (!settingsRequest(chosen))
            return kCanceled;
    } else {
        CompressionDialog dialog(availableCompressors(), chosen);
        if (dialog.exec() != QDialog::Accepted)
            return kCanceled;
        chosen = dialog.settings();
    }
    if (!findCoder(chosen.spatial.codecType))
        return kParamError;
    c->settings = chosen;
    return kNoError;
}

// The map's size, or 0 x 0 when the map is not one the layer takes.
static bool mapSize(const PixelMap *map, int *width, int *height)
{
    if (!map || !map->baseAddr || map->pixelFormat != kBGRAPixelFormat || map->pixelSize != 32
        || !(map->rowBytes & kPixMapFlag))
        return false;
    const int w = map->bounds.right - map->bounds.left;
    const int h = map->bounds.bottom - map->bounds.top;
    if (w < 1 || h < 1 || w > kMaxRowPixels || (map->rowBytes & 0x7FFF) < w * 4)
        return false;
    *width = w;
    *height = h;
    return true;
}

// How the coder spends its bits: key frames as the temporal settings ask, and for the lossy
// coders a fixed quantiser from the spatial quality, or else the data rate.
static void setRateControl(AVCodecContext *ctx, const Coder *coder, const CompressionSettings &s)
{
    ctx->max_b_frames = 0; // every frame comes out at once, in order
    if (coder->temporal && s.temporal.temporalQuality != 0)
        ctx->gop_size = s.temporal.keyFrameRate > 0 ? s.temporal.keyFrameRate : 600;
    else
        ctx->gop_size = 0; // intra only
    if (coder->usesQuality) {
        ctx->qmin = 1;
        ctx->qmax = 31;
        if (s.dataRate.dataRate > 0) {
            ctx->bit_rate = std::int64_t(s.dataRate.dataRate) * 8;
        } else {
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ctx->global_quality = FF_QP2LAMBDA * quantiserFor(s.spatial.spatialQuality);
        }
    }
}

// Opens the coder for a sequence of width x height with the current settings, and makes what
// the sequence needs besides: the converter, the packet handed out, the container's parameters.
// What it made stays in `c` on a failure too, for compressSequenceEnd.
static Result openSequence(Compressor *c, const Coder *coder, int width, int height)
{
    AVCodecContext *ctx = avcodec_alloc_context3(avcodec_find_encoder(coder->id));
    if (!ctx)
        return kMemoryError;
    describeSequence(ctx, c, coder, width, height);
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    setRateControl(ctx, coder, c->settings);
    c->context = ctx;
    c->coder = coder;
    c->frameIndex = 0;
    c->packet = av_packet_alloc();
    c->description.parameters = avcodec_parameters_alloc();
    if (!c->packet || !c->description.parameters
        || !c->converter.open(width, height, AV_PIX_FMT_BGRA, coderFormat(c, coder), c->fields,
                              picture::statedCoding(*ctx)))
        return kMemoryError;
    setCoderThreads(ctx, ctx->codec);
    if (avcodec_open2(ctx, nullptr, nullptr) < 0
        || avcodec_parameters_from_context(c->description.parameters, ctx) < 0)
        return kCodecError;
    return kNoError;
}

// MPEG-4 says how its colours are coded in its headers, where the encoder leaves that out:
// the container's copy of the headers is rewritten so. False when memory is short.
static bool stateMpeg4ColourInHeaders(AVCodecParameters *par, const AVCodecContext &ctx)
{
    std::vector<std::uint8_t> restated;
    if (ctx.codec_id != AV_CODEC_ID_MPEG4 || !par->extradata
        || !picture::stateMpeg4Colour(par->extradata, std::size_t(par->extradata_size), ctx, &restated))
        return true;
    auto *extradata = static_cast<std::uint8_t *>(av_mallocz(restated.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata)
        return false;
    std::memcpy(extradata, restated.data(), restated.size());
    av_free(par->extradata);
    par->extradata = extradata;
    par->extradata_size = int(restated.size());
    return true;
}

// Uncompressed 24-bit samples come with their rows already laid out (see padRows): a
// container told no pixel format writes them as they are.
static void keepPaddedRows(AVCodecParameters *par, const AVCodecContext *ctx)
{
    if (padsRows(ctx))
        par->format = AV_PIX_FMT_NONE;
}

Result compressSequenceBegin(Compressor *c, const PixelMap *map, const ImageDescription **description)
{
    int w = 0, h = 0;
    if (!c || !description || c->context || !mapSize(map, &w, &h))
        return kParamError;
    const Coder *coder = findCoder(c->settings.spatial.codecType);
    if (!coder)
        return kCodecError;
    Result result = openSequence(c, coder, w, h);
    if (result == kNoError && !stateMpeg4ColourInHeaders(c->description.parameters, *c->context))
        result = kMemoryError;
    if (result != kNoError) {
        compressSequenceEnd(c);
        return result;
    }
    keepPaddedRows(c->description.parameters, c->context);
    c->description.codecType = coder->info.codecType;
    c->description.width = std::int16_t(w);
    c->description.height = std::int16_t(h);
    c->description.depth = keepsAlpha(c, coder) ? 32 : 24;
    c->description.name = coder->info.name;
    *description = &c->description;
    return kNoError;
}

// Takes every sample the coder has finished. A coder with frame threads gives a frame's
// sample out only some frames later.
static bool receiveSamples(Compressor *c)
{
    for (;;) {
        AVPacket *packet = av_packet_alloc();
        if (!packet)
            return false;
        const int rc = avcodec_receive_packet(c->context, packet);
        if (rc < 0) {
            av_packet_free(&packet);
            return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
        }
        if (padsRows(c->context) && !padRows(packet, c->context->width, c->context->height)) {
            av_packet_free(&packet);
            return false;
        }
        c->finished.push_back(packet);
    }
}

// Hands out the oldest finished sample (it stays valid until the next call), or none.
static Result nextSample(Compressor *c, const std::uint8_t **data, std::int32_t *size, std::int16_t *notSyncFlag)
{
    av_packet_unref(c->packet);
    *data = nullptr;
    *size = 0;
    if (c->finished.empty())
        return kNoError;
    AVPacket *oldest = c->finished.front();
    c->finished.pop_front();
    av_packet_move_ref(c->packet, oldest);
    av_packet_free(&oldest);
    *data = c->packet->data;
    *size = c->packet->size;
    if (notSyncFlag)
        *notSyncFlag = (c->packet->flags & AV_PKT_FLAG_KEY) ? 0 : kMediaSampleNotSync;
    return kNoError;
}

Result compressSequenceFrame(Compressor *c, const PixelMap *map, const std::uint8_t **data, std::int32_t *size,
                             std::int16_t *notSyncFlag)
{
    int w = 0, h = 0;
    if (!c || !c->context || !data || !size || !mapSize(map, &w, &h))
        return kParamError;
    if (w != c->context->width || h != c->context->height)
        return kParamError; // a sequence keeps one frame size
    AVFrame *frame = c->converter.convert(map->baseAddr, map->rowBytes & 0x7FFF);
    if (!frame)
        return kMemoryError;

    const TemporalSettings &t = c->settings.temporal;
    const bool key = c->frameIndex == 0 || t.temporalQuality == 0
                     || (t.keyFrameRate > 0 && c->frameIndex % t.keyFrameRate == 0);
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->pts = c->frameIndex;
    if (c->context->flags & AV_CODEC_FLAG_QSCALE) {
        const std::uint32_t quality = key ? c->settings.spatial.spatialQuality : t.temporalQuality;
        frame->quality = FF_QP2LAMBDA * quantiserFor(quality);
    }
    if (avcodec_send_frame(c->context, frame) < 0 || !receiveSamples(c))
        return kCodecError;
    c->frameIndex += 1;
    return nextSample(c, data, size, notSyncFlag);
}

Result compressSequenceFlush(Compressor *c, const std::uint8_t **data, std::int32_t *size, std::int16_t *notSyncFlag)
{
    if (!c || !c->context || !data || !size)
        return kParamError;
    if (!c->flushed) {
        c->flushed = true;
        if (avcodec_send_frame(c->context, nullptr) < 0 || !receiveSamples(c))
            return kCodecError;
    }
    return nextSample(c, data, size, notSyncFlag);
}

Result compressSequenceEnd(Compressor *c)
{
    if (!c)
        return kParamError;
    for (AVPacket *packet : c->finished)
        av_packet_free(&packet);
    c->finished.clear();
    c->flushed = false;
    avcodec_free_context(&c->context);
    c->converter.close();
    av_packet_free(&c->packet);
    avcodec_parameters_free(&c->description.parameters);
    c->description = ImageDescription{};
    c->coder = nullptr;
    return kNoError;
}

} // namespace movie
