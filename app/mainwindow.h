#pragma once
// The program's one top-level window: the "Collection" and "Editor" docks, the
// "Texture Mutation" group with the mutation grid, the export panel, menus and status
// bar. It keeps the settings every texture cell reads (colouring, number of mutations,
// complexity bounds) and the current collection file's name.

#include <QMainWindow>
#include <QString>

class QAction;
class QComboBox;
class QDialog;
class QDockWidget;
class QMenu;
class QPlainTextEdit;
class KVBrowserWindow;
class KVExportWindow;
class KVPreviewWindow;
class KVSpin;

class KVMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    KVMainWindow();
    ~KVMainWindow() override;

    // "[" + file name or "Untitled" + "*" when the Collection is modified + "] - " + product.
    void updateTitle();
    // Empties the Collection and reads a collection file into it; true when it was read whole.
    bool loadFile(const QString &name);
    // Start-up: loads the collection file named by the first argument the application object
    // left, or shows why it could not.
    void loadCommandLineFile(int argc, char *argv[]);

    static QString productName() { return QStringLiteral("Tavrel Kelvane"); }
    // The address "&Visit Home page" opens.
    static const char *const homePageAddress;

    QPlainTextEdit *editor = nullptr;
    KVPreviewWindow *grid = nullptr;
    KVExportWindow *exportPanel = nullptr;
    KVBrowserWindow *collection = nullptr;
    QString fileName;           // current collection file, as given to a load or save
    int numberOfMutations = 0;  // index of "Number of Mutations": 0 is "Random", else 1 to 5
    QString outputMode;         // the current colouring name
    QWidget *centralArea = nullptr; // the central widget: scrolls the texture group and export panel
    QDockWidget *collectionDock = nullptr;
    QDockWidget *editorDock = nullptr;
    QAction *loadAction = nullptr;
    QAction *saveAction = nullptr;
    QAction *saveAsAction = nullptr;
    QAction *exitAction = nullptr;
    QAction *aboutAction = nullptr;
    QAction *homePageAction = nullptr;
    QAction *programmingHelpAction = nullptr;
    QMenu *fileMenu = nullptr;
    QMenu *viewMenu = nullptr;
    QMenu *helpMenu = nullptr;
    QComboBox *outputModeCombo = nullptr;
    KVSpin *minSpin = nullptr;
    KVSpin *maxSpin = nullptr;
    QDialog *tutorialDialog = nullptr;

protected:
    // Restores and stores the window state; defined with the settings handling.
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void createActions();
    void createMenus();

private slots:
    // Collection file commands, defined with the file handling.
    void load();
    bool save();
    bool saveAs();
    // Texture commands.
    void randomgen();
    // Help windows.
    void about();
    void programmingHelp();
    void visitHomePage();
    // Texture commands.
    void textChanged();
    void mutationChanged(int index);
    void outputChanged(int index);
};

// The one main window; set by its constructor before any texture cell exists.
extern KVMainWindow *mainWindow;
