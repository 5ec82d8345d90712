#include "thumbnail.h"

#include "language/renderedimage.h"

#include <QByteArray>
#include <QImage>

QPixmap renderTexturePixmap(const QString &program, int width, int height)
{
    // QByteArray keeps its data NUL-terminated, which is what the engine reads.
    const QByteArray text = program.toUtf8();
    char error[256] = {};
    RenderedImage *frame = renderProgram(text.constData(), 0.0, width, height, error);
    if (!frame)
        return QPixmap();

    // The frame's B, G, R, A bytes are ARGB32 pixels on this little-endian machine; row 0 is the
    // bottom line, so the picture is mirrored before it is shown.
    const QImage wrapped(frame->pixels, frame->width, frame->height, QImage::Format_ARGB32);
    const QPixmap pixmap = QPixmap::fromImage(wrapped.mirrored(false, true));
    freeRenderedImage(frame);
    return pixmap;
}
