// A branch-free double-precision sine and cosine that the compiler vectorises, with a
// rigorous error bound: when the whole interval result +- bound rounds to one float, that
// float is also the rounding of the library's result (which lies within one double ulp of
// the true value, well inside the bound). Every other value (zeros, huge or non-finite
// arguments, results next to a float rounding boundary) is computed by the library.
#include "language/fasttrig.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#include <initializer_list>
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
bool fastTrigWide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
bool fastTrigWide = false;
#endif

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
        const int exact = _mm_movemask_ps(_mm_cmpeq_ps(low, high)) & _mm256_movemask_pd(inRange);
        _mm_storeu_ps(out + i, low);
        if (exact != 15) {
            for (int lane = 0; lane < 4; ++lane) {
                if (!(exact & (1 << lane)))
                    out[i + lane] = libraryValue(in[i + lane], cosine);
            }
        }
    }
    return i;
}

#endif

#if defined(__SSE2__)
void sineRun(const float *in, float *out, int n, bool cosine)
{
    if (n > FastTrigMaxRun)
        n = FastTrigMaxRun;
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m128d signMask = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
    const __m128d magic = _mm_set1_pd(RoundMagic);
    const __m128d shift = _mm_set1_pd(cosine ? 1.0 : 0.0);
    auto mul = [](__m128d a, __m128d b) { return _mm_mul_pd(a, b); };
    auto add = [](__m128d a, __m128d b) { return _mm_add_pd(a, b); };
    auto sub = [](__m128d a, __m128d b) { return _mm_sub_pd(a, b); };
    auto k = [](double v) { return _mm_set1_pd(v); };
    // p0 + z(p1 + z(p2 + z(p3 + z(p4 + z p5))))
    auto horner = [&](__m128d z, double p0, double p1, double p2, double p3, double p4, double p5) {
        __m128d r = k(p5);
        for (double p : {p4, p3, p2, p1, p0})
            r = add(k(p), mul(z, r));
        return r;
    };
    int i = 0;
#if defined(__x86_64__)
    if (fastTrigWide)
        i = sineRunAvx2(in, out, n, cosine);
#endif
    for (; i + 2 <= n; i += 2) {
        const __m128d original = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + i))));
        const __m128d inRange = _mm_cmple_pd(_mm_and_pd(original, absMask), k(MaxArgument));
        const __m128d x = _mm_and_pd(original, inRange); // NaN, infinities and huge values: 0
        const __m128d fn = sub(add(mul(x, k(InvPio2)), magic), magic);
        const __m128d y = sub(sub(sub(x, mul(fn, k(Pio2_1))), mul(fn, k(Pio2_2))), mul(fn, k(Pio2_2t)));
        const __m128d z = mul(y, y);
        const __m128d ps = horner(z, S1, S2, S3, S4, S5, S6);
        const __m128d s = add(y, mul(mul(y, z), ps));
        const __m128d pc = horner(z, C1, C2, C3, C4, C5, C6);
        const __m128d c = add(sub(k(1.0), mul(k(0.5), z)), mul(mul(z, z), pc));
        // The quadrant q mod 4 as a double: q = 4m + j with m = round(q/4 - 3/8).
        const __m128d q = add(fn, shift);
        const __m128d m = sub(add(sub(mul(q, k(0.25)), k(0.375)), magic), magic);
        const __m128d j = sub(q, mul(k(4.0), m));
        const __m128d odd = _mm_or_pd(_mm_cmpeq_pd(j, k(1.0)), _mm_cmpeq_pd(j, k(3.0)));
        __m128d v = _mm_or_pd(_mm_and_pd(odd, c), _mm_andnot_pd(odd, s));
        v = _mm_xor_pd(v, _mm_and_pd(_mm_cmpge_pd(j, k(2.0)), signMask));
        const __m128d bound = add(mul(_mm_and_pd(v, absMask), k(RelativeBound)), k(AbsoluteBound));
        const __m128 low = _mm_cvtpd_ps(sub(v, bound));
        const __m128 high = _mm_cvtpd_ps(add(v, bound));
        // The bound is a normal float, so a result near zero never passes as an exact zero.
        const int exact = _mm_movemask_ps(_mm_cmpeq_ps(low, high)) & _mm_movemask_pd(inRange) & 3;
        _mm_storel_pi(reinterpret_cast<__m64 *>(out + i), low);
        if (exact != 3) {
            for (int lane = 0; lane < 2; ++lane) {
                if (!(exact & (1 << lane)))
                    out[i + lane] = libraryValue(in[i + lane], cosine);
            }
        }
    }
    for (; i < n; ++i)
        out[i] = libraryValue(in[i], cosine);
}
#else
void sineRun(const float *in, float *out, int n, bool cosine)
{
    for (int i = 0; i < n && i < FastTrigMaxRun; ++i)
        out[i] = libraryValue(in[i], cosine);
}
#endif
