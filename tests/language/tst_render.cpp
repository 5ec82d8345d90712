#include "helpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(RenderProgram, FrameRecordFields)
{
    RenderResult r = render("R = X;", 80, 60, 0.5);
    ASSERT_TRUE(r.image) << r.error;
    const RenderedImage *image = r.image.get();
    EXPECT_EQ(image->x, 0);
    EXPECT_EQ(image->y, 0);
    EXPECT_EQ(image->width, 80);
    EXPECT_EQ(image->height, 60);
    EXPECT_EQ(image->time, 0.5f);
    EXPECT_EQ(image->pixels16, nullptr);
    EXPECT_EQ(image->reserved, 0);
    EXPECT_EQ(channelBytes(image, ChA), std::vector<int>(80 * 60, 255));
    // Row 0 is Y = 0: the G channel of a Y ramp rises with the row index.
    RenderResult ramp = render("G = Y;", 2, 60);
    ASSERT_TRUE(ramp.image);
    EXPECT_EQ(ramp.image->pixels[1], 0);
    EXPECT_GT(ramp.image->pixels[4 * 2 * 59 + 1], 240);
}

TEST(RenderProgram, SameInputsGiveSamePixels)
{
    const char *program = "k = sin(X * 12 + T * PI2) * cos(Y * 7); R = k; G = rnd(k); B = mod(X * 5, 1);";
    std::string first, second;
    auto run = [&](std::string &out) {
        std::thread([&] {
            RenderResult r = render(program, 64, 48, 0.36);
            ASSERT_TRUE(r.image);
            out.assign(reinterpret_cast<const char *>(r.image->pixels), 64 * 48 * 4);
        }).join();
    };
    run(first);
    run(second);
    EXPECT_EQ(first, second);
}

TEST(RenderProgram, EmptyAndRefusedSizes)
{
    for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 10}, std::pair{10, 0}}) {
        RenderResult r = render("R = X;", w, h);
        ASSERT_TRUE(r.image) << w << "x" << h;
        EXPECT_EQ(r.image->width, w);
        EXPECT_EQ(r.image->height, h);
        EXPECT_NE(r.image->pixels, nullptr);
    }
    for (auto [w, h] : {std::pair{32768, 1}, std::pair{1, 32768}, std::pair{-1, 10}, std::pair{10, -1},
                        std::pair{1 << 30, 1 << 30}, std::pair{-2147483647 - 1, 1}}) {
        RenderResult r = render("R = X;", w, h);
        EXPECT_FALSE(r.image) << w << "x" << h;
        EXPECT_EQ(r.error, "Memory allocation error") << w << "x" << h;
        // The kind travels beside the words, so no caller has to read them.
        char error[256] = "";
        RenderFailure failure = RenderFailure::None;
        EXPECT_FALSE(renderProgram("R = X;", 0, w, h, error, 0, &failure));
        EXPECT_EQ(failure, RenderFailure::Memory) << w << "x" << h;
    }
    // A compile error is reported before the size is looked at.
    EXPECT_EQ(render("R = k;", -1, 5).error, lineError(1, "Undefined variable: k"));
    char error[256] = "";
    RenderFailure failure = RenderFailure::None;
    EXPECT_FALSE(renderProgram("R = k;", 0, -1, 5, error, 0, &failure));
    EXPECT_EQ(failure, RenderFailure::Program);
    // The widest allowed frame still renders.
    RenderResult wide = render("R = X;", 32767, 1);
    ASSERT_TRUE(wide.image);
    EXPECT_EQ(wide.image->width, 32767);
}

TEST(RenderProgram, FreedFrameBuffersServeOnlyFramesTheyHold)
{
    char error[256] = "";
    // Large enough for a freed frame's buffer to be kept for the next one.
    const int width = 1024, height = 512;
    const std::size_t bytes = std::size_t(width) * height * 4;
    RenderedImage *first = renderProgram("R = X; G = Y;", 0.0, width, height, error);
    ASSERT_TRUE(first) << error;
    const std::string firstPixels(reinterpret_cast<const char *>(first->pixels), bytes);
    std::uint8_t *const buffer = first->pixels;
    freeRenderedImage(first);

    // The next frame of that size gets the buffer and writes every byte of it.
    RenderedImage *other = renderProgram("B = 1; A = 0.5;", 0.0, width, height, error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(other->pixels, buffer);
    freeRenderedImage(other);
    RenderedImage *again = renderProgram("R = X; G = Y;", 0.0, width, height, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->pixels, buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(again->pixels), bytes), firstPixels);

    // A record that claims a larger frame than its buffer holds does not make the buffer
    // serve that frame.
    again->height = 4 * height;
    freeRenderedImage(again);
    RenderedImage *larger = renderProgram("R = X;", 0.0, width, 4 * height, error);
    ASSERT_TRUE(larger) << error;
    EXPECT_NE(larger->pixels, buffer);
    freeRenderedImage(larger);
}

TEST(RenderProgram, FailureWritesShortTerminatedText)
{
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    const std::string program = "R = ctrlcolor(\"c\", \"" + std::string(126, 'y') + "\");";
    EXPECT_EQ(renderProgram(program.c_str(), 0, 4, 4, buffer), nullptr);
    const void *zero = std::memchr(buffer, 0, sizeof buffer);
    ASSERT_NE(zero, nullptr);
    EXPECT_LT(static_cast<const char *>(zero) - buffer, 256);
    // Success leaves the buffer untouched.
    std::memset(buffer, 'x', sizeof buffer);
    RenderedImage *image = renderProgram("R = X;", 0, 4, 4, buffer);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(buffer[0], 'x');
    freeRenderedImage(image);
    freeRenderedImage(nullptr);
}

// Runs a program with its arguments, its output and errors discarded, without a shell. True
// when it ran and exited with 0.
bool runQuietly(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const bool spawned =
        posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned && waitpid(child, &status, 0) == child && WIFEXITED(status)
        && WEXITSTATUS(status) == 0;
}

// Switches LC_NUMERIC to a locale that writes a decimal comma: an installed one, or one
// built with localedef into a private temporary folder. False when neither is possible.
bool useCommaLocale()
{
    const char *candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"};
    for (const char *name : candidates) {
        if (std::setlocale(LC_NUMERIC, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0)
            return true;
    }
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    std::string dir = (temporary / "tk-language-locale-XXXXXX").string();
    if (error || !mkdtemp(dir.data()))
        return false;
    bool ok = runQuietly({"localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"});
    if (ok) {
        setenv("LOCPATH", dir.c_str(), 1);
        ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8")
            && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    }
    // The locale stays loaded once set: its files are no longer needed.
    std::filesystem::remove_all(dir, error);
    return ok;
}

TEST(RenderProgram, NumbersIgnoreTheProcessLocale)
{
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    const bool commaLocale = useCommaLocale();
    const float value = variableAfterOnePixel("k = 0.5 + 1.25e1 + PI0.5;", "k");
    std::setlocale(LC_NUMERIC, saved.c_str());
    unsetenv("LOCPATH");
    if (!commaLocale)
        GTEST_SKIP() << "no locale with a decimal comma available";
    EXPECT_EQ(value, 13.0f + static_cast<float>(3.14159265358979323846 * 0.5));
}

// Only what the program runs counts: the word in a comment or a name draws nothing.
TEST(RenderProgram, DrawsRandomNumbersOnlyWhereItCallsThem)
{
    const struct {
        const char *program;
        bool draws;
    } cases[] = {
        {"R = rnd(1);", true},
        {"setrnd(T); R = X;", true},
        {"if (X < 0) { R = rnd(2); }", true},
        {"rndx = X; R = rndx; // rnd(1)", false},
        {"R = setrndy;", false},
        {"R = X;", false},
        {"R = rnd(1", false}, // does not compile
    };
    for (const auto &c : cases)
        EXPECT_EQ(programDrawsRandomNumbers(c.program), c.draws) << c.program;
}

} // namespace
