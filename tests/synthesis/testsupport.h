#pragma once
// Helpers for tests that depend on the per-thread generator's draws.

#include "crt/random.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <utility>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '{';
    for (const QString &text : list) {
        PrintTo(text, out);
        *out << ", ";
    }
    *out << '}';
}

// How many values `run` drew from the generator, seeded with `seed`.
inline int drawsMade(unsigned seed, const std::function<void()> &run)
{
    crt::srand(seed);
    run();
    const int next = crt::rand();
    const int afterNext = crt::rand();
    crt::srand(seed);
    int previous = crt::rand();
    for (int draws = 0; draws < 100000; ++draws) {
        const int current = crt::rand();
        if (previous == next && current == afterNext)
            return draws;
        previous = current;
    }
    return -1;
}

// A seed whose first draws, each taken modulo its own divisor, give the wanted values.
inline unsigned seedGiving(std::initializer_list<std::pair<int, int>> valueAndModulus)
{
    for (unsigned seed = 1;; ++seed) {
        crt::srand(seed);
        bool fits = true;
        for (const auto &[value, modulus] : valueAndModulus)
            fits = fits && crt::rand() % modulus == value;
        if (fits) {
            crt::srand(seed);
            return seed;
        }
    }
}
