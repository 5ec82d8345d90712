#pragma once
// Sample times are in 100 ns units; encoders and containers want a frame rate as a fraction.

extern "C" {
#include <libavutil/rational.h>
}
#include <cstdint>

namespace media {

constexpr AVRational kSampleTimeBase{1, 10000000};

// The time base of one frame of `duration` (100 ns units), with numbers small enough for
// every encoder (29.97 fps comes out as 1001/30000). 1/25 when the duration is unknown.
AVRational frameTimeBase(std::int64_t duration);

// The time of one frame of a stream: the inverse of its exact rate `rateNum`/`rateDen` when it
// has one, else frameTimeBase(duration).
AVRational frameTime(std::int32_t rateNum, std::int32_t rateDen, std::int64_t duration);

// The exact rate of a frame rate typed in decimals: 29.97 gives 2997/100, 23.976 2997/125,
// 12.5 25/2, 240 240/1. {0, 0} for a rate that is not a positive number.
AVRational exactFrameRate(double fps);

// A time base near `frameTime` with numbers small enough for every encoder (MPEG-4 takes
// denominators up to 65535); `frameTime` itself when it fits.
AVRational encoderTimeBase(AVRational frameTime);

// The frame number (in `timeBase`) of a sample starting at `start` (100 ns units), kept above
// `last`: the containers and encoders want rising times. Without a time, the next number.
std::int64_t risingPts(const std::int64_t *start, AVRational timeBase, std::int64_t last);

} // namespace media
