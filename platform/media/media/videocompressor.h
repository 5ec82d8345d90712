#pragma once
// A video compressor filter on a libavcodec encoder. Its input takes the RGB32 or RGB24 frames
// of a source, its output gives the encoder's packets, one sample per packet. The encoder opens
// with the first frame; the input type's frame rate, or else the first frame's duration, fixes
// the time base. The first output sample carries the full output type (with the codec's set-up
// data) for the multiplexer.

#include "media/filter.h"
#include "picture/pictureconverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <string>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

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
    std::string encoder;       // libavcodec encoder name
    AVPixelFormat pixelFormat; // what the encoder is fed
    bool evenSize; // refuses odd widths and heights (colour at half size both ways), and with
                   // fields heights that 4 does not divide
    // How the encoder spreads over the cores: FF_THREAD_FRAME or FF_THREAD_SLICE (0: no
    // threads), and how many at most. Every frame thread holds frames of its own, so the count
    // bounds the memory as well as the speed.
    int threadType;
    int threads;
    std::vector<EncoderSetting> settings;
    // Options the user does not see (libavcodec option name, value).
    std::vector<std::pair<std::string, std::string>> fixedOptions = {};
    // Bytes per pixel of the packet the encoder sets aside for a frame (0: none it states).
    int packetBytesPerPixel = 0;
};

// Whether a compressor of `description` codes frames of this size and field order (0 none):
// S_OK, VFW_E_ODD_FRAME_SIZE or VFW_E_FIELD_HEIGHT.
HRESULT frameSizeCheck(const CompressorDescription &description, int width, int height, int fieldOrder);

// Whether a compressor of `description` codes frames of this size and field order at one
// frame per `frameTime` seconds: frameSizeCheck, then the encoder's own answer when opened
// so. VFW_E_SIZE_NOT_CODED when the encoder refuses.
HRESULT encoderTakes(const CompressorDescription &description, int width, int height, int fieldOrder,
                     AVRational frameTime);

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
    picture::PictureConverter m_converter;
    AVPacket *m_packet = nullptr;
    std::vector<std::uint8_t> m_restated; // a packet whose headers now state its colours
    AVRational m_frameTime{1, 25}; // one frame: the unit of the encoder's times
    std::int64_t m_lastPts = -1;
    bool m_flushed = false;
    bool m_typeSent = false;
    MediaType m_fullType;
};

} // namespace media
