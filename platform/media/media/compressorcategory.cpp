#include "media/compressorcategory.h"

#include "media/videocompressor.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <new>

namespace media {

namespace {

const char *const kDisplayPrefix = "video-compressor:";

std::vector<EncoderSetting::Choice> presets()
{
    std::vector<EncoderSetting::Choice> list;
    for (const char *p : {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"})
        list.push_back({p, p});
    return list;
}

std::vector<CompressorDescription> descriptions()
{
    const EncoderSetting quantizer{"qscale", "Quantizer (1 best, 31 smallest)", 1, 31, {}, "2"};
    // Threads: the renderer works on every core meanwhile, so a few encoder threads suffice,
    // and each frame thread's own frames would otherwise multiply the memory. H.264 keeps
    // about 7 MB at full HD for every look-ahead frame and 11 MB for every reference frame,
    // and more of both for every frame thread: slices (which share their frames) and a
    // look-ahead of 5 frames keep a full-HD export near 230 MB (10 frames: 265 MB, for files
    // of the same size and no more speed).
    return {
        {"FFV1 lossless", "ffv1", AV_PIX_FMT_0RGB32, false, FF_THREAD_SLICE, 4,
         {{"level", "Version", 0, 0, {{"1", "1"}, {"3", "3 (slices on every core)"}}, "3"},
          {"context", "Context model", 0, 0, {{"0", "Small"}, {"1", "Large"}}, "0"}}},
        // HuffYUV sets aside 12 bytes a pixel for every frame's packet.
        {"HuffYUV lossless", "huffyuv", AV_PIX_FMT_RGB24, false, FF_THREAD_FRAME, 4,
         {{"pred", "Prediction", 0, 0, {{"left", "Left"}, {"plane", "Plane"}}, "left"}}, {}, 12},
        {"Motion JPEG", "mjpeg", AV_PIX_FMT_YUVJ422P, false, FF_THREAD_FRAME, 4, {quantizer}},
        {"MPEG-4 Part 2", "mpeg4", AV_PIX_FMT_YUV420P, false, FF_THREAD_SLICE, 4,
         {quantizer, {"g", "Key frame every (frames)", 1, 600, {}, "12"}}},
        // 4:2:0 keeps its colour for 2 x 2 pixels and cannot say that a picture ends half-way.
        {"H.264", "libx264", AV_PIX_FMT_YUV420P, true, FF_THREAD_SLICE, 8,
         {{"crf", "Constant rate factor (0 best, 51 smallest)", 0, 51, {}, "18"},
          {"preset", "Speed preset", 0, 0, presets(), "medium"}},
         {{"rc-lookahead", "5"}}},
    };
}

} // namespace

std::vector<CompressorEntry> videoCompressorCategory()
{
    std::vector<CompressorEntry> list;
    for (const auto &d : descriptions())
        if (avcodec_find_encoder_by_name(d.encoder.c_str()))
            list.push_back({d.friendlyName, kDisplayPrefix + d.encoder});
    return list;
}

HRESULT bindCompressor(const std::string &displayName, std::shared_ptr<BaseFilter> *filter)
{
    if (!filter)
        return E_POINTER;
    filter->reset();
    for (auto &d : descriptions()) {
        if (displayName != kDisplayPrefix + d.encoder || !avcodec_find_encoder_by_name(d.encoder.c_str()))
            continue;
        try {
            *filter = std::make_shared<VideoCompressor>(std::move(d));
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    return VFW_E_COMPRESSOR_NOT_FOUND;
}

HRESULT compressorTakes(const std::string &displayName, int width, int height, int fieldOrder, AVRational frameTime)
{
    for (const auto &d : descriptions())
        if (displayName == kDisplayPrefix + d.encoder && avcodec_find_encoder_by_name(d.encoder.c_str()))
            return encoderTakes(d, width, height, fieldOrder, frameTime);
    return S_OK;
}

} // namespace media
