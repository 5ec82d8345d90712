/*
 * Tests two pieces of synthesis text. applyOutputMode appends assignment code for each colour-mode
 * name, matching names exactly, and outputModeNames gives the names in choice order.
 * programmingTutorialHtml must build a whole page with the product name once, its headings and
 * examples, and reference lines whose descriptions line up. The tests share no state; every
 * expected string is built from Latin-1 literals.
 */
#include "synthesis/colouring.h"
#include "synthesis/tutorial.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QRegularExpression>

namespace {

// Turns a Latin-1 literal into a QString, so expected and actual texts are compared as QStrings
// and the \r\n breaks are kept as written.
QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

TEST(Colouring, SuffixPerName)
{
    // Each case pairs a mode name with the text that must be appended; an empty suffix means the
    // program comes back unchanged. For example, "GBR" rotates the channels through a temporary: R
    // takes G, G takes B, and B takes the old R.
    const struct {
        const char *name;
        const char *suffix;
    } cases[] = {
        {"RGB", ""},
        {"GBR", "\r\ntmpV1872 = R;\r\nR = G;\r\nG = B;\r\nB = tmpV1872;"},
        {"BRG", "\r\ntmpV1872 = R;\r\nR = B;\r\nB = G;\r\nG = tmpV1872;"},
        {"RG*", "\r\nB = R*G;"},
        {"R*B", "\r\nG = R*B;"},
        {"*GB", "\r\nR = G*B;"},
        {"RG", "\r\nB = 0;"},
        {"RB", "\r\nG = 0;"},
        {"GB", "\r\nR = 0;"},
        {"R", "\r\nG = 0;\r\nB = 0;"},
        {"G", "\r\nR = 0;\r\nB = 0;"},
        {"B", "\r\nR = 0;\r\nG = 0;"},
        {"Mono", "\r\nR = (R+G+B)/3;\r\nG = R;\r\nB = R;"},
        // Names are compared exactly.
        {"rgb", ""},
        {"gbr", ""},
        {"mono", ""},
        {" RG", ""},
        {"RG ", ""},
        {"", ""},
    };
    // The program does not end with a line break, so each suffix's leading \r\n is what starts it
    // on a line of its own.
    const QString program = text("R = X;\r\nG = Y;\r\n// end");
    for (const auto &c : cases)
        EXPECT_EQ(applyOutputMode(program, text(c.name)), program + text(c.suffix)) << c.name;
    // An empty program still gets the suffix, leading line break included.
    EXPECT_EQ(applyOutputMode(QString(), text("RG")), text("\r\nB = 0;"));
}

TEST(Colouring, NamesInChoiceOrder)
{
    // The list is compared as a whole, so both the order and the count of the names matter.
    EXPECT_EQ(outputModeNames(),
              (QStringList{text("RGB"), text("GBR"), text("BRG"), text("RG*"), text("R*B"),
                           text("*GB"), text("RG"), text("RB"), text("GB"), text("R"), text("G"),
                           text("B"), text("Mono")}));
}

TEST(Tutorial, ProductNameOnceAndNoMarker)
{
    const QString page = programmingTutorialHtml();
    // Exactly one occurrence of the name, and no #APPNAME text left in the page.
    EXPECT_EQ(page.count(text("Tavrel Kelvane")), 1);
    EXPECT_FALSE(page.contains(text("#APPNAME")));
    EXPECT_TRUE(page.startsWith(text("<html><head></head><body>")));
    // trimmed() lets trailing whitespace or line breaks after the closing tag pass.
    EXPECT_TRUE(page.trimmed().endsWith(text("</html>")));
}

TEST(Tutorial, HeadingsExamplesAndReference)
{
    const QString page = programmingTutorialHtml();
    // Each piece must appear verbatim, including its quotes and <br> tags.
    const char *quoted[] = {
        "<font face=\"Arial, Helvetica, Geneva\">",
        "<b><font size=\"+2\">Texture Generator Programming Tutorial</font></b>",
        "<font size=\"+1\">",
        "<b>Basics</b>", "<b>Animation</b>", "<b>Variables</b>", "<b>Operations</b>",
        "<b>Functions</b>",
        "R=1;<br>G=1;<br>B=1;", "R=X;",
        "G = 1 - sqrt( (X-0.5)*(X-0.5) + (Y-0.5)*(Y-0.5));",
        "R = T;", "R = sin( PI*T );", "PI0.5", "PI4",
        "k = X-0.5;<br>R = k*k;",
        "Enjoy ;)",
    };
    for (const char *piece : quoted)
        EXPECT_TRUE(page.contains(text(piece))) << piece;

    // Reference lines: the name padded in the fixed-pitch font, then the description.
    const struct {
        const char *name;
        const char *description;
    } lines[] = {
        {"R", "red output component"},
        {"G", "green output component"},
        {"B", "blue output component"},
        {"A", "alpha output component"},
        {"X", "current horizontal coordinate in range [0..1]"},
        {"Y", "current vertical coordinate in range [0..1]"},
        {"T", "current effect time in range [0..1]"},
        {"S", "time in seconds. S = F / TB"},
        {"F", "frame number"},
        {"TB", "time base (frames per second)"},
        {"+", "addition"},
        {"-", "subtraction"},
        {"*", "multiplication"},
        {"/", "division"},
        {"=", "assignment"},
        {"sin(x)", "sine"},
        {"cos(x)", "cosine"},
        {"asin(x)", "arcsine"},
        {"acos(x)", "arccosine"},
        {"sqrt(x)", "square root"},
        {"exp(x)", "exponent"},
        {"pow(x,n)", "x in power n"},
        {"min(x1,x2)", "minimum of x1 and x2"},
        {"max(x1,x2)", "maximum of x1 and x2"},
        {"abs(x)", "absolute value of x"},
        {"mod(x,n)", "remainder when dividing x by n"},
        {"rnd(x)", "random value in range [0..x]"},
        {"setrnd(x)", "set starting random value"},
    };
    // Capture 1 is the name, which holds no tag or entity; capture 2 is its run of &nbsp; padding;
    // capture 3 is the description up to the <br>.
    const QRegularExpression line(
        QStringLiteral("<tt>([^<&]+)((?:&nbsp;)+)</tt>([^<]+)<br>"));
    QMap<QString, QString> found;
    QMap<QString, int> padded; // width of each listed name with its padding
    for (auto match = line.globalMatch(page); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        // If a name is listed twice, its last description wins, because insert replaces the
        // earlier entry.
        found.insert(m.captured(1), m.captured(3));
        const qsizetype padding = m.captured(2).count(text("&nbsp;"));
        // The width counts each &nbsp; as one column: "R" with six of them gives 7, which "TB"
        // reaches with five.
        padded.insert(m.captured(1), int(m.captured(1).size() + padding));
    }
    // A name that was not found gives an empty string from value(), so the check fails instead of
    // throwing.
    for (const auto &l : lines)
        EXPECT_EQ(found.value(text(l.name)), text(l.description)) << l.name;
    // Each list lines up its descriptions.
    EXPECT_EQ(padded.value(text("R")), padded.value(text("TB")));
    // Among the functions, a six-character name and a ten-character one must reach the same padded
    // width.
    EXPECT_EQ(padded.value(text("sin(x)")), padded.value(text("min(x1,x2)")));
}

} // namespace
