/*
 * Holds a table of colouring modes, each a name paired with the statements to append after a
 * texture program. outputModeNames lists the names in table order, and applyOutputMode looks a
 * name up in that table and appends its statements.
 */
#include "synthesis/colouring.h"

namespace {

struct OutputMode {
    const char *name;
    const char *suffix; // whole statements, each after its own CR LF
};

// The rotations keep the old red in a variable of their own.
const OutputMode outputModes[] = {
    {"RGB", ""},
    {"GBR", "\r\ntmpV1872 = R;\r\nR = G;\r\nG = B;\r\nB = tmpV1872;"},
    {"BRG", "\r\ntmpV1872 = R;\r\nR = B;\r\nB = G;\r\nG = tmpV1872;"},
    {"RG*", "\r\nB = R*G;"},
    {"R*B", "\r\nG = R*B;"},
    {"*GB", "\r\nR = G*B;"},
    {"RG", "\r\nB = 0;"},
    {"RB", "\r\nG = 0;"},
    {"GB", "\r\nR = 0;"},
    {"R", "\r\nG = 0;\r\nB = 0;"},
    {"G", "\r\nR = 0;\r\nB = 0;"},
    {"B", "\r\nR = 0;\r\nG = 0;"},
    {"Mono", "\r\nR = (R+G+B)/3;\r\nG = R;\r\nB = R;"},
};

} // namespace

QStringList outputModeNames()
{
    QStringList names;
    for (const OutputMode &mode : outputModes)
        names.append(QString::fromLatin1(mode.name));
    return names;
}

TextureProgram applyOutputMode(const TextureProgram &program, const QString &outputMode)
{
    // The name must match exactly, case included, and the first entry that matches is used; for
    // "RGB" that entry appends an empty suffix.
    for (const OutputMode &mode : outputModes)
        if (outputMode == QLatin1String(mode.name))
            return program + QLatin1String(mode.suffix);
    return program;
}
