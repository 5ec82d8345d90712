/*
 * Keeps sample state and a pooled allocator. Commit allocates cBuffers blocks, wraps each aligned
 * region in a MediaSample and puts it on the free list. GetBuffer blocks until a sample is free or
 * the pool is decommitted, and ReleaseBuffer returns the sample. Decommit waits to free the memory
 * until every sample that is out has come back. All pool state is guarded by m_lock.
 */
#include "media/mediasample.h"

#include <new>

namespace media {

HRESULT MediaSample::SetActualDataLength(long length)
{
    // Zero and the full size are both allowed.
    if (length < 0 || length > m_size)
        return E_INVALIDARG;
    m_actual = length;
    return S_OK;
}

HRESULT MediaSample::Span::read(std::int64_t *s, std::int64_t *e) const
{
    if (!valid)
        return E_FAIL;
    *s = start;
    *e = stop;
    return S_OK;
}

void MediaSample::SetTime(std::int64_t start, std::int64_t stop)
{
    m_time = {start, stop, true};
}

HRESULT MediaSample::GetTime(std::int64_t *start, std::int64_t *stop) const
{
    return m_time.read(start, stop);
}

void MediaSample::SetMediaTime(std::int64_t start, std::int64_t stop)
{
    m_mediaTime = {start, stop, true};
}

HRESULT MediaSample::GetMediaTime(std::int64_t *start, std::int64_t *stop) const
{
    return m_mediaTime.read(start, stop);
}

void MediaSample::reset()
{
    m_actual = 0;
    m_time = {};
    m_mediaTime = {};
    m_syncPoint = m_discontinuity = false;
    m_type.reset();
}

MemAllocator::~MemAllocator()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_committed = false;
    freeBuffersLocked();
}

HRESULT MemAllocator::SetProperties(const AllocatorProperties &request, AllocatorProperties *actual)
{
    if (!actual)
        return E_POINTER;
    // cbAlign must be a power of two, where 1 means no alignment: the mask test clears the lowest
    // set bit and must leave nothing.
    if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0 || request.cbAlign < 1
        || (request.cbAlign & (request.cbAlign - 1)) != 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    // Properties are fixed while buffers exist.
    if (m_committed)
        return E_UNEXPECTED;
    m_props = request;
    *actual = m_props;
    return S_OK;
}

HRESULT MemAllocator::Commit()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_committed)
        return S_OK;
    // Samples from an earlier commit are still out, and rebuilding the pool would free memory they
    // point into.
    if (m_outstanding > 0)
        return E_UNEXPECTED;
    freeBuffersLocked();
    try {
        for (long i = 0; i < m_props.cBuffers; ++i) {
            // The extra cbAlign bytes leave room to round the data start up past the prefix.
            const std::size_t bytes = std::size_t(m_props.cbPrefix) + std::size_t(m_props.cbBuffer)
                + std::size_t(m_props.cbAlign);
            m_memory.emplace_back(new std::uint8_t[bytes]);
            const auto base = reinterpret_cast<std::uintptr_t>(m_memory.back().get()) + m_props.cbPrefix;
            // Rounds up to a multiple of cbAlign: base 0x1003 with alignment 16 gives 0x1010.
            const auto aligned = (base + m_props.cbAlign - 1) & ~std::uintptr_t(m_props.cbAlign - 1);
            m_samples.push_back(std::make_unique<MediaSample>(reinterpret_cast<std::uint8_t *>(aligned),
                                                              m_props.cbBuffer));
            m_free.push_back(m_samples.back().get());
        }
    } catch (const std::bad_alloc &) {
        // A partly built pool is discarded.
        freeBuffersLocked();
        return E_OUTOFMEMORY;
    }
    m_committed = true;
    return S_OK;
}

void MemAllocator::Decommit()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_committed = false;
    // Otherwise the last ReleaseBuffer frees the pool.
    if (m_outstanding == 0)
        freeBuffersLocked();
    m_freed.notify_all();
}

HRESULT MemAllocator::GetBuffer(MediaSample **sample)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    std::unique_lock<std::mutex> guard(m_lock);
    m_freed.wait(guard, [this] { return !m_committed || !m_free.empty(); });
    if (!m_committed)
        return VFW_E_NOT_COMMITTED;
    *sample = m_free.back();
    m_free.pop_back();
    ++m_outstanding;
    (*sample)->reset();
    return S_OK;
}

void MemAllocator::ReleaseBuffer(MediaSample *sample)
{
    if (!sample)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    --m_outstanding;
    m_free.push_back(sample);
    // The last sample to come back after Decommit frees the pool.
    if (!m_committed && m_outstanding == 0)
        freeBuffersLocked();
    m_freed.notify_one();
}

void MemAllocator::freeBuffersLocked()
{
    m_free.clear();
    m_samples.clear();
    m_memory.clear();
}

} // namespace media
