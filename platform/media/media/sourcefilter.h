#pragma once
// A source filter whose output pins push samples from a streaming thread of their own.
// The thread starts when the graph runs: OnThreadCreate, OnThreadStartPlay, then for every
// free sample FillBuffer and delivery downstream, until FillBuffer returns S_FALSE (end of
// stream is then sent downstream), a call fails, or the graph stops.

#include "media/filter.h"

#include <atomic>
#include <thread>

namespace media {

class SourceStream;

class SourceFilter : public BaseFilter
{
public:
    explicit SourceFilter(std::string name) : BaseFilter(std::move(name)) {}

    HRESULT Run() override;
    HRESULT Stop() override;
    // Lets every streaming thread end its stream and waits for them (see EndStream).
    void EndStreams();
};

class SourceStream : public OutputPin
{
public:
    SourceStream(SourceFilter *filter, std::string name);
    ~SourceStream() override;

    // Starts the streaming thread (graph running); nothing for an unconnected pin.
    HRESULT Active();
    // Asks the streaming thread to end and waits for it.
    HRESULT Inactive();
    // Asks the streaming thread to end its stream: FillBuffer, seeing StopRequested, ends it
    // and the end of stream goes downstream. Waits for the thread.
    void EndStream();
    // What the streaming thread ended with (S_OK while it runs or when it ended normally):
    // a failed delivery, or a failure downstream at the end of the stream.
    HRESULT ThreadResult() const { return m_threadResult.load(); }

protected:
    virtual HRESULT FillBuffer(MediaSample *sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }

    // True once the graph has asked the streaming thread to end, now or at the end of its stream.
    bool StopRequested() const { return m_stopRequested.load() || m_endRequested.load(); }
    // True from the start of the streaming thread until it has left its loop.
    bool ThreadActive() const { return m_threadActive.load(); }

private:
    void ThreadProc();
    HRESULT DoBufferProcessingLoop();

    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_endRequested{false};
    std::atomic<bool> m_threadActive{false};
    std::atomic<HRESULT> m_threadResult{S_OK};
};

} // namespace media
