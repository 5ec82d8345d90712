// Block evaluation: the same pixels as ScriptEngine::execute, computed one instruction at a
// time over a run of pixels (one dispatch per instruction and block, operands in contiguous
// arrays the compiler vectorises), with rows spread over threads and the raster-order
// dither applied afterwards. Only programs whose pixels do not depend on one another take
// this path: no jumps, no random numbers, and nothing read in a pixel before that pixel
// wrote it (except X and Y, which every pixel gets fresh, and values nothing ever writes).
#include "language/scriptengine.h"
#include "language/scriptmath.h"
#include "language/fasttrig.h"
#include "language/workerpool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int Lanes = 128;                 // pixels per block
static_assert(Lanes <= FastTrigMaxRun);
constexpr int BlocksPerChunk = 32;         // blocks per unit of work shared between threads
constexpr int ChunkPixels = Lanes * BlocksPerChunk;
constexpr long ParallelMinimumPixels = 4 * ChunkPixels;

struct BlockOp {
    int opcode;
    int dest; // slot indexes
    int a;
    int b;
};

// What the block evaluator needs of a compiled program.
struct Plan {
    int slotCount = 0;
    std::vector<BlockOp> ops;
    std::vector<std::pair<int, float>> invariants; // slots that hold one value all frame
    int xSlot = -1;
    int ySlot = -1;
    int outSlot[4] = {-1, -1, -1, -1}; // R, G, B, A
    float outValue[4] = {0, 0, 0, 1};   // used where outSlot is -1
};

bool writesDest(int opcode)
{
    return opcode >= OpCopy && opcode <= OpCut && opcode != OpJumpZero && opcode != OpInput
        && opcode != OpNop && opcode != OpSetRnd;
}

bool readsDest(int opcode)
{
    return opcode >= OpAddTo && opcode <= OpDivBy;
}

// Addresses of floats in the engine, with what the analysis knows of each.
class Locations {
public:
    struct Entry {
        const float *address = nullptr;
        int slot = -1;
        bool written = false; // some instruction writes it
        bool ready = false;   // holds this pixel's value at the current instruction
    };

    Locations() : entries_(Size) {}

    Entry &at(const float *address)
    {
        std::size_t h = (reinterpret_cast<std::uintptr_t>(address) >> 2) * 2654435761u;
        for (std::size_t i = h & (Size - 1);; i = (i + 1) & (Size - 1)) {
            if (entries_[i].address == address)
                return entries_[i];
            if (!entries_[i].address) {
                entries_[i].address = address;
                return entries_[i];
            }
        }
    }

private:
    // Enough for every distinct operand of a full instruction list, at most half full.
    static constexpr std::size_t Size = 16384;
    std::vector<Entry> entries_;
};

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

// Gives values whose lifetimes do not overlap the same slot, so a long program's blocks
// stay in the fastest cache. X, Y, the frame-long values and the outputs keep their own.
void shareSlots(Plan &plan)
{
    const int count = plan.slotCount;
    std::vector<char> fixed(static_cast<std::size_t>(count), 0);
    std::vector<int> lastRead(static_cast<std::size_t>(count), -1);
    fixed[static_cast<std::size_t>(plan.xSlot)] = 1;
    if (plan.ySlot >= 0)
        fixed[static_cast<std::size_t>(plan.ySlot)] = 1;
    for (const auto &invariant : plan.invariants)
        fixed[static_cast<std::size_t>(invariant.first)] = 1;
    for (int slot : plan.outSlot) {
        if (slot >= 0)
            fixed[static_cast<std::size_t>(slot)] = 1;
    }
    for (int i = 0; i < static_cast<int>(plan.ops.size()); ++i) {
        const BlockOp &op = plan.ops[static_cast<std::size_t>(i)];
        lastRead[static_cast<std::size_t>(op.a)] = i;
        lastRead[static_cast<std::size_t>(op.b)] = i;
        if (readsDest(op.opcode))
            lastRead[static_cast<std::size_t>(op.dest)] = i;
    }

    std::vector<int> physical(static_cast<std::size_t>(count), -1);
    int used = 0;
    for (int v = 0; v < count; ++v) {
        if (fixed[static_cast<std::size_t>(v)])
            physical[static_cast<std::size_t>(v)] = used++;
    }
    std::vector<int> freeSlots;
    for (int i = 0; i < static_cast<int>(plan.ops.size()); ++i) {
        BlockOp &op = plan.ops[static_cast<std::size_t>(i)];
        const int dest = op.dest;
        if (physical[static_cast<std::size_t>(dest)] < 0) {
            int slot = used;
            if (freeSlots.empty()) {
                ++used;
            } else {
                slot = freeSlots.back();
                freeSlots.pop_back();
            }
            physical[static_cast<std::size_t>(dest)] = slot;
        }
        const int destSlot = physical[static_cast<std::size_t>(dest)];
        const int a = physical[static_cast<std::size_t>(op.a)];
        const int b = physical[static_cast<std::size_t>(op.b)];
        // Release after the destination is chosen: an operation never writes over its own
        // operand's slot (the trigonometric runs read their input again for fallbacks).
        for (int v : {op.a, op.b, dest}) {
            const std::size_t index = static_cast<std::size_t>(v);
            if (!fixed[index] && physical[index] >= 0 && lastRead[index] <= i) {
                freeSlots.push_back(physical[index]);
                physical[index] = -1;
            }
        }
        op.a = a;
        op.b = b;
        op.dest = destSlot;
    }
    for (auto &invariant : plan.invariants)
        invariant.first = physical[static_cast<std::size_t>(invariant.first)];
    for (int &slot : plan.outSlot) {
        if (slot >= 0)
            slot = physical[static_cast<std::size_t>(slot)];
    }
    plan.xSlot = physical[static_cast<std::size_t>(plan.xSlot)];
    if (plan.ySlot >= 0)
        plan.ySlot = physical[static_cast<std::size_t>(plan.ySlot)];
    plan.slotCount = used;
}

bool makePlan(const ScriptEngine &e, Plan &plan)
{
    const int count = e.codeCount;
    Locations locations;
    for (int i = 0; i < count; ++i) {
        const ScriptInstruction &in = e.code[i];
        if (in.opcode == OpJumpZero || in.opcode == OpRnd || in.opcode == OpSetRnd)
            return false;
        if (writesDest(in.opcode)) {
            if (!in.dest)
                return false;
            locations.at(in.dest).written = true;
        }
    }

    // X is set before every pixel; Y before every row, so it is fresh in every pixel only
    // when the program never changes it.
    Locations::Entry &x = locations.at(&e.X);
    x.ready = true;
    x.slot = plan.slotCount++;
    plan.xSlot = x.slot;
    Locations::Entry &y = locations.at(&e.Y);
    if (!y.written) {
        y.ready = true;
        y.slot = plan.slotCount++;
        plan.ySlot = y.slot;
    }

    auto slotOf = [&](Locations::Entry &entry) {
        if (entry.slot < 0) {
            entry.slot = plan.slotCount++;
            if (!entry.written)
                plan.invariants.emplace_back(entry.slot, *entry.address);
        }
        return entry.slot;
    };
    // A read of a value this pixel has not written yet, of something a pixel writes:
    // the value would come from the previous pixel.
    auto readable = [&](const float *address, int *slot) {
        if (!address)
            return false;
        Locations::Entry &entry = locations.at(address);
        if (entry.written && !entry.ready)
            return false;
        *slot = slotOf(entry);
        return true;
    };

    for (int i = 0; i < count; ++i) {
        const ScriptInstruction &in = e.code[i];
        if (!writesDest(in.opcode))
            continue;
        BlockOp op{in.opcode, -1, -1, -1};
        if (!readable(in.src[0], &op.a))
            return false;
        if (ScriptOperandsRead[in.opcode] > 1) {
            if (!readable(in.src[1], &op.b))
                return false;
        } else {
            op.b = op.a;
        }
        if (readsDest(in.opcode)) {
            int ignored;
            if (!readable(in.dest, &ignored))
                return false;
        }
        Locations::Entry &dest = locations.at(in.dest);
        dest.ready = true;
        op.dest = slotOf(dest);
        plan.ops.push_back(op);
    }

    const float *outputs[4] = {&e.R, &e.G, &e.B, &e.A};
    for (int c = 0; c < 4; ++c) {
        Locations::Entry &entry = locations.at(outputs[c]);
        if (entry.written)
            plan.outSlot[c] = entry.slot;
        else
            plan.outValue[c] = limitChannel(*outputs[c]);
    }
    shareSlots(plan);
    return true;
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

__attribute__((target("avx2"))) void levelsOfWide(const float *values, int n, std::uint16_t *levels)
{
    levelsOfBody(values, n, levels);
}

void levelsOfBaseline(const float *values, int n, std::uint16_t *levels)
{
    levelsOfBody(values, n, levels);
}

void runOps(const Plan &plan, float *slots, int n)
{
    static const bool wide = hasWideVectors();
    (wide ? runOpsWide : runOpsBaseline)(plan, slots, n);
}

void levelsOf(const float *values, int n, std::uint16_t *levels)
{
    static const bool wide = hasWideVectors();
    (wide ? levelsOfWide : levelsOfBaseline)(values, n, levels);
}

// Evaluates pixels [first, first + count) of the raster (at most ChunkPixels) into dither
// levels: four planes (R, G, B, A) of ChunkPixels each.
void evaluateRange(const Plan &plan, float *slots, const float *xs, const float *ys, int width,
                   long first, long count, std::uint16_t *levels)
{
    for (long done = 0; done < count; done += Lanes) {
        const int n = static_cast<int>(std::min<long>(Lanes, count - done));
        const long start = first + done;
        float *xLanes = slots + static_cast<std::size_t>(plan.xSlot) * Lanes;
        float *yLanes = plan.ySlot >= 0 ? slots + static_cast<std::size_t>(plan.ySlot) * Lanes : nullptr;
        int column = static_cast<int>(start % width);
        int row = static_cast<int>(start / width);
        for (int i = 0; i < n; ++i) {
            xLanes[i] = xs[column];
            if (yLanes)
                yLanes[i] = ys[row];
            if (++column == width) {
                column = 0;
                ++row;
            }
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

// One channel step of the error diffusion: v = level + e. Since level <= 65280 and e < 256,
// v <= 65535, so limiting v to 65280 before taking the byte never changes it: the byte is
// v / 256 and the new remainder v - 256 x byte, that is v mod 256.
inline int ditherStep(int level, int &e)
{
    const int v = level + e;
    e = v & 0xFF;
    return v >> 8;
}

// The raster-order error diffusion over the four level planes of a chunk; writes B, G, R,
// A bytes. The four channels advance side by side in one register.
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
    auto step = [&](__m128i level, std::uint8_t *out) {
        const __m128i v = _mm_add_epi16(level, e);
        e = _mm_and_si128(v, low);
        const __m128i bytes = _mm_srli_epi16(v, 8);
        const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(bytes, bytes));
        std::memcpy(out, &packed, 4);
    };
    for (; p + 8 <= count; p += 8) {
        const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + p));
        const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + p));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + p));
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + p));
        const __m128i bg[2] = {_mm_unpacklo_epi16(bv, gv), _mm_unpackhi_epi16(bv, gv)};
        const __m128i ra[2] = {_mm_unpacklo_epi16(rv, av), _mm_unpackhi_epi16(rv, av)};
        for (int half = 0; half < 2; ++half) {
            const __m128i pixels01 = _mm_unpacklo_epi32(bg[half], ra[half]);
            const __m128i pixels23 = _mm_unpackhi_epi32(bg[half], ra[half]);
            std::uint8_t *out = pixels + 4 * (p + 4 * half);
            step(pixels01, out);
            step(_mm_srli_si128(pixels01, 8), out + 4);
            step(pixels23, out + 8);
            step(_mm_srli_si128(pixels23, 8), out + 12);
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

// Waits until `value` no longer holds `old`: a short spin first, since chunks finish every
// few microseconds and waking a sleeping thread takes far longer; then a sleep.
void waitForChange(std::atomic<int> &value, int old)
{
    for (int spin = 0; spin < 4000; ++spin) {
        if (value.load(std::memory_order_acquire) != old)
            return;
#if defined(__SSE2__)
        _mm_pause();
#endif
    }
    value.wait(old, std::memory_order_acquire);
}

std::unique_ptr<float[]> makeSlots(const Plan &plan)
{
    std::unique_ptr<float[]> slots(new (std::nothrow) float[static_cast<std::size_t>(plan.slotCount) * Lanes]());
    if (slots) {
        for (const auto &[slot, value] : plan.invariants)
            std::fill_n(slots.get() + static_cast<std::size_t>(slot) * Lanes, Lanes, value);
    }
    return slots;
}

} // namespace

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

bool ScriptEngine::executeBlocks(RenderedImage *image, int threads)
{
    startFrame();
    Plan plan;
    if (!makePlan(*this, plan))
        return false;

    const int width = image->width;
    const int height = image->height;
    const long total = static_cast<long>(width) * height;
    if (total == 0)
        return true;

    std::vector<float> xs(static_cast<std::size_t>(width));
    std::vector<float> ys(static_cast<std::size_t>(height));
    for (int x = 0; x < width; ++x)
        xs[static_cast<std::size_t>(x)] = static_cast<float>(static_cast<double>(x) / width);
    for (int y = 0; y < height; ++y)
        ys[static_cast<std::size_t>(y)] = static_cast<float>(static_cast<double>(y) / height);

    // Small frames stay on the calling thread: handing out work would cost more than it saves.
    if (total < ParallelMinimumPixels)
        threads = 1;
    else if (threads <= 0)
        threads = WorkerPool::instance().size() + 1;
    const long chunks = (total + ChunkPixels - 1) / ChunkPixels;
    threads = static_cast<int>(std::min<long>(std::max(threads, 1), chunks));

    std::unique_ptr<float[]> ownSlots = makeSlots(plan);
    if (!ownSlots)
        return false;
    int remainder[4] = {0, 0, 0, 0};

    // Chunks go round a ring of level buffers: threads evaluate ahead while the calling
    // thread dithers finished chunks in raster order and frees their ring places. Waiting
    // threads sleep (atomic wait), so an overloaded machine loses no time to spinning.
    const int ring = 16 * threads;
    std::unique_ptr<std::uint16_t[]> levels;
    std::unique_ptr<std::atomic<int>[]> ready; // chunk + 1 once a ring place holds that chunk
    if (threads > 1) {
        levels.reset(new (std::nothrow) std::uint16_t[static_cast<std::size_t>(ring) * 4 * ChunkPixels]);
        ready.reset(new (std::nothrow) std::atomic<int>[static_cast<std::size_t>(ring)]);
        if (!levels || !ready)
            threads = 1;
    }

    if (threads == 1) {
        std::uint16_t chunkLevels[4 * ChunkPixels];
        for (long first = 0; first < total; first += ChunkPixels) {
            const long count = std::min<long>(ChunkPixels, total - first);
            evaluateRange(plan, ownSlots.get(), xs.data(), ys.data(), width, first, count, chunkLevels);
            dither(chunkLevels, count, remainder, image->pixels + 4 * first);
        }
        return true;
    }

    const int chunkCount = static_cast<int>(chunks); // at most 32767 x 32767 / ChunkPixels
    for (int i = 0; i < ring; ++i)
        ready[i].store(0, std::memory_order_relaxed);
    std::atomic<int> nextChunk{0};
    std::atomic<int> dithered{0};
    auto chunkLevels = [&](int chunk) { return levels.get() + static_cast<std::size_t>(chunk % ring) * 4 * ChunkPixels; };
    auto evaluateChunk = [&](float *slots, int chunk) {
        const long first = static_cast<long>(chunk) * ChunkPixels;
        const long count = std::min<long>(ChunkPixels, total - first);
        evaluateRange(plan, slots, xs.data(), ys.data(), width, first, count, chunkLevels(chunk));
        // Touch the chunk's pixel pages here, in parallel, so the dither never waits for them.
        std::memset(image->pixels + 4 * first, 0, static_cast<std::size_t>(4 * count));
        ready[chunk % ring].store(chunk + 1, std::memory_order_release);
        ready[chunk % ring].notify_all();
    };
    auto worker = [&] {
        std::unique_ptr<float[]> slots = makeSlots(plan);
        // Without a buffer this thread takes no chunk; the others cover them.
        if (!slots)
            return;
        for (int c; (c = nextChunk.fetch_add(1)) < chunkCount;) {
            for (int d; c >= (d = dithered.load(std::memory_order_acquire)) + ring;)
                waitForChange(dithered, d);
            evaluateChunk(slots.get(), c);
        }
    };

    // Helpers come from the process-wide pool; the calling thread works too, so the frame
    // completes whatever number of helpers actually joins.
    struct Context {
        decltype(worker) *work;
    } context{&worker};
    WorkerPool::Job job;
    job.run = [](void *c) { (*static_cast<Context *>(c)->work)(); };
    job.context = &context;
    WorkerPool &pool = WorkerPool::instance();
    pool.start(job, threads - 1);

    // The calling thread dithers chunks in order as they finish; while the next one is not
    // ready it evaluates a chunk that fits the ring, or sleeps. It never waits for ring
    // space itself, so the ring always drains.
    for (int d = 0; d < chunkCount;) {
        const int state = ready[d % ring].load(std::memory_order_acquire);
        if (state == d + 1) {
            const long first = static_cast<long>(d) * ChunkPixels;
            dither(chunkLevels(d), std::min<long>(ChunkPixels, total - first), remainder, image->pixels + 4 * first);
            ++d;
            dithered.store(d, std::memory_order_release);
            dithered.notify_all();
            continue;
        }
        int c = nextChunk.load(std::memory_order_relaxed);
        if (c < chunkCount && c < d + ring && nextChunk.compare_exchange_weak(c, c + 1)) {
            evaluateChunk(ownSlots.get(), c);
            continue;
        }
        if (c >= chunkCount || c >= d + ring)
            waitForChange(ready[d % ring], state);
    }
    pool.finish(job);
    return true;
}
