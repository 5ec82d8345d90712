// The planner: turns a compiled program into the block evaluator's plan, or declines it.
// Only programs whose pixels do not depend on one another are planned: no jumps, no random
// numbers, and nothing read in a pixel before that pixel wrote it (except X and Y, which
// every pixel gets fresh, and values nothing ever writes). Operations that depend on the
// column or the row alone move to plans run once a frame, and values whose lifetimes do not
// overlap share a slot.
#include "language/blockplan.h"

#include "language/scriptengine.h"
#include "language/scriptmath.h"

#include <algorithm>
#include <cstdint>

namespace blocks {

namespace {

// A slot or operation number as an index into the planner's vectors.
std::size_t asIndex(int number)
{
    return static_cast<std::size_t>(number);
}

// Addresses of floats in the engine, with what the analysis knows of each: an open hash
// over storage the caller keeps from frame to frame.
class Locations {
public:
    using Entry = Planner::Location;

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

    // The entry of `address`, added if it has none yet.
    Entry &entryFor(const float *address)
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

// Gives values whose lifetimes do not overlap the same slot, so a long program's blocks
// stay in the fastest cache. X, Y, the frame-long values and the outputs keep their own.
void shareSlots(Plan &plan, Planner &work)
{
    const int count = plan.slotCount;
    std::vector<char> &fixed = work.fixed;
    std::vector<int> &lastRead = work.lastRead;
    fixed.assign(asIndex(count), 0);
    lastRead.assign(asIndex(count), -1);
    fixed[asIndex(plan.xSlot)] = 1;
    if (plan.ySlot >= 0)
        fixed[asIndex(plan.ySlot)] = 1;
    for (const auto &invariant : plan.invariants)
        fixed[asIndex(invariant.first)] = 1;
    for (const Plan::FrameLong &value : plan.frameLong)
        fixed[asIndex(value.slot)] = 1;
    for (int slot : plan.outSlot) {
        if (slot >= 0)
            fixed[asIndex(slot)] = 1;
    }
    for (const Plan::Line &line : plan.lines)
        fixed[asIndex(line.slot)] = 1;
    for (int i = 0; i < static_cast<int>(plan.ops.size()); ++i) {
        const BlockOp &op = plan.ops[asIndex(i)];
        lastRead[asIndex(op.a)] = i;
        lastRead[asIndex(op.b)] = i;
        if (scriptOperandUse(op.opcode).readsDest)
            lastRead[asIndex(op.dest)] = i;
    }

    std::vector<int> &physical = work.physical;
    physical.assign(asIndex(count), -1);
    int used = 0;
    for (int v = 0; v < count; ++v) {
        if (fixed[asIndex(v)])
            physical[asIndex(v)] = used++;
    }
    std::vector<int> &freeSlots = work.freeSlots;
    freeSlots.clear();
    for (int i = 0; i < static_cast<int>(plan.ops.size()); ++i) {
        BlockOp &op = plan.ops[asIndex(i)];
        const int dest = op.dest;
        if (physical[asIndex(dest)] < 0) {
            int slot = used;
            if (freeSlots.empty()) {
                ++used;
            } else {
                slot = freeSlots.back();
                freeSlots.pop_back();
            }
            physical[asIndex(dest)] = slot;
        }
        const int destSlot = physical[asIndex(dest)];
        const int a = physical[asIndex(op.a)];
        const int b = physical[asIndex(op.b)];
        // Release after the destination is chosen: an operation never writes over its own
        // operand's slot (the trigonometric runs read their input again for fallbacks).
        for (int v : {op.a, op.b, dest}) {
            const std::size_t index = asIndex(v);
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
        invariant.first = physical[asIndex(invariant.first)];
    for (Plan::FrameLong &value : plan.frameLong)
        value.slot = physical[asIndex(value.slot)];
    for (int &slot : plan.outSlot) {
        if (slot >= 0)
            slot = physical[asIndex(slot)];
    }
    for (Plan::Line &line : plan.lines)
        line.slot = physical[asIndex(line.slot)];
    plan.xSlot = physical[asIndex(plan.xSlot)];
    if (plan.ySlot >= 0)
        plan.ySlot = physical[asIndex(plan.ySlot)];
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
// operand. Three passes, before the slots are shared.

// Pass 1: what each operation's result depends on, into `opKind`; false when every one
// depends on the whole pixel, and nothing moves. `slotKind` is working storage.
bool findDependences(const Plan &plan, std::vector<unsigned char> &slotKind, std::vector<unsigned char> &opKind)
{
    const int count = static_cast<int>(plan.ops.size());
    slotKind.assign(asIndex(plan.slotCount), OnFrame); // what a slot holds now; never written: frame-long
    slotKind[asIndex(plan.xSlot)] = OnColumn;
    if (plan.ySlot >= 0)
        slotKind[asIndex(plan.ySlot)] = OnRow;
    opKind.resize(asIndex(count));
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const BlockOp &op = plan.ops[asIndex(i)];
        unsigned kind = slotKind[asIndex(op.a)] | slotKind[asIndex(op.b)];
        if (scriptOperandUse(op.opcode).readsDest)
            kind |= slotKind[asIndex(op.dest)];
        opKind[asIndex(i)] = static_cast<unsigned char>(kind);
        slotKind[asIndex(op.dest)] = static_cast<unsigned char>(kind);
        any = any || kind != OnPixel;
    }
    return any;
}

// Pass 2: which of the operations to be moved leave a result a block still reads (the
// outputs, and what per-pixel operations read before it is written again), into `load`.
// `live` is working storage.
void findLoads(const Plan &plan, const std::vector<unsigned char> &opKind, std::vector<char> &live,
               std::vector<char> &load)
{
    const int count = static_cast<int>(plan.ops.size());
    live.assign(asIndex(plan.slotCount), 0);
    load.assign(asIndex(count), 0);
    for (int slot : plan.outSlot) {
        if (slot >= 0)
            live[asIndex(slot)] = 1;
    }
    for (int i = count - 1; i >= 0; --i) {
        const BlockOp &op = plan.ops[asIndex(i)];
        const bool perPixel = opKind[asIndex(i)] == OnPixel;
        if (!perPixel)
            load[asIndex(i)] = live[asIndex(op.dest)];
        live[asIndex(op.dest)] = 0;
        if (perPixel) {
            live[asIndex(op.a)] = live[asIndex(op.b)] = 1;
            if (scriptOperandUse(op.opcode).readsDest)
                live[asIndex(op.dest)] = 1;
        }
    }
}

// Pass 3: moves the operations that do not depend on the whole pixel to `columns` and
// `rows` (empty on entry), gives each result in `load` a line or a frame-long operand, and
// leaves in `plan` the per-pixel operations, reading those instead. `current` and `kept`
// are working storage.
void moveOperations(Plan &plan, const std::vector<unsigned char> &opKind, const std::vector<char> &load,
                    Plan &columns, Plan &rows, std::vector<int> &current, std::vector<BlockOp> &kept)
{
    const int count = static_cast<int>(plan.ops.size());
    columns.invariants = plan.invariants;
    rows.invariants = plan.invariants;
    columns.xSlot = plan.xSlot;
    rows.ySlot = plan.ySlot;
    // The slot a block reads each value from, -1 its own.
    current.assign(asIndex(plan.slotCount), -1);
    kept.clear();
    for (int i = 0; i < count; ++i) {
        BlockOp op = plan.ops[asIndex(i)];
        const unsigned kind = opKind[asIndex(i)];
        if (kind != OnPixel) {
            if (kind != OnRow)
                columns.ops.push_back(op);
            if (kind != OnColumn)
                rows.ops.push_back(op);
            current[asIndex(op.dest)] = -1;
            if (load[asIndex(i)]) {
                // Frame-long values are worked out by the row plan and then held, as the other
                // frame-long values are, in an operand every thread fills once per frame.
                const bool column = kind == OnColumn;
                const int line = plan.slotCount++;
                (column ? columns : rows).ops.push_back({OpCopy, line, op.dest, op.dest});
                if (kind == OnFrame)
                    plan.frameLong.push_back({line, line});
                else
                    plan.lines.push_back({line, line, column});
                current[asIndex(op.dest)] = line;
            }
            continue;
        }
        const auto read = [&](int v) { return current[asIndex(v)] >= 0 ? current[asIndex(v)] : v; };
        // An operation that adds to (or the like) a moved value starts from the block's copy.
        if (scriptOperandUse(op.opcode).readsDest && current[asIndex(op.dest)] >= 0)
            kept.push_back({OpCopy, op.dest, current[asIndex(op.dest)], current[asIndex(op.dest)]});
        op.a = read(op.a);
        op.b = read(op.b);
        current[asIndex(op.dest)] = -1;
        kept.push_back(op);
    }
    for (int &slot : plan.outSlot) {
        if (slot >= 0 && current[asIndex(slot)] >= 0)
            slot = current[asIndex(slot)];
    }
    plan.ops.swap(kept);
    columns.slotCount = plan.slotCount;
    rows.slotCount = plan.slotCount;
}

// Moves what need not be worked out per pixel from `plan` to the column and row plans.
void hoistLines(Plan &plan, Planner &work)
{
    work.columnPlan.clear();
    work.rowPlan.clear();
    if (!findDependences(plan, work.slotKind, work.opKind))
        return;
    findLoads(plan, work.opKind, work.live, work.load);
    moveOperations(plan, work.opKind, work.load, work.columnPlan, work.rowPlan, work.current, work.kept);
}

} // namespace

bool makePlan(const ScriptEngine &e, Planner &work)
{
    Plan &plan = work.plan;
    plan.clear();
    const int count = e.codeCount;
    Locations locations(work.locations, count);
    for (int i = 0; i < count; ++i) {
        const ScriptInstruction &in = e.code[i];
        if (in.opcode == OpJumpZero || in.opcode == OpRnd || in.opcode == OpSetRnd)
            return false;
        if (scriptOperandUse(in.opcode).writesDest) {
            if (!in.dest)
                return false;
            locations.entryFor(in.dest).written = true;
        }
    }

    // X is set before every pixel; Y before every row, so it is fresh in every pixel only
    // when the program never changes it.
    Locations::Entry &x = locations.entryFor(&e.X);
    x.ready = true;
    x.slot = plan.slotCount++;
    plan.xSlot = x.slot;
    Locations::Entry &y = locations.entryFor(&e.Y);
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
        Locations::Entry &entry = locations.entryFor(address);
        if (entry.written && !entry.ready)
            return false;
        *slot = slotOf(entry);
        return true;
    };

    for (int i = 0; i < count; ++i) {
        const ScriptInstruction &in = e.code[i];
        const ScriptOperandUse &use = scriptOperandUse(in.opcode);
        if (!use.writesDest)
            continue;
        BlockOp op{in.opcode, -1, -1, -1};
        if (!readable(in.src[0], &op.a))
            return false;
        if (use.sourcesRead > 1) {
            if (!readable(in.src[1], &op.b))
                return false;
        } else {
            op.b = op.a;
        }
        if (use.readsDest) {
            int ignored;
            if (!readable(in.dest, &ignored))
                return false;
        }
        Locations::Entry &dest = locations.entryFor(in.dest);
        dest.ready = true;
        op.dest = slotOf(dest);
        plan.ops.push_back(op);
    }

    const float *outputs[4] = {&e.R, &e.G, &e.B, &e.A};
    for (int c = 0; c < 4; ++c) {
        Locations::Entry &entry = locations.entryFor(outputs[c]);
        if (entry.written)
            plan.outSlot[c] = entry.slot;
        else
            plan.outValue[c] = limitChannel(*outputs[c]);
    }
    hoistLines(plan, work);
    shareSlots(plan, work);
    return true;
}

} // namespace blocks
