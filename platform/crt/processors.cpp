/*
 * Reads the process's affinity mask and counts it, falling back to the hardware thread count, at
 * least 1, when the mask is empty.
 */
#include "crt/processors.h"

#include <algorithm>
#include <thread>

namespace crt {

cpu_set_t allowedProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A failed query leaves the set empty.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        CPU_ZERO(&allowed);
    return allowed;
}

int processorCount(const cpu_set_t &allowed)
{
    const int count = CPU_COUNT(&allowed);
    return count > 0 ? count : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int usableProcessors()
{
    return processorCount(allowedProcessors());
}

} // namespace crt
