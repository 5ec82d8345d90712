// Block evaluation: the same pixels as ScriptEngine::execute, computed one instruction at a
// time over a run of pixels (one dispatch per instruction and block, operands in contiguous
// arrays the compiler vectorises), with chunks of pixels spread over threads and the
// raster-order dither applied to each chunk from the remainders the chunks before it leave.
// Only programs whose pixels do not depend on one another take
// this path: no jumps, no random numbers, and nothing read in a pixel before that pixel
// wrote it (except X and Y, which every pixel gets fresh, and values nothing ever writes).
#include "language/scriptengine.h"
#include "language/scriptmath.h"
#include "language/fasttrig.h"
#include "language/workerpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace {

constexpr int Lanes = 128;                 // pixels per block
static_assert(Lanes <= FastTrigMaxRun);
constexpr int BlocksPerChunk = 32;         // blocks per unit of work shared between threads
constexpr int ChunkPixels = Lanes * BlocksPerChunk;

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

    // Values worked out once per frame for every column (or every row), which each block
    // copies into `slot` as it copies X (or Y); see hoistLines.
    struct Line {
        int slot;          // the block operand they go to
        int source;        // where the column or row plan leaves them
        bool column;       // one per column, else one per row
        std::size_t offset; // the first in `lineValues`, for the frame being made
    };
    std::vector<Line> lines;
    std::vector<float> lineValues;
    // Frame-long values a block reads, worked out once per frame by the row plan: the place in
    // `invariants` that holds each, and where the row plan leaves it.
    std::vector<std::pair<std::size_t, int>> frameValues;

    // Back to an empty plan, keeping the storage.
    void clear()
    {
        slotCount = 0;
        ops.clear();
        invariants.clear();
        lines.clear();
        frameValues.clear();
        xSlot = ySlot = -1;
        for (int c = 0; c < 4; ++c) {
            outSlot[c] = -1;
            outValue[c] = c == 3 ? 1.0f : 0.0f;
        }
    }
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

// Addresses of floats in the engine, with what the analysis knows of each: an open hash
// over storage the caller keeps from frame to frame.
class Locations {
public:
    struct Entry {
        const float *address = nullptr;
        int slot = -1;
        bool written = false; // some instruction writes it
        bool ready = false;   // holds this pixel's value at the current instruction
    };

    // Room for every distinct operand of `instructions` (three each, and X, Y and the four
    // outputs), at most half full; only that much of `storage` is cleared.
    Locations(std::vector<Entry> &storage, int instructions)
    {
        const std::size_t needed = 2 * (3 * static_cast<std::size_t>(instructions) + 6);
        while (size_ < needed)
            size_ *= 2;
        if (storage.size() < size_)
            storage.resize(size_);
        entries_ = storage.data();
        std::fill_n(entries_, size_, Entry{});
    }

    Entry &at(const float *address)
    {
        std::size_t h = (reinterpret_cast<std::uintptr_t>(address) >> 2) * 2654435761u;
        for (std::size_t i = h & (size_ - 1);; i = (i + 1) & (size_ - 1)) {
            if (entries_[i].address == address)
                return entries_[i];
            if (!entries_[i].address) {
                entries_[i].address = address;
                return entries_[i];
            }
        }
    }

private:
    std::size_t size_ = 64;
    Entry *entries_ = nullptr;
};

// One place of a frame's ring of chunks in flight.
struct alignas(64) RingPlace {
    // The chunk that may take the place next; it stays there while that chunk is made and
    // until a thread takes the chunk to dither it (-1 then).
    std::atomic<int> freeFor{0};
    std::atomic<int> made{0};    // chunk + 1 once that chunk's levels and sums are here
    int sums[4] = {};   // its levels' sums mod 256
    int start[4] = {};  // remainders at its first pixel
    std::uint16_t *levels = nullptr;    // its levels, in a buffer of its maker's
    std::atomic<bool> *busy = nullptr;  // that buffer's flag, cleared once it is dithered
};

// Level buffers each thread of a frame keeps for the chunks it makes. A thread writes a
// chunk's levels where it wrote earlier ones, lines its core still holds, instead of into
// buffers another core wrote last: those writes would each wait for the line to come over.
constexpr int OwnBuffers = 8;
struct alignas(64) SeatBuffers {
    std::atomic<bool> busy[OwnBuffers] = {}; // made and not yet dithered
};

// What a frame needs besides its pixels, kept from frame to frame so that a stream of
// frames allocates nothing once the largest has been seen.
struct Scratch {
    Plan plan;
    Plan columnPlan; // the operations that depend on X and frame-long values only
    Plan rowPlan;    // the operations that depend on Y and frame-long values only
    std::vector<unsigned char> slotKind;
    std::vector<unsigned char> opKind;
    std::vector<char> live;
    std::vector<char> load;
    std::vector<int> current;
    std::vector<BlockOp> kept;
    std::vector<float> lineSlots;
    std::vector<Locations::Entry> locations;
    std::vector<char> fixed;
    std::vector<int> lastRead;
    std::vector<int> physical;
    std::vector<int> freeSlots;
    std::vector<float> xs;
    std::vector<float> ys;
    std::vector<float> slots;         // block operands of every thread of the frame
    std::vector<std::uint16_t> ring;  // level buffers of the chunks in flight, OwnBuffers a thread
    std::unique_ptr<RingPlace[]> places;
    int placeCount = 0;
    std::unique_ptr<SeatBuffers[]> seats;
    int seatCount = 0;
};

// A frame borrows the storage of an earlier one for as long as it renders. The storage is
// kept apart from threads: an export renders each frame on a thread of its own, which would
// otherwise build it all again, frame after frame. The last one given back is lent first,
// its lines most likely still cached.
class ScratchLease
{
public:
    ScratchLease()
    {
        Kept &kept = keptScratch();
        {
            std::lock_guard<std::mutex> lock(kept.mutex);
            if (!kept.free.empty()) {
                held_ = std::move(kept.free.back());
                kept.free.pop_back();
            }
        }
        if (!held_)
            held_ = std::make_unique<Scratch>();
    }
    ~ScratchLease()
    {
        Kept &kept = keptScratch();
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.free.size() < kept.most)
            kept.free.push_back(std::move(held_));
        // Else more frames rendered at once than are kept: this one's storage goes.
    }
    ScratchLease(const ScratchLease &) = delete;
    ScratchLease &operator=(const ScratchLease &) = delete;

    Scratch &operator*() const { return *held_; }

private:
    struct Kept {
        std::mutex mutex;
        // As many as the processors the process may use, and one for the thread that waits
        // on them: more frames than that at once are rare, and each keeps a few megabytes.
        const std::size_t most = static_cast<std::size_t>(usableProcessors()) + 1;
        std::vector<std::unique_ptr<Scratch>> free;
        Kept() { free.reserve(most); } // so that giving one back never allocates
    };
    static Kept &keptScratch()
    {
        static Kept kept;
        return kept;
    }

    std::unique_ptr<Scratch> held_;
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
void shareSlots(Plan &plan, Scratch &work)
{
    const int count = plan.slotCount;
    std::vector<char> &fixed = work.fixed;
    std::vector<int> &lastRead = work.lastRead;
    fixed.assign(static_cast<std::size_t>(count), 0);
    lastRead.assign(static_cast<std::size_t>(count), -1);
    fixed[static_cast<std::size_t>(plan.xSlot)] = 1;
    if (plan.ySlot >= 0)
        fixed[static_cast<std::size_t>(plan.ySlot)] = 1;
    for (const auto &invariant : plan.invariants)
        fixed[static_cast<std::size_t>(invariant.first)] = 1;
    for (int slot : plan.outSlot) {
        if (slot >= 0)
            fixed[static_cast<std::size_t>(slot)] = 1;
    }
    for (const Plan::Line &line : plan.lines)
        fixed[static_cast<std::size_t>(line.slot)] = 1;
    for (int i = 0; i < static_cast<int>(plan.ops.size()); ++i) {
        const BlockOp &op = plan.ops[static_cast<std::size_t>(i)];
        lastRead[static_cast<std::size_t>(op.a)] = i;
        lastRead[static_cast<std::size_t>(op.b)] = i;
        if (readsDest(op.opcode))
            lastRead[static_cast<std::size_t>(op.dest)] = i;
    }

    std::vector<int> &physical = work.physical;
    physical.assign(static_cast<std::size_t>(count), -1);
    int used = 0;
    for (int v = 0; v < count; ++v) {
        if (fixed[static_cast<std::size_t>(v)])
            physical[static_cast<std::size_t>(v)] = used++;
    }
    std::vector<int> &freeSlots = work.freeSlots;
    freeSlots.clear();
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
    for (Plan::Line &line : plan.lines)
        line.slot = physical[static_cast<std::size_t>(line.slot)];
    plan.xSlot = physical[static_cast<std::size_t>(plan.xSlot)];
    if (plan.ySlot >= 0)
        plan.ySlot = physical[static_cast<std::size_t>(plan.ySlot)];
    plan.slotCount = used;
}

// What a value depends on, as bits: X (its column), Y (its row); neither means frame-long.
enum Dependence : unsigned char { OnFrame = 0, OnColumn = 1, OnRow = 2, OnPixel = 3 };

// A value that depends on a pixel's column alone (X and frame-long values) is the same all
// down the column, and one that depends on its row alone the same all along the row. The
// operations that make such values move to a column plan and a row plan, which run once a
// frame over every column and every row: the same operations in the same order on the same
// operands, so they give the same bits. Where a per-pixel operation or an output reads such
// a value, the column or row plan keeps it as a line of values, and every block copies its
// pixels' part of the line in, as it copies X and Y; a frame-long one becomes a frame-long
// operand. Before the slots are shared.
void hoistLines(Plan &plan, Scratch &work)
{
    const int count = static_cast<int>(plan.ops.size());
    const auto at = [](int v) { return static_cast<std::size_t>(v); };
    std::vector<unsigned char> &slotKind = work.slotKind;
    std::vector<unsigned char> &opKind = work.opKind;
    slotKind.assign(at(plan.slotCount), OnFrame); // what a slot holds now; never written: frame-long
    slotKind[at(plan.xSlot)] = OnColumn;
    if (plan.ySlot >= 0)
        slotKind[at(plan.ySlot)] = OnRow;
    opKind.resize(at(count));
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const BlockOp &op = plan.ops[at(i)];
        unsigned kind = slotKind[at(op.a)] | slotKind[at(op.b)];
        if (readsDest(op.opcode))
            kind |= slotKind[at(op.dest)];
        opKind[at(i)] = static_cast<unsigned char>(kind);
        slotKind[at(op.dest)] = static_cast<unsigned char>(kind);
        any = any || kind != OnPixel;
    }
    work.columnPlan.clear();
    work.rowPlan.clear();
    if (!any)
        return;

    // Which of the moved operations' results a block still reads: the outputs, and what
    // per-pixel operations read before it is written again.
    std::vector<char> &live = work.live;
    std::vector<char> &load = work.load;
    live.assign(at(plan.slotCount), 0);
    load.assign(at(count), 0);
    for (int slot : plan.outSlot) {
        if (slot >= 0)
            live[at(slot)] = 1;
    }
    for (int i = count - 1; i >= 0; --i) {
        const BlockOp &op = plan.ops[at(i)];
        const bool perPixel = opKind[at(i)] == OnPixel;
        if (!perPixel)
            load[at(i)] = live[at(op.dest)];
        live[at(op.dest)] = 0;
        if (perPixel) {
            live[at(op.a)] = live[at(op.b)] = 1;
            if (readsDest(op.opcode))
                live[at(op.dest)] = 1;
        }
    }

    Plan &columns = work.columnPlan;
    Plan &rows = work.rowPlan;
    columns.invariants = plan.invariants;
    rows.invariants = plan.invariants;
    columns.xSlot = plan.xSlot;
    rows.ySlot = plan.ySlot;
    std::vector<int> &current = work.current; // the slot a block reads a value from, -1 its own
    current.assign(at(plan.slotCount), -1);
    std::vector<BlockOp> &kept = work.kept;
    kept.clear();
    for (int i = 0; i < count; ++i) {
        BlockOp op = plan.ops[at(i)];
        const unsigned kind = opKind[at(i)];
        if (kind != OnPixel) {
            if (kind != OnRow)
                columns.ops.push_back(op);
            if (kind != OnColumn)
                rows.ops.push_back(op);
            current[at(op.dest)] = -1;
            if (load[at(i)]) {
                // Frame-long values are worked out by the row plan and then held, as the other
                // frame-long values are, in an operand every thread fills once per frame.
                const bool column = kind == OnColumn;
                const int line = plan.slotCount++;
                (column ? columns : rows).ops.push_back({OpCopy, line, op.dest, op.dest});
                if (kind == OnFrame) {
                    plan.frameValues.emplace_back(plan.invariants.size(), line);
                    plan.invariants.emplace_back(line, 0.0f); // set by fillLines
                } else {
                    plan.lines.push_back({line, line, column, 0});
                }
                current[at(op.dest)] = line;
            }
            continue;
        }
        const auto read = [&](int v) { return current[at(v)] >= 0 ? current[at(v)] : v; };
        // An operation that adds to (or the like) a moved value starts from the block's copy.
        if (readsDest(op.opcode) && current[at(op.dest)] >= 0)
            kept.push_back({OpCopy, op.dest, current[at(op.dest)], current[at(op.dest)]});
        op.a = read(op.a);
        op.b = read(op.b);
        current[at(op.dest)] = -1;
        kept.push_back(op);
    }
    for (int &slot : plan.outSlot) {
        if (slot >= 0 && current[at(slot)] >= 0)
            slot = current[at(slot)];
    }
    plan.ops.swap(kept);
    columns.slotCount = plan.slotCount;
    rows.slotCount = plan.slotCount;
}

bool makePlan(const ScriptEngine &e, Scratch &work)
{
    Plan &plan = work.plan;
    plan.clear();
    const int count = e.codeCount;
    Locations locations(work.locations, count);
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
    hoistLines(plan, work);
    shareSlots(plan, work);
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

void runOps(const Plan &plan, float *slots, int n)
{
    static const bool wide = hasWideVectors();
    (wide ? runOpsWide : runOpsBaseline)(plan, slots, n);
}

} // namespace

void levelsOf(const float *values, int n, std::uint16_t *levels)
{
    static const bool fused = hasFusedMultiplyAdd();
    (fused ? levelsOfFused : levelsOfBaseline)(values, n, levels);
}

namespace {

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
        // The block's pixels as runs along rows: X copied, Y repeated.
        int column = static_cast<int>(start % width);
        int row = static_cast<int>(start / width);
        for (int i = 0; i < n; column = 0, ++row) {
            const int run = std::min(n - i, width - column);
            std::copy_n(xs + column, run, xLanes + i);
            if (yLanes)
                std::fill_n(yLanes + i, run, ys[row]);
            for (const Plan::Line &line : plan.lines) {
                float *lanes = slots + static_cast<std::size_t>(line.slot) * Lanes + i;
                const float *values = plan.lineValues.data() + line.offset;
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

// One channel step of the error diffusion: v = level + e. Since level <= 65280 and e < 256,
// v <= 65535, so limiting v to 65280 before taking the byte never changes it: the byte is
// v / 256 and the new remainder v - 256 x byte, that is v mod 256.
inline int ditherStep(int level, int &e)
{
    const int v = level + e;
    e = v & 0xFF;
    return v >> 8;
}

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

// The two stages of a chunk, given to ChunkPipeline with their context.
struct ChunkStages {
    // Makes chunk `chunk`'s levels (into `buffer`, 4 x ChunkPixels levels, when the
    // pipeline evaluates) and their sums; `slots` are the thread's block operands.
    void (*make)(void *context, float *slots, int chunk, std::uint16_t *buffer, int sums[4]);
    // Dithers chunk `chunk` from its starting remainders.
    void (*dither)(void *context, int chunk, const std::uint16_t *buffer, int start[4]);
    void *context;
};

// Spreads a frame's chunks over the calling thread and pool helpers. Each chunk is made
// (its levels and their sums), its sums are added to the running remainders in raster
// order as soon as every earlier chunk's are known, and then it is dithered from its own
// starting remainders: no stage is left to one thread. A chunk is dithered by the thread
// that made it, whose core still holds its levels; another core reading them would take
// the lines away, and the maker's next writes would wait to get them back. A thread with
// nothing to make takes over chunks whose remainders are known, so that a maker held up
// holds nobody up. Chunks are handed out by atomic counters, so threads never queue for
// a lock.
class ChunkPipeline {
public:
    // `evaluates`: chunks are made into level buffers (of ChunkPixels pixels each).
    ChunkPipeline(int chunkCount, const ChunkStages &stages, bool evaluates, Scratch &storage, int threads)
        : chunkCount_(chunkCount), stages_(stages), ring_(std::min(RingPerThread * threads, chunkCount))
    {
        if (evaluates) {
            // Grown only: a frame on fewer threads leaves the rest for the next larger one,
            // which would otherwise clear it all again first.
            const std::size_t ring = static_cast<std::size_t>(threads) * OwnBuffers * 4 * ChunkPixels;
            if (storage.ring.size() < ring)
                storage.ring.resize(ring);
            levels_ = storage.ring.data();
            if (storage.seatCount < threads) {
                storage.seats.reset(new SeatBuffers[static_cast<std::size_t>(threads)]);
                storage.seatCount = threads;
            }
            seats_ = storage.seats.get();
            for (int t = 0; t < threads; ++t)
                for (std::atomic<bool> &busy : seats_[t].busy)
                    busy.store(false, std::memory_order_relaxed);
        }
        if (storage.placeCount < ring_) {
            storage.places.reset(new RingPlace[static_cast<std::size_t>(ring_)]);
            storage.placeCount = ring_;
        }
        places_ = storage.places.get();
        for (int i = 0; i < ring_; ++i) {
            places_[i].freeFor.store(i, std::memory_order_relaxed);
            places_[i].made.store(0, std::memory_order_relaxed);
            places_[i].levels = nullptr;
            places_[i].busy = nullptr;
        }
    }

    // Makes and dithers chunks until none is left to take; `slots` are this thread's block
    // operands (null when the pipeline evaluates nothing), `seat` numbers the thread (0 the
    // calling thread, then its helpers). A thread dithers its own chunks once their
    // remainders are known, else makes the next chunk, else takes over a known chunk of
    // another's. A helper with none of its own left to dither leaves once nothing is left
    // to make. Otherwise, and always for the calling thread, it spins a moment (chunks
    // finish every few microseconds, far sooner than a sleeping thread wakes) and then
    // sleeps until something changes; the calling thread stays until every chunk is
    // taken to be dithered.
    void work(float *slots, int seat)
    {
        const bool caller = seat == 0;
        Mine mine;
        std::chrono::steady_clock::duration making{};
        int own = 0; // this thread's buffer for the next chunk it makes, when one is free
        int idle = 0;
        for (;;) {
            if (!mine.empty() && mine.oldest() < known_.load()) {
                const int d = mine.take();
                if (claim(d))
                    ditherChunk(d);
                idle = 0;
                continue;
            }
            int c = nextMake_.load();
            if (c < chunkCount_ && !mine.full() && canMake(c, seat, own)) {
                if (nextMake_.compare_exchange_weak(c, c + 1)) {
                    const auto begin = std::chrono::steady_clock::now();
                    makeChunk(slots, c, seat, own);
                    making += std::chrono::steady_clock::now() - begin;
                    mine.add(c);
                }
                idle = 0;
                continue;
            }
            if (const int d = claimKnown(); d >= 0) {
                ditherChunk(d);
                idle = 0;
                continue;
            }
            if (claimed_.load() >= chunkCount_ || (!caller && c >= chunkCount_ && mine.empty())) {
                makingTicks_.fetch_add(making.count(), std::memory_order_relaxed);
                return;
            }
            if (++idle < SpinRounds) {
#if defined(__SSE2__)
                _mm_pause();
#endif
                continue;
            }
            // Counted as waiting before looking again: a thread that makes something to take
            // after that look sees the count and wakes this one.
            const int seen = progress_.load();
            waiters_.fetch_add(1);
            if (!somethingToTake(mine, seat, own))
                progress_.wait(seen);
            waiters_.fetch_sub(1);
            idle = 0;
        }
    }

    // The time every thread together spent making chunks: about what the calling thread
    // alone would have taken for the frame, its dither aside. Once work() has returned on
    // every thread.
    std::chrono::steady_clock::duration making() const
    {
        return std::chrono::steady_clock::duration(makingTicks_.load(std::memory_order_relaxed));
    }

private:
    // Chunks in flight per thread: room to run ahead of a thread that is slow with its chunk.
    static constexpr int RingPerThread = 16;
    static constexpr int SpinRounds = 2000;

    // A thread's chunks made and not yet dithered, oldest first.
    class Mine {
    public:
        bool empty() const { return count_ == 0; }
        bool full() const { return count_ == OwnBuffers; }
        int oldest() const { return chunks_[first_]; }
        int take()
        {
            const int chunk = chunks_[first_];
            first_ = (first_ + 1) % OwnBuffers;
            --count_;
            return chunk;
        }
        void add(int chunk)
        {
            chunks_[(first_ + count_) % OwnBuffers] = chunk;
            ++count_;
        }

    private:
        int chunks_[OwnBuffers] = {};
        int first_ = 0;
        int count_ = 0;
    };

    bool somethingToTake(const Mine &mine, int seat, int &own) const
    {
        const int known = known_.load();
        const int c = nextMake_.load();
        return claimed_.load() >= chunkCount_ || (!mine.empty() && mine.oldest() < known)
            || (c < chunkCount_ && !mine.full() && canMake(c, seat, own))
            || firstUnclaimed(allClaimedBelow_.load(), known) < known;
    }

    // Whether chunk `c`'s place is free and thread `seat` has a buffer free for it, the first
    // from `own` on (which `own` is set to). A pipeline that evaluates nothing needs none.
    bool canMake(int c, int seat, int &own) const
    {
        if (places_[c % ring_].freeFor.load() != c)
            return false;
        if (!levels_)
            return true;
        for (int i = 0; i < OwnBuffers; ++i, own = (own + 1) % OwnBuffers)
            if (!seats_[seat].busy[own].load())
                return true;
        return false;
    }

    // Takes chunk `d` (made, its remainders known) to be dithered, unless another thread did.
    bool claim(int d)
    {
        int expected = d;
        if (!places_[d % ring_].freeFor.compare_exchange_strong(expected, -1))
            return false;
        claimed_.fetch_add(1);
        return true;
    }

    // The first chunk from `from` on whose remainders are known (below `known`) and that
    // nobody has taken, or `known`.
    int firstUnclaimed(int from, int known) const
    {
        while (from < known && places_[from % ring_].freeFor.load() != from)
            ++from;
        return from;
    }

    // Takes a known chunk of another thread's, the oldest first; -1 if there is none.
    int claimKnown()
    {
        const int known = known_.load();
        int d = firstUnclaimed(allClaimedBelow_.load(), known);
        while (d < known && !claim(d))
            d = firstUnclaimed(d + 1, known);
        // Every chunk below d has been taken, and a taken chunk stays taken: later lookers
        // may start at d.
        int below = allClaimedBelow_.load();
        while (below < d && !allClaimedBelow_.compare_exchange_weak(below, d)) {
        }
        return d < known ? d : -1;
    }

    void makeChunk(float *slots, int c, int seat, int &own)
    {
        RingPlace &place = places_[c % ring_];
        if (levels_) {
            place.busy = &seats_[seat].busy[own];
            place.busy->store(true, std::memory_order_relaxed);
            place.levels = levels_ + (static_cast<std::size_t>(seat) * OwnBuffers + static_cast<std::size_t>(own)) * 4 * ChunkPixels;
            own = (own + 1) % OwnBuffers;
        }
        stages_.make(stages_.context, slots, c, place.levels, place.sums);
        place.made.store(c + 1);
        advance();
    }

    void ditherChunk(int d)
    {
        RingPlace &place = places_[d % ring_];
        stages_.dither(stages_.context, d, place.levels, place.start);
        if (place.busy)
            place.busy->store(false);
        place.freeFor.store(d + ring_);
        signal();
    }

    // Gives starting remainders to the chunks made, in raster order, one thread at a time;
    // a chunk made while another thread held the chain is seen by that thread's re-check.
    void advance()
    {
        for (;;) {
            if (chainBusy_.exchange(true))
                return;
            int k = known_.load();
            bool any = false;
            while (k < chunkCount_ && places_[k % ring_].made.load() == k + 1) {
                RingPlace &place = places_[k % ring_];
                for (int c = 0; c < 4; ++c) {
                    place.start[c] = carry_[c];
                    carry_[c] = (carry_[c] + place.sums[c]) & 0xFF;
                }
                known_.store(++k);
                any = true;
            }
            chainBusy_.store(false);
            if (any)
                signal();
            if (k >= chunkCount_ || places_[k % ring_].made.load() != k + 1)
                return;
        }
    }

    // Wakes the sleeping threads, if any, after something to take was published.
    void signal()
    {
        if (waiters_.load() > 0) {
            progress_.fetch_add(1);
            progress_.notify_all();
        }
    }

    const int chunkCount_;
    const ChunkStages stages_;
    const int ring_;
    std::uint16_t *levels_ = nullptr;
    SeatBuffers *seats_ = nullptr;
    RingPlace *places_ = nullptr;

    // Each counter on its own cache line: every thread touches them for every chunk.
    alignas(64) std::atomic<int> nextMake_{0};        // chunks handed out to be made
    alignas(64) std::atomic<int> known_{0};           // chunks whose starting remainders are known
    alignas(64) std::atomic<int> claimed_{0};         // chunks taken to be dithered
    alignas(64) std::atomic<int> allClaimedBelow_{0}; // every chunk below it is taken to be dithered
    alignas(64) std::atomic<bool> chainBusy_{false};
    int carry_[4] = {0, 0, 0, 0};                     // the chain's remainders; only its holder touches them
    alignas(64) std::atomic<std::int64_t> makingTicks_{0}; // see making()
    alignas(64) std::atomic<int> waiters_{0};         // threads asleep on progress_
    std::atomic<int> progress_{0};                    // changes when sleeping threads are to wake
};

// Each thread's block operands start on a cache line of their own: a line shared by two
// threads' operands would pass between their cores on every block. A block's operand is a
// whole number of lines, so operands laid end to end from a line's start keep to their own.
constexpr std::size_t CacheLineFloats = 64 / sizeof(float);
static_assert(Lanes % CacheLineFloats == 0);
std::size_t slotStride(const Plan &plan)
{
    return static_cast<std::size_t>(plan.slotCount) * Lanes;
}

// One thread's block operands for `plan`: zeros, and the frame-long values.
void fillSlots(const Plan &plan, float *slots)
{
    std::fill_n(slots, static_cast<std::size_t>(plan.slotCount) * Lanes, 0.0f);
    for (const auto &[slot, value] : plan.invariants)
        std::fill_n(slots + static_cast<std::size_t>(slot) * Lanes, Lanes, value);
}

// The frame's column and row lines and its frame-long values (see hoistLines): the column
// plan run over every column, the row plan over every row (over one, for frame-long values
// alone), on the calling thread before the frame's blocks.
void fillLines(Plan &plan, Scratch &work, int width, int height)
{
    std::size_t size = 0;
    for (Plan::Line &line : plan.lines) {
        line.offset = size;
        size += static_cast<std::size_t>(line.column ? width : height);
    }
    plan.lineValues.resize(size);
    for (const bool column : {true, false}) {
        const bool lines = std::any_of(plan.lines.begin(), plan.lines.end(),
                                       [&](const Plan::Line &line) { return line.column == column; });
        if (!lines && (column || plan.frameValues.empty()))
            continue;
        const Plan &part = column ? work.columnPlan : work.rowPlan;
        const std::vector<float> &along = column ? work.xs : work.ys;
        const int input = column ? part.xSlot : part.ySlot;
        const int count = lines ? (column ? width : height) : 1;
        work.lineSlots.resize(static_cast<std::size_t>(part.slotCount) * Lanes);
        float *slots = work.lineSlots.data();
        fillSlots(part, slots);
        for (int first = 0; first < count; first += Lanes) {
            const int n = std::min(Lanes, count - first);
            if (input >= 0)
                std::copy_n(along.data() + first, n, slots + static_cast<std::size_t>(input) * Lanes);
            runOps(part, slots, n);
            for (const Plan::Line &line : plan.lines) {
                if (line.column == column)
                    std::copy_n(slots + static_cast<std::size_t>(line.source) * Lanes, n,
                                plan.lineValues.data() + line.offset + first);
            }
            if (!column && first == 0) {
                for (const auto &[place, source] : plan.frameValues)
                    plan.invariants[place].second = slots[static_cast<std::size_t>(source) * Lanes];
            }
        }
    }
}

// Runs `pipeline` on the calling thread and up to `threads` - 1 pool helpers. With a plan,
// every thread evaluates into its own part of `slots` (`threads` parts, the calling
// thread's ready); without one, threads only dither. Returns the time it took.
std::chrono::steady_clock::duration runPipeline(ChunkPipeline &pipeline, int threads, const Plan *plan, float *slots)
{
    std::atomic<int> joined{0};
    auto helper = [&] {
        const int seat = 1 + joined.fetch_add(1);
        float *own = nullptr;
        if (plan) {
            own = slots + slotStride(*plan) * static_cast<std::size_t>(seat);
            fillSlots(*plan, own);
        }
        pipeline.work(own, seat);
    };
    const auto begin = std::chrono::steady_clock::now();
    WorkerPool::instance().share(threads - 1, helper, [&] { pipeline.work(slots, 0); });
    return std::chrono::steady_clock::now() - begin;
}

// The work of a frame in pixel-operations, the dither of a pixel counting as a few. A
// thread is worth adding for every 300,000 of them, about 0.12 ms of one core's work: less
// would not repay its wake-up and its share of handing out chunks, nor a moment without a
// core on a loaded machine (measured on generated programs from 96 x 71 to 320 x 240).
constexpr long DitherCostInOperations = 4;
constexpr long WorkPerThread = 300000;

// What helpers have lately gained on frames: the mean, over recent frames with helpers, of
// a frame's time over the time its chunks took to make, which is about what the calling
// thread alone would have taken. On an idle or partly loaded machine it stays near the
// share of a thread, 0.2 to 0.6. When every core is busy with other work, most frames
// still go fast, but in about one in eight or ten a helper or the calling thread waits a
// whole time slice of the scheduler for a core, and that frame takes ten to thirty times
// as long: the mean passes 0.9 (making leaves the dither out, a tenth of a frame or so),
// and a short frame is then done sooner by the calling thread alone.
class Contention
{
public:
    bool high() const { return mean_.load(std::memory_order_relaxed) > Whole * 9 / 10; }
    // While contention is high, one short frame in 16 still takes helpers, to see whether
    // it has passed.
    bool probe() { return count_.fetch_add(1, std::memory_order_relaxed) % 16 == 0; }
    void note(std::chrono::steady_clock::duration frame, std::chrono::steady_clock::duration making)
    {
        if (making.count() <= 0)
            return;
        // One frame counts for at most eight: a single stall moves the mean, but not for long.
        const double ratio = std::min(8.0, static_cast<double>(frame.count()) / static_cast<double>(making.count()));
        const int mean = mean_.load(std::memory_order_relaxed);
        mean_.store(mean + (static_cast<int>(ratio * Whole) - mean) / 8, std::memory_order_relaxed);
    }

private:
    static constexpr int Whole = 1024;
    std::atomic<int> mean_{0}; // in 1/1024
    std::atomic<unsigned> count_{0};
};

Contention contention;

// Frames shorter than a few of the scheduler's time slices (about 2 ms of one core's work)
// gain nothing from helpers while contention is high.
constexpr long ContendedWorkLimit = 20 * WorkPerThread;

// Threads for a frame of `pixels` through `operations` operations, when the caller leaves
// the choice to the evaluator.
int threadsForWork(long pixels, long operations)
{
    const long work = pixels * (operations + DitherCostInOperations);
    const long wanted = std::max<long>(1, work / WorkPerThread);
    if (wanted > 1 && work < ContendedWorkLimit && contention.high() && !contention.probe())
        return 1;
    return static_cast<int>(std::min<long>(wanted, WorkerPool::instance().size() + 1));
}

struct FrameContext {
    const Plan *plan;
    const float *xs;
    const float *ys;
    int width;
    long total;
    std::uint8_t *pixels;

    long first(int chunk) const { return static_cast<long>(chunk) * ChunkPixels; }
    long count(int chunk) const { return std::min<long>(ChunkPixels, total - first(chunk)); }
};

const ChunkStages frameStages{
    [](void *c, float *slots, int chunk, std::uint16_t *buffer, int sums[4]) {
        const auto *frame = static_cast<const FrameContext *>(c);
        evaluateRange(*frame->plan, slots, frame->xs, frame->ys, frame->width, frame->first(chunk),
                      frame->count(chunk), buffer);
        levelSums(buffer, frame->count(chunk), sums);
    },
    [](void *c, int chunk, const std::uint16_t *buffer, int start[4]) {
        const auto *frame = static_cast<const FrameContext *>(c);
        dither(buffer, frame->count(chunk), start, frame->pixels + 4 * frame->first(chunk));
    },
    nullptr,
};

// The dither stage on its own: levels in given buffers, taken in groups of `group`
// ScriptDitherChunk runs, so that handing out costs little beside the dither.
struct GivenLevels {
    const std::uint16_t *levels;
    int buffers;
    long total;
    int group;
    std::uint8_t *pixels;

    long pieces() const { return (total + ChunkPixels - 1) / ChunkPixels; }
    const std::uint16_t *piece(long index) const
    {
        return levels + static_cast<std::size_t>(index % buffers) * 4 * ChunkPixels;
    }
    long count(long index) const { return std::min<long>(ChunkPixels, total - index * ChunkPixels); }
};

const ChunkStages givenStages{
    [](void *c, float *, int chunk, std::uint16_t *, int sums[4]) {
        const auto *given = static_cast<const GivenLevels *>(c);
        std::fill_n(sums, 4, 0);
        const long end = std::min<long>(static_cast<long>(chunk + 1) * given->group, given->pieces());
        for (long p = static_cast<long>(chunk) * given->group; p < end; ++p) {
            int part[4];
            levelSums(given->piece(p), given->count(p), part);
            for (int i = 0; i < 4; ++i)
                sums[i] = (sums[i] + part[i]) & 0xFF;
        }
    },
    [](void *c, int chunk, const std::uint16_t *, int start[4]) {
        const auto *given = static_cast<const GivenLevels *>(c);
        const long end = std::min<long>(static_cast<long>(chunk + 1) * given->group, given->pieces());
        for (long p = static_cast<long>(chunk) * given->group; p < end; ++p)
            dither(given->piece(p), given->count(p), start, given->pixels + 4 * p * ChunkPixels);
    },
    nullptr,
};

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
    const ScratchLease lease;
    Scratch &work = *lease;
    if (!makePlan(*this, work))
        return false;
    const Plan &plan = work.plan;

    const int width = image->width;
    const int height = image->height;
    const long total = static_cast<long>(width) * height;
    if (total == 0)
        return true;

    work.xs.resize(static_cast<std::size_t>(width));
    work.ys.resize(static_cast<std::size_t>(height));
    for (int x = 0; x < width; ++x)
        work.xs[static_cast<std::size_t>(x)] = static_cast<float>(static_cast<double>(x) / width);
    for (int y = 0; y < height; ++y)
        work.ys[static_cast<std::size_t>(y)] = static_cast<float>(static_cast<double>(y) / height);
    if (!plan.lines.empty() || !plan.frameValues.empty())
        fillLines(work.plan, work, width, height);

    if (threads <= 0)
        threads = threadsForWork(total, static_cast<long>(plan.ops.size()));
    const long chunks = (total + ChunkPixels - 1) / ChunkPixels;
    threads = static_cast<int>(std::min<long>(threads, chunks));

    // Operands for every thread, allocated here so that helpers allocate nothing.
    work.slots.resize(slotStride(plan) * static_cast<std::size_t>(threads) + CacheLineFloats);
    float *ownSlots = work.slots.data();
    ownSlots += (CacheLineFloats - reinterpret_cast<std::uintptr_t>(ownSlots) / sizeof(float) % CacheLineFloats) % CacheLineFloats;
    fillSlots(plan, ownSlots);
    if (threads == 1) {
        int remainder[4] = {0, 0, 0, 0};
        std::uint16_t chunkLevels[4 * ChunkPixels];
        for (long first = 0; first < total; first += ChunkPixels) {
            const long count = std::min<long>(ChunkPixels, total - first);
            evaluateRange(plan, ownSlots, work.xs.data(), work.ys.data(), width, first, count, chunkLevels);
            dither(chunkLevels, count, remainder, image->pixels + 4 * first);
        }
        return true;
    }

    FrameContext frame{&plan, work.xs.data(), work.ys.data(), width, total, image->pixels};
    ChunkStages stages = frameStages;
    stages.context = &frame;
    ChunkPipeline pipeline(static_cast<int>(chunks), stages, true, work, threads);
    const auto frameTime = runPipeline(pipeline, threads, &plan, ownSlots);
    contention.note(frameTime, pipeline.making());
    return true;
}

void ditherChunks(const std::uint16_t *levels, int buffers, long count, std::uint8_t *pixels, int threads)
{
    static_assert(ScriptDitherChunk == ChunkPixels);
    GivenLevels given{levels, std::max(buffers, 1), count, 1, pixels};
    const long pieces = given.pieces();
    threads = static_cast<int>(std::min<long>(std::max(threads, 1), pieces));
    // About eight groups a thread: few enough that handing out costs little, enough that
    // a thread held up does not hold up the frame.
    given.group = static_cast<int>(std::max<long>(1, pieces / (8L * threads)));
    const int groups = static_cast<int>((pieces + given.group - 1) / given.group);
    if (threads == 1) {
        // As the single-thread frame does it: one chunk after another, one remainder.
        int remainder[4] = {0, 0, 0, 0};
        for (int g = 0; g < groups; ++g)
            givenStages.dither(&given, g, nullptr, remainder);
        return;
    }
    ChunkStages stages = givenStages;
    stages.context = &given;
    const ScratchLease lease;
    ChunkPipeline pipeline(groups, stages, false, *lease, threads);
    runPipeline(pipeline, threads, nullptr, nullptr);
}
