// The dither stage on its own, through the same chunk pipeline as a frame, with levels that
// are given instead of evaluated.
#include "language/enginehooks.h"

#include "language/chunkpipeline.h"
#include "language/dither.h"
#include "language/scratchlease.h"

#include <algorithm>

namespace blocks {

namespace {

// Levels in given buffers, taken in groups of `group` ChunkPixels runs, so that handing
// out costs little beside the dither.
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

void ditherChunks(const std::uint16_t *levels, int buffers, long count, std::uint8_t *pixels, int threads)
{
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
    ChunkPipeline pipeline(groups, stages, false, (*lease).pipeline, threads);
    runPipeline(pipeline, threads, nullptr, nullptr, nullptr);
}

} // namespace blocks
