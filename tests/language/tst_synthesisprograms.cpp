// Programs as the texture generator writes them (random starts, chains of mutations, every
// colouring) give the same bytes through the block evaluator as through the sequential one.
#include "helpers.h"

#include "crt/random.h"
#include "synthesis/synthesis.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SynthesisPrograms, BlockEvaluatorMatchesSequential)
{
    const QStringList colourings = outputModeNames();
    int programs = 0;
    int taken = 0;
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        crt::srand(seed);
        const int baseCount = 3 + static_cast<int>(seed % 4);
        TextureProgram program = randomBaseProgram(baseCount);
        for (int generation = 0; generation < 8; ++generation) {
            const TextureProgram coloured = applyOutputMode(program, colourings[(seed + generation) % colourings.size()]);
            const std::string text = coloured.toStdString();
            const int width = 5 + static_cast<int>((seed * 7 + generation) % 40);
            const int height = 3 + static_cast<int>((seed + generation * 3) % 20);
            bool used = false;
            ASSERT_EQ(compareBlockEvaluation(text, width, height, generation / 8.0, 1, &used), "") << text;
            ++programs;
            taken += used;
            program = mutateProgram(program, baseCount, 0, 3, 15, generation % 2 == 0);
        }
    }
    EXPECT_EQ(programs, 12000);
    EXPECT_GT(taken, programs * 3 / 4);

    // A few at frame sizes that spread rows over threads.
    crt::srand(99);
    for (int i = 0; i < 12; ++i) {
        const std::string text = randomBaseProgram(5).toStdString();
        for (int threads : {2, 8})
            ASSERT_EQ(compareBlockEvaluation(text, 400, 300, 0.2 * i, threads), "") << text;
    }
}

} // namespace
