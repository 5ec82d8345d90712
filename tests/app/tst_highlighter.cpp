// The editor's colouring of texture programs, character by character.

#include "highlighter.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// One letter per character: 'c' comment, 'n' number, 'k' keyword, 'f' function,
// 'v' variable, 'o' other (black), '.' no format.
QString classes(const QString &line)
{
    QTextDocument doc;
    doc.setPlainText(line);
    // The toolkit highlights a new document from the event loop; do it now.
    (new IPCodeHighlighter(&doc))->rehighlight();
    const QTextBlock block = doc.firstBlock();
    QString out(block.length() - 1, QLatin1Char('.'));
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        const QColor color = range.format.foreground().color();
        QChar code = QLatin1Char('?');
        if (color == QColor(0, 128, 0))
            code = QLatin1Char('c');
        else if (color == QColor(160, 0, 0))
            code = QLatin1Char('n');
        else if (color == QColor(0, 0, 160))
            code = QLatin1Char('k');
        else if (color == QColor(0, 80, 120))
            code = QLatin1Char('f');
        else if (color == QColor(0, 160, 0))
            code = QLatin1Char('v');
        else if (color == QColor(0, 0, 0))
            code = QLatin1Char('o');
        for (int i = range.start; i < range.start + range.length; ++i)
            out[i] = code;
    }
    return out;
}

} // namespace

class TestHighlighter : public QObject
{
    Q_OBJECT
private slots:
    void colours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("statement") << "R = sin(X*6.28);" << "vooofffovononn..";
        QTest::newRow("comment line") << "// word" << "ccccccc";
        QTest::newRow("word then comment") << "x//y" << ".ccc";
        QTest::newRow("digit then letter") << "3x" << "n.";
        QTest::newRow("digits in a word") << "q7 = 2;" << "..ooon.";
        QTest::newRow("user name and time") << "PI2*T" << "...ov";
        QTest::newRow("trailing slashes") << "R //" << "vo..";
        QTest::newRow("keywords and case") << "if else IF Sin" << "kkokkkko..o...";
        QTest::newRow("all functions")
            << "asin acos sqrt exp min max abs rnd setrnd pow cut mod cos"
            << "ffffoffffoffffofffofffofffofffofffoffffffofffofffofffofff";
        QTest::newRow("all variables") << "A T S F TB XY XYR G B"
                                       << "vovovovovvovvovvvovov";
        QTest::newRow("unicode digits") << "\u0663+1" << "non";
        // Past its first 10,000 characters a block is not scanned for tokens; a token or
        // comment that starts before them is coloured to its end.
        QTest::newRow("long line")
            << QString(QStringLiteral("R = 1; ")).repeated(2000)
            << QString(QStringLiteral("vooonoo")).repeated(1428) + QLatin1Char('v') + QString(14000 - 9997, QLatin1Char('.'));
        QTest::newRow("word across the limit")
            << QString(9999, QLatin1Char(' ')) + QStringLiteral("sin x")
            << QString(9999, QLatin1Char('o')) + QStringLiteral("fff..");
        QTest::newRow("comment across the limit")
            << QString(9990, QLatin1Char(' ')) + QStringLiteral("// ") + QString(QStringLiteral("R = 1;")).repeated(1000)
            << QString(9990, QLatin1Char('o')) + QString(6003, QLatin1Char('c'));
    }

    void colours()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(classes(text), expected);
    }

    void emptyBlockIsLeftAlone()
    {
        QCOMPARE(classes(QString()), QString());
    }
};

QTEST_MAIN(TestHighlighter)
#include "tst_highlighter.moc"
