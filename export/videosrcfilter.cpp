#include "videosrcfilter.h"

#include "language/renderedimage.h"
#include "language/workerpool.h"
#include "media/frametime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace media;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);

// Seconds to 100 ns units; the nudge keeps 399 * (1/30) at 133 000 000 rather than one below.
bool toSampleTime(double seconds, std::int64_t *out)
{
    const double units = seconds * 1e7 + 1e-6;
    if (!std::isfinite(units) || units <= -9.2e18 || units >= 9.2e18)
        return false;
    *out = static_cast<std::int64_t>(units);
    return true;
}

// Frames up to this size get a buffer of the pin's own, so that the GUI thread hands the next
// frame over while the streaming thread still delivers the last one. A larger frame waits
// for the streaming thread's sample instead: a copy of 256 MB more would cost more memory
// than the wait costs time.
constexpr std::int64_t kOwnCopyBytes = std::int64_t(64) << 20;

// A full-HD frame takes a core over a millisecond to copy, while the GUI thread waits and the
// renderer's helpers, their frames done, are idle: they share the copy in pieces of this size.
constexpr std::size_t kCopyPiece = std::size_t(1) << 20;
constexpr int kCopyHelpers = 3; // more gain nothing once the memory is busy

void copyFrame(std::uint8_t *to, const std::uint8_t *from, std::size_t bytes)
{
    std::atomic<std::size_t> next{0};
    auto copy = [&] {
        for (std::size_t at; (at = next.fetch_add(kCopyPiece)) < bytes;)
            std::memcpy(to + at, from + at, std::min(kCopyPiece, bytes - at));
    };
    // The calling thread copies too: all of it when no helper is free.
    WorkerPool::instance().share(int(std::min<std::size_t>(kCopyHelpers, bytes / kCopyPiece)), copy, copy);
}

} // namespace

std::shared_ptr<YOVideoSrcFilter> YOVideoSrcFilter::CreateInstance(HRESULT *result)
{
    HRESULT hr = S_OK;
    std::shared_ptr<YOVideoSrcFilter> filter;
    try {
        filter = std::make_shared<YOVideoSrcFilter>(&hr);
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
        filter.reset();
    }
    if (result)
        *result = hr;
    return filter;
}

YOVideoSrcFilter::YOVideoSrcFilter(HRESULT *result) : SourceFilter("Video Source")
{
    auto stream = std::make_unique<YOVideoStream>(result, this);
    pin = stream.get();
    AddPin(std::move(stream));
}

void YOVideoSrcFilter::setFrameSize(int width, int height)
{
    pin->setFrameSize(width, height);
}

void YOVideoSrcFilter::setStreamFormat(double framerate, int fields)
{
    pin->setStreamFormat(framerate, fields);
}

HRESULT YOVideoSrcFilter::deliverFrame(const RenderedImage *frame, double startSec, double endSec)
{
    return pin->deliverFrame(frame, startSec, endSec);
}

void YOVideoSrcFilter::endOfStream()
{
    pin->endOfStream();
}

HRESULT YOVideoSrcFilter::streamResult() const
{
    return pin->ThreadResult();
}

YOVideoStream::YOVideoStream(HRESULT *result, YOVideoSrcFilter *filter)
    : SourceStream(filter, "MC#Src-Video-OutPin")
{
    if (result)
        *result = S_OK;
}

YOVideoStream::~YOVideoStream()
{
    {
        std::lock_guard<std::mutex> lock(pinLock);
        setState(HandOver::Stopped);
    }
    // The streaming thread sees the stop and leaves before the buffer goes.
    Inactive();
    std::lock_guard<std::mutex> lock(pinLock);
    std::free(frame);
    frame = nullptr;
}

void YOVideoStream::setFrameSize(int w, int h)
{
    std::lock_guard<std::mutex> lock(pinLock);
    width = w;
    height = h;
}

void YOVideoStream::setStreamFormat(double framerate, int fields)
{
    // The rate as typed, exactly: the file's frame times then never drift from the frames'.
    const AVRational rate = exactFrameRate(framerate);
    std::lock_guard<std::mutex> lock(pinLock);
    rateNum = rate.num;
    rateDen = rate.den;
    fieldOrder = fields == 1 || fields == 2 ? fields : 0;
}

std::int64_t YOVideoStream::imageSize() const
{
    return dibRowBytes(width, bytesPerPixel * 8) * height;
}

HRESULT YOVideoStream::notRunning() const
{
    const HRESULT why = ThreadResult();
    return failed(why) ? why : VFW_E_NOT_RUNNING;
}

HRESULT YOVideoStream::deliverFrame(const RenderedImage *image, double startSec, double endSec)
{
    if (!image || !image->pixels)
        return E_POINTER;
    std::unique_lock<std::mutex> lock(pinLock);
    // A large frame waits for the streaming thread's sample rather than for a copy of its own.
    const bool intoSampleOnly = std::int64_t(image->width) * image->height * 4 > kOwnCopyBytes;
    for (;;) {
        const HandOver now = state.load();
        if (now == HandOver::Stopped)
            return E_FAIL;
        // Nobody will take the frame: the streaming thread ended or never started.
        if (!ThreadActive())
            return notRunning();
        if (now == HandOver::Waiting && (waitingSample || !intoSampleOnly))
            break;
        waitForChange(lock);
    }

    if (bytesPerPixel != 3 && bytesPerPixel != 4)
        return E_INVALIDARG;
    // The connected samples hold frames of the negotiated size only.
    VideoInfoHeader vih;
    if (!m_mt.readVideoInfo(&vih) || image->width != vih.bmiHeader.biWidth
        || image->height != std::abs(vih.bmiHeader.biHeight))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (image->width != width || image->height != height) {
        width = image->width;
        height = image->height;
        std::free(frame);
        frame = nullptr;
    }
    if (!toSampleTime(startSec, &start) || !toSampleTime(endSec, &stop))
        return E_INVALIDARG;

    // When the streaming thread waits with its sample the frame goes straight into that, and
    // the thread has no copy to make before it takes the frame: the next frame is not held up
    // by it.
    frameInSample = waitingSample && waitingSampleSize >= imageSize();
    if (!frameInSample && !frame) {
        frame = static_cast<std::uint8_t *>(std::malloc(std::size_t(imageSize())));
        if (!frame)
            return E_OUTOFMEMORY;
    }
    std::uint8_t *const target = frameInSample ? waitingSample : frame;
    const std::size_t srcRow = std::size_t(width) * 4;
    if (bytesPerPixel == 4) {
        copyFrame(target, image->pixels, srcRow * std::size_t(height));
    } else {
        const std::size_t dstRow = std::size_t(dibRowBytes(width, 24));
        for (int r = 0; r < height; ++r) {
            const std::uint8_t *src = image->pixels + srcRow * std::size_t(r);
            std::uint8_t *dst = target + dstRow * std::size_t(r);
            for (int c = 0; c < width; ++c, src += 4, dst += 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        }
    }
    setState(HandOver::FrameReady);
    return S_OK;
}

void YOVideoStream::endOfStream()
{
    std::unique_lock<std::mutex> lock(pinLock);
    for (;;) {
        const HandOver now = state.load();
        if (now == HandOver::Waiting || now == HandOver::Stopped || !ThreadActive())
            break;
        waitForChange(lock);
    }
    setState(HandOver::Stopped);
}

HRESULT YOVideoStream::FillBuffer(MediaSample *sample)
{
    std::uint8_t *data = sample->GetPointer();
    if (!data)
        return E_INVALIDARG;
    std::unique_lock<std::mutex> lock(pinLock);
    waitingSample = data;
    waitingSampleSize = sample->GetSize();
    stateChanged.notify_all(); // a large frame waits for the sample
    // The graph may stop without an end of stream.
    while (state.load() == HandOver::Waiting && !StopRequested())
        waitForChange(lock);
    waitingSample = nullptr;
    const bool inSample = frameInSample;
    frameInSample = false;
    if (state.load() != HandOver::FrameReady)
        return S_FALSE;

    const long size = frame || inSample ? long(std::min<std::int64_t>(imageSize(), sample->GetSize())) : 0;
    if (size > 0 && !inSample)
        std::memcpy(data, frame, std::size_t(size));
    sample->SetActualDataLength(size);
    sample->SetTime(start, stop);
    sample->SetSyncPoint(sampleCount == 0);
    sample->SetDiscontinuity(sampleCount == 0);
    sample->SetMediaTime(sampleCount, std::int64_t(sampleCount) + 1);
    sampleCount += 1;
    setState(HandOver::Waiting);
    return S_OK;
}

HRESULT YOVideoStream::OnThreadCreate()
{
    std::lock_guard<std::mutex> lock(pinLock);
    setState(HandOver::Waiting);
    return S_OK;
}

HRESULT YOVideoStream::OnThreadDestroy()
{
    // The thread is already marked as gone: whoever waits for it to take a frame learns so now.
    // Taking the lock first means no waiter is between its test and its wait.
    std::lock_guard<std::mutex> lock(pinLock);
    stateChanged.notify_all();
    return S_OK;
}

void YOVideoStream::setState(HandOver to)
{
    state = to;
    stateChanged.notify_all();
}

void YOVideoStream::waitForChange(std::unique_lock<std::mutex> &lock)
{
    // Every state change wakes the wait; the bound only covers the graph stopping the
    // streaming thread, which changes no state.
    stateChanged.wait_for(lock, kPoll);
}

HRESULT YOVideoStream::GetMediaType(int position, MediaType *type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 1)
        return VFW_S_NO_MORE_ITEMS;
    if (!type)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(*m_filter->pStateLock());
    *type = MediaType();
    if (!type->allocVideoInfo())
        return E_OUTOFMEMORY;
    VideoInfoHeader vih{};
    BitmapInfoHeader &bmi = vih.bmiHeader;
    bmi.biSize = sizeof(BitmapInfoHeader);
    bmi.biWidth = width;
    bmi.biHeight = height; // positive: rows bottom-up, as the frames have them
    bmi.biPlanes = 1;
    bmi.biBitCount = position == 0 ? 32 : 24;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = std::uint32_t(dibImageSize(bmi));
    bmi.biClrImportant = 0;
    type->writeVideoInfo(vih);
    type->majortype = MajorType::Video;
    type->bTemporalCompression = false;
    type->subtype = bmi.biBitCount == 32 ? SUBTYPE_RGB32 : SUBTYPE_RGB24;
    type->bFixedSizeSamples = true;
    type->lSampleSize = bmi.biSizeImage;
    type->rateNum = rateNum;
    type->rateDen = rateDen;
    type->fieldOrder = fieldOrder;
    return S_OK;
}

HRESULT YOVideoStream::CheckMediaType(const MediaType &type)
{
    VideoInfoHeader vih;
    if (type.majortype != MajorType::Video || !type.bFixedSizeSamples || !type.readVideoInfo(&vih))
        return E_INVALIDARG;
    const BitmapInfoHeader &bmi = vih.bmiHeader;
    const bool rgb32 = type.subtype == SUBTYPE_RGB32 && bmi.biBitCount == 32;
    const bool rgb24 = type.subtype == SUBTYPE_RGB24 && bmi.biBitCount == 24;
    if ((!rgb32 && !rgb24) || bmi.biCompression != BI_RGB)
        return E_INVALIDARG;
    if (bmi.biWidth < 20 || bmi.biHeight < 20)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT YOVideoStream::SetMediaType(const MediaType &type)
{
    const HRESULT hr = SourceStream::SetMediaType(type);
    if (failed(hr))
        return hr;
    VideoInfoHeader vih;
    type.readVideoInfo(&vih);
    std::lock_guard<std::mutex> lock(pinLock);
    bytesPerPixel = vih.bmiHeader.biBitCount == 24 ? 3 : vih.bmiHeader.biBitCount == 32 ? 4 : 0;
    return S_OK;
}

HRESULT YOVideoStream::DecideBufferSize(MemAllocator *allocator, AllocatorProperties *request)
{
    if (!allocator || !request)
        return E_POINTER;
    VideoInfoHeader vih;
    if (!m_mt.readVideoInfo(&vih))
        return VFW_E_NOT_CONNECTED;
    request->cBuffers = 1;
    request->cbBuffer = long(vih.bmiHeader.biSizeImage);
    AllocatorProperties actual;
    const HRESULT hr = allocator->SetProperties(*request, &actual);
    if (failed(hr))
        return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}
