#pragma once
// Looks at the worker pool's threads from outside: which threads serve a job, and the
// processors each may run on while it works and once it sleeps.
#include "language/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

inline cpu_set_t affinityOf(pid_t thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(thread, sizeof set, &set), 0);
    return set;
}

inline std::vector<int> cpusOf(const cpu_set_t &set)
{
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

struct Helpers {
    std::vector<pid_t> threads;
    std::vector<cpu_set_t> affinities; // as each saw its own while it worked
};

// Runs one job on every pool thread, each waiting until all have joined, so that none is
// left out; returns who ran it.
inline Helpers runOnEveryHelper()
{
    WorkerPool &pool = WorkerPool::instance();
    const int helpers = pool.size();
    Helpers seen;
    std::mutex lock;
    std::atomic<int> joined{0};
    auto helper = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.threads.push_back(gettid());
            seen.affinities.push_back(affinityOf(0));
        }
        joined.fetch_add(1);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (joined.load() < helpers && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    };
    pool.share(helpers, helper, [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (joined.load() < helpers && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    });
    return seen;
}

// The processors the pool threads are bound to once all are back asleep (each bound to
// exactly one), or an empty list if they are not all bound within a few seconds.
inline std::vector<int> bedsOf(const std::vector<pid_t> &threads)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<int> beds;
        for (pid_t thread : threads) {
            const std::vector<int> cpus = cpusOf(affinityOf(thread));
            if (cpus.size() == 1)
                beds.push_back(cpus[0]);
        }
        if (beds.size() == threads.size())
            return beds;
        if (std::chrono::steady_clock::now() > limit)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
