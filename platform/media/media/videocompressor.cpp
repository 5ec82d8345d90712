#include "media/videocompressor.h"

#include "media/frametime.h"
#include "picture/colour.h"
#include "picture/encodercheck.h"
#include "crt/processors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace media {

namespace {

// Every frame thread codes a frame of its own and keeps its own copies of it: some 8 bytes a
// pixel (Motion JPEG, 500 MB at 8000 x 8000). The copies of all frame threads together stay
// within a limit that leaves full HD and 4K all their threads, and a frame of 256 MB one.
constexpr std::int64_t kMaxFrameThreadCopyBytes = std::int64_t(512) << 20;
constexpr std::int64_t kFrameThreadCopyBytesPerPixel = 8;

std::uint32_t tagOf(const AVCodec *codec)
{
    const AVCodecTag *const tags[] = {avformat_get_riff_video_tags(), nullptr};
    return codec ? av_codec_get_tag(tags, codec->id) : 0;
}

// The encoders' statistics are no business of the user's.
void quietEncoders()
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

// The user's settings and the fixed options; false when the encoder refuses one.
bool setEncoderOptions(AVCodecContext *encoder, const CompressorDescription &description)
{
    for (const auto &[key, value] : description.fixedOptions)
        if (av_opt_set(encoder, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0)
            return false;
    for (const EncoderSetting &s : description.settings) {
        if (s.key == "qscale") {
            encoder->flags |= AV_CODEC_FLAG_QSCALE;
            encoder->global_quality = std::clamp(std::atoi(s.value.c_str()), 1, 31) * FF_QP2LAMBDA;
        } else if (av_opt_set(encoder, s.key.c_str(), s.value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0) {
            return false;
        }
    }
    return true;
}

// Sets up `encoder` as an export codes with it, all but its threads: the size, pixels, rate,
// fields, colours and the compressor's options. False when an option is refused.
bool setUpEncoder(AVCodecContext *encoder, const AVCodec *codec, const CompressorDescription &description,
                  int width, int height, int fieldOrder, AVRational frameTime)
{
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = description.pixelFormat;
    encoder->time_base = encoderTimeBase(frameTime);
    encoder->framerate = av_inv_q(encoder->time_base);
    encoder->max_b_frames = 0; // AVI keeps no reordering times
    picture::setFieldOrder(encoder, fieldOrder);
    picture::describeColour(encoder, picture::yuvCodingFor(width, height, codec->id == AV_CODEC_ID_MJPEG));
    return setEncoderOptions(encoder, description);
}

} // namespace

HRESULT encoderTakes(const CompressorDescription &description, int width, int height, int fieldOrder,
                     AVRational frameTime)
{
    if (const HRESULT hr = frameSizeCheck(description, width, height, fieldOrder); failed(hr))
        return hr;
    // The encoder sizes the buffer of every frame's packet for its worst case up front; a
    // packet holds at most INT_MAX bytes, so a larger frame would fail at its first frame.
    if (description.packetBytesPerPixel > 0
        && std::int64_t(width) * height * description.packetBytesPerPixel + AV_INPUT_BUFFER_MIN_SIZE
               > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return VFW_E_SIZE_NOT_CODED;
    const AVCodec *codec = avcodec_find_encoder_by_name(description.encoder.c_str());
    if (!codec)
        return VFW_E_COMPRESSOR_NOT_FOUND;
    switch (picture::askEncoder(codec, [&](AVCodecContext *encoder) {
        return setUpEncoder(encoder, codec, description, width, height, fieldOrder, frameTime);
    })) {
    case picture::EncoderAnswer::Opens:
        return S_OK;
    case picture::EncoderAnswer::RefusesOption:
        return VFW_E_ENCODER_FAILED;
    case picture::EncoderAnswer::Refuses:
        return VFW_E_SIZE_NOT_CODED;
    case picture::EncoderAnswer::OutOfMemory:
        break;
    }
    return E_OUTOFMEMORY;
}

HRESULT frameSizeCheck(const CompressorDescription &description, int width, int height, int fieldOrder)
{
    if (!description.evenSize)
        return S_OK;
    if ((width | height) & 1)
        return VFW_E_ODD_FRAME_SIZE;
    // Coded field by field, each field is such a picture of half the height.
    if (fieldOrder != 0 && height % 4 != 0)
        return VFW_E_FIELD_HEIGHT;
    return S_OK;
}

class CompressorInput : public InputPin
{
public:
    explicit CompressorInput(VideoCompressor *owner) : InputPin(owner, "Input"), m_owner(owner) {}
    HRESULT CheckMediaType(const MediaType &type) override
    {
        VideoInfoHeader vih;
        if (!isUncompressedRgb(type) || !type.readVideoInfo(&vih))
            return E_INVALIDARG;
        return frameSizeCheck(m_owner->m_description, vih.bmiHeader.biWidth, vih.bmiHeader.biHeight,
                              type.fieldOrder);
    }
    HRESULT Receive(MediaSample *sample) override { return m_owner->receive(sample); }
    HRESULT EndOfStream() override { return m_owner->endOfStream(); }

private:
    VideoCompressor *m_owner;
};

class CompressorOutput : public OutputPin
{
public:
    explicit CompressorOutput(VideoCompressor *owner) : OutputPin(owner, "Output"), m_owner(owner) {}
    HRESULT CheckMediaType(const MediaType &type) override
    {
        MediaType mine;
        return succeeded(m_owner->outputType(&mine)) && type.subtype == mine.subtype ? S_OK : E_INVALIDARG;
    }
    HRESULT GetMediaType(int position, MediaType *type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return m_owner->outputType(type);
    }
    // Each packet travels in a sample of its own; no buffers are needed.
    HRESULT DecideBufferSize(MemAllocator *, AllocatorProperties *) override { return S_OK; }

private:
    VideoCompressor *m_owner;
};

VideoCompressor::VideoCompressor(CompressorDescription description)
    : BaseFilter(description.friendlyName), m_description(std::move(description))
{
    addInputAndOutput<CompressorInput, CompressorOutput>(this, &m_input, &m_output);
}

VideoCompressor::~VideoCompressor()
{
    closeEncoder();
}

HRESULT VideoCompressor::outputType(MediaType *type) const
{
    VideoInfoHeader in;
    if (!m_input->IsConnected() || !m_input->ConnectionMediaType().readVideoInfo(&in))
        return VFW_E_NOT_CONNECTED;
    const AVCodec *codec = avcodec_find_encoder_by_name(m_description.encoder.c_str());
    const std::uint32_t tag = tagOf(codec);
    if (!tag)
        return VFW_E_COMPRESSOR_NOT_FOUND;
    *type = MediaType();
    type->majortype = MajorType::Video;
    type->subtype = tag;
    type->bTemporalCompression = true; // the encoder marks its key frames
    type->rateNum = m_input->ConnectionMediaType().rateNum;
    type->rateDen = m_input->ConnectionMediaType().rateDen;
    type->fieldOrder = m_input->ConnectionMediaType().fieldOrder;
    if (!type->allocVideoInfo())
        return E_OUTOFMEMORY;
    VideoInfoHeader vih{};
    vih.bmiHeader.biSize = sizeof(BitmapInfoHeader);
    vih.bmiHeader.biWidth = in.bmiHeader.biWidth;
    vih.bmiHeader.biHeight = in.bmiHeader.biHeight < 0 ? -in.bmiHeader.biHeight : in.bmiHeader.biHeight;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = tag;
    vih.bmiHeader.biSizeImage = std::uint32_t(dibImageSize(vih.bmiHeader));
    type->writeVideoInfo(vih);
    return S_OK;
}

HRESULT VideoCompressor::openEncoder(std::int64_t frameDuration)
{
    const MediaType &inType = m_input->ConnectionMediaType();
    VideoInfoHeader in;
    if (!inType.readVideoInfo(&in))
        return VFW_E_NOT_CONNECTED;
    const int width = in.bmiHeader.biWidth;
    const int height = in.bmiHeader.biHeight < 0 ? -in.bmiHeader.biHeight : in.bmiHeader.biHeight;
    const AVCodec *codec = avcodec_find_encoder_by_name(m_description.encoder.c_str());
    if (!codec)
        return VFW_E_COMPRESSOR_NOT_FOUND;
    quietEncoders();
    m_encoder = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    if (!m_encoder || !m_packet)
        return E_OUTOFMEMORY;

    m_frameTime = frameTime(inType.rateNum, inType.rateDen, frameDuration);
    const AVPixelFormat format = m_description.pixelFormat;
    m_encoder->thread_type = m_description.threadType;
    m_encoder->thread_count = m_description.threadType
        ? int(std::clamp(crt::usableProcessors(), 1, m_description.threads))
        : 1;
    if (m_description.threadType == FF_THREAD_FRAME)
        m_encoder->thread_count = int(std::clamp<std::int64_t>(
            kMaxFrameThreadCopyBytes / (std::int64_t(width) * height * kFrameThreadCopyBytesPerPixel), 1,
            m_encoder->thread_count));
    if (!setUpEncoder(m_encoder, codec, m_description, width, height, inType.fieldOrder, m_frameTime)
        || avcodec_open2(m_encoder, codec, nullptr) < 0)
        return VFW_E_ENCODER_FAILED;

    const AVPixelFormat source = inType.subtype == SUBTYPE_RGB32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    if (!m_converter.open(width, height, source, format, inType.fieldOrder, picture::statedCoding(*m_encoder)))
        return E_OUTOFMEMORY;

    // The type the multiplexer needs, now with the codec's set-up data and the frame duration.
    HRESULT hr = outputType(&m_fullType);
    if (failed(hr))
        return hr;
    VideoInfoHeader out;
    m_fullType.readVideoInfo(&out);
    out.AvgTimePerFrame = frameDuration;
    if (m_encoder->bits_per_coded_sample > 0)
        out.bmiHeader.biBitCount = std::uint16_t(m_encoder->bits_per_coded_sample);
    if (!m_fullType.allocVideoInfo(std::size_t(std::max(0, m_encoder->extradata_size))))
        return E_OUTOFMEMORY;
    m_fullType.writeVideoInfo(out);
    if (m_encoder->extradata_size > 0)
        std::memcpy(m_fullType.format.data() + sizeof(VideoInfoHeader), m_encoder->extradata,
                    std::size_t(m_encoder->extradata_size));
    m_lastPts = -1;
    m_flushed = false;
    m_typeSent = false;
    return S_OK;
}

HRESULT VideoCompressor::receive(MediaSample *sample)
{
    if (m_state != State::Running)
        return VFW_E_NOT_RUNNING;
    std::int64_t start = 0, stop = 0;
    const bool timed = sample->GetTime(&start, &stop) == S_OK;
    if (!m_encoder) {
        const HRESULT hr = openEncoder(timed ? stop - start : 0);
        if (failed(hr)) {
            closeEncoder();
            return hr;
        }
    }
    if (m_flushed)
        return VFW_E_NOT_RUNNING;

    const MediaType &in = m_input->ConnectionMediaType();
    VideoInfoHeader vih;
    in.readVideoInfo(&vih);
    const std::int64_t stride = dibRowBytes(vih.bmiHeader.biWidth, vih.bmiHeader.biBitCount);
    if (sample->GetActualDataLength() < dibImageSize(vih.bmiHeader))
        return E_INVALIDARG;
    // Rows bottom-up (a positive height) are read from the last one with a negative stride,
    // so the encoder sees the picture top line first.
    const std::uint8_t *rows = sample->GetPointer();
    int linesize = int(stride);
    if (vih.bmiHeader.biHeight > 0) {
        rows += stride * (m_encoder->height - 1);
        linesize = -linesize;
    }
    AVFrame *frame = m_converter.convert(rows, linesize);
    if (!frame)
        return E_OUTOFMEMORY;

    const std::int64_t pts = risingPts(timed ? &start : nullptr, m_frameTime, m_lastPts);
    m_lastPts = pts;
    frame->pts = pts;
    frame->quality = m_encoder->global_quality; // a fixed quantizer is taken per frame
    return encode(frame);
}

HRESULT VideoCompressor::encode(AVFrame *frame)
{
    if (avcodec_send_frame(m_encoder, frame) < 0)
        return VFW_E_ENCODER_FAILED;
    for (;;) {
        const int err = avcodec_receive_packet(m_encoder, m_packet);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return S_OK;
        if (err < 0)
            return VFW_E_ENCODER_FAILED;
        std::uint8_t *data = m_packet->data;
        int size = m_packet->size;
        // MPEG-4 says how its colours are coded in the headers before its key frames, where
        // the encoder leaves that out.
        if (m_encoder->codec_id == AV_CODEC_ID_MPEG4 && (m_packet->flags & AV_PKT_FLAG_KEY)
            && picture::stateMpeg4Colour(data, std::size_t(size), *m_encoder, &m_restated)) {
            data = m_restated.data();
            size = int(m_restated.size());
        }
        MediaSample out(data, size);
        out.SetActualDataLength(size);
        const std::int64_t pts = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_lastPts;
        const std::int64_t duration = m_packet->duration > 0 ? m_packet->duration : 1;
        out.SetTime(av_rescale_q(pts, m_frameTime, kSampleTimeBase),
                    av_rescale_q(pts + duration, m_frameTime, kSampleTimeBase));
        out.SetSyncPoint(m_packet->flags & AV_PKT_FLAG_KEY);
        if (!m_typeSent)
            out.SetMediaType(m_fullType);
        const HRESULT hr = m_output->Deliver(&out);
        av_packet_unref(m_packet);
        if (failed(hr))
            return hr;
        m_typeSent = true;
    }
}

HRESULT VideoCompressor::endOfStream()
{
    HRESULT hr = S_OK;
    if (m_encoder && !m_flushed) {
        m_flushed = true;
        hr = encode(nullptr);
    }
    const HRESULT downstream = m_output->DeliverEndOfStream();
    return failed(hr) ? hr : downstream;
}

HRESULT VideoCompressor::Stop()
{
    // Stopped without end of stream: what the encoder still holds goes out before the
    // multiplexer, stopped after this filter, completes the file.
    HRESULT hr = S_OK;
    if (m_state == State::Running && m_encoder && !m_flushed) {
        m_flushed = true;
        hr = encode(nullptr);
    }
    closeEncoder();
    const HRESULT stopped = BaseFilter::Stop();
    return failed(hr) ? hr : stopped;
}

void VideoCompressor::closeEncoder()
{
    avcodec_free_context(&m_encoder);
    av_packet_free(&m_packet);
    m_converter.close();
}

} // namespace media
