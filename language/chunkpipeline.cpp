// The chunk pipeline that runs a frame on the worker pool: what each thread takes next
// (its own chunks to dither, a chunk to make, another's chunk to dither, or a nap), the
// chain that gives chunks their starting remainders in raster order, and the ring of
// places and level buffers the chunks in flight use.
#include "language/chunkpipeline.h"

#include "language/lanekernels.h"
#include "language/workerpool.h"

#include <algorithm>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace blocks {

// The steps of work() are inline, as if written in the class, so that they are built into
// its loop.

ChunkPipeline::ChunkPipeline(int chunkCount, const ChunkStages &stages, bool evaluates, PipelineStorage &storage, int threads)
    : chunkCount_(chunkCount), stages_(stages), ring_(std::min(RingPerThread * threads, chunkCount))
{
    if (evaluates) {
        // Grown only: a frame on fewer threads leaves the rest for the next larger one,
        // which would otherwise clear it all again first.
        const std::size_t ring = static_cast<std::size_t>(threads) * OwnBuffers * 4 * ChunkPixels;
        if (storage.ring.size() < ring)
            storage.ring.resize(ring);
        levels_ = storage.ring.data();
        if (storage.seatCount < threads) {
            storage.seats.reset(new SeatBuffers[static_cast<std::size_t>(threads)]);
            storage.seatCount = threads;
        }
        seats_ = storage.seats.get();
        for (int t = 0; t < threads; ++t)
            for (std::atomic<bool> &busy : seats_[t].busy)
                busy.store(false, std::memory_order_relaxed);
    }
    if (storage.placeCount < ring_) {
        storage.places.reset(new RingPlace[static_cast<std::size_t>(ring_)]);
        storage.placeCount = ring_;
    }
    places_ = storage.places.get();
    for (int i = 0; i < ring_; ++i) {
        places_[i].freeFor.store(i, std::memory_order_relaxed);
        places_[i].made.store(0, std::memory_order_relaxed);
        places_[i].levels = nullptr;
        places_[i].busy = nullptr;
    }
}

void ChunkPipeline::work(float *slots, int seat)
{
    const bool caller = seat == 0;
    Mine mine;
    std::chrono::steady_clock::duration making{};
    int own = 0; // this thread's buffer for the next chunk it makes, when one is free
    int idle = 0;
    for (;;) {
        if (!mine.empty() && mine.oldest() < known_.load()) {
            const int d = mine.take();
            if (claim(d))
                ditherChunk(d);
            idle = 0;
            continue;
        }
        int c = nextMake_.load();
        if (c < chunkCount_ && !mine.full() && canMake(c, seat, own)) {
            if (nextMake_.compare_exchange_weak(c, c + 1)) {
                const auto begin = std::chrono::steady_clock::now();
                makeChunk(slots, c, seat, own);
                making += std::chrono::steady_clock::now() - begin;
                mine.add(c);
            }
            idle = 0;
            continue;
        }
        if (const int d = claimKnown(); d >= 0) {
            ditherChunk(d);
            idle = 0;
            continue;
        }
        if (claimed_.load() >= chunkCount_ || (!caller && c >= chunkCount_ && mine.empty())) {
            makingTicks_.fetch_add(making.count(), std::memory_order_relaxed);
            return;
        }
        if (++idle < SpinRounds) {
#if defined(__SSE2__)
            _mm_pause();
#endif
            continue;
        }
        // Counted as waiting before looking again: a thread that makes something to take
        // after that look sees the count and wakes this one.
        const int seen = progress_.load();
        waiters_.fetch_add(1);
        if (!somethingToTake(mine, seat, own))
            progress_.wait(seen);
        waiters_.fetch_sub(1);
        idle = 0;
    }
}

inline bool ChunkPipeline::somethingToTake(const Mine &mine, int seat, int &own) const
{
    const int known = known_.load();
    const int c = nextMake_.load();
    return claimed_.load() >= chunkCount_ || (!mine.empty() && mine.oldest() < known)
        || (c < chunkCount_ && !mine.full() && canMake(c, seat, own))
        || firstUnclaimed(allClaimedBelow_.load(), known) < known;
}

// Whether chunk `c`'s place is free and thread `seat` has a buffer free for it, the first
// from `own` on (which `own` is set to). A pipeline that evaluates nothing needs none.
inline bool ChunkPipeline::canMake(int c, int seat, int &own) const
{
    if (places_[c % ring_].freeFor.load() != c)
        return false;
    if (!levels_)
        return true;
    for (int i = 0; i < OwnBuffers; ++i, own = (own + 1) % OwnBuffers)
        if (!seats_[seat].busy[own].load())
            return true;
    return false;
}

// Takes chunk `d` (made, its remainders known) to be dithered, unless another thread did.
inline bool ChunkPipeline::claim(int d)
{
    int expected = d;
    if (!places_[d % ring_].freeFor.compare_exchange_strong(expected, -1))
        return false;
    claimed_.fetch_add(1);
    return true;
}

// The first chunk from `from` on whose remainders are known (below `known`) and that
// nobody has taken, or `known`.
inline int ChunkPipeline::firstUnclaimed(int from, int known) const
{
    while (from < known && places_[from % ring_].freeFor.load() != from)
        ++from;
    return from;
}

// Takes a known chunk of another thread's, the oldest first; -1 if there is none.
inline int ChunkPipeline::claimKnown()
{
    const int known = known_.load();
    int d = firstUnclaimed(allClaimedBelow_.load(), known);
    while (d < known && !claim(d))
        d = firstUnclaimed(d + 1, known);
    // Every chunk below d has been taken, and a taken chunk stays taken: later lookers
    // may start at d.
    int below = allClaimedBelow_.load();
    while (below < d && !allClaimedBelow_.compare_exchange_weak(below, d)) {
    }
    return d < known ? d : -1;
}

inline void ChunkPipeline::makeChunk(float *slots, int c, int seat, int &own)
{
    RingPlace &place = places_[c % ring_];
    if (levels_) {
        place.busy = &seats_[seat].busy[own];
        place.busy->store(true, std::memory_order_relaxed);
        place.levels = levels_ + (static_cast<std::size_t>(seat) * OwnBuffers + static_cast<std::size_t>(own)) * 4 * ChunkPixels;
        own = (own + 1) % OwnBuffers;
    }
    stages_.make(stages_.context, slots, c, place.levels, place.sums);
    place.made.store(c + 1);
    advance();
}

inline void ChunkPipeline::ditherChunk(int d)
{
    RingPlace &place = places_[d % ring_];
    stages_.dither(stages_.context, d, place.levels, place.start);
    if (place.busy)
        place.busy->store(false);
    place.freeFor.store(d + ring_);
    signal();
}

// Gives starting remainders to the chunks made, in raster order, one thread at a time;
// a chunk made while another thread held the chain is seen by that thread's re-check.
inline void ChunkPipeline::advance()
{
    for (;;) {
        if (chainBusy_.exchange(true))
            return;
        int k = known_.load();
        bool any = false;
        while (k < chunkCount_ && places_[k % ring_].made.load() == k + 1) {
            RingPlace &place = places_[k % ring_];
            for (int c = 0; c < 4; ++c) {
                place.start[c] = carry_[c];
                carry_[c] = (carry_[c] + place.sums[c]) & 0xFF;
            }
            known_.store(++k);
            any = true;
        }
        chainBusy_.store(false);
        if (any)
            signal();
        if (k >= chunkCount_ || places_[k % ring_].made.load() != k + 1)
            return;
    }
}

// Wakes the sleeping threads, if any, after something to take was published.
inline void ChunkPipeline::signal()
{
    if (waiters_.load() > 0) {
        progress_.fetch_add(1);
        progress_.notify_all();
    }
}

std::chrono::steady_clock::duration runPipeline(ChunkPipeline &pipeline, int threads, const Plan *plan,
                                                const FrameValues *frame, float *slots)
{
    std::atomic<int> joined{0};
    auto helper = [&] {
        const int seat = 1 + joined.fetch_add(1);
        float *own = nullptr;
        if (plan) {
            own = slots + slotStride(*plan) * static_cast<std::size_t>(seat);
            fillSlots(*plan, *frame, own);
        }
        pipeline.work(own, seat);
    };
    const auto begin = std::chrono::steady_clock::now();
    WorkerPool::instance().share(threads - 1, helper, [&] { pipeline.work(slots, 0); });
    return std::chrono::steady_clock::now() - begin;
}

} // namespace blocks
