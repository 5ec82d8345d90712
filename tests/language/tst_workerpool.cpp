// Where the pool's threads sleep and where they work: asleep, each is bound to a processor
// of its own that is not the one of the thread handing out work; at work, each may run on
// every processor the process may use.
#include "language/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

cpu_set_t affinityOf(pid_t thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(thread, sizeof set, &set), 0);
    return set;
}

std::vector<int> cpusOf(const cpu_set_t &set)
{
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

void bindCallingThread(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

struct Helpers {
    std::vector<pid_t> threads;
    std::vector<cpu_set_t> affinities; // as each saw its own while it worked
};

// Runs one job on every pool thread, each waiting until all have joined, so that none is
// left out; returns who ran it.
Helpers runOnEveryHelper()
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
std::vector<int> bedsOf(const std::vector<pid_t> &threads)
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

TEST(WorkerPool, HelpersSleepOnProcessorsOfTheirOwnAwayFromTheCallerAndWorkAnywhere)
{
    const cpu_set_t process = affinityOf(0);
    const std::vector<int> allowed = cpusOf(process);
    const int helpers = WorkerPool::instance().size();
    if (helpers == 0 || static_cast<int>(allowed.size()) <= helpers)
        GTEST_SKIP() << "the process may use " << allowed.size() << " processors for " << helpers
                     << " pool threads: they sleep wherever the scheduler puts them";

    // Every allowed processor in turn hands out work, so that helpers asleep on it have to
    // move away; twice round, so that they come back to processors they left.
    for (int round = 0; round < 2; ++round) {
        for (int cpu : allowed) {
            bindCallingThread(cpu);
            const Helpers seen = runOnEveryHelper();
            ASSERT_EQ(static_cast<int>(seen.threads.size()), helpers);
            for (const cpu_set_t &affinity : seen.affinities)
                EXPECT_TRUE(CPU_EQUAL(&affinity, &process)) << "a helper worked bound";

            const std::vector<int> beds = bedsOf(seen.threads);
            ASSERT_EQ(static_cast<int>(beds.size()), helpers) << "helpers did not all go to bed";
            EXPECT_EQ(std::set<int>(beds.begin(), beds.end()).size(), beds.size()) << "two helpers share a processor";
            for (int bed : beds)
                EXPECT_NE(bed, cpu) << "a helper sleeps on the processor that hands out work";
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof process, &process), 0);
}

} // namespace
