// The push source on its own: frame hand-over between the GUI and streaming threads, sample
// times and flags, media types, 24-bit packing, buffer sizes, and the waits when the streaming
// thread stops taking frames.

#include "videosrcfilter.h"

#include "language/renderedimage.h"
#include "media/filtergraph.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace media;

namespace {

// A hand-made frame whose bytes tell its number, row and column apart.
struct Frame {
    // The image is a view into this object's own pixel vector, so it is only valid while this
    // Frame lives and keeps that vector.
    RenderedImage image{};
    std::vector<std::uint8_t> pixels;

    // Each pixel is 4 bytes: byte 0 is the frame number's low byte, byte 1 is r*7 + number, byte 2
    // is c*3 + number/256, and byte 3 is always 0xAA. For frame 300 at row 2, column 5 that gives
    // 44, 58, 16, 0xAA. The tests that build 24-bit expectations drop byte 3 of each pixel.
    Frame(int width, int height, int number)
        : pixels(std::size_t(width) * height * 4)
    {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                std::uint8_t *p = &pixels[(std::size_t(r) * width + c) * 4];
                p[0] = std::uint8_t(number);
                p[1] = std::uint8_t(r * 7 + number);
                p[2] = std::uint8_t(c * 3 + number / 256);
                p[3] = 0xAA;
            }
        // The sizes are stored as 16-bit values; the largest frame used here, 4100 x 4100, fits.
        image.width = std::int16_t(width);
        image.height = std::int16_t(height);
        image.pixels = pixels.data();
    }
};

// A copy of one sample as the sink saw it. The times start at -1 until the sample's own getters
// fill them.
struct Received {
    QByteArray data;
    std::int64_t start = -1, stop = -1, mediaStart = -1, mediaStop = -1;
    bool sync = false, discontinuity = false;
};

// Records every sample it is given. Three knobs shape it: the subtype it refuses, the sample
// number whose Receive fails, and a gate that keeps samples back until the test lets them through.
class SinkInput : public InputPin
{
public:
    // When false, RGB32 is refused, so the connection has to settle on the other offered type
    // (RGB24 in packs24BitRows).
    bool acceptRgb32 = true;
    int failAt = -1;            // sample number whose Receive fails
    HRESULT failWith = E_ACCESSDENIED;
    bool gated = false;         // sample n is taken only once allow() has passed n
    std::mutex lock;
    std::condition_variable opened;
    // How many samples Receive may have taken so far; guarded by lock, and waited on through
    // opened.
    int allowed = 0;
    std::vector<Received> samples;
    // Atomic so that QTRY_COMPARE can poll it without taking the lock.
    std::atomic<int> endOfStreams{0};

    // Raises the gate to count and wakes a Receive that is waiting on it.
    void allow(int count)
    {
        std::lock_guard<std::mutex> guard(lock);
        allowed = count;
        opened.notify_all();
    }

    explicit SinkInput(BaseFilter *f) : InputPin(f, "sink") {}
    HRESULT CheckMediaType(const MediaType &type) override
    {
        // Only RGB32 can be refused, and only while acceptRgb32 is false; every other type is
        // accepted.
        return type.subtype == SUBTYPE_RGB32 && !acceptRgb32 ? E_INVALIDARG : S_OK;
    }
    // When gated, sample n (counting from 0) waits until allow has been called with more than n.
    // After allow(3), samples 0 to 2 pass and sample 3 blocks the streaming thread here.
    HRESULT Receive(MediaSample *sample) override
    {
        std::unique_lock<std::mutex> guard(lock);
        if (gated)
            opened.wait(guard, [this] { return allowed > int(samples.size()); });
        // The failing sample is not stored, so the count stays at failAt and every later Receive
        // fails the same way.
        if (int(samples.size()) == failAt)
            return failWith;
        Received r;
        // Only the actual data length is copied, so the tests compare sizes against what was
        // filled, not against the whole buffer.
        r.data = QByteArray(reinterpret_cast<const char *>(sample->GetPointer()), sample->GetActualDataLength());
        sample->GetTime(&r.start, &r.stop);
        sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
        r.sync = sample->IsSyncPoint();
        r.discontinuity = sample->IsDiscontinuity();
        samples.push_back(r);
        return S_OK;
    }
    // Counted so the tests can require exactly one end of stream.
    HRESULT EndOfStream() override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++endOfStreams;
        return S_OK;
    }
};

// A filter with a single recording input pin. input is a plain pointer to that pin, which the
// filter owns after AddPin.
class Sink : public BaseFilter
{
public:
    SinkInput *input;
    Sink() : BaseFilter("sink")
    {
        // The pointer is taken before the move, because moving leaves the unique_ptr empty.
        auto pin = std::make_unique<SinkInput>(this);
        input = pin.get();
        AddPin(std::move(pin));
    }
};

// A source connected to a recording sink.
struct Harness {
    std::shared_ptr<FilterGraph> graph = std::make_shared<FilterGraph>();
    std::shared_ptr<YOVideoSrcFilter> source;
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    // The result of Connect; tests check it is S_OK before relying on the connection.
    HRESULT connected = E_FAIL;

    // acceptRgb32 and the frame size are set before Connect, so the type negotiation already sees
    // both.
    Harness(int width, int height, bool rgb32 = true)
    {
        HRESULT hr = E_FAIL;
        source = YOVideoSrcFilter::CreateInstance(&hr);
        sink->input->acceptRgb32 = rgb32;
        graph->AddFilter(source);
        graph->AddFilter(sink);
        source->setFrameSize(width, height);
        // The source's first pin is its only one, as offeredMediaTypes checks.
        connected = graph->Connect(source->EnumPins().front(), sink->input);
    }
    YOVideoStream *pin() const { return source->stream(); }
    // Returns a copy taken under the lock, so the caller never reads the vector while Receive
    // appends to it.
    std::vector<Received> samples() const
    {
        std::lock_guard<std::mutex> guard(sink->input->lock);
        return sink->input->samples;
    }
};

// Runs `call` on a thread of its own; false when it has not returned after 10 seconds.
template <class Call>
bool returnsInTime(Call call)
{
    // The promise is shared so the detached thread can still set it after a timed-out wait has
    // returned.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // Detached, so a call that never returns cannot hang the test; that thread is simply left
    // running.
    std::thread([call, done]() mutable {
        call();
        done->set_value();
    }).detach();
    return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// Builds an uncompressed video type with fixed-size samples and a header giving size, width,
// height, one plane and the bit count; checkMediaType then spoils one field per row.
MediaType rgbType(std::uint32_t subtype, int bits, int width, int height)
{
    MediaType t;
    t.majortype = MajorType::Video;
    t.subtype = subtype;
    t.bFixedSizeSamples = true;
    t.allocVideoInfo();
    VideoInfoHeader vih{};
    vih.bmiHeader.biSize = sizeof(BitmapInfoHeader);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = std::uint16_t(bits);
    t.writeVideoInfo(vih);
    return t;
}

// Grants one byte less than was asked for, so DecideBufferSize sees a buffer too small for a
// frame.
class StingyAllocator : public MemAllocator
{
public:
    HRESULT SetProperties(const AllocatorProperties &request, AllocatorProperties *actual) override
    {
        AllocatorProperties less = request;
        less.cbBuffer = request.cbBuffer - 1;
        return MemAllocator::SetProperties(less, actual);
    }
};

} // namespace

class TestVideoSrc : public QObject
{
    Q_OBJECT

private slots:
    void handsOverEveryFrameOnce_data();
    void handsOverEveryFrameOnce();
    void sampleTimes_data();
    void sampleTimes();
    void offeredMediaTypes();
    void checkMediaType_data();
    void checkMediaType();
    void packs24BitRows();
    void largeFrameWaitsForTheSample();
    void bufferSize();
    void endOfStreamEndsStream();
    void refusesUnfitFrames();
    void waitsEndWhenStreamingStops_data();
    void waitsEndWhenStreamingStops();
};

void TestVideoSrc::handsOverEveryFrameOnce_data()
{
    // A frame handed over while the streaming thread waits goes into its sample at once; one
    // handed over while the thread is still delivering the previous one waits in the pin.
    // Frames of a megabyte and more are copied in pieces by several threads.
    QTest::addColumn<bool>("rgb32");
    QTest::addColumn<bool>("busySink");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // 24 x 20 frames: 24 pixels of 3 bytes make 72-byte rows, already a multiple of 4.
    QTest::newRow("32-bit, sink keeps up") << true << false << 24 << 20;
    QTest::newRow("32-bit, sink busy") << true << true << 24 << 20;
    QTest::newRow("24-bit, sink keeps up") << false << false << 24 << 20;
    QTest::newRow("24-bit, sink busy") << false << true << 24 << 20;
    // 1000 x 640 x 4 = 2,560,000 bytes, about 2.4 times 1,048,576, so the copy is split into
    // pieces.
    QTest::newRow("32-bit, 2.4 pieces, sink keeps up") << true << false << 1000 << 640;
    QTest::newRow("32-bit, 2.4 pieces, sink busy") << true << true << 1000 << 640;
}

void TestVideoSrc::handsOverEveryFrameOnce()
{
    QFETCH(bool, rgb32);
    QFETCH(bool, busySink);
    QFETCH(int, width);
    QFETCH(int, height);
    Harness h(width, height, rgb32);
    QCOMPARE(h.connected, S_OK);
    // Set before Run, so even the first sample waits for the gate.
    h.sink->input->gated = busySink;
    QCOMPARE(h.graph->Run(), S_OK);
    // 640,000 pixels exceed 1000, so the large rows use 40 frames; 24 x 20 = 480 pixels, so those
    // rows use 300.
    const int count = width * height > 1000 ? 40 : 300;
    for (int k = 0; k < count; ++k) {
        Frame f(width, height, k);
        // Frame k spans k/25 to (k+1)/25 s. With 1/25 s = 400,000 units of 100 ns, frame 3 should
        // start at 1,200,000.
        QCOMPARE(h.source->deliverFrame(&f.image, k / 25.0, (k + 1) / 25.0), S_OK);
        // The earlier samples may go now; this one stays in delivery until the next is handed over.
        h.sink->input->allow(k);
    }
    // Releases the last sample; without it the streaming thread would stay blocked in Receive and
    // the end of stream could not follow.
    h.sink->input->allow(count);
    h.source->endOfStream();
    h.graph->StopWhenReady();

    const auto samples = h.samples();
    QCOMPARE(int(samples.size()), count);
    for (int k = 0; k < count; ++k) {
        const Frame f(width, height, k);
        QByteArray expected;
        // For 32-bit every byte is expected. For 24-bit the fourth byte of each pixel is dropped,
        // so byte 3 of frame data never appears.
        for (std::size_t i = 0; i < f.pixels.size(); ++i)
            if (rgb32 || i % 4 != 3) // rows of 24 pixels of 3 bytes need no padding
                expected += char(f.pixels[i]);
        const Received &s = samples[std::size_t(k)];
        QVERIFY2(s.data == expected, qPrintable(QString::number(k)));
        QCOMPARE(s.start, std::int64_t(k * 400000));
        QCOMPARE(s.stop, std::int64_t((k + 1) * 400000));
        // Media times count frames: frame k spans k to k+1.
        QCOMPARE(s.mediaStart, std::int64_t(k));
        QCOMPARE(s.mediaStop, std::int64_t(k + 1));
        // Only the first sample is both a sync point and a discontinuity.
        QCOMPARE(s.sync, k == 0);
        QCOMPARE(s.discontinuity, k == 0);
    }
    QCOMPARE(h.sink->input->endOfStreams.load(), 1);
}

void TestVideoSrc::sampleTimes_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("units");
    // Expected units are seconds times 10,000,000 rounded to a whole number. 399/30 = 13.3 s gives
    // 133,000,000, and 1/29.97, about 0.0333667 s, gives 333,667.
    QTest::newRow("frame 399 at 30 fps") << 399 * (1.0 / 30) << qint64(133000000);
    QTest::newRow("0.04 s") << 0.04 << qint64(400000);
    QTest::newRow("frame 1 at 29.97 fps") << 1 / 29.97 << qint64(333667);
}

void TestVideoSrc::sampleTimes()
{
    QFETCH(double, seconds);
    QFETCH(qint64, units);
    Harness h(20, 20);
    QCOMPARE(h.graph->Run(), S_OK);
    Frame f(20, 20, 0);
    // Start and stop are equal, so one conversion is checked at both ends.
    QCOMPARE(h.source->deliverFrame(&f.image, seconds, seconds), S_OK);
    h.source->endOfStream();
    h.graph->StopWhenReady();
    QCOMPARE(h.samples().size(), std::size_t(1));
    QCOMPARE(h.samples()[0].start, units);
    QCOMPARE(h.samples()[0].stop, units);
}

void TestVideoSrc::offeredMediaTypes()
{
    HRESULT hr = E_FAIL;
    auto source = YOVideoSrcFilter::CreateInstance(&hr);
    QCOMPARE(hr, S_OK);
    QCOMPARE(source->EnumPins().size(), std::size_t(1));
    QCOMPARE(source->EnumPins().front()->name(), std::string("MC#Src-Video-OutPin"));
    source->setFrameSize(321, 240);
    YOVideoStream *pin = source->stream();
    const struct {
        std::uint32_t subtype;
        int bits;
        std::uint32_t size;
    } expected[] = {{SUBTYPE_RGB32, 32, 321 * 4 * 240}, {SUBTYPE_RGB24, 24, 964 * 240}};
    // Position 0 must be RGB32 and position 1 RGB24, each of which the pin itself accepts again.
    for (int position = 0; position < 2; ++position) {
        MediaType t;
        QCOMPARE(pin->GetMediaType(position, &t), S_OK);
        VideoInfoHeader vih;
        QVERIFY(t.readVideoInfo(&vih));
        QCOMPARE(t.majortype, MajorType::Video);
        QCOMPARE(t.subtype, expected[position].subtype);
        QVERIFY(t.bFixedSizeSamples);
        QVERIFY(!t.bTemporalCompression);
        QCOMPARE(t.lSampleSize, expected[position].size);
        QCOMPARE(vih.bmiHeader.biSize, 40u);
        QCOMPARE(vih.bmiHeader.biWidth, 321);
        QCOMPARE(vih.bmiHeader.biHeight, 240); // positive: bottom-up
        QCOMPARE(int(vih.bmiHeader.biBitCount), expected[position].bits);
        QCOMPARE(vih.bmiHeader.biCompression, BI_RGB);
        QCOMPARE(vih.bmiHeader.biSizeImage, expected[position].size);
        QCOMPARE(vih.AvgTimePerFrame, std::int64_t(0));
        QCOMPARE(pin->CheckMediaType(t), S_OK);
    }
    MediaType t;
    // Past the end gives VFW_S_NO_MORE_ITEMS, a success code; a negative position is an error.
    QCOMPARE(pin->GetMediaType(2, &t), VFW_S_NO_MORE_ITEMS);
    QCOMPARE(pin->GetMediaType(-1, &t), E_INVALIDARG);
}

void TestVideoSrc::checkMediaType_data()
{
    // Kinds: 0 as built, 1 not video, 2 variable-size samples, 3 no format block, 4 a short
    // block, 5 a compressed subtype, 6 a bit count that is not the subtype's.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("RGB32 20 x 20") << 0 << 20 << 20 << 32 << true;
    QTest::newRow("RGB24 20 x 20") << 0 << 20 << 20 << 24 << true;
    // A side of 19 in either direction is refused, while 20 x 20 is accepted.
    QTest::newRow("19 x 100") << 0 << 19 << 100 << 32 << false;
    QTest::newRow("100 x 19") << 0 << 100 << 19 << 32 << false;
    QTest::newRow("not video") << 1 << 64 << 64 << 32 << false;
    QTest::newRow("variable size") << 2 << 64 << 64 << 32 << false;
    QTest::newRow("no format") << 3 << 64 << 64 << 32 << false;
    QTest::newRow("short format") << 4 << 64 << 64 << 32 << false;
    // 24 bits makes the starting subtype RGB24, which case 5 then replaces.
    QTest::newRow("compressed") << 5 << 64 << 64 << 24 << false;
    // 16 bits picks SUBTYPE_RGB32 on the next line, so the subtype and the bit count disagree;
    // kind 6 changes nothing else.
    QTest::newRow("wrong bit count") << 6 << 64 << 64 << 16 << false;
}

void TestVideoSrc::checkMediaType()
{
    QFETCH(int, kind);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bits);
    QFETCH(bool, accepted);
    MediaType t = rgbType(bits == 24 ? SUBTYPE_RGB24 : SUBTYPE_RGB32, bits, width, height);
    switch (kind) {
    case 1: t.majortype = MajorType::Stream; break;
    case 2: t.bFixedSizeSamples = false; break;
    // Both the format type and the block are cleared.
    case 3: t.formattype = FormatType::None; t.format.clear(); break;
    // One byte short of a whole VideoInfoHeader.
    case 4: t.format.resize(sizeof(VideoInfoHeader) - 1); break;
    case 5: t.subtype = fourcc('M', 'J', 'P', 'G'); break;
    default: break;
    }
    auto source = YOVideoSrcFilter::CreateInstance(nullptr);
    QCOMPARE(source->stream()->CheckMediaType(t), accepted ? S_OK : E_INVALIDARG);
}

// A width of 321 gives 963-byte rows, which need one pad byte to reach 964.
void TestVideoSrc::packs24BitRows()
{
    Harness h(321, 20, /*rgb32=*/false);
    QCOMPARE(h.connected, S_OK);
    QCOMPARE(h.pin()->ConnectionMediaType().subtype, SUBTYPE_RGB24);
    QCOMPARE(h.graph->Run(), S_OK);
    Frame f(321, 20, 5);
    QCOMPARE(h.source->deliverFrame(&f.image, 0, 0.04), S_OK);
    h.source->endOfStream();
    h.graph->StopWhenReady();
    QCOMPARE(h.samples().size(), std::size_t(1));
    const QByteArray data = h.samples()[0].data;
    // 964 * 20 = 19,280 bytes. The loop below checks the three colour bytes of each pixel, row by
    // row in frame order, and skips the pad byte.
    QCOMPARE(data.size(), 964 * 20);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 321; ++c)
            for (int b = 0; b < 3; ++b)
                QCOMPARE(std::uint8_t(data[r * 964 + c * 3 + b]), f.pixels[(std::size_t(r) * 321 + c) * 4 + b]);
}

// 4100 * 4100 * 4 = 67,240,000 bytes, above 64 MB (67,108,864).
void TestVideoSrc::largeFrameWaitsForTheSample()
{
    // Above 64 MB a frame goes only into the streaming thread's sample, never into a copy of
    // the pin's own: while the sink still holds the last frame, the next one waits.
    const int width = 4100, height = 4100;
    Harness h(width, height);
    QCOMPARE(h.connected, S_OK);
    h.sink->input->gated = true;
    QCOMPARE(h.graph->Run(), S_OK);
    const Frame first(width, height, 1);
    const Frame second(width, height, 2);
    QCOMPARE(h.source->deliverFrame(&first.image, 0, 0.04), S_OK);
    // Runs on a thread of its own because this call is expected to block.
    auto next = std::async(std::launch::async, [&] { return h.source->deliverFrame(&second.image, 0.04, 0.08); });
    // True when the second delivery was still blocked after 300 ms.
    const bool waited = next.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
    // Opened before the check, so the pending delivery and the streaming thread finish even if the
    // check fails.
    h.sink->input->allow(2);
    QVERIFY(waited);
    QCOMPARE(next.get(), S_OK);
    h.source->endOfStream();
    h.graph->StopWhenReady();
    const auto samples = h.samples();
    QCOMPARE(samples.size(), std::size_t(2));
    const std::size_t bytes = first.pixels.size();
    // fromRawData compares against the frame bytes without copying 67 MB.
    QVERIFY(samples[0].data == QByteArray::fromRawData(reinterpret_cast<const char *>(first.pixels.data()), qsizetype(bytes)));
    QVERIFY(samples[1].data == QByteArray::fromRawData(reinterpret_cast<const char *>(second.pixels.data()), qsizetype(bytes)));
}

void TestVideoSrc::bufferSize()
{
    Harness h(64, 48);
    QCOMPARE(h.connected, S_OK);
    QCOMPARE(h.pin()->allocator() != nullptr, true);
    MemAllocator fair;
    AllocatorProperties request;
    request.cbAlign = 16;
    request.cbPrefix = 8;
    // A 64 x 48 RGB32 frame is 12,288 bytes. The pin asks for one such buffer and keeps the
    // caller's alignment and prefix.
    QCOMPARE(h.pin()->DecideBufferSize(&fair, &request), S_OK);
    QCOMPARE(request.cBuffers, 1L);
    QCOMPARE(request.cbBuffer, 64L * 48 * 4);
    QCOMPARE(request.cbAlign, 16L);
    QCOMPARE(request.cbPrefix, 8L);
    StingyAllocator stingy;
    AllocatorProperties again;
    // The stingy allocator grants 12,287 bytes, and the pin must refuse that.
    QCOMPARE(h.pin()->DecideBufferSize(&stingy, &again), E_FAIL);
}

void TestVideoSrc::endOfStreamEndsStream()
{
    Harness h(20, 20);
    QCOMPARE(h.graph->Run(), S_OK);
    Frame f(20, 20, 1);
    QCOMPARE(h.source->deliverFrame(&f.image, 0, 0.04), S_OK);
    h.source->endOfStream();
    // The streaming thread's next FillBuffer returns S_FALSE: the end goes downstream.
    QTRY_COMPARE(h.sink->input->endOfStreams.load(), 1);
    // After the end of stream, frames are refused and none reaches the sink.
    QCOMPARE(h.source->deliverFrame(&f.image, 0.04, 0.08), E_FAIL);
    h.graph->StopWhenReady();
    QCOMPARE(h.samples().size(), std::size_t(1));
}

void TestVideoSrc::refusesUnfitFrames()
{
    Harness h(40, 30);
    QCOMPARE(h.graph->Run(), S_OK);
    Frame other(41, 30, 0);
    // 41 columns do not match the 40 the pin was given. Neither this frame nor the null one is
    // delivered; only the fitting frame is.
    QCOMPARE(h.source->deliverFrame(&other.image, 0, 0.04), VFW_E_TYPE_NOT_ACCEPTED);
    QCOMPARE(h.source->deliverFrame(nullptr, 0, 0.04), E_POINTER);
    Frame right(40, 30, 0);
    QCOMPARE(h.source->deliverFrame(&right.image, 0, 0.04), S_OK);
    h.source->endOfStream();
    h.graph->StopWhenReady();
    QCOMPARE(h.samples().size(), std::size_t(1));
}

void TestVideoSrc::waitsEndWhenStreamingStops_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("never started") << "never" << int(VFW_E_NOT_RUNNING);
    QTest::newRow("delivery fails") << "refuse" << int(E_ACCESSDENIED);
    QTest::newRow("graph stopped") << "stop" << int(VFW_E_NOT_RUNNING);
}

void TestVideoSrc::waitsEndWhenStreamingStops()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    Harness h(20, 20);
    QCOMPARE(h.connected, S_OK);
    // The third sample fails with E_ACCESSDENIED; only the "refuse" row keeps streaming long
    // enough to reach it.
    h.sink->input->failAt = 2;
    if (how != QLatin1String("never"))
        QCOMPARE(h.graph->Run(), S_OK);
    if (how == QLatin1String("stop"))
        QCOMPARE(h.graph->Stop(), S_OK);

    // The GUI thread keeps handing frames; once nobody takes them, the call says so.
    auto source = h.source;
    auto result = std::make_shared<HRESULT>(S_OK);
    QVERIFY(returnsInTime([source, result] {
        Frame f(20, 20, 0);
        // Stops at the first result other than S_OK, after at most 10 frames.
        for (int k = 0; k < 10 && *result == S_OK; ++k)
            *result = source->deliverFrame(&f.image, k / 25.0, (k + 1) / 25.0);
    }));
    QCOMPARE(int(*result), expected);
    // endOfStream must also return, even though no one takes data any more.
    QVERIFY(returnsInTime([source] { source->endOfStream(); }));
    Frame f(20, 20, 0);
    QCOMPARE(h.source->deliverFrame(&f.image, 1, 2), E_FAIL);
    h.graph->StopWhenReady();
    // At most two samples arrive, because the third one fails.
    QVERIFY(h.samples().size() <= 2);
}

QTEST_MAIN(TestVideoSrc)
#include "tst_videosrc.moc"
