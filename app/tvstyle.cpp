#include "tvstyle.h"

#include <QComboBox>
#include <QPushButton>
#include <QStyleFactory>

TVStyle::TVStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

TVStyle::~TVStyle() = default;

// The palette stays exactly as handed in: no style-specific adjustment.
void TVStyle::polish(QPalette &)
{
}

static bool wantsHover(const QWidget *widget)
{
    return qobject_cast<const QPushButton *>(widget) || qobject_cast<const QComboBox *>(widget);
}

// Deliberately does not call the base: buttons and combo boxes get hover tracking,
// nothing else gets any per-widget preparation.
void TVStyle::polish(QWidget *widget)
{
    if (wantsHover(widget))
        widget->setAttribute(Qt::WA_Hover, true);
}

void TVStyle::unpolish(QWidget *widget)
{
    if (wantsHover(widget))
        widget->setAttribute(Qt::WA_Hover, false);
}
