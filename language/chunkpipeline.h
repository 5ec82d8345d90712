#pragma once
// The chunk pipeline: a frame's chunks made, chained and dithered on the calling thread
// and the pool's helpers. Engine-internal.
#include "language/blockplan.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace blocks {

// One place of a frame's ring of chunks in flight.
struct alignas(64) RingPlace {
    // The chunk that may take the place next; it stays there while that chunk is made and
    // until a thread takes the chunk to dither it (-1 then).
    std::atomic<int> freeFor{0};
    std::atomic<int> made{0};    // chunk + 1 once that chunk's levels and sums are here
    int sums[4] = {};   // its levels' sums mod 256
    int start[4] = {};  // remainders at its first pixel
    std::uint16_t *levels = nullptr;    // its levels, in a buffer of its maker's
    std::atomic<bool> *busy = nullptr;  // that buffer's flag, cleared once it is dithered
};

// Level buffers each thread of a frame keeps for the chunks it makes. A thread writes a
// chunk's levels where it wrote earlier ones, lines its core still holds, instead of into
// buffers another core wrote last: those writes would each wait for the line to come over.
constexpr int OwnBuffers = 8;
struct alignas(64) SeatBuffers {
    std::atomic<bool> busy[OwnBuffers] = {}; // made and not yet dithered
};

// The pipeline's storage, kept from frame to frame (see ScratchLease).
struct PipelineStorage {
    std::vector<std::uint16_t> ring;  // level buffers of the chunks in flight, OwnBuffers a thread
    std::unique_ptr<RingPlace[]> places;
    int placeCount = 0;
    std::unique_ptr<SeatBuffers[]> seats;
    int seatCount = 0;
};

// The two stages of a chunk, given to ChunkPipeline with their context.
struct ChunkStages {
    // Makes chunk `chunk`'s levels (into `buffer`, 4 x ChunkPixels levels, when the
    // pipeline evaluates) and their sums; `slots` are the thread's block operands.
    void (*make)(void *context, float *slots, int chunk, std::uint16_t *buffer, int sums[4]);
    // Dithers chunk `chunk` from its starting remainders.
    void (*dither)(void *context, int chunk, const std::uint16_t *buffer, int start[4]);
    void *context;
};

// Spreads a frame's chunks over the calling thread and pool helpers. Each chunk is made
// (its levels and their sums), its sums are added to the running remainders in raster
// order as soon as every earlier chunk's are known, and then it is dithered from its own
// starting remainders: no stage is left to one thread. A chunk is dithered by the thread
// that made it, whose core still holds its levels; another core reading them would take
// the lines away, and the maker's next writes would wait to get them back. A thread with
// nothing to make takes over chunks whose remainders are known, so that a maker held up
// holds nobody up. Chunks are handed out by atomic counters, so threads never queue for
// a lock.
class ChunkPipeline {
public:
    // `evaluates`: chunks are made into level buffers (of ChunkPixels pixels each).
    ChunkPipeline(int chunkCount, const ChunkStages &stages, bool evaluates, PipelineStorage &storage, int threads);

    // Makes and dithers chunks until none is left to take; `slots` are this thread's block
    // operands (null when the pipeline evaluates nothing), `seat` numbers the thread (0 the
    // calling thread, then its helpers). A thread dithers its own chunks once their
    // remainders are known, else makes the next chunk, else takes over a known chunk of
    // another's. A helper with none of its own left to dither leaves once nothing is left
    // to make. Otherwise, and always for the calling thread, it spins a moment (chunks
    // finish every few microseconds, far sooner than a sleeping thread wakes) and then
    // sleeps until something changes; the calling thread stays until every chunk is
    // taken to be dithered.
    void work(float *slots, int seat);

    // The time every thread together spent making chunks: about what the calling thread
    // alone would have taken for the frame, its dither aside. Once work() has returned on
    // every thread.
    std::chrono::steady_clock::duration making() const
    {
        return std::chrono::steady_clock::duration(makingTicks_.load(std::memory_order_relaxed));
    }

private:
    // Chunks in flight per thread: room to run ahead of a thread that is slow with its chunk.
    static constexpr int RingPerThread = 16;
    static constexpr int SpinRounds = 2000;

    // A thread's chunks made and not yet dithered, oldest first.
    class Mine {
    public:
        bool empty() const { return count_ == 0; }
        bool full() const { return count_ == OwnBuffers; }
        int oldest() const { return chunks_[first_]; }
        int take()
        {
            const int chunk = chunks_[first_];
            first_ = (first_ + 1) % OwnBuffers;
            --count_;
            return chunk;
        }
        void add(int chunk)
        {
            chunks_[(first_ + count_) % OwnBuffers] = chunk;
            ++count_;
        }

    private:
        int chunks_[OwnBuffers] = {};
        int first_ = 0;
        int count_ = 0;
    };

    bool somethingToTake(const Mine &mine, int seat, int &own) const;
    bool canMake(int c, int seat, int &own) const;
    bool claim(int d);
    int firstUnclaimed(int from, int known) const;
    int claimKnown();
    void makeChunk(float *slots, int c, int seat, int &own);
    void ditherChunk(int d);
    void advance();
    void signal();

    const int chunkCount_;
    const ChunkStages stages_;
    const int ring_;
    std::uint16_t *levels_ = nullptr;
    SeatBuffers *seats_ = nullptr;
    RingPlace *places_ = nullptr;

    // Each counter on its own cache line: every thread touches them for every chunk.
    alignas(64) std::atomic<int> nextMake_{0};        // chunks handed out to be made
    alignas(64) std::atomic<int> known_{0};           // chunks whose starting remainders are known
    alignas(64) std::atomic<int> claimed_{0};         // chunks taken to be dithered
    alignas(64) std::atomic<int> allClaimedBelow_{0}; // every chunk below it is taken to be dithered
    alignas(64) std::atomic<bool> chainBusy_{false};
    int carry_[4] = {0, 0, 0, 0};                     // the chain's remainders; only its holder touches them
    alignas(64) std::atomic<std::int64_t> makingTicks_{0}; // see making()
    alignas(64) std::atomic<int> waiters_{0};         // threads asleep on progress_
    std::atomic<int> progress_{0};                    // changes when sleeping threads are to wake
};

// Runs `pipeline` on the calling thread and up to `threads` - 1 pool helpers. With a plan
// (and its frame's values), every thread evaluates into its own part of `slots` (`threads`
// parts, the calling thread's ready); without one, threads only dither. Returns the time
// it took.
std::chrono::steady_clock::duration runPipeline(ChunkPipeline &pipeline, int threads, const Plan *plan,
                                                const FrameValues *frame, float *slots);

} // namespace blocks
