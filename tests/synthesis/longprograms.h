#pragma once
// Long programs for the mutation tests: many statements, many deletions, many variables.

#include "synthesis/mutation.h"

#include "crt/random.h"

#include <QCryptographicHash>
#include <QString>

// A program grown from a random start to `statements` statements by the mutation itself.
inline QString grownProgram(unsigned seed, int statements)
{
    crt::srand(seed);
    return mutateProgram(randomBaseProgram(3), 3, statements, statements, statements, seed % 2);
}

// `statements` statements of which every `every`-th defines a new variable w1, w2, ...
// that later statements read, with comments and doubled ";" between them.
inline QString manyVariablesProgram(int statements, int every)
{
    QString program = QStringLiteral("R = X;\r\nG = Y;\r\nB = X*Y;");
    int defined = 0;
    for (int i = 3; i < statements; ++i) {
        if (i % every == 0)
            program += QStringLiteral("\r\nw%1 = (X+%2)/2;").arg(++defined).arg(i % 7);
        else if (i % 11 == 0)
            program += QStringLiteral("\r\n// note %1\r\nR = R*0.5;;").arg(i);
        else if (defined > 0)
            program += QStringLiteral("\r\nG = G+w%1;").arg(1 + i % defined);
        else
            program += QStringLiteral("\r\nB = B*X;");
    }
    return program;
}

// A digest of a mutation's result and of the generator's state after it.
inline QString mutationDigest(const QString &source, unsigned seed, int baseCount, int steps,
                              int minCount, int maxCount, bool timeWanted)
{
    crt::srand(seed);
    const QString result = mutateProgram(source, baseCount, steps, minCount, maxCount, timeWanted);
    const int next = crt::rand();
    return QString::fromLatin1(
               QCryptographicHash::hash(result.toUtf8(), QCryptographicHash::Md5).toHex().left(16))
        + QLatin1Char(' ') + QString::number(result.size()) + QLatin1Char(' ') + QString::number(next);
}
