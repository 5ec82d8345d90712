#pragma once
// A video compressor filter on a libavcodec encoder. Its input takes the RGB32 or RGB24 frames
// of a source, its output gives the encoder's packets, one sample per packet. The encoder opens
// with the first frame, whose duration fixes the time base; the first output sample carries
// the full output type (with the codec's set-up data) for the multiplexer.

#include "media/filter.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace media {

// One setting of an encoder as its settings dialog shows it: an integer in min..max, or one
// of `choices` when there are any. `value` is what the encoder gets.
struct EncoderSetting {
    struct Choice {
        std::string value;
        std::string label;
    };
    std::string key; // libavcodec option name ("qscale" sets a fixed quantizer)
    std::string label;
    int min = 0;
    int max = 0;
    std::vector<Choice> choices;
    std::string value;
};

// What a filter that has a settings dialog offers.
class SpecifyPropertyPages
{
public:
    virtual ~SpecifyPropertyPages() = default;
    virtual std::vector<EncoderSetting> &GetPages() = 0;
};

struct CompressorDescription {
    std::string friendlyName;
    std::string encoder;        // libavcodec encoder name
    AVPixelFormat pixelFormat;  // what the encoder is fed
    AVPixelFormat oddSizeFormat; // for odd widths or heights, when the first does not allow them
    std::vector<EncoderSetting> settings;
};

class VideoCompressor : public BaseFilter, public SpecifyPropertyPages
{
public:
    explicit VideoCompressor(CompressorDescription description);
    ~VideoCompressor() override;

    std::vector<EncoderSetting> &GetPages() override { return m_description.settings; }
    HRESULT Stop() override;

private:
    friend class CompressorInput;
    friend class CompressorOutput;

    HRESULT outputType(MediaType *type) const;
    HRESULT receive(MediaSample *sample);
    HRESULT endOfStream();
    HRESULT openEncoder(std::int64_t frameDuration);
    HRESULT encode(AVFrame *frame); // null drains the encoder
    void closeEncoder();

    CompressorDescription m_description;
    InputPin *m_input = nullptr;
    OutputPin *m_output = nullptr;
    AVCodecContext *m_encoder = nullptr;
    SwsContext *m_scaler = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    AVRational m_timeBase{1, 25};
    std::int64_t m_lastPts = -1;
    bool m_flushed = false;
    bool m_typeSent = false;
    MediaType m_fullType;
};

} // namespace media
