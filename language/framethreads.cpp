// The thread-count rule: a frame takes helpers in proportion to its work, and fewer when
// other work on the machine has lately made helpers cost more than they gained.
#include "language/framethreads.h"

#include "language/workerpool.h"

#include <algorithm>
#include <atomic>

namespace blocks {

namespace {

// The work of a frame in pixel-operations, the dither of a pixel counting as a few. A
// thread is worth adding for every 300,000 of them, about 0.12 ms of one core's work: less
// would not repay its wake-up and its share of handing out chunks, nor a moment without a
// core on a loaded machine (measured on generated programs from 96 x 71 to 320 x 240).
constexpr long DitherCostInOperations = 4;
constexpr long WorkPerThread = 300000;

// What helpers have lately gained on frames: the mean, over recent frames with helpers, of
// a frame's time over the time its chunks took to make, which is about what the calling
// thread alone would have taken. On an idle or partly loaded machine it stays near the
// share of a thread, 0.2 to 0.6. When every core is busy with other work, most frames
// still go fast, but in about one in eight or ten a helper or the calling thread waits a
// whole time slice of the scheduler for a core, and that frame takes ten to thirty times
// as long: the mean passes 0.9 (making leaves the dither out, a tenth of a frame or so),
// and a short frame is then done sooner by the calling thread alone.
class Contention
{
public:
    bool high() const { return mean_.load(std::memory_order_relaxed) > Whole * 9 / 10; }
    // While contention is high, one short frame in 16 still takes helpers, to see whether
    // it has passed.
    bool probe() { return count_.fetch_add(1, std::memory_order_relaxed) % 16 == 0; }
    void note(std::chrono::steady_clock::duration frame, std::chrono::steady_clock::duration making)
    {
        if (making.count() <= 0)
            return;
        // One frame counts for at most eight: a single stall moves the mean, but not for long.
        const double ratio = std::min(8.0, static_cast<double>(frame.count()) / static_cast<double>(making.count()));
        const int mean = mean_.load(std::memory_order_relaxed);
        mean_.store(mean + (static_cast<int>(ratio * Whole) - mean) / 8, std::memory_order_relaxed);
    }

private:
    static constexpr int Whole = 1024;
    std::atomic<int> mean_{0}; // in 1/1024
    std::atomic<unsigned> count_{0};
};

Contention contention;

// Frames shorter than a few of the scheduler's time slices (about 2 ms of one core's work)
// gain nothing from helpers while contention is high.
constexpr long ContendedWorkLimit = 20 * WorkPerThread;

} // namespace

int threadsForWork(long pixels, long operations)
{
    const long work = pixels * (operations + DitherCostInOperations);
    const long wanted = std::max<long>(1, work / WorkPerThread);
    if (wanted > 1 && work < ContendedWorkLimit && contention.high() && !contention.probe())
        return 1;
    return static_cast<int>(std::min<long>(wanted, WorkerPool::instance().size() + 1));
}

void noteHelpedFrame(std::chrono::steady_clock::duration frame, std::chrono::steady_clock::duration making)
{
    contention.note(frame, making);
}

} // namespace blocks
