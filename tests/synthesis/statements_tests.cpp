/*
 * Tests the statement templates and the VariableList bookkeeping that the mutation relies on. It
 * pins the exact text of initial and modifier statements and how combination statements choose
 * operands among variables defined before a line. It also pins which kind generateStatement
 * produces in each mode, and how many generator draws each call uses. The list tests cover name
 * and line look-ups and how removing a statement shifts later lines. seedGiving fixes the residues
 * of the coming draws and drawsMade counts them, so any change in draw order or draw count fails
 * here.
 */
#include "synthesis/statements.h"
#include "synthesis/variablelist.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// Entries keep the given order, and their lines need not rise. Several look-up cases depend on
// this to show that the first entry in list order answers a query.
VariableList listOf(std::initializer_list<std::pair<const char *, int>> entries)
{
    VariableList list;
    for (const auto &[name, line] : entries)
        list.add(QString::fromLatin1(name), line);
    return list;
}

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

TEST(StatementTemplates, InitialTypes)
{
    // Only the target name is substituted into a fixed right-hand side. This list therefore also
    // pins the numbering of types 0 to 14.
    const char *expected[15] = {
        "v7 = X;",
        "v7 = Y;",
        "v7 = X*cos(PI2*T)+Y*sin(PI2*T);",
        "v7 = X-0.5;",
        "v7 = Y-0.5;",
        "v7 = (X+Y)/2;",
        "v7 = (X+1-Y)/2;",
        "v7 = sqrt((X-0.5)*(X-0.5)+(Y-0.5)*(Y-0.5));",
        "v7 = X/(abs(Y)+0.25);",
        "v7 = (1-X)/(abs(Y)+0.25);",
        "v7 = Y/(abs(X)+0.25);",
        "v7 = (X-0.5)*(X-0.5);",
        "v7 = (Y-0.5)*(Y-0.5);",
        "v7 = (X-0.5)*(Y-0.5);",
        "v7 = (X-0.5)*(X-0.5)-Y*Y;",
    };
    for (int type = 0; type < 15; ++type)
        EXPECT_EQ(initialStatement(type, text("v7")), text(expected[type])) << "type " << type;
}

TEST(StatementTemplates, ModifierTypes)
{
    // Only modifier types 3 to 5 are pinned. kindOf below likewise matches only these three.
    EXPECT_EQ(modifierStatement(3, text("G")), text("G = (1+sin(PI2*(3*G-T)))/2;"));
    EXPECT_EQ(modifierStatement(4, text("G")), text("G = sin(PI2*(G-T));"));
    EXPECT_EQ(modifierStatement(5, text("G")), text("G = cos(PI2*(G-T));"));
}

// "G" is defined before line 5, so it is its own first operand and "R" the second,
// whatever the draws.
TEST(StatementTemplates, CombinationTypesWithTwoOperands)
{
    const VariableList list = listOf({{"R", 0}, {"G", 1}});
    const std::pair<int, const char *> cases[] = {
        {7, "G = (1+sin(PI2*(G+R+T)))/2;"},
        {8, "G = (1+sin(G+R-PI2*T))/2;"},
        {9, "G = (1+sin(PI2*(G*X+R*Y+T)))/2;"},
        {12, "G = G*cos(PI2*T) + R*sin(PI2*T);"},
        {13, "G = (1+sin( G-R-PI2*T ))/2;"},
        {14, "G = (1+sin( G*G-R*R-PI2*T ))/2;"},
        {15, "G = (1+sin( sqrt(G*G+R*R)-PI2*T ))/2;"},
    };
    // The expected text is the same for three different seeds. This shows that with these two
    // variables the draws change neither the order of the operands nor their choice.
    for (unsigned seed : {1u, 2u, 77u}) {
        for (const auto &[type, expected] : cases) {
            crt::srand(seed);
            EXPECT_EQ(combinationStatement(type, text("G"), list, 5), text(expected))
                << "type " << type << " seed " << seed;
        }
    }
}

struct OperandCase {
    const char *what;
    VariableList list;
    const char *target;
    int line;
    int type;
    int r1; // position the first operand walk starts from
    int r2; // position the second operand walk starts from
    const char *expected;
};

TEST(StatementTemplates, OperandChoice)
{
    const OperandCase cases[] = {
        {"one variable defined before fills both places", listOf({{"R", 0}, {"G", 7}}), "B", 3,
         12, 1, 1, "B = R*cos(PI2*T) + R*sin(PI2*T);"},
        {"type 7 with two defined uses two operands", listOf({{"R", 0}, {"G", 1}, {"B", 9}}), "v1",
         2, 7, 2, 0, "v1 = (1+sin(PI2*(R+G+T)))/2;"},
        {"type 8 with two defined uses two operands", listOf({{"R", 0}, {"G", 1}, {"B", 9}}), "v1",
         2, 8, 1, 1, "v1 = (1+sin(G+R-PI2*T))/2;"},
        {"type 7 with three defined: three different", listOf({{"R", 0}, {"G", 1}, {"B", 2}}),
         "v1", 3, 7, 1, 1, "v1 = (1+sin(PI2*(G+B+R+T)))/2;"},
        {"type 8 with three defined, target its own first", listOf({{"R", 0}, {"G", 1}, {"B", 2}}),
         "B", 3, 8, 0, 2, "B = (1+sin(B+R+G-PI2*T))/2;"},
        {"entries at or after the line are passed over", listOf({{"R", 0}, {"G", 3}, {"B", 1}}),
         "v1", 2, 13, 1, 1, "v1 = (1+sin( B-R-PI2*T ))/2;"},
        {"a target defined at the line is no operand", listOf({{"R", 0}, {"G", 1}, {"B", 2}}), "B",
         2, 12, 2, 2, "B = R*cos(PI2*T) + G*sin(PI2*T);"},
    };
    for (const OperandCase &c : cases) {
        const int size = c.list.size();
        // The modulus is the size of the whole list, not the count defined before the line. So r1
        // and r2 are list positions that the walk may have to move past.
        const unsigned seed = seedGiving({{c.r1, size}, {c.r2, size}});
        EXPECT_EQ(combinationStatement(c.type, text(c.target), c.list, c.line), text(c.expected))
            << c.what;
        const auto combine = [&] { combinationStatement(c.type, text(c.target), c.list, c.line); };
        // Each case uses exactly two draws, even when the target supplies its own first operand,
        // as in the type 8 case.
        EXPECT_EQ(drawsMade(seed, combine), 2) << c.what;
    }
}

enum class Kind { Initial, Modifier, Combination };

// Initial and modifier templates are tried against every type for this target, and anything that
// matches neither counts as a combination. The prefix check in the test still guards the form of
// that fallback.
Kind kindOf(const QString &statement, const QString &target)
{
    for (int type = 0; type < 15; ++type)
        if (statement == initialStatement(type, target))
            return Kind::Initial;
    for (int type = 3; type <= 5; ++type)
        if (statement == modifierStatement(type, target))
            return Kind::Modifier;
    return Kind::Combination;
}

struct KindCase {
    const char *what;
    int mode;
    const char *target;
    VariableList list;
    int line;
    bool timeWanted;
    Kind expected;
};

TEST(StatementKinds, GenerateStatementChoosesKindAndFallback)
{
    const VariableList rgb = listOf({{"R", 0}, {"G", 1}, {"B", 2}});
    // Mode 1 at the target's own definition line falls back: to a combination when time is wanted,
    // otherwise to an initial statement. Mode 2 with no variable before the line falls back to an
    // initial statement.
    const KindCase cases[] = {
        {"mode 0", 0, "R", rgb, 5, true, Kind::Initial},
        {"mode 1 on a variable defined before", 1, "G", rgb, 5, false, Kind::Modifier},
        {"mode 1 on its own first definition, time wanted", 1, "G", rgb, 1, true,
         Kind::Combination},
        {"mode 1 on its own first definition", 1, "G", rgb, 1, false, Kind::Initial},
        {"mode 1 on an unlisted name, time wanted, nothing before", 1, "v1", VariableList(), 0,
         true, Kind::Initial},
        {"mode 2 with a variable before", 2, "B", rgb, 2, false, Kind::Combination},
        {"mode 2 with nothing before", 2, "R", rgb, 0, true, Kind::Initial},
        {"other modes act as mode 2", 5, "B", rgb, 2, false, Kind::Combination},
    };
    for (const KindCase &c : cases) {
        // Forty seeds vary the drawn values, so the kind has to hold whatever type and operands
        // are drawn.
        for (unsigned seed = 1; seed <= 40; ++seed) {
            crt::srand(seed);
            const QString statement =
                generateStatement(c.mode, text(c.target), c.list, c.line, c.timeWanted);
            ASSERT_EQ(kindOf(statement, text(c.target)), c.expected)
                << c.what << ": " << statement.toStdString();
            ASSERT_TRUE(statement.startsWith(text(c.target) + text(" = "))) << c.what;
        }
    }
}

// Seed 1 draws 41, 18467, 6334, 26500, 19169, ...
TEST(StatementKinds, DrawsFollowTheGivenOrder)
{
    const VariableList rgb = listOf({{"R", 0}, {"G", 1}, {"B", 2}});

    // Initial: one draw, 41 % 15 = 11.
    crt::srand(1);
    EXPECT_EQ(generateStatement(0, text("R"), rgb, 0, false), text("R = (X-0.5)*(X-0.5);"));
    EXPECT_EQ(drawsMade(1, [&] { generateStatement(2, text("R"), rgb, 0, false); }), 1);

    // Modifier: 41 % 8 = 1 is thrown away, 18467 % 8 = 3 taken.
    crt::srand(1);
    EXPECT_EQ(generateStatement(1, text("B"), rgb, 3, false), text("B = (1+sin(PI2*(3*B-T)))/2;"));
    // One draw is thrown away and one is taken for the type.
    EXPECT_EQ(drawsMade(1, [&] { generateStatement(1, text("B"), rgb, 3, false); }), 2);

    // Combination: 41 % 16 = 9 is the type; operands from 18467 % 3 = 2 and 6334 % 3 = 1.
    crt::srand(1);
    EXPECT_EQ(generateStatement(2, text("v1"), rgb, 3, false),
              text("v1 = (1+sin(PI2*(B*X+G*Y+T)))/2;"));
    // One draw for the type and one for each of the two operand walks.
    EXPECT_EQ(drawsMade(1, [&] { generateStatement(2, text("v1"), rgb, 3, false); }), 3);

    // After three draws: 26500 % 16 = 4 and 19169 % 16 = 1 are thrown away before
    // 15724 % 16 = 12; then 11478 % 3 = 0 and 29358 % 3 = 0.
    const auto skipThree = [] {
        crt::srand(1);
        crt::rand();
        crt::rand();
        crt::rand();
    };
    skipThree();
    // Type 12 with operand draws 0 and 0: the first walk takes R, the second walk passes the used
    // R and takes G.
    EXPECT_EQ(generateStatement(2, text("v1"), rgb, 3, false),
              text("v1 = R*cos(PI2*T) + G*sin(PI2*T);"));
    // Three skipped draws, then three type draws (4, 1, 12) and two operand draws: 3 + 5.
    EXPECT_EQ(drawsMade(1,
                        [&] {
                            crt::rand();
                            crt::rand();
                            crt::rand();
                            generateStatement(2, text("v1"), rgb, 3, false);
                        }),
              3 + 5);
}

TEST(VariableListOperations, NextFreeName)
{
    // R, G and B are filled first, in that order, then the lowest vN not listed. Matching is
    // case-sensitive, so r, g and b leave R free.
    const std::pair<VariableList, const char *> cases[] = {
        {VariableList(), "R"},
        {listOf({{"G", 0}}), "R"},
        {listOf({{"R", 0}, {"B", 1}}), "G"},
        {listOf({{"R", 0}, {"G", 1}}), "B"},
        {listOf({{"R", 0}, {"G", 1}, {"B", 2}}), "v1"},
        {listOf({{"R", 0}, {"G", 1}, {"B", 2}, {"v1", 3}}), "v2"},
        {listOf({{"R", 0}, {"G", 1}, {"B", 2}, {"v2", 3}}), "v1"},
        {listOf({{"r", 0}, {"g", 1}, {"b", 2}}), "R"},
    };
    for (const auto &[list, expected] : cases)
        EXPECT_EQ(list.nextFreeName(), text(expected));
}

TEST(VariableListOperations, LookUps)
{
    const VariableList list = listOf({{"R", 0}, {"k", 4}, {"v1", 2}});
    EXPECT_TRUE(list.contains(text("k")));
    EXPECT_FALSE(list.contains(text("K")));
    EXPECT_FALSE(list.contains(text("v")));
    EXPECT_EQ(list.definitionLine(text("v1")), 2);
    EXPECT_EQ(list.definitionLine(text("G")), 32767);
    EXPECT_EQ(list.countDefinedBefore(0), 0);
    EXPECT_EQ(list.countDefinedBefore(3), 2);
    EXPECT_EQ(list.countDefinedBefore(5), 3);
    EXPECT_EQ(list.indexDefinedAt(4), 1);
    EXPECT_EQ(list.indexDefinedAt(3), -1);
}

TEST(VariableListOperations, RemoveStatementMovesLaterLinesUp)
{
    VariableList list = listOf({{"R", 0}, {"G", 2}, {"B", 5}});
    // Only lines above the removed one move up by one: B goes from 5 to 4, and G at 2 stays.
    list.removeStatement(2);
    EXPECT_EQ(list.at(0).line, 0);
    EXPECT_EQ(list.at(1).line, 2);
    EXPECT_EQ(list.at(2).line, 4);
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.indexDefinedAt(4), 2);
    EXPECT_EQ(list.indexDefinedAt(5), -1);
    EXPECT_EQ(list.indexDefinedAt(2), 1);

    // An entry at the removed line stays; the first entry in list order answers for it.
    VariableList crowded = listOf({{"G", 3}, {"R", 2}, {"B", 4}});
    crowded.removeStatement(2);
    EXPECT_EQ(crowded.indexDefinedAt(2), 0);
    EXPECT_EQ(crowded.indexDefinedAt(3), 2);

    VariableList negative = listOf({{"R", 0}, {"G", 1}});
    // A negative line is accepted. R at 0 moves to -1 and G at 1 moves to 0.
    negative.removeStatement(-1);
    EXPECT_EQ(negative.indexDefinedAt(-1), 0);
    EXPECT_EQ(negative.indexDefinedAt(0), 1);
    EXPECT_EQ(negative.definitionLine(text("R")), -1);
}

} // namespace
