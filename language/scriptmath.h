#pragma once
// Arithmetic rules both evaluators share, so the block evaluator cannot drift from the
// sequential one.

#include <cstdint>

// mod(a, b) = a - q x b, q = a / b truncated to a 32-bit int; a quotient that does not fit
// (an infinity, a NaN) counts as the most negative int, so a remainder by 0 gives a.
inline float scriptRemainder(double a, double b)
{
    const double q = a / b;
    const std::int32_t whole = (q > -2147483649.0 && q < 2147483648.0) ? static_cast<std::int32_t>(q) : INT32_MIN;
    return static_cast<float>(a - static_cast<double>(whole) * b);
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
