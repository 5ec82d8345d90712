#include "interlace.h"

#include "language/renderedimage.h"

#include <cstddef>
#include <cstring>

void interlaceFields(RenderedImage *target, const RenderedImage *source, bool lowerFieldFirst)
{
    if (!target || !source || !target->pixels || !source->pixels)
        return;
    // A source narrower than the target would be read past its rows.
    if (source->width < target->width)
        return;
    const int first = target->y;
    const int last = target->y + target->height;
    for (int r = first; r < last; ++r) {
        const bool odd = (r & 1) != 0;
        if (odd == lowerFieldFirst)
            continue;
        const int sourceRow = r - source->y;
        if (sourceRow < 0 || sourceRow >= source->height)
            continue;
        std::memcpy(target->pixels + std::size_t(r - first) * target->width * 4,
                    source->pixels + std::size_t(sourceRow) * source->width * 4,
                    std::size_t(target->width) * 4);
    }
}

int shownFieldOrder(int fields, int height)
{
    if (fields != 1 && fields != 2)
        return 0;
    // The top line is row height - 1: an odd row, the upper setting's, when the height is even.
    return height % 2 == 0 ? fields : 3 - fields;
}
