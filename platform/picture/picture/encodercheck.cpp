#include "picture/encodercheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace picture {

namespace {

// The log level is the process's, and another thread may be coding meanwhile: the quiet is
// this thread's alone. The encoder's complaint and the size checks it calls (which log with
// no level offset of the encoder's) both pass here.
thread_local bool quiet = false;

void printUnlessQuiet(void *context, int level, const char *format, va_list args)
{
    if (!quiet)
        av_log_default_callback(context, level, format, args);
}

class QuietLog
{
public:
    QuietLog()
    {
        static std::once_flag installed;
        std::call_once(installed, [] { av_log_set_callback(printUnlessQuiet); });
        quiet = true;
    }
    ~QuietLog() { quiet = false; }
    QuietLog(const QuietLog &) = delete;
    QuietLog &operator=(const QuietLog &) = delete;
};

} // namespace

EncoderAnswer askEncoder(const AVCodec *codec, const std::function<bool(AVCodecContext *)> &setUp)
{
    AVCodecContext *encoder = avcodec_alloc_context3(codec);
    if (!encoder)
        return EncoderAnswer::OutOfMemory;
    const QuietLog quietLog;
    // One thread: cheap, and the encoder checks the size and rate as it will when the export
    // opens it.
    EncoderAnswer answer = EncoderAnswer::RefusesOption;
    if (setUp(encoder)) {
        encoder->thread_count = 1;
        answer = avcodec_open2(encoder, codec, nullptr) < 0 ? EncoderAnswer::Refuses : EncoderAnswer::Opens;
    }
    avcodec_free_context(&encoder);
    return answer;
}

} // namespace picture
