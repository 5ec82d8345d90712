#pragma once
// The frames of an export, rendered ahead of its writer. Renders run in the order of their
// times (one per frame, or the earlier and the later field of each frame) on render workers,
// several at once, so that the writer finds a frame ready while the next ones render. How many
// run at once grows while the writer waits for them, within the processors and a memory budget.

#include <cstdint>
#include <deque>

struct ExportJob;
struct RenderedImage;
class KVMakerThread;

// Frames rendering ahead of the writer stay within this many bytes together, except that one
// render always runs ahead, however large its frame: at 256 MB a frame, a second one would
// add its size to the peak for little gain, each render using every core already.
constexpr std::uint64_t ExportAheadBytes = std::uint64_t(64) << 20;

// The most renders of width x height an export keeps in flight: one per core, as many as
// ExportAheadBytes holds, no more than there are renders, and at least one. Each render runs
// on cores / the renders in flight threads.
int exportRenderWindow(int width, int height, std::uint64_t renders, unsigned cores);

class RenderAhead
{
public:
    explicit RenderAhead(const ExportJob &job);
    // The renders still running are no longer wanted: waited for, their frames freed.
    ~RenderAhead();
    RenderAhead(const RenderAhead &) = delete;
    RenderAhead &operator=(const RenderAhead &) = delete;

    // The next frame of the job, its two fields woven into one when the job has fields; null
    // when a render failed twice, the reason then in renderError (256 bytes).
    RenderedImage *nextFrame(char *renderError);

private:
    RenderedImage *nextRender(char *renderError);
    void fill();
    double renderTime(std::uint64_t render) const;
    KVMakerThread *startRender(double t, int threads) const;
    RenderedImage *renderHere(double t, char *renderError) const;

    const ExportJob &job;
    const std::uint32_t perFrame; // renders per frame: 1, or 2 with fields
    const std::uint64_t renders;  // of the whole export
    const double timeStep;
    const unsigned cores;
    const int widest;             // what the window may grow to
    int window;                   // renders in flight at most, for now
    std::uint64_t started = 0;
    std::uint64_t taken = 0;
    std::deque<KVMakerThread *> running; // in the order of their times
};
