#pragma once
// One texture cell of the mutation grid: holds a texture (uncoloured program and base
// count), renders it with the main window's colouring, caches the 25 frames of its
// one-second loop and animates while the mouse is over it.

#include <QMutex>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <vector>

class QImage;
class QTimer;
class KVPreviewWindow;
struct RenderedImage;

class KVWorkArea : public QWidget
{
    Q_OBJECT
public:
    static constexpr int frameCount = 25;

    KVWorkArea(QWidget *parent, KVPreviewWindow *owner);
    ~KVWorkArea() override;

    // Stores the texture, rebuilds `source`, drops the cached frames and renders the
    // current one. The central cell also puts the program into the editor when asked.
    void setCode(const QString &program, int baseCount, bool updateEditor);
    // setCode for a text typed by the user, with the base count read from the text.
    void setCodeFromText(const QString &text, bool updateEditor);
    static int baseCountFromText(const QString &text);

    // While one is open (on the GUI thread), setCode leaves the rendering of the current
    // frame to its end, where the frames of all the cells it was left for render side by side
    // on the worker pool's threads. A program that draws random numbers still renders at once,
    // in its turn (see rendersInTurn).
    class RenderTogether
    {
    public:
        RenderTogether();
        ~RenderTogether();
        RenderTogether(const RenderTogether &) = delete;
        RenderTogether &operator=(const RenderTogether &) = delete;
    };

    // Shows the frame for a time in seconds (clamped to the loop).
    void setTime(double seconds);

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    bool isCentral() const;
    int currentFrame() const { return frameIndex; }
    // The cached frame, or null when it has not been rendered (tests and the paint).
    const QImage *cachedFrame(int index) const;
    const RenderedImage *cachedRecord(int index) const;
    const char *statusText() const { return status; }

    // The cached frames of all cells together stay within a number of bytes: 512 MB, or an
    // eighth of the machine's memory when that is less (tests make it small). Frames of still
    // cells go first; a dropped frame is rendered again when it is shown. Only a frame larger
    // than the whole limit takes the cache past it.
    static qint64 frameCacheLimit();
    static void setFrameCacheLimit(qint64 bytes);
    static qint64 frameCacheBytes();

    // Read by the texture commands and the export: the uncoloured program, its base
    // count and the coloured program in 8 bits (null before the first setCode). Guard
    // `source` with `lock` when reading it outside the GUI thread's own calls.
    QMutex lock;
    char *source = nullptr;
    int sourceCapacity = 0;
    QString program;
    int baseCount = 0;

public slots:
    void action();
    void copyToBrowser();
    void alwaysPlayback(bool on);

private slots:
    void nextTick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool isAnimating() const;
    // The size its frames are rendered at: the cell's, less its border.
    QSize frameSize() const;
    // Renders frame `index` into the cache when it is missing; the caller holds `lock`.
    void renderFrame(int index);
    // Puts `record`, frame `index` rendered, into the cache; the caller holds `lock`.
    void keepFrame(int index, RenderedImage *record);
    // Whether the program draws or seeds random numbers. Its frames then render on the GUI
    // thread, one after another in the cells' order, never on the pool's threads: what they
    // show, and every draw after them (the mutations' too), depends on the thread's one
    // sequence and on the draws before.
    bool rendersInTurn();
    // Renders the missing current frames of `cells` side by side (see RenderTogether), those
    // that render in turn on this thread in their order, and with `settle` tells the toolkit
    // whether they cover their cells (not during a paint).
    static void renderCurrentFrames(const std::vector<KVWorkArea *> &cells, bool settle);
    // Drops every cached frame, for a new program or size; the caller holds `lock`.
    void dropFrames();
    // Stops the animation, as the pointer leaving the cell does.
    void stopUnlessAlwaysPlaying();
    // Drops one cached frame to make room; it is the same picture when rendered again.
    void dropFrame(int index);
    // Drops frames of all cells until `bytes` more fit the cache's limit, sparing frame
    // `rendering` of `asking`, whose `lock` the caller holds (none when it is null).
    static void makeRoom(qint64 bytes, KVWorkArea *asking, int rendering);
    // Tells the toolkit whether the shown picture covers every pixel of the cell, so that the
    // widgets beneath need not be painted first. Due wherever `frameIndex` or the program or
    // size changes, never during a paint; the caller holds `lock`.
    void updateOpaque();
    // The 16 mutations of `base` onto the grid's mutation cells.
    void mutateAround(const QString &base, int baseCount);

    char status[256];
    QTimer *timer = nullptr;
    QImage *frames[frameCount] = {};
    RenderedImage *buffers[frameCount] = {};
    // Whether frame i has no see-through pixel, once it has been rendered: kept when the
    // frame is dropped to make room, forgotten with a new program or size.
    enum class Cover : unsigned char { Unknown, Opaque, SeeThrough };
    Cover cover[frameCount] = {};
    // Whether the program draws random numbers, once asked; asked again for a new program.
    enum class Random : unsigned char { Unknown, Draws, DrawsNone };
    Random random = Random::Unknown;
    int frameIndex = 0;
    KVPreviewWindow *owner = nullptr;
    QPoint pressPos;
    bool dragArmed = false;
    bool alwaysPlaybackFlag = false;
};
