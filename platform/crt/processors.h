#pragma once
// The processors this process may run on. Under `taskset`, or in a container limited to some
// cores, that is fewer than the machine has, and threads sized to the machine would only
// queue for the processors there are.

#include <sched.h>

namespace crt {

// The process's affinity mask; empty if the system does not say (more processors than a
// cpu_set_t holds).
cpu_set_t allowedProcessors();

// How many processors `allowed` holds, at least 1; the machine's count where it is empty.
int processorCount(const cpu_set_t &allowed);

// processorCount(allowedProcessors()).
int usableProcessors();

} // namespace crt
