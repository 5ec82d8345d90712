#pragma once
// Answers the modal dialogs of an export from a timer, the way a user would, and records what
// they showed: the save dialog with `answer` (cancelled when empty), every message box with its
// default button, and any other dialog but the progress one (a compressor's settings) with OK.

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
                typeFileName(files, answer);
                QMetaObject::invokeMethod(files, "accept");
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            messages << box->windowTitle() + QLatin1Char('|') + box->text();
            box->defaultButton()->click();
        } else if (auto *dialog = qobject_cast<QDialog *>(modal);
                   dialog && !qobject_cast<QProgressDialog *>(dialog)) {
            others << dialog->windowTitle();
            dialog->accept();
        }
    }
    QTimer timer;
};
