#pragma once
// The export's settings as the panel reads them: the number texts, the bounded length, the
// frame count, and why a combination of settings cannot be exported.

#include <QString>

#include <cstdint>

// Keeps the text up to the first character that is not a digit, "+" or "." and reads it
// as a number (system locale, then C locale); 0 when it does not read.
double parseExportNumber(const QString &text);

// Lengths below 0.04 s become 1 s, above 3600 s become 3600 s.
double boundExportLength(double seconds);

// frame rate x length + 0.0001, truncated; the small lift keeps a product that double
// arithmetic leaves just below a whole number from losing a frame.
double exportFrameProduct(double framerate, double length);

// The most frames one export makes: the progress dialog counts in int.
constexpr std::uint32_t MaxExportFrames = 2147483647u;

// Why the settings cannot be exported (empty when they can): a frame rate of 0, no frame
// at all, more frames than MaxExportFrames, a frame whose pixel buffer does not fit one
// allocation, or one too large for the players' decoders (which round the width up to 64).
QString exportSettingsProblem(double framerate, double length, int width, int height);
