// Once the first frames have been drawn, a stream of renders makes no allocation of its own
// beyond the engine, the frame record and its pixels (all malloc): every other buffer of the
// block evaluator is kept from frame to frame. This executable counts every operator new.
// The replaced operators pair malloc with free, which the compiler cannot see through the
// library's inlined callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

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
    auto stream = [&] {
        for (int frame = 0; frame < 5; ++frame) {
            for (const char *program : programs) {
                for (const auto &size : sizes) {
                    char error[256] = "";
                    RenderedImage *image = renderProgram(program, frame / 25.0, size.width, size.height, error);
                    ASSERT_TRUE(image) << error;
                    freeRenderedImage(image);
                }
            }
        }
    };
    stream(); // the first frames size the kept buffers
    const long before = allocations.load();
    stream();
    EXPECT_EQ(allocations.load() - before, 0);
}

} // namespace
