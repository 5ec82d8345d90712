#pragma once
// The run-time random generator: one state per thread, values 0..32767.
// A thread that never seeded draws the sequence of seed 1. Everything that draws
// random numbers (texture synthesis, the language's rnd/setrnd, the main window's
// seeding) goes through these two functions, never through the C library.

namespace crt {

constexpr int RandMax = 0x7FFF;

void srand(unsigned int seed);
int rand();

} // namespace crt
