#pragma once
// A compiled program as the block evaluator runs it: one operation per instruction over
// slots of Lanes values, a slot for each value a pixel computes. Engine-internal.
#include <cstddef>
#include <utility>
#include <vector>

struct ScriptEngine;

namespace blocks {

constexpr int Lanes = 128;                 // pixels per block
constexpr int BlocksPerChunk = 32;         // blocks per unit of work shared between threads
constexpr int ChunkPixels = Lanes * BlocksPerChunk;

struct BlockOp {
    int opcode;
    int dest; // slot indexes
    int a;
    int b;
};

// What the block evaluator needs of a compiled program. Planned once and then only read:
// the values a frame works out for it are kept apart, in FrameValues.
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
        int slot;    // the block operand they go to
        int source;  // where the column or row plan leaves them
        bool column; // one per column, else one per row
    };
    std::vector<Line> lines;
    // Frame-long values a block reads, worked out once per frame by the row plan: the block
    // operand each goes to, and where the row plan leaves it.
    struct FrameLong {
        int slot;
        int source;
    };
    std::vector<FrameLong> frameLong;

    // Back to an empty plan, keeping the storage.
    void clear()
    {
        slotCount = 0;
        ops.clear();
        invariants.clear();
        lines.clear();
        frameLong.clear();
        xSlot = ySlot = -1;
        for (int c = 0; c < 4; ++c) {
            outSlot[c] = -1;
            outValue[c] = c == 3 ? 1.0f : 0.0f;
        }
    }
};

// What one frame works out for a plan before its blocks, which every thread then reads.
struct FrameValues {
    std::vector<float> xs;              // each column's X
    std::vector<float> ys;              // each row's Y
    std::vector<float> lineValues;      // the plan's lines, one after another
    std::vector<std::size_t> lineStart; // where each of the plan's lines starts in lineValues
    std::vector<float> frameLong;       // the value of each of the plan's frameLong

    int width() const { return static_cast<int>(xs.size()); }
};

// A program's plans and the planner's working lists, kept from frame to frame so that
// planning a frame allocates nothing once the longest program has been seen.
struct Planner {
    Plan plan;
    Plan columnPlan; // the operations that depend on X and frame-long values only
    Plan rowPlan;    // the operations that depend on Y and frame-long values only

    // An address of a float in the engine, with what the planner knows of it.
    struct Location {
        const float *address = nullptr;
        int slot = -1;
        bool written = false; // some instruction writes it
        bool ready = false;   // holds this pixel's value at the current instruction
    };
    std::vector<Location> locations;
    std::vector<unsigned char> slotKind;
    std::vector<unsigned char> opKind;
    std::vector<char> live;
    std::vector<char> load;
    std::vector<int> current;
    std::vector<BlockOp> kept;
    std::vector<char> fixed;
    std::vector<int> lastRead;
    std::vector<int> physical;
    std::vector<int> freeSlots;
};

// Plans the compiled program of `e` into `work.plan` and its column and row plans; false
// when its pixels depend on one another (see blockplan.cpp), which the block
// evaluator cannot run.
bool makePlan(const ScriptEngine &e, Planner &work);

} // namespace blocks
