#include "helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Token {
    int code;
    std::string text;
    bool operator==(const Token &o) const { return code == o.code && text == o.text; }
};

void PrintTo(const Token &t, std::ostream *os)
{
    *os << "{" << t.code << ", \"" << t.text << "\"}";
}

// Every token of a text up to (not including) the end token, from a fresh compile state.
std::vector<Token> tokens(const std::string &text, int *lines = nullptr)
{
    EnginePtr e = makeEngine();
    e->lastToken = TokBad;
    const char *cursor = text.c_str();
    std::vector<Token> out;
    char buffer[ScriptTokenBuffer];
    for (int guard = 0; guard < 1000; ++guard) {
        const int code = e->nextToken(&cursor, buffer);
        if (code == TokEnd)
            break;
        out.push_back({code, buffer});
        if (code == TokBad)
            break; // the cursor does not move past a bad token
    }
    if (lines)
        *lines = e->line;
    return out;
}

const Token W(const char *w) { return {TokWord, w}; }

TEST(Tokenizer, TokenSequences)
{
    struct Case {
        const char *text;
        std::vector<Token> expected;
    };
    const Case cases[] = {
        {"R = -1;", {W("R"), {TokAssign, "="}, W("-1"), {TokSemicolon, ";"}}},
        {"min(1,-2)", {W("min"), {TokOpen, "("}, W("1"), {TokComma, ","}, W("-2"), {TokClose, ")"}}},
        {"(+5)", {{TokOpen, "("}, W("+5"), {TokClose, ")"}}},
        {"R = 2 -1;", {W("R"), {TokAssign, "="}, W("2"), {TokMinus, "-"}, W("1"), {TokSemicolon, ";"}}},
        {"R = X*-1;", {W("R"), {TokAssign, "="}, W("X"), {TokMul, "*"}, {TokMinus, "-"}, W("1"), {TokSemicolon, ";"}}},
        {"R += -1", {W("R"), {TokAddAssign, "+="}, {TokMinus, "-"}, W("1")}},
        {"a == -1", {W("a"), {TokEqual, "=="}, {TokMinus, "-"}, W("1")}},
        {"R = -X;", {W("R"), {TokAssign, "="}, {TokMinus, "-"}, W("X"), {TokSemicolon, ";"}}},
        {"1e-3", {W("1e"), {TokMinus, "-"}, W("3")}},
        {"X.Y .5 2X PI0.5", {W("X.Y"), W(".5"), W("2X"), W("PI0.5")}},
        {"a//b\nc", {W("a"), W("c")}},
        {"a/ /b", {W("a"), {TokDiv, "/"}, {TokDiv, "/"}, W("b")}},
        {"< =", {{TokLess, "<"}, {TokAssign, "="}}},
        {"-1", {{TokMinus, "-"}, W("1")}},
        {"=!", {{TokAssign, "="}, {TokNot, "!"}}},
        {"!", {{TokNot, "!"}}},
        {"+= -= *= /= <= >= != ==",
         {{TokAddAssign, "+="}, {TokSubAssign, "-="}, {TokMulAssign, "*="}, {TokDivAssign, "/="},
          {TokLessEqual, "<="}, {TokGreaterEqual, ">="}, {TokNotEqual, "!="}, {TokEqual, "=="}}},
        {"{}<>,", {{TokBlockOpen, "{"}, {TokBlockClose, "}"}, {TokLess, "<"}, {TokGreater, ">"}, {TokComma, ","}}},
        {"\"a//b\" x", {{TokString, "\"a//b\""}, W("x")}},
        {"a_b", {W("a"), {TokBad, ""}}},
        {"x \xC3\xA9", {W("x"), {TokBad, ""}}},
        {"#", {{TokBad, ""}}},
        {"\"open", {{TokBad, ""}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST(Tokenizer, BlanksCommentsAndLineCount)
{
    int lines = 0;
    EXPECT_TRUE(tokens(" \t\r\n\n \r\n", &lines).empty());
    EXPECT_EQ(lines, 3);
    // A comment on the last line without a line feed ends the text.
    EXPECT_TRUE(tokens("// only a comment", &lines).empty());
    // Two comment lines with blank lines between them are skipped in one call.
    EXPECT_EQ(tokens("// one\n\n  // two\n\nk", &lines), std::vector<Token>{W("k")});
    EXPECT_EQ(lines, 4);
    // A carriage return alone starts no line.
    tokens("a\rb\rc", &lines);
    EXPECT_EQ(lines, 0);
}

TEST(Tokenizer, LongWordsAndLiterals)
{
    const std::string word200(200, 'w');
    EnginePtr e = makeEngine();
    e->lastToken = TokBad;
    const std::string text = word200 + " next";
    const char *cursor = text.c_str();
    char buffer[ScriptTokenBuffer];
    EXPECT_EQ(e->nextToken(&cursor, buffer), TokWord);
    EXPECT_EQ(std::string(buffer), std::string(128, 'w'));
    EXPECT_EQ(cursor, text.c_str() + 200);

    // 126 characters between the quotes: both quotes kept.
    const std::string in126 = "\"" + std::string(126, 'a') + "\"";
    EXPECT_EQ(tokens(in126), (std::vector<Token>{{TokString, in126}}));
    // 127: accepted, but cut to 128 characters without the closing quote.
    const std::string in127 = "\"" + std::string(127, 'a') + "\"";
    EXPECT_EQ(tokens(in127 + " k"), (std::vector<Token>{{TokString, in127.substr(0, 128)}, W("k")}));
    // 128: not closed in time.
    const std::string in128 = "\"" + std::string(128, 'a') + "\"";
    EXPECT_EQ(tokens(in128), (std::vector<Token>{{TokBad, ""}}));
    // A literal may span lines; its line feeds are not counted.
    int lines = 0;
    EXPECT_EQ(tokens("\"a\nb\"", &lines), (std::vector<Token>{{TokString, "\"a\nb\""}}));
    EXPECT_EQ(lines, 0);
}

TEST(Tokenizer, PushBackReturnsSameTokenWithoutCountingLines)
{
    EnginePtr e = makeEngine();
    e->lastToken = TokBad;
    const char *text = "\n\nabc def";
    const char *cursor = text;
    char buffer[ScriptTokenBuffer];
    ASSERT_EQ(e->nextToken(&cursor, buffer), TokWord);
    EXPECT_EQ(e->line, 2);
    e->pushBack++;
    e->pushBack++; // a second push-back has no further effect
    ASSERT_EQ(e->nextToken(&cursor, buffer), TokWord);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(e->line, 2);
    ASSERT_EQ(e->nextToken(&cursor, buffer), TokWord);
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(e->nextToken(&cursor, buffer), TokEnd);
}

} // namespace
