#pragma once
// The lane kernels: a plan's operations over the lanes of a block, and a run of pixels
// evaluated block by block into dither levels. Engine-internal.
#include "language/blockplan.h"

#include <cstddef>
#include <cstdint>

namespace blocks {

// Runs every operation of `plan` over lanes 0..n-1 of the block in `slots`.
void runOps(const Plan &plan, float *slots, int n);

// The dither levels of `n` channel values: each limited to 0..1 (NaN as 0) and times
// 65280, truncated.
void levelsOf(const float *values, int n, std::uint16_t *levels);

// Evaluates pixels [first, first + count) of the raster (at most ChunkPixels) into dither
// levels: four planes (R, G, B, A) of ChunkPixels each. `frame` holds the frame's values
// for `plan`; `slots` are the thread's block operands.
void evaluateRange(const Plan &plan, const FrameValues &frame, float *slots, long first, long count,
                   std::uint16_t *levels);

// Each thread's block operands start on a cache line of their own: a line shared by two
// threads' operands would pass between their cores on every block. A block's operand is a
// whole number of lines, so operands laid end to end from a line's start keep to their own.
constexpr std::size_t CacheLineFloats = 64 / sizeof(float);
static_assert(Lanes % CacheLineFloats == 0);
inline std::size_t slotStride(const Plan &plan)
{
    return static_cast<std::size_t>(plan.slotCount) * Lanes;
}

// One thread's block operands for `plan`: zeros, and the frame-long values (those of
// the plan's frameLong from `frame`).
void fillSlots(const Plan &plan, const FrameValues &frame, float *slots);

} // namespace blocks
