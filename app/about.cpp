#include "about.h"

#include "centredrow.h"
#include "windowstate.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

CTAbout::CTAbout(QWidget *parent, bool splash)
    : QSplashScreen(QPixmap(), Qt::WindowStaysOnTopHint)
{
    if (parent)
        setParent(parent, windowFlags());
    QPixmap background(16, 16);
    background.fill(Qt::lightGray);
    setPixmap(background);

    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Raised);
    top->addWidget(frame);
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(1, 1, 1, 1);
    inner->setSpacing(0);

    const QPixmap image(QStringLiteral(":/images/splash.png"));
    auto *picture = new QLabel(frame);
    picture->setPixmap(image);
    picture->setFixedSize(image.size());
    inner->addWidget(picture);

    setWindowTitle(tr("Tavrel Kelvane 2.0"));

    auto *text = new QTextEdit(frame);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWidth(0);
    text->setMidLineWidth(0);
    text->setHtml(aboutText);
    QString measured = aboutText;
    measured.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    const QRect bounds = QFontMetrics(text->font()).boundingRect(text->rect(), Qt::AlignCenter, measured);
    text->setMinimumHeight(bounds.height() + 8);
    inner->addWidget(text);

    if (!splash) {
        auto *close = new QPushButton(tr("Close"), frame);
        inner->addLayout(centredRow(close, 8));
        connect(close, &QPushButton::clicked, this, &QWidget::close);
        // Every "About..." makes a new box; a closed one has no further use.
        setAttribute(Qt::WA_DeleteOnClose);
    }

    // The placement takes the box to be this size; giving it that size keeps it centred
    // and leaves the text room for more than one line.
    const QSize box = boxSize(image.size());
    resize(box.expandedTo(minimumSizeHint()));

    QRect reference;
    if (parent) {
        reference = parent->geometry();
    } else if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        reference = QRect(QPoint(0, 0), screen->size());
    }
    move(placement(reference, image.size()));
    show();
}

CTAbout::~CTAbout() = default;

QSize CTAbout::boxSize(const QSize &image)
{
    // The picture plus the frame, and the text and the button row below it.
    return QSize(image.width() + 4, image.height() + 124);
}

QPoint CTAbout::placement(const QRect &reference, const QSize &image)
{
    const QSize box = boxSize(image);
    return QPoint(reference.x() + (reference.width() - box.width()) / 2,
                  reference.y() + (reference.height() - box.height()) / 2);
}
