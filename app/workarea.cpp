#include "workarea.h"

#include "browserwindow.h"
#include "cellpicture.h"
#include "dndobject.h"
#include "mainwindow.h"
#include "previewwindow.h"
#include "spin.h"

#include "language/renderedimage.h"
#include "language/workerpool.h"
#include "synthesis/colouring.h"
#include "synthesis/mutation.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// Every cell, for the frame cache's limit; all on the GUI thread.
std::vector<KVWorkArea *> &allCells()
{
    static std::vector<KVWorkArea *> cells;
    return cells;
}

qint64 defaultFrameCacheLimit()
{
    qint64 limit = qint64(512) << 20;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0)
        limit = std::min(limit, qint64(pages) * pageSize / 8);
    return limit;
}

// The cells whose current frame an open RenderTogether is to render, and how many are open.
std::vector<KVWorkArea *> leftToRender;
int renderTogetherDepth = 0;

qint64 cacheLimit = defaultFrameCacheLimit();
qint64 cacheBytes = 0;

qint64 frameBytes(const RenderedImage *record)
{
    return qint64(record->width) * record->height * 4;
}

bool allOpaque(const RenderedImage *record)
{
    // B, G, R, A bytes: alpha is the top byte of each little-endian word. Two pixels a step.
    const std::uint8_t *pixels = record->pixels;
    const qint64 count = qint64(record->width) * record->height;
    std::uint64_t all = ~std::uint64_t(0);
    qint64 i = 0;
    for (; i + 2 <= count; i += 2) {
        std::uint64_t two;
        std::memcpy(&two, pixels + 4 * i, 8);
        all &= two;
    }
    if (i < count) {
        std::uint32_t one;
        std::memcpy(&one, pixels + 4 * i, 4);
        all &= 0xffffffff00000000u | one;
    }
    const std::uint64_t alphas = 0xff000000ff000000u;
    return (all & alphas) == alphas;
}

} // namespace

KVWorkArea::KVWorkArea(QWidget *parent, KVPreviewWindow *owner) : QWidget(parent), owner(owner)
{
    std::strcpy(status, "No code");
    timer = new QTimer(this);
    timer->setInterval(40);
    connect(timer, &QTimer::timeout, this, &KVWorkArea::nextTick);

    setMinimumSize(100, 75);
    QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // "No code" on black covers every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    allCells().push_back(this);
}

KVWorkArea::~KVWorkArea()
{
    std::erase(allCells(), this);
    std::erase(leftToRender, this);
    QMutexLocker locker(&lock);
    dropFrames();
    std::free(source);
    source = nullptr;
    sourceCapacity = 0;
}

bool KVWorkArea::isAnimating() const
{
    return timer->isActive();
}

qint64 KVWorkArea::frameCacheLimit()
{
    return cacheLimit;
}

void KVWorkArea::setFrameCacheLimit(qint64 bytes)
{
    cacheLimit = bytes;
    makeRoom(0, nullptr, -1);
}

qint64 KVWorkArea::frameCacheBytes()
{
    return cacheBytes;
}

bool KVWorkArea::isCentral() const
{
    return owner && owner->central == this;
}

const QImage *KVWorkArea::cachedFrame(int index) const
{
    return index >= 0 && index < frameCount ? frames[index] : nullptr;
}

const RenderedImage *KVWorkArea::cachedRecord(int index) const
{
    return index >= 0 && index < frameCount ? buffers[index] : nullptr;
}

// The main window cannot follow height-for-width; a 4:3 preferred size makes its natural
// size show the cells unsquashed.
QSize KVWorkArea::sizeHint() const
{
    return QSize(160, 120);
}

int KVWorkArea::heightForWidth(int width) const
{
    return int(width * 0.75);
}

void KVWorkArea::dropFrame(int index)
{
    if (!buffers[index])
        return;
    cacheBytes -= frameBytes(buffers[index]);
    // The picture wraps the record's pixels: it goes first.
    delete frames[index];
    frames[index] = nullptr;
    freeRenderedImage(buffers[index]);
    buffers[index] = nullptr;
}

void KVWorkArea::dropFrames()
{
    for (int i = 0; i < frameCount; ++i) {
        dropFrame(i);
        cover[i] = Cover::Unknown;
    }
}

void KVWorkArea::makeRoom(qint64 bytes, KVWorkArea *asking, int rendering)
{
    // First the frames that still cells do not show, then those of animating cells (the one
    // shown last is needed last), then the shown frames of still cells and at last those of
    // animating cells. Only the GUI thread takes the cells' locks, so taking another cell's
    // lock while holding one's own cannot deadlock.
    for (int pass = 0; pass < 4; ++pass) {
        const bool animating = pass % 2 == 1;
        const bool shown = pass >= 2;
        for (KVWorkArea *cell : allCells()) {
            if (cacheBytes + bytes <= cacheLimit)
                return;
            if (cell->isAnimating() != animating)
                continue;
            QMutexLocker locker(cell == asking ? nullptr : &cell->lock);
            for (int back = shown ? 0 : 1; back < (shown ? 1 : frameCount); ++back) {
                const int index = (cell->frameIndex - back + frameCount) % frameCount;
                if (cell == asking && index == rendering)
                    continue;
                cell->dropFrame(index);
                if (cacheBytes + bytes <= cacheLimit)
                    return;
            }
        }
    }
}

void KVWorkArea::updateOpaque()
{
    const bool covered = !source || (frames[frameIndex] && cover[frameIndex] == Cover::Opaque);
    setAttribute(Qt::WA_OpaquePaintEvent, covered);
}

void KVWorkArea::setCode(const QString &newProgram, int newBaseCount, bool updateEditor)
{
    QMutexLocker locker(&lock);
    program = newProgram;
    baseCount = newBaseCount;

    if (updateEditor && isCentral() && mainWindow && mainWindow->editor) {
        // Blocked, so the editor's change signal does not come back to this cell.
        const bool wasBlocked = mainWindow->editor->blockSignals(true);
        mainWindow->editor->setPlainText(program);
        mainWindow->editor->blockSignals(wasBlocked);
    }

    const QString mode = mainWindow ? mainWindow->outputMode : QStringLiteral("RGB");
    const QByteArray coloured = applyOutputMode(program, mode).toLocal8Bit();
    const qsizetype needed = coloured.size() + 1;
    if (needed > sourceCapacity) {
        std::free(source);
        source = nullptr;
        sourceCapacity = 0;
        source = needed <= INT_MAX ? static_cast<char *>(std::malloc(size_t(needed))) : nullptr;
        if (!source) {
            // The program is kept; the old frames stay until the next change succeeds.
            return;
        }
        sourceCapacity = int(needed);
    }
    std::memcpy(source, coloured.constData(), size_t(needed));
    random = Random::Unknown;

    dropFrames();
    if (renderTogetherDepth > 0 && !rendersInTurn()) {
        if (std::find(leftToRender.begin(), leftToRender.end(), this) == leftToRender.end())
            leftToRender.push_back(this);
    } else {
        renderFrame(frameIndex);
    }
    updateOpaque();
    locker.unlock();
    update();
}

KVWorkArea::RenderTogether::RenderTogether()
{
    ++renderTogetherDepth;
}

KVWorkArea::RenderTogether::~RenderTogether()
{
    if (--renderTogetherDepth > 0)
        return;
    std::vector<KVWorkArea *> cells;
    cells.swap(leftToRender);
    renderCurrentFrames(cells, true);
}

bool KVWorkArea::rendersInTurn()
{
    if (random == Random::Unknown)
        random = programDrawsRandomNumbers(source) ? Random::Draws : Random::DrawsNone;
    return random == Random::Draws;
}

void KVWorkArea::renderCurrentFrames(const std::vector<KVWorkArea *> &cells, bool settle)
{
    struct Frame {
        KVWorkArea *cell;
        int index;
        int width;
        int height;
        RenderedImage *record;
        char status[sizeof KVWorkArea::status];
    };
    std::vector<Frame> frames;
    qint64 bytes = 0;
    bool together = true;
    for (KVWorkArea *cell : cells) {
        const QSize size = cell->frameSize();
        const int w = size.width();
        const int h = size.height();
        if (cell->source && !cell->frames[cell->frameIndex]) {
            frames.push_back({cell, cell->frameIndex, w, h, nullptr, {}});
            together = together && w > 0 && h > 0;
            bytes += qint64(std::max(w, 0)) * std::max(h, 0) * 4;
        }
    }
    // Room for all of them first, so that the cache stays within its limit; when they do not
    // fit together, one after another as a single frame would (at a paint, only the first: the
    // cell painting, which must not make room by dropping what the others are about to show).
    if (frames.size() < 2 || !together || bytes > cacheLimit) {
        for (const Frame &frame : frames) {
            QMutexLocker locker(&frame.cell->lock);
            frame.cell->renderFrame(frame.index);
            if (!settle)
                break;
            frame.cell->updateOpaque();
        }
        return;
    }
    makeRoom(bytes, nullptr, -1);

    // Frames that draw random numbers render on this thread, in the cells' order, as they would
    // one by one; the others each on one thread, side by side (many small frames gain more so
    // than each spread over every thread in turn), this thread joining in once it is done with
    // its own. Only this thread changes a cell's program, so the programs stay as they are.
    std::vector<Frame *> inTurn;
    std::vector<Frame *> anywhere;
    for (Frame &frame : frames)
        (frame.cell->rendersInTurn() ? inTurn : anywhere).push_back(&frame);
    auto render = [](Frame *frame) {
        frame->record = renderProgram(frame->cell->source, frame->index / 25.0, frame->width, frame->height,
                                      frame->status, 1);
    };
    std::atomic<std::size_t> next{0};
    auto help = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < anywhere.size();)
            render(anywhere[i]);
    };
    auto lead = [&] {
        for (Frame *frame : inTurn)
            render(frame);
        help();
    };
    // This thread takes one of the others only when it has none of its own.
    WorkerPool::instance().share(int(anywhere.size()) - (inTurn.empty() ? 1 : 0), help, lead);

    for (Frame &frame : frames) {
        QMutexLocker locker(&frame.cell->lock);
        if (frame.record)
            frame.cell->keepFrame(frame.index, frame.record);
        else
            std::memcpy(frame.cell->status, frame.status, sizeof frame.status);
        if (settle)
            frame.cell->updateOpaque();
    }
}

int KVWorkArea::baseCountFromText(const QString &text)
{
    if (text.contains(QLatin1String("v3 =")))
        return 4;
    if (text.contains(QLatin1String("v2 =")))
        return 3;
    if (text.contains(QLatin1String("v1 =")))
        return 2;
    return 1;
}

void KVWorkArea::setCodeFromText(const QString &text, bool updateEditor)
{
    setCode(text, baseCountFromText(text), updateEditor);
}

QSize KVWorkArea::frameSize() const
{
    return size() - QSize(4, 4);
}

void KVWorkArea::renderFrame(int index)
{
    if (index < 0 || index >= frameCount || frames[index] || !source)
        return;
    const QSize size = frameSize();
    const int w = size.width();
    const int h = size.height();
    if (w > 0 && h > 0)
        makeRoom(qint64(w) * h * 4, this, index);
    if (RenderedImage *record = renderProgram(source, index / 25.0, w, h, status))
        keepFrame(index, record);
}

void KVWorkArea::keepFrame(int index, RenderedImage *record)
{
    buffers[index] = record;
    frames[index] = new QImage(record->pixels, record->width, record->height, record->width * 4,
                               QImage::Format_ARGB32);
    cacheBytes += frameBytes(record);
    if (cover[index] == Cover::Unknown)
        cover[index] = allOpaque(record) ? Cover::Opaque : Cover::SeeThrough;
}

void KVWorkArea::paintEvent(QPaintEvent *)
{
    // A cell is seldom alone in missing its frame: after a resize, or with the window first
    // shown, every cell is. The shown ones render before the first of them paints, this one
    // first in the list, so that it is rendered (or fails) whatever the others do, and the rest
    // in the order they paint in.
    if (source && !frames[frameIndex]) {
        std::vector<KVWorkArea *> missing{this};
        for (KVWorkArea *cell : allCells()) {
            if (cell != this && cell->source && !cell->frames[cell->frameIndex] && cell->isVisible())
                missing.push_back(cell);
        }
        renderCurrentFrames(missing, false);
    }

    QMutexLocker locker(&lock);
    QPainter painter(this);
    const int w = width();
    const int h = height();

    const QImage *frame = frames[frameIndex];
    if (frame && !frame->isNull()) {
        const QSize size(w - 2, h - 2);
        const bool opaque = cover[frameIndex] == Cover::Opaque;
        if (!opaque || !drawOpaqueCellPicture(painter, QPoint(1, 1), *frame, size)) {
            painter.save();
            painter.drawImage(1, 1, cellPicture(*frame, size, opaque));
            painter.restore();
        }
    } else {
        painter.fillRect(1, 1, w - 2, h - 2, QColor(0, 0, 0));
        if (status[0]) {
            painter.setPen(QColor(240, 220, 0));
            painter.setFont(QFont(QStringLiteral("Verdana"), 10));
            painter.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QString::fromLatin1(status));
        }
    }

    // The 1-pixel outline on the cell's outermost pixels, as four solid fills: a stroked
    // rectangle costs as much as the whole picture.
    const QColor black(0, 0, 0);
    painter.fillRect(0, 0, w, 1, black);
    painter.fillRect(0, h - 1, w, 1, black);
    painter.fillRect(0, 1, 1, h - 2, black);
    painter.fillRect(w - 1, 1, 1, h - 2, black);
}

void KVWorkArea::resizeEvent(QResizeEvent *)
{
    {
        QMutexLocker locker(&lock);
        dropFrames();
        updateOpaque();
    }
    update();
}

void KVWorkArea::nextTick()
{
    {
        QMutexLocker locker(&lock);
        frameIndex = (frameIndex + 1) % frameCount;
        updateOpaque();
    }
    update();
}

void KVWorkArea::enterEvent(QEnterEvent *)
{
    if (!timer->isActive())
        timer->start(40);
}

void KVWorkArea::leaveEvent(QEvent *)
{
    stopUnlessAlwaysPlaying();
}

void KVWorkArea::stopUnlessAlwaysPlaying()
{
    if (alwaysPlaybackFlag)
        return;
    timer->stop();
    update();
}

void KVWorkArea::alwaysPlayback(bool on)
{
    alwaysPlaybackFlag = on;
    if (on) {
        if (!timer->isActive())
            timer->start(40);
    } else {
        timer->stop();
        update();
    }
}

void KVWorkArea::setTime(double seconds)
{
    if (!source)
        return;
    // Clamped before the conversion, so no time (huge, or infinite) overflows it.
    const int index = int(qBound(0.0, seconds * 25 + 0.0001, double(frameCount - 1)));
    {
        QMutexLocker locker(&lock);
        frameIndex = index;
        renderFrame(index);
        updateOpaque();
    }
    update();
}

void KVWorkArea::mutateAround(const QString &base, int count)
{
    const int steps = std::abs(mainWindow->numberOfMutations);
    const int minCount = mainWindow->minSpin->value();
    const int maxCount = mainWindow->maxSpin->value();
    for (KVWorkArea *cell : owner->mutations) {
        TextureProgram p = mutateProgram(base, count, steps, minCount, maxCount, false);
        if (!usesTime(p))
            p = mutateProgram(p, count, 1, minCount, maxCount, true);
        cell->setCode(p, count, true);
    }
}

void KVWorkArea::action()
{
    if (!owner || !mainWindow)
        return;
    RenderTogether together;
    if (isCentral()) {
        mutateAround(program, baseCount);
        return;
    }
    // This cell gets a new mutation in its turn, so keep what it holds now.
    const QString kept = program;
    const int keptCount = baseCount;
    owner->central->setCode(kept, keptCount, true);
    mutateAround(kept, keptCount);
    owner->central->setFocus(Qt::OtherFocusReason);
}

void KVWorkArea::copyToBrowser()
{
    if (mainWindow && mainWindow->collection)
        mainWindow->collection->addTexture(program, baseCount);
}

void KVWorkArea::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(isCentral() ? tr("Mutate") : tr("Make this texture central"), this, &KVWorkArea::action);
    menu.addAction(tr("Copy to Collection"), this, &KVWorkArea::copyToBrowser);
    menu.exec(event->globalPos());
    // The menu had the pointer; no leave reaches the cell when it closes away from it.
    if (!rect().contains(mapFromGlobal(QCursor::pos())))
        stopUnlessAlwaysPlaying();
}

void KVWorkArea::mouseDoubleClickEvent(QMouseEvent *)
{
    action();
}

void KVWorkArea::focusInEvent(QFocusEvent *)
{
    // Not blocked: the editor has no focus now, so the main window ignores the change.
    if (mainWindow && mainWindow->editor)
        mainWindow->editor->setPlainText(program);
    update();
}

void KVWorkArea::focusOutEvent(QFocusEvent *)
{
    update();
}

void KVWorkArea::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        pressPos = event->position().toPoint();
        dragArmed = true;
    }
}

void KVWorkArea::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragArmed)
        return;
    if (!KVDNDObject::movedFarEnough(pressPos, event->position().toPoint()))
        return;
    KVDNDObject::run(this, program, baseCount);
    dragArmed = false;
}

void KVWorkArea::dragEnterEvent(QDragEnterEvent *event)
{
    KVDNDObject::acceptOrIgnore(event);
}

void KVWorkArea::dragMoveEvent(QDragMoveEvent *event)
{
    KVDNDObject::acceptOrIgnore(event);
}

void KVWorkArea::dropEvent(QDropEvent *event)
{
    QString dropped;
    int count = 0;
    if (!KVDNDObject::decode(event->mimeData(), &dropped, &count)) {
        event->ignore();
        return;
    }
    setCode(dropped, count, true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
