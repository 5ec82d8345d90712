/*
 * Defines the complexity spin boxes. Each spin limits its own typed input and its steps to one
 * range, and the spins can move each other's limits once they are connected.
 */
#include "spin.h"

#include <QIntValidator>
#include <QLineEdit>

KVSpin::KVSpin(QWidget *parent, bool isMaximum) : QSpinBox(parent), isMaximum(isMaximum)
{
    validator = new QIntValidator(this);
    lineEdit()->setValidator(validator);
    // The maximum spin starts at 4 to 64 and the minimum at 3 to 12; the validator limits typed
    // text to the same range as the arrows.
    if (isMaximum) {
        validator->setRange(4, 64);
        setRange(4, 64);
    } else {
        validator->setRange(3, 12);
        setRange(3, 12);
    }
}

void KVSpin::slotOtherSpinValueChanged(int value)
{
    // For example, the minimum spin moving to 8 raises the maximum spin's lower limit, and its
    // validator's, to 8.
    if (isMaximum) {
        validator->setBottom(value);
        setMinimum(value);
    } else {
        validator->setTop(value);
        setMaximum(value);
    }
}
