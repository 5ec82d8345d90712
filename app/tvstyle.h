#pragma once
// The application style: Fusion's drawing, with per-widget preparation cut down to
// hover highlighting on push buttons and combo boxes.

#include <QProxyStyle>

class TVStyle : public QProxyStyle
{
public:
    TVStyle();
    ~TVStyle() override;

    void polish(QPalette &palette) override;
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    // Bring the application-wide overloads back into scope; they stay the base style's.
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
};
