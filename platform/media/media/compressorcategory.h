#pragma once
// The video compressors this system has: the libavcodec encoders that AVI can carry and that
// the running libavcodec really offers, each listed with a friendly name (shown to the user)
// and a display name (which creates it).

#include "media/filter.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <memory>
#include <string>
#include <vector>

namespace media {

struct CompressorEntry {
    std::string friendlyName;
    std::string displayName;
};

// In a fixed order: lossless compressors first.
std::vector<CompressorEntry> videoCompressorCategory();

// A new compressor filter for a display name of the category; VFW_E_COMPRESSOR_NOT_FOUND for
// any other name.
HRESULT bindCompressor(const std::string &displayName, std::shared_ptr<BaseFilter> *filter);

// Whether the compressor of `displayName` codes frames of this size and field order (0 none)
// at one frame per `frameTime` seconds (encoderTakes); S_OK for a name it does not know.
HRESULT compressorTakes(const std::string &displayName, int width, int height, int fieldOrder, AVRational frameTime);

} // namespace media
