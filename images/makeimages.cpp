// Draws the program's built-in pictures into this folder: the two action icons, the
// window icon and the splash picture. The window icon and the splash background are
// textures rendered with the program's own engine.
//
// Build and run from the repository root after building tklanguage, e.g.:
//   g++ -std=c++20 -fPIC images/makeimages.cpp -I. $(pkg-config --cflags --libs Qt6Gui)
//       <build>/language/libtklanguage.a <build>/platform/crt/libtkcrt.a -o /tmp/makeimages
//   QT_QPA_PLATFORM=offscreen /tmp/makeimages images

#include "language/renderedimage.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cstdio>

namespace {

// A rendered frame, mirrored so that row 0 (Y = 0) is the bottom line.
QImage renderTexture(const char *program, int width, int height)
{
    char error[256] = {};
    RenderedImage *frame = renderProgram(program, 0.0, width, height, error);
    if (!frame) {
        std::fprintf(stderr, "render failed: %s\n", error);
        return QImage();
    }
    QImage image = QImage(frame->pixels, frame->width, frame->height, QImage::Format_ARGB32)
                       .mirrored(false, true);
    freeRenderedImage(frame);
    return image;
}

// A closed outline through `corners`, in order.
QPainterPath polygonPath(std::initializer_list<QPointF> corners)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(corners));
    path.closeSubpath();
    return path;
}

QImage transparentIcon()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

QImage openIcon()
{
    QImage image = transparentIcon();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 80, 0), 1.2));
    // Back of the folder with its tab.
    const QPainterPath back =
        polygonPath({{2.5, 8.5}, {11.5, 8.5}, {14.5, 11.5}, {27.5, 11.5}, {27.5, 27.5}, {2.5, 27.5}});
    p.setBrush(QColor(230, 180, 50));
    p.drawPath(back);
    // Front flap, opened.
    const QPainterPath front = polygonPath({{2.5, 27.5}, {7.5, 15.5}, {30.5, 15.5}, {26.5, 27.5}});
    QLinearGradient gradient(0, 15, 0, 28);
    gradient.setColorAt(0, QColor(255, 225, 110));
    gradient.setColorAt(1, QColor(240, 190, 60));
    p.setBrush(gradient);
    p.drawPath(front);
    // Arrow out of the folder.
    p.setPen(QPen(QColor(20, 110, 30), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(20, 11), QPointF(20, 2.5));
    p.drawLine(QPointF(16.5, 6), QPointF(20, 2.5));
    p.drawLine(QPointF(23.5, 6), QPointF(20, 2.5));
    return image;
}

QImage saveIcon()
{
    QImage image = transparentIcon();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Disk body with a cut corner.
    const QPainterPath body = polygonPath({{3.5, 3.5}, {25.5, 3.5}, {28.5, 6.5}, {28.5, 28.5}, {3.5, 28.5}});
    p.setPen(QPen(QColor(20, 40, 90), 1.2));
    p.setBrush(QColor(50, 90, 170));
    p.drawPath(body);
    // Shutter and label.
    p.setBrush(QColor(200, 205, 215));
    p.drawRect(QRectF(9.5, 3.5, 13, 8));
    p.setBrush(QColor(50, 90, 170));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(18, 5, 3, 5));
    p.setPen(QPen(QColor(20, 40, 90), 1.0));
    p.setBrush(QColor(250, 250, 245));
    p.drawRect(QRectF(7.5, 16.5, 17, 12));
    p.setPen(QPen(QColor(150, 150, 160), 1.0));
    p.drawLine(QPointF(10, 20.5), QPointF(22, 20.5));
    p.drawLine(QPointF(10, 24.5), QPointF(22, 24.5));
    return image;
}

QImage windowIcon()
{
    const char *program =
        "R = 0.5+0.5*sin(PI2*3*sqrt((X-0.5)*(X-0.5)+(Y-0.5)*(Y-0.5)));\r\n"
        "G = 0.5+0.5*cos(PI2*(X+Y));\r\n"
        "B = 0.7+0.3*sin(PI2*2*(X-Y));";
    const QImage texture = renderTexture(program, 32, 32);
    QImage image = transparentIcon();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
    p.setClipPath(shape);
    p.drawImage(0, 0, texture);
    p.setClipping(false);
    p.setPen(QPen(QColor(30, 30, 40), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    return image;
}

QImage splashImage()
{
    const char *program =
        "v1 = sqrt((X-0.3)*(X-0.3)+(Y-0.6)*(Y-0.6));\r\n"
        "R = 0.55+0.45*sin(PI2*(4*v1+X));\r\n"
        "G = 0.45+0.35*sin(PI2*(3*X*Y+v1*2));\r\n"
        "B = 0.75+0.25*cos(PI2*(2*X-Y));";
    QImage image(466, 225, QImage::Format_RGB32);
    image.fill(QColor(40, 40, 60));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.drawImage(0, 0, renderTexture(program, 466, 225));

    // A dark band behind the name keeps it readable over any texture.
    p.fillRect(QRect(0, 132, 466, 74), QColor(10, 10, 25, 170));
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0, 0, 0, 140));
    p.drawText(QRect(2, 134, 466, 50), Qt::AlignCenter, QStringLiteral("Tavrel Kelvane"));
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRect(0, 132, 466, 50), Qt::AlignCenter, QStringLiteral("Tavrel Kelvane"));
    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setPixelSize(14);
    p.setFont(subtitle);
    p.setPen(QColor(235, 225, 160));
    p.drawText(QRect(0, 180, 466, 22), Qt::AlignCenter, QStringLiteral("breeding animated textures  \u2022  2.0"));
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = openIcon().save(dir + QStringLiteral("/open.png"));
    ok = saveIcon().save(dir + QStringLiteral("/save.png")) && ok;
    ok = windowIcon().save(dir + QStringLiteral("/icon.png")) && ok;
    ok = splashImage().save(dir + QStringLiteral("/splash.png")) && ok;
    return ok ? 0 : 1;
}
