#pragma once
// How many threads a frame of the block evaluator is worth. Engine-internal.
#include <chrono>

namespace blocks {

// Threads for a frame of `pixels` through `operations` operations, when the caller leaves
// the choice to the evaluator: at least 1, at most one per processor the pool may use.
int threadsForWork(long pixels, long operations);

// Tells the rule how a frame on helpers went: `frame` its time, `making` the time all its
// threads together spent making chunks.
void noteHelpedFrame(std::chrono::steady_clock::duration frame, std::chrono::steady_clock::duration making);

} // namespace blocks
