#pragma once
// Finds a push button the way a user does: by the text it shows.

#include <QPushButton>
#include <QString>
#include <QWidget>

// The first push button below `parent` that shows `text`, or null when there is none.
inline QPushButton *buttonNamed(QWidget *parent, const QString &text)
{
    for (QPushButton *button : parent->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}
