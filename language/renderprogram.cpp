#include "language/renderedimage.h"
#include "language/scriptengine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>

const char *const scriptMessages[MsgCount] = {
    "Error at line #%d",
    "Program is empty",
    "Invalid expression",
    "Too many variables",
    "Too big code",
    "Undefined variable",
    "')' expected",
    "'}' expected",
    "Unar operation not supported",
    "Unexpected 'else'",
    "Undefined function",
    "'(' not found for function",
    "')' not found for function",
    "Illegal variable name",
    "Illegal operation",
};

void ScriptEngine::error(const char *message, const char *detail)
{
    if (errorCount)
        return;
    char location[32];
    std::snprintf(location, sizeof location, scriptMessages[MsgLineFormat], line + 1);
    if (detail)
        std::snprintf(errorText, sizeof errorText, "%s:\n%s: %s", location, message, detail);
    else
        std::snprintf(errorText, sizeof errorText, "%s:\n%s", location, message);
    errorCount = 1;
}

namespace {

constexpr int MaxSide = 32767;

// Pixel buffers of large frames, kept when a frame is freed for the next frame they hold: a
// stream of frames (an export, an animating cell) then writes into memory it already has
// instead of faulting in fresh pages for every frame, as the allocator's per-thread arenas
// would have it. Small buffers the allocator keeps well by itself.
class KeptPixels
{
public:
    // A kept buffer that holds `bytes` without wasting more than an eighth of it, or a new one.
    std::uint8_t *take(std::size_t bytes)
    {
        if (bytes >= KeptMinimum) {
            std::lock_guard<std::mutex> lock(m_lock);
            for (std::size_t k = 0; k < m_count; ++k) {
                const Buffer buffer = m_buffers[k];
                if (buffer.capacity >= bytes && buffer.capacity - bytes <= bytes / 8) {
                    remove(k);
                    return buffer.pixels;
                }
            }
        }
        return static_cast<std::uint8_t *>(std::malloc(bytes ? bytes : 1));
    }

    // Keeps a freed frame's buffer, the oldest kept ones making room for it.
    void give(std::uint8_t *pixels)
    {
        // What the allocator really gave, whatever the frame's record says now.
        const std::size_t capacity = pixels ? malloc_usable_size(pixels) : 0;
        if (capacity < KeptMinimum || capacity > KeptBytes) {
            std::free(pixels);
            return;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        while (m_bytes + capacity > KeptBytes) {
            std::free(m_buffers[0].pixels);
            remove(0);
        }
        m_buffers[m_count++] = {pixels, capacity};
        m_bytes += capacity;
    }

private:
    static constexpr std::size_t KeptMinimum = std::size_t(1) << 20;
    static constexpr std::size_t KeptBytes = std::size_t(64) << 20;

    struct Buffer {
        std::uint8_t *pixels;
        std::size_t capacity;
    };

    // Drops place k, keeping the others oldest first.
    void remove(std::size_t k)
    {
        m_bytes -= m_buffers[k].capacity;
        for (; k + 1 < m_count; ++k)
            m_buffers[k] = m_buffers[k + 1];
        --m_count;
    }

    std::mutex m_lock;
    // Every kept buffer holds at least KeptMinimum bytes, so KeptBytes / KeptMinimum places do.
    Buffer m_buffers[KeptBytes / KeptMinimum] = {};
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
};

KeptPixels &keptPixels()
{
    // Never destroyed: frames may still be freed while the process ends.
    static KeptPixels *const kept = new KeptPixels;
    return *kept;
}

RenderedImage *fail(char *errorText, const char *text, RenderFailure kind, RenderFailure *failure)
{
    std::snprintf(errorText, ScriptErrorBuffer, "%s", text);
    if (failure)
        *failure = kind;
    return nullptr;
}

} // namespace

RenderedImage *renderProgram(const char *program, double t, int width, int height, char *errorText, int threads,
                             RenderFailure *failure)
{
    static const char *const memoryError = "Memory allocation error";

    auto *engine = static_cast<ScriptEngine *>(std::calloc(1, sizeof(ScriptEngine)));
    if (!engine)
        return fail(errorText, memoryError, RenderFailure::Memory, failure);

    if (!engine->compile(program)) {
        fail(errorText, engine->errorText, RenderFailure::Program, failure);
        std::free(engine);
        return nullptr;
    }
    engine->T = static_cast<float>(t);

    // The record's sides are 16-bit: anything outside 0..32767 cannot be held.
    if (width < 0 || height < 0 || width > MaxSide || height > MaxSide) {
        std::free(engine);
        return fail(errorText, memoryError, RenderFailure::Memory, failure);
    }

    auto *image = static_cast<RenderedImage *>(std::malloc(sizeof(RenderedImage)));
    if (!image) {
        std::free(engine);
        return fail(errorText, memoryError, RenderFailure::Memory, failure);
    }
    image->x = 0;
    image->y = 0;
    image->width = static_cast<std::int16_t>(width);
    image->height = static_cast<std::int16_t>(height);
    image->time = static_cast<float>(t);
    image->pixels16 = nullptr;
    image->reserved = 0;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u;
    // At least one byte, so an empty frame still has a buffer the caller can free.
    image->pixels = keptPixels().take(bytes);
    if (!image->pixels) {
        std::free(image);
        std::free(engine);
        return fail(errorText, memoryError, RenderFailure::Memory, failure);
    }

    bool done = false;
    try {
        done = engine->executeBlocks(image, threads);
    } catch (...) {
        done = false; // out of memory for the block buffers: the sequential path needs none
    }
    if (!done)
        engine->execute(t, image);
    std::free(engine);
    return image;
}

void freeRenderedImage(RenderedImage *image)
{
    if (!image)
        return;
    keptPixels().give(image->pixels);
    std::free(image);
}

bool programDrawsRandomNumbers(const char *program)
{
    auto *engine = static_cast<ScriptEngine *>(std::calloc(1, sizeof(ScriptEngine)));
    // Unknown: rendering as if it did keeps the draws in order either way.
    if (!engine)
        return true;
    bool draws = false;
    if (engine->compile(program)) {
        for (int i = 0; i < engine->codeCount && !draws; ++i)
            draws = engine->code[i].opcode == OpRnd || engine->code[i].opcode == OpSetRnd;
    }
    std::free(engine);
    return draws;
}
