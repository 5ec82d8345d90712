/*
 * Writes a movie with one video track into a QuickTime file through libavformat's "mov" muxer,
 * behind opaque Movie, MovieFile, Track, Media and UserData handles. createMovieFile opens the
 * output context and the file. newMovieTrack and newTrackMedia add the single stream. The first
 * addMediaSample copies the codec parameters and writes the header, and every sample is written at
 * once as a packet. addMovieResource writes the header if no sample did, then the trailer. When
 * any sample was flagged not-sync, it rewrites the sync-sample table of the finished file in
 * place. Errors are mapped to Result codes, and the first errno-style failure is kept for the
 * user.
 */
#include "movie/movietoolbox.h"
#include "movie/compression.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace movie {

// Owns the AVIO context the muxer writes through; createMovieFile links it both ways with its
// Movie, and closeMovieFile or disposeMovie unlink it.
struct MovieFile {
    AVIOContext *io = nullptr;
    Movie *movie = nullptr;
};

// duration is the running sum of sample durations in media units, and it is also the timestamp
// given to the next sample.
struct Media {
    Track *track = nullptr;
    std::int32_t timeScale = 0;
    bool editing = false;
    std::int64_t duration = 0;
    std::int64_t samples = 0;
    // Entry i belongs to sample number i + 1, the 1-based numbering that writeSyncTable writes.
    std::vector<bool> notSync; // per sample, as the caller flagged it
    // The first sample's description; later samples must match it.
    std::uint32_t codecType = 0;
    std::int16_t width = 0, height = 0, depth = 0;
};

// Size in whole pixels, taken from the 16.16 values given to newMovieTrack.
struct Track {
    Movie *movie = nullptr;
    int width = 0, height = 0;
    Media *media = nullptr;
};

struct UserData {
    std::string software; // the '©swr' text, empty when none was added
};

// headerWritten is set once avformat_write_header succeeds; written is set just before the
// trailer, so every later edit call is refused even when the trailer fails.
struct Movie {
    std::string path;
    AVFormatContext *format = nullptr;
    MovieFile *file = nullptr;
    Track *track = nullptr;
    AVStream *stream = nullptr;
    bool headerWritten = false;
    bool written = false;
    int systemError = 0; // of the first failed write, for the user
    UserData userData;
};

// The file results by the system's reason, so a writer can tell the user why.
static Result fileResult(int error)
{
    // AVERROR turns a positive errno into libav's negative code, so each case matches what avio
    // and the muxer return; for example ENOSPC gives kDiskFullError.
    switch (error) {
    case AVERROR(ENOENT):
    case AVERROR(ENOTDIR):
        return kDirNotFoundError;
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR(EROFS):
        return kWritePermError;
    case AVERROR(ENOSPC):
    case AVERROR(EDQUOT):
    case AVERROR(EFBIG):
        return kDiskFullError;
    default:
        return kFileError;
    }
}

// As fileResult, noting the system's error number of the movie's first failed write.
static Result fileResult(Movie *m, int error)
{
    // Only the first failure is kept, and only codes in the errno-sized window are turned back
    // into a system number by AVUNERROR.
    if (m && m->systemError == 0 && error < 0 && error > -4096)
        m->systemError = AVUNERROR(error);
    return fileResult(error);
}

int movieSystemError(const Movie *movie)
{
    return movie ? movie->systemError : 0;
}

Result enterMovies()
{
    if (!av_guess_format("mov", nullptr, nullptr) || !avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO))
        return kNotAvailable;
    return kNoError;
}

Result createMovieFile(const char *path, std::uint32_t flags, MovieFile **file, Movie **movie)
{
    if (!path || !*path || !file || !movie)
        return kParamError;
    *file = nullptr;
    *movie = nullptr;
    // Any bit besides the two accepted flags is refused; the accepted ones change nothing, because
    // opening for writing replaces the file anyway.
    if (flags & ~(kCreateMovieFileDeleteCurFile | kCreateMovieFileDontCreateResFile))
        return kParamError;

    auto *m = new Movie;
    if (avformat_alloc_output_context2(&m->format, nullptr, "mov", nullptr) < 0 || !m->format) {
        delete m;
        return kNotAvailable;
    }
    // "file:" keeps a name such as "pipe:1.mov" or "http:x.mov" a plain file name.
    const std::string url = std::string("file:") + path;
    auto *f = new MovieFile;
    // On failure the movie and its context are freed, and both outputs stay null.
    if (const int rc = avio_open(&f->io, url.c_str(), AVIO_FLAG_WRITE); rc < 0) {
        delete f;
        avformat_free_context(m->format);
        delete m;
        return fileResult(rc);
    }
    f->movie = m;
    m->path = path;
    m->file = f;
    // The muxer writes through the MovieFile's io, so pb must be cleared before that io is closed
    // or the context is freed.
    m->format->pb = f->io;
    *file = f;
    *movie = m;
    return kNoError;
}

Result deleteMovieFile(const char *path)
{
    if (!path || !*path)
        return kParamError;
    // A plain path without the "file:" prefix, since std::remove takes a file name and not a URL.
    return std::remove(path) == 0 ? kNoError : kFileError;
}

Track *newMovieTrack(Movie *movie, Fixed width, Fixed height, std::int16_t)
{
    if (!movie || movie->track || movie->written)
        return nullptr;
    // The shift drops the fraction, so a width of 640.5 gives 640, and any size under 1.0 gives 0
    // and is refused.
    const int w = width >> 16, h = height >> 16;
    if (w < 1 || h < 1)
        return nullptr;
    auto *t = new Track;
    t->movie = movie;
    t->width = w;
    t->height = h;
    movie->track = t;
    return t;
}

static void freeMedia(Track *track)
{
    delete track->media;
    track->media = nullptr;
}

void disposeMovieTrack(Track *track)
{
    if (!track)
        return;
    Movie *m = track->movie;
    // The container keeps its streams to the end; one without samples is left out of
    // the written movie.
    m->stream = nullptr;
    freeMedia(track);
    m->track = nullptr;
    delete track;
}

Media *newTrackMedia(Track *track, std::uint32_t mediaType, std::int32_t timeScale)
{
    if (!track || track->media || mediaType != kVideoMediaType || timeScale < 1)
        return nullptr;
    Movie *m = track->movie;
    // A stream cannot be added once the header is out, and this check also keeps a movie to a
    // single stream while one is set.
    if (m->stream || m->headerWritten)
        return nullptr;
    AVStream *st = avformat_new_stream(m->format, nullptr);
    if (!st)
        return nullptr;
    // This is the muxer's starting time base; the header write may replace it, which
    // addMediaSample allows for by rescaling.
    st->time_base = AVRational{1, timeScale};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->width = track->width;
    st->codecpar->height = track->height;
    m->stream = st;
    auto *media = new Media;
    media->track = track;
    media->timeScale = timeScale;
    track->media = media;
    return media;
}

Result beginMediaEdits(Media *media)
{
    if (!media)
        return kParamError;
    // The flag does nothing but gate addMediaSample.
    media->editing = true;
    return kNoError;
}

Result endMediaEdits(Media *media)
{
    if (!media)
        return kParamError;
    media->editing = false;
    return kNoError;
}

// Before the first sample the stream needs a description; a movie finished without
// samples gets an uncompressed one of the track's size.
static void describeEmptyStreams(Movie *m)
{
    for (unsigned i = 0; i < m->format->nb_streams; ++i) {
        AVCodecParameters *par = m->format->streams[i]->codecpar;
        // A codec id of none means no sample ever copied a description into this stream.
        if (par->codec_id == AV_CODEC_ID_NONE) {
            par->codec_id = AV_CODEC_ID_RAWVIDEO;
            par->format = AV_PIX_FMT_RGB24;
            par->bits_per_coded_sample = 24;
        }
    }
}

static Result writeHeader(Movie *m, std::int32_t timeScale)
{
    // Returns early when the header is already out, so addMediaSample and addMovieResource may
    // both call it.
    if (m->headerWritten)
        return kNoError;
    AVDictionary *options = nullptr;
    // A scale of 0, used when there is no media, leaves the track timescale to the muxer.
    if (timeScale > 0)
        av_dict_set_int(&options, "video_track_timescale", timeScale, 0);
    av_dict_set_int(&options, "movie_timescale", 600, 0);
    av_dict_set(&options, "use_editlist", "1", 0);
    const int rc = avformat_write_header(m->format, &options);
    av_dict_free(&options);
    if (rc < 0)
        return fileResult(m, rc);
    m->headerWritten = true;
    // The container would name its own library as the software; the movie's user data
    // decides that instead.
    av_dict_set(&m->format->metadata, "encoder", nullptr, 0);
    return kNoError;
}

Result addMediaSample(Media *media, const std::uint8_t *data, std::size_t size, std::int32_t duration,
                      const ImageDescription *description, std::int16_t flags, std::int64_t *sampleTime)
{
    // The size bound comes from AVPacket::size being an int.
    if (!media || !media->editing || !data || size == 0 || size > INT32_MAX || duration < 1 || !description
        || !description->parameters)
        return kParamError;
    Movie *m = media->track->movie;
    if (!m->stream || m->written || !m->file)
        return kParamError;
    // Only the first successful sample sets up the stream; when its header write fails,
    // headerWritten stays false and the next sample copies the description again.
    if (media->samples == 0 && !m->headerWritten) {
        AVStream *st = m->stream;
        if (avcodec_parameters_copy(st->codecpar, description->parameters) < 0)
            return kMemoryError;
        // The container picks the tag that goes with the coder, and lays out uncompressed rows
        // by their pixel format; samples whose rows the compressor laid out come without one.
        const bool laidOut = st->codecpar->codec_id == AV_CODEC_ID_RAWVIDEO && st->codecpar->format == AV_PIX_FMT_NONE;
        // A tag of 0 lets the muxer choose the one that goes with the codec id.
        st->codecpar->codec_tag = laidOut ? MKTAG('r', 'a', 'w', ' ') : 0;
        if (!description->name.empty())
            av_dict_set(&st->metadata, "encoder", description->name.c_str(), 0);
        media->codecType = description->codecType;
        media->width = description->width;
        media->height = description->height;
        media->depth = description->depth;
        if (const Result rc = writeHeader(m, media->timeScale))
            return rc;
    } else if (description->codecType != media->codecType || description->width != media->width
               || description->height != media->height || description->depth != media->depth) {
        // Compared against the fields kept from the first sample; the codec parameters themselves
        // are not compared.
        return kParamError; // one sample description per track
    }

    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return kMemoryError;
    Result result = kNoError;
    // The sample is written from the caller's bytes: the multiplexer writes a packet out
    // before it returns and keeps none of it (a full-HD uncompressed frame is 6 MB).
    pkt->data = const_cast<std::uint8_t *>(data);
    pkt->size = int(size);
    pkt->stream_index = m->stream->index;
    // Timestamps are the sum of the earlier durations: with durations of 20, the third sample gets
    // pts 40.
    pkt->pts = pkt->dts = media->duration;
    pkt->duration = duration;
    if (!(flags & kMediaSampleNotSync))
        pkt->flags |= AV_PKT_FLAG_KEY;
    // The stream's time base may differ from the media's after the header was written.
    av_packet_rescale_ts(pkt, AVRational{1, media->timeScale}, m->stream->time_base);
    if (const int rc = av_write_frame(m->format, pkt); rc < 0)
        result = fileResult(m, rc);
    av_packet_free(&pkt);
    // On failure neither the duration nor the sample count moves on, so the sample counts as never
    // added.
    if (result != kNoError)
        return result;
    if (sampleTime)
        *sampleTime = media->duration;
    media->duration += duration;
    media->samples += 1;
    // Pushed only after a successful write, so the vector's index always matches the sample's
    // number in the file.
    media->notSync.push_back(flags & kMediaSampleNotSync);
    return kNoError;
}

std::int64_t mediaDuration(const Media *media)
{
    return media ? media->duration : 0;
}

Result insertMediaIntoTrack(Track *track, std::int64_t trackStart, std::int64_t mediaTime, std::int64_t duration,
                            Fixed rate)
{
    if (!track || !track->media)
        return kParamError;
    // Nothing is recorded; the check only refuses any edit other than the whole media at rate 1,
    // which matches the edit list the header options request.
    if (trackStart != 0 || mediaTime != 0 || duration != track->media->duration || rate != kFixedOne)
        return kParamError;
    return kNoError;
}

UserData *movieUserData(Movie *movie)
{
    return movie ? &movie->userData : nullptr;
}

Result addUserDataText(UserData *userData, const char *text, std::size_t size, std::uint32_t type, int index,
                       std::int16_t)
{
    if (!userData || !text || type != kSoftwareUserDataType || index != 1)
        return kParamError;
    const std::string value(text, size);
    // av_dict_set takes a C string, so an embedded zero byte would cut the text short; such text
    // is refused instead.
    if (value.find('\0') != std::string::npos)
        return kParamError;
    userData->software = value;
    return kNoError;
}

// The container marks every sample of a coder that only makes key frames as sync,
// whatever the caller flagged. The movie is the file's last atom, so its sync sample
// table is rewritten in place from the flags the caller gave.
namespace {

// The caller must make sure that four bytes exist from `at` onward.
std::uint32_t readBE32(const std::string &b, std::size_t at)
{
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16
         | std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}

void writeBE32(std::string &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = char(v >> (24 - 8 * i));
}

// The first child atom of `type` inside [begin, end), or npos.
std::size_t findAtom(const std::string &b, std::size_t begin, std::size_t end, const char *type)
{
    // Walks sibling atoms by their 32-bit size fields. A size under 8, which includes the 64-bit
    // and to-the-end forms, or a size that runs past `end`, stops the search with npos.
    for (std::size_t at = begin; at + 8 <= end;) {
        const std::uint32_t size = readBE32(b, at);
        if (size < 8 || at + size > end)
            return std::string::npos;
        if (b.compare(at + 4, 4, type) == 0)
            return at;
        at += size;
    }
    return std::string::npos;
}

// Reads the whole moov atom into memory, removes any stss, and appends a new one as the last child
// of the first track's stbl. It then grows or shrinks the five enclosing atom sizes, writes the
// atom back at the same offset and cuts the file to its new length.
Result writeSyncTable(const std::string &path, const std::vector<bool> &notSync)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::uint64_t fileSize = std::uint64_t(file.tellg());
    // Walk the top-level atom headers only: the samples before the movie may be large.
    std::uint64_t at = 0, moovAt = fileSize;
    // Top-level headers only; a size of 1 means the real size is the 64-bit value in the next
    // eight bytes.
    while (file && at + 8 <= fileSize) {
        std::string header(16, '\0');
        file.seekg(std::streamoff(at));
        file.read(header.data(), std::streamsize(std::min<std::uint64_t>(16, fileSize - at)));
        // A short read near the file's end sets failbit; clearing it keeps the loop going, and the
        // missing bytes read as zeros.
        file.clear();
        std::uint64_t size = readBE32(header, 0);
        if (size == 1)
            size = std::uint64_t(readBE32(header, 8)) << 32 | readBE32(header, 12);
        if (size < 8 || at + size > fileSize)
            return kFileError;
        if (header.compare(4, 4, "moov") == 0)
            moovAt = at;
        at += size;
    }
    // The last moov found is used, and it must fit in 2^31 bytes so that the 32-bit offsets below
    // hold.
    if (!file || moovAt == fileSize || fileSize - moovAt > 0x7FFFFFFF)
        return kFileError;
    std::string b(std::size_t(fileSize - moovAt), '\0');
    file.seekg(std::streamoff(moovAt));
    file.read(b.data(), std::streamsize(b.size()));
    const std::size_t moov = 0;
    // The moov atom's size must equal everything from its start to the end of the file, so it is
    // the last atom and the sample data all lies before it.
    if (!file || readBE32(b, moov) != b.size())
        return kFileError;
    std::size_t path5[5];
    path5[0] = moov;
    const char *types[] = {"trak", "mdia", "minf", "stbl"};
    for (int i = 0; i < 4; ++i) {
        // Each level takes the first child of the given type inside its parent; the first trak is
        // the movie's one track.
        path5[i + 1] = findAtom(b, path5[i] + 8, path5[i] + readBE32(b, path5[i]), types[i]);
        if (path5[i + 1] == std::string::npos)
            return kFileError;
    }
    const std::size_t stbl = path5[4];
    std::int64_t delta = 0;
    const std::size_t old = findAtom(b, stbl + 8, stbl + readBE32(b, stbl), "stss");
    if (old != std::string::npos) {
        const std::uint32_t oldSize = readBE32(b, old);
        b.erase(old, oldSize);
        delta -= oldSize;
    }
    // The 16-byte head is an 8-byte atom header, 4 zero bytes of version and flags, and the entry
    // count. For notSync {false, true, true, false} the entries are 1 and 4, the count is 2 and
    // the size is 24.
    std::string stss(16, '\0');
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < notSync.size(); ++i) {
        if (!notSync[i]) {
            stss.append(4, '\0');
            writeBE32(stss, stss.size() - 4, std::uint32_t(i + 1));
            ++count;
        }
    }
    writeBE32(stss, 0, std::uint32_t(stss.size()));
    stss.replace(4, 4, "stss");
    writeBE32(stss, 12, count);
    // The stbl size is still the old one, so delta (minus the erased stss) gives its current end;
    // the new table goes there.
    const std::int64_t stblEnd = std::int64_t(stbl) + readBE32(b, stbl) + delta;
    b.insert(std::size_t(stblEnd), stss);
    delta += std::int64_t(stss.size());
    // Each of moov, trak, mdia, minf and stbl encloses the change, and each starts before it, so
    // every size grows by delta while no offset moves.
    for (std::size_t atom : path5)
        writeBE32(b, atom, std::uint32_t(readBE32(b, atom) + delta));

    // Written from the same offset; the sample data before moov does not move, so the chunk
    // offsets stay valid.
    file.seekp(std::streamoff(moovAt));
    file.write(b.data(), std::streamsize(b.size()));
    file.close();
    if (!file)
        return fileResult(AVERROR(errno));
    std::error_code error;
    // Truncation is needed when the new moov is shorter than the old one, or stale bytes would be
    // left at the end.
    std::filesystem::resize_file(path, moovAt + b.size(), error);
    return error ? fileResult(AVERROR(error.value())) : kNoError;
}

} // namespace

Result addMovieResource(Movie *movie, MovieFile *file, std::int16_t *resId, const char *)
{
    if (!movie || !file || file->movie != movie || movie->written)
        return kParamError;
    if (!movie->headerWritten) {
        describeEmptyStreams(movie);
        // With no media the scale is 0, and the muxer picks its own track timescale.
        const std::int32_t scale = movie->track && movie->track->media ? movie->track->media->timeScale : 0;
        if (const Result rc = writeHeader(movie, scale))
            return rc;
    }
    // Set before the trailer, because the muxer writes the metadata into the movie atom then.
    if (!movie->userData.software.empty())
        av_dict_set(&movie->format->metadata, "encoder", movie->userData.software.c_str(), 0);
    movie->written = true;
    if (const int rc = av_write_trailer(movie->format); rc < 0)
        return fileResult(movie, rc);
    const Media *media = movie->track ? movie->track->media : nullptr;
    // Only needed when some sample was flagged not-sync; otherwise every packet carried the key
    // flag and the muxer's table is already right.
    if (media && std::find(media->notSync.begin(), media->notSync.end(), true) != media->notSync.end()) {
        // Flushed so that every byte is in the file before writeSyncTable reopens it through a
        // separate stream.
        avio_flush(movie->format->pb);
        if (movie->format->pb->error < 0)
            return fileResult(movie, movie->format->pb->error);
        if (const Result rc = writeSyncTable(movie->path, media->notSync))
            return rc;
    }
    if (resId)
        *resId = -1;
    return kNoError;
}

Result closeMovieFile(MovieFile *file)
{
    if (!file)
        return kParamError;
    const int rc = avio_closep(&file->io);
    // Called only to record the system error on the movie; the Result is returned below.
    if (rc < 0)
        fileResult(file->movie, rc);
    if (file->movie) {
        // The movie no longer refers to the closed io, so a later disposeMovie neither closes it
        // again nor lets the context point at it.
        file->movie->format->pb = nullptr;
        file->movie->file = nullptr;
    }
    delete file;
    return rc < 0 ? fileResult(rc) : kNoError;
}

void disposeMovie(Movie *movie)
{
    if (!movie)
        return;
    // A file still open here is closed without a trailer, so the movie is never written into it.
    if (movie->file) {
        avio_closep(&movie->file->io);
        movie->file->movie = nullptr;
        delete movie->file;
        movie->file = nullptr;
    }
    if (movie->track) {
        freeMedia(movie->track);
        delete movie->track;
    }
    // Cleared because pb pointed at the MovieFile's io, which closeMovieFile or the block above
    // has already closed.
    movie->format->pb = nullptr;
    avformat_free_context(movie->format);
    delete movie;
}

} // namespace movie
