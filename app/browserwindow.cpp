/*
 * Implements the Collection list, whose items each hold a texture program and its base count. A
 * left press arms a drag, a move beyond the drag distance starts it through KVDNDObject, and a
 * drop of the texture format appends a copy. Adding, dropping, renaming and deleting set
 * `modified` and refresh the title. The file methods wrap the list in a short-lived
 * ListCollection, so the collection file code reads, appends and clears `modified` through it.
 */
#include "browserwindow.h"

#include "dndobject.h"
#include "mainwindow.h"
#include "previewwindow.h"
#include "thumbnail.h"
#include "workarea.h"

#include "storage/collectionfile.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace {

// Items are selectable only: renaming makes one editable for the length of the call, and drags
// are started by the list itself.
constexpr Qt::ItemFlags itemFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;

// With no main window this does nothing; otherwise the title catches up with each change to
// `modified`.
void refreshTitle()
{
    if (mainWindow)
        mainWindow->updateTitle();
}

// The name written is the item's current text, so a rename reaches the next save.
CollectionEntry entryOf(const KVIconObj &icon)
{
    return CollectionEntry{icon.program, icon.baseCount, icon.text()};
}

// The list as the collection file code sees it.
class ListCollection : public TextureCollection
{
public:
    // Holds a reference to the list: made on the stack for one file call and must not outlive it.
    explicit ListCollection(KVBrowserWindow &list) : list(list) {}

    int entryCount() const override { return list.count(); }

    std::optional<CollectionEntry> entryAt(int row) const override
    {
        const KVIconObj *icon = list.iconAt(row);
        if (!icon)
            return std::nullopt;
        return entryOf(*icon);
    }

    // addTexture names the item "Texture n" and advances itemSerial; setText then replaces that
    // name with the file's. The rename emits itemChanged, which sets `modified` again until
    // clearModified runs at the end of a complete read.
    void addEntry(const QString &program, int baseCount, const QString &name) override
    {
        list.addTexture(program, baseCount)->setText(name);
    }

    void clearModified() override { list.modified = false; }

private:
    KVBrowserWindow &list;
};

} // namespace

// The item joins `list` as its last row while it is constructed. When rendering fails and gives a
// null pixmap, the item keeps its text with no icon.
KVIconObj::KVIconObj(KVBrowserWindow *list, const QString &program, int baseCount)
    : QListWidgetItem(list, QListWidgetItem::Type), program(program), baseCount(baseCount)
{
    const QPixmap thumbnail = renderTexturePixmap(program, 80, 60);
    if (!thumbnail.isNull())
        setIcon(thumbnail);
    // Pre-increment, so the first item is "Texture 1". With itemSerial at 3 the next item gets
    // serial 4, "Texture 4"; deletions never lower it.
    serial = ++list->itemSerial;
    setText(KVBrowserWindow::tr("Texture %1").arg(serial));
}

KVIconObj::~KVIconObj() = default;

KVBrowserWindow::KVBrowserWindow(QWidget *parent)
    : QListWidget(parent)
{
    setToolTip(tr("You can add textures to <i>Collection</i> or copy texture from <i>Collection</i> "
                  "to workspace by drag-and-drop. Textures in <i>Collection</i> can be renamed or "
                  "deleted via context menu (right mouse button). The <i>Collection</i> can be "
                  "loaded/saved from/to file."));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    setMinimumWidth(96);
    setResizeMode(QListView::Adjust);
    setViewMode(QListView::IconMode);
    setAcceptDrops(true);
    // Drops arrive on the viewport of a scroll area, so the viewport must accept them as well as
    // the list.
    viewport()->setAcceptDrops(true);
    setIconSize(QSize(80, 60));
    setSelectionMode(QAbstractItemView::SingleSelection);

    rename = new QAction(tr("&Rename..."), this);
    rename->setShortcut(QKeySequence(tr("Ctrl+R")));
    rename->setStatusTip(tr("Rename current texture item"));
    connect(rename, &QAction::triggered, this, &KVBrowserWindow::slotRenameCurrentItem);

    remove = new QAction(tr("&Delete"), this);
    remove->setShortcut(QKeySequence(tr("Delete")));
    remove->setStatusTip(tr("Remove current texture item from collection"));
    connect(remove, &QAction::triggered, this, &KVBrowserWindow::slotDeleteCurrentItem);

    putToWork = new QAction(tr("&Put To Work"), this);
    // Key_Enter is the keypad key; keyPressEvent handles Return and Enter itself.
    putToWork->setShortcut(QKeySequence(Qt::Key_Enter));
    putToWork->setStatusTip(tr("Put current texture item to work as central texture"));
    connect(putToWork, &QAction::triggered, this, &KVBrowserWindow::slotWorkCurrentItem);

    connect(this, &QListWidget::itemDoubleClicked, this, &KVBrowserWindow::slotItemDoubleClicked);
    connect(this, &QListWidget::itemChanged, this, &KVBrowserWindow::slotItemChanged);
}

KVBrowserWindow::~KVBrowserWindow() = default;

KVIconObj *KVBrowserWindow::addTexture(const QString &program, int baseCount)
{
    auto *icon = new KVIconObj(this, program, baseCount);
    icon->setFlags(itemFlags);
    modified = true;
    return icon;
}

KVIconObj *KVBrowserWindow::iconAt(int row) const
{
    // The cast relies on every item being a KVIconObj; item() gives null outside the rows, and so
    // does this.
    return static_cast<KVIconObj *>(item(row));
}

void KVBrowserWindow::keyPressEvent(QKeyEvent *event)
{
    QListWidgetItem *current = currentItem();
    // While a name is being edited, Return and Enter reach the list after the editor took them to
    // commit the name: they must not also put the item to work.
    if (current && state() != QAbstractItemView::EditingState) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Return or Enter on the current item does what a double-click does.
            slotItemDoubleClicked(current);
            event->accept();
            return;
        case Qt::Key_Delete:
            slotDeleteCurrentItem();
            event->accept();
            return;
        default:
            break;
        }
    }
    QListWidget::keyPressEvent(event);
}

void KVBrowserWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // The actions' enabled state is set only here, as the menu opens.
    const bool hasCurrent = currentItem() != nullptr;
    rename->setEnabled(hasCurrent);
    remove->setEnabled(hasCurrent);
    putToWork->setEnabled(hasCurrent);

    QMenu menu(this);
    menu.addAction(putToWork);
    menu.addAction(rename);
    menu.addSeparator();
    menu.addAction(remove);
    menu.exec(mapToGlobal(event->pos()));
    event->accept();
}

void KVBrowserWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Kept for the distance test in mouseMoveEvent.
        pressPos = event->position().toPoint();
        leftPressed = true;
    }
    QListWidget::mousePressEvent(event);
}

void KVBrowserWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        leftPressed = false;
        return;
    }
    QListWidget::mouseReleaseEvent(event);
}

void KVBrowserWindow::mouseMoveEvent(QMouseEvent *event)
{
    // Moves never reach the view: it neither drags items itself nor selects by dragging.
    if (!leftPressed)
        return;
    const QPoint pos = event->position().toPoint();
    if (!KVDNDObject::movedFarEnough(pressPos, pos))
        return;
    // The item under the current position is dragged, not the one pressed on; over empty space the
    // drag stays armed.
    KVIconObj *icon = static_cast<KVIconObj *>(itemAt(pos));
    if (!icon)
        return;
    // The drag runs until it ends. Disarming afterwards keeps the same press from starting a
    // second drag. A drop back onto this list is accepted too and appends a copy.
    KVDNDObject::run(this, icon->program, icon->baseCount);
    leftPressed = false;
}

void KVBrowserWindow::dragEnterEvent(QDragEnterEvent *event)
{
    KVDNDObject::acceptOrIgnore(event);
}

void KVBrowserWindow::dragMoveEvent(QDragMoveEvent *event)
{
    KVDNDObject::acceptOrIgnore(event);
}

void KVBrowserWindow::dropEvent(QDropEvent *event)
{
    QString program;
    int baseCount = 0;
    // decode refuses data without the texture format or with fewer than 4 bytes.
    if (!KVDNDObject::decode(event->mimeData(), &program, &baseCount)) {
        event->ignore();
        return;
    }
    addTexture(program, baseCount);
    modified = true;
    refreshTitle();
    // Reports a copy, so the source keeps its texture.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void KVBrowserWindow::slotItemDoubleClicked(QListWidgetItem *item)
{
    if (!item || !mainWindow)
        return;
    auto *icon = static_cast<KVIconObj *>(item);
    // Each call builds a ListCollection for the duration of that call only.
    mainWindow->grid->central->setCode(icon->program, icon->baseCount, true);
}

void KVBrowserWindow::slotItemChanged(QListWidgetItem *item)
{
    if (!item)
        return;
    modified = true;
    refreshTitle();
}

void KVBrowserWindow::slotWorkCurrentItem()
{
    slotItemDoubleClicked(currentItem());
}

void KVBrowserWindow::slotRenameCurrentItem()
{
    QListWidgetItem *current = currentItem();
    if (!current)
        return;
    // Editable only for the duration of this call.
    current->setFlags(itemFlags | Qt::ItemIsEditable);
    editItem(current);
    // The open editor commits whatever is typed; outside this call no item is editable, so a
    // double-click or the view's edit key never starts a rename.
    current->setFlags(itemFlags);
}

void KVBrowserWindow::slotDeleteCurrentItem()
{
    QListWidgetItem *current = currentItem();
    if (!current)
        return;
    // Deleting a QListWidgetItem takes it out of the list.
    delete current;
    modified = true;
    refreshTitle();
}

int KVBrowserWindow::readItem(FILE *file)
{
    ListCollection collection(*this);
    return collectionfile::readItem(file, collection);
}

int KVBrowserWindow::writeItem(FILE *file, KVIconObj *item)
{
    // A null item writes nothing and gives 0.
    if (!item)
        return 0;
    const CollectionEntry entry = entryOf(*item);
    return collectionfile::writeItem(file, &entry);
}

int KVBrowserWindow::readCollection(FILE *file)
{
    ListCollection collection(*this);
    return collectionfile::readCollection(file, collection);
}

int KVBrowserWindow::writeCollection(FILE *file)
{
    ListCollection collection(*this);
    return collectionfile::writeCollection(file, collection);
}

bool KVBrowserWindow::saveCollection(const QString &path, QString *reason)
{
    ListCollection collection(*this);
    return collectionfile::save(path, collection, reason);
}
