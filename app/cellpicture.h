#pragma once
// The picture a texture cell shows for one of its frames.

#include <QImage>
#include <QSize>

// `frame` (ARGB32, row 0 the bottom line) stretched to `size` with the nearest pixels,
// mirrored so that row 0 is at the bottom, ready for a plain draw: premultiplied, or RGB32
// when every pixel is opaque. One pass over the target's pixels; it picks exactly the pixels
// the toolkit's fast scale and vertical mirror would, so the screen looks the same.
QImage cellPicture(const QImage &frame, QSize size);
