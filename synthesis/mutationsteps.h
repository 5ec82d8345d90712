#pragma once
// The pieces mutateProgram is made of, open for testing.

#include "synthesis/variablelist.h"

#include <QString>
#include <QStringList>

// Cuts a program at every ";": empty parts are dropped and every part gets its ";" back,
// so joining the parts gives the program again (less doubled ";").
QStringList cutStatements(const QString &program);

// The variables that the statements first assign, in statement order: a statement
// defines a name when, after blanks, it starts with that name followed by "=".
VariableList listVariables(const QStringList &statements);

// How many steps a mutation makes; draws 1..5 when `steps` is below 1.
int mutationStepCount(int steps, int count, int minCount, int maxCount);

enum class MutationStep { Add, Modify, Delete };

// The kind of a step from its draw q (0..99), the statement count and the variable count.
MutationStep chooseMutationStep(int q, int count, int variables, int minCount, int maxCount,
                                bool timeWanted);
