/*
 * Generates random, syntactically varied programs from one seeded Mersenne Twister, so each seed
 * always yields the same text. texture() chains statements from three template tables: starting
 * assignments, modifiers of a name already set, and combinations of set names. It substitutes the
 * placeholders %1 to %4 and then appends one of five final colourings. expressions() assigns
 * recursively built expressions, tracking which names are already defined, so a name is only read
 * or updated once it exists. pick is the single source of every random choice.
 */
#pragma once
// Random texture programs for the evaluator comparisons: statements in the style of the
// program generator (sine-wave combinations of X, Y and T) and free expressions over every
// operation, constant kind and special value of the language.

#include <random>
#include <string>
#include <vector>

class ProgramGenerator {
public:
    // The same seed reproduces the same sequence of programs.
    explicit ProgramGenerator(unsigned seed) : rng_(seed) {}

    // 3 to 15 statements built like generated textures.
    std::string texture()
    {
        // The only statements that read no other assigned name, so they are the only ones usable
        // for the first statement.
        static const char *const initial[] = {
            "%1 = X;", "%1 = Y;", "%1 = X*cos(PI2*T)+Y*sin(PI2*T);", "%1 = X-0.5;", "%1 = Y-0.5;",
            "%1 = (X+Y)/2;", "%1 = (X+1-Y)/2;", "%1 = sqrt((X-0.5)*(X-0.5)+(Y-0.5)*(Y-0.5));",
            "%1 = X/(abs(Y)+0.25);", "%1 = (1-X)/(abs(Y)+0.25);", "%1 = Y/(abs(X)+0.25);",
            "%1 = (X-0.5)*(X-0.5);", "%1 = (Y-0.5)*(Y-0.5);", "%1 = (X-0.5)*(Y-0.5);",
            "%1 = (X-0.5)*(X-0.5)-Y*Y;",
        };
        // These read %1 itself, so they are chosen only for a target already assigned.
        static const char *const modifier[] = {
            "%1 = (1+sin(PI2*(3*%1-T)))/2;", "%1 = sin(PI2*(%1-T));", "%1 = cos(PI2*(%1-T));",
        };
        static const char *const combination[] = {
            "%1 = (1+sin(PI2*(%2+%3+%4+T)))/2;", "%1 = (1+sin(PI2*(%2+%3+T)))/2;",
            "%1 = (1+sin(%2+%3+%4-PI2*T))/2;", "%1 = (1+sin(%2+%3-PI2*T))/2;",
            "%1 = (1+sin(PI2*(%2*X+%3*Y+T)))/2;", "%1 = %2*cos(PI2*T) + %3*sin(PI2*T);",
            "%1 = (1+sin( %2-%3-PI2*T ))/2;", "%1 = (1+sin( %2*%2-%3*%3-PI2*T ))/2;",
            "%1 = (1+sin( sqrt(%2*%2+%3*%3)-PI2*T ))/2;",
        };
        static const char *const names[] = {"R", "G", "B", "v1", "v2", "v3"};
        std::vector<std::string> defined;
        std::string program;
        // pick(13) gives 0 to 12, so each program has 3 to 15 statements.
        const int statements = 3 + pick(13);
        for (int s = 0; s < statements; ++s) {
            const std::string target = names[pick(6)];
            const bool known = contains(defined, target);
            std::string text;
            // The first statement always starts fresh; after that there is a one-in-four chance of
            // another fresh start.
            if (defined.empty() || pick(4) == 0)
                text = initial[pick(15)];
            else if (known && pick(2) == 0)
                text = modifier[pick(3)];
            else
                text = combination[pick(9)];
            text = fill(text, "%1", target);
            // Guarded because pick(0) would take a remainder by zero. Each marker is drawn on its
            // own, so the names may repeat, and every occurrence of a marker gets the same name.
            if (!defined.empty()) {
                text = fill(text, "%2", defined[pick(defined.size())]);
                text = fill(text, "%3", defined[pick(defined.size())]);
                text = fill(text, "%4", defined[pick(defined.size())]);
            }
            // Recorded only after the statement is built, so a new target's own placeholders never
            // refer to it.
            if (!known)
                defined.push_back(target);
            // Statements are joined by "\r\n", with nothing before the first one.
            program += (s ? "\r\n" : "") + text;
        }
        static const char *const colourings[] = {
            "", "\r\ntmpV1872 = R;\r\nR = G;\r\nG = B;\r\nB = tmpV1872;", "\r\nB = R*G;", "\r\nG = 0;",
            "\r\nR = (R+G+B)/3;\r\nG = R;\r\nB = R;",
        };
        return program + colourings[pick(5)];
    }

    // Statements of random expressions over every operation; assigned names are always
    // written before they are read, so the block evaluator can take them.
    std::string expressions()
    {
        // Names that may be read from the start, before any statement has assigned them.
        std::vector<std::string> defined = {"X", "Y", "T", "S", "F", "TB", "XYR"};
        std::string program;
        const int statements = 1 + pick(10);
        static const char *const targets[] = {"R", "G", "B", "A", "k", "m", "X"};
        for (int s = 0; s < statements; ++s) {
            const std::string target = targets[pick(7)];
            static const char *const assign[] = {" = ", " = ", " = ", " += ", " -= ", " *= ", " /= "};
            // Compound assignments read the target, so they are only used once the target is
            // defined.
            const std::string op = contains(defined, target) ? assign[pick(7)] : " = ";
            program += target + op + expression(defined, 0) + ";\n";
            if (!contains(defined, target))
                defined.push_back(target);
        }
        return program;
    }

    // rng_() % n gives 0 to n-1, so n must not be 0.
    int pick(std::size_t n) { return static_cast<int>(rng_() % n); }

private:
    std::string expression(const std::vector<std::string> &defined, int depth)
    {
        // Beyond depth 3 only leaves are chosen, so at most four levels of operators (depths 0 to
        // 3) sit above a leaf. Below that, leaves, binary operators, one-argument calls and
        // two-argument calls each take 2 of 9 choices, and the last case takes 1.
        const int kind = depth > 3 ? pick(2) : pick(9);
        switch (kind) {
        case 0: return defined[pick(defined.size())];
        case 1: return constant();
        case 2: case 3: {
            static const char *const ops[] = {"+", "-", "*", "/", "<", "<=", ">", ">=", "==", "!="};
            const char *op = ops[pick(10)];
            return "(" + expression(defined, depth + 1) + op + expression(defined, depth + 1) + ")";
        }
        case 4: case 5: {
            static const char *const one[] = {"sin", "cos", "sqrt", "asin", "acos", "exp", "abs", "cut"};
            return std::string(one[pick(8)]) + "(" + expression(defined, depth + 1) + ")";
        }
        case 6: case 7: {
            static const char *const two[] = {"min", "max", "mod", "pow"};
            return std::string(two[pick(4)]) + "(" + expression(defined, depth + 1) + ", "
                + expression(defined, depth + 1) + ")";
        }
        // A call to ctrlnumber01 with a name from c0 to c2 and a random constant; reached only at
        // depth 3 or less.
        default: return "ctrlnumber01(\"c" + std::to_string(pick(3)) + "\", " + constant() + ", \"FF0000\")";
        }
    }

    std::string constant()
    {
        static const char *const special[] = {"0", "1", "0.5", "(0/0)", "(1/0)", "(0-1/0)", "1e30", "PI", "PI2",
                                              "(0-0.25)", "65536", "0.0000001", "(0-0)", "3"};
        // Two times in three the constant comes from the fixed list.
        if (pick(3))
            return special[pick(std::size(special))];
        // Otherwise the constant is between -10.00 and 9.99 in steps of 0.01: a draw of 1234 gives
        // 2.34, printed by std::to_string as "2.340000".
        return std::to_string(pick(2000) / 100.0 - 10.0);
    }

    static bool contains(const std::vector<std::string> &list, const std::string &s)
    {
        for (const std::string &item : list) {
            if (item == s)
                return true;
        }
        return false;
    }

    // Every occurrence is replaced, and the search restarts from the beginning each time. The
    // values passed in are names, which contain no '%', so the loop ends.
    static std::string fill(std::string text, const std::string &marker, const std::string &value)
    {
        for (std::size_t at; (at = text.find(marker)) != std::string::npos;)
            text.replace(at, marker.size(), value);
        return text;
    }

    std::mt19937 rng_;
};
