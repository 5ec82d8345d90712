#pragma once
// The push source of the AVI writer: a source filter with one video output pin. The GUI thread
// hands frames to the pin one at a time; the pin's streaming thread puts each into a sample
// and sends it downstream (a frame handed over while the thread waits goes into its sample
// at once; a frame above 64 MB waits until it can, rather than be copied). A state word hands
// the frame over (HandOver). It changes only under pinLock, and every change wakes the side
// that waits for it.

#include "media/sourcefilter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

struct RenderedImage;
class YOVideoStream;

class YOVideoSrcFilter : public media::SourceFilter
{
public:
    // The filter with its pin; null and E_OUTOFMEMORY in `result` when memory is short.
    static std::shared_ptr<YOVideoSrcFilter> CreateInstance(media::HRESULT *result);

    // Before connecting: the size the offered media types carry, and their exact frame rate
    // and field order (0 none, 1 top field first, 2 bottom field first).
    void setFrameSize(int width, int height);
    void setStreamFormat(double framerate, int fields);
    media::HRESULT deliverFrame(const RenderedImage *frame, double startSec, double endSec);
    void endOfStream();
    // What the pin's streaming thread ended with; S_OK while it runs.
    media::HRESULT streamResult() const;

    YOVideoStream *stream() const { return pin; }

    explicit YOVideoSrcFilter(media::HRESULT *result);

private:
    YOVideoStream *pin = nullptr;
};

class YOVideoStream : public media::SourceStream
{
public:
    YOVideoStream(media::HRESULT *result, YOVideoSrcFilter *filter);
    ~YOVideoStream() override;

    void setFrameSize(int width, int height);
    void setStreamFormat(double framerate, int fields);
    // Waits until the streaming thread has taken the previous frame, then copies this one in.
    // E_FAIL once the stream has ended; the thread's own failure, or VFW_E_NOT_RUNNING, when
    // the streaming thread has gone or never started.
    media::HRESULT deliverFrame(const RenderedImage *frame, double startSec, double endSec);
    // Waits until the last frame is taken (or the streaming thread is gone), then ends the stream.
    void endOfStream();

    media::HRESULT CheckMediaType(const media::MediaType &type) override;
    media::HRESULT SetMediaType(const media::MediaType &type) override;
    media::HRESULT GetMediaType(int position, media::MediaType *type) override;
    media::HRESULT DecideBufferSize(media::MemAllocator *allocator, media::AllocatorProperties *request) override;

protected:
    media::HRESULT FillBuffer(media::MediaSample *sample) override;
    media::HRESULT OnThreadCreate() override;
    media::HRESULT OnThreadDestroy() override;

private:
    // The values of the hand-over state word.
    enum class HandOver : std::int32_t {
        Created = 0,    // the streaming thread has not started
        Waiting = 1,    // the pin waits for a frame
        FrameReady = 2, // a frame, with its `start` and `stop`, is not yet sent
        Stopped = 3,    // no more frames will come
    };

    // Both under pinLock.
    void setState(HandOver to);
    void waitForChange(std::unique_lock<std::mutex> &lock);

    std::int64_t imageSize() const;
    media::HRESULT notRunning() const;

    std::atomic<HandOver> state{HandOver::Created};
    std::int32_t bytesPerPixel = 0;
    std::mutex pinLock;
    std::condition_variable stateChanged;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t *frame = nullptr; // made when a frame first needs it
    // The sample FillBuffer waits to fill, while it waits; whether the ready frame went there.
    std::uint8_t *waitingSample = nullptr;
    long waitingSampleSize = 0;
    bool frameInSample = false;
    std::int64_t start = 0;
    std::int64_t stop = 0;
    std::int32_t sampleCount = 0;
    std::int32_t rateNum = 0; // 0: the samples' times tell the rate
    std::int32_t rateDen = 0;
    std::int32_t fieldOrder = 0;
};
