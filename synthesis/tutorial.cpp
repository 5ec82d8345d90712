/*
 * Assembles the programming tutorial as one HTML string: six text pieces are joined in a fixed
 * order, then every #APPNAME placeholder is replaced by the product name. The pieces continue one
 * another mid-sentence and share one set of open tags, so basicsText must come first and
 * referenceText last. listing and codeBlock insert their text as raw HTML, which is why code
 * samples carry their own <br> tags.
 */
#include "synthesis/tutorial.h"

#include <initializer_list>
#include <utility>

namespace {

// Latin-1 text; programmingTutorialHtml converts it once and puts it in for every #APPNAME.
const char productName[] = "Tavrel Kelvane";

using Entry = std::pair<const char *, const char *>;

// One entry a line: the name in the fixed-pitch font, padded with non-breaking spaces so
// that the descriptions line up, then the description.
QString listing(std::initializer_list<Entry> entries)
{
    // The first pass finds the longest name in bytes; fromLatin1 gives one character per byte, so
    // this matches name.size() below.
    qsizetype width = 0;
    for (const Entry &entry : entries)
        width = qMax(width, qsizetype(qstrlen(entry.first)));
    QString html;
    for (const Entry &entry : entries) {
        const QString name = QString::fromLatin1(entry.first);
        // Ordinary spaces would collapse in HTML, so the padding is &nbsp;, and <tt> gives each
        // character the same width. Example: in the functions listing the longest name,
        // min(x1,x2), has 10 characters, so sin(x) gets 10 - 6 + 2 = 6 padding entities; every
        // name gets at least 2.
        html += QStringLiteral("<tt>") + name
            + QStringLiteral("&nbsp;").repeated(width - name.size() + 2) + QStringLiteral("</tt>")
            + QString::fromLatin1(entry.second) + QStringLiteral("<br>\n");
    }
    // An empty entry list gives an empty string.
    return html;
}

QString codeBlock(const char *code)
{
    // The code is not escaped: <br> inside it breaks lines, and a literal < or & would be read as
    // markup.
    return QStringLiteral("<blockquote><tt>") + QString::fromLatin1(code)
        + QStringLiteral("</tt></blockquote>\n");
}

QString basicsText()
{
    // Opens html, body and two font elements that only referenceText closes; the #APPNAME here is
    // replaced later.
    return QStringLiteral(
               "<html><head></head><body><font face=\"Arial, Helvetica, Geneva\">\n"
               "<b><font size=\"+2\">Texture Generator Programming Tutorial</font></b><br><br>\n"
               "<font size=\"+1\">\n"
               "<b>Basics</b><br>\n"
               "A texture generating program is code that #APPNAME interprets to generate the "
               "texture image. The language has a simple C-like syntax, and the program says how "
               "every pixel of the output image is generated. Here is a first example:\n")
        + codeBlock("R=1;<br>G=1;<br>B=1;")
        + QStringLiteral(
               "It makes a totally white picture.<br><br>\n"
               "The colour space is RGBA: each component is a floating-point value from 0.0 to "
               "1.0. The picture spans from 0.0 to 1.0 horizontally and vertically, so a program "
               "does not depend on the resolution of the image. Each run of the program computes "
               "one pixel and knows nothing of the other pixels.<br><br>\n");
}

QString outputsText()
{
    // Adds no heading of its own; it follows the Basics paragraph directly.
    return QStringLiteral(
               "R, G, B and A are the colour components that the program must set for the pixel "
               "at X, Y. The program of one assignment\n")
        + codeBlock("R=X;")
        + QStringLiteral("gives a gradient from black on the left to red on the right.<br><br>\n");
}

QString animationText()
{
    // Ends mid-sentence with "For example,": timeText supplies the sample that completes it.
    return QStringLiteral("The next example gives a concentric green gradient:\n")
        + codeBlock("G = 1 - sqrt( (X-0.5)*(X-0.5) + (Y-0.5)*(Y-0.5));")
        + QStringLiteral(
               "<br><b>Animation</b><br>\n"
               "The input T is the current time. It flows from 0.0 to 1.0 along the loop, and "
               "expressions that use it animate the picture. For example,\n");
}

QString timeText()
{
    return codeBlock("R = T;")
        + QStringLiteral(
               "makes a picture that is black at the first frame and grows to red by the last "
               "one. Trigonometric functions make periodic colour changes:\n");
}

QString pulseText()
{
    // Closes the Animation section with a paragraph break before referenceText's headings.
    return codeBlock("R = sin( PI*T );")
        + QStringLiteral(
               "gives a red pulse: black at both ends of the loop and red in the middle. PI is a "
               "predefined constant, and a number written right after it multiplies it: PI0.5 is "
               "half of pi, PI4 is four times pi.<br><br>\n");
}

QString referenceText()
{
    // Each listing computes its own width, so columns line up within one table but not across the
    // three.
    return QStringLiteral(
               "<b>Variables</b><br>\n"
               "All variables are floating point. These are predefined:<br><br>\n")
        + listing({{"R", "red output component"},
                   {"G", "green output component"},
                   {"B", "blue output component"},
                   {"A", "alpha output component"},
                   {"X", "current horizontal coordinate in range [0..1]"},
                   {"Y", "current vertical coordinate in range [0..1]"},
                   {"T", "current effect time in range [0..1]"},
                   {"S", "time in seconds. S = F / TB"},
                   {"F", "frame number"},
                   {"TB", "time base (frames per second)"}})
        + QStringLiteral(
               "<br>Every other variable is declared when it first stands on the left of an "
               "assignment:\n")
        + codeBlock("k = X-0.5;<br>R = k*k;")
        + QStringLiteral("<br><b>Operations</b><br>\n")
        + listing({{"+", "addition"},
                   {"-", "subtraction"},
                   {"*", "multiplication"},
                   {"/", "division"},
                   {"=", "assignment"}})
        + QStringLiteral("<br><b>Functions</b><br>\n")
        + listing({{"sin(x)", "sine"},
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
                   {"setrnd(x)", "set starting random value"}})
        + QStringLiteral("<br>Enjoy ;)\n</font></font></body></html>\n");
}

} // namespace

QString programmingTutorialHtml()
{
    QString page = basicsText() + outputsText() + animationText() + timeText() + pulseText()
        + referenceText();
    // Every occurrence is replaced; the placeholder appears once, in basicsText.
    page.replace(QStringLiteral("#APPNAME"), QString::fromLatin1(productName));
    return page;
}
