#pragma once
// The AVI multiplexer (libavformat's "avi" muxer) and the file writer it writes through.
// The multiplexer takes one video stream: uncompressed RGB (rows bottom-up, as the media type
// says) or a compressed format named by its FOURCC. The stream's frame rate comes from the
// type's frame duration, else from the first sample's duration; the header is written with
// the first sample and the index when the graph stops.

#include "media/filter.h"

#include <atomic>

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace media {

// An existing file is written over in place and cut to the new length when it closes, never
// truncated to nothing first: a file system that delays allocation writes out the whole of a
// file that replaced a truncated one as it closes (its guard for files replaced that way),
// which stalls the end of a large export for a second or more, and freeing the old blocks
// only to allocate new ones costs more than writing over them.
class FileWriter : public BaseFilter
{
public:
    explicit FileWriter(std::string fileName);
    ~FileWriter() override;

    const std::string &fileName() const { return m_fileName; }
    // The open file while running, else null.
    AVIOContext *stream() const { return m_io; }
    // The system's error number of the first failure to open, write or close the file since
    // it ran (0: none), so the user hears why ("No space left on device").
    int systemError() const { return m_systemError; }

    HRESULT Run() override;  // creates or opens the file
    HRESULT Stop() override; // cuts it to what was written and closes it

private:
    static int writePacket(void *opaque, std::uint8_t *data, int size);
    static std::int64_t seek(void *opaque, std::int64_t offset, int whence);
    bool closeFile(); // false when closing the file failed
    void noteSystemError(int error);

    std::string m_fileName;
    AVIOContext *m_io = nullptr;
    int m_fd = -1;
    std::int64_t m_position = 0; // of the next write
    std::int64_t m_end = 0;      // of what was written
    std::atomic<int> m_systemError{0}; // set on the streaming thread, read after a failure
};

class AviMux : public BaseFilter
{
public:
    AviMux();
    ~AviMux() override;

    HRESULT Run() override;
    HRESULT Stop() override; // completes the file

    // Once stopped: how many frames the completed file holds, or -1 when it was not completed.
    std::int64_t framesInFile() const { return m_completed ? m_packets : -1; }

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
    std::int64_t m_packets = 0;
    bool m_completed = false;
    HRESULT m_writeError = S_OK;
};

// libavformat's error as one of ours.
HRESULT hresultFromAVError(int error, HRESULT fallback);

} // namespace media
