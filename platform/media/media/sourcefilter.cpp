#include "media/sourcefilter.h"

#include <system_error>

namespace media {

HRESULT SourceFilter::Run()
{
    for (BasePin *pin : EnumPins()) {
        if (auto *stream = dynamic_cast<SourceStream *>(pin)) {
            const HRESULT hr = stream->Active();
            if (failed(hr)) {
                Stop();
                return hr;
            }
        }
    }
    return BaseFilter::Run();
}

void SourceFilter::EndStreams()
{
    for (BasePin *pin : EnumPins())
        if (auto *stream = dynamic_cast<SourceStream *>(pin))
            stream->EndStream();
}

HRESULT SourceFilter::Stop()
{
    for (BasePin *pin : EnumPins())
        if (auto *stream = dynamic_cast<SourceStream *>(pin))
            stream->Inactive();
    return BaseFilter::Stop();
}

SourceStream::SourceStream(SourceFilter *filter, std::string name)
    : OutputPin(filter, std::move(name))
{
}

SourceStream::~SourceStream()
{
    // A derived pin stops the thread in its own destructor; this is the last safety net.
    Inactive();
}

HRESULT SourceStream::Active()
{
    if (!IsConnected() || m_thread.joinable())
        return S_OK;
    if (!allocator())
        return VFW_E_NOT_COMMITTED;
    HRESULT hr = allocator()->Commit();
    if (failed(hr))
        return hr;
    m_stopRequested = false;
    m_endRequested = false;
    m_threadResult = S_OK;
    // Active before the thread exists, so that a caller never sees a starting thread as gone.
    m_threadActive = true;
    try {
        m_thread = std::thread(&SourceStream::ThreadProc, this);
    } catch (const std::system_error &) {
        m_threadActive = false;
        allocator()->Decommit();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT SourceStream::Inactive()
{
    if (!m_thread.joinable())
        return S_OK;
    m_stopRequested = true;
    if (allocator())
        allocator()->Decommit();
    m_thread.join();
    return S_OK;
}

void SourceStream::EndStream()
{
    if (!m_thread.joinable())
        return;
    m_endRequested = true;
    m_thread.join();
    if (allocator())
        allocator()->Decommit();
}

void SourceStream::ThreadProc()
{
    HRESULT hr = OnThreadCreate();
    if (succeeded(hr)) {
        OnThreadStartPlay();
        hr = DoBufferProcessingLoop();
    }
    m_threadResult = hr;
    m_threadActive = false;
    // Last, so that a pin that wakes its waiters here shows them the thread as gone.
    OnThreadDestroy();
}

HRESULT SourceStream::DoBufferProcessingLoop()
{
    while (!m_stopRequested) {
        MediaSample *sample = nullptr;
        HRESULT hr = allocator()->GetBuffer(&sample);
        if (failed(hr))
            return m_stopRequested ? S_OK : hr;
        hr = FillBuffer(sample);
        if (hr == S_OK) {
            hr = Deliver(sample);
            allocator()->ReleaseBuffer(sample);
            if (hr != S_OK)
                return failed(hr) ? hr : S_OK; // S_FALSE: downstream wants no more
            continue;
        }
        allocator()->ReleaseBuffer(sample);
        // Downstream finishes its work at the end of the stream; its failure is the thread's.
        const HRESULT ended = DeliverEndOfStream();
        if (hr != S_FALSE)
            return hr;
        return failed(ended) ? ended : S_OK;
    }
    return S_OK;
}

} // namespace media
