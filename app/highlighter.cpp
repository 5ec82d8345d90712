#include "highlighter.h"

#include <QColor>

namespace {

const QColor commentColor(0, 128, 0);
const QColor numberColor(160, 0, 0);
const QColor keywordColor(0, 0, 160);
const QColor functionColor(0, 80, 120);
const QColor variableColor(0, 160, 0);
const QColor otherColor(0, 0, 0);

// Colouring a block costs the editor's layout a format range per token, and each range is
// far dearer in a long block than in a short one: a pasted program of a million characters
// on one line took seconds to open and over a second per keystroke. Only a block's first
// characters are scanned for tokens; past them the line keeps the default format (a token
// or comment that starts before the limit is still coloured to its end).
constexpr qsizetype MaxScannedLength = 10000;

const char *const keywords[] = {"if", "else"};
const char *const functions[] = {"sin", "asin", "cos", "acos", "sqrt", "exp", "min",
                                 "max", "abs", "rnd", "setrnd", "pow", "cut", "mod"};
const char *const variables[] = {"R", "G", "B", "A", "T", "S", "F", "TB", "XY", "X", "Y", "XYR"};

bool isNumberChar(QChar c)
{
    // Unicode number categories: decimal digit, letter number, other number.
    return c.isNumber();
}

template <size_t N>
bool inList(QStringView word, const char *const (&list)[N])
{
    for (const char *entry : list) {
        if (word == QLatin1StringView(entry))
            return true;
    }
    return false;
}

} // namespace

void IPCodeHighlighter::highlightBlock(const QString &text)
{
    const qsizetype length = text.length();
    qsizetype p = 0;
    qsizetype m = 0;
    bool comment = false;

    auto paint = [this](qsizetype from, qsizetype to, const QColor &color) {
        if (to > from)
            setFormat(int(from), int(to - from), color);
    };

    while (p < length && (comment || p < MaxScannedLength)) {
        if (comment) {
            qsizetype end = p;
            while (end < length && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
                ++end;
            paint(m, end, commentColor);
            p = end + 1;
            m = p;
            comment = false;
        } else if (text[p] == QLatin1Char('/') && p + 1 < length && text[p + 1] == QLatin1Char('/')) {
            paint(m, p, otherColor);
            m = p;
            p += 2;
            comment = true;
        } else if (!text[p].isLetter()) {
            if (isNumberChar(text[p])) {
                paint(m, p, otherColor);
                m = p;
                while (p < length && isNumberChar(text[p]))
                    ++p;
                paint(m, p, numberColor);
                m = p;
            } else {
                ++p;
            }
        } else {
            paint(m, p, otherColor);
            m = p;
            while (p < length && (text[p].isLetter() || isNumberChar(text[p])))
                ++p;
            const QStringView word = QStringView(text).mid(m, p - m);
            if (inList(word, keywords))
                paint(m, p, keywordColor);
            else if (inList(word, functions))
                paint(m, p, functionColor);
            else if (inList(word, variables))
                paint(m, p, variableColor);
            m = p;
        }
    }
}
