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

void SourceStream::ThreadProc()
{
    HRESULT hr = OnThreadCreate();
    if (succeeded(hr)) {
        OnThreadStartPlay();
        hr = DoBufferProcessingLoop();
    }
    OnThreadDestroy();
    m_threadResult = hr;
    m_threadActive = false;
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
        DeliverEndOfStream();
        return hr == S_FALSE ? S_OK : hr;
    }
    return S_OK;
}

} // namespace media
