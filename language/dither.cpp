// The dither: the raster-order error diffusion of levels into bytes, the same bytes as the
// sequential evaluator writes pixel by pixel, and the level sums that tell a chunk its
// starting remainders without dithering the chunks before it.
#include "language/dither.h"

#include "language/blockplan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace blocks {

namespace {

// One channel step of the error diffusion: v = level + e. Since level <= 65280 and e < 256,
// v <= 65535, so limiting v to 65280 before taking the byte never changes it: the byte is
// v / 256 and the new remainder v - 256 x byte, that is v mod 256.
inline int ditherStep(int level, int &e)
{
    const int v = level + e;
    e = v & 0xFF;
    return v >> 8;
}

} // namespace

// Each channel's remainder runs as e' = (level + e) mod 256, so after a run of pixels it is
// the remainder before it plus the sum of the run's levels, mod 256: these sums give every
// chunk its starting remainders without dithering the chunks before it.
void levelSums(const std::uint16_t *levels, long count, int sums[4])
{
    for (int c = 0; c < 4; ++c) {
        const std::uint16_t *plane = levels + c * ChunkPixels;
        std::uint32_t sum = 0; // wraps harmlessly: only the sum modulo 256 is wanted
        long i = 0;
#if defined(__SSE2__)
        // 256 divides 65536, so eight 16-bit running sums that wrap keep the sum modulo 256;
        // four of them, so that the adds need not wait for one another and a loop of a few
        // instructions does not spend its time going round.
        __m128i total[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (; i + 32 <= count; i += 32) {
            for (int k = 0; k < 4; ++k)
                total[k] = _mm_add_epi16(total[k], _mm_loadu_si128(reinterpret_cast<const __m128i *>(plane + i + 8 * k)));
        }
        for (; i + 8 <= count; i += 8)
            total[0] = _mm_add_epi16(total[0], _mm_loadu_si128(reinterpret_cast<const __m128i *>(plane + i)));
        const __m128i both = _mm_add_epi16(_mm_add_epi16(total[0], total[1]), _mm_add_epi16(total[2], total[3]));
        const __m128i lows = _mm_and_si128(both, _mm_set1_epi16(0xFF));
        const __m128i halves = _mm_sad_epu8(lows, _mm_setzero_si128());
        sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(halves))
            + static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
#endif
        for (; i < count; ++i)
            sum += plane[i];
        sums[c] = static_cast<int>(sum & 0xFF);
    }
}

// The raster-order error diffusion over the four level planes of a chunk; writes B, G, R,
// A bytes. The four channels advance side by side in one register.
//
// Each pixel's step waits for the one before it, so one chain leaves most of the core idle.
// A chunk therefore runs as two chains side by side in one register: its first half from
// the remainders given, its second half from those plus the first half's level sums (what
// the first chain will have reached there), with the same bytes as one chain.
void dither(const std::uint16_t *levels, long count, int remainder[4], std::uint8_t *pixels)
{
    const std::uint16_t *r = levels;
    const std::uint16_t *g = levels + ChunkPixels;
    const std::uint16_t *b = levels + 2 * ChunkPixels;
    const std::uint16_t *a = levels + 3 * ChunkPixels;
    long p = 0;
#if defined(__SSE2__)
    // 16-bit lanes in pixel byte order B, G, R, A; v = level + e never exceeds 65535.
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i e = _mm_setr_epi16(static_cast<short>(remainder[2]), static_cast<short>(remainder[1]),
                               static_cast<short>(remainder[0]), static_cast<short>(remainder[3]), 0, 0, 0, 0);
    // One step of the chains in the register: a pixel in lanes 0-3 (and another in 4-7).
    auto step = [&](__m128i level) {
        const __m128i v = _mm_add_epi16(level, e);
        e = _mm_and_si128(v, low);
        return _mm_srli_epi16(v, 8);
    };
    // Pixels at..at + 7 as four registers of two pixels each, lanes B, G, R, A.
    auto pixelPairs = [&](long at, __m128i pairs[4]) {
        const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + at));
        const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + at));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + at));
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + at));
        const __m128i bg[2] = {_mm_unpacklo_epi16(bv, gv), _mm_unpackhi_epi16(bv, gv)};
        const __m128i ra[2] = {_mm_unpacklo_epi16(rv, av), _mm_unpackhi_epi16(rv, av)};
        for (int half = 0; half < 2; ++half) {
            pairs[2 * half] = _mm_unpacklo_epi32(bg[half], ra[half]);
            pairs[2 * half + 1] = _mm_unpackhi_epi32(bg[half], ra[half]);
        }
    };
    const long half = (count / 2) & ~7L;
    if (half >= 32) {
        int sums[4];
        levelSums(levels, half, sums);
        const __m128i second = _mm_setr_epi16(
            static_cast<short>((remainder[2] + sums[2]) & 0xFF), static_cast<short>((remainder[1] + sums[1]) & 0xFF),
            static_cast<short>((remainder[0] + sums[0]) & 0xFF), static_cast<short>((remainder[3] + sums[3]) & 0xFF),
            0, 0, 0, 0);
        e = _mm_unpacklo_epi64(e, second); // lanes 0-3 the first half's chain, 4-7 the second's
        for (long k = 0; k < half; k += 8) {
            __m128i first[4];
            __m128i later[4];
            pixelPairs(k, first);
            pixelPairs(half + k, later);
            for (int four = 0; four < 2; ++four) {
                __m128i both[2]; // per pixel pair: its two pixels of each half, as bytes
                for (int j = 0; j < 2; ++j) {
                    const __m128i x = first[2 * four + j];
                    const __m128i y = later[2 * four + j];
                    const __m128i out0 = step(_mm_unpacklo_epi64(x, y));
                    const __m128i out1 = step(_mm_unpackhi_epi64(x, y));
                    // Bytes of first, later, first + 1, later + 1; then first, first + 1, later, later + 1.
                    both[j] = _mm_shuffle_epi32(_mm_packus_epi16(out0, out1), _MM_SHUFFLE(3, 1, 2, 0));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + 4 * (k + 4 * four)), _mm_unpacklo_epi64(both[0], both[1]));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + 4 * (half + k + 4 * four)),
                                 _mm_unpackhi_epi64(both[0], both[1]));
            }
        }
        // The second chain goes on alone from the end of its half.
        e = _mm_srli_si128(e, 8);
        p = 2 * half;
    }
    for (; p + 8 <= count; p += 8) {
        __m128i pairs[4];
        pixelPairs(p, pairs);
        for (int four = 0; four < 2; ++four) {
            const __m128i out0 = step(pairs[2 * four]);
            const __m128i out1 = step(_mm_srli_si128(pairs[2 * four], 8));
            const __m128i out2 = step(pairs[2 * four + 1]);
            const __m128i out3 = step(_mm_srli_si128(pairs[2 * four + 1], 8));
            // Four pixels, one store.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + 4 * (p + 4 * four)),
                             _mm_packus_epi16(_mm_unpacklo_epi64(out0, out1), _mm_unpacklo_epi64(out2, out3)));
        }
    }
    remainder[2] = _mm_extract_epi16(e, 0);
    remainder[1] = _mm_extract_epi16(e, 1);
    remainder[0] = _mm_extract_epi16(e, 2);
    remainder[3] = _mm_extract_epi16(e, 3);
#endif
    for (; p < count; ++p) {
        pixels[4 * p + 2] = static_cast<std::uint8_t>(ditherStep(r[p], remainder[0]));
        pixels[4 * p + 1] = static_cast<std::uint8_t>(ditherStep(g[p], remainder[1]));
        pixels[4 * p + 0] = static_cast<std::uint8_t>(ditherStep(b[p], remainder[2]));
        pixels[4 * p + 3] = static_cast<std::uint8_t>(ditherStep(a[p], remainder[3]));
    }
}

} // namespace blocks
