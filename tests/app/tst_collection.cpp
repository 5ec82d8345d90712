// The Collection list: serials, modified flag and title, delete, rename, put to work, keys and
// the context menu.
#include "appfixture.h"
#include "modalscript.h"

#include "previewwindow.h"
#include "workarea.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

// All slots share one main window: initTestCase opens it, init empties the Collection before each
// test, and window, list and the sample programs come from the fixture.
class TestCollection : public CollectionTestCase
{
    Q_OBJECT

private:
    QString title() const { return window->windowTitle(); }

    // Writes a collection file of `count` items made in a list of its own.
    QString writeFile(const QString &name, int count)
    {
        // A separate list, so making these items advances its own serial counter, not the one
        // under test; its items are named Texture 1 to Texture count.
        KVBrowserWindow other;
        for (int i = 0; i < count; ++i)
            other.addTexture(programA, 3);
        // Gives the written path, or an empty string when writing fails, as the caller checks.
        return writeCollectionFile(other, home->path(name));
    }

private slots:
    void initTestCase() { openWindow(); }
    void cleanupTestCase() { closeWindow(); }

    // Runs before every test on the one shared window; serial numbers carry on across tests, so
    // only the test that runs first checks exact serials.
    void init() { resetCollection(window); }

    // Runs first: the serials count from the start of the window.
    void serialsCountEveryItemEver()
    {
        // The title shows the file name, or Untitled, in brackets, with a star while the
        // Collection is modified.
        QCOMPARE(title(), QStringLiteral("[Untitled] - Tavrel Kelvane"));
        KVIconObj *first = list->addTexture(programA, 3);
        QCOMPARE(first->text(), QStringLiteral("Texture 1"));
        QCOMPARE(first->serial, 1);
        // The thumbnail is made at the list's icon size of 80 × 60.
        QCOMPARE(first->icon().availableSizes().value(0), QSize(80, 60));
        QVERIFY(list->modified);
        QCOMPARE(title(), QStringLiteral("[Untitled*] - Tavrel Kelvane"));
        list->addTexture(programB, 2);
        list->addTexture(programA, 3);

        // Three items made, then a file of five: the next one is number 9, and the items read
        // carry their stored names.
        const QString path = writeFile(QStringLiteral("five.tkvc"), 5);
        QVERIFY(!path.isEmpty());
        // Loading replaces the three items, clears the modified flag and puts the path as given
        // into the title.
        QVERIFY(window->loadFile(path));
        QCOMPARE(list->count(), 5);
        QCOMPARE(list->item(4)->text(), QStringLiteral("Texture 5"));
        QVERIFY(!list->modified);
        QCOMPARE(title(), "[" + path + "] - Tavrel Kelvane");
        // Serials 1 to 3 went to the items made here and 4 to 8 to the five items read, so the
        // next made item takes 9 although only five are in the list.
        QCOMPARE(list->addTexture(programA, 3)->text(), QStringLiteral("Texture 9"));
    }

    void itemKeepsProgramAndBaseCountUnchanged()
    {
        // A negative base count is stored as given; items are only selectable and enabled, neither
        // editable nor draggable through their flags, and each new item goes to the end.
        KVIconObj *item = list->addTexture(programB, -7);
        QCOMPARE(item->program, programB);
        QCOMPARE(item->baseCount, -7);
        QCOMPARE(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        QCOMPARE(list->row(item), list->count() - 1);
    }

    void brokenProgramGivesItemWithoutThumbnail()
    {
        KVIconObj *item = list->addTexture(brokenProgram, 1);
        QVERIFY(item->icon().isNull());
        list->setCurrentItem(item);
        // Return on the current item puts it to work in the central cell even without a thumbnail;
        // the cell then reports the program's error in its status text.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(window->grid->central->program, brokenProgram);
        QVERIFY(QString::fromLatin1(window->grid->central->statusText()).startsWith("Error at line #1"));
    }

    void copyToCollectionKeepsTheUncolouredProgram()
    {
        // Switches the display to Mono, calling the window's slot by name with the combo's new
        // index.
        window->outputModeCombo->setCurrentText(QStringLiteral("Mono"));
        QMetaObject::invokeMethod(window, "outputChanged", Q_ARG(int, window->outputModeCombo->currentIndex()));
        KVWorkArea *cell = window->grid->mutations[3];
        cell->copyToBrowser();
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->iconAt(0)->program, cell->program);
        QCOMPARE(list->iconAt(0)->baseCount, cell->baseCount);
        // The copied program holds no Mono text, so the output mode is not written into the
        // Collection.
        QVERIFY(!list->iconAt(0)->program.contains("Mono"));
        QCOMPARE(title(), QStringLiteral("[Untitled*] - Tavrel Kelvane"));
        // Restores the first output mode, because the window and its grid stay in use for the
        // following tests.
        window->outputModeCombo->setCurrentIndex(0);
        QMetaObject::invokeMethod(window, "outputChanged", Q_ARG(int, 0));
    }

    void deleteTakesTheCurrentItemWithoutAsking()
    {
        list->addTexture(programA, 3);
        KVIconObj *second = list->addTexture(programB, 3);
        // Cleared by hand so that the checks below prove the delete set it.
        list->modified = false;
        list->setCurrentItem(second);
        // No script answers a dialog here, so the delete must happen without asking.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(list->count(), 1);
        QVERIFY(list->modified);
        QCOMPARE(title(), QStringLiteral("[Untitled*] - Tavrel Kelvane"));

        // The last one too: an empty list that stays modified.
        list->setCurrentRow(0);
        // The slot is called directly by name; it acts on the current row just like the Delete
        // key.
        QMetaObject::invokeMethod(list, "slotDeleteCurrentItem");
        QCOMPARE(list->count(), 0);
        QVERIFY(list->modified);
        QCOMPARE(title(), QStringLiteral("[Untitled*] - Tavrel Kelvane"));
    }

    void keysWithoutCurrentItemDoNothing()
    {
        list->addTexture(programA, 3);
        // With no current item, Delete, Return and keypad Enter change neither the list, its flag
        // nor the central cell.
        list->setCurrentItem(nullptr);
        list->modified = false;
        const QString central = window->grid->central->program;
        for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(list, key);
        QCOMPARE(list->count(), 1);
        QVERIFY(!list->modified);
        QCOMPARE(window->grid->central->program, central);
    }

    void putToWorkSetsOnlyTheCentralCell_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("double-click") << 0;
        QTest::newRow("Return") << 1;
        QTest::newRow("keypad Enter") << 2;
        QTest::newRow("menu action") << 3;
    }
    void putToWorkSetsOnlyTheCentralCell()
    {
        // how picks the path: 0 double-click, 1 Return, 2 keypad Enter, 3 the putToWork action.
        QFETCH(int, how);
        list->addTexture(programA, 3);
        KVIconObj *item = list->addTexture(programB, 2);
        list->setCurrentItem(item);
        list->modified = false;
        QStringList mutations;
        for (KVWorkArea *cell : window->grid->mutations)
            mutations << cell->program;

        switch (how) {
        case 0: {
            const QPoint centre = list->visualItemRect(item).center();
            // mouseDClick sends only the double-click event, so a press and release come first to
            // make up the whole sequence of a double-click.
            QTest::mousePress(list->viewport(), Qt::LeftButton, {}, centre);
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, centre);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
            break;
        }
        case 1: QTest::keyClick(list, Qt::Key_Return); break;
        case 2: QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier); break;
        default: list->putToWork->trigger(); break;
        }

        QCOMPARE(window->grid->central->program, programB);
        QCOMPARE(window->grid->central->baseCount, 2);
        // The editor shows the program with its CRLF line ends turned into LF.
        QCOMPARE(window->editor->toPlainText(), QString(programB).replace("\r\n", "\n"));
        QStringList after;
        for (KVWorkArea *cell : window->grid->mutations)
            after << cell->program;
        // Only the central cell changes: every mutation cell keeps its program.
        QCOMPARE(after, mutations);
        QCOMPARE(list->count(), 2);
        // Putting an item to work leaves the Collection itself unmodified.
        QVERIFY(!list->modified);
        // A double-click never opens the name editor.
        QCOMPARE(list->findChildren<QLineEdit *>().size(), 0);
    }

    void renameThroughTheMenuOnly()
    {
        KVIconObj *item = list->addTexture(programA, 3);
        list->setCurrentItem(item);
        list->setFocus();
        list->modified = false;

        // Ctrl+R in the list opens nothing: the action is registered nowhere.
        QTest::keyClick(list, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(!list->findChild<QLineEdit *>());

        const QString central = window->grid->central->program;
        // The action opens a line editor on the current item, filled with its name Texture n.
        list->rename->trigger();
        auto *editor = list->findChild<QLineEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("Texture ") + QString::number(item->serial));
        // Editable only while the rename call ran.
        QVERIFY(!(item->flags() & Qt::ItemIsEditable));
        editor->setText(QStringLiteral("Marble"));
        // Return commits the name; the editor goes away later, hence the QTRY wait.
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!list->findChild<QLineEdit *>());
        QCOMPARE(item->text(), QStringLiteral("Marble"));
        QVERIFY(list->modified);
        // The Return that commits the name does not put the item to work.
        QCOMPARE(window->grid->central->program, central);

        // The empty name is taken too.
        list->rename->trigger();
        editor = list->findChild<QLineEdit *>();
        QVERIFY(editor);
        // An empty name is accepted like any other and leaves the item with no text.
        editor->clear();
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!list->findChild<QLineEdit *>());
        QCOMPARE(item->text(), QString());
    }

    void abandonedRenameKeepsNameButMarksModified()
    {
        KVIconObj *item = list->addTexture(programA, 3);
        const QString name = item->text();
        list->setCurrentItem(item);
        list->modified = false;
        // Refreshes the title after clearing the flag, so the star seen later comes from the
        // rename alone.
        window->updateTitle();
        // Starts the edit through the slot rather than the action.
        QMetaObject::invokeMethod(list, "slotRenameCurrentItem");
        auto *editor = list->findChild<QLineEdit *>();
        QVERIFY(editor);
        editor->setText(QStringLiteral("never"));
        // Escape drops the typed text, yet the flag and title still show the Collection as
        // modified.
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!list->findChild<QLineEdit *>());
        QCOMPARE(item->text(), name);
        QCOMPARE(title(), QStringLiteral("[Untitled*] - Tavrel Kelvane"));
    }

    void contextMenuEntries_data()
    {
        QTest::addColumn<bool>("withCurrent");
        QTest::newRow("empty list") << false;
        QTest::newRow("current item") << true;
    }
    void contextMenuEntries()
    {
        QFETCH(bool, withCurrent);
        if (withCurrent)
            list->setCurrentItem(list->addTexture(programA, 3));

        QStringList entries;
        // The menu is read from a timer 50 ms after the event is sent, while it is the active
        // popup; each action becomes its text plus + if enabled or 0 if not, and a separator
        // becomes -.
        QTimer::singleShot(50, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *action : menu->actions())
                entries << (action->isSeparator() ? QStringLiteral("-")
                                                  : action->text() + (action->isEnabled() ? "+" : "0"));
            // Closing without a choice triggers none of the actions, as the unchanged count
            // confirms.
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                list->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(list->viewport(), &event);
        const QString on = withCurrent ? "+" : "0";
        // All four entries are listed either way; without a current item they are disabled.
        QCOMPARE(entries, (QStringList{"&Put To Work" + on, "&Rename..." + on, "-", "&Delete" + on}));
        QCOMPARE(list->count(), withCurrent ? 1 : 0);
    }

    void actionsAndLook_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::addColumn<QString>("statusTip");
        QTest::newRow("rename") << 0 << "&Rename..." << QKeySequence(Qt::CTRL | Qt::Key_R)
                                << "Rename current texture item";
        QTest::newRow("delete") << 1 << "&Delete" << QKeySequence(Qt::Key_Delete)
                                << "Remove current texture item from collection";
        QTest::newRow("put to work") << 2 << "&Put To Work" << QKeySequence(Qt::Key_Enter)
                                     << "Put current texture item to work as central texture";
    }
    void actionsAndLook()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        QFETCH(QKeySequence, shortcut);
        QFETCH(QString, statusTip);
        // which indexes this list: 0 rename, 1 remove, 2 putToWork.
        QAction *action = QList<QAction *>{list->rename, list->remove, list->putToWork}.at(which);
        QCOMPARE(action->parent(), list);
        QCOMPARE(action->text(), text);
        // Put To Work carries keypad Enter as its shortcut; Return also puts to work, through the
        // list's key handling.
        QCOMPARE(action->shortcut(), shortcut);
        QCOMPARE(action->statusTip(), statusTip);
        // The list registers none of them: its keys act through its own key handling.
        QVERIFY(list->actions().isEmpty());

        // Icon mode with Adjust lays the icons out again when the list is resized; drops are
        // accepted so textures can be dragged in.
        QCOMPARE(list->viewMode(), QListView::IconMode);
        QCOMPARE(list->resizeMode(), QListView::Adjust);
        QCOMPARE(list->iconSize(), QSize(80, 60));
        QCOMPARE(list->minimumWidth(), 96);
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(list->acceptDrops());
        QVERIFY(list->toolTip().startsWith("You can add textures to <i>Collection</i> or copy texture "
                                           "from <i>Collection</i> to workspace by drag-and-drop."));
    }

    void clearKeepsFlagAndSerial()
    {
        list->addTexture(programA, 3);
        // The counter of the last serial handed out, which clear must leave alone.
        const int serial = list->itemSerial;
        list->modified = true;
        // clear leaves the modified flag as it was, true here and false below, so it neither sets
        // nor resets it.
        list->clear();
        QVERIFY(list->modified);
        QCOMPARE(list->itemSerial, serial);
        list->modified = false;
        list->clear();
        QVERIFY(!list->modified);
    }
};

QTEST_MAIN(TestCollection)
#include "tst_collection.moc"
