// Generated programs must compile and render with the texture language.

#include "synthesis/colouring.h"
#include "synthesis/mutation.h"
#include "synthesis/mutationsteps.h"

#include "language/renderedimage.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct FrameDeleter {
    void operator()(RenderedImage *image) const { freeRenderedImage(image); }
};
using Frame = std::unique_ptr<RenderedImage, FrameDeleter>;

Frame render(const QString &program, double t, int width, int height, std::string *error)
{
    char errorText[1024] = {};
    Frame frame(renderProgram(program.toUtf8().constData(), t, width, height, errorText));
    if (!frame && error)
        *error = errorText;
    return frame;
}

// The Random Start recipe with the default bounds: a base program of three statements,
// 4 + rand() % 12 steps, and one or two retries with time wanted when T is missing.
QString randomStartProgram(int retries)
{
    const int minCount = 4;
    const int maxCount = 15;
    const QString base = randomBaseProgram(3);
    QString program = mutateProgram(base, 3, minCount + crt::rand() % (maxCount - minCount + 1),
                                    minCount, maxCount, false);
    for (int i = 0; i < retries && !usesTime(program); ++i)
        program = mutateProgram(program, 3, 1, minCount, maxCount, true);
    return program;
}

// Mutate on the central cell: the number of mutations as steps, one retry for time.
QString mutated(const QString &central, int steps)
{
    const QString program = mutateProgram(central, 3, steps, 4, 15, false);
    return usesTime(program) ? program : mutateProgram(program, 3, 1, 4, 15, true);
}

TEST(GeneratedPrograms, RandomStartAndMutationsCompileAndRender)
{
    // The check below means something only if a faulty program is refused.
    std::string refused;
    ASSERT_FALSE(render(QStringLiteral("R = (X;"), 0.0, 2, 2, &refused));
    ASSERT_FALSE(refused.empty());

    const QStringList colourings = outputModeNames();
    QString smallestFailure;
    std::string smallestError;
    int failures = 0;
    for (unsigned seed = 1; seed <= 4000; ++seed) {
        crt::srand(seed);
        const QString start = randomStartProgram(seed % 2 ? 1 : 2);
        const QString mutant = mutated(start, int(seed % 6));
        for (const QString &program : {start, mutant}) {
            const qsizetype count = cutStatements(program).size();
            EXPECT_TRUE(count >= 4 && count <= 15) << seed << ": " << program.toStdString();
            std::string error;
            const QString coloured = applyOutputMode(program, colourings.at(seed % 13));
            if (render(coloured, (seed % 25) / 25.0, 6, 4, &error))
                continue;
            ++failures;
            if (smallestFailure.isEmpty() || coloured.size() < smallestFailure.size()) {
                smallestFailure = coloured;
                smallestError = error;
            }
        }
    }
    EXPECT_EQ(failures, 0) << "smallest failing program:\n"
                           << smallestFailure.toStdString() << "\n" << smallestError;
}

// Bytes are B, G, R, A.
TEST(ColouredPrograms, RotationsMoveRed)
{
    const QString red = QStringLiteral("R = 1;\r\nG = 0;\r\nB = 0;");
    const struct {
        const char *mode;
        int blue, green, red;
    } cases[] = {
        {"RGB", 0, 0, 255},
        {"GBR", 255, 0, 0},
        {"BRG", 0, 255, 0},
        {"Mono", 85, 85, 85},
    };
    for (const auto &c : cases) {
        std::string error;
        const Frame frame =
            render(applyOutputMode(red, QString::fromLatin1(c.mode)), 0.0, 2, 2, &error);
        ASSERT_TRUE(frame) << c.mode << ": " << error;
        EXPECT_NEAR(frame->pixels[0], c.blue, 2) << c.mode;
        EXPECT_NEAR(frame->pixels[1], c.green, 2) << c.mode;
        EXPECT_NEAR(frame->pixels[2], c.red, 2) << c.mode;
    }
}

} // namespace
