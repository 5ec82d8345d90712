#pragma once
// Whether an encoder codes frames as an export would ask it to, asked before the export
// starts: the encoder is opened with the export's size, pixels, rate and options, on one
// thread, and closed again without coding a frame. The AVI and MOV writers ask alike.

#include <functional>

struct AVCodec;
struct AVCodecContext;

namespace picture {

enum class EncoderAnswer {
    Opens,
    RefusesOption, // `setUp` found an option the encoder does not have
    Refuses,       // the size, pixels or rate
    OutOfMemory,
};

// Opens `codec` as `setUp` describes it (false: an option was refused). Quietly: a refusal is
// the caller's to put in words, so nothing the libraries log on this thread meanwhile is
// printed.
EncoderAnswer askEncoder(const AVCodec *codec, const std::function<bool(AVCodecContext *)> &setUp);

} // namespace picture
