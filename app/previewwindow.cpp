#include "previewwindow.h"

#include "workarea.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace {

// The main window's layouts cannot keep the cells' 4:3 shape, so the grid layout keeps it
// itself: it lays the cells out in the largest 4:3 area of the space it is given, centred,
// and leaves the rest empty. Only the placement changes, never the layout's minimum or
// preferred size, so the window can always be made small again.
class FourByThreeGrid : public QGridLayout
{
public:
    void setGeometry(const QRect &rect) override
    {
        const int gaps = 4; // four 1-pixel gaps across and down
        const int w = rect.width() - gaps;
        const int h = rect.height() - gaps;
        int spareWidth = 0;
        int spareHeight = 0;
        if (w * 3 > h * 4)
            spareWidth = w - h * 4 / 3;
        else
            spareHeight = h - w * 3 / 4;
        QGridLayout::setGeometry(rect.adjusted(spareWidth / 2, spareHeight / 2, -(spareWidth - spareWidth / 2),
                                               -(spareHeight - spareHeight / 2)));
    }
};

} // namespace

KVPreviewWindow::KVPreviewWindow(QWidget *parent) : QFrame(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    cells = new FourByThreeGrid;
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(1);
    outer->addLayout(cells);

    central = new KVWorkArea(this, this);
    central->setAcceptDrops(true);
    for (auto &cell : mutations) {
        cell = new KVWorkArea(this, this);
        cell->setAcceptDrops(true);
    }
    for (int i = 0; i < mutationCount; ++i) {
        const QPoint place = mutationPlace(i);
        cells->addWidget(mutations[i], place.y(), place.x());
    }
    cells->addWidget(central, 1, 1, 3, 3);
}

// The cells are children; the toolkit deletes them.
KVPreviewWindow::~KVPreviewWindow() = default;

QPoint KVPreviewWindow::mutationPlace(int index)
{
    // Clockwise from the top-left corner: top row, right column, bottom row, left column.
    if (index <= 4)
        return QPoint(index, 0);
    if (index <= 8)
        return QPoint(4, index - 4);
    if (index <= 12)
        return QPoint(12 - index, 4);
    return QPoint(0, 16 - index);
}

void KVPreviewWindow::setTime(double seconds)
{
    central->setTime(seconds);
    for (KVWorkArea *cell : mutations)
        cell->setTime(seconds);
}

void KVPreviewWindow::seekerTimeChanged(double seconds)
{
    setTime(seconds);
}

void KVPreviewWindow::tb_play() {}
void KVPreviewWindow::tb_next() {}
void KVPreviewWindow::tb_back() {}
void KVPreviewWindow::tb_loop() {}
