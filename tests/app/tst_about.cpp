// The About box and splash: contents and placement.

#include "about.h"
#include "windowstate.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>

class TestAbout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Registers the resources compiled from the resources collection, so that whatever they
        // hold can be found under ':' paths before any About box is built.
        Q_INIT_RESOURCE(resources);
        aboutText = QStringLiteral("Tavrel Kelvane %1\n<b>\u00a9</b> text");
    }

    void placementRule_data()
    {
        QTest::addColumn<QRect>("reference");
        QTest::addColumn<QPoint>("expected");
        // The expected points match a box 470 wide and 349 high centred in the reference: (1024 −
        // 470) / 2 = 277 and (768 − 349) / 2 = 209; the height is checked in
        // aboutBoxCentresOnParentWithOneButton.
        QTest::newRow("1024 x 768 screen") << QRect(0, 0, 1024, 768) << QPoint(277, 209);
        // The offsets add to the reference's corner: 100 + (800 − 470) / 2 = 265 and 50 + (600 −
        // 349) / 2 = 50 + 125 = 175.
        QTest::newRow("main window") << QRect(100, 50, 800, 600) << QPoint(265, 175);
        // Integer halves round towards zero, also when the box is larger than the reference.
        QTest::newRow("small reference") << QRect(0, 0, 101, 101) << QPoint(-184, -124);
    }

    void placementRule()
    {
        QFETCH(QRect, reference);
        QFETCH(QPoint, expected);
        // The second argument is the picture size; the one label in the splash has exactly this
        // size.
        QCOMPARE(CTAbout::placement(reference, QSize(466, 225)), expected);
    }

    void splashHasPictureTextAndNoButton()
    {
        // With no parent and true as second argument the box is the splash: visible at once, kept
        // above other windows and placed on the primary screen.
        CTAbout splash(nullptr, true);
        QVERIFY(splash.isVisible());
        QCOMPARE(splash.windowTitle(), QStringLiteral("Tavrel Kelvane 2.0"));
        QVERIFY(splash.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(splash.findChildren<QPushButton *>().isEmpty());
        const QList<QLabel *> labels = splash.findChildren<QLabel *>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->size(), QSize(466, 225));
        auto *text = splash.findChild<QTextEdit *>();
        QVERIFY(text);
        QVERIFY(text->isReadOnly());
        QVERIFY(text->toPlainText().contains(QChar(0x00a9)));

        // Without a parent the reference is the whole primary screen, taken from the origin.
        const QSize screen = QGuiApplication::primaryScreen()->size();
        QCOMPARE(splash.pos(), CTAbout::placement(QRect(QPoint(0, 0), screen), QSize(466, 225)));
    }

    void aboutBoxCentresOnParentWithOneButton()
    {
        QWidget parent;
        parent.setGeometry(100, 50, 800, 600);
        auto *box = new CTAbout(&parent, false);
        QCOMPARE(box->parentWidget(), &parent);
        QCOMPARE(box->pos(), QPoint(265, 175));
        // It has the size the placement assumes, so it really is centred.
        QCOMPARE(box->height(), 349);
        auto *text = box->findChild<QTextEdit *>();
        QVERIFY(text->height() > 2 * text->fontMetrics().height());
        const QList<QPushButton *> buttons = box->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 1);
        // The button sits in the middle of its row.
        const QRect frame = buttons.first()->parentWidget()->rect();
        const int centre = buttons.first()->geometry().center().x();
        QVERIFY(qAbs(centre - frame.center().x()) <= 1);

        // The button may delete the box or only hide it; the guard turns null on deletion, so both
        // outcomes pass, and a box still alive is deleted with its stack parent.
        QPointer<CTAbout> guard(box);
        buttons.first()->click();
        QVERIFY(guard.isNull() || !guard->isVisible());
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
