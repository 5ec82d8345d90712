#include "media/frametime.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace media {

AVRational frameTimeBase(std::int64_t duration)
{
    if (duration <= 0)
        return {1, 25};
    const AVRational tb = av_d2q(double(duration) / 1e7, 65535);
    if (tb.num <= 0 || tb.den <= 0)
        return {1, 25};
    return tb;
}

std::int64_t risingPts(const std::int64_t *start, AVRational timeBase, std::int64_t last)
{
    const std::int64_t pts = start ? av_rescale_q_rnd(*start, kSampleTimeBase, timeBase,
                                                      AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX))
                                   : last + 1;
    return pts > last ? pts : last + 1;
}

} // namespace media
