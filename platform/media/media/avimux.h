#pragma once
// The AVI multiplexer (libavformat's "avi" muxer) and the file writer it writes through.
// The multiplexer takes one video stream: uncompressed RGB (rows bottom-up, as the media type
// says) or a compressed format named by its FOURCC. The stream's frame rate comes from the
// type's frame duration, else from the first sample's duration; the header is written with
// the first sample and the index when the graph stops.

#include "media/filter.h"

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace media {

class FileWriter : public BaseFilter
{
public:
    explicit FileWriter(std::string fileName);
    ~FileWriter() override;

    const std::string &fileName() const { return m_fileName; }
    // The open file while running, else null.
    AVIOContext *stream() const { return m_io; }

    HRESULT Run() override;  // creates the file
    HRESULT Stop() override; // closes it

private:
    std::string m_fileName;
    AVIOContext *m_io = nullptr;
};

class AviMux : public BaseFilter
{
public:
    AviMux();
    ~AviMux() override;

    HRESULT Run() override;
    HRESULT Stop() override; // completes the file

private:
    friend class AviMuxInput;
    HRESULT receive(MediaSample *sample);
    HRESULT writeHeader(std::int64_t firstDuration);
    void closeMuxer();

    InputPin *m_input = nullptr;
    OutputPin *m_output = nullptr;
    MediaType m_format; // the type of the stream, changed by samples that carry one
    AVFormatContext *m_muxer = nullptr;
    AVStream *m_stream = nullptr;
    std::int64_t m_lastPts = -1;
    HRESULT m_writeError = S_OK;
};

// libavformat's error as one of ours.
HRESULT hresultFromAVError(int error, HRESULT fallback);

} // namespace media
