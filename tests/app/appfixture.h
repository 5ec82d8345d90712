#pragma once
// A main window for widget tests, with the home folder moved into a temporary folder so that no
// test reads or writes the user's own configuration file.

#include "browserwindow.h"
#include "mainwindow.h"
#include "windowstate.h"

#include <QTemporaryDir>
#include <QtTest>

class TestHome
{
public:
    TestHome()
    {
        QVERIFY(dir.isValid());
        qputenv("HOME", QFile::encodeName(dir.path()));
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

// Empties the Collection as if nothing had happened since start-up (serials keep counting).
inline void resetCollection(KVMainWindow *window)
{
    window->collection->clear();
    window->collection->modified = false;
    window->fileName.clear();
    window->updateTitle();
}
