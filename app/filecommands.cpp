// The main window's collection file commands: load, save and save under a new name.
#include "browserwindow.h"
#include "mainwindow.h"

#include "storage/collectionfile.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstdio>
#include <unistd.h>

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

// Writes the Collection into `file` through a temporary file in the same folder, which replaces
// the file only when every byte is on disk: a failed save leaves the previous file as it was.
bool writeCollectionFile(KVBrowserWindow *collection, QSaveFile &file, bool *opened)
{
    *opened = file.open(QIODevice::WriteOnly);
    if (!*opened)
        return false;
    // The chunk writer works on a C stream; give it a stream of its own over the temporary file.
    const int fd = dup(file.handle());
    FILE *stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!stream) {
        if (fd >= 0)
            close(fd);
        file.cancelWriting();
        return false;
    }
    bool written = collection->writeCollection(stream) == 1;
    written = (fflush(stream) == 0) && written;
    written = (fclose(stream) == 0) && written;
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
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
    if (!loadFile(name)) {
        QMessageBox::critical(this, productName(),
                              tr("Could not load Texture Collection file\n\n'%1'").arg(name),
                              QMessageBox::Ok);
    }
}

bool KVMainWindow::loadFile(const QString &name)
{
    // Emptied first, whatever follows: a damaged file leaves the items read before the damage.
    collection->clear();
    FILE *file = collectionfile::open(name, false);
    if (!file)
        return false;
    const bool read = collection->readCollection(file) == 1;
    if (read) {
        fileName = name;
        updateTitle();
    }
    fclose(file);
    return read;
}

bool KVMainWindow::save()
{
    if (fileName.isEmpty())
        return saveAs();

    const bool wasModified = collection->modified;
    QSaveFile file(fileName);
    bool opened = false;
    const bool saved = writeCollectionFile(collection, file, &opened);
    if (!opened)
        return false;
    // The writer clears the flag as soon as every chunk went into the stream; the Collection is
    // only saved once the file has really been replaced.
    if (!saved)
        collection->modified = wasModified;
    updateTitle();
    return saved;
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
