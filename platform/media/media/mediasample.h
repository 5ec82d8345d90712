#pragma once
// Media samples and the memory allocator that hands them to a source's streaming thread.

#include "media/hresult.h"
#include "media/mediatype.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace media {

// One buffer of media data with its times and flags. Times are in 100 ns units.
class MediaSample
{
public:
    MediaSample(std::uint8_t *data, long size) : m_data(data), m_size(size) {}

    std::uint8_t *GetPointer() const { return m_data; }
    long GetSize() const { return m_size; }
    long GetActualDataLength() const { return m_actual; }
    HRESULT SetActualDataLength(long length);

    void SetTime(std::int64_t start, std::int64_t stop);
    // E_FAIL when no time was set.
    HRESULT GetTime(std::int64_t *start, std::int64_t *stop) const;
    void SetMediaTime(std::int64_t start, std::int64_t stop);
    HRESULT GetMediaTime(std::int64_t *start, std::int64_t *stop) const;

    void SetSyncPoint(bool on) { m_syncPoint = on; }
    bool IsSyncPoint() const { return m_syncPoint; }
    void SetDiscontinuity(bool on) { m_discontinuity = on; }
    bool IsDiscontinuity() const { return m_discontinuity; }

    // A sample may carry a changed media type: the downstream pin takes it from then on.
    void SetMediaType(const MediaType &type) { m_type = type; }
    const MediaType *GetMediaType() const { return m_type ? &*m_type : nullptr; }

    // Clears times, flags and type before the sample is used again.
    void reset();

private:
    std::uint8_t *m_data;
    long m_size;
    struct Span {
        std::int64_t start = 0, stop = 0;
        bool valid = false;
        HRESULT read(std::int64_t *s, std::int64_t *e) const;
    };
    long m_actual = 0;
    Span m_time;
    Span m_mediaTime;
    bool m_syncPoint = false;
    bool m_discontinuity = false;
    std::optional<MediaType> m_type;
};

struct AllocatorProperties {
    long cBuffers = 0;
    long cbBuffer = 0;
    long cbAlign = 1;
    long cbPrefix = 0;
};

// Grants what is asked; the buffers exist between Commit and Decommit.
class MemAllocator
{
public:
    virtual ~MemAllocator();

    virtual HRESULT SetProperties(const AllocatorProperties &request, AllocatorProperties *actual);
    HRESULT Commit();
    // Wakes a waiting GetBuffer, which then fails; buffers go when the last sample is back.
    void Decommit();
    // Waits for a free sample. VFW_E_NOT_COMMITTED when not (or no longer) committed.
    HRESULT GetBuffer(MediaSample **sample);
    void ReleaseBuffer(MediaSample *sample);

protected:
    AllocatorProperties m_props;

private:
    void freeBuffersLocked();

    std::mutex m_lock;
    std::condition_variable m_freed;
    bool m_committed = false;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_memory;
    std::vector<std::unique_ptr<MediaSample>> m_samples;
    std::vector<MediaSample *> m_free;
    int m_outstanding = 0;
};

} // namespace media
