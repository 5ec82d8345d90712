// The collection file commands: the questions and dialogs of load, save and save as, the
// extension rule, the error box, the title, and saves that fail without harming the old file.
#include "appfixture.h"
#include "modalscript.h"

#include <QCloseEvent>
#include <QDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

const QString saveQuestion =
    QStringLiteral("Current texture Collection has not been saved.\nDo you want to save it ?");

ModalScript::Step loadQuestion(std::function<void(QMessageBox *)> answer)
{
    return question(saveQuestion, {"&Yes", "&No"}, "&No", QString(), answer);
}

ModalScript::Step overwriteQuestion(const QString &name, std::function<void(QMessageBox *)> answer)
{
    return question("Specified file already exists\n'" + name + "'\n\nAre you sure you want to overwrite it ?",
                    {"&Overwrite", "&Cancel"}, "&Cancel", QString(), answer);
}

void pressReturn(QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); }
std::function<void(QMessageBox *)> click(const QString &text)
{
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

ModalScript::Step saveDialog(ModalScript::Step then, const QString &startsAt = QString())
{
    return [then, startsAt](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select file to save texture Collection to"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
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
    bool invoke(const char *slot)
    {
        bool result = false;
        QMetaObject::invokeMethod(window, slot, Q_RETURN_ARG(bool, result));
        return result;
    }
    void load() { QMetaObject::invokeMethod(window, "load"); }

    void fillCollection(int count)
    {
        for (int i = 0; i < count; ++i)
            list->addTexture(i % 2 ? programB : programA, 3 + i);
    }
    QStringList names() const
    {
        QStringList result;
        for (int row = 0; row < list->count(); ++row)
            result << list->item(row)->text() + "/" + list->iconAt(row)->program + "/"
                          + QString::number(list->iconAt(row)->baseCount);
        return result;
    }
    QString title(const QString &name, bool modified = false) const
    {
        return "[" + name + (modified ? "*" : "") + "] - Tavrel Kelvane";
    }

    // A file holding the present Collection, written the plain way.
    QString writeReference(const QString &name)
    {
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
        QDir::setCurrent(home->dir.path());
    }

    void loadAsksFirstAndEnterMeansNo()
    {
        fillCollection(2);
        ModalScript script;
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
        script.then(loadQuestion(click("&Yes"))).then(saveDialog(ModalScript::cancelDialog()));
        script.start();
        load();
        // The save was cancelled: no open dialog follows and nothing changed.
        QVERIFY(script.finished());
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(list->count(), 1);
        QVERIFY(list->modified);
        QVERIFY(window->fileName.isEmpty());
    }

    void modifiedButEmptyIsNotAsked()
    {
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
        resetCollection(window);

        ModalScript script;
        script.then(openDialog(ModalScript::chooseFile(path)));
        script.start();
        load();
        QVERIFY(script.finished());
        QCOMPARE(names(), before);
        QVERIFY(!list->modified);
        QCOMPARE(window->fileName, path);
        QCOMPARE(window->windowTitle(), title(path));

        // A name given relative to the working folder is kept as given, folder and all.
        QVERIFY(window->loadFile(QStringLiteral("a/b.tkvc")));
        QCOMPARE(window->windowTitle(), title("a/b.tkvc"));
    }

    void missingFileEmptiesTheCollectionOnly()
    {
        fillCollection(2);
        const QString good = writeReference("good.tkvc");
        QVERIFY(window->loadFile(good));
        QVERIFY(!window->loadFile(home->path("nothing-here.tkvc")));
        QCOMPARE(list->count(), 0);
        QCOMPARE(window->fileName, good);
        QVERIFY(!list->modified);
        QCOMPARE(window->windowTitle(), title(good));
    }

    void damagedFileKeepsWhatWasReadAndShowsTheError()
    {
        fillCollection(3);
        const QStringList all = names();
        const QString good = writeReference("good.tkvc");
        const QString damaged = home->path("damaged.tkvc");
        const QByteArray bytes = fileBytes(good);
        writeBytes(damaged, bytes.left(bytes.size() - 5));
        QVERIFY(window->loadFile(good));

        ModalScript script;
        script.then(openDialog(ModalScript::chooseFile(damaged))).then([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->windowTitle(), QStringLiteral("Tavrel Kelvane"));
            QCOMPARE(box->text(), "Could not load Texture Collection file\n\n'" + damaged + "'");
            QCOMPARE(box->standardButtons(), QMessageBox::Ok);
            QTest::keyClick(box, Qt::Key_Return);
        });
        script.start();
        load();
        QVERIFY(script.finished());
        QCOMPARE(names(), all.mid(0, 2));
        QCOMPARE(window->fileName, good);
        QCOMPARE(window->windowTitle(), title(good, true));
    }

    void extensionRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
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
            script.then(saveDialog(ModalScript::chooseFile(home->path("collection")), first))
                .then(overwriteQuestion(existing, pressReturn))
                .then(saveDialog(ModalScript::cancelDialog(), first));
            script.start();
            QVERIFY(!invoke("saveAs"));
            QVERIFY(script.finished());
        }
        QCOMPARE(fileBytes(existing), QByteArray("old contents"));
        QCOMPARE(window->fileName, first);
        QVERIFY(list->modified);

        {
            ModalScript script;
            script.then(saveDialog(ModalScript::chooseFile(home->path("collection"))))
                .then(overwriteQuestion(existing, click("&Cancel")))
                .then(saveDialog(ModalScript::chooseFile(home->path("collection"))))
                .then(overwriteQuestion(existing, click("&Overwrite")));
            script.start();
            QVERIFY(invoke("saveAs"));
            QVERIFY(script.finished());
        }
        QCOMPARE(window->fileName, existing);
        QCOMPARE(fileBytes(existing), fileBytes(writeReference("reference.tkvc")));
    }

    void saveWithoutNameIsSaveAs()
    {
        fillCollection(1);
        ModalScript script;
        script.then(saveDialog(ModalScript::cancelDialog()));
        script.start();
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
        const QString path = home->path(QStringLiteral("Текстуры €ñ 漢字.tkvc"));
        window->fileName = path;
        QVERIFY(invoke("save"));
        QVERIFY(QFileInfo::exists(path));
        resetCollection(window);
        QVERIFY(window->loadFile(path));
        QCOMPARE(names(), before);
        QCOMPARE(window->windowTitle(), title(path));
    }

    void failedSaveLeavesTheOldFile_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("read-only folder") << true;
        QTest::newRow("disk full while writing") << false;
    }
    void failedSaveLeavesTheOldFile()
    {
        QFETCH(bool, readOnlyFolder);
        const QString folder = home->path(readOnlyFolder ? "locked" : "full");
        QDir().mkpath(folder);
        const QString path = folder + "/kept.tkvc";
        fillCollection(1);
        window->fileName = path;
        QVERIFY(invoke("save"));
        const QByteArray old = fileBytes(path);
        QVERIFY(!old.isEmpty());
        // The file itself stays writable by anyone: only a write in place could still go through.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther));
        fillCollection(4);

        // Runs `action` while saving into the folder must fail.
        const auto whileSavingFails = [&](const std::function<void()> &action) {
            if (readOnlyFolder) {
                chmod(QFile::encodeName(home->dir.path()).constData(), 0755);
                chmod(QFile::encodeName(folder).constData(), 0555);
                // The superuser writes anywhere: make the attempt as an ordinary user.
                const bool root = geteuid() == 0;
                QVERIFY(!root || seteuid(65534) == 0);
                action();
                QVERIFY(!root || seteuid(0) == 0);
                chmod(QFile::encodeName(folder).constData(), 0755);
            } else {
                // A file size limit fills the "disk" part-way through the new file.
                signal(SIGXFSZ, SIG_IGN);
                rlimit normal{};
                getrlimit(RLIMIT_FSIZE, &normal);
                rlimit small = normal;
                small.rlim_cur = 64;
                setrlimit(RLIMIT_FSIZE, &small);
                action();
                setrlimit(RLIMIT_FSIZE, &normal);
            }
        };

        bool saved = true;
        whileSavingFails([&] { saved = invoke("save"); });
        QVERIFY(!saved);
        QCOMPARE(fileBytes(path), old);
        QVERIFY(list->modified);
        QCOMPARE(window->windowTitle(), title(path, true));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"kept.tkvc"});

        // Asked for by the close question, the failing save keeps the window open and stores
        // nothing.
        const QString settings = configurationFilePath();
        QFile::remove(settings);
        bool closed = true;
        {
            ModalScript script;
            script.then(question(saveQuestion, {"&Yes", "&No", "Cancel"}, "&Yes", "Cancel", click("&Yes")));
            script.start();
            whileSavingFails([&] {
                QCloseEvent event;
                QApplication::sendEvent(window, &event);
                closed = event.isAccepted();
            });
            QVERIFY(script.finished());
        }
        QVERIFY(!closed);
        QVERIFY(window->isVisible());
        QVERIFY(!QFile::exists(settings));
        QCOMPARE(fileBytes(path), old);
        QVERIFY(list->modified);
    }
};

QTEST_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
