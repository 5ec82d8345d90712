/*
 * Writes a video stream into an AVI file through libavformat, as two filters in a graph. AviMux
 * takes samples on its input pin, writes the header when the first sample arrives (or at Stop if
 * none came), and hands each sample to av_write_frame as one packet. Its output pin connects to a
 * FileWriter, whose AVIOContext writes through a POSIX file descriptor. The FileWriter must run
 * first: it opens the file and creates that context in Run, and AviMux::Run refuses to start
 * without it. The muxer borrows the writer's context, and at Stop the writer flushes, truncates
 * and closes the file.
 */
#include "media/avimux.h"

#include "media/frametime.h"
#include "picture/pictureconverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace media {

// Maps libavformat's negated errno codes to HRESULTs; every other code, other errnos included,
// gives `fallback`.
HRESULT hresultFromAVError(int error, HRESULT fallback)
{
    switch (error) {
    case AVERROR(ENOMEM): return E_OUTOFMEMORY;
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR(EROFS): return E_ACCESSDENIED;
    case AVERROR(ENOENT):
    case AVERROR(ENOTDIR): return VFW_E_PATH_NOT_FOUND;
    case AVERROR(ENAMETOOLONG): return VFW_E_PATH_TOO_LONG;
    default: return fallback;
    }
}

namespace {

class FileWriterInput : public InputPin
{
public:
    explicit FileWriterInput(BaseFilter *filter) : InputPin(filter, "in") {}
    // Only a byte-stream connection is accepted, the one type AviMuxOutput offers.
    HRESULT CheckMediaType(const MediaType &type) override
    {
        return type.majortype == MajorType::Stream ? S_OK : E_INVALIDARG;
    }
    // The multiplexer writes through the file itself, never in samples.
    HRESULT Receive(MediaSample *) override { return E_UNEXPECTED; }
};

class AviMuxOutput : public OutputPin
{
public:
    explicit AviMuxOutput(BaseFilter *filter) : OutputPin(filter, "AVI Out") {}
    HRESULT CheckMediaType(const MediaType &type) override
    {
        return type.majortype == MajorType::Stream ? S_OK : E_INVALIDARG;
    }
    // Exactly one type is offered, at position 0: a blank type with only majortype set to Stream.
    HRESULT GetMediaType(int position, MediaType *type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = MediaType();
        type->majortype = MajorType::Stream;
        return S_OK;
    }
    // Nothing to allocate, since no samples travel over this connection.
    HRESULT DecideBufferSize(MemAllocator *, AllocatorProperties *) override { return S_OK; }
};

bool isRawRgb(const MediaType &type)
{
    return type.subtype == SUBTYPE_RGB32 || type.subtype == SUBTYPE_RGB24;
}

} // namespace

class AviMuxInput : public InputPin
{
public:
    explicit AviMuxInput(AviMux *mux) : InputPin(mux, "Input 01"), m_mux(mux) {}

    // Uncompressed RGB must read as video and fit in one packet. Any other type must read as
    // video, must not carry a raw RGB subtype, and must have a subtype that the RIFF video tag
    // table maps to a codec; an unknown subtype gives E_INVALIDARG.
    HRESULT CheckMediaType(const MediaType &type) override
    {
        VideoInfoHeader vih;
        // A packet holds at most INT_MAX bytes: a larger uncompressed frame would be cut to a
        // negative size on its way into the file, so such a type is refused at connection.
        if (isUncompressedRgb(type))
            return readVideoType(type, &vih) && dibImageSize(vih.bmiHeader) <= INT_MAX ? S_OK : E_INVALIDARG;
        if (!readVideoType(type, &vih) || isRawRgb(type))
            return E_INVALIDARG;
        return av_codec_get_id(tags(), type.subtype) != AV_CODEC_ID_NONE ? S_OK : E_INVALIDARG;
    }
    HRESULT SetMediaType(const MediaType &type) override
    {
        // The type is kept on the multiplexer, where writeHeader reads it when the first sample
        // comes.
        m_mux->m_format = type;
        return BasePin::SetMediaType(type);
    }
    HRESULT Receive(MediaSample *sample) override { return m_mux->receive(sample); }

    // A null-terminated list holding libavformat's RIFF video tag table, the form av_codec_get_id
    // takes.
    static const AVCodecTag *const *tags()
    {
        static const AVCodecTag *const list[] = {avformat_get_riff_video_tags(), nullptr};
        return list;
    }

private:
    AviMux *m_mux;
};

FileWriter::FileWriter(std::string fileName) : BaseFilter("File Writer"), m_fileName(std::move(fileName))
{
    AddPin(std::make_unique<FileWriterInput>(this));
}

FileWriter::~FileWriter()
{
    closeFile();
}

// The AVIO write callback loops until all `size` bytes are written, retrying after EINTR and after
// short writes. It tracks the current offset and the furthest byte written, m_end, which seek and
// Stop's truncation use. On failure it records errno and returns it as an AVERROR.
int FileWriter::writePacket(void *opaque, std::uint8_t *data, int size)
{
    auto *self = static_cast<FileWriter *>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->m_fd, data + done, std::size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            self->noteSystemError(errno);
            return AVERROR(errno);
        }
        done += int(n);
        self->m_position += n;
        self->m_end = std::max(self->m_end, self->m_position);
    }
    return size;
}

std::int64_t FileWriter::seek(void *opaque, std::int64_t offset, int whence)
{
    auto *self = static_cast<FileWriter *>(opaque);
    // AVSEEK_FORCE is stripped, and a size query is answered with m_end rather than the file's
    // size.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return self->m_end;
    // The end is that of what this export wrote: an old file's longer tail is not there.
    if (whence == SEEK_END) {
        // With m_end at 2000, SEEK_END with offset -8 becomes SEEK_SET to 1992.
        offset += self->m_end;
        whence = SEEK_SET;
    }
    const off_t to = ::lseek(self->m_fd, off_t(offset), whence);
    if (to < 0) {
        self->noteSystemError(errno);
        return AVERROR(errno);
    }
    self->m_position = to;
    return to;
}

HRESULT FileWriter::Run()
{
    // The file is opened only when no context exists yet, and without O_TRUNC: old content is
    // overwritten in place, and Stop cuts off any longer tail.
    if (!m_io) {
        m_systemError = 0;
        m_fd = ::open(m_fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0) {
            noteSystemError(errno);
            return hresultFromAVError(AVERROR(errno), VFW_E_FILE_OPEN_FAILED);
        }
        m_position = m_end = 0;
        struct stat info {};
        // A FIFO gets no seek callback, so libavformat treats the output as not seekable.
        const bool pipe = ::fstat(m_fd, &info) == 0 && S_ISFIFO(info.st_mode);
        constexpr int kBufferSize = 256 * 1024;
        auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
        m_io = buffer ? avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &FileWriter::writePacket,
                                           pipe ? nullptr : &FileWriter::seek)
                      : nullptr;
        // When either allocation fails, the buffer (possibly null) is freed and the descriptor
        // closed before returning.
        if (!m_io) {
            av_free(buffer);
            closeFile();
            return E_OUTOFMEMORY;
        }
    }
    return BaseFilter::Run();
}

HRESULT FileWriter::Stop()
{
    HRESULT hr = S_OK;
    if (m_io) {
        // A failed write callback leaves a negative error on the context, which is checked after
        // the flush.
        avio_flush(m_io);
        if (m_io->error < 0)
            hr = VFW_E_FILE_WRITE_FAILED;
        struct stat info {};
        // Only a regular file longer than what this run wrote is truncated, to m_end.
        if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > m_end
            && ::ftruncate(m_fd, off_t(m_end)) != 0) {
            noteSystemError(errno);
            hr = VFW_E_FILE_WRITE_FAILED;
        }
        if (!closeFile())
            hr = VFW_E_FILE_WRITE_FAILED;
    }
    BaseFilter::Stop();
    return hr;
}

bool FileWriter::closeFile()
{
    if (m_io) {
        // The context's current buffer is freed through m_io->buffer, because libavformat may have
        // replaced the one passed in.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    // A descriptor already at -1 counts as closed; m_fd is -1 afterwards either way, so a second
    // call only returns true.
    const bool closed = m_fd < 0 || ::close(m_fd) == 0;
    if (!closed)
        noteSystemError(errno);
    m_fd = -1;
    return closed;
}

void FileWriter::noteSystemError(int error)
{
    // Only the first error is kept: the exchange succeeds only while the stored value is still 0,
    // and Run resets it.
    int none = 0;
    m_systemError.compare_exchange_strong(none, error);
}

AviMux::AviMux() : BaseFilter("AVI Mux")
{
    addInputAndOutput<AviMuxInput, AviMuxOutput>(this, &m_input, &m_output);
}

AviMux::~AviMux()
{
    // Frees the muxer context without writing a trailer.
    closeMuxer();
}

HRESULT AviMux::Run()
{
    // The output must lead to a FileWriter that already has a stream, and the input must be
    // connected. The per-run state is then reset.
    auto *writer = m_output->ConnectedTo() ? dynamic_cast<FileWriter *>(m_output->ConnectedTo()->filter()) : nullptr;
    if (!writer || !writer->stream() || !m_input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    m_lastPts = -1;
    m_packets = 0;
    m_completed = false;
    m_writeError = S_OK;
    return BaseFilter::Run();
}

// Builds an AVI context over the writer's stream from the connected format. The first sample's
// duration is used only when the format gives no AvgTimePerFrame.
HRESULT AviMux::writeHeader(std::int64_t firstDuration)
{
    auto *writer = dynamic_cast<FileWriter *>(m_output->ConnectedTo()->filter());
    VideoInfoHeader vih;
    if (!m_format.readVideoInfo(&vih))
        return VFW_E_NOT_CONNECTED;

    if (avformat_alloc_output_context2(&m_muxer, nullptr, "avi", nullptr) < 0 || !m_muxer)
        return E_OUTOFMEMORY;
    m_muxer->pb = writer->stream();
    // The file's buffer goes out when full, not after every packet: small frames are written
    // in few calls.
    m_muxer->flush_packets = 0;
    m_stream = avformat_new_stream(m_muxer, nullptr);
    if (!m_stream)
        return E_OUTOFMEMORY;

    // The exact rate when the stream has one; the frame duration in 100 ns units is only close.
    const std::int64_t duration = vih.AvgTimePerFrame > 0 ? vih.AvgTimePerFrame : firstDuration;
    const AVRational tb = frameTime(m_format.rateNum, m_format.rateDen, duration);
    // Each packet lasts one tick, so the time base is the frame time and the frame rate is its
    // inverse.
    m_stream->time_base = tb;
    m_stream->avg_frame_rate = av_inv_q(tb);

    AVCodecParameters *par = m_stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->field_order = picture::fieldOrder(m_format.fieldOrder);
    // Square pixels. With an aspect the muxer writes the OpenDML video properties header, the
    // file's one place for whether the frames hold fields and which comes first; it takes
    // them from the field order.
    par->sample_aspect_ratio = m_stream->sample_aspect_ratio = AVRational{1, 1};
    par->width = vih.bmiHeader.biWidth;
    // A negative DIB height means top-down rows; the stored height is always positive.
    par->height = vih.bmiHeader.biHeight < 0 ? -vih.bmiHeader.biHeight : vih.bmiHeader.biHeight;
    par->bits_per_coded_sample = vih.bmiHeader.biBitCount;
    AVDictionary *options = nullptr;
    if (isRawRgb(m_format)) {
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        // Tag 0 leaves the choice of tag for raw video to the muxer.
        par->codec_tag = 0;
        // Our rows come bottom-up; say so in the header rather than turning every frame over.
        if (vih.bmiHeader.biHeight > 0)
            av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    } else {
        par->codec_id = av_codec_get_id(AviMuxInput::tags(), m_format.subtype);
        par->codec_tag = m_format.subtype;
        if (const std::size_t extra = m_format.extraSize()) {
            // The extra data gets AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes after it, as
            // libavcodec requires.
            par->extradata = static_cast<std::uint8_t *>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata)
                return E_OUTOFMEMORY;
            std::memcpy(par->extradata, m_format.extraData(), extra);
            par->extradata_size = int(extra);
        }
    }
    const int err = avformat_write_header(m_muxer, &options);
    // Frees any options the header write did not consume.
    av_dict_free(&options);
    if (err < 0)
        return hresultFromAVError(err, VFW_E_FILE_WRITE_FAILED);
    return S_OK;
}

// Refuses samples when the filter is not running, and every sample after an earlier failure,
// because the error stays in m_writeError. A format change is accepted only before the header is
// written.
HRESULT AviMux::receive(MediaSample *sample)
{
    if (m_state != State::Running)
        return VFW_E_NOT_RUNNING;
    if (failed(m_writeError))
        return m_writeError;
    if (const MediaType *changed = sample->GetMediaType()) {
        if (m_muxer) // the header is out: the format can no longer change
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_format = *changed;
    }
    std::int64_t start = 0, stop = 0;
    const bool timed = sample->GetTime(&start, &stop) == S_OK;
    if (!m_muxer) {
        // The header goes out with the first sample; an untimed sample passes 0 as its duration.
        const HRESULT hr = writeHeader(timed ? stop - start : 0);
        if (failed(hr)) {
            // A failed header leaves a partly built context, which is dropped here.
            closeMuxer();
            return m_writeError = hr;
        }
    }

    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return E_OUTOFMEMORY;
    // The packet borrows the sample's buffer without a reference, so av_packet_free leaves the
    // data alone.
    packet->data = sample->GetPointer();
    packet->size = int(sample->GetActualDataLength());
    packet->stream_index = 0;
    // An untimed sample passes no start time; the previous pts goes in as well.
    const std::int64_t pts = risingPts(timed ? &start : nullptr, m_stream->time_base, m_lastPts);
    packet->pts = packet->dts = pts;
    packet->duration = 1;
    // Every frame is marked as a key frame when the format has no temporal compression.
    if (sample->IsSyncPoint() || !m_format.bTemporalCompression)
        packet->flags |= AV_PKT_FLAG_KEY;
    const int err = av_write_frame(m_muxer, packet);
    av_packet_free(&packet);
    if (err < 0)
        return m_writeError = hresultFromAVError(err, VFW_E_FILE_WRITE_FAILED);
    // The previous pts moves forward only after a successful write.
    m_lastPts = pts;
    ++m_packets;
    return S_OK;
}

HRESULT AviMux::Stop()
{
    HRESULT hr = S_OK;
    // Only a running multiplexer writes anything at Stop; otherwise only the base class stops.
    if (m_state == State::Running) {
        // An export without frames still gets a complete (empty) file.
        if (!m_muxer && succeeded(m_writeError))
            hr = writeHeader(0);
        if (m_muxer && succeeded(hr) && av_write_trailer(m_muxer) < 0)
            hr = VFW_E_FILE_WRITE_FAILED;
        // Complete only when a header and a trailer went out and no write failed along the way.
        m_completed = m_muxer && succeeded(hr) && succeeded(m_writeError);
        closeMuxer();
    }
    BaseFilter::Stop();
    return hr;
}

void AviMux::closeMuxer()
{
    if (m_muxer) {
        m_muxer->pb = nullptr; // the file writer owns the file
        avformat_free_context(m_muxer);
    }
    // Clearing both pointers makes a repeated call do nothing more.
    m_muxer = nullptr;
    m_stream = nullptr;
}

} // namespace media
