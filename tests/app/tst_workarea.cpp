// The texture cell: rendering and its frame cache, the picture it paints, the
// animation, the base-count rule for typed text, drops, the context menu and the
// grid's places.

#include "appfixture.h"
#include "cellpicture.h"
#include "dndobject.h"
#include "previewwindow.h"
#include "workarea.h"

#include "crt/random.h"
#include "language/renderedimage.h"
#include "language/workerpool.h"

#include <QCursor>
#include <QGridLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstring>
#include <memory>
#include <vector>

namespace {

const QString redUpwards = QStringLiteral("R = Y;\r\nG = 0;\r\nB = 0;");
const QString movingRed = QStringLiteral("R = T;\r\nG = 0;\r\nB = 0;");

bool isYellowish(QRgb px)
{
    return qRed(px) > 150 && qGreen(px) > 130 && qBlue(px) < 90;
}

// Sends a drop of `data` (taken over) to `target` and tells whether the target took it.
bool drop(QWidget *target, QMimeData *mimeData)
{
    const std::unique_ptr<QMimeData> owned(mimeData);
    QMimeData *data = owned.get();
    const QPointF centre = QRectF(target->rect()).center();
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropped(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return enter.isAccepted() && dropped.isAccepted();
}

// A cell on its own, shown, so that resizes reach it at once.
struct LooseCell {
    explicit LooseCell(QSize size)
    {
        cell.resize(size);
        cell.show();
    }
    KVWorkArea cell{nullptr, nullptr};
};

// A texture whose alpha falls from left to right, so whatever lies beneath shows through.
const QString seeThrough = QStringLiteral("R = X;\r\nG = Y;\r\nB = X * Y;\r\nA = 1 - X;");

int cachedFrames(const KVWorkArea &cell)
{
    int count = 0;
    for (int i = 0; i < KVWorkArea::frameCount; ++i)
        count += cell.cachedRecord(i) != nullptr;
    return count;
}

// Sets the frame cache's limit for one test and puts the old one back afterwards.
struct CacheLimit {
    explicit CacheLimit(qint64 bytes) { KVWorkArea::setFrameCacheLimit(bytes); }
    ~CacheLimit() { KVWorkArea::setFrameCacheLimit(old); }
    const qint64 old = KVWorkArea::frameCacheLimit();
};

// Whether the cell holds its current frame, the same as the frame rendered on its own.
bool sameAsAlone(const KVWorkArea &cell)
{
    char error[256];
    const RenderedImage *kept = cell.cachedRecord(cell.currentFrame());
    RenderedImage *alone = renderProgram(cell.source, cell.currentFrame() / 25.0, cell.width() - 4,
                                         cell.height() - 4, error);
    const bool same = kept && alone && kept->width == alone->width && kept->height == alone->height
        && std::memcmp(kept->pixels, alone->pixels, std::size_t(kept->width) * kept->height * 4) == 0;
    freeRenderedImage(alone);
    return same;
}

// The clips a painter may have of its own when it is asked to draw a cell's picture.
enum class Clip { None, Rect, Region, Path, AntialiasedPath };

void setClip(QPainter &painter, Clip clip)
{
    QPainterPath oval;
    oval.addEllipse(QRectF(20.3, 9.7, 190.4, 150.2));
    switch (clip) {
    case Clip::None: break;
    case Clip::Rect: painter.setClipRect(QRect(30, 17, 150, 90)); break;
    case Clip::Region: painter.setClipRegion(QRegion(10, 5, 60, 40) + QRegion(90, 60, 200, 80)); break;
    case Clip::Path: painter.setClipPath(oval); break;
    case Clip::AntialiasedPath:
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(oval);
        break;
    }
}

QMimeData *textureData(const QString &program, const QByteArray &format)
{
    auto *data = new QMimeData;
    data->setText(program);
    data->setData(QLatin1String(KVDNDObject::textureMimeType), format);
    return data;
}

} // namespace

class TestWorkArea : public QObject
{
    Q_OBJECT
    TestHome home;
    KVMainWindow *window = nullptr;

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        window = new KVMainWindow;
    }

    void cleanupTestCase()
    {
        delete window;
    }

    void newCellShowsNoCode()
    {
        LooseCell loose(QSize(200, 150));
        KVWorkArea *cell = &loose.cell;
        QVERIFY(!cell->source);
        QCOMPARE(cell->baseCount, 0);
        QCOMPARE(QByteArray(cell->statusText()), QByteArray("No code"));

        const QImage shot = cell->grab().toImage();
        QCOMPARE(shot.pixel(0, 0), qRgb(0, 0, 0));
        QCOMPARE(shot.pixel(199, 149), qRgb(0, 0, 0));
        QCOMPARE(shot.pixel(5, 5), qRgb(0, 0, 0));
        int yellow = 0;
        for (int y = 60; y < 90; ++y) {
            for (int x = 60; x < 140; ++x)
                yellow += isYellowish(shot.pixel(x, y));
        }
        QVERIFY(yellow > 10);
    }

    void sizes()
    {
        KVWorkArea *cell = window->grid->mutations[0];
        QCOMPARE(cell->heightForWidth(101), 75);
        QCOMPARE(cell->heightForWidth(400), 300);
        QCOMPARE(cell->minimumSize(), QSize(100, 75));
        QVERIFY(cell->sizePolicy().hasHeightForWidth());
        QCOMPARE(cell->focusPolicy(), Qt::NoFocus);
        QVERIFY(cell->acceptDrops());
    }

    void gridPlaces()
    {
        auto *layout = qobject_cast<QGridLayout *>(window->grid->layout()->itemAt(0)->layout());
        QVERIFY(layout);
        QCOMPARE(layout->spacing(), 1);
        // Clockwise from the top-left corner.
        const QPoint places[16] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3},
                                   {4, 4}, {3, 4}, {2, 4}, {1, 4}, {0, 4}, {0, 3}, {0, 2}, {0, 1}};
        for (int i = 0; i < 16; ++i) {
            int row, column, rows, columns;
            layout->getItemPosition(layout->indexOf(window->grid->mutations[i]), &row, &column, &rows, &columns);
            QCOMPARE(QPoint(column, row), places[i]);
            QCOMPARE(QSize(columns, rows), QSize(1, 1));
        }
        int row, column, rows, columns;
        layout->getItemPosition(layout->indexOf(window->grid->central), &row, &column, &rows, &columns);
        QCOMPARE(QRect(column, row, columns, rows), QRect(1, 1, 3, 3));
    }

    void gridKeepsTheCellsFourByThree_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("minimum") << QSize(504, 379);
        QTest::newRow("wide") << QSize(1200, 400);
        QTest::newRow("tall") << QSize(600, 1000);
        QTest::newRow("just right") << QSize(804, 604);
    }

    void gridKeepsTheCellsFourByThree()
    {
        QFETCH(QSize, size);
        KVPreviewWindow grid(nullptr);
        grid.resize(size);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QApplication::processEvents();
        QCOMPARE(grid.size(), size);
        // Keeping the shape never raises the grid's minimum, so a window can shrink again.
        QCOMPARE(grid.minimumSizeHint(), QSize(504, 379));
        const QRect corner = grid.mutations[0]->geometry();
        const QRect far = grid.mutations[8]->geometry();
        // Every cell 4:3 to within the pixel a layout may round away.
        for (KVWorkArea *cell : grid.mutations)
            QVERIFY(qAbs(cell->width() * 3 - cell->height() * 4) <= 8);
        // The cells fill the grid along one side and sit centred along the other.
        const QRect used = corner.united(far);
        QVERIFY(used.width() == size.width() || used.height() == size.height());
        QVERIFY(qAbs(used.center().x() - QRect(QPoint(0, 0), size).center().x()) <= 1);
        QVERIFY(qAbs(used.center().y() - QRect(QPoint(0, 0), size).center().y()) <= 1);
        QCOMPARE(grid.central->geometry(), QRect(grid.mutations[15]->geometry().topRight() + QPoint(2, 0),
                                                 grid.mutations[7]->geometry().bottomLeft() - QPoint(2, 0)));
    }

    void setCodeRendersTheCurrentFrameOnly()
    {
        LooseCell loose(QSize(160, 120));
        KVWorkArea *cell = &loose.cell;
        cell->setCode(movingRed, 3, true);
        const int current = cell->currentFrame();
        const RenderedImage *frame = cell->cachedRecord(current);
        QVERIFY(frame);
        QCOMPARE(int(frame->width), 156);
        QCOMPARE(int(frame->height), 116);
        for (int i = 0; i < KVWorkArea::frameCount; ++i)
            QCOMPARE(cell->cachedRecord(i) != nullptr, i == current);
        QCOMPARE(QByteArray(cell->source), movingRed.toLocal8Bit());

        // A resize drops the cache; the next paint renders at the new size.
        cell->resize(200, 150);
        QVERIFY(!cell->cachedRecord(current));
        cell->grab();
        QVERIFY(cell->cachedRecord(current));
        QCOMPARE(int(cell->cachedRecord(current)->width), 196);
    }

    void cellsSetTogetherRenderAtTheEndAndRandomDrawsKeepTheirOrder()
    {
        // Cells of different sizes, with programs that draw no random numbers (the last only
        // says "rnd"), and one that does.
        const QString plain[] = {redUpwards, movingRed, seeThrough,
                                 QStringLiteral("R = sin(X * 9 + T);\r\nG = Y;\r\nB = 0.5;"),
                                 QStringLiteral("// rnd: none\r\nrndx = X;\r\nR = rndx;\r\nG = Y;\r\nB = 0;")};
        const QSize sizes[] = {{100, 75}, {161, 121}, {203, 152}, {117, 88}, {109, 83}};
        std::vector<std::unique_ptr<LooseCell>> cells;
        for (const QSize &size : sizes)
            cells.push_back(std::make_unique<LooseCell>(size));
        LooseCell noisy(QSize(120, 90));

        crt::srand(4321);
        int drawAfter = 0;
        {
            KVWorkArea::RenderTogether together;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                KVWorkArea &cell = cells[i]->cell;
                cell.setCode(plain[i], 3, true);
                QVERIFY(!cell.cachedRecord(cell.currentFrame()));
            }
            // Rendered at once, in its turn: the next draw is the one after its frame's.
            noisy.cell.setCode(QStringLiteral("R = rnd(1);\r\nG = X;\r\nB = Y;"), 3, true);
            QVERIFY(noisy.cell.cachedRecord(noisy.cell.currentFrame()));
            drawAfter = crt::rand();
        }

        for (const auto &loose : cells)
            QVERIFY(sameAsAlone(loose->cell));

        // A program that does not compile leaves its reason in its cell, as on its own.
        LooseCell broken(QSize(110, 80));
        {
            KVWorkArea::RenderTogether together;
            cells[0]->cell.setCode(movingRed, 3, true);
            broken.cell.setCode(QStringLiteral("R = X;\r\nG = k;"), 3, true);
        }
        QVERIFY(sameAsAlone(cells[0]->cell));
        QVERIFY(!broken.cell.cachedRecord(broken.cell.currentFrame()));
        QVERIFY(QByteArray(broken.cell.statusText()).startsWith("Error at line #2"));

        crt::srand(4321);
        QVERIFY(sameAsAlone(noisy.cell));
        QCOMPARE(crt::rand(), drawAfter);
    }

    void shownCellsMissingFramesRenderAtTheFirstPaint()
    {
        LooseCell first(QSize(100, 75));
        LooseCell second(QSize(150, 110));
        LooseCell hidden(QSize(130, 100));
        for (LooseCell *loose : {&first, &second, &hidden})
            loose->cell.setCode(movingRed, 3, true);
        for (LooseCell *loose : {&first, &second, &hidden}) {
            loose->cell.resize(loose->cell.size() + QSize(7, 5));
            QVERIFY(!loose->cell.cachedRecord(loose->cell.currentFrame()));
        }
        hidden.cell.hide();

        first.cell.grab();
        QVERIFY(sameAsAlone(first.cell));
        QVERIFY(sameAsAlone(second.cell));
        QVERIFY(!hidden.cell.cachedRecord(hidden.cell.currentFrame()));

        // Frames that do not fit the cache together: the cell painting renders alone.
        const CacheLimit oneFrame(qint64(first.cell.width() - 4) * (first.cell.height() - 4) * 4);
        for (LooseCell *loose : {&first, &second})
            loose->cell.resize(loose->cell.size() - QSize(7, 5));
        first.cell.grab();
        QVERIFY(sameAsAlone(first.cell));
        QVERIFY(!second.cell.cachedRecord(second.cell.currentFrame()));
    }

    // A paint after a resize renders the missing frames of programs that draw random numbers on
    // this thread, one after another in the cells' order, as each cell's own paint would: the
    // draws continue this thread's one sequence. The central cell paints first and is slow, so
    // that a pool thread taking it leaves the random ones to the others. The plain frames,
    // rendered wherever the pool puts them, are those of the same programs alone.
    void randomDrawsAtAPaintKeepTheirOrder()
    {
        const QString slow = QStringLiteral("v1 = sin(X * 40 + T) * cos(Y * 37);\r\nv2 = pow(abs(v1), 0.7) + "
                                            "sqrt(X * Y + 1);\r\nR = sin(v2 * 9);\r\nG = cos(v1 * 11 + v2);"
                                            "\r\nB = exp(0 - v2);");
        KVPreviewWindow grid(nullptr);
        grid.resize(1604, 1204);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.central->setCode(slow, 3, true);
        std::vector<KVWorkArea *> noisy;
        std::vector<KVWorkArea *> plain{grid.central};
        for (int i = 0; i < KVPreviewWindow::mutationCount; ++i) {
            KVWorkArea *cell = grid.mutations[i];
            if (i % 4 == 1) {
                cell->setCode(QStringLiteral("R = rnd(1);\r\nG = rnd(%1) / %1;\r\nB = Y;").arg(i), 3, true);
                noisy.push_back(cell);
            } else {
                cell->setCode(i % 2 ? movingRed : slow, 3, true);
                plain.push_back(cell);
            }
        }
        QApplication::processEvents();

        // Each resize loses every frame; a few paints, since which pool thread takes which plain
        // frame differs from one to the next.
        for (int paint = 0; paint < 3; ++paint) {
            grid.resize(grid.size() + QSize(40, 30));
            QVERIFY(!grid.central->cachedRecord(grid.central->currentFrame()));
            crt::srand(4321);
            grid.grab();
            const int drawAfter = crt::rand();

            crt::srand(4321);
            for (KVWorkArea *cell : noisy)
                QVERIFY(sameAsAlone(*cell));
            QCOMPARE(crt::rand(), drawAfter);
            for (KVWorkArea *cell : plain)
                QVERIFY(sameAsAlone(*cell));
        }
    }

    void frameTimes_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("frame");
        QTest::newRow("one second") << 1.0 << 24;
        QTest::newRow("just below a frame") << 0.0399 << 0;
        QTest::newRow("exactly a frame") << 0.04 << 1;
        QTest::newRow("half") << 0.5 << 12;
        QTest::newRow("negative") << -1.0 << 0;
        QTest::newRow("long after") << 100.0 << 24;
        QTest::newRow("beyond int") << 1e300 << 24;
    }

    void frameTimes()
    {
        QFETCH(double, seconds);
        QFETCH(int, frame);
        KVWorkArea *cell = window->grid->mutations[3];
        cell->setCode(movingRed, 3, true);
        cell->setTime(seconds);
        QCOMPARE(cell->currentFrame(), frame);
        const RenderedImage *record = cell->cachedRecord(frame);
        QVERIFY(record);
        QCOMPARE(record->time, float(frame / 25.0));
    }

    void setTimeWithoutProgramDoesNothing()
    {
        KVPreviewWindow grid(nullptr);
        grid.central->setTime(0.5);
        QCOMPARE(grid.central->currentFrame(), 0);
    }

    void paintMirrorsAndStretches()
    {
        LooseCell loose(QSize(120, 90));
        KVWorkArea *cell = &loose.cell;
        cell->setCode(redUpwards, 3, true);
        const QImage shot = cell->grab().toImage();
        // Y grows upwards on screen: red at the top, dark at the bottom.
        QVERIFY(qRed(shot.pixel(60, 2)) > 240);
        QVERIFY(qRed(shot.pixel(60, 87)) < 15);
        // The picture reaches the 1-pixel outline on every side.
        QVERIFY(qRed(shot.pixel(1, 1)) > 240);
        QCOMPARE(shot.pixel(0, 45), qRgb(0, 0, 0));
        QCOMPARE(shot.pixel(119, 45), qRgb(0, 0, 0));
        QCOMPARE(shot.pixel(60, 0), qRgb(0, 0, 0));
    }

    // The picture must look exactly as the plain way draws it: the frame stretched to the cell
    // with the nearest pixels, mirrored, then drawn with its alpha over what lies beneath.
    void paintMatchesStretchMirrorAndDraw_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("program");
        QTest::newRow("smallest, opaque") << QSize(100, 75) << redUpwards;
        QTest::newRow("smallest, see-through") << QSize(100, 75) << seeThrough;
        QTest::newRow("odd sizes") << QSize(157, 111) << seeThrough;
        QTest::newRow("wide") << QSize(913, 203) << programA;
        QTest::newRow("beyond one stepped run") << QSize(2740, 300) << seeThrough;
        QTest::newRow("large central cell") << QSize(1926, 1445) << programA;
    }

    void paintMatchesStretchMirrorAndDraw()
    {
        QFETCH(QSize, size);
        QFETCH(QString, program);
        LooseCell loose(size);
        KVWorkArea *cell = &loose.cell;
        cell->setCode(program, 3, true);
        const QImage *frame = cell->cachedFrame(cell->currentFrame());
        QVERIFY(frame);
        const int w = size.width();
        const int h = size.height();
        const QRgb beneath = qRgba(40, 160, 220, 255);
        for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            QImage shown(size, format);
            shown.fill(beneath);
            cell->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);

            QImage expected(size, format);
            expected.fill(beneath);
            QPainter painter(&expected);
            painter.drawImage(1, 1, frame->scaled(w - 2, h - 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                        .mirrored(false, true));
            painter.setPen(QColor(0, 0, 0));
            painter.drawRect(0, 0, w - 1, h - 1);
            painter.end();
            QCOMPARE(shown, expected);
        }
    }

    // Straight into the image, the picture looks as drawing it would under any clip of the
    // painter's; where it cannot be exact, it is left to the painter.
    void directPaintMatchesDrawingThePicture_data()
    {
        QTest::addColumn<Clip>("clip");
        QTest::addColumn<bool>("direct");
        QTest::newRow("no clip") << Clip::None << true;
        QTest::newRow("rectangle") << Clip::Rect << false;
        QTest::newRow("region") << Clip::Region << false;
        QTest::newRow("path") << Clip::Path << false;
        QTest::newRow("antialiased path") << Clip::AntialiasedPath << false;
    }

    void directPaintMatchesDrawingThePicture()
    {
        QFETCH(Clip, clip);
        QFETCH(bool, direct);
        LooseCell loose(QSize(100, 75));
        KVWorkArea *cell = &loose.cell;
        cell->setCode(programA, 3, true);
        const QImage *frame = cell->cachedFrame(cell->currentFrame());
        QVERIFY(frame);
        const QSize size(203, 151);
        const QPoint at(5, 3);
        for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            QImage shown(size + QSize(20, 10), format);
            shown.fill(qRgb(40, 160, 220));
            QImage expected = shown.copy();
            QPainter painter(&shown);
            setClip(painter, clip);
            const bool drawn = drawOpaqueCellPicture(painter, at, *frame, size);
            if (!drawn)
                painter.drawImage(at, cellPicture(*frame, size, true));
            painter.end();
            painter.begin(&expected);
            setClip(painter, clip);
            painter.drawImage(at, cellPicture(*frame, size, true));
            painter.end();
            QCOMPARE(shown, expected);
            QCOMPARE(drawn, direct);
        }
    }

    // Painting a part of the cell, away from the image's corner, changes that part only.
    void paintOfPartsMatchesTheWhole()
    {
        const QSize size(157, 111);
        LooseCell loose(size);
        KVWorkArea *cell = &loose.cell;
        cell->setCode(programA, 3, true);
        QImage whole(size, QImage::Format_RGB32);
        whole.fill(qRgb(40, 160, 220));
        cell->render(&whole);
        const QRegion parts = QRegion(10, 5, 30, 20) + QRegion(50, 40, 90, 71) + QRegion(0, 100, 3, 11);
        const QPoint offset(7, 3);
        for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            QImage shown(size + QSize(20, 10), format);
            shown.fill(qRgb(90, 20, 10));
            cell->render(&shown, offset, parts);
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    // The parts' bounding corner lands on the offset.
                    const QPoint inCell = QPoint(x, y) - offset + parts.boundingRect().topLeft();
                    const QRgb expected = parts.contains(inCell) ? whole.pixel(inCell) : qRgb(90, 20, 10);
                    QCOMPARE(QColor(shown.pixel(x, y)), QColor(expected));
                }
            }
        }
    }

    // A cell tells the toolkit it covers all its pixels only while the picture it shows has
    // no see-through pixel; otherwise what lies beneath must be painted first.
    void opaqueOnlyWithAnOpaquePicture()
    {
        LooseCell loose(QSize(100, 75));
        KVWorkArea *cell = &loose.cell;
        QVERIFY(cell->testAttribute(Qt::WA_OpaquePaintEvent));
        cell->setCode(seeThrough, 3, true);
        QVERIFY(!cell->testAttribute(Qt::WA_OpaquePaintEvent));
        cell->setCode(movingRed, 3, true);
        QVERIFY(cell->testAttribute(Qt::WA_OpaquePaintEvent));
        // The next frame is not rendered yet: its alpha is unknown until it is painted.
        QMetaObject::invokeMethod(cell, "nextTick");
        QVERIFY(!cell->testAttribute(Qt::WA_OpaquePaintEvent));
        cell->grab();
        cell->setTime(0);
        QMetaObject::invokeMethod(cell, "nextTick");
        QVERIFY(cell->testAttribute(Qt::WA_OpaquePaintEvent));
        cell->resize(120, 90);
        QVERIFY(!cell->testAttribute(Qt::WA_OpaquePaintEvent));
    }

    // All cells share one limit on their cached frames: still cells give up theirs first, and
    // a dropped frame is rendered again when it is shown.
    void frameCacheKeepsItsLimitWhileCellsAnimate()
    {
        const qint64 frameBytes = 96 * 71 * 4;
        const CacheLimit emptied(0);
        QCOMPARE(KVWorkArea::frameCacheBytes(), 0);
        const qint64 limit = 12 * frameBytes;
        KVWorkArea::setFrameCacheLimit(limit);

        // The still cell comes last among the cells, so its frames are not dropped first by chance.
        LooseCell first(QSize(100, 75));
        LooseCell second(QSize(100, 75));
        LooseCell still(QSize(100, 75));
        for (LooseCell *loose : {&still, &first, &second})
            loose->cell.setCode(movingRed, 3, true);
        for (int i = 1; i < 10; ++i)
            still.cell.setTime(i / 25.0);
        QCOMPARE(cachedFrames(still.cell), 10);
        QCOMPARE(KVWorkArea::frameCacheBytes(), limit);

        first.cell.alwaysPlayback(true);
        second.cell.alwaysPlayback(true);
        for (int tick = 1; tick <= 2 * KVWorkArea::frameCount; ++tick) {
            for (LooseCell *loose : {&first, &second}) {
                QMetaObject::invokeMethod(&loose->cell, "nextTick");
                loose->cell.grab();
                QVERIFY(loose->cell.cachedRecord(loose->cell.currentFrame()));
                QVERIFY(KVWorkArea::frameCacheBytes() <= limit);
            }
            // Until the still cell is down to the frame it shows, the animating ones keep all.
            if (tick <= 4)
                QCOMPARE(cachedFrames(first.cell), tick + 1);
        }
        QCOMPARE(cachedFrames(still.cell), 1);
        QVERIFY(still.cell.cachedRecord(still.cell.currentFrame()));
        QCOMPARE(cachedFrames(first.cell) + cachedFrames(second.cell), 11);

        // A lower limit drops frames at once.
        KVWorkArea::setFrameCacheLimit(3 * frameBytes);
        QVERIFY(KVWorkArea::frameCacheBytes() <= 3 * frameBytes);
        first.cell.alwaysPlayback(false);
        second.cell.alwaysPlayback(false);
    }

    void compileErrorShowsInTheCell()
    {
        KVWorkArea *cell = window->grid->mutations[6];
        window->editor->setPlainText(QStringLiteral("unchanged"));
        cell->setCode(QStringLiteral("R = X;\r\nG = k;"), 3, true);
        QVERIFY(!cell->cachedRecord(cell->currentFrame()));
        QVERIFY(QByteArray(cell->statusText()).startsWith("Error at line #2"));
        QVERIFY(QByteArray(cell->statusText()).contains('\n'));
        const QImage shot = cell->grab().toImage();
        int yellow = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x)
                yellow += isYellowish(shot.pixel(x, y));
        }
        QVERIFY(yellow > 10);
        QCOMPARE(window->editor->toPlainText(), QStringLiteral("unchanged"));
    }

    void animationRunsWhileTheMouseIsOver()
    {
        KVWorkArea *cell = window->grid->mutations[7];
        cell->setCode(movingRed, 3, true);
        cell->setTime(0);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(cell, &enter);
        QTRY_VERIFY_WITH_TIMEOUT(cell->currentFrame() >= 3, 2000);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(cell, &leave);
        const int reached = cell->currentFrame();
        QTest::qWait(150);
        QCOMPARE(cell->currentFrame(), reached);

        // Always-on playback survives the mouse leaving.
        cell->alwaysPlayback(true);
        QApplication::sendEvent(cell, &leave);
        QTRY_VERIFY_WITH_TIMEOUT(cell->currentFrame() != reached, 2000);
        cell->alwaysPlayback(false);
        const int stopped = cell->currentFrame();
        QTest::qWait(120);
        QCOMPARE(cell->currentFrame(), stopped);
    }

    void baseCountFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::newRow("v3 in a comment") << "R = X; // v3 = 1" << 4;
        QTest::newRow("v2 and v1") << "v1 = X; v2 = Y;" << 3;
        QTest::newRow("v1") << "v1 = X;" << 2;
        QTest::newRow("no blank before =") << "v3= X; v1=Y;" << 1;
        QTest::newRow("upper case") << "V3 = X;" << 1;
        QTest::newRow("plain") << "R = X;" << 1;
        QTest::newRow("v30 counts as v3") << "v30 = X;" << 1;
    }

    void baseCountFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        KVWorkArea *cell = window->grid->mutations[8];
        cell->setCodeFromText(text, false);
        QCOMPARE(cell->program, text);
        QCOMPARE(cell->baseCount, count);
    }

    void dropOnCells()
    {
        KVWorkArea *mutation = window->grid->mutations[9];
        KVWorkArea *central = window->grid->central;
        const QString centralBefore = central->program;
        window->editor->setPlainText(QStringLiteral("editor text"));

        QVERIFY(drop(mutation, textureData(redUpwards, QByteArray("\x07\x00\x00\x00", 4))));
        QCOMPARE(mutation->program, redUpwards);
        QCOMPARE(mutation->baseCount, 7);
        QCOMPARE(central->program, centralBefore);
        QCOMPARE(window->editor->toPlainText(), QStringLiteral("editor text"));

        // Little-endian and signed; extra bytes are ignored.
        QVERIFY(drop(central, textureData(movingRed, QByteArray("\xfe\xff\xff\xff\x01", 5))));
        QCOMPARE(central->program, movingRed);
        QCOMPARE(central->baseCount, -2);
        QCOMPARE(window->editor->toPlainText(), QString(movingRed).replace("\r\n", "\n"));
    }

    void refusedDrops()
    {
        KVWorkArea *cell = window->grid->mutations[10];
        cell->setCode(redUpwards, 3, true);

        // Shorter than a base count: refused, the cell keeps its texture.
        QVERIFY(!drop(cell, textureData(movingRed, QByteArray("\x01\x02\x03", 3))));
        // Plain text from another program.
        auto *text = new QMimeData;
        text->setText(movingRed);
        QVERIFY(!drop(cell, text));
        QCOMPARE(cell->program, redUpwards);
        QCOMPARE(cell->baseCount, 3);
    }

    void hugeDroppedProgramDoesNotHurt()
    {
        KVWorkArea *cell = window->grid->mutations[11];
        QString huge;
        for (int i = 0; i < 20000; ++i)
            huge += QStringLiteral("v%1 = X*%2;\r\n").arg(i).arg(i);
        huge += QStringLiteral("R = @@@ ((((;");
        QVERIFY(drop(cell, textureData(huge, QByteArray(4, '\0'))));
        QCOMPARE(cell->program, huge);
        QVERIFY(QByteArray(cell->statusText()).startsWith("Error at line #"));
        cell->grab();
    }

    void contextMenuEntries()
    {
        QStringList seen;
        auto readMenu = [&seen] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *action : menu->actions())
                seen << (action->isSeparator() ? QStringLiteral("|") : action->text());
            menu->close();
        };
        QTimer::singleShot(50, readMenu);
        QContextMenuEvent onCentral(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(window->grid->central, &onCentral);
        QCOMPARE(seen, QStringList({"Mutate", "Copy to Collection"}));

        seen.clear();
        QTimer::singleShot(50, readMenu);
        QContextMenuEvent onMutation(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(window->grid->mutations[1], &onMutation);
        QCOMPARE(seen, QStringList({"Make this texture central", "Copy to Collection"}));
    }

    void animationAfterTheContextMenu_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("pointerStays");
        QTest::newRow("make central, pointer away") << "Make this texture central" << false;
        QTest::newRow("copy, pointer away") << "Copy to Collection" << false;
        QTest::newRow("copy, pointer on the cell") << "Copy to Collection" << true;
    }

    void animationAfterTheContextMenu()
    {
        QFETCH(QString, entry);
        QFETCH(bool, pointerStays);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        KVWorkArea *cell = window->grid->mutations[6];
        cell->setCode(movingRed, 3, true);
        const QPoint inside = cell->mapToGlobal(cell->rect().center());
        QCursor::setPos(inside);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(inside));
        QApplication::sendEvent(cell, &enter);

        // The user picks the entry and the pointer ends where the menu was, away from the cell.
        bool chosen = false;
        QTimer::singleShot(50, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *action : menu->actions()) {
                if (action->text() == entry)
                    menu->setActiveAction(action);
            }
            QVERIFY(menu->activeAction());
            QCursor::setPos(pointerStays ? inside : cell->mapToGlobal(QPoint(-200, -200)));
            QTest::keyClick(menu, Qt::Key_Return);
            chosen = true;
        });
        QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), inside);
        QApplication::sendEvent(cell, &context);
        QVERIFY(chosen);

        const int reached = cell->currentFrame();
        if (pointerStays) {
            QTRY_VERIFY_WITH_TIMEOUT(cell->currentFrame() != reached, 2000);
        } else {
            QTest::qWait(150);
            QCOMPARE(cell->currentFrame(), reached);
        }
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(cell, &leave);
        resetCollection(window);
    }

    void copyToCollectionKeepsTheUncolouredProgram()
    {
        resetCollection(window);
        KVWorkArea *cell = window->grid->mutations[12];
        cell->setCode(redUpwards, 5, true);
        window->outputMode = QStringLiteral("Mono");
        cell->setCode(cell->program, cell->baseCount, true);
        QVERIFY(QByteArray(cell->source) != redUpwards.toLocal8Bit());

        cell->copyToBrowser();
        KVIconObj *item = window->collection->iconAt(window->collection->count() - 1);
        QVERIFY(item);
        QCOMPARE(item->program, redUpwards);
        QCOMPARE(item->baseCount, 5);
        QCOMPARE(window->windowTitle(), QStringLiteral("[Untitled*] - Tavrel Kelvane"));

        window->outputMode = QStringLiteral("RGB");
        resetCollection(window);
    }

    void doubleClickMakesCentral()
    {
        KVWorkArea *cell = window->grid->mutations[13];
        cell->setCode(redUpwards, 3, true);
        QTest::mouseDClick(cell, Qt::LeftButton);
        QCOMPARE(window->grid->central->program, redUpwards);
        QVERIFY(cell->program != redUpwards);
    }
};

QTEST_MAIN(TestWorkArea)
#include "tst_workarea.moc"
