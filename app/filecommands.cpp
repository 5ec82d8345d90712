// The main window's collection file commands: load, save and save under a new name.
#include "browserwindow.h"
#include "mainwindow.h"

#include "storage/collectionfile.h"
#include "storage/filename.h"
#include "storage/safefile.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace {

const char collectionExtension[] = ".tkvc";

// A name whose last part has no extension gets ".tkvc". Only '.', '/' and ':' count, so a dot in
// a folder name does not, and a name ending in a dot keeps it.
QString withCollectionExtension(const QString &name)
{
    static const QRegularExpression separators(QStringLiteral("[./:]"));
    const int last = name.lastIndexOf(separators);
    if (last < 0 || name.at(last) != QLatin1Char('.'))
        return name + QLatin1String(collectionExtension);
    return name;
}

// The Collection as the bytes of a collection file; empty when the writer failed.
QByteArray collectionBytes(KVBrowserWindow *collection)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    if (!stream)
        return QByteArray();
    const bool written = collection->writeCollection(stream) == 1;
    const bool closed = fclose(stream) == 0;
    QByteArray bytes;
    if (written && closed)
        bytes = QByteArray(buffer, qsizetype(size));
    free(buffer);
    return bytes;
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
    FILE *file = collectionfile::open(name, false);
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
    // The toolkit's files cannot be given a name that is not UTF-8 (one from the command line):
    // such a file is read, but written only under a name chosen anew, never under another's.
    if (fileName.isEmpty() || !filename::toolkitSpells(fileName))
        return saveAs();

    const bool wasModified = collection->modified;
    // The writer clears the flag once every chunk is written; the Collection is only saved once
    // the file has really been replaced.
    const QByteArray bytes = collectionBytes(collection);
    QString reason = tr("The collection could not be written.");
    if (bytes.isEmpty() || !safefile::replace(fileName, bytes, &reason)) {
        collection->modified = wasModified;
        QMessageBox::critical(this, productName(),
                              tr("Could not save Texture Collection file\n\n'%1'\n\n%2").arg(fileName, reason),
                              QMessageBox::Ok);
        return false;
    }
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
        if (QFile::exists(name)) {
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

        fileName = name;
        return save();
    }
}
