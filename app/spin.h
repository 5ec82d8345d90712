#pragma once
// A complexity spin box. The minimum and the maximum spin limit each other once they
// are cross-connected: the maximum never drops below the minimum's value and the
// minimum never exceeds the maximum's.

#include <QSpinBox>

class QIntValidator;

class KVSpin : public QSpinBox
{
    Q_OBJECT
public:
    KVSpin(QWidget *parent, bool isMaximum);

    bool isMaximum;
    QIntValidator *validator;

public slots:
    // The other spin's value changed: move this spin's limit on that side.
    void slotOtherSpinValueChanged(int value);
};
