#include "cellpicture.h"

#include <QRgb>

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

} // namespace

QImage cellPicture(const QImage &frame, QSize size)
{
    if (frame.isNull() || size.isEmpty())
        return QImage();
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return picture;
    const std::vector<int> columns = sourceColumns(frame.width(), size.width());
    const std::vector<int> rows = sourceRows(frame.height(), size.height());
    const int width = size.width();
    const int height = size.height();
    QRgb opaque = 0xff000000u;
    for (int y = 0; y < height; ++y) {
        // Stretched first, then mirrored: screen row y shows stretched row height - 1 - y.
        const auto *in = reinterpret_cast<const QRgb *>(frame.constScanLine(rows[size_t(height - 1 - y)]));
        auto *out = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = in[columns[size_t(x)]];
            opaque &= pixel;
            out[x] = qAlpha(pixel) == 255 ? pixel : qPremultiply(pixel);
        }
    }
    // Opaque pictures are copied rather than blended.
    if (opaque == 0xff000000u)
        picture.reinterpretAsFormat(QImage::Format_RGB32);
    return picture;
}
