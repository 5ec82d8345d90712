#pragma once
// Answers the modal dialogs of an export from a timer, the way a user would, and records what
// they showed: the save dialog with `answer` (cancelled when empty), every message box with its
// default button (or "replace?" with Yes), and any other dialog but the progress one (a
// compressor's settings) with OK or Cancel.

#include "../typefilename.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

class DialogDriver : public QObject
{
public:
    DialogDriver()
    {
        connect(&timer, &QTimer::timeout, this, &DialogDriver::poll);
        timer.start(5);
    }

    QString answer;
    bool acceptOthers = true; // false: other dialogs are cancelled
    bool replace = false;     // answers "replace?" with Yes instead of the default
    int fileDialogs = 0;
    QString caption, startDirectory, startName; // of the last save dialog
    QStringList filters;
    QStringList messages; // "title|text"
    QStringList others;   // titles of other dialogs

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            ++fileDialogs;
            caption = files->windowTitle();
            filters = files->nameFilters();
            startDirectory = files->directory().absolutePath();
            startName = files->selectedFiles().value(0);
            if (answer.isEmpty()) {
                files->reject();
            } else {
                // The dialog's own question would run inside this poll, where no poll answers it.
                files->setOption(QFileDialog::DontConfirmOverwrite, replace);
                typeFileName(files, answer);
                QMetaObject::invokeMethod(files, "accept");
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            messages << box->windowTitle() + QLatin1Char('|') + box->text();
            if (replace && box->button(QMessageBox::Yes))
                box->button(QMessageBox::Yes)->click();
            else
                box->defaultButton()->click();
        } else if (auto *dialog = qobject_cast<QDialog *>(modal);
                   dialog && !qobject_cast<QProgressDialog *>(dialog)) {
            others << dialog->windowTitle();
            if (acceptOthers)
                dialog->accept();
            else
                dialog->reject();
        }
    }
    QTimer timer;
};
