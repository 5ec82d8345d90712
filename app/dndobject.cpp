/*
 * Builds the drags that carry a texture between the cells and the Collection, and gives the
 * helpers that receivers use to accept and decode them. encodeBaseCount writes the 4-byte base
 * count and decode reads it back, with the program carried as the data's plain text.
 */
#include "dndobject.h"

#include "thumbnail.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QWidget>
#include <QtEndian>

KVDNDObject::KVDNDObject(QWidget *source, const QString &program, int baseCount)
    : QDrag(source)
{
    // setMimeData hands this object to the drag.
    auto *data = new QMimeData;
    data->setText(program);
    data->setData(QLatin1String(textureMimeType), encodeBaseCount(baseCount));
    setMimeData(data);

    const QPixmap picture = renderTexturePixmap(program, 40, 30);
    if (!picture.isNull())
        setPixmap(picture);
}

bool KVDNDObject::movedFarEnough(QPoint pressPos, QPoint pos)
{
    // Press (0,0) and pos (3,4) give a Manhattan length of 7, and a drag starts only if 7 exceeds
    // the platform's drag distance.
    return (pressPos - pos).manhattanLength() > QApplication::startDragDistance();
}

void KVDNDObject::run(QWidget *source, const QString &program, int baseCount)
{
    auto *drag = new KVDNDObject(source, program, baseCount);
    drag->exec(Qt::CopyAction);
}

QByteArray KVDNDObject::encodeBaseCount(int baseCount)
{
    QByteArray bytes(4, '\0');
    // 5 becomes the bytes 05 00 00 00; -1 becomes FF FF FF FF.
    qToLittleEndian<qint32>(baseCount, bytes.data());
    return bytes;
}

bool KVDNDObject::accepts(const QMimeData *data)
{
    return data && data->hasFormat(QLatin1String(textureMimeType));
}

void KVDNDObject::acceptOrIgnore(QDragMoveEvent *event)
{
    if (accepts(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

bool KVDNDObject::decode(const QMimeData *data, QString *program, int *baseCount)
{
    if (!accepts(data))
        return false;
    // Other programs may offer this format too: anything shorter than the base count is refused.
    const QByteArray bytes = data->data(QLatin1String(textureMimeType));
    if (bytes.size() < 4)
        return false;
    *baseCount = qFromLittleEndian<qint32>(bytes.constData());
    *program = data->text();
    return true;
}
