#pragma once
// The 5 x 5 grid of texture cells: the central cell spans the middle 3 x 3 places and
// the 16 mutation cells run clockwise around the border from the top-left corner.

#include <QFrame>

class QGridLayout;
class KVWorkArea;

class KVPreviewWindow : public QFrame
{
    Q_OBJECT
public:
    static constexpr int mutationCount = 16;

    explicit KVPreviewWindow(QWidget *parent);
    ~KVPreviewWindow() override;

    // Row and column of mutation cell `index` in the 5 x 5 layout.
    static QPoint mutationPlace(int index);

    // The grid keeps its cells 4:3 by itself, in whatever room it gets; asking the layouts
    // around it for a height to its width would let a wide window push the rows below it out
    // of sight.
    bool hasHeightForWidth() const override { return false; }

    KVWorkArea *central = nullptr;
    KVWorkArea *mutations[mutationCount] = {};

private slots:
    void seekerTimeChanged(double seconds);

public slots:
    void setTime(double seconds);
    void tb_play();
    void tb_next();
    void tb_back();
    void tb_loop();

private:
    QGridLayout *cells = nullptr;
};
