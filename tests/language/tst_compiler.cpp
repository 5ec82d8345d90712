/*
 * Tests the script compiler through the helpers: compileError returns the full error text or an
 * empty string, lineError builds the expected text for a line, makeEngine gives a fresh engine
 * whose code table can be read after compile, and EXPECT_VALUES checks the value k holds once a
 * program has run. The cases cover error texts and their line numbers, accepted syntax, constant
 * folding, how if/else becomes jumps, table and nesting limits, and operands a call leaves out.
 * Several tests read code[i].opcode, dest and src directly, so they depend on the exact
 * instructions the compiler emits.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Compiler, ErrorTextsAndLines)
{
    struct Case {
        std::string program;
        std::string expected;
    };
    const Case cases[] = {
        {"", lineError(1, "Program is empty")},
        {"  // nothing\n;;\n", lineError(3, "Program is empty")},
        {"X;", lineError(1, "Program is empty")},
        {"R;", lineError(1, "Program is empty")},
        {"k;", lineError(1, "Invalid expression")},
        {"1;", lineError(1, "Invalid expression")},
        {"R = k;", lineError(1, "Undefined variable: k")},
        {"R = X;\nG = Y;\nB = k;", lineError(3, "Undefined variable: k")},
        {"R = k; G = m;", lineError(1, "Undefined variable: k")},
        {"R = \"text\";", lineError(1, "Undefined variable: \"text\"")},
        {"if (X) R = 1 else R = 0;", lineError(1, "Illegal operation: else")},
        {"else R = 1;", lineError(1, "Unexpected 'else'")},
        {"R = sin X;", lineError(1, "'(' not found for function: sin")},
        {"R = foo(1);", lineError(1, "Undefined function: foo")},
        {"inputs = 1;", lineError(1, "Undefined function: inputs")},
        {"R = input17(X, Y);", lineError(1, "Undefined function: input17")},
        {"R = min(X, Y, 1, 2, 3, 4, 5);", lineError(1, "Illegal operation: 5")},
        {"R = min(X, Y;", lineError(1, "')' not found for function: min")},
        {"R = min(X Y);", lineError(1, "Illegal operation: Y")},
        {"R = X (1);", lineError(1, "Undefined function: X")},
        {"R = rnd();", lineError(1, "Invalid expression")},
        {"{}", lineError(1, "Invalid expression")},
        {"(X;", lineError(1, "')' expected")},
        {"{ R = 1; G = 2", lineError(1, "'}' expected")},
        {"{ R = 1 }", lineError(1, "Illegal operation: }")},
        {"{ if (X) R = 1; G = 2; }", lineError(1, "'}' expected")},
        {"R = R17;", lineError(1, "Illegal variable name: R17")},
        {"R = A0;", lineError(1, "Illegal variable name: A0")},
        {"R = -X;", lineError(1, "Unar operation not supported")},
        {"R = X * -1;", lineError(1, "Unar operation not supported")},
        {"R = #;", lineError(1, "Unar operation not supported")},
        {"R = X #", lineError(1, "Illegal operation: ")},
        {"R = X Y;", lineError(1, "Illegal operation: Y")},
        {"R = X \"s\";", lineError(1, "Illegal operation: \"s\"")},
        {"R = (X) (1);", lineError(1, "Illegal operation: (")},
        // Comparisons of two numeric constants, as the precedence rules really reach them.
        {"R = (1 < 2);", lineError(1, "Illegal expression: <")},
        {"R = (1 + 1 == 2);", lineError(1, "Illegal expression: ==")},
        {"R = X;\n\nR = (", lineError(3, "Invalid expression")},
    };
    // EXPECT rather than ASSERT, so one run reports every case that fails.
    for (const Case &c : cases)
        EXPECT_EQ(compileError(c.program), c.expected) << c.program;
}

// A minus is accepted where it starts a number that opens the right side, as in -1 * X. Before a
// name, or after an operator, it is the unsupported unary operation listed above. R01, G16, B9, A1
// and R123 are accepted as names, while R17 and A0 are rejected.
TEST(Compiler, ProgramsThatCompile)
{
    const char *programs[] = {
        "R = 1 < 2;", // assigns 1 to R, then compares R with 2 (both precedence 1, left first)
        "R = X < 2;",
        "R = 0 - X;",
        "R = -1 * X;",
        "k += 0.001; R = k;",
        "{ if (X) R = 1;; G = 2; }",
        "R = R01 + G16 + B9 + A1;",
        "R = min(X, 0.5);",
        "Red = 1; R123 = 2; B1x = 3; R = Red + R123 + B1x;",
        "R = input3x(X, Y);",
    };
    for (const char *p : programs)
        EXPECT_EQ(compileError(p), "") << p;
}

// A plain assignment becomes one OpCopy whose dest and src point straight at the engine's own
// fields, with no temporary in between.
TEST(Compiler, ConstantFoldingAndCopies)
{
    EnginePtr e = makeEngine();
    ASSERT_TRUE(e->compile("R = X;"));
    ASSERT_EQ(e->codeCount, 1);
    EXPECT_EQ(e->code[0].opcode, OpCopy);
    EXPECT_EQ(e->code[0].dest, &e->R);
    EXPECT_EQ(e->code[0].src[0], &e->X);

    e = makeEngine();
    ASSERT_TRUE(e->compile("R = 1 + 2 * 3;"));
    ASSERT_EQ(e->codeCount, 1);
    EXPECT_EQ(e->code[0].opcode, OpCopy);
    EXPECT_EQ(*e->code[0].src[0], 7.0f);

    // Folding works from the left only.
    e = makeEngine();
    // 1 + 2 folds to 3, leaving one add with X plus the copy into R, so 2 instructions.
    ASSERT_TRUE(e->compile("R = 1 + 2 + X;"));
    EXPECT_EQ(e->codeCount, 2);
    e = makeEngine();
    // X + 1 is not constant, so neither add folds: two adds and the copy make 3.
    ASSERT_TRUE(e->compile("R = X + 1 + 2;"));
    EXPECT_EQ(e->codeCount, 3);

    // A PI constant is a temporary and never folded.
    e = makeEngine();
    // Two instructions, the multiply and the copy. The multiply's first operand holds 2π as a
    // float, and the * 1 is kept.
    ASSERT_TRUE(e->compile("R = PI2 * 1;"));
    ASSERT_EQ(e->codeCount, 2);
    EXPECT_EQ(*e->code[0].src[0], static_cast<float>(2 * 3.14159265358979323846));
}

// 1e-3 gives -2: the exponent takes no minus sign, so the text reads as 1 - 3. After PI, any
// following number is a multiplier (PI0.5 and PI.5 both give π/2). Where no decimal number
// follows, as in PIXEL or PIinf, the value is 0.
TEST(Compiler, NumberWordsAndPiConstants)
{
    EXPECT_VALUES(
        {"k = 2X;", 2.0f},
        {"k = 1e-3;", -2.0f},
        {"k = 1.5e2;", 150.0f},
        {"k = (+5);", 5.0f},
        {"k = -0.25;", -0.25f},
        {"k = PI;", static_cast<float>(3.14159265358979323846)},
        {"k = PI0.5;", static_cast<float>(3.14159265358979323846 * 0.5)},
        {"k = PIXEL;", 0.0f},
        // Only decimal numbers: hexadecimal, infinity and NaN spellings read as no number.
        {"k = 0x10;", 0.0f},
        {"k = (-0x1A);", -0.0f},
        {"k = 1.e2;", 100.0f},
        {"k = PI.5;", static_cast<float>(3.14159265358979323846 * 0.5)},
        {"k = PIinf;", 0.0f},
        {"k = PInan;", 0.0f},
        {"k = PIINFINITY;", 0.0f},
        {"k = PI0x2;", 0.0f},
        {"k = 1 / 4;", 0.25f});
}

TEST(Compiler, IfElseJumpTargets)
{
    EnginePtr e = makeEngine();
    ASSERT_TRUE(e->compile("if (X < 0.5) R = 1; else R = 0;"));
    ASSERT_EQ(e->codeCount, 5);
    const int opcodes[5] = {OpLess, OpJumpZero, OpCopy, OpJumpZero, OpCopy};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(e->code[i].opcode, opcodes[i]) << i;
    // A jump's target index is stored as a float in the value its dest points to. Index 4 is the
    // else copy, and 5 is one past the last instruction.
    EXPECT_EQ(*e->code[1].dest, 4.0f);
    EXPECT_EQ(*e->code[3].dest, 5.0f);
    // The jump after the then-part reads the engine's jumpZero value for both operands, and that
    // is what carries control past the else copy.
    EXPECT_EQ(e->code[3].src[0], &e->jumpZero);
    EXPECT_EQ(e->code[3].src[1], &e->jumpZero);

    // Without else: the jump goes just past the then-part; a block is one then-part.
    e = makeEngine();
    // With no comparison, OpJumpZero tests X directly. The block's two copies sit at 1 and 2, so
    // target 3 is the copy into B.
    ASSERT_TRUE(e->compile("if (X) { R = 1; G = 1; } B = 1;"));
    ASSERT_EQ(e->codeCount, 4);
    EXPECT_EQ(e->code[0].opcode, OpJumpZero);
    EXPECT_EQ(*e->code[0].dest, 3.0f);
}

TEST(Compiler, DefinednessIsTextual)
{
    // An assignment anywhere earlier defines, even inside a branch that may not run.
    EXPECT_EQ(compileError("if (X) k = 1; R = k;"), "");
    // A later assignment does not.
    EXPECT_EQ(compileError("R = k; k = 1;"), lineError(1, "Undefined variable: k"));
    // a = b = c assigns both into a.
    EnginePtr e = makeEngine();
    // Both copies write R, so after running R holds Y and X is left unchanged.
    ASSERT_TRUE(e->compile("R = X = Y;"));
    ASSERT_EQ(e->codeCount, 2);
    EXPECT_EQ(e->code[0].dest, &e->R);
    EXPECT_EQ(e->code[0].src[0], &e->X);
    EXPECT_EQ(e->code[1].dest, &e->R);
    EXPECT_EQ(e->code[1].src[0], &e->Y);
}

TEST(Compiler, TableLimits)
{
    std::string numbers;
    for (int i = 0; i < 2049; ++i)
        numbers += "1;";
    // Each "1;" adds a constant to the variable table, and 2049 of them overflow it.
    EXPECT_EQ(compileError(numbers), lineError(1, "Too many variables"));

    std::string code;
    for (int i = 0; i < 2049; ++i)
        code += "R = X;";
    // 2048 one-copy statements fit and 2049 do not, so the code table holds 2048 instructions.
    EXPECT_EQ(compileError(code), lineError(1, "Too big code"));
    std::string fits;
    for (int i = 0; i < 2048; ++i)
        fits += "R = X;";
    EXPECT_EQ(compileError(fits), "");
}

TEST(Compiler, NestingDepthIsLimited)
{
    // Each of these inputs must fail on the depth check instead of recursing without bound.
    EXPECT_EQ(compileError(std::string(100000, '(')), lineError(1, "Nesting too deep"));
    EXPECT_EQ(compileError(std::string(100000, '{')), lineError(1, "Nesting too deep"));
    std::string calls = "R = ";
    for (int i = 0; i < 50000; ++i)
        calls += "sin(";
    EXPECT_EQ(compileError(calls), lineError(1, "Nesting too deep"));
    std::string ifs;
    for (int i = 0; i < 50000; ++i)
        ifs += "if (X)\n";
    // Here the ifs are spread over many lines, so the test matches only the message text, not the
    // line number.
    EXPECT_NE(compileError(ifs).find("Nesting too deep"), std::string::npos);

    // Realistic nesting stays well inside the limit.
    std::string deep = "R = ";
    for (int i = 0; i < 100; ++i)
        deep += "sin(";
    deep += "X";
    for (int i = 0; i < 100; ++i)
        deep += ")";
    EXPECT_EQ(compileError(deep + ";"), "");
}

// pow(3) gives 1 as 3 to the power 0. mod(2.5) gives 2.5, its missing divisor read as 0. min(0.5)
// and max(-0.5) both give 0.
TEST(Compiler, MissingOperandsReadZero)
{
    // Calls with fewer arguments than the operation reads compile; the absent operands read 0.
    EXPECT_VALUES(
        {"k = min(0.5);", 0.0f},
        {"k = max(-0.5);", 0.0f},
        {"k = pow(3);", 1.0f},
        {"k = mod(2.5);", 2.5f},
        // No image bound: the input call writes nothing, its value stays 0.
        {"k = 1; k = input3(0.5);", 0.0f});

    EnginePtr e = makeEngine();
    ASSERT_TRUE(e->compile("R = min(X);"));
    // Absent operands still point at storage, never null, so running the instruction needs no
    // check.
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(e->code[0].src[i], nullptr);
}

TEST(Compiler, ErrorTextStaysShortWithLongDetail)
{
    const std::string name(128, 'q');
    // The 128-character name appears in full while the whole text stays under 256 bytes.
    const std::string error = compileError("R = " + name + ";");
    EXPECT_EQ(error, lineError(1, "Undefined variable: " + name));
    EXPECT_LT(error.size(), 256u);
    const std::string literal = "\"" + std::string(126, 'z') + "\"";
    const std::string component = compileError("R = ctrlcolor(\"c\", " + literal + ", 1);");
    // The message names the component without its quotes.
    EXPECT_EQ(component, lineError(1, "ctrlcolor(): Invalid component specified: " + std::string(126, 'z')));
}

} // namespace
