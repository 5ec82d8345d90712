/*
 * Compiles a script's text into the engine's instruction array in one pass, with no syntax tree.
 * compile resets the engine and hands each top-level expression to compileExpression, which takes
 * one operand from compileOperand and then lets compileOperators apply binary operators by
 * precedence climbing; keywords branch off to compileCall and other words to compileName. Every
 * value lives in a float slot: named variables, temporaries "#" and constants "@" are entries of
 * vars found through the nameSlots hash, while engine fields, input channels and control values
 * are plain addresses. Instructions name those addresses directly, and any error stops the compile
 * with errorCount set.
 */
#include "language/scriptengine.h"

#include "crt/numparse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Scaled in compileName by the number written after "PI".
constexpr double Pi = 3.14159265358979323846;

struct Keyword {
    const char *name;
    int opcode;
};

// Matched in this order; words beginning with "input" and the word "else" are handled
// between and after them.
constexpr Keyword keywordsBeforeInput[] = {
    {"sin", OpSin}, {"cos", OpCos}, {"asin", OpAsin}, {"acos", OpAcos}, {"sqrt", OpSqrt},
    {"exp", OpExp}, {"min", OpMin}, {"max", OpMax}, {"abs", OpAbs},
    {"ctrlnumber", OpCtrlNumber}, {"ctrlnumber01", OpCtrlNumber01}, {"ctrlangle", OpCtrlAngle},
    {"ctrlcolor", OpCtrlColor}, {"if", OpJumpZero},
};
constexpr Keyword keywordsAfterInput[] = {
    {"rnd", OpRnd}, {"setrnd", OpSetRnd}, {"mod", OpMod}, {"pow", OpPow}, {"cut", OpCut},
};

// Both are negative, so compileOperand's test keyword >= 0 separates them from the opcodes of real
// calls.
constexpr int KeywordElse = -2;
constexpr int NoKeyword = -1;

// The opcode of a keyword, KeywordElse, or NoKeyword; `inputNumber` receives the number
// of an input function (possibly out of range).
int keywordOpcode(const char *word, int *inputNumber)
{
    // Every keyword starts with one of these letters: any other word is a name or a number.
    if (!word[0] || !std::strchr("sacmeirp", word[0]))
        return NoKeyword;
    for (const Keyword &k : keywordsBeforeInput) {
        if (std::strcmp(word, k.name) == 0)
            return k.opcode;
    }
    // Any word starting with "input" is taken as an input function, whatever follows: the digits
    // stop at the first non-digit, so "input12x" gives 12 and "inputx" gives 0, which
    // compileOperand rejects as out of range. No variable can therefore have a name starting with
    // "input".
    if (std::strncmp(word, "input", 5) == 0) {
        int n = 0;
        for (const char *p = word + 5; *p >= '0' && *p <= '9'; ++p) {
            n = n * 10 + (*p - '0');
            if (n > 1000)
                n = 1000; // out of range anyway; keeps the number from overflowing
        }
        *inputNumber = n;
        return OpInput;
    }
    for (const Keyword &k : keywordsAfterInput) {
        if (std::strcmp(word, k.name) == 0)
            return k.opcode;
    }
    // Tried last; compileOperand reports an else it meets as an operand, and compileCall reads the
    // one that follows an if's then-part.
    if (std::strcmp(word, "else") == 0)
        return KeywordElse;
    return NoKeyword;
}

// The opcode of an operator token, or -1.
int operatorOpcode(int token)
{
    switch (token) {
    case TokAssign: return OpCopy;
    case TokPlus: return OpAdd;
    case TokMinus: return OpSub;
    case TokMul: return OpMul;
    case TokDiv: return OpDiv;
    case TokAddAssign: return OpAddTo;
    case TokSubAssign: return OpSubFrom;
    case TokMulAssign: return OpMulBy;
    case TokDivAssign: return OpDivBy;
    case TokLess: return OpLess;
    case TokLessEqual: return OpLessEqual;
    case TokGreater: return OpGreater;
    case TokGreaterEqual: return OpGreaterEqual;
    case TokEqual: return OpEqual;
    case TokNotEqual: return OpNotEqual;
    default: return -1;
    }
}

// Multiplication binds tightest, then addition; assignments and comparisons share level 1, so
// compileOperators applies them left to right as they come. The top level passes a minimum of 0,
// which admits every operator.
int precedence(int opcode)
{
    switch (opcode) {
    case OpMul:
    case OpDiv: return 3;
    case OpAdd:
    case OpSub: return 2;
    default: return 1;
    }
}

// The compound assignments are taken as the consecutive opcode range OpAddTo to OpDivBy; plain =
// is OpCopy.
bool isAssignment(int opcode)
{
    return opcode == OpCopy || (opcode >= OpAddTo && opcode <= OpDivBy);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether an entry's name is the one character `c` (constants "@", temporaries "#").
bool isNamed(const char *name, char c)
{
    return name[0] == c && name[1] == 0;
}

// The decimal number at the start of `text` (sign, digits, point and fraction, exponent);
// 0 when there is none. Only that prefix goes to atof, so hexadecimal, "inf" and "nan"
// spellings are not numbers of the language.
double leadingNumber(const char *text)
{
    const char *p = text;
    if (*p == '+' || *p == '-')
        ++p;
    const char *mantissa = p;
    while (isDigit(*p))
        ++p;
    if (*p == '.') {
        ++p;
        while (isDigit(*p))
            ++p;
    }
    // No digit before or after the point: a lone sign, "." or "-." reads as 0.
    if (p == mantissa || (p == mantissa + 1 && *mantissa == '.'))
        return 0.0;
    // The exponent counts only with at least one digit after its sign, so "2e" and "2e+" stop
    // before the e and read 2, while "1.5e3x" reads 1500.
    if (*p == 'e' || *p == 'E') {
        const char *exponent = p + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        if (isDigit(*exponent)) {
            p = exponent;
            while (isDigit(*p))
                ++p;
        }
    }
    // Copied so atof sees only the scanned prefix, cut to fit the buffer.
    char number[ScriptTokenBuffer];
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(p - text), sizeof number - 1);
    std::memcpy(number, text, length);
    number[length] = 0;
    return crt::atof(number);
}

} // namespace

// The hash slot that holds `name`'s first entry, or the empty slot where it would go.
std::uint16_t *ScriptEngine::nameSlot(const char *name)
{
    // FNV-1a hash of the name, then linear probing over 2 x ScriptMaxVariables slots. Slots hold
    // entry index + 1, so 0 marks an empty slot.
    std::uint32_t hash = 2166136261u;
    for (const char *p = name; *p; ++p)
        hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    constexpr std::uint32_t mask = 2 * ScriptMaxVariables - 1;
    for (std::uint32_t i = hash & mask;; i = (i + 1) & mask) {
        const int entry = nameSlots[i];
        // Stops at the first entry of that name: entries added later under a name already present,
        // such as every "#" and "@" after the first, never get a slot, so lookups only ever find
        // the first.
        if (entry == 0 || std::strcmp(vars[entry - 1].name, name) == 0)
            return &nameSlots[i];
    }
}

float *ScriptEngine::findVariable(const char *name)
{
    const int entry = *nameSlot(name);
    return entry ? &vars[entry - 1].value : nullptr;
}

// Maps a value address back to its entry: the byte offset from vars[0] gives a candidate index,
// accepted only if it is below varCount and that entry's value field is exactly the address.
// Engine fields, input channels, dummy, jumpZero and control values give -1.
int ScriptEngine::variableIndex(const float *address) const
{
    const auto base = reinterpret_cast<std::uintptr_t>(&vars[0]);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    if (at < base)
        return -1;
    const std::uintptr_t index = (at - base) / sizeof(ScriptVariable);
    if (index >= static_cast<std::uintptr_t>(varCount) || &vars[index].value != address)
        return -1;
    return static_cast<int>(index);
}

// Three-way: -1 for no entry, 1 for a constant "@", 0 for any other entry; callers compare with 1.
int ScriptEngine::isConstant(const float *address) const
{
    const int index = variableIndex(address);
    if (index < 0)
        return -1;
    return isNamed(vars[index].name, '@') ? 1 : 0;
}

// On overflow the error is recorded and dummy is returned, so the caller still gets writable
// storage while errorCount stops the compile.
float *ScriptEngine::addVariable(const char *name)
{
    if (varCount >= ScriptMaxVariables) {
        error(scriptMessages[MsgTooManyVariables], nullptr);
        return &dummy;
    }
    ScriptVariable &v = vars[varCount];
    std::strncpy(v.name, name, sizeof v.name - 1);
    v.name[sizeof v.name - 1] = 0;
    v.value = 0.0f;
    assigned[varCount] = 0;
    ++varCount;
    // The table holds at most half as many entries as slots, so a free slot always exists.
    std::uint16_t *slot = nameSlot(v.name);
    // A name already in the table keeps its first entry's slot.
    if (*slot == 0)
        *slot = static_cast<std::uint16_t>(varCount);
    return &v.value;
}

// Reading a named variable that no instruction has written yet is an error; addresses that are not
// entries, temporaries and constants always count as defined.
bool ScriptEngine::isDefined(const float *address) const
{
    const int index = variableIndex(address);
    if (index < 0)
        return true;
    const char *name = vars[index].name;
    if (isNamed(name, '#') || isNamed(name, '@'))
        return true;
    return assigned[index] != 0;
}

// Appends the instruction written at codeCount and notes the entry it writes.
int ScriptEngine::commitInstruction()
{
    // Marking the destination here is what lets later instructions read a variable: x = 1 marks x,
    // and only after it does x + 1 pass isDefined.
    const int index = variableIndex(code[codeCount].dest);
    if (index >= 0)
        assigned[index] = 1;
    return codeCount++;
}

int ScriptEngine::emitInstruction(int opcode, float *dest, float *s1, float *s2, float *s3,
                                  float *s4, float *s5, float *s6, int aux)
{
    // Control functions are built by emitControl instead, which receives the six operands as an
    // array and aux as its reuse flag.
    if (opcode >= OpCtrlNumber && opcode <= OpCtrlColor) {
        float *const args[6] = {s1, s2, s3, s4, s5, s6};
        return emitControl(opcode, dest, args, aux);
    }
    if (codeCount >= ScriptMaxCode) {
        error(scriptMessages[MsgTooBigCode], nullptr);
        return -1;
    }
    ScriptInstruction &in = code[codeCount];
    in.dest = dest;
    in.opcode = opcode;
    in.aux = aux;
    float *const src[6] = {s1, s2, s3, s4, s5, s6};
    for (int i = 0; i < 6; ++i)
        in.src[i] = src[i];
    // Only the first two operands are checked for being defined.
    for (int i = 0; i < 2; ++i) {
        if (src[i] && !isDefined(src[i])) {
            error(scriptMessages[MsgUndefinedVariable], vars[variableIndex(src[i])].name);
            return -1;
        }
    }
    // A call with fewer arguments than its operation reads: the missing operands read 0,
    // so the evaluator never follows a null operand.
    const int needed = scriptOperandUse(opcode).sourcesRead;
    for (int i = 0; i < needed; ++i) {
        if (!in.src[i])
            in.src[i] = &jumpZero;
    }
    return commitInstruction();
}

// Resets all compile state, so the engine can compile again. Returns 1 when no error occurred and
// at least one instruction was emitted, else 0 with an error recorded: a program of bare names,
// such as "x", emits no code and is reported as an invalid expression, one with no entries at all
// as empty.
int ScriptEngine::compile(const char *program)
{
    dummy = 0.0f;
    jumpZero = 0.0f;
    pushBack = 0;
    lastToken = TokBad;
    token[0] = 0;
    varCount = 0;
    codeCount = 0;
    line = 0;
    errorCount = 0;
    depth = 0;
    std::memset(nameSlots, 0, sizeof nameSlots);

    const char *cursor = program;
    char text[ScriptTokenBuffer];
    for (;;) {
        const int t = nextToken(&cursor, text);
        // Separators and stray closing parentheses between top-level expressions are skipped.
        if (t == TokSemicolon || t == TokClose)
            continue;
        if (t == TokEnd)
            break;
        // Hands the token back so compileExpression reads it as its first operand.
        ++pushBack;
        compileExpression(&cursor, 0, nullptr);
        if (errorCount)
            break;
    }

    if (errorCount)
        return 0;
    if (codeCount > 0)
        return 1;
    error(scriptMessages[varCount > 0 ? MsgInvalidExpression : MsgProgramEmpty], nullptr);
    return 0;
}

float *ScriptEngine::compileExpression(const char **cursor, int minPrecedence, int *literalFlag)
{
    // depth counts nesting across parentheses, blocks and call arguments, which all recurse
    // through here, and caps the recursion at ScriptMaxDepth.
    if (depth >= ScriptMaxDepth) {
        error("Nesting too deep", nullptr);
        return nullptr;
    }
    ++depth;
    bool operatorLoop = false;
    float *result = compileOperand(cursor, literalFlag, &operatorLoop);
    // Skipped when the operand forbids operators, which is only after an if.
    if (result && operatorLoop)
        result = compileOperators(cursor, result, minPrecedence);
    --depth;
    return result;
}

// The first operand of an expression. Returns null with an error recorded when there is
// none; `operatorLoop` tells whether operators may follow it.
float *ScriptEngine::compileOperand(const char **cursor, int *literalFlag, bool *operatorLoop)
{
    char text[ScriptTokenBuffer];
    const int t = nextToken(cursor, text);
    float *operand = nullptr;

    switch (t) {
    case TokOpen: {
        operand = compileExpression(cursor, 0, literalFlag);
        if (!operand)
            return nullptr;
        if (nextToken(cursor, text) != TokClose) {
            error(scriptMessages[MsgCloseParenExpected], nullptr);
            return nullptr;
        }
        *operatorLoop = true;
        break;
    }
    // A block {a; b; c} compiles each expression in turn and yields the last one's value; a
    // semicolon right before the closing brace is allowed.
    case TokBlockOpen: {
        operand = compileExpression(cursor, 0, literalFlag);
        while (operand) {
            int next = nextToken(cursor, text);
            if (next == TokSemicolon) {
                if (nextToken(cursor, text) == TokBlockClose)
                    break;
                ++pushBack;
                operand = compileExpression(cursor, 0, literalFlag);
            } else if (next == TokBlockClose) {
                break;
            } else {
                error(scriptMessages[MsgCloseBlockExpected], nullptr);
                return nullptr;
            }
        }
        break;
    }
    // A terminator where an operand should be: it is handed back, and the null operand is reported
    // as an invalid expression below.
    case TokClose:
    case TokSemicolon:
    case TokComma:
    case TokBlockClose:
    case TokEnd:
        ++pushBack;
        break;
    // A string literal becomes an entry named by its token text, opening quote included, as
    // isLiteral in controls.cpp tests. Inside a call argument, where literalFlag is given, an
    // existing entry with that text is reused and flagged, which compileCall passes on as aux;
    // elsewhere each occurrence is a new entry.
    case TokString:
        if (literalFlag) {
            operand = findVariable(text);
            if (operand) {
                *literalFlag = 1;
                break;
            }
        }
        operand = addVariable(text);
        break;
    case TokWord: {
        int inputNumber = 0;
        const int keyword = keywordOpcode(text, &inputNumber);
        if (keyword == KeywordElse) {
            error(scriptMessages[MsgUnexpectedElse], nullptr);
            return nullptr;
        }
        if (keyword >= 0) {
            char word[ScriptTokenBuffer];
            std::strcpy(word, text);
            // The clamp in keywordOpcode keeps very long digit strings above the range, so they
            // fail here as well.
            if (keyword == OpInput && (inputNumber < 1 || inputNumber > ScriptMaxInputs)) {
                error(scriptMessages[MsgUndefinedFunction], word);
                return nullptr;
            }
            operand = compileCall(cursor, word, keyword, inputNumber);
            *operatorLoop = keyword != OpJumpZero;
        } else {
            operand = compileName(cursor, text);
            *operatorLoop = true;
        }
        break;
    }
    default:
        error(scriptMessages[MsgUnarNotSupported], nullptr);
        return nullptr;
    }

    if (errorCount)
        return nullptr;
    if (!operand) {
        error(scriptMessages[MsgInvalidExpression], nullptr);
        return nullptr;
    }
    return operand;
}

// Reads a parenthesised list of one to six arguments and emits one instruction writing a new
// temporary, which is the call's value. aux is 1 when the first argument is a string literal seen
// before (for controls: reuse the control of that name), else the input number for input, else 0.
float *ScriptEngine::compileCall(const char **cursor, const char *keyword, int opcode, int inputNumber)
{
    char text[ScriptTokenBuffer];
    if (nextToken(cursor, text) != TokOpen) {
        error(scriptMessages[MsgOpenParenNotFound], keyword);
        return nullptr;
    }

    float *args[6] = {};
    int flags[6] = {};
    for (int n = 0;;) {
        args[n] = compileExpression(cursor, 0, &flags[n]);
        if (!args[n])
            return nullptr;
        ++n;
        const int t = nextToken(cursor, text);
        // After the sixth argument a comma also ends the list.
        if (t == TokClose || (t == TokComma && n == 6))
            break;
        if (t != TokComma) {
            error(scriptMessages[MsgCloseParenNotFound], keyword);
            return nullptr;
        }
    }

    float *temp = addVariable("#");
    const int aux = flags[0] ? 1 : (opcode == OpInput ? inputNumber : 0);
    emitInstruction(opcode, temp, args[0], args[1], args[2], args[3], args[4], args[5], aux);
    if (errorCount)
        return nullptr;
    if (opcode != OpJumpZero)
        return temp;

    // if: the then-part, then an optional else-part behind an unconditional jump.
    if (!compileExpression(cursor, 0, nullptr))
        return nullptr;
    *temp = static_cast<float>(codeCount);
    int t = nextToken(cursor, text);
    // One semicolon may stand between the then-part and else.
    if (t == TokSemicolon)
        t = nextToken(cursor, text);
    // temp already holds codeCount after the then-part, the false branch's target. With else, an
    // unconditional jump (its condition reads jumpZero, which is 0) is emitted there and temp
    // moves one past it. Example: if at 3, then-part at 4 to 6, jump at 7, else-part at 8 and 9,
    // so elseTemp is 10 and temp is 8.
    if (std::strcmp(text, "else") == 0 && t == TokWord) {
        float *elseTemp = addVariable("#");
        emitInstruction(OpJumpZero, elseTemp, &jumpZero, &jumpZero, nullptr, nullptr, nullptr,
                        nullptr, 0);
        if (errorCount)
            return nullptr;
        if (!compileExpression(cursor, 0, nullptr))
            return nullptr;
        *elseTemp = static_cast<float>(codeCount);
        *temp += 1.0f;
    } else {
        // Not an else: that token goes back, though a semicolon read before it stays consumed.
        ++pushBack;
    }
    return temp;
}

// Resolves a bare word, in this order: an existing entry, a numeric constant, an engine field, an
// input channel, a multiple of pi, else a new variable.
float *ScriptEngine::compileName(const char **cursor, const char *word)
{
    char text[ScriptTokenBuffer];
    // A word followed by ( that is no keyword is an unknown function; otherwise the token is
    // handed back.
    if (nextToken(cursor, text) == TokOpen) {
        error(scriptMessages[MsgUndefinedFunction], word);
        return nullptr;
    }
    ++pushBack;

    if (float *existing = findVariable(word))
        return existing;

    // Each numeric word gets its own "@" entry, which compileOperators may fold with another
    // constant.
    if (isDigit(word[0]) || word[0] == '+' || word[0] == '-') {
        float *constant = addVariable("@");
        *constant = static_cast<float>(leadingNumber(word));
        return constant;
    }

    struct Predefined {
        const char *name;
        float ScriptEngine::*field;
    };
    // Member pointers into the engine, so instructions read and write these fields directly.
    static constexpr Predefined predefined[] = {
        {"T", &ScriptEngine::T}, {"X", &ScriptEngine::X}, {"Y", &ScriptEngine::Y},
        {"S", &ScriptEngine::S}, {"F", &ScriptEngine::F}, {"TB", &ScriptEngine::TB},
        {"XYR", &ScriptEngine::XYR}, {"R", &ScriptEngine::R}, {"G", &ScriptEngine::G},
        {"B", &ScriptEngine::B}, {"A", &ScriptEngine::A},
    };
    for (const Predefined &p : predefined) {
        if (std::strcmp(word, p.name) == 0)
            return &(this->*p.field);
    }

    // Input channels: R, G, B or A and one or two digits.
    const char *channel = std::strchr("RGBA", word[0]);
    const std::size_t length = std::strlen(word);
    if (word[0] && channel && (length == 2 || length == 3) && isDigit(word[1])
        && (length == 2 || isDigit(word[2]))) {
        // Example: "G12" gives n 12 and the address of inputG's twelfth element.
        const int n = length == 2 ? word[1] - '0' : (word[1] - '0') * 10 + (word[2] - '0');
        if (n < 1 || n > ScriptMaxInputs) {
            error(scriptMessages[MsgIllegalVariableName], word);
            return &dummy;
        }
        float *const channels[4] = {inputR, inputG, inputB, inputA};
        return &channels[channel - "RGBA"][n - 1];
    }

    // "PI" alone is pi, "PI2" twice it and "PI0.5" half of it; a suffix that is no number reads 0.
    // The value goes into a temporary, not a constant, so it is never folded.
    if (word[0] == 'P' && word[1] == 'I') {
        float *temp = addVariable("#");
        const double factor = word[2] ? leadingNumber(word + 2) : 1.0;
        *temp = static_cast<float>(Pi * factor);
        return temp;
    }

    return addVariable(word);
}

// Precedence climbing: each right side is compiled with its operator's precedence as the minimum,
// so an operator of equal or lower precedence ends it and this loop takes it next. Thus a - b - c
// groups as (a - b) - c, while in a + b * c the product finishes first.
float *ScriptEngine::compileOperators(const char **cursor, float *left, int minPrecedence)
{
    char text[ScriptTokenBuffer];
    for (;;) {
        const int t = nextToken(cursor, text);
        if (t == TokClose || t == TokSemicolon || t == TokComma || t == TokEnd) {
            ++pushBack;
            return left;
        }
        const int opcode = operatorOpcode(t);
        if (opcode < 0) {
            error(scriptMessages[MsgIllegalOperation], text);
            return nullptr;
        }
        const int prec = precedence(opcode);
        if (prec <= minPrecedence) {
            ++pushBack;
            return left;
        }
        float *right = compileExpression(cursor, prec, nullptr);
        if (!right)
            return nullptr;

        // Assignments write the left operand itself, which stays the expression's value.
        if (isAssignment(opcode)) {
            emitInstruction(opcode, left, right, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        } else if (isConstant(left) == 1 && isConstant(right) == 1) {
            const float a = *left;
            const float b = *right;
            switch (opcode) {
            case OpAdd: *left = a + b; break;
            case OpSub: *left = a - b; break;
            case OpMul: *left = a * b; break;
            case OpDiv: *left = a / b; break;
            default: error("Illegal expression", text); break;
            }
        } else {
            float *temp = addVariable("#");
            // addVariable may have failed and returned dummy; then nothing is emitted.
            if (!errorCount)
                emitInstruction(opcode, temp, left, right, nullptr, nullptr, nullptr, nullptr, 0);
            left = temp;
        }
        if (errorCount)
            return nullptr;
    }
}
