/*
 * Maps the result codes of the video graph to sentences the user can read. A code not listed gives
 * null, so a caller must check for null and supply its own text.
 */
#include "media/hresult.h"

namespace media {

const char *errorText(HRESULT hr)
{
    switch (hr) {
    // S_OK has a text too, so a caller can show a message for any result it gets.
    case S_OK: return "No error.";
    case E_UNEXPECTED: return "An unexpected error occurred.";
    case E_POINTER: return "A required object is missing.";
    case E_FAIL: return "Unspecified failure in the video graph.";
    case E_ACCESSDENIED: return "Access to the output file was denied.";
    case E_OUTOFMEMORY: return "Not enough memory for the video frames.";
    case E_INVALIDARG: return "The chosen compressor or the frame format is not valid.";
    case VFW_E_INVALID_DIRECTION: return "The two pins have the same direction and cannot be connected.";
    case VFW_E_ALREADY_CONNECTED: return "The pin is already connected.";
    case VFW_E_NOT_CONNECTED: return "The pin is not connected.";
    // OutputPin::Connect returns this when no offered type was taken and no receiving pin gave a
    // more specific reason.
    case VFW_E_NO_ACCEPTABLE_TYPES:
        return "No video format could be agreed between the filters. The frame size must be at "
               "least 20 x 20 pixels, and an uncompressed frame must not exceed 2 GB.";
    case VFW_E_TYPE_NOT_ACCEPTED: return "The frame does not have the size of the video stream.";
    case VFW_E_NOT_COMMITTED: return "The sample buffers are not available.";
    case VFW_E_NOT_IN_GRAPH: return "The filter is not part of the filter graph.";
    case VFW_E_NOT_RUNNING: return "The video stream stopped taking frames.";
    // bindCompressor returns this for a display name outside the category, or for one whose
    // encoder the running libavcodec lacks.
    case VFW_E_COMPRESSOR_NOT_FOUND: return "The selected compressor is not available.";
    case VFW_E_ENCODER_FAILED: return "The compressor could not encode the video.";
    case VFW_E_FILE_OPEN_FAILED: return "The output file could not be created.";
    case VFW_E_FILE_WRITE_FAILED: return "The output file could not be written.";
    case VFW_E_PATH_NOT_FOUND: return "The folder of the output file does not exist.";
    case VFW_E_PATH_TOO_LONG: return "The output file name is too long.";
    case VFW_E_ODD_FRAME_SIZE:
        return "The selected compressor needs an even frame width and height: it keeps one colour for "
               "every 2 x 2 pixels. Choose an even size or another compressor.";
    case VFW_E_FIELD_HEIGHT:
        return "The selected compressor codes the two fields of a frame as pictures of their own and "
               "needs a frame height that 4 divides. Choose such a height, no fields or another compressor.";
    case VFW_E_SIZE_NOT_CODED:
        return "The selected compressor cannot code frames of this size at this frame rate. Choose a "
               "smaller size or another compressor.";
    // Unknown codes, including any success code other than S_OK, give null rather than a generic
    // sentence.
    default: return nullptr;
    }
}

} // namespace media
