// The collection file commands: the questions and dialogs of load, save and save as, the
// extension rule, the error boxes, the title, saves that fail without harming the old file, and
// the file named on the command line.
#include "appfixture.h"
#include "modalscript.h"

#include "storage/filename.h"
#include "tests/savefailures.h"
#include "tests/specialfiles.h"

#include <QCloseEvent>
#include <QDir>

#include <filesystem>
#include <unistd.h>

namespace {

// Reads a whole file; one that cannot be opened, a missing one included, reads as empty, which
// tests use to check that a file is gone.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces any contents with bytes; records a test failure if opening or writing falls short.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Checks a question box and answers it with `answer`.
ModalScript::Step question(const QString &text, const QStringList &buttons, const QString &defaultButton,
                           const QString &escapeButton, std::function<void(QMessageBox *)> answer)
{
    // The step gets the modal widget the script found and checks title, icon, text, buttons, and
    // the default and escape buttons, with empty text for a missing one, before answering.
    return [=](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Tavrel Kelvane"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->text(), text);
        QCOMPARE(ModalScript::buttonTexts(box), buttons);
        QCOMPARE(box->defaultButton() ? box->defaultButton()->text() : QString(), defaultButton);
        QCOMPARE(box->escapeButton() ? box->escapeButton()->text() : QString(), escapeButton);
        answer(box);
    };
}

// The critical box that reports a failed load or save, closed with Return; `okOnly`: also
// checks that OK is its one button.
ModalScript::Step errorBox(const QString &text, bool okOnly = true)
{
    return [=](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->windowTitle(), QStringLiteral("Tavrel Kelvane"));
        QCOMPARE(box->text(), text);
        if (okOnly)
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        // Return activates the default button, which closes the box.
        QTest::keyClick(box, Qt::Key_Return);
    };
}

const QString saveQuestion =
    QStringLiteral("Current texture Collection has not been saved.\nDo you want to save it ?");

// Asked before loading over an unsaved Collection: Yes and No, No the default, and no escape
// button.
ModalScript::Step loadQuestion(std::function<void(QMessageBox *)> answer)
{
    return question(saveQuestion, {"&Yes", "&No"}, "&No", QString(), answer);
}

ModalScript::Step overwriteQuestion(const QString &name, std::function<void(QMessageBox *)> answer)
{
    // The path stands between quotes on a line of its own; Cancel is the default, so Return never
    // overwrites.
    return question("Specified file already exists\n'" + name + "'\n\nAre you sure you want to overwrite it ?",
                    {"&Overwrite", "&Cancel"}, "&Cancel", QString(), answer);
}

void pressReturn(QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); }
std::function<void(QMessageBox *)> click(const QString &text)
{
    // Adapts clickButton, a step for a widget, to an answer that takes the box.
    return [text](QMessageBox *box) { ModalScript::clickButton(text)(box); };
}

ModalScript::Step openDialog(ModalScript::Step then)
{
    return [then](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select texture Collection file to load"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        // The dialog shows its filters with their blanks simplified.
        QCOMPARE(dialog->nameFilters(), (QStringList{"Tavrel Kelvane Texture Collection (*.tkvc)",
                                                     "All files (*.*)"}));
        then(w);
    };
}

// startsAt, when given, must be the first selected file as the dialog opens, that is the name it
// proposes.
ModalScript::Step saveDialog(ModalScript::Step then, const QString &startsAt = QString())
{
    return [then, startsAt](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select file to save texture Collection to"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        // The dialog must not confirm overwriting itself; the window asks its own overwrite
        // question instead.
        QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(dialog->nameFilters(), QStringList{"Tavrel Kelvane Texture Collection (*.tkvc)"});
        if (!startsAt.isEmpty())
            QCOMPARE(dialog->selectedFiles().value(0), startsAt);
        then(w);
    };
}

} // namespace

class TestFileCommands : public CollectionTestCase
{
    Q_OBJECT

private:
    // Calls a bool slot of the window by name; the result is also false if the call does not
    // happen.
    bool invoke(const char *slot)
    {
        bool result = false;
        QMetaObject::invokeMethod(window, slot, Q_RETURN_ARG(bool, result));
        return result;
    }
    // load gives no result, so it is called without one.
    void load() { QMetaObject::invokeMethod(window, "load"); }

    void fillCollection(int count)
    {
        // Alternates programA and programB with base counts 3, 4, 5 and on, e.g. three items give
        // A/3, B/4, A/5.
        for (int i = 0; i < count; ++i)
            list->addTexture(i % 2 ? programB : programA, 3 + i);
    }
    QStringList names() const
    {
        QStringList result;
        // One string per item, name/program/base count, so that whole lists compare in one
        // QCOMPARE.
        for (int row = 0; row < list->count(); ++row)
            result << list->item(row)->text() + "/" + list->iconAt(row)->program + "/"
                          + QString::number(list->iconAt(row)->baseCount);
        return result;
    }
    QString title(const QString &name, bool modified = false) const
    {
        // e.g. title("x.tkvc", true) gives "[x.tkvc*] - Tavrel Kelvane".
        return "[" + name + (modified ? "*" : "") + "] - Tavrel Kelvane";
    }

    // A file holding the present Collection, written the plain way.
    QString writeReference(const QString &name)
    {
        // The flag is kept across the write, so making a reference never changes what the test
        // checks about it.
        const bool modified = list->modified;
        const QString path = writeCollectionFile(*list, home->path(name));
        list->modified = modified;
        return path;
    }

private slots:
    void initTestCase() { openWindow(); }
    void cleanupTestCase() { closeWindow(); }
    void init()
    {
        resetCollection(window);
        // Relative names, in dialogs and on the command line, resolve in the test's home folder.
        QDir::setCurrent(home->dir.path());
    }

    void loadAsksFirstAndEnterMeansNo()
    {
        fillCollection(2);
        ModalScript script;
        // Return takes the default No, so the load goes on to the open dialog without saving;
        // cancelling that leaves everything as it was.
        script.then(loadQuestion(pressReturn)).then(openDialog(ModalScript::cancelDialog()));
        script.start();
        load();
        QVERIFY(script.finished());
        QCOMPARE(list->count(), 2);
        QVERIFY(list->modified);
        QCOMPARE(window->windowTitle(), title("Untitled", true));
    }

    void yesWithoutFileNameAsksForOneFirst()
    {
        fillCollection(1);
        ModalScript script;
        // Yes needs a file name; cancelling the save dialog it opens ends the whole load.
        script.then(loadQuestion(click("&Yes"))).then(saveDialog(ModalScript::cancelDialog()));
        script.start();
        load();
        // The save was cancelled: no open dialog follows and nothing changed.
        QVERIFY(script.finished());
        // Only two modal widgets appeared: no open dialog followed the cancelled save.
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(list->count(), 1);
        QVERIFY(list->modified);
        QVERIFY(window->fileName.isEmpty());
    }

    void modifiedButEmptyIsNotAsked()
    {
        // Modified but empty: there is nothing to lose, so the load goes straight to the open
        // dialog.
        list->modified = true;
        ModalScript script;
        script.then(openDialog(ModalScript::cancelDialog()));
        script.start();
        load();
        QVERIFY(script.finished());
        QCOMPARE(script.seen.size(), 1);
    }

    void loadThroughTheDialog()
    {
        fillCollection(3);
        const QStringList before = names();
        QDir().mkpath(home->path("a"));
        const QString path = writeReference("a/b.tkvc");
        QVERIFY(!path.isEmpty());
        // Empties the list so that the names compared afterwards can only come from the file.
        resetCollection(window);

        ModalScript script;
        script.then(openDialog(ModalScript::chooseFile(path)));
        script.start();
        load();
        QVERIFY(script.finished());
        QCOMPARE(names(), before);
        QVERIFY(!list->modified);
        QCOMPARE(window->fileName, path);
        // An absolute path chosen in the dialog appears in the title unchanged.
        QCOMPARE(window->windowTitle(), title(path));

        // A name given relative to the working folder is kept as given, folder and all.
        QVERIFY(window->loadFile(QStringLiteral("a/b.tkvc")));
        QCOMPARE(window->windowTitle(), title("a/b.tkvc"));
    }

    // After a failed load the list belongs to no file: a save asks for a name and the file that
    // was open before stays as it was.
    void missingFileLeavesAnUntitledEmptyCollection()
    {
        fillCollection(2);
        const QString good = writeReference("good.tkvc");
        const QByteArray goodBytes = fileBytes(good);
        QVERIFY(window->loadFile(good));
        // An unsaved change on top of the loaded file, so that the failed load visibly drops it.
        list->addTexture(programA, 1);
        QVERIFY(!window->loadFile(home->path("nothing-here.tkvc")));
        // The failed load leaves an empty, unmodified and untitled list rather than the previous
        // one.
        QCOMPARE(list->count(), 0);
        QVERIFY(window->fileName.isEmpty());
        QVERIFY(!list->modified);
        QCOMPARE(window->windowTitle(), title("Untitled"));

        ModalScript script;
        script.then(saveDialog(ModalScript::cancelDialog()));
        script.start();
        // With no name, Save opens the save dialog; good.tkvc is not written without being chosen.
        window->saveAction->trigger();
        QVERIFY(script.finished());
        QCOMPARE(fileBytes(good), goodBytes);
    }

    void damagedFileKeepsWhatWasReadUntitledAndShowsTheError()
    {
        fillCollection(3);
        const QStringList all = names();
        const QString good = writeReference("good.tkvc");
        const QString damaged = home->path("damaged.tkvc");
        const QByteArray bytes = fileBytes(good);
        // The damaged copy lacks the last 5 bytes, which cuts into the third item, so two of three
        // are read.
        writeBytes(damaged, bytes.left(bytes.size() - 5));
        QVERIFY(window->loadFile(good));

        ModalScript script;
        // The error shows the path between quotes after a blank line.
        script.then(openDialog(ModalScript::chooseFile(damaged)))
            .then(errorBox("Could not load Texture Collection file\n\n'" + damaged + "'"));
        // Queued now, answered later: Save on the untitled list opens the dialog at the current
        // folder, which init set to home.
        script.then(saveDialog(ModalScript::cancelDialog(), QDir::currentPath()));
        script.start();
        load();
        QCOMPARE(names(), all.mid(0, 2));
        QVERIFY(window->fileName.isEmpty());
        // The list holds what was read yet belongs to no file, so it counts as modified.
        QVERIFY(list->modified);
        QCOMPARE(window->windowTitle(), title("Untitled", true));

        window->saveAction->trigger();
        QVERIFY(script.finished());
        // Neither file was touched by the load or the cancelled save.
        QCOMPARE(fileBytes(good), bytes);
        QCOMPARE(fileBytes(damaged), bytes.left(bytes.size() - 5));
    }

    void extensionRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        // .tkvc is added only when the last component has no extension: a dot in a folder name
        // does not count, while a trailing dot does.
        QTest::newRow("no extension") << "collection" << "collection.tkvc";
        QTest::newRow("other extension") << "pics.old" << "pics.old";
        QTest::newRow("dot in the folder") << "a.b/collection" << "a.b/collection.tkvc";
        QTest::newRow("trailing dot") << "name." << "name.";
        QTest::newRow("own extension") << "mine.tkvc" << "mine.tkvc";
    }
    void extensionRule()
    {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QDir().mkpath(home->path("a.b"));
        const QString expected = home->path(saved);
        // Rows share the home folder, so the file is removed first; its existence afterwards
        // proves this save wrote it.
        QFile::remove(expected);
        fillCollection(1);

        ModalScript script;
        script.then(saveDialog(ModalScript::chooseFile(home->path(typed))));
        script.start();
        QVERIFY(invoke("saveAs"));
        QVERIFY(script.finished());
        QCOMPARE(window->fileName, expected);
        QVERIFY(QFile::exists(expected));
        QVERIFY(!list->modified);
        QCOMPARE(window->windowTitle(), title(expected));
    }

    void overwriteQuestionGoesBackToTheDialog()
    {
        fillCollection(2);
        const QString first = home->path("first.tkvc");
        window->fileName = first;
        const QString existing = home->path("collection.tkvc");
        writeBytes(existing, "old contents");

        // Cancel (Enter) reopens the dialog at the old name; cancelling that ends the save.
        {
            ModalScript script;
            // Typing collection gives collection.tkvc, which exists; each dialog here must propose
            // first, the name held before.
            script.then(saveDialog(ModalScript::chooseFile(home->path("collection")), first))
                .then(overwriteQuestion(existing, pressReturn))
                .then(saveDialog(ModalScript::cancelDialog(), first));
            script.start();
            // saveAs returns false when the user gives up, and the file name stays first.
            QVERIFY(!invoke("saveAs"));
            QVERIFY(script.finished());
        }
        // The existing file keeps its contents: nothing was written before overwriting was
        // confirmed.
        QCOMPARE(fileBytes(existing), QByteArray("old contents"));
        QCOMPARE(window->fileName, first);
        QVERIFY(list->modified);

        {
            ModalScript script;
            // Cancel in the question also reopens the dialog; choosing the same name again and
            // Overwrite writes it.
            script.then(saveDialog(ModalScript::chooseFile(home->path("collection"))))
                .then(overwriteQuestion(existing, click("&Cancel")))
                .then(saveDialog(ModalScript::chooseFile(home->path("collection"))))
                .then(overwriteQuestion(existing, click("&Overwrite")));
            script.start();
            QVERIFY(invoke("saveAs"));
            QVERIFY(script.finished());
        }
        QCOMPARE(window->fileName, existing);
        // The overwritten file holds exactly what the plain writer produces for this list.
        QCOMPARE(fileBytes(existing), fileBytes(writeReference("reference.tkvc")));
    }

    void saveWithoutNameIsSaveAs()
    {
        fillCollection(1);
        ModalScript script;
        script.then(saveDialog(ModalScript::cancelDialog()));
        script.start();
        // Save without a name acts as Save As: cancelling its dialog returns false and keeps the
        // flag set.
        QVERIFY(!invoke("save"));
        QVERIFY(script.finished());
        QVERIFY(list->modified);
    }

    void savedFileHasTheCollectionFormat()
    {
        fillCollection(3);
        const QByteArray expected = fileBytes(writeReference("reference.tkvc"));
        const QString path = home->path("saved.tkvc");
        window->fileName = path;
        QVERIFY(invoke("save"));
        // Byte for byte the same as the plain writer, so save adds nothing of its own to the
        // format.
        QCOMPARE(fileBytes(path), expected);
        QVERIFY(!list->modified);
        QCOMPARE(window->windowTitle(), title(path));
        // No temporary file is left beside it.
        QCOMPARE(QDir(home->dir.path()).entryList({"saved.tkvc*"}, QDir::Files), QStringList{"saved.tkvc"});
    }

    void nameOutsideTheLocalEncoding()
    {
        fillCollection(2);
        const QStringList before = names();
        // Cyrillic, currency, accented and CJK characters in one name, which a save and a load
        // must keep in full.
        const QString path = home->path(QStringLiteral("Текстуры €ñ 漢字.tkvc"));
        window->fileName = path;
        QVERIFY(invoke("save"));
        QVERIFY(QFileInfo::exists(path));
        resetCollection(window);
        QVERIFY(window->loadFile(path));
        // The reload gives back the same names, programs and counts, and the title shows the name
        // unchanged.
        QCOMPARE(names(), before);
        QCOMPARE(window->windowTitle(), title(path));
    }

    void failedSaveSaysWhyAndLeavesTheOldFile_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<QString>("reason");
        // The reasons are the C library's texts for these errors, shown after the path and a blank
        // line.
        QTest::newRow("disk full while writing") << true << "File too large";
        QTest::newRow("folder gone") << false << "No such file or directory";
    }
    void failedSaveSaysWhyAndLeavesTheOldFile()
    {
        QFETCH(bool, diskFull);
        QFETCH(QString, reason);
        const QString folder = home->path(diskFull ? "full" : "gone");
        QDir().mkpath(folder);
        const QString path = folder + "/kept.tkvc";
        fillCollection(1);
        window->fileName = path;
        // A first save creates the file whose contents must survive the failing saves.
        QVERIFY(invoke("save"));
        const QByteArray old = fileBytes(path);
        QVERIFY(!old.isEmpty());
        fillCollection(4);
        // Removing the folder also removes the saved file, so in this row the old file reads as
        // empty.
        if (!diskFull)
            QVERIFY(QDir(folder).removeRecursively());

        // Runs `action` while saving must fail.
        const auto whileSavingFails = [&](const std::function<void()> &action) {
            if (diskFull)
                whileDiskFull(64, action);  // full part-way through the new file
            else
                action();
        };
        const ModalScript::Step saveFailed =
            errorBox("Could not save Texture Collection file\n\n'" + path + "'\n\n" + reason);
        const auto keptAsItWas = [&] {
            // Full disk: the old file and no stray file beside it; folder gone: no file and, the
            // folder missing, no entries either.
            QCOMPARE(fileBytes(path), diskFull ? old : QByteArray());
            QVERIFY(list->modified);
            QCOMPARE(window->windowTitle(), title(path, true));
            QCOMPARE(QDir(folder).entryList(QDir::Files), diskFull ? QStringList{"kept.tkvc"} : QStringList());
        };

        bool saved = true;
        {
            ModalScript script;
            script.then(saveFailed);
            script.start();
            // The failing save must show the error box and return false.
            whileSavingFails([&] { saved = invoke("save"); });
            QVERIFY(script.finished());
        }
        QVERIFY(!saved);
        keptAsItWas();

        // Asked for by the close question, the failing save says so, keeps the window open and
        // stores nothing.
        const QString settings = configurationFilePath();
        // Removed first, so that its absence afterwards shows the refused close stored no
        // settings.
        QFile::remove(settings);
        bool closed = true;
        {
            ModalScript script;
            // On close the question has three buttons, Yes by default and Cancel on Escape; Yes
            // starts the save that fails.
            script.then(question(saveQuestion, {"&Yes", "&No", "Cancel"}, "&Yes", "Cancel", click("&Yes")))
                .then(saveFailed);
            script.start();
            whileSavingFails([&] {
                QCloseEvent event;
                QApplication::sendEvent(window, &event);
                // An ignored close event means the window stays open.
                closed = event.isAccepted();
            });
            QVERIFY(script.finished());
        }
        QVERIFY(!closed);
        QVERIFY(window->isVisible());
        QVERIFY(!QFile::exists(settings));
        keptAsItWas();
    }

    // A folder that takes no new file cannot hold the temporary file of a safe replace; a file
    // there that may be written is written in place, but only once the new contents are sure to
    // fit: on a full disk the old file stays as it was and the save says why.
    void readOnlyFolderWithWritableFileIsSavedInPlace_data()
    {
        QTest::addColumn<int>("oldItems");
        QTest::addColumn<int>("newItems");
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("shorter, so that it must also be cut short") << 3 << 1 << false;
        QTest::newRow("longer") << 1 << 5 << false;
        QTest::newRow("longer, on a full disk") << 1 << 5 << true;
    }
    void readOnlyFolderWithWritableFileIsSavedInPlace()
    {
        QFETCH(int, oldItems);
        QFETCH(int, newItems);
        QFETCH(bool, diskFull);
        QTemporaryDir locked;
        // The folder is made read-only later, after the first save has created the file there.
        const QString path = locked.filePath("kept.tkvc");
        fillCollection(oldItems);
        window->fileName = path;
        QVERIFY(invoke("save"));
        // The file itself stays writable while its folder takes no new file.
        QVERIFY(letEveryoneWrite(path));
        const QByteArray old = fileBytes(path);
        resetCollection(window);
        fillCollection(newItems);
        // What the new contents must be, written into home rather than the locked folder.
        const QByteArray expected = fileBytes(writeReference("reference.tkvc"));
        window->fileName = path;
        // Sets the name again after resetting the list, and the title to match.
        window->updateTitle();

        bool saved = !diskFull;
        ModalScript script;
        if (diskFull)
            script.then(errorBox("Could not save Texture Collection file\n\n'" + path + "'\n\nFile too large"));
        script.start();
        const auto save = [&] { saved = invoke("save"); };
        // whileFolderReadOnly returns false when the folder cannot be made read-only, and the row
        // is then skipped.
        if (!whileFolderReadOnly(locked.path(), [&] {
                // The limit lies halfway between the old and the new size: old 100 and new 300
                // bytes give 100 + 200 / 2 = 200, so the old contents fit but the new ones cannot.
                if (diskFull)
                    whileDiskFull(rlim_t(old.size() + (expected.size() - old.size()) / 2), save);
                else
                    save();
            }))
            QSKIP(readOnlyFolderSkip);
        QVERIFY(script.finished());
        QCOMPARE(script.seen.size(), diskFull ? 1 : 0);
        QCOMPARE(saved, !diskFull);
        // Shorter new contents must also cut the file, so it equals the new bytes exactly; on the
        // full disk it keeps the old ones.
        QCOMPARE(fileBytes(path), diskFull ? old : expected);
        QCOMPARE(list->modified, diskFull);
        QCOMPARE(window->windowTitle(), title(path, diskFull));
        // Only the file itself is in the folder: no temporary file was left.
        QCOMPARE(QDir(locked.path()).entryList(QDir::Files), QStringList{"kept.tkvc"});
    }

    // Only regular files are collection files. What else stands in the way of a save is neither
    // written into nor replaced, and the save says why; loading it fails at once, also from the
    // command line, without waiting on a FIFO for a writer.
    void whatIsNoRegularFileIsNeitherReadNorWritten_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QString>("reason");
        // Each row makes the given kind of file at odd.tkvc, or at elsewhere with odd.tkvc a
        // symbolic link to it.
        QTest::newRow("FIFO") << int(SpecialFile::Fifo) << false << "Not a regular file";
        QTest::newRow("socket") << int(SpecialFile::Socket) << false << "Not a regular file";
        QTest::newRow("device") << int(SpecialFile::Device) << false << "Not a regular file";
        QTest::newRow("folder") << int(SpecialFile::Folder) << false << "Is a directory";
        QTest::newRow("link to a FIFO") << int(SpecialFile::Fifo) << true << "Not a regular file";
    }
    void whatIsNoRegularFileIsNeitherReadNorWritten()
    {
        QFETCH(int, kind);
        QFETCH(bool, throughLink);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath("odd.tkvc");
        const QString target = throughLink ? dir.filePath("elsewhere") : path;
        if (!makeSpecialFile(SpecialFile(kind), target))
            QSKIP("only the superuser makes devices");
        if (throughLink)
            QVERIFY(QFile::link(target, path));
        // The file type bits, compared afterwards to show the save neither replaced nor rewrote
        // the target.
        const mode_t type = fileType(target);
        fillCollection(2);
        window->fileName = path;

        ModalScript script;
        script.then(errorBox("Could not save Texture Collection file\n\n'" + path + "'\n\n" + reason));
        script.start();
        bool saved = true;
        {
            // The watch covers the save; waited() must stay false, so nothing was held up at the
            // FIFO.
            const FifoWatch watch(target);
            saved = invoke("save");
            QVERIFY(!watch.waited());
        }
        QVERIFY(script.finished());
        QVERIFY(!saved);
        QVERIFY(list->modified);
        QCOMPARE(window->fileName, path);
        QCOMPARE(fileType(target), type);
        // The link stays a link and the target keeps its type.
        QCOMPARE(fileType(path), throughLink ? mode_t(S_IFLNK) : type);

        QByteArray program("tkelvane");
        QByteArray argument = filename::encode(path);
        // An argument list as a process receives it, with the path in the file system's encoding
        // and a closing null.
        char *argv[] = {program.data(), argument.data(), nullptr};
        // Appended to the same script; the command-line load reports its failure in a box whose
        // buttons are not checked.
        script.then(errorBox("Could not load Texture Collection file\n\n'" + path + "'", false));
        {
            const FifoWatch watch(target);
            window->loadCommandLineFile(2, argv);
            QVERIFY(!watch.waited());
        }
        QVERIFY(script.finished());
        // No item is read from what is not a regular file.
        QCOMPARE(list->count(), 0);
        QCOMPARE(fileType(target), type);
    }

    // A Save As that fails leaves the Collection under its previous name: the title and the next
    // Save agree on it.
    void failedSaveAsKeepsThePreviousName()
    {
        fillCollection(1);
        const QString previous = home->path("previous.tkvc");
        window->fileName = previous;
        QVERIFY(invoke("save"));
        fillCollection(2);
        // A path in a folder that does not exist, so the save fails with No such file or
        // directory.
        const QString refused = home->path("gone/refused.tkvc");

        ModalScript script;
        script.then(saveDialog(ModalScript::chooseFile(refused), previous))
            .then(errorBox("Could not save Texture Collection file\n\n'" + refused
                           + "'\n\nNo such file or directory"));
        script.start();
        QVERIFY(!invoke("saveAs"));
        QVERIFY(script.finished());
        QCOMPARE(window->fileName, previous);
        // Name and title still say previous, with a star as the new items are unsaved.
        QCOMPARE(window->windowTitle(), title(previous, true));

        // Save uses previous without a dialog, so only the two earlier steps were seen.
        QVERIFY(invoke("save"));
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(fileBytes(previous), fileBytes(writeReference("reference.tkvc")));
        QCOMPARE(window->windowTitle(), title(previous));
    }

    // The save dialog cannot show a name that is not UTF-8, but gives back what it was given:
    // accepted as it opened, it names the same file, which is asked about and written. It never
    // comes back with a longer name.
    void saveAsFromANameThatIsNotUtf8()
    {
        fillCollection(2);
        const QByteArray bytes = fileBytes(writeReference("reference.tkvc"));
        QTemporaryDir start;
        // The name ends in a byte that is not valid UTF-8 on its own, so it is made with the C
        // library.
        const QByteArray latin1 = filename::encode(start.path()) + "/caf\xE9.tkvc";
        // The toolkit cannot remove it with the folder.
        const auto removeLatin1 = qScopeGuard([&] { unlink(latin1.constData()); });
        FILE *file = fopen(latin1.constData(), "wb");
        QVERIFY(file);
        QCOMPARE(fwrite("old", 1, 3, file), size_t(3));
        QCOMPARE(fclose(file), 0);
        // The window gets the decoded name; the checks below read the file back through the raw
        // bytes.
        const QString name = filename::decode(latin1);
        window->fileName = name;

        ModalScript script;
        // The dialog is accepted as opened, with the name it was given.
        script.then(saveDialog([](QWidget *w) { static_cast<QDialog *>(w)->accept(); }))
            .then(overwriteQuestion(name, click("&Overwrite")));
        script.start();
        QVERIFY(invoke("saveAs"));
        QVERIFY(script.finished());
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(window->fileName, name);
        QVERIFY(!list->modified);
        file = fopen(latin1.constData(), "rb");
        QVERIFY(file);
        // One byte more than expected is asked for: reading exactly bytes.size() proves the file
        // is no longer than the new contents.
        QByteArray read(bytes.size() + 1, '\0');
        QCOMPARE(fread(read.data(), 1, size_t(read.size()), file), size_t(bytes.size()));
        fclose(file);
        QCOMPARE(read.left(bytes.size()), bytes);
    }

    // Start-up opens the first argument that the application object left, as the file system
    // spells it: a name that is not UTF-8 opens its own file, and a save writes that file.
    void commandLineFile_data()
    {
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("saveAsks");
        // Rows: a name that is not UTF-8, the same word in UTF-8, and a file that does not exist.
        QTest::newRow("Latin-1 name") << QByteArray("caf\xE9.tkvc") << true << false;
        QTest::newRow("UTF-8 name") << QByteArray("caf\xC3\xA9.tkvc") << true << false;
        QTest::newRow("missing file") << QByteArray("nothing-here.tkvc") << false << true;
    }
    void commandLineFile()
    {
        QFETCH(QByteArray, argument);
        QFETCH(bool, exists);
        QFETCH(bool, saveAsks);
        fillCollection(2);
        const QStringList stored = names();
        const QByteArray bytes = fileBytes(writeReference("reference.tkvc"));
        QTemporaryDir start;
        // The argument is relative, so it resolves in this new folder.
        QDir::setCurrent(start.path());
        if (exists) {
            // Made under its own bytes: the toolkit's file classes cannot spell such a name.
            FILE *file = fopen(argument.constData(), "wb");
            QVERIFY(file);
            QCOMPARE(fwrite(bytes.constData(), 1, size_t(bytes.size()), file), size_t(bytes.size()));
            QCOMPARE(fclose(file), 0);
        }
        resetCollection(window);
        const QString name = filename::decode(argument);

        QByteArray program("tkelvane");
        QByteArray second = filename::encode(home->path("reference.tkvc"));
        // Two file arguments; only the first may be opened, which the missing row shows by ending
        // with an empty list though the second file exists.
        char *argv[] = {program.data(), argument.data(), second.data(), nullptr};
        ModalScript script;
        if (!exists) {
            script.then(errorBox("Could not load Texture Collection file\n\n'" + name + "'", false));
        }
        script.start();
        window->loadCommandLineFile(3, argv);
        QVERIFY(script.finished());
        QCOMPARE(names(), exists ? stored : QStringList());
        // The name is kept in its decoded form, the one the title and Save use.
        QCOMPARE(window->fileName, exists ? name : QString());
        QVERIFY(!list->modified);

        // Save: a dialog for a name, or the file itself rewritten as it was read.
        list->modified = true;
        if (saveAsks)
            script.then(saveDialog(ModalScript::cancelDialog()));
        window->saveAction->trigger();
        QVERIFY(script.finished());
        // Save on a loaded file rewrites it without a dialog and clears the flag; without a name
        // the dialog is cancelled and the flag stays.
        QCOMPARE(list->modified, saveAsks);
        if (exists) {
            // Nothing was written under another name (counted by the C++ library: the toolkit
            // cannot list a name that is not UTF-8).
            const std::filesystem::directory_iterator files(filename::encode(start.path()).toStdString());
            // Exactly one entry: the file that was read, rewritten in place.
            QCOMPARE(std::distance(begin(files), end(files)), 1);
            FILE *file = fopen(argument.constData(), "rb");
            QVERIFY(file);
            QByteArray read(bytes.size() + 1, '\0');
            // Reads one byte more than expected, so a count of exactly bytes.size() proves the
            // length.
            QCOMPARE(fread(read.data(), 1, size_t(read.size()), file), size_t(bytes.size()));
            fclose(file);
            QCOMPARE(read.left(bytes.size()), bytes);
            // The toolkit could not remove it with the folder.
            QCOMPARE(unlink(argument.constData()), 0);
        }
    }
};

QTEST_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
