#pragma once
// Stages of the block evaluator reached on their own, for the tests and benchmarks that
// check and measure them. Engine-internal: the program renders through renderProgram.
#include "language/blockplan.h"   // ChunkPixels
#include "language/lanekernels.h" // levelsOf

#include <cstdint>

namespace blocks {

// The dither stage on its own: the raster-order error diffusion of `count` pixels into B,
// G, R, A bytes on up to `threads` threads, as a frame's chunks go through it. Pixels are
// taken in chunks of ChunkPixels; chunk c reads its levels (channel value x 65280
// truncated, 0..65280) from buffer c mod `buffers` of `levels`, each buffer four planes R,
// G, B, A of ChunkPixels levels.
void ditherChunks(const std::uint16_t *levels, int buffers, long count, std::uint8_t *pixels, int threads);

} // namespace blocks
