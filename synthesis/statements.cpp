/*
 * Builds single texture-language statements for one target from fixed templates, drawing every
 * choice from crt::rand(). generateStatement picks the kind: initial statements read X, Y and
 * sometimes T, modifiers rewrite the target from itself, and combinations read variables the
 * VariableList shows defined before the statement's line. Operand picks walk the list from a drawn
 * start, so the number and order of draws decide every later statement.
 */
#include "synthesis/statements.h"

#include "crt/random.h"

namespace {

// Each call of QString::arg fills every occurrence of the lowest marker left.
QString fill(const char *pattern, const QString &target)
{
    // Example: fill("%1 = (1+sin(%2+%3-PI2*T))/2;", "v2").arg("R").arg("G") gives "v2 =
    // (1+sin(R+G-PI2*T))/2;".
    return QString::fromLatin1(pattern).arg(target);
}

// A name that is unlisted, or first assigned at `line` itself, does not count: only earlier
// statements can supply a value.
bool definedBefore(const VariableList &variables, const QString &name, int line)
{
    return variables.contains(name) && variables.definitionLine(name) < line;
}

// Forward walk from `start`, wrapping, over at most every entry once: the position of
// the first entry defined before `line` whose name is neither `notA` nor `notB`, or -1.
int walkToOperand(const VariableList &variables, int start, int line, const QString &notA,
                  const QString &notB)
{
    const int count = variables.size();
    // With count 4 and start 2 the positions tried are 2, 3, 0, 1; an empty list skips the loop,
    // so the modulo never divides by zero.
    for (int i = 0; i < count; ++i) {
        const int position = (start + i) % count;
        const VariableDefinition &entry = variables.at(position);
        if (entry.line < line && entry.name != notA && entry.name != notB)
            return position;
    }
    return -1;
}

// Prefers an entry other than the ones already taken; with none, takes any defined one.
int chooseOperand(const VariableList &variables, int start, int line, const QString &notA,
                  const QString &notB)
{
    const int position = walkToOperand(variables, start, line, notA, notB);
    if (position >= 0)
        return position;
    // The fallback may return `notA` or `notB` again: with only R defined before the line, both
    // operands of a combination are R.
    return walkToOperand(variables, start, line, QString(), QString());
}

int drawModifierType()
{
    int type;
    // Rejection draws: only 3, 4 or 5 leave the loop, and the varying number of crt::rand() calls
    // shifts every later draw.
    do
        type = crt::rand() % 8;
    while (type < 3 || type > 5);
    return type;
}

int drawCombinationType()
{
    int type;
    do
        type = crt::rand() % 16;
    while (type < 7 || type == 10 || type == 11);
    return type;
}

} // namespace

QString initialStatement(int type, const QString &target)
{
    switch (type) {
    case 1: return fill("%1 = Y;", target);
    // The only initial template that reads T.
    case 2: return fill("%1 = X*cos(PI2*T)+Y*sin(PI2*T);", target);
    case 3: return fill("%1 = X-0.5;", target);
    case 4: return fill("%1 = Y-0.5;", target);
    case 5: return fill("%1 = (X+Y)/2;", target);
    case 6: return fill("%1 = (X+1-Y)/2;", target);
    case 7: return fill("%1 = sqrt((X-0.5)*(X-0.5)+(Y-0.5)*(Y-0.5));", target);
    case 8: return fill("%1 = X/(abs(Y)+0.25);", target);
    case 9: return fill("%1 = (1-X)/(abs(Y)+0.25);", target);
    case 10: return fill("%1 = Y/(abs(X)+0.25);", target);
    case 11: return fill("%1 = (X-0.5)*(X-0.5);", target);
    case 12: return fill("%1 = (Y-0.5)*(Y-0.5);", target);
    case 13: return fill("%1 = (X-0.5)*(Y-0.5);", target);
    case 14: return fill("%1 = (X-0.5)*(X-0.5)-Y*Y;", target);
    default: return fill("%1 = X;", target); // type 0, and any type out of range
    }
}

QString modifierStatement(int type, const QString &target)
{
    switch (type) {
    // Each template reads the target's own value, so generateStatement uses this only when the
    // target is defined before the line.
    case 4: return fill("%1 = sin(PI2*(%1-T));", target);
    case 5: return fill("%1 = cos(PI2*(%1-T));", target);
    default: return fill("%1 = (1+sin(PI2*(3*%1-T)))/2;", target); // type 3
    }
}

QString combinationStatement(int type, const QString &target, const VariableList &variables,
                             int line)
{
    // Without an operand there is nothing to combine; callers never get here.
    if (variables.countDefinedBefore(line) == 0)
        return initialStatement(0, target);

    const int count = variables.size();
    // r1 is drawn even when the target itself becomes the first operand and r1 goes unused.
    const int r1 = crt::rand() % count;
    const QString first = definedBefore(variables, target, line)
        ? target
        : variables.at(chooseOperand(variables, r1, line, QString(), QString())).name;
    const int r2 = crt::rand() % count;
    const int secondPosition = chooseOperand(variables, r2, line, first, QString());
    const QString second = variables.at(secondPosition).name;

    // Only types 7 and 8 have three-operand templates; the third walk starts at the second
    // operand's position, with no new draw.
    const bool three = (type == 7 || type == 8) && variables.countDefinedBefore(line) >= 3;
    QString third;
    if (three)
        third = variables.at(chooseOperand(variables, secondPosition, line, first, second)).name;

    switch (type) {
    case 8:
        if (three)
            return fill("%1 = (1+sin(%2+%3+%4-PI2*T))/2;", target)
                .arg(first)
                .arg(second)
                .arg(third);
        return fill("%1 = (1+sin(%2+%3-PI2*T))/2;", target).arg(first).arg(second);
    // Type 9 also reads X and Y; every combination template reads T.
    case 9: return fill("%1 = (1+sin(PI2*(%2*X+%3*Y+T)))/2;", target).arg(first).arg(second);
    case 12: return fill("%1 = %2*cos(PI2*T) + %3*sin(PI2*T);", target).arg(first).arg(second);
    case 13: return fill("%1 = (1+sin( %2-%3-PI2*T ))/2;", target).arg(first).arg(second);
    case 14: return fill("%1 = (1+sin( %2*%2-%3*%3-PI2*T ))/2;", target).arg(first).arg(second);
    case 15:
        return fill("%1 = (1+sin( sqrt(%2*%2+%3*%3)-PI2*T ))/2;", target).arg(first).arg(second);
    default: // type 7, and any type out of range
        if (three)
            return fill("%1 = (1+sin(PI2*(%2+%3+%4+T)))/2;", target)
                .arg(first)
                .arg(second)
                .arg(third);
        return fill("%1 = (1+sin(PI2*(%2+%3+T)))/2;", target).arg(first).arg(second);
    }
}

QString generateStatement(int mode, const QString &target, const VariableList &variables,
                          int line, bool timeWanted)
{
    if (mode == 0)
        return initialStatement(crt::rand() % 15, target);
    if (mode == 1) {
        if (definedBefore(variables, target, line))
            return modifierStatement(drawModifierType(), target);
        // Mode 1 on a target not yet defined: without timeWanted an initial statement; with it, a
        // combination, which reads T, or an initial statement when nothing is defined before the
        // line.
        if (!timeWanted)
            return initialStatement(crt::rand() % 15, target);
    }
    // Mode 2 and any other mode land here; this count check means combinationStatement's own guard
    // is never reached.
    if (variables.countDefinedBefore(line) > 0)
        return combinationStatement(drawCombinationType(), target, variables, line);
    return initialStatement(crt::rand() % 15, target);
}
