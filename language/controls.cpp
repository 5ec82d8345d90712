/*
 * Builds the instruction for the control functions ctrlnumber, ctrlnumber01, ctrlangle and
 * ctrlcolor, which compileCall reaches through emitInstruction. emitControl checks the arguments
 * against the function's message set, creates or finds a ScriptControl named by the first
 * argument, a string literal, and sets its range, value, parameter and colours from constant and
 * literal arguments. The emitted instruction copies the control's value entry into the call's
 * temporary, so a program reads the control like a variable.
 */
#include "language/scriptengine.h"

#include <cmath>
#include <cstring>

// -1 for any character that is not a hexadecimal digit.
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

namespace {

// The messages of one control function, in the order of its parameters.
struct ControlMessages {
    const char *missing1;
    const char *missingValue[4];  // parameters 2 to 5 (ctrlnumber uses all four)
    const char *notConstant[4];
    // Used when the colour argument is absent or not an entry; badColourString when it is not a
    // literal or is too short.
    const char *invalidColour;
    const char *badColourString;
};

const ControlMessages numberMessages = {
    "ctrlnumber(): Missing parameter 1",
    {"ctrlnumber(): Missing parameter 2", "ctrlnumber(): Missing parameter 3",
     "ctrlnumber(): Missing parameter 4", "ctrlnumber(): Missing parameter 5"},
    {"ctrlnumber(): Parameter 2 must be a numeric constant", "ctrlnumber(): Parameter 3 must be a numeric constant",
     "ctrlnumber(): Parameter 4 must be a numeric constant", "ctrlnumber(): Parameter 5 must be a numeric constant"},
    "ctrlnumber(): Invalid parameter 6",
    "ctrlnumber(): Invalid color definition string (parameter 6)",
};

// Only the first missingValue and notConstant entries are set, the rest are null; only ctrlnumber
// reads past the first.
const ControlMessages number01Messages = {
    "ctrlnumber01(): Missing parameter 1",
    {"ctrlnumber01(): Missing parameter 2"},
    {"ctrlnumber01(): Parameter 2 must be a numeric constant"},
    "ctrlnumber01(): Invalid parameter 3",
    "ctrlnumber01(): Invalid color definition string (parameter 3)",
};

const ControlMessages angleMessages = {
    "ctrlangle(): Missing parameter 1",
    {"ctrlangle(): Missing parameter 2"},
    {"ctrlangle(): Parameter 2 must be a numeric constant"},
    "ctrlangle(): Invalid parameter 3",
    "ctrlangle(): Invalid color definition string (parameter 3)",
};

// The value is parameter 3 here, since parameter 2 is the component letter.
const ControlMessages colorMessages = {
    "ctrlcolor(): Missing parameter 1",
    {"ctrlcolor(): Missing parameter 2"},
    {"ctrlcolor(): Parameter 3 must be a numeric constant"},
    "ctrlcolor(): Missing or invalid parameter 4",
    "ctrlcolor(): Invalid color definition string (parameter 4)",
};

const char *const invalidString = "Invalid string";
const char *const internalDamage = "Internal damage";
// No control table entry is left for a new control.
const char *const tooManyControls = "Too many controls";

// String literal entries keep their opening quote in the name, which sets them apart from
// variables, "#" and "@".
bool isLiteral(const char *name)
{
    return name[0] == '"';
}

// The literal's text without its quotes (the closing one only where present).
void literalText(const char *literal, char *out, std::size_t outSize)
{
    // literal[n] is the last character, since n counts from after the opening quote. Example: the
    // literal "Size" with its quotes gives n 5, literal[5] is the closing quote, n becomes 4 and
    // out holds Size.
    std::size_t n = std::strlen(literal + 1);
    if (n > 0 && literal[n] == '"')
        --n;
    if (n >= outSize)
        n = outSize - 1;
    std::memcpy(out, literal + 1, n);
    out[n] = 0;
}

// RRGGBB from the first six characters after the opening quote.
std::uint32_t parseColour(const char *literal)
{
    std::uint32_t colour = 0;
    // Three pairs of hex digits, shifted in high pair first; the literal "FF8000" gives 0xFF8000.
    for (int pair = 0; pair < 3; ++pair) {
        const int high = hexDigitValue(literal[1 + 2 * pair]);
        const int low = hexDigitValue(literal[2 + 2 * pair]);
        colour = (colour << 8) | (static_cast<std::uint32_t>(high * 16 + low) & 0xFFu);
    }
    return colour;
}

int truncateToInt(float value)
{
    // NaN and values outside int's range give 0 instead of an undefined conversion; others
    // truncate toward zero, 2.9 to 2.
    if (!(value > -2147483649.0f && value < 2147483648.0f))
        return 0;
    return static_cast<int>(value);
}

} // namespace

// reuse is the call's aux: 1 when the name literal had appeared before, so the control already
// exists and, for the number kinds, its arguments are not read again. Returns the instruction's
// index, or -1 with an error recorded.
int ScriptEngine::emitControl(int opcode, float *dest, float *const args[6], int reuse)
{
    const ControlMessages &messages = opcode == OpCtrlNumber ? numberMessages
        : opcode == OpCtrlNumber01                           ? number01Messages
        : opcode == OpCtrlAngle                              ? angleMessages
                                                             : colorMessages;

    // The first argument must be an entry whose name is a literal; its text without quotes names
    // the control.
    const int nameIndex = args[0] ? variableIndex(args[0]) : -1;
    if (nameIndex < 0) {
        error(messages.missing1, nullptr);
        return -1;
    }
    if (!isLiteral(vars[nameIndex].name)) {
        error(invalidString, nullptr);
        return -1;
    }
    char name[sizeof(ScriptControl::name)];
    literalText(vars[nameIndex].name, name, sizeof name);

    // A reused name with no control of that name is reported as internal damage.
    auto findControl = [&]() -> ScriptControl * {
        for (int i = 0; i < controlCount; ++i) {
            if (std::strcmp(controls[i].name, name) == 0)
                return &controls[i];
        }
        error(internalDamage, nullptr);
        return nullptr;
    };
    // A colour argument: a string literal of at least six characters between its quotes.
    auto colourArgument = [&](const float *arg, std::uint32_t *colour) {
        const int index = arg ? variableIndex(arg) : -1;
        if (index < 0) {
            error(messages.invalidColour, nullptr);
            return false;
        }
        const char *literal = vars[index].name;
        if (!isLiteral(literal) || std::strlen(literal) < 8) {
            error(messages.badColourString, nullptr);
            return false;
        }
        *colour = parseColour(literal);
        return true;
    };
    // The new control starts zeroed, so min, max and colours are 0 until set; controlCount grows
    // only once the caller has filled it.
    auto newControl = [&]() -> ScriptControl * {
        if (controlCount >= ScriptMaxControls) {
            error(tooManyControls, nullptr);
            return nullptr;
        }
        ScriptControl *c = &controls[controlCount];
        std::memset(c, 0, sizeof *c);
        c->kind = opcode;
        std::strcpy(c->name, name);
        return c;
    };

    float *valueEntry = nullptr;
    if (opcode != OpCtrlColor) {
        ScriptControl *control = nullptr;
        if (reuse) {
            control = findControl();
        } else if ((control = newControl())) {
            // ctrlnumber reads value, min, max, param; the other two only the value.
            const int numbers = opcode == OpCtrlNumber ? 4 : 1;
            float values[4] = {};
            for (int i = 0; i < numbers; ++i) {
                if (!args[1 + i]) {
                    error(messages.missingValue[i], nullptr);
                    return -1;
                }
                if (isConstant(args[1 + i]) != 1) {
                    error(messages.notConstant[i], nullptr);
                    return -1;
                }
                values[i] = *args[1 + i];
            }
            // The colour follows the numbers: parameter 6 for ctrlnumber, 3 for the other two.
            if (!colourArgument(args[1 + numbers], &control->colour[0]))
                return -1;
            float value = values[0];
            if (opcode == OpCtrlNumber) {
                control->min = values[1];
                control->max = values[2];
                control->param = truncateToInt(values[3]);
            } else if (opcode == OpCtrlNumber01) {
                control->min = 0.0f;
                control->max = 1.0f;
                control->param = 3;
            } else {
                control->param = 1;
            }
            // ctrlangle is not clamped, its min and max staying 0. Example: ctrlnumber("Size", 15,
            // 0, 10, 2, "FF0000") stores min 0, max 10, param 2 and clamps 15 to 10.
            if (opcode != OpCtrlAngle) {
                if (value < control->min)
                    value = control->min;
                if (value > control->max)
                    value = control->max;
            }
            control->value[0] = value;
            ++controlCount;
        }
        if (!control)
            return -1;
        valueEntry = &control->value[0];
    } else {
        const int componentIndex = args[1] ? variableIndex(args[1]) : -1;
        if (componentIndex < 0) {
            error(messages.missingValue[0], nullptr);
            return -1;
        }
        if (!isLiteral(vars[componentIndex].name)) {
            error(invalidString, nullptr);
            return -1;
        }
        char componentText[ScriptTokenBuffer];
        literalText(vars[componentIndex].name, componentText, sizeof componentText);
        int component = -1;
        // The component is a single letter r, g or b in either case.
        if (componentText[0] && !componentText[1]) {
            switch (componentText[0]) {
            case 'r': case 'R': component = 0; break;
            case 'g': case 'G': component = 1; break;
            case 'b': case 'B': component = 2; break;
            default: break;
            }
        }
        if (component < 0) {
            error("ctrlcolor(): Invalid component specified", componentText);
            return -1;
        }
        float value = 0.0f;
        if (args[2]) {
            if (isConstant(args[2]) != 1) {
                error(messages.notConstant[0], nullptr);
                return -1;
            }
            value = *args[2];
        }
        // Default colour for a component given none: 0x010000 shifted right by 8 per component
        // index, so g (1) gives 0x000100.
        std::uint32_t colour = 0x010000u >> (8 * component);
        if (args[3] && !colourArgument(args[3], &colour))
            return -1;

        ScriptControl *control = nullptr;
        // The three components of one colour control come from separate calls under the same name:
        // -1 marks a component no call has set yet, and a later call fills it only then.
        if (reuse) {
            control = findControl();
            if (!control)
                return -1;
            if (control->value[component] == -1.0f)
                control->value[component] = value;
        } else {
            control = newControl();
            if (!control)
                return -1;
            control->value[0] = control->value[1] = control->value[2] = -1.0f;
            control->value[component] = value;
            control->param = 1;
            ++controlCount;
        }
        // The colour is taken on every call, reused or not, so a later call can replace an earlier
        // call's colour for its component.
        control->colour[component] = colour;
        valueEntry = &control->value[component];
    }

    // The control is already created and counted even when the code is full here.
    if (codeCount >= ScriptMaxCode) {
        error(scriptMessages[MsgTooBigCode], nullptr);
        return -1;
    }
    ScriptInstruction &in = code[codeCount];
    // Only dest, opcode, aux and the first source are set; the other sources stay null.
    std::memset(&in, 0, sizeof in);
    in.dest = dest;
    in.opcode = OpCopy;
    in.aux = reuse;
    in.src[0] = valueEntry;
    // Marks dest, the call's temporary, as assigned.
    return commitInstruction();
}
