// The pool under a narrowed processor mask, as `taskset` or a container gives one: one
// helper for each processor the process may use beside the caller's, and none of them ever
// bound outside the mask. The mask is set before the pool starts, so this runs on its own.
#include "poolprobe.h"

#include "crt/processors.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <sched.h>

namespace {

TEST(PoolAffinity, HelpersFitTheProcessorsTheProcessMayUse)
{
    const std::vector<int> all = cpusOf(affinityOf(0));
    if (all.size() < 3)
        GTEST_SKIP() << "the process may use " << all.size() << " processors: nothing to narrow";
    // Two of them, or three where there are more than four, so that the sleeping helpers
    // still get beds of their own.
    const int keep = all.size() > 4 ? 3 : 2;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int i = 0; i < keep; ++i)
        CPU_SET(all[static_cast<std::size_t>(i)], &mask);
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);

    EXPECT_EQ(crt::usableProcessors(), keep);
    ASSERT_EQ(WorkerPool::instance().size(), keep - 1);
    const Helpers seen = runOnEveryHelper();
    ASSERT_EQ(static_cast<int>(seen.threads.size()), keep - 1);
    for (const cpu_set_t &affinity : seen.affinities)
        EXPECT_TRUE(CPU_EQUAL(&affinity, &mask)) << "a helper works outside the mask or bound";
    const std::vector<int> beds = bedsOf(seen.threads);
    ASSERT_EQ(beds.size(), seen.threads.size()) << "helpers did not all go to bed";
    EXPECT_EQ(std::set<int>(beds.begin(), beds.end()).size(), beds.size()) << "two helpers share a processor";
    for (int bed : beds)
        EXPECT_TRUE(CPU_ISSET(bed, &mask)) << "a helper sleeps on processor " << bed << ", outside the mask";
}

} // namespace
