#pragma once
// The raster-order error diffusion over a chunk's dither levels, and the level sums that
// let chunks be dithered apart. Engine-internal.
#include <cstdint>

namespace blocks {

// The sums mod 256 of the first `count` levels of each of a chunk's four level planes
// (R, G, B, A, ChunkPixels apart): what the run moves each channel's remainder by.
void levelSums(const std::uint16_t *levels, long count, int sums[4]);

// Dithers the first `count` pixels of a chunk's four level planes from `remainder` (R, G,
// B, A), which it leaves as the next pixel would find it, into B, G, R, A bytes.
void dither(const std::uint16_t *levels, long count, int remainder[4], std::uint8_t *pixels);

} // namespace blocks
