#include "language/workerpool.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

// Shared by the pool threads; never destroyed, so threads still waiting at process exit
// never touch a destroyed lock.
struct PoolState {
    std::mutex mutex;
    std::condition_variable work;
    // Jobs with pending helpers, oldest first, linked through Job::next: queueing a frame's
    // job allocates nothing.
    WorkerPool::Job *first = nullptr;
    WorkerPool::Job *last = nullptr;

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
    const int wanted = static_cast<int>(std::thread::hardware_concurrency()) - 1;
    for (int i = 0; i < wanted; ++i) {
        try {
            std::thread([this] { serve(); }).detach();
            ++threadCount_;
        } catch (...) {
            break; // fewer helpers; callers always do the work themselves too
        }
    }
}

void WorkerPool::serve()
{
    PoolState &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.work.wait(lock, [&] { return s.first != nullptr; });
        Job *job = s.first;
        if (--job->pending == 0)
            s.remove(job);
        ++job->running;
        lock.unlock();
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
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        job.pending = helpers;
        job.running = 0;
        s.push(&job);
    }
    // Wake only as many as are wanted: the others would find nothing and sleep again.
    for (int i = 0; i < helpers; ++i)
        s.work.notify_one();
}

void WorkerPool::finish(Job &job)
{
    PoolState &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (job.pending > 0) {
        s.remove(&job);
        job.pending = 0;
    }
    job.finished.wait(lock, [&] { return job.running == 0; });
}
