#pragma once
// A main window for widget tests, with the home folder moved into a temporary folder so that no
// test reads or writes the user's own configuration file.

#include "browserwindow.h"
#include "mainwindow.h"
#include "windowstate.h"

#include "storage/filename.h"

#include <QTemporaryDir>
#include <QtTest>

class TestHome
{
public:
    TestHome()
    {
        QVERIFY(dir.isValid());
        qputenv("HOME", filename::encode(dir.path()));
        if (!configuration)
            configuration = createConfiguration(QStringLiteral("TavrelKelvaneData"),
                                                QStringLiteral("Configuration"));
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

// Texture programs: two that compile and one that does not.
inline const QString programA = QStringLiteral("R = X;\r\nG = Y;\r\nB = X * Y;");
inline const QString programB = QStringLiteral("R = 1 - X;\r\nG = T;\r\nB = Y;");
inline const QString brokenProgram = QStringLiteral("R = k;");

// The base of the tests that drive the Collection of a shown main window, made once for the whole
// test case in a home of its own.
class CollectionTestCase : public QObject
{
protected:
    void openWindow()
    {
        home = new TestHome;
        window = new KVMainWindow;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        list = window->collection;
    }
    void closeWindow()
    {
        delete window;
        delete home;
    }

    TestHome *home = nullptr;
    KVMainWindow *window = nullptr;
    KVBrowserWindow *list = nullptr;
};

// Writes the items of `from` to `path` as a save does; the path, or an empty string if that failed.
inline QString writeCollectionFile(KVBrowserWindow &from, const QString &path)
{
    return from.saveCollection(path, nullptr) ? path : QString();
}

// Empties the Collection as if nothing had happened since start-up (serials keep counting).
inline void resetCollection(KVMainWindow *window)
{
    window->collection->clear();
    window->collection->modified = false;
    window->fileName.clear();
    window->updateTitle();
}
