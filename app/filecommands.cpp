// The main window's collection file commands: load, save and save under a new name.
#include "browserwindow.h"
#include "mainwindow.h"

#include "storage/collectionfile.h"
#include "storage/filename.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <sys/stat.h>

namespace {

const char collectionExtension[] = ".tkvc";

// A name whose last part has no extension gets ".tkvc". Only '.', '/' and ':' count, so a dot in
// a folder name does not, and a name ending in a dot keeps it. Looked for one character at a time:
// a name from the command line may hold halves of characters, which no pattern matches in.
QString withCollectionExtension(const QString &name)
{
    for (qsizetype at = name.size() - 1; at >= 0; --at) {
        const QChar c = name.at(at);
        if (c == QLatin1Char('.'))
            return name;
        if (c == QLatin1Char('/') || c == QLatin1Char(':'))
            break;
    }
    return name + QLatin1String(collectionExtension);
}

// True when the file system has a file of that name (links followed).
bool fileExists(const QString &name)
{
    struct stat info;
    return stat(filename::encode(name).constData(), &info) == 0;
}

// Writes the Collection to the file `name` (see collectionfile::save); a failure is reported in the
// error box with its reason and leaves the modified flag as it was.
bool writeCollectionFile(KVMainWindow *window, const QString &name)
{
    QString reason;
    if (!window->collection->saveCollection(name, &reason)) {
        QMessageBox::critical(window, KVMainWindow::productName(),
                              KVMainWindow::tr("Could not save Texture Collection file\n\n'%1'\n\n%2").arg(name, reason),
                              QMessageBox::Ok);
        return false;
    }
    return true;
}

void reportLoadFailure(KVMainWindow *window, const QString &name)
{
    QMessageBox::critical(window, KVMainWindow::productName(),
                          KVMainWindow::tr("Could not load Texture Collection file\n\n'%1'").arg(name),
                          QMessageBox::Ok);
}

} // namespace

void KVMainWindow::load()
{
    if (collection->modified && collection->count() > 0) {
        QMessageBox question(QMessageBox::Information, productName(),
                             tr("Current texture Collection has not been saved.\nDo you want to save it ?"),
                             QMessageBox::NoButton, this);
        QPushButton *yes = question.addButton(tr("&Yes"), QMessageBox::ActionRole);
        QPushButton *no = question.addButton(tr("&No"), QMessageBox::ActionRole);
        question.setDefaultButton(no);
        question.exec();
        if (question.clickedButton() == yes && !save())
            return;
    }

    const QString name = QFileDialog::getOpenFileName(
        this, tr("Select texture Collection file to load"), fileName,
        tr("%1 Texture Collection   (*.tkvc);;All files   (*.*)").arg(productName()));
    if (name.isEmpty())
        return;
    if (!loadFile(name))
        reportLoadFailure(this, name);
}

bool KVMainWindow::loadFile(const QString &name)
{
    // Emptied first, whatever follows: a damaged file leaves the items read before the damage.
    collection->clear();
    FILE *file = collectionfile::open(name);
    const bool read = file && collection->readCollection(file) == 1;
    if (file)
        fclose(file);
    if (read) {
        fileName = name;
    } else {
        // What the list holds now is neither that file nor the previous one: a save must ask for
        // a name rather than overwrite either. Only items saved from the damage are worth keeping.
        fileName.clear();
        collection->modified = collection->count() > 0;
    }
    updateTitle();
    return read;
}

void KVMainWindow::loadCommandLineFile(int argc, char *argv[])
{
    if (argc < 2)
        return;
    // Taken as the file system spells it, so that a name that is not UTF-8 opens its own file.
    const QString name = filename::decode(QByteArray(argv[1]));
    if (!loadFile(name))
        reportLoadFailure(this, name);
}

bool KVMainWindow::save()
{
    // A name that is not UTF-8 (one from the command line) is written as the file system spells
    // it, like any other: the file that was read.
    if (fileName.isEmpty())
        return saveAs();
    if (!writeCollectionFile(this, fileName))
        return false;
    updateTitle();
    return true;
}

bool KVMainWindow::saveAs()
{
    for (;;) {
        const QString chosen = QFileDialog::getSaveFileName(
            this, tr("Select file to save texture Collection to"), fileName,
            tr("%1 Texture Collection   (*.tkvc)").arg(productName()), nullptr,
            QFileDialog::DontConfirmOverwrite);
        if (chosen.isEmpty())
            return false;

        const QString name = withCollectionExtension(chosen);
        if (fileExists(name)) {
            QMessageBox question(QMessageBox::Information, productName(),
                                 tr("Specified file already exists\n'") + name
                                     + tr("'\n\nAre you sure you want to overwrite it ?"),
                                 QMessageBox::NoButton, this);
            QPushButton *overwrite = question.addButton(tr("&Overwrite"), QMessageBox::ActionRole);
            QPushButton *cancel = question.addButton(tr("&Cancel"), QMessageBox::ActionRole);
            question.setDefaultButton(cancel);
            question.exec();
            if (question.clickedButton() != overwrite)
                continue;
        }

        // The name becomes the Collection's only once the Collection is written under it: after
        // a failed save the title and the next Save still name the previous file.
        if (!writeCollectionFile(this, name))
            return false;
        fileName = name;
        updateTitle();
        return true;
    }
}
