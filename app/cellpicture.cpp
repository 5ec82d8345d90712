#include "cellpicture.h"

#include <QRgb>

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

} // namespace

QImage cellPicture(const QImage &frame, QSize size, bool opaque)
{
    if (frame.isNull() || size.isEmpty())
        return QImage();
    QImage picture = scratchPicture(size);
    if (picture.isNull())
        return picture;
    const std::vector<Run> runs = columnRuns(sourceColumns(frame.width(), size.width()));
    const std::vector<int> rows = sourceRows(frame.height(), size.height());
    const int width = size.width();
    const int height = size.height();
    const QRgb *previous = nullptr;
    int previousRow = -1;
    for (int y = 0; y < height; ++y) {
        // Stretched first, then mirrored: screen row y shows stretched row height - 1 - y.
        const int row = rows[size_t(height - 1 - y)];
        auto *out = reinterpret_cast<QRgb *>(picture.scanLine(y));
        if (row == previousRow) {
            std::memcpy(out, previous, size_t(width) * 4);
        } else {
            const auto *in = reinterpret_cast<const QRgb *>(frame.constScanLine(row));
            for (const Run &run : runs) {
                if (opaque) {
                    std::memcpy(out + run.to, in + run.from, size_t(run.length) * 4);
                } else {
                    for (int i = 0; i < run.length; ++i)
                        out[run.to + i] = qPremultiply(in[run.from + i]);
                }
            }
        }
        previous = out;
        previousRow = row;
    }
    // Opaque pictures are copied rather than blended.
    if (opaque)
        picture.reinterpretAsFormat(QImage::Format_RGB32);
    return picture;
}
