// Block evaluation: the same pixels as ScriptEngine::execute, computed one instruction at a
// time over a run of pixels (one dispatch per instruction and block, operands in contiguous
// arrays the compiler vectorises), with chunks of pixels spread over threads and the
// raster-order dither applied to each chunk from the remainders the chunks before it leave.
// This file puts a frame together: the plan (blockplan.cpp), its column and row lines, the
// threads it is worth (framethreads.cpp), and its chunks evaluated by the lane kernels
// (lanekernels.cpp) and dithered (dither.cpp), on one thread or through the chunk pipeline
// (chunkpipeline.cpp), in storage lent from frame to frame (scratchlease.cpp).
#include "language/scriptengine.h"

#include "language/blockplan.h"
#include "language/chunkpipeline.h"
#include "language/dither.h"
#include "language/framethreads.h"
#include "language/lanekernels.h"
#include "language/scratchlease.h"

#include <algorithm>
#include <cstdint>

using namespace blocks;

namespace {

// The frame's column and row lines and its frame-long values (see hoistLines in
// blockplan.cpp): the column plan run over every column, the row plan over every row (over
// one, for frame-long values alone), on the calling thread before the frame's blocks.
void fillLines(Scratch &work, int width, int height)
{
    const Plan &plan = work.planner.plan;
    FrameValues &frame = work.frame;
    frame.lineStart.resize(plan.lines.size());
    std::size_t size = 0;
    for (std::size_t k = 0; k < plan.lines.size(); ++k) {
        frame.lineStart[k] = size;
        size += static_cast<std::size_t>(plan.lines[k].column ? width : height);
    }
    frame.lineValues.resize(size);
    frame.frameLong.resize(plan.frameLong.size());
    for (const bool column : {true, false}) {
        const bool lines = std::any_of(plan.lines.begin(), plan.lines.end(),
                                       [&](const Plan::Line &line) { return line.column == column; });
        if (!lines && (column || plan.frameLong.empty()))
            continue;
        const Plan &part = column ? work.planner.columnPlan : work.planner.rowPlan;
        const std::vector<float> &along = column ? frame.xs : frame.ys;
        const int input = column ? part.xSlot : part.ySlot;
        const int count = lines ? (column ? width : height) : 1;
        work.lineSlots.resize(static_cast<std::size_t>(part.slotCount) * Lanes);
        float *slots = work.lineSlots.data();
        fillSlots(part, frame, slots);
        for (int first = 0; first < count; first += Lanes) {
            const int n = std::min(Lanes, count - first);
            if (input >= 0)
                std::copy_n(along.data() + first, n, slots + static_cast<std::size_t>(input) * Lanes);
            runOps(part, slots, n);
            for (std::size_t k = 0; k < plan.lines.size(); ++k) {
                const Plan::Line &line = plan.lines[k];
                if (line.column == column)
                    std::copy_n(slots + static_cast<std::size_t>(line.source) * Lanes, n,
                                frame.lineValues.data() + frame.lineStart[k] + first);
            }
            if (!column && first == 0) {
                for (std::size_t k = 0; k < plan.frameLong.size(); ++k)
                    frame.frameLong[k] = slots[static_cast<std::size_t>(plan.frameLong[k].source) * Lanes];
            }
        }
    }
}

// The values the frame works out for its plan before its blocks (see FrameValues).
void fillFrameValues(Scratch &work, int width, int height)
{
    const Plan &plan = work.planner.plan;
    FrameValues &frame = work.frame;
    frame.xs.resize(static_cast<std::size_t>(width));
    frame.ys.resize(static_cast<std::size_t>(height));
    for (int x = 0; x < width; ++x)
        frame.xs[static_cast<std::size_t>(x)] = static_cast<float>(static_cast<double>(x) / width);
    for (int y = 0; y < height; ++y)
        frame.ys[static_cast<std::size_t>(y)] = static_cast<float>(static_cast<double>(y) / height);
    if (!plan.lines.empty() || !plan.frameLong.empty())
        fillLines(work, width, height);
}

// A frame as the pipeline's two stages see it: chunk c is pixels [first(c), first(c) +
// count(c)) of the raster.
struct FrameContext {
    const Plan *plan;
    const FrameValues *values;
    long total;
    std::uint8_t *pixels;

    long first(int chunk) const { return static_cast<long>(chunk) * ChunkPixels; }
    long count(int chunk) const { return std::min<long>(ChunkPixels, total - first(chunk)); }
};

const ChunkStages frameStages{
    [](void *c, float *slots, int chunk, std::uint16_t *buffer, int sums[4]) {
        const auto *frame = static_cast<const FrameContext *>(c);
        evaluateRange(*frame->plan, *frame->values, slots, frame->first(chunk), frame->count(chunk), buffer);
        levelSums(buffer, frame->count(chunk), sums);
    },
    [](void *c, int chunk, const std::uint16_t *buffer, int start[4]) {
        const auto *frame = static_cast<const FrameContext *>(c);
        dither(buffer, frame->count(chunk), start, frame->pixels + 4 * frame->first(chunk));
    },
    nullptr,
};

} // namespace

bool ScriptEngine::executeBlocks(RenderedImage *image, int threads)
{
    startFrame();
    const ScratchLease lease;
    Scratch &work = *lease;
    if (!makePlan(*this, work.planner))
        return false;
    const Plan &plan = work.planner.plan;
    const FrameValues &frame = work.frame;

    const int width = image->width;
    const int height = image->height;
    const long total = static_cast<long>(width) * height;
    if (total == 0)
        return true;

    fillFrameValues(work, width, height);

    if (threads <= 0)
        threads = threadsForWork(total, static_cast<long>(plan.ops.size()));
    const long chunks = (total + ChunkPixels - 1) / ChunkPixels;
    threads = static_cast<int>(std::min<long>(threads, chunks));

    // Operands for every thread, allocated here so that helpers allocate nothing.
    work.slots.resize(slotStride(plan) * static_cast<std::size_t>(threads) + CacheLineFloats);
    float *ownSlots = work.slots.data();
    ownSlots += (CacheLineFloats - reinterpret_cast<std::uintptr_t>(ownSlots) / sizeof(float) % CacheLineFloats) % CacheLineFloats;
    fillSlots(plan, frame, ownSlots);
    if (threads == 1) {
        int remainder[4] = {0, 0, 0, 0};
        std::uint16_t chunkLevels[4 * ChunkPixels];
        for (long first = 0; first < total; first += ChunkPixels) {
            const long count = std::min<long>(ChunkPixels, total - first);
            evaluateRange(plan, frame, ownSlots, first, count, chunkLevels);
            dither(chunkLevels, count, remainder, image->pixels + 4 * first);
        }
        return true;
    }

    FrameContext context{&plan, &frame, total, image->pixels};
    ChunkStages stages = frameStages;
    stages.context = &context;
    ChunkPipeline pipeline(static_cast<int>(chunks), stages, true, work.pipeline, threads);
    const auto frameTime = runPipeline(pipeline, threads, &plan, &frame, ownSlots);
    noteHelpedFrame(frameTime, pipeline.making());
    return true;
}
