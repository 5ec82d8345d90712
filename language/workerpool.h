#pragma once
// A process-wide set of helper threads for frame evaluation, started on first use and kept
// for the life of the process, so a frame does not pay for starting threads. Several
// frames (the GUI thread's and an export worker's) may use it at the same time.

#include <atomic>
#include <condition_variable>

class WorkerPool {
public:
    // One piece of parallel work: `run(context)` is called on up to `helpers` pool threads.
    struct Job {
        void (*run)(void *context) = nullptr;
        void *context = nullptr;
        int pending = 0; // helpers not yet started
        std::atomic<int> running{0}; // helpers inside run; changed under the pool's lock
        Job *next = nullptr; // the queue of jobs with pending helpers is linked through them
        std::condition_variable finished;
    };

    static WorkerPool &instance();

    // Number of pool threads (one less than crt::usableProcessors(), at least 0).
    int size() const { return threadCount_; }

    // Runs `helper()` on up to `helpers` pool threads while the calling thread runs
    // `caller()`, and returns when every one has returned. If `caller()` throws, the
    // helpers not yet started never start, and the exception leaves once the running ones
    // have returned: the job lives on this stack frame, so it must be out of the queue first.
    template <class Helper, class Caller>
    void share(int helpers, Helper &helper, Caller &&caller)
    {
        Job job;
        job.run = [](void *context) { (*static_cast<Helper *>(context))(); };
        job.context = &helper;
        start(job, helpers);
        const Finishing finishing{*this, job};
        caller();
    }

private:
    struct Finishing {
        WorkerPool &pool;
        Job &job;
        ~Finishing() { pool.finish(job); }
    };

    WorkerPool();
    // Offers `job` to up to `helpers` pool threads and returns at once.
    void start(Job &job, int helpers);
    // Withdraws the helpers that have not started and waits for the running ones.
    void finish(Job &job);
    void serve(int seat);

    int threadCount_ = 0;
};
