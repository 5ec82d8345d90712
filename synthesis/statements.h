#pragma once
// Single statements of the texture language made from fixed templates, for one target
// variable. Every random draw comes from crt::rand(), in a fixed order, so a given seed
// always gives the same statements.

#include "synthesis/variablelist.h"

#include <QString>

// The target from X, Y and T only; callers pass crt::rand() % 15 as the type (0..14).
QString initialStatement(int type, const QString &target);

// The target from itself and T; type 3..5.
QString modifierStatement(int type, const QString &target);

// The target from two or three variables defined before `line`, and T; type one of
// 7, 8, 9, 12, 13, 14, 15. Draws two operand positions. Needs at least one variable
// defined before `line`.
QString combinationStatement(int type, const QString &target, const VariableList &variables,
                             int line);

// One statement of the wanted kind (mode 0 initial, 1 modifier, 2 combination) or of its
// fallback kind, drawing its own type.
QString generateStatement(int mode, const QString &target, const VariableList &variables,
                          int line, bool timeWanted);
