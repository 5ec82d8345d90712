#pragma once
// The About box, which also serves as the start-up splash: the product picture and
// the About text, plus a close button when it is the About box.

#include <QSplashScreen>

class CTAbout : public QSplashScreen
{
    Q_OBJECT
public:
    // Builds, places and shows the window. Without a parent it centres on the primary
    // screen, otherwise on the parent's geometry.
    CTAbout(QWidget *parent, bool splash);
    ~CTAbout() override;

    // The size the box is taken to have for a picture of size `image`, and where such a
    // box goes inside `reference`.
    static QSize boxSize(const QSize &image);
    static QPoint placement(const QRect &reference, const QSize &image);
};
