#pragma once
// A row that centres one widget between two stretches (the close buttons of the help
// windows).

#include <QHBoxLayout>

inline QHBoxLayout *centredRow(QWidget *widget, int margin = 0)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(margin, margin, margin, margin);
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}
