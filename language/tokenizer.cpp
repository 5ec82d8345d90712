/*
 * Splits script text into tokens one call at a time. nextToken skips blanks and // comments,
 * counting each newline into `line`, then reads one of three things: a quoted string, a one- or
 * two-character operator, or a word of letters, digits and dots. It copies at most
 * ScriptTokenLength characters into `text`. The code and text of each token scanned are kept in
 * `lastToken` and `token`, so a nonzero pushBack makes the next call hand the same token back, and
 * lastToken decides whether a sign starts a number.
 */
#include "language/scriptengine.h"

#include <cstring>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Adds one to `line` for each newline passed and stops at the first non-blank, which may be the
// terminator.
const char *skipBlanks(const char *p, std::int32_t &line)
{
    while (isBlank(*p)) {
        if (*p == '\n')
            ++line;
        ++p;
    }
    return p;
}

int singleCharToken(char c)
{
    switch (c) {
    case '(': return TokOpen;
    case ')': return TokClose;
    case '=': return TokAssign;
    case '+': return TokPlus;
    case '-': return TokMinus;
    case '*': return TokMul;
    case '/': return TokDiv;
    case ';': return TokSemicolon;
    case ',': return TokComma;
    case '<': return TokLess;
    case '>': return TokGreater;
    case '!': return TokNot;
    case '{': return TokBlockOpen;
    case '}': return TokBlockClose;
    default: return -1;
    }
}

// The token of an operator character followed by "=", or -1.
int withEqualsToken(char c)
{
    switch (c) {
    case '!': return TokNotEqual;
    case '*': return TokMulAssign;
    case '+': return TokAddAssign;
    case '-': return TokSubAssign;
    case '/': return TokDivAssign;
    case '<': return TokLessEqual;
    case '=': return TokEqual;
    case '>': return TokGreaterEqual;
    default: return -1;
    }
}

// Copies at most ScriptTokenLength characters of [begin, begin+length) and terminates.
void copyToken(char *dest, const char *begin, std::size_t length)
{
    // `dest` must hold ScriptTokenLength + 1 characters; a longer token is cut short, not
    // rejected.
    if (length > static_cast<std::size_t>(ScriptTokenLength))
        length = ScriptTokenLength;
    std::memcpy(dest, begin, length);
    dest[length] = 0;
}

} // namespace

int ScriptEngine::nextToken(const char **cursor, char *text)
{
    // A pushed-back token is returned without moving the cursor or scanning again, and lastToken
    // keeps its value.
    if (pushBack > 0) {
        pushBack = 0;
        std::strcpy(text, token);
        return lastToken;
    }

    const char *p = skipBlanks(*cursor, line);
    int code = TokEnd;
    text[0] = 0;

    // A comment is skipped up to its newline, which skipBlanks then counts; several comment lines
    // in a row are all skipped here.
    while (p[0] == '/' && p[1] == '/') {
        while (*p && *p != '\n')
            ++p;
        p = skipBlanks(p, line);
    }

    if (*p == 0) {
        code = TokEnd;
    } else if (*p == '"') {
        int close = 0;
        // The closing quote is looked for within ScriptTokenLength characters after the opening
        // one, and the text keeps both quotes: "ab" gives four characters.
        for (int i = 1; i <= ScriptTokenLength && p[i]; ++i) {
            if (p[i] == '"') {
                close = i;
                break;
            }
        }
        if (close) {
            copyToken(text, p, static_cast<std::size_t>(close) + 1);
            p += close + 1;
            code = TokString;
        } else {
            // Unclosed within reach: the cursor stays, the text is empty.
            code = TokBad;
        }
    } else if (singleCharToken(*p) >= 0) {
        const char c = *p;
        // A sign right before a digit, after '(', '=' or ',', becomes part of a number word: in
        // f(-2,+3) the arguments are "-2" and "+3", while in a-2 the '-' follows a word and stays
        // TokMinus, and "- 2" stays TokMinus because a blank follows the sign.
        const bool signedNumber = (c == '+' || c == '-') && isDigit(p[1])
            && (lastToken == TokOpen || lastToken == TokAssign || lastToken == TokComma);
        if (signedNumber) {
            const char *end = p + 1;
            while (isWordChar(*end))
                ++end;
            copyToken(text, p, static_cast<std::size_t>(end - p));
            p = end;
            code = TokWord;
        } else if (p[1] == '=' && withEqualsToken(c) >= 0) {
            code = withEqualsToken(c);
            text[0] = c;
            text[1] = '=';
            text[2] = 0;
            p += 2;
        } else {
            code = singleCharToken(c);
            text[0] = c;
            text[1] = 0;
            ++p;
        }
    } else {
        const char *end = p;
        while (isWordChar(*end))
            ++end;
        // For a character such as '#', the cursor stays where it is, so every later call meets it
        // again and returns TokBad again.
        if (end == p) {
            code = TokBad; // no token starts here; the cursor stays
        } else {
            copyToken(text, p, static_cast<std::size_t>(end - p));
            p = end;
            code = TokWord;
        }
    }

    *cursor = p;
    // Every scanned token is saved for pushback and for the sign rule, TokEnd and TokBad included
    // (their text empty).
    std::strcpy(token, text);
    lastToken = code;
    return code;
}
