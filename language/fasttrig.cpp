// A branch-free double-precision sine and cosine over vector lanes, with a rigorous error
// bound: when the whole interval result +- bound rounds to one float, that float is also the
// rounding of the library's result (which lies within one double ulp of the true value, well
// inside the bound). The sine of a zero is that zero. Every other value (zero results, huge
// or non-finite arguments, results next to a float rounding boundary), and every value on
// processors without 256-bit vectors, is computed by the library.
#include "language/fasttrig.h"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// pi/2 in three pieces: the first two with 33 significant bits, so that n * piece is
// exact for |n| < 2^20; the third is the rest.
constexpr double InvPio2 = 6.36619772367581382433e-01;
constexpr double Pio2_1 = 1.57079632673412561417e+00;
constexpr double Pio2_2 = 6.07710050630396597660e-11;
constexpr double Pio2_2t = 2.02226624879595063154e-21;
constexpr double RoundMagic = 0x1.8p52;
constexpr double MaxArgument = 0x1p20;

// Minimax polynomials on [-pi/4, pi/4] (error below 2^-58 relative).
constexpr double S1 = -1.66666666666666324348e-01;
constexpr double S2 = 8.33333333332248946124e-03;
constexpr double S3 = -1.98412698298579493134e-04;
constexpr double S4 = 2.75573137070700676789e-06;
constexpr double S5 = -2.50507602534068634195e-08;
constexpr double S6 = 1.58969099521155010221e-10;
constexpr double C1 = 4.16666666666666019037e-02;
constexpr double C2 = -1.38888888888741095749e-03;
constexpr double C3 = 2.48015872894767294178e-05;
constexpr double C4 = -2.75573143513906633035e-07;
constexpr double C5 = 2.08757232129817482790e-09;
constexpr double C6 = -1.13596475577881948265e-11;

// Bound on the error of the approximation: far above the few ulps the reduction and the
// polynomials lose, plus an absolute term that sends exact zeros to the library.
constexpr double RelativeBound = 0x1p-46;
constexpr double AbsoluteBound = 0x1p-90;

float libraryValue(float value, bool cosine)
{
    const double x = value;
    return static_cast<float>(cosine ? std::cos(x) : std::sin(x));
}

} // namespace

#if defined(__x86_64__)
// Four lanes with fused multiply-adds, on processors that have them.
// p0 + z(p1 + z(p2 + z(p3 + z(p4 + z p5))))
__attribute__((target("avx2,fma"))) inline __m256d hornerAvx2(__m256d z, double p0, double p1, double p2,
                                                             double p3, double p4, double p5)
{
    __m256d r = _mm256_set1_pd(p5);
    r = _mm256_fmadd_pd(z, r, _mm256_set1_pd(p4));
    r = _mm256_fmadd_pd(z, r, _mm256_set1_pd(p3));
    r = _mm256_fmadd_pd(z, r, _mm256_set1_pd(p2));
    r = _mm256_fmadd_pd(z, r, _mm256_set1_pd(p1));
    return _mm256_fmadd_pd(z, r, _mm256_set1_pd(p0));
}

__attribute__((target("avx2,fma"))) int sineRunAvx2(const float *in, float *out, int n, bool cosine)
{
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m256d signMask = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
    const __m256d magic = _mm256_set1_pd(RoundMagic);
    const __m256d shift = _mm256_set1_pd(cosine ? 1.0 : 0.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d original = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
        const __m256d inRange = _mm256_cmp_pd(_mm256_and_pd(original, absMask), _mm256_set1_pd(MaxArgument), _CMP_LE_OQ);
        const __m256d x = _mm256_and_pd(original, inRange); // NaN, infinities and huge values: 0
        const __m256d fn = _mm256_sub_pd(_mm256_fmadd_pd(x, _mm256_set1_pd(InvPio2), magic), magic);
        __m256d y = _mm256_fnmadd_pd(fn, _mm256_set1_pd(Pio2_1), x);
        y = _mm256_fnmadd_pd(fn, _mm256_set1_pd(Pio2_2), y);
        y = _mm256_fnmadd_pd(fn, _mm256_set1_pd(Pio2_2t), y);
        const __m256d z = _mm256_mul_pd(y, y);
        const __m256d s = _mm256_fmadd_pd(_mm256_mul_pd(y, z), hornerAvx2(z, S1, S2, S3, S4, S5, S6), y);
        const __m256d c = _mm256_fmadd_pd(_mm256_mul_pd(z, z), hornerAvx2(z, C1, C2, C3, C4, C5, C6),
                                          _mm256_fnmadd_pd(_mm256_set1_pd(0.5), z, _mm256_set1_pd(1.0)));
        const __m256d q = _mm256_add_pd(fn, shift);
        const __m256d m = _mm256_sub_pd(_mm256_add_pd(_mm256_fmsub_pd(q, _mm256_set1_pd(0.25), _mm256_set1_pd(0.375)), magic), magic);
        const __m256d j = _mm256_fnmadd_pd(_mm256_set1_pd(4.0), m, q);
        const __m256d odd = _mm256_or_pd(_mm256_cmp_pd(j, _mm256_set1_pd(1.0), _CMP_EQ_OQ), _mm256_cmp_pd(j, _mm256_set1_pd(3.0), _CMP_EQ_OQ));
        __m256d v = _mm256_blendv_pd(s, c, odd);
        v = _mm256_xor_pd(v, _mm256_and_pd(_mm256_cmp_pd(j, _mm256_set1_pd(2.0), _CMP_GE_OQ), signMask));
        const __m256d bound = _mm256_fmadd_pd(_mm256_and_pd(v, absMask), _mm256_set1_pd(RelativeBound), _mm256_set1_pd(AbsoluteBound));
        const __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(v, bound));
        const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(v, bound));
        int exact = _mm_movemask_ps(_mm_cmpeq_ps(low, high)) & _mm256_movemask_pd(inRange);
        if (!cosine) {
            // The sine of a zero is that zero, its sign kept.
            const __m128 given = _mm_loadu_ps(in + i);
            const __m128 zero = _mm_cmpeq_ps(given, _mm_setzero_ps());
            _mm_storeu_ps(out + i, _mm_blendv_ps(low, given, zero));
            exact |= _mm_movemask_ps(zero);
        } else {
            _mm_storeu_ps(out + i, low);
        }
        if (exact != 15) {
            for (int lane = 0; lane < 4; ++lane) {
                if (!(exact & (1 << lane)))
                    out[i + lane] = libraryValue(in[i + lane], cosine);
            }
        }
    }
    return i;
}

// Eight lanes, on processors with 512-bit vectors. (The zero-masked conversions keep the
// compiler from warning about the intrinsics' undefined pass-through values.)
__attribute__((target("avx512f,avx2,fma"))) inline __m512d hornerAvx512(__m512d z, double p0, double p1, double p2,
                                                                        double p3, double p4, double p5)
{
    __m512d r = _mm512_set1_pd(p5);
    r = _mm512_fmadd_pd(z, r, _mm512_set1_pd(p4));
    r = _mm512_fmadd_pd(z, r, _mm512_set1_pd(p3));
    r = _mm512_fmadd_pd(z, r, _mm512_set1_pd(p2));
    r = _mm512_fmadd_pd(z, r, _mm512_set1_pd(p1));
    return _mm512_fmadd_pd(z, r, _mm512_set1_pd(p0));
}

__attribute__((target("avx512f,avx2,fma"))) int sineRunAvx512(const float *in, float *out, int n, bool cosine)
{
    const __m512d magic = _mm512_set1_pd(RoundMagic);
    const __m512d shift = _mm512_set1_pd(cosine ? 1.0 : 0.0);
    const __m512i signBit = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d original = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(in + i));
        const __mmask8 inRange = _mm512_cmp_pd_mask(_mm512_abs_pd(original), _mm512_set1_pd(MaxArgument), _CMP_LE_OQ);
        const __m512d x = _mm512_maskz_mov_pd(inRange, original); // NaN, infinities and huge values: 0
        const __m512d fn = _mm512_sub_pd(_mm512_fmadd_pd(x, _mm512_set1_pd(InvPio2), magic), magic);
        __m512d y = _mm512_fnmadd_pd(fn, _mm512_set1_pd(Pio2_1), x);
        y = _mm512_fnmadd_pd(fn, _mm512_set1_pd(Pio2_2), y);
        y = _mm512_fnmadd_pd(fn, _mm512_set1_pd(Pio2_2t), y);
        const __m512d z = _mm512_mul_pd(y, y);
        const __m512d s = _mm512_fmadd_pd(_mm512_mul_pd(y, z), hornerAvx512(z, S1, S2, S3, S4, S5, S6), y);
        const __m512d c = _mm512_fmadd_pd(_mm512_mul_pd(z, z), hornerAvx512(z, C1, C2, C3, C4, C5, C6),
                                          _mm512_fnmadd_pd(_mm512_set1_pd(0.5), z, _mm512_set1_pd(1.0)));
        // The quadrant q mod 4 as a double: q = 4m + j with m = round(q/4 - 3/8).
        const __m512d q = _mm512_add_pd(fn, shift);
        const __m512d m = _mm512_sub_pd(
            _mm512_add_pd(_mm512_fmsub_pd(q, _mm512_set1_pd(0.25), _mm512_set1_pd(0.375)), magic), magic);
        const __m512d j = _mm512_fnmadd_pd(_mm512_set1_pd(4.0), m, q);
        const __mmask8 odd = _mm512_cmp_pd_mask(j, _mm512_set1_pd(1.0), _CMP_EQ_OQ)
            | _mm512_cmp_pd_mask(j, _mm512_set1_pd(3.0), _CMP_EQ_OQ);
        const __mmask8 negative = _mm512_cmp_pd_mask(j, _mm512_set1_pd(2.0), _CMP_GE_OQ);
        __m512d v = _mm512_mask_blend_pd(odd, s, c);
        v = _mm512_castsi512_pd(
            _mm512_mask_xor_epi64(_mm512_castpd_si512(v), negative, _mm512_castpd_si512(v), signBit));
        const __m512d bound = _mm512_fmadd_pd(_mm512_abs_pd(v), _mm512_set1_pd(RelativeBound), _mm512_set1_pd(AbsoluteBound));
        const __m256 low = _mm512_maskz_cvtpd_ps(0xFF, _mm512_sub_pd(v, bound));
        const __m256 high = _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(v, bound));
        // The bound is a normal float, so a result near zero never passes as an exact zero.
        int exact = _mm256_movemask_ps(_mm256_cmp_ps(low, high, _CMP_EQ_OQ)) & inRange;
        if (!cosine) {
            // The sine of a zero is that zero, its sign kept.
            const __m256 given = _mm256_loadu_ps(in + i);
            const __m256 zero = _mm256_cmp_ps(given, _mm256_setzero_ps(), _CMP_EQ_OQ);
            _mm256_storeu_ps(out + i, _mm256_blendv_ps(low, given, zero));
            exact |= _mm256_movemask_ps(zero);
        } else {
            _mm256_storeu_ps(out + i, low);
        }
        if (exact != 255) {
            for (int lane = 0; lane < 8; ++lane) {
                if (!(exact & (1 << lane)))
                    out[i + lane] = libraryValue(in[i + lane], cosine);
            }
        }
    }
    return i;
}

bool fastTrigWide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
bool fastTrigWidest = fastTrigWide && __builtin_cpu_supports("avx512f");
#else
bool fastTrigWide = false;
bool fastTrigWidest = false;
#endif

void sineRun(const float *in, float *out, int n, bool cosine)
{
    if (n > FastTrigMaxRun)
        n = FastTrigMaxRun;
    int i = 0;
#if defined(__x86_64__)
    if (fastTrigWidest)
        i = sineRunAvx512(in, out, n, cosine);
    if (fastTrigWide)
        i += sineRunAvx2(in + i, out + i, n - i, cosine);
#endif
    for (; i < n; ++i)
        out[i] = libraryValue(in[i], cosine);
}
