#include "previewwindow.h"

#include "workarea.h"

#include <QGridLayout>
#include <QVBoxLayout>

KVPreviewWindow::KVPreviewWindow(QWidget *parent) : QFrame(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *layout = new QGridLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    outer->addLayout(layout);

    central = new KVWorkArea(this, this);
    central->setAcceptDrops(true);
    for (auto &cell : mutations) {
        cell = new KVWorkArea(this, this);
        cell->setAcceptDrops(true);
    }
    for (int i = 0; i < mutationCount; ++i) {
        const QPoint place = mutationPlace(i);
        layout->addWidget(mutations[i], place.y(), place.x());
    }
    layout->addWidget(central, 1, 1, 3, 3);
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
