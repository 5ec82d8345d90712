#pragma once
// Answers a file dialog the way a user does: by typing the name into its name field.
// QFileDialog::selectFile leaves the field alone once it has the focus, and whether it has it
// yet depends on how soon the window manager activated the dialog; the dialog then returned
// the name it opened with.

#include <QFileDialog>
#include <QLineEdit>
#include <QString>

// False when the dialog has no name field to type into.
inline bool typeFileName(QFileDialog *dialog, const QString &path)
{
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!name)
        return false;
    name->setText(path);
    return true;
}
