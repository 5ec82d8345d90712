// Texture drag and drop: the drag data, the acceptance rule, drops on the list and on the cells,
// and starting a drag from the list.
#include "appfixture.h"

#include "dndobject.h"
#include "previewwindow.h"
#include "workarea.h"

#include <QDrag>
#include <QMimeData>
#include <QPlainTextEdit>

namespace {

// The MIME type under which a texture's base count travels; the program itself travels as plain
// text.
const QString format = QStringLiteral("kelvane/dndobject/sp");

// Builds drag data as another program could: the program as text and any bytes under the texture
// format, so short or extra bytes can be tried.
std::unique_ptr<QMimeData> textureData(const QString &program, const QByteArray &countBytes)
{
    auto data = std::make_unique<QMimeData>();
    data->setText(program);
    data->setData(format, countBytes);
    return data;
}

// Sends a drag entering `target` and tells whether it was accepted.
bool enterAccepted(QWidget *target, const QMimeData *data)
{
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Qt events start out accepted, so the flag is cleared first; afterwards it shows only what
    // the target decided.
    enter.setAccepted(false);
    QApplication::sendEvent(target, &enter);
    return enter.isAccepted();
}

// A drag moving over `target` (which it entered before).
bool moveAccepted(QWidget *target, const QMimeData *data)
{
    // Like enterAccepted, for a move following an enter.
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QApplication::sendEvent(target, &move);
    return move.isAccepted();
}

// A drag that enters `target` and drops at its middle; tells whether the drop was accepted.
bool drop(QWidget *target, const QMimeData *data)
{
    // Targets see an enter before the drop, as in a real drag; the enter's result is not checked
    // here.
    enterAccepted(target, data);
    // Drops at the centre of the target, e.g. (200, 150) for a 400 × 300 widget.
    QDropEvent event(QPointF(target->width() / 2, target->height() / 2), Qt::CopyAction, data,
                     Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

} // namespace

// Shares the window with the other Collection tests; drags started from the list are found as its
// children until deleted.
class TestDnd : public CollectionTestCase
{
    Q_OBJECT

private:
    // The drag the list started last, still alive until the event loop deletes it.
    QDrag *pendingDrag() const { return list->findChild<QDrag *>(); }

private slots:
    void initTestCase() { openWindow(); }
    void cleanupTestCase() { closeWindow(); }
    void init()
    {
        // Drags are deleted later, so those left by the previous test are deleted now and
        // pendingDrag finds only a drag started in this test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        resetCollection(window);
    }

    void dragDataBytes_data()
    {
        QTest::addColumn<int>("baseCount");
        QTest::addColumn<QByteArray>("bytes");
        // The base count is four bytes, least significant first: 3 gives 03 00 00 00, −2 in two's
        // complement gives fe ff ff ff, and 0x01020304 reverses to 04 03 02 01.
        QTest::newRow("3") << 3 << QByteArray::fromHex("03000000");
        QTest::newRow("negative") << -2 << QByteArray::fromHex("feffffff");
        QTest::newRow("byte order") << 0x01020304 << QByteArray::fromHex("04030201");
    }
    void dragDataBytes()
    {
        QFETCH(int, baseCount);
        QFETCH(QByteArray, bytes);
        KVDNDObject drag(list, programA, baseCount);
        QCOMPARE(drag.source(), list);
        QCOMPARE(drag.parent(), list);
        QCOMPARE(drag.mimeData()->text(), programA);
        QCOMPARE(drag.mimeData()->data(format), bytes);
        // The drag picture is 40 × 30, half the list's 80 × 60 icons in each direction.
        QCOMPARE(drag.pixmap().size(), QSize(40, 30));

        QString program;
        int decoded = 0;
        // decode reverses the encoding and gives back exactly the program and count put in.
        QVERIFY(KVDNDObject::decode(drag.mimeData(), &program, &decoded));
        QCOMPARE(program, programA);
        QCOMPARE(decoded, baseCount);
    }

    void brokenProgramDragsWithoutPicture()
    {
        KVDNDObject drag(list, brokenProgram, 1);
        // A program that fails still drags: without a picture, but with its text.
        QVERIFY(drag.pixmap().isNull());
        QCOMPARE(drag.mimeData()->text(), brokenProgram);
    }

    void decodeRefusesWhatIsNotATexture_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("plain text only") << 0;
        QTest::newRow("no bytes") << 1;
        QTest::newRow("three bytes") << 2;
    }
    void decodeRefusesWhatIsNotATexture()
    {
        QFETCH(int, kind);
        std::unique_ptr<QMimeData> data;
        if (kind == 0) {
            data = std::make_unique<QMimeData>();
            data->setText(programA);
        } else {
            // Row 1 offers the format with no bytes, row 2 with three bytes, one short of a count.
            data = textureData(programA, kind == 1 ? QByteArray() : QByteArray::fromHex("030000"));
        }
        QString program = QStringLiteral("unchanged");
        int count = 77;
        QVERIFY(!KVDNDObject::decode(data.get(), &program, &count));
        // Refused data, and no data at all, leave both output arguments untouched.
        QVERIFY(!KVDNDObject::decode(nullptr, &program, &count));
        QCOMPARE(program, QStringLiteral("unchanged"));
        QCOMPARE(count, 77);

        // Nothing lands on the list or on a cell.
        const QString cellProgram = window->grid->mutations[0]->program;
        QVERIFY(!drop(list->viewport(), data.get()));
        QVERIFY(!drop(window->grid->mutations[0], data.get()));
        QCOMPARE(list->count(), 0);
        QCOMPARE(window->grid->mutations[0]->program, cellProgram);
        // Plain text is refused already on entry; the texture format is accepted even when its
        // data turns out to be short.
        const bool offered = kind != 0;
        // The list gets drag events on its viewport; the central cell gets them itself.
        for (QWidget *target : {list->viewport(), static_cast<QWidget *>(window->grid->central)}) {
            QCOMPARE(enterAccepted(target, data.get()), offered);
            QCOMPARE(moveAccepted(target, data.get()), offered);
        }
    }

    void dropOnListAppendsAnItem()
    {
        list->addTexture(programA, 3);
        list->modified = false;
        window->updateTitle();
        // Extra bytes after the base count are ignored.
        auto data = textureData(programB, QByteArray::fromHex("05000000ff"));
        QVERIFY(enterAccepted(list->viewport(), data.get()));
        QVERIFY(moveAccepted(list->viewport(), data.get()));
        QVERIFY(drop(list->viewport(), data.get()));
        QCOMPARE(list->count(), 2);
        KVIconObj *item = list->iconAt(1);
        QCOMPARE(item->program, programB);
        QCOMPARE(item->baseCount, 5);
        // A dropped item takes the next serial, so its name matches the counter right after the
        // drop.
        QCOMPARE(item->text(), QStringLiteral("Texture %1").arg(list->itemSerial));
        QVERIFY(!item->icon().isNull());
        QVERIFY(list->modified);
        QCOMPARE(window->windowTitle(), QStringLiteral("[Untitled*] - Tavrel Kelvane"));
    }

    void dropOnCells()
    {
        // encodeBaseCount gives the same four bytes the drag itself puts under the format.
        auto data = textureData(programB, KVDNDObject::encodeBaseCount(6));
        KVWorkArea *central = window->grid->central;
        KVWorkArea *cell = window->grid->mutations[5];
        const QString centralProgram = central->program;
        const QString editorText = window->editor->toPlainText();

        QVERIFY(drop(cell, data.get()));
        QCOMPARE(cell->program, programB);
        QCOMPARE(cell->baseCount, 6);
        // A drop on a mutation cell changes only that cell; the central cell and the editor keep
        // their text.
        QCOMPARE(central->program, centralProgram);
        QCOMPARE(window->editor->toPlainText(), editorText);

        QVERIFY(drop(central, data.get()));
        QCOMPARE(central->program, programB);
        QCOMPARE(central->baseCount, 6);
        // A drop on the central cell also loads the program into the editor, CRLF turned into LF,
        // and adds nothing to the Collection.
        QCOMPARE(window->editor->toPlainText(), QString(programB).replace("\r\n", "\n"));
        QCOMPARE(list->count(), 0);
    }

    void hugeDroppedProgramIsJustAnotherProgram()
    {
        // Other programs may offer anything under our format.
        QString huge;
        // 40000 lines, some 630 000 characters in all.
        for (int i = 0; i < 40000; ++i)
            huge += QStringLiteral("R = X * %1;\r\n").arg(i);
        auto data = textureData(huge, KVDNDObject::encodeBaseCount(3));
        KVWorkArea *cell = window->grid->mutations[7];
        QVERIFY(drop(cell, data.get()));
        QCOMPARE(cell->program, huge);
        // Paints the cell at once with the huge program rather than waiting for the event loop.
        cell->repaint();
        QVERIFY(drop(list->viewport(), data.get()));
        QCOMPARE(list->iconAt(0)->program, huge);
    }

    void dragFromListStartsPastTheDragDistance()
    {
        KVIconObj *item = list->addTexture(programB, 4);
        const QPoint press = list->visualItemRect(item).center();
        const int distance = QApplication::startDragDistance();
        // A press on an item arms the drag and makes that item current.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, press);
        QVERIFY(list->leftPressed);
        QCOMPARE(list->currentItem(), item);

        // Exactly the drag distance (summed over x and y) starts nothing.
        const int dx = distance / 2;
        QTest::mouseMove(list->viewport(), press + QPoint(dx, distance - dx));
        QVERIFY(!pendingDrag());
        QVERIFY(list->leftPressed);

        // With a drag distance of 10, for example, dx is 5: the move (5, 5) sums to 10 and starts
        // nothing, while (5, 6) sums to 11 and starts the drag.
        QTest::mouseMove(list->viewport(), press + QPoint(dx, distance - dx + 1));
        QDrag *drag = pendingDrag();
        QVERIFY(drag);
        // Starting a drag disarms the press, so further moves start no second drag.
        QVERIFY(!list->leftPressed);
        QCOMPARE(drag->mimeData()->text(), programB);
        QCOMPARE(drag->mimeData()->data(format), QByteArray::fromHex("04000000"));

        // Dropped back on the list it arrives as a copy at the end; the source stays.
        QVERIFY(drop(list->viewport(), drag->mimeData()));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->iconAt(0), item);
        QCOMPARE(list->iconAt(1)->program, programB);
        QCOMPARE(list->iconAt(1)->baseCount, 4);
        // The copy gets the serial after the source's, as no other item was made in between.
        QCOMPARE(list->iconAt(1)->serial, item->serial + 1);
    }

    void pressOnEmptySpaceThenMoveOntoAnItem()
    {
        KVIconObj *item = list->addTexture(programA, 3);
        const QRect rect = list->visualItemRect(item);
        // A point 3 pixels in from the viewport's lower right corner, checked to hold no item.
        const QPoint empty(list->viewport()->width() - 3, list->viewport()->height() - 3);
        QVERIFY(!list->itemAt(empty));
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, empty);
        // Moving 40 pixels over empty space starts nothing.
        QTest::mouseMove(list->viewport(), empty - QPoint(0, 40));
        QVERIFY(!pendingDrag());
        QVERIFY(list->leftPressed); // no item under the mouse yet: still armed
        // The first move that lands on an item starts the drag of that item, though the press was
        // elsewhere.
        QTest::mouseMove(list->viewport(), rect.center());
        QDrag *drag = pendingDrag();
        QVERIFY(drag);
        QCOMPARE(drag->mimeData()->text(), programA);
    }

    void releaseDisarms()
    {
        KVIconObj *item = list->addTexture(programA, 3);
        const QPoint press = list->visualItemRect(item).center();
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, press);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, press);
        QVERIFY(!list->leftPressed);
        // A move with no button held, sent directly; after the release it must not start a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(press + QPoint(30, 30)),
                         list->viewport()->mapToGlobal(QPointF(press + QPoint(30, 30))), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &move);
        QVERIFY(!pendingDrag());
    }
};

QTEST_MAIN(TestDnd)
#include "tst_dnd.moc"
