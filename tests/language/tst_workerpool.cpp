// Where the pool's threads sleep and where they work: asleep, each is bound to a processor
// of its own that is not the one of the thread handing out work; at work, each may run on
// every processor the process may use. And a job whose caller throws leaves nothing queued.
#include "poolprobe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

void bindCallingThread(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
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

// The job of a share() whose caller throws lives on the stack that the exception unwinds:
// its helpers still queued must never start, or a pool thread would later call it dead.
TEST(WorkerPool, ACallerThatThrowsLeavesNoHelperQueued)
{
    WorkerPool &pool = WorkerPool::instance();
    const int helpers = pool.size();
    if (helpers == 0)
        GTEST_SKIP() << "no pool threads";

    // Every pool thread held on a job of another thread, so that the next job's helpers
    // stay queued.
    std::atomic<int> held{0};
    std::atomic<bool> release{false};
    auto hold = [&] {
        held.fetch_add(1);
        while (!release.load())
            std::this_thread::yield();
    };
    std::thread holder([&] { pool.share(helpers, hold, [&] { hold(); }); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (held.load() < helpers + 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    const bool allHeld = held.load() == helpers + 1;

    std::atomic<int> calls{0};
    auto helper = [&] { calls.fetch_add(1); };
    if (allHeld) {
        EXPECT_THROW(pool.share(helpers, helper, [] { throw std::runtime_error("caller failed"); }),
                     std::runtime_error);
    }
    release.store(true);
    holder.join();
    ASSERT_TRUE(allHeld) << "the pool threads did not all take the holding job";

    // Every pool thread has looked at the queue again once each has served a new job.
    EXPECT_EQ(static_cast<int>(runOnEveryHelper().threads.size()), helpers);
    EXPECT_EQ(calls.load(), 0) << "a helper of the abandoned job ran";
}

} // namespace
