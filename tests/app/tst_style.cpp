// The application style gives hover tracking to buttons and combo boxes and nothing else.

#include "tvstyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <memory>

// Each test slot builds its own TVStyle, so no style state carries over from one test to the next.
class TestStyle : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a widget kind and whether polish should switch hover on; "fontcombo" checks
    // that a subclass of QComboBox is covered too.
    void polishAndUnpolish_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hover");
        QTest::newRow("push button") << "button" << true;
        QTest::newRow("combo box") << "combo" << true;
        QTest::newRow("combo subclass") << "fontcombo" << true;
        QTest::newRow("spin box") << "spin" << false;
        QTest::newRow("check box") << "check" << false;
        QTest::newRow("list") << "list" << false;
    }

    void polishAndUnpolish()
    {
        QFETCH(QString, kind);
        QFETCH(bool, hover);
        std::unique_ptr<QWidget> widget;
        if (kind == "button")
            widget = std::make_unique<QPushButton>();
        else if (kind == "combo")
            widget = std::make_unique<QComboBox>();
        else if (kind == "fontcombo")
            widget = std::make_unique<QFontComboBox>();
        else if (kind == "spin")
            widget = std::make_unique<QSpinBox>();
        else if (kind == "check")
            widget = std::make_unique<QCheckBox>();
        else
            widget = std::make_unique<QListWidget>();
        // Hover starts off, so a true result after polish can only come from the style.
        widget->setAttribute(Qt::WA_Hover, false);

        TVStyle style;
        style.polish(widget.get());
        QCOMPARE(widget->testAttribute(Qt::WA_Hover), hover);

        // Unpolish clears only what polish set; other widgets keep their attribute.
        widget->setAttribute(Qt::WA_Hover, true);
        // Hover is set true first, so widgets that polish served lose it (true becomes false),
        // while the others keep it (false becomes true).
        style.unpolish(widget.get());
        QCOMPARE(widget->testAttribute(Qt::WA_Hover), !hover);
    }

    // Polishing a palette must leave every role as it was; two custom colours make any overwrite
    // visible.
    void paletteIsLeftAlone()
    {
        TVStyle style;
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(1, 2, 3));
        palette.setColor(QPalette::Button, QColor(4, 5, 6));
        const QPalette before = palette;
        style.polish(palette);
        QCOMPARE(palette, before);
    }

    // The style must have a base style, and that base style must report the name "fusion".
    void drawsLikeFusion()
    {
        TVStyle style;
        QVERIFY(style.baseStyle());
        QCOMPARE(style.baseStyle()->name(), QStringLiteral("fusion"));
    }
};

QTEST_MAIN(TestStyle)
#include "tst_style.moc"
