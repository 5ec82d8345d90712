#pragma once
// The texture language engine: one fixed-size block holding the tokenizer state, the
// variable table, the instruction list and the controls of one compilation. Every operand
// of an instruction is the address of a float inside the block, so evaluation needs no
// lookups. renderProgram (renderedimage.h) is the entry the rest of the program uses; the
// engine's own operations are exposed for the tests.

#include "language/renderedimage.h"

#include <cstdint>

enum ScriptToken {
    TokEnd = 0,
    TokOpen = 1,        // (
    TokClose = 2,       // )
    TokAssign = 3,      // =
    TokPlus = 4,
    TokMinus = 5,
    TokMul = 6,
    TokDiv = 7,
    TokSemicolon = 8,
    TokBad = 9,
    TokWord = 10,
    TokComma = 11,
    TokLess = 12,
    TokGreater = 13,
    TokNot = 14,
    TokBlockOpen = 15,  // {
    TokBlockClose = 16, // }
    TokAddAssign = 17,
    TokSubAssign = 18,
    TokMulAssign = 19,
    TokDivAssign = 20,
    TokLessEqual = 21,
    TokGreaterEqual = 22,
    TokNotEqual = 23,
    TokEqual = 24,
    TokString = 25,
};

enum ScriptOpcode {
    OpCopy = 0,
    OpAdd = 1,
    OpSub = 2,
    OpMul = 3,
    OpDiv = 4,
    OpSin = 5,
    OpCos = 6,
    OpSqrt = 7,
    OpAddTo = 8,
    OpSubFrom = 9,
    OpMulBy = 10,
    OpDivBy = 11,
    OpAsin = 12,
    OpAcos = 13,
    OpExp = 14,
    OpMin = 15,
    OpMax = 16,
    OpAbs = 17,
    OpJumpZero = 18,
    OpLess = 19,
    OpLessEqual = 20,
    OpGreater = 21,
    OpGreaterEqual = 22,
    OpEqual = 23,
    OpNotEqual = 24,
    OpInput = 25,
    OpNop = 26,
    OpRnd = 27,
    OpSetRnd = 28,
    OpMod = 29,
    OpPow = 30,
    OpCut = 31,
    OpCtrlNumber = 32,
    OpCtrlNumber01 = 33,
    OpCtrlAngle = 34,
    OpCtrlColor = 35,
    OpCount
};

// What an instruction of each opcode does with its operands: how many entries of `src` it
// reads, whether it writes a result to `dest`, and whether it reads `dest` first (the
// compound assignments their left side, a jump its target). The control functions are
// never stored as instructions and use none.
struct ScriptOperandUse {
    ScriptOpcode opcode; // the row's own opcode, so that no row can stand in another's place
    int sourcesRead;
    bool writesDest;
    bool readsDest;
};

inline constexpr ScriptOperandUse ScriptOperandUses[] = {
    // {opcode, sources read, writes dest, reads dest}
    {OpCopy,          1, true,        false},
    {OpAdd,           2, true,        false},
    {OpSub,           2, true,        false},
    {OpMul,           2, true,        false},
    {OpDiv,           2, true,        false},
    {OpSin,           1, true,        false},
    {OpCos,           1, true,        false},
    {OpSqrt,          1, true,        false},
    {OpAddTo,         1, true,        true},
    {OpSubFrom,       1, true,        true},
    {OpMulBy,         1, true,        true},
    {OpDivBy,         1, true,        true},
    {OpAsin,          1, true,        false},
    {OpAcos,          1, true,        false},
    {OpExp,           1, true,        false},
    {OpMin,           2, true,        false},
    {OpMax,           2, true,        false},
    {OpAbs,           1, true,        false},
    {OpJumpZero,      1, false,       true},
    {OpLess,          2, true,        false},
    {OpLessEqual,     2, true,        false},
    {OpGreater,       2, true,        false},
    {OpGreaterEqual,  2, true,        false},
    {OpEqual,         2, true,        false},
    {OpNotEqual,      2, true,        false},
    {OpInput,         2, false,       false},
    {OpNop,           0, false,       false},
    {OpRnd,           1, true,        false},
    {OpSetRnd,        1, false,       false},
    {OpMod,           2, true,        false},
    {OpPow,           2, true,        false},
    {OpCut,           1, true,        false},
    {OpCtrlNumber,    0, false,       false},
    {OpCtrlNumber01,  0, false,       false},
    {OpCtrlAngle,     0, false,       false},
    {OpCtrlColor,     0, false,       false},
};

static_assert(
    [] {
        int row = 0;
        for (const ScriptOperandUse &use : ScriptOperandUses) {
            if (use.opcode != row++)
                return false;
        }
        return row == OpCount;
    }(),
    "one row of ScriptOperandUses for every opcode, in order");

// The row of `opcode`; a number that is no opcode uses no operand, as OpNop.
constexpr const ScriptOperandUse &scriptOperandUse(int opcode)
{
    return ScriptOperandUses[opcode >= 0 && opcode < OpCount ? opcode : OpNop];
}

constexpr int ScriptMaxVariables = 2048;
constexpr int ScriptMaxCode = 2048;
constexpr int ScriptMaxControls = 64;
constexpr int ScriptMaxInputs = 16;
constexpr int ScriptTokenLength = 128;   // longest token text, without its terminating zero
constexpr int ScriptTokenBuffer = 132;   // token buffers the compiler passes to nextToken
constexpr int ScriptErrorBuffer = 256;   // error text with the longest detail, terminated
// Deepest nesting of parentheses, blocks, calls and if statements; deeper input is an
// error instead of a stack overflow.
constexpr int ScriptMaxDepth = 256;

struct ScriptVariable {
    char name[132];
    float value;
};

struct ScriptInstruction {
    float *dest;
    int opcode;
    int aux;
    float *src[6];
};

struct ScriptControl {
    int kind;
    float value[3];
    float min;
    float max;
    int param;
    std::uint32_t colour[3];
    char name[128];
};

// Message texts, shared by every engine; constant, so no thread ever writes them.
enum ScriptMessage {
    MsgLineFormat,
    MsgProgramEmpty,
    MsgInvalidExpression,
    MsgTooManyVariables,
    MsgTooBigCode,
    MsgUndefinedVariable,
    MsgCloseParenExpected,
    MsgCloseBlockExpected,
    MsgUnarNotSupported,
    MsgUnexpectedElse,
    MsgUndefinedFunction,
    MsgOpenParenNotFound,
    MsgCloseParenNotFound,
    MsgIllegalVariableName,
    MsgIllegalOperation,
    MsgCount
};
extern const char *const scriptMessages[MsgCount];

struct ScriptEngine {
    std::int32_t lastToken;
    std::int32_t pushBack;
    char token[ScriptTokenLength + 1];
    ScriptVariable vars[ScriptMaxVariables];
    std::int32_t varCount;
    ScriptInstruction code[ScriptMaxCode];
    std::int32_t codeCount;
    float T, X, Y, R, G, B, A, S, F, TB, XYR;
    float inputR[ScriptMaxInputs];
    float inputG[ScriptMaxInputs];
    float inputB[ScriptMaxInputs];
    float inputA[ScriptMaxInputs];
    float dummy;
    float jumpZero;
    std::int32_t errorCount;
    std::int32_t line;
    RenderedImage *inputs[ScriptMaxInputs];
    // Wide enough for the longest message with a 128-character detail, so nothing is cut.
    char errorText[ScriptErrorBuffer];
    std::int32_t controlCount;
    ScriptControl controls[ScriptMaxControls];
    std::int32_t depth; // current nesting of compileExpression
    // Look-up aids of the compiler, so a long program compiles in linear time: an open hash
    // of names (index + 1 of the first entry with the name, 0 empty) and, per entry, whether
    // an instruction in the list writes it.
    std::uint16_t nameSlots[2 * ScriptMaxVariables];
    std::uint8_t assigned[ScriptMaxVariables];

    // Error record (first error only).
    void error(const char *message, const char *detail);

    // Tokenizer.
    int nextToken(const char **cursor, char *text);

    // Compiler.
    int compile(const char *program);
    float *compileExpression(const char **cursor, int minPrecedence, int *literalFlag);
    float *findVariable(const char *name);
    int variableIndex(const float *address) const;
    int isConstant(const float *address) const;
    float *addVariable(const char *name);
    int emitInstruction(int opcode, float *dest, float *s1, float *s2, float *s3, float *s4,
                        float *s5, float *s6, int aux);

    // Controls (opcodes 32 to 35, called by emitInstruction).
    int emitControl(int opcode, float *dest, float *const args[6], int reuse);

    // Evaluator.
    void startFrame(); // the per-frame variables, before the first pixel
    void execute(double t, RenderedImage *image);
    // The same pixels as execute, evaluated block by block on up to `threads` threads (0:
    // as many as the frame's work is worth, at most one per processor the process may use).
    // Returns false without writing a pixel when the program carries values from pixel to
    // pixel, jumps or draws random numbers.
    bool executeBlocks(RenderedImage *image, int threads);

private:
    float *compileOperand(const char **cursor, int *literalFlag, bool *operatorLoop);
    float *compileCall(const char **cursor, const char *keyword, int opcode, int inputNumber);
    float *compileName(const char **cursor, const char *word);
    float *compileOperators(const char **cursor, float *left, int minPrecedence);
    bool isDefined(const float *address) const;
    int commitInstruction();
    std::uint16_t *nameSlot(const char *name);
};

int hexDigitValue(char c);
