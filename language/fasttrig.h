#pragma once
// Sine and cosine of a run of floats, each result the float nearest the run-time library's
// double-precision sin/cos of the value, as the sequential evaluator computes it.

// out[i] = (float)sin((double)in[i]) (or cos) for i < n; n at most FastTrigMaxRun.
void sineRun(const float *in, float *out, int n, bool cosine);

constexpr int FastTrigMaxRun = 256;

// Whether the four-lane and eight-lane forms run (set at start-up from the processor's
// features); the tests switch them off to check each form.
extern bool fastTrigWide;
extern bool fastTrigWidest;
