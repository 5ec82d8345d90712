#pragma once
// The block evaluator's kept storage: what a frame needs besides its pixels, lent from
// frame to frame. Engine-internal.
#include "language/blockplan.h"
#include "language/chunkpipeline.h"

#include <memory>
#include <vector>

namespace blocks {

// What a frame needs besides its pixels, kept from frame to frame so that a stream of
// frames allocates nothing once the largest has been seen.
struct Scratch {
    Planner planner;
    PipelineStorage pipeline;
    FrameValues frame;            // the values the frame works out for the plan
    std::vector<float> slots;     // block operands of every thread of the frame
    std::vector<float> lineSlots; // the column and row plans' operands
};

// A frame borrows the storage of an earlier one for as long as it renders. The storage is
// kept apart from threads: an export renders each frame on a thread of its own, which would
// otherwise build it all again, frame after frame. The last one given back is lent first,
// its lines most likely still cached.
class ScratchLease
{
public:
    ScratchLease();
    ~ScratchLease();
    ScratchLease(const ScratchLease &) = delete;
    ScratchLease &operator=(const ScratchLease &) = delete;

    Scratch &operator*() const { return *held_; }

private:
    std::unique_ptr<Scratch> held_;
};

} // namespace blocks
