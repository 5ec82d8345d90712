#pragma once

#include <QListWidget>
#include <QPoint>
#include <QString>

#include <cstdio>

class QAction;
class KVBrowserWindow;

// One texture of the Collection: its uncoloured program, its base count and, as the item's text,
// its name, shown under an 80 x 60 thumbnail.
class KVIconObj : public QListWidgetItem
{
public:
    // Made by KVBrowserWindow::addTexture only; appends itself as the last row of `list`.
    KVIconObj(KVBrowserWindow *list, const QString &program, int baseCount);
    ~KVIconObj() override;

    QString program;
    int baseCount = 0;
    int serial = 0;
};

// The Collection list. Holds the textures the user keeps, takes and gives textures by drag and
// drop, and reads and writes collection files through the storage library.
class KVBrowserWindow : public QListWidget
{
    Q_OBJECT

public:
    explicit KVBrowserWindow(QWidget *parent = nullptr);
    ~KVBrowserWindow() override;

    // Appends a new item named "Texture %d" with the next serial and sets `modified`.
    KVIconObj *addTexture(const QString &program, int baseCount);

    // The item of a row as a texture item (null outside 0 .. count() - 1).
    KVIconObj *iconAt(int row) const;

    // Collection file chunks on an open stream. A null stream makes the writers do a dry run
    // that returns the chunk's size. readCollection gives 1 on success, -1 for a stream that is
    // not a collection chunk (or a sub-chunk shorter than its header), 0 for any other failure;
    // the others 1 / 0. Only a complete read or write clears `modified`.
    int readItem(FILE *file);
    int writeItem(FILE *file, KVIconObj *item);
    int readCollection(FILE *file);
    int writeCollection(FILE *file);
    // The whole Collection as the collection file at `path` (collectionfile::save); `modified`
    // is cleared once the file is replaced. false with `reason` (when given) on failure.
    bool saveCollection(const QString &path, QString *reason);

    QAction *rename = nullptr;    // "&Rename..."
    QAction *remove = nullptr;    // "&Delete"
    QAction *putToWork = nullptr; // "&Put To Work"
    int itemSerial = 0;           // items ever made in this list; never goes back
    QPoint pressPos;              // last left press, for starting a drag
    bool leftPressed = false;     // a left press has armed a drag
    bool modified = false;        // changed since the last complete read or write of a file

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

protected slots:
    void slotItemDoubleClicked(QListWidgetItem *item);
    void slotItemChanged(QListWidgetItem *item);
    void slotWorkCurrentItem();
    void slotRenameCurrentItem();
    void slotDeleteCurrentItem();
};
