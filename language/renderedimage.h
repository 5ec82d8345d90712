#pragma once
// One rendered frame, as every renderer of the program hands it around.
// Made by renderProgram; the caller gives it back with freeRenderedImage.

#include <cstdint>

struct RenderedImage {
    std::int16_t x;        // always 0 from renderProgram
    std::int16_t y;        // always 0 from renderProgram
    std::int16_t width;
    std::int16_t height;
    std::uint8_t *pixels;  // width*height pixels, bytes B,G,R,A; row 0 is Y = 0 (bottom line)
    std::uint16_t *pixels16; // always null
    std::int32_t reserved; // always 0
    float time;            // the T the frame was rendered for
};

// Why a render gave no frame.
enum class RenderFailure {
    None,
    Program, // the program does not compile
    Memory,  // the frame's memory could not be had (or its size is not one a record holds)
};

// Compiles `program` and evaluates it for every pixel of one frame at time `t`.
// Returns a new frame, or null with the reason written into `errorText`
// (at least 256 bytes; written only on failure) and its kind into `failure` (when given).
// `threads` is how many threads evaluate the frame (at most one per chunk of pixels); 0 lets
// the work decide.
RenderedImage *renderProgram(const char *program, double t, int width, int height, char *errorText,
                             int threads = 0, RenderFailure *failure = nullptr);

// Frees a frame returned by renderProgram (pixels first, then the record); pixels of a large
// frame may be kept for a later frame of renderProgram's. Null is fine.
void freeRenderedImage(RenderedImage *image);

// Whether `program` compiles to code that draws or seeds random numbers (rnd, setrnd): its
// frames then depend on the thread that renders them and on the draws before. False for a
// program that does not compile.
bool programDrawsRandomNumbers(const char *program);
