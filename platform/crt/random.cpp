/*
 * A per-thread linear congruential generator that returns bits 16 to 30 of its 32-bit state.
 */
#include "crt/random.h"

#include <cstdint>

namespace crt {

namespace {
thread_local std::uint32_t state = 1;
}

void srand(unsigned int seed)
{
    state = seed;
}

int rand()
{
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

} // namespace crt
