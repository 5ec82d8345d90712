#include "cellpicture.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QRgb>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The toolkit's nearest-pixel stretch maps target pixel t to source coordinate
// (t + 0.5) / scale, nudged down by 1/65536 so that a coordinate exactly on a pixel's edge
// picks the pixel before it, in 16.16 fixed point. Rows are mapped one by one; along a row
// the position is stepped, restarting every 2048 pixels, so the step's truncation adds up in
// between. The doubles are formed in the toolkit's order: the last bit decides some pixels.
struct Stretch {
    Stretch(int from, int to)
    {
        const double scale = double(to) / from;
        inverse = 1.0 / scale;
        shift = -((1.0 / 65536) * scale) * inverse;
        last = from - 1;
    }
    int fixedAt(int t) const { return int((inverse * (t + 0.5) + shift) * 65536); }
    int clamped(int position) const { return qBound(0, position >> 16, last); }

    double inverse;
    double shift;
    int last;
};

constexpr int steppedRun = 2048;

std::vector<int> sourceColumns(int from, int to)
{
    const Stretch stretch(from, to);
    const int step = int(stretch.inverse * 65536);
    std::vector<int> columns(static_cast<size_t>(to));
    int position = 0;
    for (int t = 0; t < to; ++t, position += step) {
        if (t % steppedRun == 0)
            position = stretch.fixedAt(t);
        columns[size_t(t)] = stretch.clamped(position);
    }
    return columns;
}

std::vector<int> sourceRows(int from, int to)
{
    const Stretch stretch(from, to);
    std::vector<int> rows(static_cast<size_t>(to));
    for (int t = 0; t < to; ++t)
        rows[size_t(t)] = stretch.clamped(stretch.fixedAt(t));
    return rows;
}

// Target columns [to, to + length) show source columns [from, from + length).
struct Run {
    int to;
    int from;
    int length;
};

// A stretch by a few pixels repeats only a few columns: a row is a few long runs.
std::vector<Run> columnRuns(const std::vector<int> &columns)
{
    std::vector<Run> runs;
    for (int t = 0; t < int(columns.size()); ++t) {
        if (!runs.empty() && columns[size_t(t)] == runs.back().from + runs.back().length)
            ++runs.back().length;
        else
            runs.push_back({t, columns[size_t(t)], 1});
    }
    return runs;
}

// The cells paint one at a time on the GUI thread: one buffer, grown to the largest picture,
// serves them all and spares a fresh allocation's page faults on every paint.
QImage scratchPicture(QSize size)
{
    static thread_local QImage buffer;
    if (buffer.isNull() || buffer.sizeInBytes() < qsizetype(size.width()) * size.height() * 4)
        buffer = QImage(size, QImage::Format_ARGB32_Premultiplied);
    if (buffer.isNull())
        return QImage();
    return QImage(buffer.bits(), size.width(), size.height(), qsizetype(size.width()) * 4,
                  QImage::Format_ARGB32_Premultiplied);
}

// The picture's lines [top, bottom), columns [left, right), into `lineAt(y)` (the start of
// the picture's line y): stretched first, then mirrored, so picture line y shows stretched
// line height - 1 - y.
template <class LineAt>
void drawPicture(const QImage &frame, QSize size, bool opaque, QRect part, LineAt lineAt)
{
    const std::vector<Run> runs = columnRuns(sourceColumns(frame.width(), size.width()));
    const std::vector<int> rows = sourceRows(frame.height(), size.height());
    const int height = size.height();
    const int left = part.left();
    const int right = part.right() + 1;
    const QRgb *previous = nullptr;
    int previousRow = -1;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const int row = rows[size_t(height - 1 - y)];
        QRgb *out = lineAt(y);
        if (row == previousRow) {
            std::memcpy(out + left, previous + left, size_t(right - left) * 4);
        } else {
            const auto *in = reinterpret_cast<const QRgb *>(frame.constScanLine(row));
            for (const Run &run : runs) {
                const int from = std::max(run.to, left);
                const int to = std::min(run.to + run.length, right);
                if (from >= to)
                    continue;
                const QRgb *source = in + run.from + (from - run.to);
                if (opaque) {
                    std::memcpy(out + from, source, size_t(to - from) * 4);
                } else {
                    for (int i = 0; i < to - from; ++i)
                        out[from + i] = qPremultiply(source[i]);
                }
            }
        }
        previous = out;
        previousRow = row;
    }
}

} // namespace

QImage cellPicture(const QImage &frame, QSize size, bool opaque)
{
    if (frame.isNull() || size.isEmpty())
        return QImage();
    QImage picture = scratchPicture(size);
    if (picture.isNull())
        return picture;
    drawPicture(frame, size, opaque, QRect(QPoint(0, 0), size),
                [&](int y) { return reinterpret_cast<QRgb *>(picture.scanLine(y)); });
    // Opaque pictures are copied rather than blended.
    if (opaque)
        picture.reinterpretAsFormat(QImage::Format_RGB32);
    return picture;
}

bool drawOpaqueCellPicture(QPainter &painter, QPoint at, const QImage &frame, QSize size)
{
    if (frame.isNull() || size.isEmpty())
        return true;
    // Only straight into a 32-bit image the painter draws on unscaled and unshared, where
    // drawing an opaque picture stores its pixels as they are.
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice()
        || engine->paintDevice()->devType() != QInternal::Image)
        return false;
    auto *device = static_cast<QImage *>(engine->paintDevice());
    if ((device->format() != QImage::Format_RGB32 && device->format() != QImage::Format_ARGB32_Premultiplied
         && device->format() != QImage::Format_ARGB32)
        || !device->isDetached() || device->devicePixelRatio() != 1.0)
        return false;
    // A clip of the painter's own may be a path, which a region only approximates: the
    // painter draws exactly what such a clip lets through.
    if (painter.hasClipping() || painter.opacity() != 1.0
        || (painter.compositionMode() != QPainter::CompositionMode_SourceOver
            && painter.compositionMode() != QPainter::CompositionMode_Source))
        return false;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx())
        || transform.dy() != std::floor(transform.dy()))
        return false;
    const QPoint origin = transform.map(at);
    // Where the painter may draw: the device and the system's clip (the region being painted).
    QRegion allowed(QRect(QPoint(0, 0), device->size()));
    if (!engine->systemClip().isEmpty())
        allowed &= engine->systemClip();
    allowed &= QRect(origin, size);
    uchar *bits = device->bits();
    const qsizetype stride = device->bytesPerLine();
    for (const QRect &rect : allowed) {
        drawPicture(frame, size, true, rect.translated(-origin), [&](int y) {
            return reinterpret_cast<QRgb *>(bits + qsizetype(origin.y() + y) * stride) + origin.x();
        });
    }
    return true;
}
