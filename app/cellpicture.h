#pragma once
// The picture a texture cell shows for one of its frames.

#include <QImage>
#include <QPoint>
#include <QSize>

class QPainter;

// `frame` (ARGB32, row 0 the bottom line) stretched to `size` with the nearest pixels and
// mirrored so that row 0 is at the bottom, ready for a plain draw: premultiplied, or RGB32 when
// the caller knows every pixel of the frame to be `opaque` (then it is only copied). One pass
// over the target's pixels; it picks exactly the pixels the toolkit's fast scale and vertical
// mirror would, so the screen looks the same. The picture's pixels belong to a buffer that
// the next call on the same thread reuses.
QImage cellPicture(const QImage &frame, QSize size, bool opaque);

// The same picture of an opaque `frame`, drawn by `painter` with its top left at `at`: the
// pixels go straight into the image the painter draws on, in one pass, where that gives the
// same pixels as drawing the picture (a 32-bit image, unscaled, no clip of the painter's own
// beyond the region being painted). False, with nothing drawn, where it does not.
bool drawOpaqueCellPicture(QPainter &painter, QPoint at, const QImage &frame, QSize size);
