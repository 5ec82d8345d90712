#include "language/renderedimage.h"

#include <cstdlib>
#include <cstring>

// Temporary: an opaque black frame until the engine lands.
RenderedImage *renderProgram(const char *program, double t, int width, int height, char *errorText)
{
    (void)program;
    if (width < 0 || height < 0 || width > 32767 || height > 32767) {
        std::strcpy(errorText, "Memory allocation error");
        return nullptr;
    }
    auto *image = static_cast<RenderedImage *>(std::malloc(sizeof(RenderedImage)));
    if (!image) {
        std::strcpy(errorText, "Memory allocation error");
        return nullptr;
    }
    image->x = 0;
    image->y = 0;
    image->width = static_cast<std::int16_t>(width);
    image->height = static_cast<std::int16_t>(height);
    image->pixels16 = nullptr;
    image->reserved = 0;
    image->time = static_cast<float>(t);
    std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    image->pixels = static_cast<std::uint8_t *>(std::malloc(bytes ? bytes : 1));
    if (!image->pixels) {
        std::free(image);
        std::strcpy(errorText, "Memory allocation error");
        return nullptr;
    }
    for (std::size_t i = 0; i < bytes; i += 4) {
        image->pixels[i] = 0;
        image->pixels[i + 1] = 0;
        image->pixels[i + 2] = 0;
        image->pixels[i + 3] = 255;
    }
    return image;
}

void freeRenderedImage(RenderedImage *image)
{
    if (!image)
        return;
    std::free(image->pixels);
    std::free(image);
}
