#include "dialogplacement.h"

#include <QScreen>
#include <QWidget>

void centreOverWindow(QWidget *dialog, const QWidget *owner)
{
    if (!owner)
        return;
    const QWidget *window = owner->window();
    // The dialog's frame is known only once it is shown; the window's stands in for it.
    const QRect inside = window->geometry();
    const QRect outside = window->frameGeometry();
    const QMargins frame(inside.left() - outside.left(), inside.top() - outside.top(),
                         outside.right() - inside.right(), outside.bottom() - inside.bottom());
    QRect placed(QPoint(0, 0), dialog->size().grownBy(frame));
    placed.moveCenter(outside.center());
    if (const QScreen *screen = window->screen()) {
        const QRect room = screen->availableGeometry();
        placed.moveRight(qMin(placed.right(), room.right()));
        placed.moveBottom(qMin(placed.bottom(), room.bottom()));
        placed.moveLeft(qMax(placed.left(), room.left()));
        placed.moveTop(qMax(placed.top(), room.top()));
    }
    // A window's position is that of its frame.
    dialog->move(placed.topLeft());
}
