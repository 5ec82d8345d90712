// Window state between runs: the configuration file in the home folder, the About text, and what
// showing and closing the main window restore and store.
#include "appfixture.h"
#include "modalscript.h"

#include "storage/filename.h"
#include "tests/savefailures.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QDomDocument>

namespace {

// The element names a close is expected to leave under "General", in the order the file holds
// them; storedKeys returns a list in file order, so comparing against this checks both the set of
// keys and their order.
const QStringList fourKeys{"WindowsLayout", "MainWindowState", "CentralWidth", "CentralHeight"};

// The element names below "General" in the configuration file, in order; "!" when it fails to load.
QStringList storedKeys(const QString &path, QString *root = nullptr, QString *doctype = nullptr)
{
    // Loads the file at `path` into a document of its own instead of reading the global
    // configuration, so callers see what actually reached disk.
    ConfigDocument doc;
    QString error;
    // A single "!" can never equal fourKeys or an empty list, so a file that fails to load fails
    // those comparisons.
    if (!loadConfiguration(&doc, path, error))
        return {"!"};
    if (root)
        *root = doc.documentElement().tagName();
    if (doctype)
        *doctype = doc.doctype().name();
    QStringList keys;
    // Only direct children of the first "General" element are listed; if there is no such element,
    // firstChildElement yields a null element, the loop never runs and the result is empty.
    for (QDomElement e = doc.documentElement().firstChildElement("General"). firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        keys << e.tagName();
    return keys;
}

// Records the sizes the central widget is resized to.
class ResizeLog : public QObject
{
public:
    QList<QSize> sizes;
    // Only records sizes; returning false lets every event, resizes included, go on to the central
    // widget unchanged.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            sizes << static_cast<QResizeEvent *>(event)->size();
        return false;
    }
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase and deleted in cleanupTestCase; its dir path is the folder the
    // tests treat as home when they make it read-only and list its files.
    TestHome *home = nullptr;

    // A fresh start: an empty configuration document, as main makes it.
    void restart()
    {
        // Deleting and recreating the global document drops everything read or stored so far. The
        // doctype and root names passed here are the ones firstCloseWritesTheFourKeys expects to
        // find in the written file.
        delete configuration;
        configuration = createConfiguration("TavrelKelvaneData", "Configuration");
    }
    bool closeWindow(KVMainWindow *window)
    {
        // The event is delivered synchronously to the window's own close handling; the window
        // refuses the close by ignoring the event, so isAccepted tells the caller whether the
        // close went through.
        QCloseEvent event;
        QApplication::sendEvent(window, &event);
        return event.isAccepted();
    }

private slots:
    void initTestCase()
    {
        home = new TestHome;
        // Closing a test window must not end the application between test functions.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void cleanupTestCase() { delete home; }
    void init()
    {
        // Each test starts from an empty document and no file on disk, so a file written by one
        // test is never loaded by the next.
        restart();
        QFile::remove(configurationFilePath());
    }

    void filePathInTheHomeFolder_data()
    {
        QTest::addColumn<QString>("homePath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/home/someone" << "/home/someone/tkelvane.2.0.cfg";
        QTest::newRow("trailing slash") << "/home/someone/" << "/home/someone/tkelvane.2.0.cfg";
        QTest::newRow("root") << "/" << "/tkelvane.2.0.cfg";
    }
    void filePathInTheHomeFolder()
    {
        QFETCH(QString, homePath);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("HOME");
        // `HOME` is set to the encoded form of the path, the same conversion used for other file
        // names.
        qputenv("HOME", filename::encode(homePath));
        const QString path = configurationFilePath();
        // `HOME` is restored before QCOMPARE, which returns on failure; otherwise a failing row
        // would leave later tests with the wrong home. Example: "/home/someone/" must still give a
        // single slash before the file name.
        qputenv("HOME", saved);
        QCOMPARE(path, expected);
    }

    void loadSettingsExpandsTheAboutText()
    {
        aboutText.clear();
        // With no file loadSettings returns false, yet the About text is still filled in: the
        // placeholders and the escaped newlines are all replaced.
        QVERIFY(!loadSettings()); // no file yet
        QVERIFY(aboutText.contains("2.0.5"));
        QVERIFY(aboutText.contains(QChar(0x00A9)));
        QVERIFY(!aboutText.contains("%1") && !aboutText.contains("%2") && !aboutText.contains("\\n"));
        // The document stays as start-up made it.
        QCOMPARE(configuration->documentElement().tagName(), QStringLiteral("Configuration"));
        // A failed load leaves the document empty rather than half-filled.
        QVERIFY(!configuration->documentElement().hasChildNodes());
    }

    void firstCloseWritesTheFourKeys()
    {
        QVERIFY(!loadSettings());
        KVMainWindow window;
        window.show();
        // Waiting until the window is exposed lets the layout give the central widget its real
        // size before it is recorded and stored.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QSize central = window.centralArea->size();
        QVERIFY(closeWindow(&window));

        QString root, doctype;
        QCOMPARE(storedKeys(configurationFilePath(), &root, &doctype), fourKeys);
        QCOMPARE(root, QStringLiteral("Configuration"));
        QCOMPARE(doctype, QStringLiteral("TavrelKelvaneData"));
        int width = 0, height = 0;
        // The width and height are read from the in-memory document, so the close both updates
        // that document and writes the file.
        QVERIFY(getConfigInt(configuration, "General", "CentralWidth", width));
        QVERIFY(getConfigInt(configuration, "General", "CentralHeight", height));
        QCOMPARE(QSize(width, height), central);
        // UTF-16 with a byte-order mark.
        QFile file(configurationFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first two bytes FF FE are the little-endian UTF-16 byte-order mark.
        QCOMPARE(file.read(2), QByteArray("\xff\xfe"));
    }

    void malformedFileIsReplacedAtTheNextClose()
    {
        {
            QFile file(configurationFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A truncated element makes the file fail to parse, so loadSettings returns false.
            file.write("<Configuration><General><Broken");
        }
        QVERIFY(!loadSettings());
        KVMainWindow window;
        window.show();
        QVERIFY(closeWindow(&window));
        QCOMPARE(storedKeys(configurationFilePath()), fourKeys);
        ConfigDocument doc;
        QString error;
        QVERIFY(loadConfiguration(&doc, configurationFilePath(), error));
        // The root has exactly one child, so nothing from the broken file survives next to
        // "General".
        QCOMPARE(doc.documentElement().childNodes().size(), 1);
    }

    // In a home folder that takes no new file, a configuration file that may be written is
    // written in place; one that may not is passed over without a word, and the window closes.
    void readOnlyHome_data()
    {
        QTest::addColumn<bool>("fileWritable");
        QTest::newRow("writable file") << true;
        QTest::newRow("read-only file") << false;
    }
    void readOnlyHome()
    {
        QFETCH(bool, fileWritable);
        const QString path = configurationFilePath();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old contents");
        }
        // A writable file lets the close overwrite it in place even though the folder refuses new
        // files; the other row makes the file read-only for everyone.
        if (fileWritable)
            QVERIFY(letEveryoneWrite(path));
        else
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        KVMainWindow window;
        window.show();

        bool closed = false;
        ModalScript script;
        // A script with no steps only records modal windows; an empty `seen` afterwards shows that
        // no message box appeared.
        script.start();
        // The close runs inside the callback, so the save happens while the folder is read-only;
        // when the folder cannot be made read-only, the test is skipped.
        if (!whileFolderReadOnly(home->dir.path(), [&] { closed = closeWindow(&window); }))
            QSKIP(readOnlyFolderSkip);
        QVERIFY(closed);
        QCOMPARE(script.seen, QStringList());
        if (fileWritable) {
            QCOMPARE(storedKeys(path), fourKeys);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("old contents"));
        }
        // Only the configuration file is left in home: no temporary or backup file remains from a
        // save that failed or was passed over.
        QCOMPARE(QDir(home->dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{configurationFileName});
    }

    void stateAndLayoutComeBack()
    {
        {
            // The scope destroys the first window before the second is built, as between two runs.
            KVMainWindow first;
            first.show();
            first.editorDock->show();
            first.collectionDock->hide();
            first.showMaximized();
            QVERIFY(closeWindow(&first));
        }
        int state = 0;
        QVERIFY(getConfigInt(configuration, "General", "MainWindowState", state));
        // The stored value is a Qt::WindowStates flag set, so the test checks the maximized bit
        // rather than the whole value.
        QVERIFY(Qt::WindowStates(state) & Qt::WindowMaximized);

        // The next run reads the file afresh.
        restart();
        QVERIFY(loadSettings());
        KVMainWindow second;
        // Dock visibility is applied only when the window is shown, not when it is constructed.
        QVERIFY(!second.editorDock->isVisibleTo(&second));
        second.show();
        QVERIFY(second.windowState() & Qt::WindowMaximized);
        QVERIFY(second.editorDock->isVisible());
        QVERIFY(!second.collectionDock->isVisible());
    }

    void centralSizeComesBackInANormalWindow()
    {
        // The window is sized around the stored central size, not the other way round: the
        // layout would undo a resize of the central widget alone. (The offscreen screen is
        // narrower than the window can be, so the run changes the height.)
        QSize central;
        QSize window;
        QSize dock;
        QSize editor;
        {
            KVMainWindow first;
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            // Both docks on the left, sharing its height.
            first.editorDock->show();
            // Thirty-seven pixels above the minimum height gives a size the offscreen screen can
            // hold. QTRY_COMPARE waits for the resize to take effect.
            const QSize wanted = first.minimumSize() + QSize(0, 37);
            first.resize(wanted);
            QTRY_COMPARE(first.size(), wanted);
            central = first.centralArea->size();
            window = first.size();
            dock = first.collectionDock->size();
            editor = first.editorDock->size();
            QVERIFY(closeWindow(&first));
        }
        restart();
        QVERIFY(loadSettings());
        KVMainWindow second;
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        // The window, both docks and the central widget must match exactly, which shows that the
        // window was sized around the stored central size.
        QCOMPARE(second.centralArea->size(), central);
        QCOMPARE(second.size(), window);
        QCOMPARE(second.collectionDock->size(), dock);
        QCOMPARE(second.editorDock->size(), editor);
        // And it stays so once the window has settled.
        QTest::qWait(50);
        QCOMPARE(second.centralArea->size(), central);
    }

    void centralSizeNeedsBothKeys_data()
    {
        QTest::addColumn<bool>("withWidth");
        QTest::addColumn<bool>("withHeight");
        QTest::newRow("both") << true << true;
        QTest::newRow("height only") << false << true;
        QTest::newRow("width only") << true << false;
    }
    void centralSizeNeedsBothKeys()
    {
        QFETCH(bool, withWidth);
        QFETCH(bool, withHeight);
        if (withWidth)
            setConfigInt(configuration, "General", "CentralWidth", 613);
        if (withHeight)
            setConfigInt(configuration, "General", "CentralHeight", 457);
        // The window is stored as maximized, so any restored central size comes from the keys and
        // not from the window's own geometry.
        setConfigInt(configuration, "General", "MainWindowState", int(Qt::WindowMaximized));

        KVMainWindow window;
        ResizeLog log;
        window.centralArea->installEventFilter(&log);
        window.show();
        // 613x457 may appear only when both keys are stored. Every other logged size must differ
        // in width and in height, so a half-applied size such as 613x300 fails.
        QCOMPARE(log.sizes.contains(QSize(613, 457)), withWidth && withHeight);
        for (const QSize &size : log.sizes)
            QVERIFY(size == QSize(613, 457) || (size.width() != 613 && size.height() != 457));
        // The other keys are restored all the same.
        QVERIFY(window.windowState() & Qt::WindowMaximized);
    }

    void closeQuestion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        // Only "&No" lets the window close; Cancel, Escape, and "&Yes" followed by a cancelled
        // save dialog all keep it open.
        QTest::newRow("No") << "&No" << true;
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("Escape") << "Escape" << false;
        QTest::newRow("Yes, then the save dialog is cancelled") << "&Yes" << false;
    }
    void closeQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        KVMainWindow window;
        window.show();
        window.collection->addTexture(programA, 3);

        ModalScript script;
        // The first step checks the box's title, icon, text, buttons, default button and escape
        // button before answering it.
        script.then([answer](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Tavrel Kelvane"));
            QCOMPARE(box->icon(), QMessageBox::Information);
            QCOMPARE(box->text(),
                     QStringLiteral("Current texture Collection has not been saved.\nDo you want to save it ?"));
            QCOMPARE(ModalScript::buttonTexts(box), (QStringList{"&Yes", "&No", "Cancel"}));
            QCOMPARE(box->defaultButton()->text(), QStringLiteral("&Yes"));
            QCOMPARE(box->escapeButton()->text(), QStringLiteral("Cancel"));
            if (answer == "Escape")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                ModalScript::clickButton(answer)(box);
        });
        if (answer == "&Yes")
            script.then(ModalScript::cancelDialog());
        script.start();
        QCOMPARE(closeWindow(&window), closes);
        QVERIFY(script.finished());
        // The configuration file is written only when the close is accepted.
        QCOMPARE(QFile::exists(configurationFilePath()), closes);
        // "&No" discards: nothing is saved, the Collection is as it was.
        QVERIFY(window.collection->modified);
        QVERIFY(window.fileName.isEmpty());
    }

    void emptyModifiedCollectionClosesWithoutAsking()
    {
        KVMainWindow window;
        window.show();
        window.collection->addTexture(programA, 3);
        // Deleting the only item leaves the Collection empty; `modified` is then set explicitly,
        // so the close sees an empty Collection that is flagged as modified.
        delete window.collection->item(0);
        window.collection->modified = true;
        ModalScript script;
        script.start();
        QVERIFY(closeWindow(&window));
        // No box appears: an empty Collection closes without the save question, whatever its
        // modified flag says.
        QVERIFY(script.seen.isEmpty());
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
