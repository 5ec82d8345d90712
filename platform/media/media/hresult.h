#pragma once
// Result codes of the media layer: 0 and other non-negative values are successes, negative
// values failures. The names follow the codes the callers were written against.

#include <cstdint>

namespace media {

using HRESULT = std::int32_t;

constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool failed(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;

constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
constexpr HRESULT E_POINTER = HRESULT(0x80004003);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);

constexpr HRESULT VFW_E_INVALID_DIRECTION = HRESULT(0x80040201);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = HRESULT(0x80040202);
constexpr HRESULT VFW_E_NOT_CONNECTED = HRESULT(0x80040203);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = HRESULT(0x80040204);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = HRESULT(0x80040205);
constexpr HRESULT VFW_E_NOT_COMMITTED = HRESULT(0x80040206);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = HRESULT(0x80040207);
constexpr HRESULT VFW_E_NOT_RUNNING = HRESULT(0x80040208);
constexpr HRESULT VFW_E_COMPRESSOR_NOT_FOUND = HRESULT(0x80040209);
constexpr HRESULT VFW_E_ENCODER_FAILED = HRESULT(0x8004020A);
constexpr HRESULT VFW_E_FILE_OPEN_FAILED = HRESULT(0x8004020B);
constexpr HRESULT VFW_E_FILE_WRITE_FAILED = HRESULT(0x8004020C);
constexpr HRESULT VFW_E_PATH_NOT_FOUND = HRESULT(0x8004020D);
constexpr HRESULT VFW_E_PATH_TOO_LONG = HRESULT(0x8004020E);
constexpr HRESULT VFW_E_ODD_FRAME_SIZE = HRESULT(0x8004020F);
constexpr HRESULT VFW_E_FIELD_HEIGHT = HRESULT(0x80040210);
constexpr HRESULT VFW_E_SIZE_NOT_CODED = HRESULT(0x80040211);

// The user-facing text of a code, or null when there is none.
const char *errorText(HRESULT hr);

} // namespace media
