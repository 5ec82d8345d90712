// Pinned outputs of the Random Start recipe and one Mutate after it: any change in the
// order or number of draws changes these programs.

#include "synthesis/mutation.h"

#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// One recorded run of the Random Start recipe and one Mutate. Each text field is the output of one
// stage and is the input of the next, so a change in an early stage also shows up in every later
// field.
struct Recorded {
    unsigned seed;
    const char *base; // randomBaseProgram(3)
    int steps;        // 4 + rand() % 12, drawn after the base program
    const char *start;  // mutateProgram(base, 3, steps, 4, 15, false)
    const char *timed;  // mutateProgram(start, 3, 1, 4, 15, true)
    const char *mutant; // mutateProgram(timed, 3, 0, 4, 15, false)
};

// The first three draws of seed 1 give the same base program that
// RandomBaseProgram.NamesAndSeparators pins. This shows that the base program takes the first
// draws after srand.
const Recorded recorded[] = {
    {1,
         "R = (X-0.5)*(X-0.5);\r\n"
         "G = X*cos(PI2*T)+Y*sin(PI2*T);\r\n"
         "B = Y-0.5;",
     8,
         "R = (X-0.5)*(X-0.5);\r\n"
         "G = X*cos(PI2*T)+Y*sin(PI2*T);\r\n"
         "B = (Y-0.5)*(Y-0.5);\r\n"
         "B = (1+sin( sqrt(B*B+G*G)-PI2*T ))/2;\r\n"
         "B = (1+sin(PI2*(B+R+G+T)))/2;\r\n"
         "R = (1+sin( sqrt(R*R+B*B)-PI2*T ))/2;",
         "R = (X-0.5)*(X-0.5);\r\n"
         "G = X/(abs(Y)+0.25);\r\n"
         "B = (Y-0.5)*(Y-0.5);\r\n"
         "B = (1+sin( sqrt(B*B+G*G)-PI2*T ))/2;\r\n"
         "B = (1+sin(PI2*(B+R+G+T)))/2;\r\n"
         "R = (1+sin( sqrt(R*R+B*B)-PI2*T ))/2;",
         "R = (X-0.5)*(X-0.5);\r\n"
         "G = X/(abs(Y)+0.25);\r\n"
         "B = (Y-0.5)*(Y-0.5);\r\n"
         "B = (1+sin( sqrt(B*B+G*G)-PI2*T ))/2;\r\n"
         "R = (1+sin( sqrt(R*R+B*B)-PI2*T ))/2;",
    },
    {42,
         "R = Y/(abs(X)+0.25);\r\n"
         "G = Y/(abs(X)+0.25);\r\n"
         "B = Y-0.5;",
     12,
         "R = Y/(abs(X)+0.25);\r\n"
         "G = X*cos(PI2*T)+Y*sin(PI2*T);\r\n"
         "B = Y-0.5;\r\n"
         "B = (1+sin( B*B-G*G-PI2*T ))/2;\r\n"
         "B = cos(PI2*(B-T));",
         "R = Y/(abs(X)+0.25);\r\n"
         "G = X*cos(PI2*T)+Y*sin(PI2*T);\r\n"
         "B = Y-0.5;\r\n"
         "B = (1+sin( B*B-G*G-PI2*T ))/2;\r\n"
         "B = cos(PI2*(B-T));\r\n"
         "G = (1+sin(PI2*(G+B+R+T)))/2;",
         "R = (X-0.5)*(Y-0.5);\r\n"
         "G = X*cos(PI2*T)+Y*sin(PI2*T);\r\n"
         "B = Y-0.5;\r\n"
         "B = (1+sin(PI2*(3*B-T)))/2;\r\n"
         "B = B*cos(PI2*T) + R*sin(PI2*T);\r\n"
         "B = (1+sin(PI2*(B*X+R*Y+T)))/2;",
    },
    {31337,
         "R = X-0.5;\r\n"
         "G = X/(abs(Y)+0.25);\r\n"
         "B = sqrt((X-0.5)*(X-0.5)+(Y-0.5)*(Y-0.5));",
     7,
         "R = (X-0.5)*(Y-0.5);\r\n"
         "G = X-0.5;\r\n"
         "B = (1+sin(PI2*(R+G+T)))/2;\r\n"
         "R = (1+sin(PI2*(R*X+G*Y+T)))/2;",
         "R = (X-0.5)*(Y-0.5);\r\n"
         "G = X-0.5;\r\n"
         "B = (1+sin(PI2*(R+G+T)))/2;\r\n"
         "B = (1+sin(PI2*(B*X+R*Y+T)))/2;",
         "R = (X-0.5)*(Y-0.5);\r\n"
         "G = X;\r\n"
         "B = Y/(abs(X)+0.25);\r\n"
         "G = (1+sin(PI2*(G*X+R*Y+T)))/2;\r\n"
         "R = (1+sin(PI2*(R*X+B*Y+T)))/2;",
    },
};

// srand is called once per seed. Each stage then starts from the generator state that the stage
// before it left, so all the draws of the whole chain must line up.
TEST(Sequences, RecordedPrograms)
{
    for (const Recorded &r : recorded) {
        crt::srand(r.seed);
        const QString base = randomBaseProgram(3);
        EXPECT_EQ(base, QString::fromLatin1(r.base)) << r.seed;
        // The base program takes three draws, so for seed 1 this is the fourth draw, 26500. Then
        // 26500 % 12 = 4, and 4 + 4 = 8 steps. The range 4 to 15 matches the bounds passed below.
        const int steps = 4 + crt::rand() % 12;
        EXPECT_EQ(steps, r.steps) << r.seed;
        const QString start = mutateProgram(base, 3, steps, 4, 15, false);
        EXPECT_EQ(start, QString::fromLatin1(r.start)) << r.seed;
        // One step with time wanted. This can rewrite a statement instead of appending one, as the
        // seed 1 record shows with G.
        const QString timed = mutateProgram(start, 3, 1, 4, 15, true);
        EXPECT_EQ(timed, QString::fromLatin1(r.timed)) << r.seed;
        // A step count of 0 is below one, so mutationStepCount first draws a count from 1 to 5.
        // This stage therefore uses one more draw than the steps it takes.
        EXPECT_EQ(mutateProgram(timed, 3, 0, 4, 15, false), QString::fromLatin1(r.mutant))
            << r.seed;
    }
}

} // namespace
