/*
 * Runs the compiled program once per pixel in raster order and turns its R, G, B and A into
 * dithered B, G, R, A bytes, the sequential counterpart of the block dither. Each instruction
 * reads and writes engine fields through its dest and src pointers, so X and Y must be set before
 * a pixel's instructions run. startFrame resets those fields once per frame, and one set of four
 * remainders runs across every row.
 */
#include "language/scriptengine.h"
#include "language/scriptmath.h"

#include "crt/random.h"

#include <cmath>
#include <cstdint>

namespace {

// The generator seed from a value: truncated to 64 bits, taken modulo 2^32; a NaN or a
// value beyond the 64-bit range seeds 0.
inline unsigned int seedFromValue(double v)
{
    // Both bounds are needed because converting an out-of-range double to int64 is undefined, and
    // a NaN fails both tests and so seeds 0. For example, 2^32 + 5 seeds 5.
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0)
        return static_cast<unsigned int>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
    return 0;
}

// One channel of the raster-order error diffusion. A NaN channel gives 0 and leaves the
// remainder as it was, so it cannot disturb the pixels that follow.
inline std::uint8_t ditherChannel(float value, int &remainder)
{
    // Only a NaN compares unequal to itself.
    if (value != value)
        return 0;
    // Truncated toward zero. With value 0.5 and remainder 0, v is 32640, so the byte is 127 and
    // the remainder 128. The next 0.5 then gives v = 32768, byte 128 and remainder 0.
    const int v = static_cast<int>(static_cast<double>(value) * 65280.0 + remainder);
    int limited = v < 0 ? 0 : (v > 65280 ? 65280 : v);
    const int byte = limited >> 8;
    // The remainder is taken from the unlimited v, so whatever the limit cut off is carried into
    // the next pixel.
    remainder = v - 256 * byte;
    return static_cast<std::uint8_t>(byte);
}

} // namespace

// Both evaluators start a frame here.
void ScriptEngine::startFrame()
{
    for (int i = 0; i < ScriptMaxInputs; ++i)
        inputR[i] = inputG[i] = inputB[i] = inputA[i] = 0.0f;
    R = G = B = 0.0f;
    A = 1.0f;
    S = T;
    TB = 25.0f;
    XYR = 1.0f;
    F = 25.0f * T;
}

void ScriptEngine::execute(double t, RenderedImage *image)
{
    (void)t; // T was set by renderProgram; S and F follow the rounded T
    startFrame();
    // Indices 0 to 3 are R, G, B and A. These remainders are not reset per row, so the error
    // diffuses along the whole raster, as dither() does chunk after chunk.
    int remainder[4] = {0, 0, 0, 0};

    const int width = image->width;
    const int height = image->height;
    const int count = codeCount;
    const ScriptInstruction *const program = code;
    std::uint8_t *out = image->pixels;

    for (int y = 0; y < height; ++y) {
        // Computed in double before narrowing, so Y runs over [0, 1) with the last row at (height
        // - 1) / height.
        Y = static_cast<float>(static_cast<double>(y) / height);
        for (int x = 0; x < width; ++x) {
            X = static_cast<float>(static_cast<double>(x) / width);
            for (int pc = 0; pc < count; ++pc) {
                const ScriptInstruction &in = program[pc];
                float *const d = in.dest;
                const float *const *s = in.src;
                switch (in.opcode) {
                case OpCopy: *d = *s[0]; break;
                case OpAdd: *d = *s[0] + *s[1]; break;
                case OpSub: *d = *s[0] - *s[1]; break;
                case OpMul: *d = *s[0] * *s[1]; break;
                case OpDiv: *d = *s[0] / *s[1]; break;
                case OpSin: *d = static_cast<float>(std::sin(static_cast<double>(*s[0]))); break;
                case OpCos: *d = static_cast<float>(std::cos(static_cast<double>(*s[0]))); break;
                case OpSqrt: *d = static_cast<float>(std::sqrt(static_cast<double>(*s[0]))); break;
                case OpAddTo: *d = *s[0] + *d; break;
                case OpSubFrom: *d = *d - *s[0]; break;
                case OpMulBy: *d = *s[0] * *d; break;
                case OpDivBy: *d = *d / *s[0]; break;
                case OpAsin: *d = static_cast<float>(std::asin(static_cast<double>(*s[0]))); break;
                case OpAcos: *d = static_cast<float>(std::acos(static_cast<double>(*s[0]))); break;
                case OpExp: *d = static_cast<float>(std::exp(static_cast<double>(*s[0]))); break;
                case OpMin: { const float a = *s[0], b = *s[1]; *d = a < b ? a : b; break; }
                case OpMax: { const float a = *s[0], b = *s[1]; *d = a > b ? a : b; break; }
                case OpAbs: { const float a = *s[0]; *d = a < 0.0f ? -a : a; break; }
                // This instruction's dest holds the jump target, not a result.
                case OpJumpZero:
                    if (*s[0] == 0.0f) {
                        // Only forward jumps: a target that a program overwrote with a
                        // value at or before this jump ends the pixel instead of looping.
                        const float target = *d;
                        // Take pc = 3 and count = 10: a target of 7.0 sets pc to 6, and the loop's
                        // increment runs instruction 7. A target of 5.5 runs instruction 5, while
                        // a target of 2.0 or 12.0 ends the pixel.
                        if (target >= static_cast<float>(pc + 1) && target < static_cast<float>(count))
                            pc = static_cast<int>(target) - 1;
                        else
                            pc = count;
                    }
                    break;
                case OpLess: *d = *s[0] < *s[1] ? 1.0f : 0.0f; break;
                case OpLessEqual: *d = *s[0] <= *s[1] ? 1.0f : 0.0f; break;
                case OpGreater: *d = *s[0] > *s[1] ? 1.0f : 0.0f; break;
                case OpGreaterEqual: *d = *s[0] >= *s[1] ? 1.0f : 0.0f; break;
                case OpEqual: *d = *s[0] == *s[1] ? 1.0f : 0.0f; break;
                case OpNotEqual: *d = *s[0] == *s[1] ? 0.0f : 1.0f; break;
                case OpInput: break; // no image is ever bound to an input: nothing to sample
                case OpRnd:
                    *d = static_cast<float>(crt::rand() / 32767.0 * static_cast<double>(*s[0]));
                    break;
                case OpSetRnd: crt::srand(seedFromValue(*s[0])); break;
                case OpMod: *d = scriptRemainder(*s[0], *s[1]); break;
                case OpPow:
                    *d = static_cast<float>(std::pow(static_cast<double>(*s[0]), static_cast<double>(*s[1])));
                    break;
                case OpCut: { const float a = *s[0]; *d = a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a); break; }
                default: break;
                }
            }
            // The channels are limited before dithering, and the remainders are kept in R, G, B, A
            // order while the bytes below are written B, G, R, A.
            R = limitChannel(R);
            G = limitChannel(G);
            B = limitChannel(B);
            A = limitChannel(A);
            const std::uint8_t r = ditherChannel(R, remainder[0]);
            const std::uint8_t g = ditherChannel(G, remainder[1]);
            const std::uint8_t b = ditherChannel(B, remainder[2]);
            const std::uint8_t a = ditherChannel(A, remainder[3]);
            out[0] = b;
            out[1] = g;
            out[2] = r;
            out[3] = a;
            out += 4;
        }
    }
}
