/*
 * Tests the script controls ctrlnumber01, ctrlnumber, ctrlangle and ctrlcolor. Their arguments are
 * fixed when the program compiles, each distinct name adds a ScriptControl record to the engine's
 * controls table, and every call compiles to a copy from that record's value. Checks cover the
 * values a program reads, the record fields, the error text for each bad parameter and the
 * 64-control limit.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Controls, ValuesAreNamedConstants)
{
    // ctrlnumber01 clamps its value to 0..1. ctrlnumber clamps to its own minimum and maximum, so
    // 5 in 0..2 gives 2. ctrlangle is not clamped.
    EXPECT_VALUES(
        {"k = ctrlnumber01(\"red\", 0.5, \"FF0000\");", 0.5f},
        {"k = ctrlnumber01(\"red\", 1.5, \"FF0000\");", 1.0f},
        {"k = ctrlnumber01(\"red\", -1, \"FF0000\");", 0.0f},
        {"k = ctrlnumber01(\"red\", 1/2, \"FF0000\");", 0.5f},
        {"k = ctrlnumber(\"n\", 5, 0, 2, 1, \"FF0000\");", 2.0f},
        {"k = ctrlnumber(\"n\", -5, 0, 2, 1, \"FF0000\");", 0.0f},
        {"k = ctrlangle(\"a\", 7.5, \"00FF00\");", 7.5f},
        // A second use of a name yields the first control's value; its other arguments are
        // not examined.
        {"j = ctrlangle(\"a\", 3, \"00FF00\"); k = ctrlangle(\"a\", 9, X);", 3.0f},
        {"j = ctrlangle(\"a\", 3, \"00FF00\"); k = ctrlnumber01(\"a\");", 3.0f},
        // Colour controls: the first value of each component wins.
        {"j = ctrlcolor(\"c\", \"g\", 0.25); k = ctrlcolor(\"c\", \"G\", 0.75);", 0.25f},
        {"j = ctrlcolor(\"c\", \"g\", 0.25); i = ctrlcolor(\"c\", \"G\", 0.75); k = ctrlcolor(\"c\", \"b\");", 0.0f},
        {"k = ctrlcolor(\"c\", \"r\", 0.5, \"123456\");", 0.5f});
}

TEST(Controls, RecordsAndCopies)
{
    EnginePtr e = makeEngine();
    ASSERT_TRUE(e->compile("R = ctrlnumber(\"n\", 5, 0, 2, 1.9, \"fF80zz\");"
                           "G = ctrlcolor(\"c\", \"g\", 0.25); B = ctrlcolor(\"c\", \"b\", 0.5, \"0000FF\");"));
    ASSERT_EQ(e->controlCount, 2);
    const ScriptControl &n = e->controls[0];
    // ctrlnumber's fifth argument, 1.9, is stored as the whole number 1. Its colour string takes
    // upper and lower case digits alike.
    EXPECT_EQ(n.kind, OpCtrlNumber);
    EXPECT_STREQ(n.name, "n");
    EXPECT_EQ(n.value[0], 2.0f);
    EXPECT_EQ(n.min, 0.0f);
    EXPECT_EQ(n.max, 2.0f);
    EXPECT_EQ(n.param, 1);
    // "zz": each invalid digit counts -1, the pair (-17) taken modulo 256.
    EXPECT_EQ(n.colour[0], 0xFF80EFu);
    const ScriptControl &c = e->controls[1];
    EXPECT_EQ(c.kind, OpCtrlColor);
    // A component the program never names holds -1, unlike the 0 read by one named without a
    // value.
    EXPECT_EQ(c.value[0], -1.0f);
    EXPECT_EQ(c.value[1], 0.25f);
    EXPECT_EQ(c.value[2], 0.5f);
    EXPECT_EQ(c.colour[1], 0x000100u); // no colour given: 1 in the component's own byte
    EXPECT_EQ(c.colour[2], 0x0000FFu);
    // Each call is a copy from the control's value; the reuse flag is kept in aux.
    ASSERT_EQ(e->codeCount, 6);
    EXPECT_EQ(e->code[0].opcode, OpCopy);
    EXPECT_EQ(e->code[0].src[0], &n.value[0]);
    // The third statement's call, the second on control c, is the instruction at index 4. It
    // copies from the blue value and carries the reuse flag.
    EXPECT_EQ(e->code[4].src[0], &c.value[2]);
    EXPECT_EQ(e->code[4].aux, 1);
    EXPECT_EQ(hexDigitValue('a'), 10);
    // The -1 for a character that is not a hex digit is what the "zz" arithmetic above uses.
    EXPECT_EQ(hexDigitValue('G'), -1);
}

TEST(Controls, ErrorMessages)
{
    struct Case {
        std::string program;
        std::string message;
    };
    // Parameter 1 must be a string literal. A name fails as a missing parameter, and a variable
    // fails as an invalid string with no function prefix. PI is rejected as a numeric constant
    // because it is a temporary. Colour strings of fewer than six characters are rejected.
    const Case cases[] = {
        {"R = ctrlnumber01(X, 0.5, \"FF0000\");", "ctrlnumber01(): Missing parameter 1"},
        {"R = ctrlnumber01(\"r\");", "ctrlnumber01(): Missing parameter 2"},
        {"R = ctrlnumber01(\"r\", PI, \"FF0000\");", "ctrlnumber01(): Parameter 2 must be a numeric constant"},
        {"k = 1; R = ctrlnumber01(\"r\", k, \"FF0000\");", "ctrlnumber01(): Parameter 2 must be a numeric constant"},
        {"R = ctrlnumber01(\"r\", X + 1, \"FF0000\");", "ctrlnumber01(): Parameter 2 must be a numeric constant"},
        {"R = ctrlnumber01(\"r\", 0.5, \"FFF\");", "ctrlnumber01(): Invalid color definition string (parameter 3)"},
        {"R = ctrlnumber01(\"r\", 0.5);", "ctrlnumber01(): Invalid parameter 3"},
        {"k = 1; R = ctrlnumber01(k, 0.5, \"FF0000\");", "Invalid string"},
        {"R = ctrlnumber(X, 1, 0, 2, 1, \"FF0000\");", "ctrlnumber(): Missing parameter 1"},
        {"R = ctrlnumber(\"n\");", "ctrlnumber(): Missing parameter 2"},
        {"R = ctrlnumber(\"n\", X);", "ctrlnumber(): Parameter 2 must be a numeric constant"},
        {"R = ctrlnumber(\"n\", 1);", "ctrlnumber(): Missing parameter 3"},
        {"R = ctrlnumber(\"n\", 1, X);", "ctrlnumber(): Parameter 3 must be a numeric constant"},
        {"R = ctrlnumber(\"n\", 1, 0);", "ctrlnumber(): Missing parameter 4"},
        {"R = ctrlnumber(\"n\", 1, 0, X);", "ctrlnumber(): Parameter 4 must be a numeric constant"},
        {"R = ctrlnumber(\"n\", 1, 0, 2);", "ctrlnumber(): Missing parameter 5"},
        {"R = ctrlnumber(\"n\", 1, 0, 2, X);", "ctrlnumber(): Parameter 5 must be a numeric constant"},
        {"R = ctrlnumber(\"n\", 1, 0, 2, 1);", "ctrlnumber(): Invalid parameter 6"},
        {"R = ctrlnumber(\"n\", 1, 0, 2, 1, \"12345\");", "ctrlnumber(): Invalid color definition string (parameter 6)"},
        {"R = ctrlangle(Y, 1, \"FF0000\");", "ctrlangle(): Missing parameter 1"},
        {"R = ctrlangle(\"a\");", "ctrlangle(): Missing parameter 2"},
        {"R = ctrlangle(\"a\", Y, \"FF0000\");", "ctrlangle(): Parameter 2 must be a numeric constant"},
        {"R = ctrlangle(\"a\", 1);", "ctrlangle(): Invalid parameter 3"},
        {"R = ctrlangle(\"a\", 1, \"F\");", "ctrlangle(): Invalid color definition string (parameter 3)"},
        {"R = ctrlcolor(X, \"r\");", "ctrlcolor(): Missing parameter 1"},
        {"R = ctrlcolor(\"c\");", "ctrlcolor(): Missing parameter 2"},
        {"R = ctrlcolor(\"c\", X);", "ctrlcolor(): Missing parameter 2"},
        {"R = ctrlcolor(\"c\", 1);", "Invalid string"},
        {"R = ctrlcolor(\"c\", \"x\");", "ctrlcolor(): Invalid component specified: x"},
        {"R = ctrlcolor(\"c\", \"rg\");", "ctrlcolor(): Invalid component specified: rg"},
        {"R = ctrlcolor(\"c\", \"r\", X);", "ctrlcolor(): Parameter 3 must be a numeric constant"},
        {"R = ctrlcolor(\"c\", \"r\", 1, X);", "ctrlcolor(): Missing or invalid parameter 4"},
        {"R = ctrlcolor(\"c\", \"r\", 1, \"FF\");", "ctrlcolor(): Invalid color definition string (parameter 4)"},
        // The name of an earlier colour literal, not of a control.
        {"R = ctrlnumber01(\"r\", 0.5, \"FF0000\"); G = ctrlangle(\"FF0000\", 1, \"00FF00\");", "Internal damage"},
        {"R = ctrlcolor(\"c\", \"g\"); G = ctrlcolor(\"g\", \"r\");", "Internal damage"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compileError(c.program), lineError(1, c.message)) << c.program;
}

TEST(Controls, SixtyFifthControlIsAnError)
{
    std::string program;
    for (int i = 0; i < 64; ++i)
        program += "R = ctrlangle(\"c" + std::to_string(i) + "\", 1, \"FF0000\");\n";
    EXPECT_EQ(compileError(program), "");
    EXPECT_EQ(compileError(program + "R = ctrlcolor(\"one more\", \"r\");"), lineError(65, "Too many controls"));
    EXPECT_EQ(compileError(program + "R = ctrlnumber01(\"x\", 1, \"FF0000\");"), lineError(65, "Too many controls"));
    // Reusing an existing one still works.
    EXPECT_EQ(compileError(program + "R = ctrlangle(\"c3\", 1);"), "");
}

} // namespace
