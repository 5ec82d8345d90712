#pragma once

#include <QByteArray>
#include <QDrag>
#include <QPoint>
#include <QString>

class QDragMoveEvent;
class QMimeData;
class QWidget;

// A texture on its way between the texture cells and the Collection list. The data carries the
// uncoloured program as text and the base count as 4 little-endian bytes under textureMimeType.
class KVDNDObject : public QDrag
{
public:
    static constexpr const char *textureMimeType = "kelvane/dndobject/sp";

    // The drag's parent and source is `source`; the picture is a 40 x 30 rendering at T = 0
    // (none when the program does not compile). Start it with exec(Qt::CopyAction).
    KVDNDObject(QWidget *source, const QString &program, int baseCount);

    // The start of a drag out of the list or a cell, shared by both: a move to `pos` with the left
    // button down since `pressPos` starts one once it is farther than the drag distance.
    static bool movedFarEnough(QPoint pressPos, QPoint pos);
    // Drags the texture out of `source` as a copy; returns when the drag ends.
    static void run(QWidget *source, const QString &program, int baseCount);

    // The 4 bytes of a base count, least significant first.
    static QByteArray encodeBaseCount(int baseCount);

    // The rule for dragEnterEvent and dragMoveEvent of the list and the cells: the data offers
    // the texture format.
    static bool accepts(const QMimeData *data);
    // That rule applied to an enter or move event: accepted as a copy, or ignored.
    static void acceptOrIgnore(QDragMoveEvent *event);

    // Reads a dropped texture. False (and the outputs untouched) when there is no data, the
    // texture format is missing, or its data is shorter than 4 bytes: such a drop is refused.
    static bool decode(const QMimeData *data, QString *program, int *baseCount);
};
