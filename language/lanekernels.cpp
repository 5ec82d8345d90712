// The lane kernels. Each instruction runs over a block's lanes in a loop of its own, which
// the compiler vectorises: the loops are built for the baseline processor and again for
// 256-bit vectors, and the form is chosen on first use by the processor's features. The
// kernels a block calls, and the block loop that calls them, stay in this one file.
#include "language/lanekernels.h"

#include "language/fasttrig.h"
#include "language/scriptengine.h"
#include "language/scriptmath.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace blocks {

static_assert(Lanes <= FastTrigMaxRun);

namespace {

// Dither levels of a run of channel values, from the values before limiting. With a
// limited value, value x 65280 is exact in double and the remainder e is a whole number
// from 0 to 255, so the sequential path's trunc(value x 65280 + e) equals level + e. A NaN
// channel gives byte 0 and leaves e as it was, which is exactly what level 0 does (e < 256),
// so NaN maps to 0: the first comparison below sends it there with the values below 0.
__attribute__((always_inline)) inline void levelsOfBody(const float *values, int n, std::uint16_t *levels)
{
    for (int i = 0; i < n; ++i) {
        float limited = values[i] > 0.0f ? values[i] : 0.0f;
        limited = limited < 1.0f ? limited : 1.0f;
        levels[i] = static_cast<std::uint16_t>(static_cast<int>(static_cast<double>(limited) * 65280.0));
    }
}

// Runs every instruction over lanes 0..n-1 of the block.
__attribute__((always_inline)) inline void runOpsBody(const Plan &plan, float *slots, int n)
{
    for (const BlockOp &op : plan.ops) {
        float *d = slots + static_cast<std::size_t>(op.dest) * Lanes;
        const float *a = slots + static_cast<std::size_t>(op.a) * Lanes;
        const float *b = slots + static_cast<std::size_t>(op.b) * Lanes;
        switch (op.opcode) {
        case OpCopy: for (int i = 0; i < n; ++i) d[i] = a[i]; break;
        case OpAdd: for (int i = 0; i < n; ++i) d[i] = a[i] + b[i]; break;
        case OpSub: for (int i = 0; i < n; ++i) d[i] = a[i] - b[i]; break;
        case OpMul: for (int i = 0; i < n; ++i) d[i] = a[i] * b[i]; break;
        case OpDiv: for (int i = 0; i < n; ++i) d[i] = a[i] / b[i]; break;
        case OpAddTo: for (int i = 0; i < n; ++i) d[i] = a[i] + d[i]; break;
        case OpSubFrom: for (int i = 0; i < n; ++i) d[i] = d[i] - a[i]; break;
        case OpMulBy: for (int i = 0; i < n; ++i) d[i] = a[i] * d[i]; break;
        case OpDivBy: for (int i = 0; i < n; ++i) d[i] = d[i] / a[i]; break;
        case OpSin: sineRun(a, d, n, false); break;
        case OpCos: sineRun(a, d, n, true); break;
        case OpSqrt: for (int i = 0; i < n; ++i) d[i] = static_cast<float>(std::sqrt(static_cast<double>(a[i]))); break;
        case OpAsin: for (int i = 0; i < n; ++i) d[i] = static_cast<float>(std::asin(static_cast<double>(a[i]))); break;
        case OpAcos: for (int i = 0; i < n; ++i) d[i] = static_cast<float>(std::acos(static_cast<double>(a[i]))); break;
        case OpExp: for (int i = 0; i < n; ++i) d[i] = static_cast<float>(std::exp(static_cast<double>(a[i]))); break;
        case OpPow:
            for (int i = 0; i < n; ++i)
                d[i] = static_cast<float>(std::pow(static_cast<double>(a[i]), static_cast<double>(b[i])));
            break;
        case OpMin: for (int i = 0; i < n; ++i) d[i] = a[i] < b[i] ? a[i] : b[i]; break;
        case OpMax: for (int i = 0; i < n; ++i) d[i] = a[i] > b[i] ? a[i] : b[i]; break;
        case OpAbs: for (int i = 0; i < n; ++i) d[i] = a[i] < 0.0f ? -a[i] : a[i]; break;
        case OpCut:
            for (int i = 0; i < n; ++i)
                d[i] = a[i] < 0.0f ? 0.0f : (a[i] > 1.0f ? 1.0f : a[i]);
            break;
        case OpLess: for (int i = 0; i < n; ++i) d[i] = a[i] < b[i] ? 1.0f : 0.0f; break;
        case OpLessEqual: for (int i = 0; i < n; ++i) d[i] = a[i] <= b[i] ? 1.0f : 0.0f; break;
        case OpGreater: for (int i = 0; i < n; ++i) d[i] = a[i] > b[i] ? 1.0f : 0.0f; break;
        case OpGreaterEqual: for (int i = 0; i < n; ++i) d[i] = a[i] >= b[i] ? 1.0f : 0.0f; break;
        case OpEqual: for (int i = 0; i < n; ++i) d[i] = a[i] == b[i] ? 1.0f : 0.0f; break;
        case OpNotEqual: for (int i = 0; i < n; ++i) d[i] = a[i] == b[i] ? 0.0f : 1.0f; break;
        case OpMod:
            for (int i = 0; i < n; ++i)
                d[i] = scriptRemainder(a[i], b[i]);
            break;
        default: break;
        }
    }
}

// The lane loops built twice: for the baseline processor and for 256-bit vectors (same IEEE
// results), chosen on first use by the processor's features.
bool hasWideVectors()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) void runOpsWide(const Plan &plan, float *slots, int n)
{
    runOpsBody(plan, slots, n);
}

void runOpsBaseline(const Plan &plan, float *slots, int n)
{
    runOpsBody(plan, slots, n);
}

bool hasFusedMultiplyAdd()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Sixteen values at a time, in single precision. max(v, 0) gives 0 for NaN and for -0, and
// min(v, 1) keeps v at most 1, as the comparisons above do. Then v x 65280 < 2^24, so every
// whole number below it is a float and rounding the product p never carries it past one:
// p truncates as the exact product does, except where p rounded up onto a whole number,
// which the product's exact remainder (v x 65280 - p, one fused step) shows as negative.
// Checked against the double product for every 32-bit pattern.
__attribute__((target("avx2,fma"))) void levelsOfFused(const float *values, int n, std::uint16_t *levels)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 scale = _mm256_set1_ps(65280.0f);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i whole[2];
        for (int h = 0; h < 2; ++h) {
            const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(values + i + 8 * h), zero), one);
            const __m256 p = _mm256_mul_ps(v, scale);
            const __m256 below = _mm256_cmp_ps(_mm256_fmsub_ps(v, scale, p), zero, _CMP_LT_OQ);
            const __m256 onWhole = _mm256_cmp_ps(_mm256_round_ps(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), p, _CMP_EQ_OQ);
            // All ones, that is -1, where p rounded up onto a whole number.
            whole[h] = _mm256_add_epi32(_mm256_cvttps_epi32(p), _mm256_castps_si256(_mm256_and_ps(below, onWhole)));
        }
        // The pack works in 128-bit halves: put its four groups of four back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(levels + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(whole[0], whole[1]), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    levelsOfBody(values + i, n - i, levels + i);
}

void levelsOfBaseline(const float *values, int n, std::uint16_t *levels)
{
    levelsOfBody(values, n, levels);
}

} // namespace

void runOps(const Plan &plan, float *slots, int n)
{
    static const bool wide = hasWideVectors();
    (wide ? runOpsWide : runOpsBaseline)(plan, slots, n);
}

void levelsOf(const float *values, int n, std::uint16_t *levels)
{
    static const bool fused = hasFusedMultiplyAdd();
    (fused ? levelsOfFused : levelsOfBaseline)(values, n, levels);
}

void evaluateRange(const Plan &plan, const FrameValues &frame, float *slots, long first, long count,
                   std::uint16_t *levels)
{
    const int width = frame.width();
    const float *xs = frame.xs.data();
    const float *ys = frame.ys.data();
    const float *lineValues = frame.lineValues.data();
    const std::size_t *lineStart = frame.lineStart.data();
    for (long done = 0; done < count; done += Lanes) {
        const int n = static_cast<int>(std::min<long>(Lanes, count - done));
        const long start = first + done;
        float *xLanes = slots + static_cast<std::size_t>(plan.xSlot) * Lanes;
        float *yLanes = plan.ySlot >= 0 ? slots + static_cast<std::size_t>(plan.ySlot) * Lanes : nullptr;
        // The block's pixels as runs along rows: X copied, Y repeated.
        int column = static_cast<int>(start % width);
        int row = static_cast<int>(start / width);
        for (int i = 0; i < n; column = 0, ++row) {
            const int run = std::min(n - i, width - column);
            std::copy_n(xs + column, run, xLanes + i);
            if (yLanes)
                std::fill_n(yLanes + i, run, ys[row]);
            std::size_t k = 0;
            for (const Plan::Line &line : plan.lines) {
                float *lanes = slots + static_cast<std::size_t>(line.slot) * Lanes + i;
                const float *values = lineValues + lineStart[k++];
                if (line.column)
                    std::copy_n(values + column, run, lanes);
                else
                    std::fill_n(lanes, run, values[row]);
            }
            i += run;
        }
        runOps(plan, slots, n);
        for (int c = 0; c < 4; ++c) {
            std::uint16_t *out = levels + c * ChunkPixels + done;
            if (plan.outSlot[c] >= 0) {
                levelsOf(slots + static_cast<std::size_t>(plan.outSlot[c]) * Lanes, n, out);
            } else {
                levelsOf(&plan.outValue[c], 1, out);
                std::fill_n(out + 1, n - 1, out[0]);
            }
        }
    }
}

void fillSlots(const Plan &plan, const FrameValues &frame, float *slots)
{
    std::fill_n(slots, static_cast<std::size_t>(plan.slotCount) * Lanes, 0.0f);
    for (const auto &[slot, value] : plan.invariants)
        std::fill_n(slots + static_cast<std::size_t>(slot) * Lanes, Lanes, value);
    for (std::size_t k = 0; k < plan.frameLong.size(); ++k)
        std::fill_n(slots + static_cast<std::size_t>(plan.frameLong[k].slot) * Lanes, Lanes, frame.frameLong[k]);
}

} // namespace blocks
