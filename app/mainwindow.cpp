/*
 * Builds the one main window and wires its parts together. The constructor adds the editor and
 * collection docks, then a scrolled central area holding the "Texture Mutation" group (the Random
 * Start row, the preview grid and the Mutate/Number of Mutations/Coloring row) above the export
 * panel. Once every widget the first Random Start needs exists, it seeds the generator, fills the
 * grid, builds actions and menus, sets the title and sizes the window. The combos write
 * numberOfMutations and outputMode, which the texture commands and the cells read back later.
 */
#include "mainwindow.h"

#include "browserwindow.h"
#include "exportwindow.h"
#include "highlighter.h"
#include "previewwindow.h"
#include "spin.h"
#include "workarea.h"

#include "crt/random.h"
#include "synthesis/colouring.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDockWidget>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

KVMainWindow *mainWindow = nullptr;

namespace {

// Scrolls the texture area and the export panel on screens too small for them; elsewhere it
// asks for the room they would like, so that they open unscrolled.
class CentralScroller : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    // The frame is counted on both sides, hence twice. With the resizable widget this asks for
    // exactly the room that shows the contents without scroll bars. Before a widget is set, it
    // falls back to the scroll area's own hint.
    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return widget()->sizeHint() + QSize(frame, frame);
    }
};

} // namespace

// outputMode starts as "RGB" before the colouring combo exists; only outputChanged replaces it,
// with the combo's current text.
KVMainWindow::KVMainWindow() : QMainWindow(nullptr), outputMode(QStringLiteral("RGB"))
{
    setWindowIcon(QIcon(QStringLiteral(":/images/icon.png")));
    // Before any cell exists: the first Random Start reaches the editor and the colouring
    // through this pointer.
    mainWindow = this;

    collectionDock = new QDockWidget(tr("Collection"), this);
    collectionDock->setObjectName(QStringLiteral("DockCollection"));
    editorDock = new QDockWidget(tr("Editor"), this);
    editorDock->setObjectName(QStringLiteral("DockEditor"));

    editor = new QPlainTextEdit(editorDock);
    editor->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    QFont editorFont(QStringLiteral("Courier"), 10);
    editorFont.setStyleHint(QFont::TypeWriter); // a fixed-pitch stand-in where Courier is missing
    editor->setFont(editorFont);
    editor->setReadOnly(false);
    // The highlighter is given the document as its parent, so the unkept pointer is released with
    // the document.
    new IPCodeHighlighter(editor->document());
    editorDock->setWidget(editor);
    editorDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(Qt::LeftDockWidgetArea, editorDock);
    // The editor starts hidden; the View menu's toggle action for this dock brings it back.
    editorDock->hide();
    // Every edit reaches textChanged, which passes the text to the central cell only while the
    // editor has focus.
    connect(editor, &QPlainTextEdit::textChanged, this, &KVMainWindow::textChanged);

    collection = new KVBrowserWindow(collectionDock);
    collection->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    collectionDock->setWidget(collection);
    collectionDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    addDockWidget(Qt::LeftDockWidgetArea, collectionDock);

    auto *scroller = new CentralScroller(this);
    scroller->setFrameShape(QFrame::NoFrame);
    // Resizable, so the contents stretch to fill a viewport larger than their hint and scroll only
    // when it is smaller.
    scroller->setWidgetResizable(true);
    centralArea = scroller;
    auto *content = new QWidget(scroller);
    auto *centralLayout = new QVBoxLayout(content);
    centralLayout->setContentsMargins(8, 8, 8, 8);
    centralLayout->setSpacing(8);

    auto *group = new QGroupBox(tr("Texture Mutation"), content);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(8, 8, 8, 8);
    groupLayout->setSpacing(8);
    auto *firstRow = new QHBoxLayout;
    firstRow->setContentsMargins(4, 4, 4, 4);
    firstRow->setSpacing(8);

    auto *randomButton = new QPushButton(tr("&Random Start"), group);
    randomButton->setToolTip(tr("Randomly creates initial textures. You can then choose the texture you like, "
                                "make it <i>central</i> (if it's not central) and then <i>Mutate</i>."));
    connect(randomButton, &QPushButton::clicked, this, &KVMainWindow::randomgen);

    minSpin = new KVSpin(group, false);
    minSpin->setToolTip(tr("Defines the <i>Minimum</i> complexity of randomly created initial textures. "
                           "It is the number in range [3..<i>Maximum</i>]."));
    // Both values are set before the two spins are cross-connected. The minimum spin allows 3 to
    // 12 and the maximum 4 to 64, so 4 and 15 both lie in range.
    minSpin->setValue(4);
    maxSpin = new KVSpin(group, true);
    maxSpin->setToolTip(tr("Defines the <i>Maximum</i> complexity of randomly created initial textures. "
                           "It is the number in range [<i>Minimum</i>..64]."));
    maxSpin->setValue(15);
    // Connected only after the initial values, so those do not move the other's limits.
    connect(minSpin, &QSpinBox::valueChanged, maxSpin, &KVSpin::slotOtherSpinValueChanged);
    connect(maxSpin, &QSpinBox::valueChanged, minSpin, &KVSpin::slotOtherSpinValueChanged);

    firstRow->addWidget(randomButton);
    firstRow->addSpacing(16);
    firstRow->addWidget(new QLabel(tr("Starting texture complexity from"), group));
    firstRow->addWidget(minSpin);
    firstRow->addWidget(new QLabel(tr("to"), group));
    firstRow->addWidget(maxSpin);
    firstRow->addStretch();
    groupLayout->addLayout(firstRow);

    grid = new KVPreviewWindow(group);
    groupLayout->addWidget(grid, 1);

    auto *secondRow = new QHBoxLayout;
    secondRow->setContentsMargins(4, 4, 4, 4);
    secondRow->setSpacing(0);
    groupLayout->addLayout(secondRow);
    auto *mutateButton = new QPushButton(tr("&Mutate"), group);
    mutateButton->setToolTip(tr("Generates 16 mutations of <i>central</i> (current) texture. Mutations may look "
                                "simplier or more complex than original texture depending on <i>Texture "
                                "complexity</i> parameter."));
    // Mutate goes straight to the central cell's action slot, not through the window.
    connect(mutateButton, &QPushButton::clicked, grid->central, &KVWorkArea::action);

    auto *mutationsCombo = new QComboBox(group);
    mutationsCombo->setToolTip(tr("Defines the <i>number of mutations</i>."));
    mutationsCombo->setEditable(false);
    mutationsCombo->addItems({QStringLiteral("Random"), QStringLiteral("1"), QStringLiteral("2"),
                              QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")});
    // Index 0 is "Random"; for indexes 1 to 5 the index equals the item's count, so the index
    // itself is stored.
    numberOfMutations = 0;
    mutationsCombo->setCurrentIndex(0);
    mutationsCombo->setMaxVisibleItems(10);
    mutationsCombo->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("   Random   ")));
    // activated fires only on a user's choice, not on setCurrentIndex, so changing the index from
    // code leaves numberOfMutations untouched.
    connect(mutationsCombo, &QComboBox::activated, this, &KVMainWindow::mutationChanged);

    outputModeCombo = new QComboBox(group);
    outputModeCombo->setToolTip(tr("Defines texture <i>Coloring</i>. This parameter does not change texture "
                                   "itself, it only changes its look."));
    outputModeCombo->setEditable(false);
    // Changing the colouring sets outputMode from the combo's text and re-renders every cell with
    // its current program.
    outputModeCombo->addItems(outputModeNames());
    outputModeCombo->setCurrentIndex(0);
    outputModeCombo->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("   Mono   ")));
    outputModeCombo->setMaxVisibleItems(20);
    connect(outputModeCombo, &QComboBox::activated, this, &KVMainWindow::outputChanged);

    secondRow->addWidget(mutateButton);
    secondRow->addSpacing(20);
    secondRow->addWidget(new QLabel(tr("Number of Mutations"), group));
    secondRow->addSpacing(8);
    secondRow->addWidget(mutationsCombo);
    secondRow->addStretch();
    secondRow->addWidget(new QLabel(tr("Coloring"), group));
    secondRow->addSpacing(8);
    secondRow->addWidget(outputModeCombo);

    // A larger window gives its room to the textures, not to the export settings.
    centralLayout->addWidget(group, 1);
    // The export panel is handed the grid, whose cells it works from.
    exportPanel = new KVExportWindow(this, grid);
    centralLayout->addWidget(exportPanel);
    scroller->setWidget(content);
    setCentralWidget(centralArea);
    statusBar()->show();

    // Seeded before the first Random Start, with the low 15 bits of the clock.
    crt::srand(static_cast<unsigned int>(QDateTime::currentSecsSinceEpoch() & 0x7FFF));
    // Needs minSpin, maxSpin and grid, all built above. The toolkit is told of no actions or menus
    // yet, so nothing here may rely on them.
    randomgen();

    // Only takes effect when the window is first activated.
    mutateButton->setFocus(Qt::OtherFocusReason);

    createActions();
    // Must follow createActions, since the menus add those actions, and the dock widgets must
    // already exist for their toggle actions.
    createMenus();
    // With no file loaded yet, this gives "[Untitled] - Tavrel Kelvane".
    updateTitle();

    // The size the contents ask for, as far as the screen has room (the toolkit would take two
    // thirds of the screen, and scroll where a large screen had room).
    if (const QScreen *display = screen())
        resize(sizeHint().boundedTo(display->availableGeometry().size()));
}

// The docks, widgets, actions and tutorial dialog are children of the window, and the toolkit
// deletes them with it.
KVMainWindow::~KVMainWindow() = default;

void KVMainWindow::createActions()
{
    loadAction = new QAction(QIcon(QStringLiteral(":/images/open.png")), tr("&Load..."), this);
    // Shortcuts pass through tr, so a translation can change them along with the text.
    loadAction->setShortcut(QKeySequence(tr("Ctrl+L")));
    // Status tips appear in the status bar shown by the constructor.
    loadAction->setStatusTip(tr("Load an existing texture <i>Collection</i> file."));
    connect(loadAction, &QAction::triggered, this, &KVMainWindow::load);

    saveAction = new QAction(QIcon(QStringLiteral(":/images/save.png")), tr("&Save"), this);
    saveAction->setShortcut(QKeySequence(tr("Ctrl+S")));
    saveAction->setStatusTip(tr("Save the texture <i>Collection</i> to disk."));
    connect(saveAction, &QAction::triggered, this, &KVMainWindow::save);

    saveAsAction = new QAction(tr("Save &As..."), this);
    saveAsAction->setStatusTip(tr("Save the texture <i>Collection</i> under a new file name."));
    connect(saveAsAction, &QAction::triggered, this, &KVMainWindow::saveAs);

    exitAction = new QAction(tr("E&xit"), this);
    exitAction->setShortcut(QKeySequence(tr("Ctrl+Q")));
    exitAction->setStatusTip(tr("Exit the %1").arg(productName()));
    // Exit only closes the window, so closeEvent still runs; the application quits through
    // lastWindowClosed.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    aboutAction = new QAction(tr("&About..."), this);
    aboutAction->setStatusTip(tr("Show the application's About box."));
    connect(aboutAction, &QAction::triggered, this, &KVMainWindow::about);

    homePageAction = new QAction(tr("&Visit Home page"), this);
    homePageAction->setStatusTip(tr("Run default internet browser to visit product's home page."));
    connect(homePageAction, &QAction::triggered, this, &KVMainWindow::visitHomePage);

    programmingHelpAction = new QAction(tr("&Programming Help..."), this);
    programmingHelpAction->setStatusTip(tr("Brings Texture Generator Programming Tutorial."));
    connect(programmingHelpAction, &QAction::triggered, this, &KVMainWindow::programmingHelp);
}

void KVMainWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(loadAction);
    fileMenu->addAction(saveAction);
    fileMenu->addAction(saveAsAction);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAction);

    viewMenu = menuBar()->addMenu(tr("&View"));
    // The dock's toggle action is checkable and follows the dock's visibility, including closes
    // from the dock's own button.
    viewMenu->addAction(collectionDock->toggleViewAction());
    viewMenu->addAction(editorDock->toggleViewAction());

    menuBar()->addSeparator();

    helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(programmingHelpAction);
    helpMenu->addAction(homePageAction);
    helpMenu->addAction(aboutAction);
}

void KVMainWindow::updateTitle()
{
    QString title = QStringLiteral("[");
    title += fileName.isEmpty() ? tr("Untitled") : fileName;
    // The guard on collection lets the title be built even if no Collection exists yet.
    if (collection && collection->modified)
        title += QLatin1Char('*');
    // For example, fileName "a.kv" with a modified Collection gives "[a.kv*] - Tavrel Kelvane".
    title += QStringLiteral("] - ") + productName();
    setWindowTitle(title);
}
