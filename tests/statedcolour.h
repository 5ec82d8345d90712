#pragma once
// Test helper: turns decoded YUV frames into RGB as a player does, with the matrix and range
// that the stream states (BT.601 and the limited range where it states none).

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>

inline void useStatedColour(SwsContext *sws, const AVFrame *frame)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!sws || !desc || (desc->flags & AV_PIX_FMT_FLAG_RGB))
        return;
    const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || std::strncmp(desc->name, "yuvj", 4) == 0;
    sws_setColorspaceDetails(sws, sws_getCoefficients(frame->colorspace), fullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
}
