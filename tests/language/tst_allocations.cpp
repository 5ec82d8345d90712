// Once the first frames have been drawn, a stream of renders makes no allocation of its own
// beyond the engine, the frame record and its pixels (all malloc): every other buffer of the
// block evaluator is kept from frame to frame, also when each frame renders on a thread of
// its own. This executable counts every operator new.
// The replaced operators pair malloc with free, which the compiler cannot see through the
// library's inlined callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {
std::atomic<long> allocations{0};
} // namespace

void *operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

TEST(Allocations, StreamOfRendersAllocatesOnlyTheFrames)
{
    const char *const programs[] = {
        // Block path, spread over threads at these sizes.
        "R = (1+sin(PI2*(X*Y+T)))/2; G = sqrt(X*X+Y*Y); B = cos(PI2*(R-G+T));",
        "R = X; G = Y;",
        // Declined by the block path (carried state, jumps): the sequential one draws it.
        "k += 0.001; R = k; if (X > 0.5) G = 1;",
    };
    const struct {
        int width;
        int height;
    } sizes[] = {{320, 240}, {1920, 1080}, {96, 71}};
    // Allocations made by the renders of the stream; with `ownThreads`, each frame is
    // rendered on a thread of its own, as an export renders them.
    auto stream = [&](bool ownThreads) {
        long made = 0;
        for (int frame = 0; frame < 5; ++frame) {
            for (const char *program : programs) {
                for (const auto &size : sizes) {
                    auto render = [&] {
                        const long before = allocations.load();
                        char error[256] = "";
                        RenderedImage *image = renderProgram(program, frame / 25.0, size.width, size.height, error);
                        made += allocations.load() - before;
                        EXPECT_TRUE(image) << error;
                        freeRenderedImage(image);
                    };
                    if (ownThreads)
                        std::thread(render).join();
                    else
                        render();
                }
            }
        }
        return made;
    };
    stream(false); // the first frames size the kept buffers
    EXPECT_EQ(stream(false), 0);
    EXPECT_EQ(stream(true), 0);
}

} // namespace
