#pragma once
// Arithmetic rules both evaluators share, so the block evaluator cannot drift from the
// sequential one.

#include <cmath>
#include <cstdint>

// mod(a, b) = a - q x b, q = a / b truncated to a 32-bit int; a quotient that does not fit
// (an infinity, a NaN) counts as the most negative int, so a remainder by 0 gives a.
inline float scriptRemainder(double a, double b)
{
    const double q = a / b;
    // q truncated as the int conversion truncates it, as a double. A whole number converted to
    // double is never -0, where trunc(q) is -0 for q in (-1, -0]: adding +0 makes that +0.
    // (Written with trunc: compilers take the conversion there and back for trunc where
    // trapping math is off, and then drop the +0 after it.)
    const double whole = (q > -2147483649.0 && q < 2147483648.0) ? std::trunc(q) + 0.0 : -2147483648.0;
    return static_cast<float>(a - whole * b);
}

// An output channel after a pixel: below 0 becomes 0, above 1 becomes 1, a NaN stays.
inline float limitChannel(float v)
{
    if (v < 0.0f)
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    return v;
}
