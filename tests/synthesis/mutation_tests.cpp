#include "synthesis/mutation.h"
#include "synthesis/mutationsteps.h"
#include "synthesis/statements.h"

#include "longprograms.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

QStringList names(const VariableList &list)
{
    QStringList result;
    for (const VariableDefinition &entry : list.entries())
        result.append(entry.name + QLatin1Char('@') + QString::number(entry.line));
    return result;
}

TEST(StatementCutting, CutsAndRejoins)
{
    const struct {
        const char *program;
        QStringList statements;
    } cases[] = {
        {"", {}},
        {"R = X;", {text("R = X;")}},
        {"R = X;;G = Y;", {text("R = X;"), text("G = Y;")}},
        {";R = 1;", {text("R = 1;")}},
        {"R = 1;\r\n", {text("R = 1;"), text("\r\n;")}},
        {"R = 1;\r\nG = 2", {text("R = 1;"), text("\r\nG = 2;")}},
        {"// note\r\nR = 1;  G = 2;", {text("// note\r\nR = 1;"), text("  G = 2;")}},
        {";;;", {}},
    };
    for (const auto &c : cases) {
        const QStringList statements = cutStatements(text(c.program));
        EXPECT_EQ(statements, c.statements) << c.program;
    }
    EXPECT_EQ(cutStatements(text("R = X;;G = Y;")).join(QString()), text("R = X;G = Y;"));
}

TEST(StatementCutting, NoStepsGiveTheRejoinedSource)
{
    // A maximum of 0 statements leaves 0 steps: only cutting and rejoining happen.
    crt::srand(5);
    EXPECT_EQ(mutateProgram(text("R = X;;\r\nG = Y;\r\n"), 3, 4, 0, 0, false),
              text("R = X;\r\nG = Y;\r\n;"));
    EXPECT_EQ(drawsMade(5, [] { mutateProgram(text("R = X;"), 3, 0, 0, 0, false); }), 1);
}

TEST(VariableListing, StatementsThatDefineAName)
{
    const struct {
        const char *statement;
        const char *defines; // empty: nothing
    } cases[] = {
        {"k = 1;", "k"},
        {" \t\r\n k=1;", "k"},
        {"\r\nR2d2 = 1;", "R2d2"},
        {"x == 1;", "x"},
        {"x += 1;", ""},
        {"R *= 2;", ""},
        {"// note\r\nR = 1;", ""},
        {"1R = 2;", ""},
        {"v_1 = 2;", ""},
        {"\r\n;", ""},
        {"T\t= 1;", "T"},
    };
    for (const auto &c : cases) {
        const VariableList list = listVariables({text(c.statement)});
        if (*c.defines == 0) {
            EXPECT_TRUE(list.isEmpty()) << c.statement;
        } else {
            ASSERT_EQ(list.size(), 1) << c.statement;
            EXPECT_EQ(list.at(0).name, text(c.defines));
            EXPECT_EQ(list.at(0).line, 0);
        }
    }
}

TEST(VariableListing, FirstDefinitionWinsInStatementOrder)
{
    const QStringList statements =
        cutStatements(text("G = 1;\r\nR = 2;\r\nG = 3;\r\nR *= 4;\r\nv1 = G;"));
    EXPECT_EQ(names(listVariables(statements)),
              (QStringList{text("G@0"), text("R@1"), text("v1@4")}));
}

TEST(StepCount, Rules)
{
    const struct {
        int steps, count, minCount, maxCount, expected;
    } cases[] = {
        {3, 5, 3, 8, 3},
        {7, 5, 3, 6, 6},   // above the maximum
        {1, 2, 5, 9, 3},   // too few statements: enough steps to reach the minimum
        {4, 2, 5, 9, 4},
        {1, 9, 3, 6, 3},   // too many statements: enough steps to come down
        {5, 9, 3, 6, 5},
        {9, 0, 12, 8, 8},  // the maximum rule is tested first
        {2, 4, 3, 0, 0},   // a maximum of 0 makes no step
    };
    for (const auto &c : cases)
        EXPECT_EQ(mutationStepCount(c.steps, c.count, c.minCount, c.maxCount), c.expected)
            << c.steps << " " << c.count << " " << c.minCount << " " << c.maxCount;
}

TEST(StepCount, BelowOneDrawsOneToFiveFirst)
{
    // Seed 1 draws 41 first: 41 % 5 + 1 = 2.
    crt::srand(1);
    EXPECT_EQ(mutationStepCount(0, 5, 3, 8), 2);
    crt::srand(1);
    EXPECT_EQ(mutationStepCount(-3, 1, 4, 8), 3); // 2 drawn, then raised to reach 4
    EXPECT_EQ(drawsMade(1, [] { mutationStepCount(0, 5, 3, 8); }), 1);
    EXPECT_EQ(drawsMade(1, [] { mutationStepCount(1, 5, 3, 8); }), 0);
}

TEST(StepKind, Table)
{
    using S = MutationStep;
    const struct {
        int q, count, variables, minCount, maxCount;
        bool timeWanted;
        MutationStep expected;
    } cases[] = {
        {0, 2, 3, 3, 8, true, S::Add},      // below the minimum
        {0, 5, 2, 3, 8, true, S::Add},      // time wanted, fewer than 3 variables
        {10, 5, 3, 3, 8, true, S::Add},     // time wanted, room to grow
        {24, 8, 3, 3, 8, true, S::Modify},  // time wanted, full
        {0, 3, 3, 3, 8, false, S::Modify},  // at the minimum
        {24, 5, 3, 3, 8, false, S::Delete},
        {25, 10, 2, 3, 8, false, S::Add},   // fewer than 3 variables
        {50, 2, 3, 3, 8, false, S::Add},    // below the minimum
        {75, 10, 3, 3, 8, false, S::Delete}, // above the maximum
        {75, 10, 3, 3, 8, true, S::Modify},
        {25, 5, 3, 3, 8, true, S::Modify},  // more statements than variables, more than 3
        {50, 3, 3, 3, 8, true, S::Add},
        {50, 3, 3, 3, 8, false, S::Modify},
        {76, 5, 3, 3, 8, false, S::Add},    // below the maximum
        {99, 8, 3, 3, 8, false, S::Modify}, // at the maximum
        {80, 10, 2, 3, 8, false, S::Modify},
        {80, 10, 12, 3, 8, false, S::Modify},
        {99, 10, 3, 3, 8, true, S::Delete},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chooseMutationStep(c.q, c.count, c.variables, c.minCount, c.maxCount,
                                     c.timeWanted),
                  c.expected)
            << "q " << c.q << " count " << c.count << " variables " << c.variables;
}

TEST(RandomBaseProgram, NamesAndSeparators)
{
    // Seed 1: 41 % 15 = 11, 18467 % 15 = 2, 6334 % 15 = 4.
    crt::srand(1);
    EXPECT_EQ(randomBaseProgram(3), text("R = (X-0.5)*(X-0.5);\r\n"
                                         "G = X*cos(PI2*T)+Y*sin(PI2*T);\r\n"
                                         "B = Y-0.5;"));
    for (unsigned seed = 1; seed <= 20; ++seed) {
        crt::srand(seed);
        const QStringList statements = cutStatements(randomBaseProgram(5));
        ASSERT_EQ(statements.size(), 5);
        const char *expectedNames[] = {"R = ", "\r\nG = ", "\r\nB = ", "\r\nv1 = ", "\r\nv2 = "};
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(statements.at(i).startsWith(text(expectedNames[i])));
    }
    EXPECT_EQ(drawsMade(1, [] { randomBaseProgram(5); }), 5);
    EXPECT_EQ(randomBaseProgram(0), QString());
    EXPECT_EQ(randomBaseProgram(-2), QString());
}

TEST(Mutation, EmptyProgramGrowsToTheMinimum)
{
    for (unsigned seed = 1; seed <= 50; ++seed) {
        crt::srand(seed);
        const QString program = mutateProgram(QString(), 3, 1, 3, 8, seed % 2);
        const QStringList statements = cutStatements(program);
        ASSERT_EQ(statements.size(), 3) << seed;
        EXPECT_TRUE(statements.at(0).startsWith(text("R = "))) << seed;
        EXPECT_TRUE(statements.at(1).startsWith(text("\r\nG = "))) << seed;
        EXPECT_TRUE(statements.at(2).startsWith(text("\r\nB = "))) << seed;
    }
}

// Base count 3, first definitions at 0, 1, 3 and 4: the draw lands on 3 or 4, both
// definitions, and the walk wraps through 0 and 1 to delete statement 2.
TEST(Mutation, DeleteWalksPastDefinitionsAndWraps)
{
    const QString source = text("R = X;\r\nG = Y;\r\nR *= 2;\r\nB = X;\r\nv1 = Y;");
    for (unsigned seed = 1; seed <= 30; ++seed) {
        crt::srand(seed);
        // Five statements above a maximum of 4 make every step kind a DELETE.
        const QString result = mutateProgram(source, 3, 1, 3, 4, false);
        EXPECT_EQ(result, text("R = X;\r\nG = Y;\r\nB = X;\r\nv1 = Y;")) << seed;
        EXPECT_EQ(names(listVariables(cutStatements(result))),
                  (QStringList{text("R@0"), text("G@1"), text("B@2"), text("v1@3")}));
    }
}

// The cases where a DELETE has nothing to draw from or nothing it may remove: the
// mutation still ends and the program is unchanged.
TEST(Mutation, DeleteWithNothingDeletable)
{
    const QString allDefine = text("R = X;\r\nG = Y;\r\nB = X;\r\nv1 = Y;\r\nv2 = X;");
    // Seed 1: Q = 41, five statements above 4 with 5 variables: DELETE.
    crt::srand(1);
    EXPECT_EQ(mutateProgram(allDefine, 0, 1, 3, 4, false), allDefine);

    const QString source = text("R = X;\r\nR *= 2;\r\nG = Y;\r\nB = X;\r\nG *= 3;");
    for (int baseCount : {5, 6, 1000, 2147483647}) {
        crt::srand(1);
        EXPECT_EQ(mutateProgram(source, baseCount, 1, 3, 4, false), source) << baseCount;
        // Q and the statement draw.
        EXPECT_EQ(drawsMade(1, [&] { mutateProgram(source, baseCount, 1, 3, 4, false); }), 2);
    }
}

TEST(Mutation, DeleteWithNegativeBaseCountDrawsFromAllStatements)
{
    const QString source = text("R = X;\r\nR *= 2;\r\nG = Y;\r\nB = X;\r\nG *= 3;");
    bool removed[2] = {false, false};
    for (int baseCount : {-1, -7, -2147483647 - 1}) {
        for (unsigned seed = 1; seed <= 40; ++seed) {
            crt::srand(seed);
            const QString result = mutateProgram(source, baseCount, 1, 3, 4, false);
            if (result == text("R = X;\r\nG = Y;\r\nB = X;\r\nG *= 3;"))
                removed[0] = true;
            else if (result == text("R = X;\r\nR *= 2;\r\nG = Y;\r\nB = X;"))
                removed[1] = true;
            else
                FAIL() << baseCount << " " << seed << ": " << result.toStdString();
        }
    }
    EXPECT_TRUE(removed[0] && removed[1]);
}

// Three or more variables and a base count that names no valid range: an append works
// on any listed variable and introduces none.
TEST(Mutation, AddWithBaseCountOutsideTheVariables)
{
    const QString source = text("R = X;\r\nG = Y;\r\nB = X;");
    for (int baseCount : {0, -4, 4, 99}) {
        for (unsigned seed = 1; seed <= 40; ++seed) {
            crt::srand(seed);
            const QString result = mutateProgram(source, baseCount, 1, 5, 6, false);
            const QStringList statements = cutStatements(result);
            ASSERT_EQ(statements.size(), 5);
            EXPECT_TRUE(result.startsWith(source));
            EXPECT_EQ(names(listVariables(statements)),
                      (QStringList{text("R@0"), text("G@1"), text("B@2")}));
        }
    }
}

// With base count 1 every append works on the first variable.
TEST(Mutation, AddWorksOnTheFirstBaseCountVariables)
{
    const QString source = text("G = X;\r\nR = Y;\r\nB = X;");
    for (unsigned seed = 1; seed <= 40; ++seed) {
        crt::srand(seed);
        const QStringList statements = cutStatements(mutateProgram(source, 1, 1, 5, 6, false));
        ASSERT_EQ(statements.size(), 5);
        EXPECT_TRUE(statements.at(3).startsWith(text("\r\nG = ")));
        EXPECT_TRUE(statements.at(4).startsWith(text("\r\nG = ")));
    }
}

// With the count at both bounds and more than 3 statements every step is a MODIFY.
TEST(Mutation, ModifyKeepsTheCountAndOneLineBreak)
{
    const QString source = text("R = X;  G = Y;\n\nB = X;\r\n// note\r\nR *= 2;");
    const QStringList before = cutStatements(source);
    for (unsigned seed = 1; seed <= 60; ++seed) {
        crt::srand(seed);
        const QStringList after = cutStatements(mutateProgram(source, 3, 4, 4, 4, seed % 2));
        ASSERT_EQ(after.size(), before.size()) << seed;
        for (int i = 0; i < after.size(); ++i) {
            if (after.at(i) == before.at(i))
                continue;
            const QString &statement = after.at(i);
            const QString body = i == 0 ? statement : statement.mid(2);
            if (i > 0) {
                EXPECT_TRUE(statement.startsWith(text("\r\n"))) << seed << " " << i;
            }
            EXPECT_TRUE(body.at(0).isLetter()) << seed << " " << i;
            EXPECT_FALSE(body.contains(QLatin1Char('\r')) || body.contains(QLatin1Char('\n')));
        }
    }
}

// Rewriting a statement that defines nothing, for a variable first defined further down:
// the statement becomes a fresh definition and the later first definition a combination.
TEST(Mutation, ModifyForAVariableDefinedLater)
{
    const QString source = text("// a\r\nk *= 1;\r\nR = X;\r\nG = Y;\r\nB = X;");
    // Any Q (every step is a MODIFY here), statement 0, then list position 1: "G".
    seedGiving({{0, 1}, {0, 4}, {1, 3}});
    const QStringList statements = cutStatements(mutateProgram(source, 3, 1, 4, 4, false));
    ASSERT_EQ(statements.size(), 4);
    const auto isInitial = [](const QString &statement) {
        for (int type = 0; type < 15; ++type)
            if (statement == initialStatement(type, text("G")))
                return true;
        return false;
    };
    EXPECT_TRUE(isInitial(statements.at(0))) << statements.at(0).toStdString();
    EXPECT_EQ(statements.at(1), text("\r\nR = X;"));
    // Only R is defined before statement 2, so it fills both operand places.
    const QString combination = statements.at(2);
    EXPECT_TRUE(combination.startsWith(text("\r\nG = "))) << combination.toStdString();
    EXPECT_FALSE(isInitial(combination.mid(2))) << combination.toStdString();
    EXPECT_TRUE(combination.contains(text("R"))) << combination.toStdString();
    EXPECT_FALSE(combination.contains(text("G-T")) || combination.contains(text("B")))
        << combination.toStdString();
    EXPECT_EQ(statements.at(3), text("\r\nB = X;"));
}

// A long program above the maximum loses statements that define nothing until it is
// down to the maximum; its definitions stay.
TEST(Mutation, LongProgramComesDownToTheMaximum)
{
    QString source = text("R = X;\r\nG = Y;\r\nB = X;");
    for (int i = 0; i < 3000; ++i)
        source += text(i % 2 ? "\r\nR *= 2;" : "\r\n// note\r\nG *= 3;");
    crt::srand(9);
    const QStringList statements = cutStatements(mutateProgram(source, 3, 1, 3, 12, false));
    EXPECT_EQ(statements.size(), 12);
    EXPECT_EQ(names(listVariables(statements)),
              (QStringList{text("R@0"), text("G@1"), text("B@2")}));
}

// A program grown from R, G and B keeps exactly those variables.
TEST(Mutation, KeepsTheThreeOutputs)
{
    for (unsigned seed = 1; seed <= 200; ++seed) {
        crt::srand(seed);
        QString program = randomBaseProgram(3);
        for (int generation = 0; generation < 4; ++generation)
            program = mutateProgram(program, 3, int(seed % 6), 3, 12, generation % 2);
        const VariableList list = listVariables(cutStatements(program));
        EXPECT_EQ(names(list), (QStringList{text("R@0"), text("G@1"), text("B@2")}))
            << program.toStdString();
        EXPECT_FALSE(program.startsWith(text("\r\n")));
    }
}

// Long programs through thousands of deletions, rewrites and appends: the results and the
// generator's state afterwards are those the straightforward list operations gave.
TEST(Mutation, LongProgramsGiveTheRecordedResults)
{
    const QString sources[] = {grownProgram(1, 3000), grownProgram(2, 2000),
                               manyVariablesProgram(3000, 7), manyVariablesProgram(800, 2)};
    const struct {
        int source;
        unsigned seed;
        int baseCount, steps, minCount, maxCount;
        bool timeWanted;
        const char *digest; // MD5 prefix, length, next draw
    } cases[] = {
        {0, 11, 3, 0, 4, 15, false, "19ddab7c3cebcd9c 426 16696"},
        {0, 12, 3, 0, 4, 15, true, "6a214ed6c4e2a5c7 64768 7156"},
        {1, 13, 3, 0, 3, 12, false, "0d54cac3fd67ec5b 298 12482"},
        {2, 14, 3, 0, 4, 15, false, "05b960f39a374d49 8565 423"},
        {2, 15, 40, 0, 4, 15, false, "507b4f55234cd46c 8797 20195"},
        {2, 16, 3, 2500, 4, 4000, true, "694cb277a820e1c9 92592 29622"},
        {3, 17, 3, 0, 5, 9, false, "8afd2418611f372a 7951 13705"},
        {3, 18, 0, 0, 5, 9, true, "8eae6512b3344675 17725 11689"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mutationDigest(sources[c.source], c.seed, c.baseCount, c.steps, c.minCount,
                                 c.maxCount, c.timeWanted),
                  text(c.digest))
            << "source " << c.source << " seed " << c.seed;
    }
}

TEST(TimeTest, CapitalTAnywhere)
{
    const struct {
        const char *program;
        bool expected;
    } cases[] = {
        {"R = TB;", true},
        {"// Time\r\nR = X;", true},
        {"R = X*cos(PI2*T);", true},
        {"t = X; R = t;", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(usesTime(text(c.program)), c.expected) << c.program;
}

} // namespace
