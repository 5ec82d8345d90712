#include "language/renderedimage.h"
#include "language/scriptengine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

RenderedImage *fail(char *errorText, const char *text)
{
    std::snprintf(errorText, ScriptErrorBuffer, "%s", text);
    return nullptr;
}

} // namespace

RenderedImage *renderProgram(const char *program, double t, int width, int height, char *errorText, int threads)
{
    static const char *const memoryError = "Memory allocation error";

    auto *engine = static_cast<ScriptEngine *>(std::calloc(1, sizeof(ScriptEngine)));
    if (!engine)
        return fail(errorText, memoryError);

    if (!engine->compile(program)) {
        std::snprintf(errorText, ScriptErrorBuffer, "%s", engine->errorText);
        std::free(engine);
        return nullptr;
    }
    engine->T = static_cast<float>(t);

    // The record's sides are 16-bit: anything outside 0..32767 cannot be held.
    if (width < 0 || height < 0 || width > MaxSide || height > MaxSide) {
        std::free(engine);
        return fail(errorText, memoryError);
    }

    auto *image = static_cast<RenderedImage *>(std::malloc(sizeof(RenderedImage)));
    if (!image) {
        std::free(engine);
        return fail(errorText, memoryError);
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
    image->pixels = static_cast<std::uint8_t *>(std::malloc(bytes ? bytes : 1));
    if (!image->pixels) {
        std::free(image);
        std::free(engine);
        return fail(errorText, memoryError);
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
    std::free(image->pixels);
    std::free(image);
}
