/*
 * Turns frame durations and typed frame rates into rational time bases for encoders, and turns 100
 * ns start times into rising frame numbers. frameTime prefers the exact rate and falls back to
 * frameTimeBase, and encoderTimeBase fits a frame time into terms of at most 65535.
 */
#include "media/frametime.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <climits>
#include <cmath>

namespace media {

AVRational frameTimeBase(std::int64_t duration)
{
    if (duration <= 0)
        return {1, 25};
    // The duration in seconds is approximated with terms of at most 65535; extreme values can give
    // a zero or negative term, hence the fallback.
    const AVRational tb = av_d2q(double(duration) / 1e7, 65535);
    if (tb.num <= 0 || tb.den <= 0)
        return {1, 25};
    return tb;
}

AVRational frameTime(std::int32_t rateNum, std::int32_t rateDen, std::int64_t duration)
{
    // The rate is inverted, so 30000/1001 fps gives a frame time of 1001/30000.
    return rateNum > 0 && rateDen > 0 ? AVRational{rateDen, rateNum} : frameTimeBase(duration);
}

AVRational exactFrameRate(double fps)
{
    if (!(fps > 0) || !std::isfinite(fps))
        return {0, 0};
    // The smallest power of ten that makes the rate whole is the denominator it was typed with.
    for (std::int64_t den = 1; den <= 1000000; den *= 10) {
        const double num = fps * double(den);
        // Stops before the numerator would overflow an int.
        if (num >= double(INT_MAX))
            break;
        const double whole = std::round(num);
        // The relative tolerance absorbs binary rounding: 23.976 is whole only at den 1000, giving
        // 23976/1000, which reduces to 2997/125.
        if (whole >= 1 && std::abs(num - whole) <= num * 1e-12) {
            AVRational rate;
            av_reduce(&rate.num, &rate.den, std::int64_t(whole), den, INT_MAX);
            return rate;
        }
    }
    // No decimal form up to a millionth, so the nearest fraction is used.
    const AVRational rate = av_d2q(fps, INT_MAX);
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{0, 0};
}

AVRational encoderTimeBase(AVRational frameTime)
{
    constexpr int kLargest = 65535;
    if (frameTime.num > 0 && frameTime.den > 0 && frameTime.num <= kLargest && frameTime.den <= kLargest)
        return frameTime;
    const AVRational near = av_d2q(av_q2d(frameTime), kLargest);
    return near.num > 0 && near.den > 0 ? near : AVRational{1, 25};
}

std::int64_t risingPts(const std::int64_t *start, AVRational timeBase, std::int64_t last)
{
    const std::int64_t pts = start ? av_rescale_q_rnd(*start, kSampleTimeBase, timeBase,
                                                      AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX))
                                   : last + 1;
    // A missing start, or one that rescales to `last` or below, becomes last + 1: with last 4 and
    // a start rescaling to 4, the result is 5.
    return pts > last ? pts : last + 1;
}

} // namespace media
