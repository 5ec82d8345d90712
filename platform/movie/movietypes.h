#pragma once
// Small shared vocabulary of the movie layer: result codes, four-character codes and
// 16.16 fixed-point values.

#include <cstdint>

namespace movie {

// 0 is success; every failure is negative, as the callers only test for non-zero.
using Result = int;
enum : Result {
    kNoError = 0,
    kParamError = -50,      // a null object or an argument the layer does not handle
    kFileError = -36,       // the file could not be created, written or removed
    kDiskFullError = -34,   // no room left for the file
    kWritePermError = -61,  // the file or its folder may not be written
    kDirNotFoundError = -120, // the file's folder does not exist
    kMemoryError = -108,
    kCanceled = -128,       // the user cancelled the compression dialog
    kNotAvailable = -2000,  // the container or the uncompressed coder is missing
    kCodecError = -8960,    // the encoder could not be opened or failed on a frame
};

// Four-character code, first character in the top byte: fourCC("raw ") == 0x72617720.
constexpr std::uint32_t fourCC(const char (&s)[5])
{
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16
         | std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// The '©swr' user-data type (the copyright sign is 0xA9 in the file).
constexpr std::uint32_t kSoftwareUserDataType = 0xA9737772u;

using Fixed = std::int32_t; // 16.16
constexpr Fixed kFixedOne = 0x10000;

} // namespace movie
