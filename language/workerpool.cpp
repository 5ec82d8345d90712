#include "language/workerpool.h"

#include "crt/processors.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// How long finish() stays awake for helpers about to return before it sleeps.
constexpr std::chrono::microseconds FinishWatch{100};

// How long a pool thread with nothing to do stays awake for the next job before it sleeps.
// The frames of an export, and cells rendered one after another, come microseconds apart,
// and a sleeping thread takes 40 us or more to run again once woken, its waker several to
// wake it; a thread awake sees its bell rung at once, and nobody needs to wake it.
constexpr std::chrono::microseconds IdleWatch{100};

// Spins until `done()` or for `time` at the most.
template <typename Done>
void watch(std::chrono::microseconds time, Done done)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (!done() && std::chrono::steady_clock::now() < until) {
#if defined(__SSE2__)
        _mm_pause();
#endif
    }
}

// Where pool threads sleep. Woken several at once, sleeping threads can be queued by the
// scheduler two or three to a processor while other processors stay idle, and nothing moves
// them for a millisecond or more: after a few milliseconds of idle, nearly every frame lost
// two to four of its seven helpers, which started only as the frame ended. So each thread
// sleeps bound to a processor of its own, one the calling thread is not on, and is free to
// run anywhere again from the moment it wakes.
class Beds {
public:
    // Beds for `threads` pool threads among the processors `allowed`, if there are more
    // of those than threads.
    Beds(int threads, const cpu_set_t &allowed)
    {
        if (CPU_COUNT(&allowed) <= threads)
            return;
        everywhere_ = allowed;
        home_.reset(new int[static_cast<std::size_t>(threads)]);
        asleep_.reset(new bool[static_cast<std::size_t>(threads)]());
        thread_.reset(new pthread_t[static_cast<std::size_t>(threads)]());
        int seat = -1; // the first allowed processor stays spare
        for (int cpu = 0; cpu < CPU_SETSIZE && seat < threads; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            (seat < 0 ? spare_ : home_[seat]) = cpu;
            ++seat;
        }
        threads_ = threads;
    }

    bool used() const { return threads_ > 0; }

    // Called by pool thread `seat` when it starts; it is awake.
    void arrive(int seat) { thread_[seat] = pthread_self(); }
    int home(int seat) const { return home_[seat]; }
    void setAsleep(int seat, bool asleep) { asleep_[seat] = asleep; }

    // Binds `thread` to processor `cpu`, or to every processor the process may use for -1.
    bool bind(pthread_t thread, int cpu) const
    {
        cpu_set_t set = everywhere_;
        if (cpu >= 0) {
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
        }
        return pthread_setaffinity_np(thread, sizeof set, &set) == 0;
    }

    // A thread that is about to wake helpers, on processor `cpu`: the helper whose home
    // that is moves to the spare processor, so that none wakes behind the caller. One
    // asleep is bound there at once; one awake binds itself there when it next sleeps.
    void leaveFree(int cpu)
    {
        if (cpu < 0 || cpu == spare_)
            return;
        for (int seat = 0; seat < threads_; ++seat) {
            if (home_[seat] != cpu)
                continue;
            if (asleep_[seat] && !bind(thread_[seat], spare_))
                return;
            home_[seat] = spare_;
            spare_ = cpu;
            return;
        }
    }

private:
    int threads_ = 0;
    int spare_ = -1;
    cpu_set_t everywhere_{};
    std::unique_ptr<int[]> home_;
    std::unique_ptr<bool[]> asleep_;
    std::unique_ptr<pthread_t[]> thread_;
};

struct Bell {
    alignas(64) std::atomic<int> rung{0};
};

// Shared by the pool threads; never destroyed, so threads still waiting at process exit
// never touch a destroyed lock.
struct PoolState {
    std::mutex mutex;
    // Jobs with pending helpers, oldest first, linked through Job::next: queueing a frame's
    // job allocates nothing.
    WorkerPool::Job *first = nullptr;
    WorkerPool::Job *last = nullptr;
    std::unique_ptr<Beds> beds; // set before the first thread starts
    // Each pool thread sleeps on a bell of its own, so that waking one is a single wake-up
    // call that nobody else answers: a shared condition variable makes the woken threads
    // queue for it and for the lock, one after another, and the waker pay for each.
    std::unique_ptr<Bell[]> bells;
    std::unique_ptr<int[]> idle; // the pool threads asleep, the last to sleep on top
    int idleCount = 0;

    void push(WorkerPool::Job *job)
    {
        job->next = nullptr;
        (last ? last->next : first) = job;
        last = job;
    }

    void remove(WorkerPool::Job *job)
    {
        WorkerPool::Job *previous = nullptr;
        for (WorkerPool::Job *j = first; j; previous = j, j = j->next) {
            if (j == job) {
                (previous ? previous->next : first) = j->next;
                if (last == j)
                    last = previous;
                return;
            }
        }
    }
};

PoolState &state()
{
    static PoolState *shared = new PoolState;
    return *shared;
}

} // namespace

WorkerPool &WorkerPool::instance()
{
    static WorkerPool *pool = new WorkerPool;
    return *pool;
}

WorkerPool::WorkerPool()
{
    // One thread fewer than the processors the process may use: the caller works too.
    const cpu_set_t allowed = crt::allowedProcessors();
    const int wanted = crt::processorCount(allowed) - 1;
    PoolState &s = state();
    s.beds = std::make_unique<Beds>(std::max(wanted, 0), allowed);
    s.bells.reset(new Bell[static_cast<std::size_t>(std::max(wanted, 0))]);
    s.idle.reset(new int[static_cast<std::size_t>(std::max(wanted, 0))]);
    for (int i = 0; i < wanted; ++i) {
        try {
            std::thread([this, i] { serve(i); }).detach();
            ++threadCount_;
        } catch (...) {
            break; // fewer helpers; callers always do the work themselves too
        }
    }
}

void WorkerPool::serve(int seat)
{
    PoolState &s = state();
    Beds &beds = *s.beds;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (beds.used())
        beds.arrive(seat);
    int boundTo = -1; // the processor this thread is bound to, -1 for none
    for (;;) {
        if (!s.first) {
            // Bound to its home before sleeping, looked at again after binding: the home
            // may have moved meanwhile. While the thread sleeps, whoever moves its home binds
            // it there.
            if (beds.used() && boundTo != beds.home(seat)) {
                const int home = beds.home(seat);
                lock.unlock();
                const bool bound = beds.bind(pthread_self(), home);
                lock.lock();
                boundTo = bound ? home : -1;
                if (bound)
                    continue;
            }
            if (boundTo >= 0)
                beds.setAsleep(seat, true);
            // Whoever takes this thread off the idle stack rings its bell, under the lock or
            // after it: the ring read here is the one to wait past.
            s.idle[s.idleCount++] = seat;
            std::atomic<int> &bell = s.bells[seat].rung;
            const int rung = bell.load(std::memory_order_relaxed);
            lock.unlock();
            watch(IdleWatch, [&] { return bell.load(std::memory_order_acquire) != rung; });
            bell.wait(rung);
            lock.lock();
            if (boundTo >= 0) {
                beds.setAsleep(seat, false);
                boundTo = beds.home(seat);
            }
            continue;
        }
        Job *job = s.first;
        if (--job->pending == 0)
            s.remove(job);
        ++job->running;
        lock.unlock();
        // Free to run anywhere while it works, so that the scheduler can move it off a busy
        // processor.
        if (boundTo >= 0 && beds.bind(pthread_self(), -1))
            boundTo = -1;
        job->run(job->context);
        lock.lock();
        if (--job->running == 0 && job->pending == 0)
            job->finished.notify_all();
    }
}

void WorkerPool::start(Job &job, int helpers)
{
    helpers = std::min(helpers, threadCount_);
    if (helpers <= 0)
        return;
    PoolState &s = state();
    // Wakes only as many as are wanted (the others would find nothing and sleep again), a
    // few at a time, ringing their bells outside the lock so that they need not wait for it.
    int woken = 0;
    for (bool first = true;; first = false) {
        constexpr int Batch = 16;
        int wake[Batch];
        int count = 0;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (first) {
                job.pending = helpers;
                job.running = 0;
                s.push(&job);
                if (s.beds->used())
                    s.beds->leaveFree(sched_getcpu());
            }
            while (count < Batch && woken + count < helpers && s.idleCount > 0)
                wake[count++] = s.idle[--s.idleCount];
        }
        for (int i = 0; i < count; ++i) {
            std::atomic<int> &bell = s.bells[wake[i]].rung;
            bell.fetch_add(1);
            bell.notify_one();
        }
        woken += count;
        if (count < Batch)
            return;
    }
}

void WorkerPool::finish(Job &job)
{
    PoolState &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (job.pending > 0) {
        s.remove(&job);
        job.pending = 0;
    }
    if (job.running.load() > 0) {
        // Helpers still running are nearly always on their last piece and return within
        // microseconds; a sleeping caller would take tens of microseconds to wake again.
        lock.unlock();
        watch(FinishWatch, [&] { return job.running.load() == 0; });
        lock.lock();
    }
    job.finished.wait(lock, [&] { return job.running.load() == 0; });
}
