// The media-graph layer below the AVI writer: connecting, running order, the allocator, the
// multiplexer with 24-bit rows, the compressor category and the result texts.

#include "media/capturegraphbuilder.h"
#include "media/compressorcategory.h"
#include "media/frametime.h"
#include "media/sourcefilter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace media;

namespace {

// Log shared by every RecordingFilter in the process. Only the running-order test clears and reads
// it, so other tests may leave entries behind.
std::vector<std::string> events;

// Records the call before passing it on to the base, so the log shows the order in which the graph
// called each filter even if the base call fails.
class RecordingFilter : public BaseFilter
{
public:
    using BaseFilter::BaseFilter;
    HRESULT Run() override
    {
        events.push_back("run " + name());
        return BaseFilter::Run();
    }
    HRESULT Stop() override
    {
        events.push_back("stop " + name());
        return BaseFilter::Stop();
    }
};

// Input pin that takes any media type and drops every sample it gets.
class AnyInput : public InputPin
{
public:
    explicit AnyInput(BaseFilter *f) : InputPin(f, "in") {}
    HRESULT CheckMediaType(const MediaType &) override { return S_OK; }
    HRESULT Receive(MediaSample *) override { return S_OK; }
};

// Output pin that offers exactly one media type, a video type with all other fields at their
// defaults, and sizes no buffers.
class OneTypeOutput : public OutputPin
{
public:
    explicit OneTypeOutput(BaseFilter *f) : OutputPin(f, "out") {}
    HRESULT CheckMediaType(const MediaType &) override { return S_OK; }
    HRESULT GetMediaType(int position, MediaType *type) override
    {
        // Position 0 is the only type. A negative position is refused as an argument error, and
        // any higher one reports that the list has run out.
        if (position != 0)
            return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        *type = MediaType();
        type->majortype = MajorType::Video;
        return S_OK;
    }
    HRESULT DecideBufferSize(MemAllocator *, AllocatorProperties *) override { return S_OK; }
};

// A filter with an input and an output pin, recording when it runs and stops.
class Stage : public RecordingFilter
{
public:
    // The pins are made together and reported back through in and out, which the tests then hand
    // to Connect and check with ConnectedTo.
    explicit Stage(std::string name) : RecordingFilter(std::move(name))
    {
        addInputAndOutput<AnyInput, OneTypeOutput>(static_cast<BaseFilter *>(this), &in, &out);
    }
    InputPin *in;
    OutputPin *out;
};

// Pushes prepared 24-bit frames (rows bottom-up, padded to 4 bytes) from its streaming thread.
class Rgb24Stream : public SourceStream
{
public:
    // width and height must be set before the pin connects, because GetMediaType and
    // DecideBufferSize read them. frames must be filled before the graph runs.
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    // Written on the streaming thread and polled by the test thread, hence atomic.
    std::atomic<bool> finished{false};

    explicit Rgb24Stream(SourceFilter *f) : SourceStream(f, "out") {}
    // Inactive() is called here in the derived destructor, while frames and next still exist.
    ~Rgb24Stream() override { Inactive(); }
    HRESULT CheckMediaType(const MediaType &t) override { return isUncompressedRgb(t) ? S_OK : E_INVALIDARG; }
    // Offers a single RGB24 type with fixed-size samples. Its image size comes from dibImageSize,
    // so it matches the padded frames the test builds.
    HRESULT GetMediaType(int position, MediaType *t) override
    {
        if (position != 0)
            return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        *t = MediaType();
        t->majortype = MajorType::Video;
        t->subtype = SUBTYPE_RGB24;
        t->bFixedSizeSamples = true;
        t->allocVideoInfo();
        VideoInfoHeader vih{};
        // The height is positive, which is the DIB convention for rows stored bottom-up. The test
        // fills row 0 as the bottom line to match.
        vih.bmiHeader = {40, width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        vih.bmiHeader.biSizeImage = std::uint32_t(dibImageSize(vih.bmiHeader));
        t->writeVideoInfo(vih);
        return S_OK;
    }
    // One buffer holding one whole padded frame: 321 pixels × 3 bytes = 963, padded to 964, times
    // 21 rows. The actual properties granted are not checked.
    HRESULT DecideBufferSize(MemAllocator *a, AllocatorProperties *p) override
    {
        p->cBuffers = 1;
        p->cbBuffer = long(dibRowBytes(width, 24) * height);
        AllocatorProperties actual;
        return a->SetProperties(*p, &actual);
    }

protected:
    // Called once for each sample. When every frame has been handed out it sets finished and
    // returns S_FALSE instead of filling the sample.
    HRESULT FillBuffer(MediaSample *sample) override
    {
        if (next == frames.size()) {
            finished = true;
            return S_FALSE;
        }
        std::memcpy(sample->GetPointer(), frames[next].data(), frames[next].size());
        sample->SetActualDataLength(long(frames[next].size()));
        // Frame k spans k×400000 to (k+1)×400000. frameTimeBase maps that duration to 1/25, which
        // is the 25 frames a second the AVI test later reads back.
        sample->SetTime(std::int64_t(next) * 400000, std::int64_t(next + 1) * 400000);
        ++next;
        return S_OK;
    }

private:
    // Index of the next frame to send. Only FillBuffer reads or changes it.
    std::size_t next = 0;
};

// Source filter with exactly one pin, a Rgb24Stream. AddPin takes ownership, so stream stays
// usable for as long as the filter lives.
class Rgb24Source : public SourceFilter
{
public:
    Rgb24Stream *stream;
    Rgb24Source() : SourceFilter("source")
    {
        auto pin = std::make_unique<Rgb24Stream>(this);
        stream = pin.get();
        AddPin(std::move(pin));
    }
};

} // namespace

// Each kind of bad request has its own result: a null pin, an input given where the output
// belongs, a pin of a filter never added, and a second connect of a linked pin. A successful
// connect also removes the output from findUnconnectedPin's answers.
TEST(Graph, ConnectRefusesWrongPins)
{
    FilterGraph graph;
    auto a = std::make_shared<Stage>("a");
    auto b = std::make_shared<Stage>("b");
    auto outsider = std::make_shared<Stage>("outsider");
    ASSERT_EQ(graph.AddFilter(a), S_OK);
    ASSERT_EQ(graph.AddFilter(b), S_OK);
    EXPECT_EQ(graph.Connect(nullptr, b->in), E_POINTER);
    EXPECT_EQ(graph.Connect(b->in, a->out), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(graph.Connect(a->out, outsider->in), VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(findUnconnectedPin(a.get(), PinDirection::Output), a->out);
    ASSERT_EQ(graph.Connect(a->out, b->in), S_OK);
    EXPECT_EQ(a->out->ConnectedTo(), b->in);
    EXPECT_EQ(findUnconnectedPin(a.get(), PinDirection::Output), nullptr);
    EXPECT_EQ(graph.Connect(a->out, b->in), VFW_E_ALREADY_CONNECTED);
}

// Filters are added tail, head, middle, so the expected order cannot come from insertion order.
// Run starts every filter before the one feeding it, and stopping goes the other way.
TEST(Graph, RunsDownstreamFirstAndStopsUpstreamFirst)
{
    FilterGraph graph;
    auto tail = std::make_shared<Stage>("tail");
    auto head = std::make_shared<Stage>("head");
    auto middle = std::make_shared<Stage>("middle");
    // Added out of stream order on purpose.
    graph.AddFilter(tail);
    graph.AddFilter(head);
    graph.AddFilter(middle);
    ASSERT_EQ(graph.Connect(head->out, middle->in), S_OK);
    ASSERT_EQ(graph.Connect(middle->out, tail->in), S_OK);
    // Cleared here because the log is shared and may still hold entries from earlier tests.
    events.clear();
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_EQ(graph.StopWhenReady(), S_OK);
    EXPECT_EQ(events, (std::vector<std::string>{"run tail", "run middle", "run head", "stop head", "stop middle",
                                                "stop tail"}));
}

TEST(Allocator, GrantsRequestAndWakesWaiterOnDecommit)
{
    MemAllocator allocator;
    AllocatorProperties request{1, 1000, 64, 16}, actual;
    ASSERT_EQ(allocator.SetProperties(request, &actual), S_OK);
    EXPECT_EQ(actual.cBuffers, 1);
    EXPECT_EQ(actual.cbBuffer, 1000);
    ASSERT_EQ(allocator.Commit(), S_OK);
    MediaSample *first = nullptr;
    ASSERT_EQ(allocator.GetBuffer(&first), S_OK);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first->GetPointer()) % 64, 0u);
    EXPECT_EQ(first->GetSize(), 1000);

    // The one buffer is out: the next request waits until the allocator is decommitted.
    HRESULT waited = S_OK;
    // With the only buffer taken, this request has to wait. The 50 ms pause gives the waiter time
    // to block in GetBuffer before Decommit wakes it with VFW_E_NOT_COMMITTED.
    std::thread waiter([&] {
        MediaSample *second = nullptr;
        waited = allocator.GetBuffer(&second);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    allocator.Decommit();
    waiter.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
    // The first buffer is handed back only after decommitting, while it is still out.
    allocator.ReleaseBuffer(first);
}

TEST(AviMux, WritesPaddedBottomUp24BitRowsTheRightWayUp)
{
    // An odd width gives 963-byte rows padded to 964, so the padding has to be skipped both on
    // writing and on reading.
    const int width = 321, height = 21, count = 3;
    const std::string path = (std::filesystem::temp_directory_path() / "tk-media-rgb24.avi").string();
    std::remove(path.c_str());
    CaptureGraphBuilder builder;
    std::shared_ptr<BaseFilter> mux;
    ASSERT_EQ(builder.SetOutputFileName(OutputFormat::Avi, path, &mux), S_OK);
    std::shared_ptr<FilterGraph> graph;
    ASSERT_EQ(builder.GetFiltergraph(&graph), S_OK);
    auto source = std::make_shared<Rgb24Source>();
    source->stream->width = width;
    source->stream->height = height;
    const long stride = long(dibRowBytes(width, 24));
    for (int k = 0; k < count; ++k) {
        std::vector<std::uint8_t> frame(std::size_t(stride) * height, 0);
        // Byte value r×11 + c×(b+1) + k, kept to 8 bits, so rows, columns, channels and frames all
        // differ. For example row 2, column 5, channel 1 of frame 0 is 22 + 10 = 32. Padding bytes
        // stay 0.
        for (int r = 0; r < height; ++r) // row 0 is the bottom line
            for (int c = 0; c < width; ++c)
                for (int b = 0; b < 3; ++b)
                    frame[std::size_t(r) * stride + c * 3 + b] = std::uint8_t(r * 11 + c * (b + 1) + k);
        source->stream->frames.push_back(frame);
    }
    ASSERT_EQ(graph->AddFilter(source), S_OK);
    ASSERT_EQ(graph->Connect(findUnconnectedPin(source.get(), PinDirection::Output),
                             findUnconnectedPin(mux.get(), PinDirection::Input)),
              S_OK);
    // Polls for up to 1000 × 10 ms before stopping, so every frame has been sent before
    // StopWhenReady.
    ASSERT_EQ(graph->Run(), S_OK);
    for (int wait = 0; wait < 1000 && !source->stream->finished; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(source->stream->finished);
    ASSERT_EQ(graph->StopWhenReady(), S_OK);

    AVFormatContext *format = nullptr;
    // The file: prefix makes libavformat read the path as a plain file rather than look for a
    // protocol name in it.
    ASSERT_EQ(avformat_open_input(&format, ("file:" + path).c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    AVStream *stream = format->streams[0];
    EXPECT_EQ(stream->codecpar->width, width);
    EXPECT_EQ(stream->codecpar->height, height);
    EXPECT_EQ(av_q2d(stream->avg_frame_rate), 25.0);
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int decoded = 0;
    while (av_read_frame(format, packet) >= 0) {
        ASSERT_EQ(avcodec_send_packet(decoder, packet), 0);
        av_packet_unref(packet);
        while (avcodec_receive_frame(decoder, frame) == 0) {
            ASSERT_EQ(frame->format, AV_PIX_FMT_BGR24);
            const auto &sent = source->stream->frames[std::size_t(decoded)];
            for (int y = 0; y < height; ++y) // decoded top line first
                ASSERT_EQ(std::memcmp(frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0],
                                      sent.data() + std::size_t(height - 1 - y) * stride, std::size_t(width) * 3),
                          0)
                    << "frame " << decoded << " line " << y;
            ++decoded;
        }
    }
    EXPECT_EQ(decoded, count);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    std::remove(path.c_str());
}

// Naming a file in a missing folder is accepted when the mux is set up. The failure only shows
// when the graph runs, and the graph is not left running.
TEST(AviMux, UnwritableFolderFailsRun)
{
    CaptureGraphBuilder builder;
    std::shared_ptr<BaseFilter> mux;
    ASSERT_EQ(builder.SetOutputFileName(OutputFormat::Avi, "/nonexistent-folder/x.avi", &mux), S_OK);
    std::shared_ptr<FilterGraph> graph;
    builder.GetFiltergraph(&graph);
    auto source = std::make_shared<Rgb24Source>();
    source->stream->width = source->stream->height = 32;
    graph->AddFilter(source);
    ASSERT_EQ(graph->Connect(findUnconnectedPin(source.get(), PinDirection::Output),
                             findUnconnectedPin(mux.get(), PinDirection::Input)),
              S_OK);
    // The failed Run must give the path error itself, not a generic failure.
    EXPECT_EQ(graph->Run(), VFW_E_PATH_NOT_FOUND);
    EXPECT_FALSE(graph->isRunning());
}

// Each entry must bind by its display name to a filter named with its friendly name. An entry
// counts as lossless when its friendly name contains "lossless".
TEST(Compressors, CategoryHasLosslessAndLossyAndBindsOnlyItsNames)
{
    const auto list = videoCompressorCategory();
    bool lossless = false, lossy = false;
    for (const auto &entry : list) {
        std::shared_ptr<BaseFilter> filter;
        EXPECT_EQ(bindCompressor(entry.displayName, &filter), S_OK) << entry.displayName;
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->name(), entry.friendlyName);
        (entry.friendlyName.find("lossless") != std::string::npos ? lossless : lossy) = true;
    }
    EXPECT_TRUE(lossless);
    EXPECT_TRUE(lossy);
    std::shared_ptr<BaseFilter> none;
    // Unknown names and the empty name both fail the same way, and the output pointer stays empty.
    EXPECT_EQ(bindCompressor("video-compressor:no-such", &none), VFW_E_COMPRESSOR_NOT_FOUND);
    EXPECT_EQ(bindCompressor("", &none), VFW_E_COMPRESSOR_NOT_FOUND);
    EXPECT_FALSE(none);
}

// compressorTakes answers for a size, field setting and frame rate without coding a frame. Each
// pair of rows sits on either side of one encoder's limit.
TEST(Compressors, TakeWhatTheirEncodersTakeAtTheEdges)
{
    // Each side of a limit, asked without coding a frame.
    const struct {
        const char *encoder;
        int width, height, fields;
        HRESULT expected;
    } cases[] = {
        {"mpeg4", 8190, 64, 0, S_OK},
        {"mpeg4", 8192, 64, 0, VFW_E_SIZE_NOT_CODED},
        {"mpeg4", 64, 8192, 0, VFW_E_SIZE_NOT_CODED},
        {"libx264", 16254, 16254, 0, S_OK},
        {"libx264", 32766, 64, 0, VFW_E_SIZE_NOT_CODED},
        {"libx264", 321, 240, 0, VFW_E_ODD_FRAME_SIZE},
        {"libx264", 320, 242, 1, VFW_E_FIELD_HEIGHT},
        // 12 bytes a pixel set aside for a packet of at most INT_MAX bytes.
        {"huffyuv", 13377, 13377, 0, S_OK},
        {"huffyuv", 13378, 13378, 0, VFW_E_SIZE_NOT_CODED},
        {"mjpeg", 16255, 16256, 0, S_OK}, // the encoder takes it; the decoders do not (the panel's check)
        {"ffv1", 32767, 16, 0, S_OK},
        {"ffv1", 32767, 32767, 0, VFW_E_SIZE_NOT_CODED}, // more pixels than libavcodec takes
    };
    // Encoders that this libavcodec build cannot bind are skipped, so the test passes with any
    // subset of them.
    for (const auto &c : cases) {
        const std::string name = std::string("video-compressor:") + c.encoder;
        std::shared_ptr<BaseFilter> filter;
        if (bindCompressor(name, &filter) != S_OK)
            continue; // not in this libavcodec
        // The answer is the caller's to put in words: the encoder's own complaint is not printed.
        testing::internal::CaptureStderr();
        // stderr is captured around the call and must come back empty: a refused size gets its
        // result code but no encoder log lines.
        EXPECT_EQ(compressorTakes(name, c.width, c.height, c.fields, AVRational{1, 25}), c.expected)
            << c.encoder << " " << c.width << " x " << c.height;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.encoder << " " << c.width << " x " << c.height;
    }
    // MPEG-4 writes the rate's denominator in 16 bits: a rate that needs more comes near.
    EXPECT_EQ(compressorTakes("video-compressor:mpeg4", 320, 240, 0, AVRational{1001, 120000}), S_OK);
}

// A zero duration falls back to 1/25. av_cmp_q compares values, so an equal rational in other
// terms would also pass.
TEST(FrameTime, TimeBaseFromFrameDuration)
{
    const struct {
        std::int64_t duration;
        AVRational expected;
    } cases[] = {{400000, {1, 25}}, {333667, {100, 2997}}, {333333, {1, 30}}, {800000, {2, 25}}, {0, {1, 25}}};
    for (const auto &c : cases) {
        const AVRational tb = frameTimeBase(c.duration);
        // av_cmp_q returns 0 only when the two rationals are equal in value.
        EXPECT_EQ(av_cmp_q(tb, c.expected), 0) << c.duration << " gave " << tb.num << "/" << tb.den;
    }
}

// Each failure code listed must have a text of more than ten characters.
TEST(ErrorText, EveryFailureHasText)
{
    for (HRESULT hr : {E_UNEXPECTED, E_POINTER, E_FAIL, E_ACCESSDENIED, E_OUTOFMEMORY, E_INVALIDARG,
                       VFW_E_INVALID_DIRECTION, VFW_E_ALREADY_CONNECTED, VFW_E_NOT_CONNECTED,
                       VFW_E_NO_ACCEPTABLE_TYPES, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_NOT_COMMITTED, VFW_E_NOT_IN_GRAPH,
                       VFW_E_NOT_RUNNING, VFW_E_COMPRESSOR_NOT_FOUND, VFW_E_ENCODER_FAILED, VFW_E_FILE_OPEN_FAILED,
                       VFW_E_FILE_WRITE_FAILED, VFW_E_PATH_NOT_FOUND, VFW_E_PATH_TOO_LONG, VFW_E_ODD_FRAME_SIZE,
                       VFW_E_FIELD_HEIGHT, VFW_E_SIZE_NOT_CODED}) {
        ASSERT_NE(errorText(hr), nullptr) << std::hex << hr;
        EXPECT_GT(std::strlen(errorText(hr)), 10u);
    }
    // A code the table does not know gives a null text rather than a placeholder.
    EXPECT_EQ(errorText(HRESULT(0x80991234)), nullptr);
}
