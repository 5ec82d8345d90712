#pragma once
// The writer for a test row's codec: an AVI compressor's name, or "mov:raw", "mov:png",
// "mov:jpeg" or "mov:mp4v" for the MOV writer with that compressor (the compression dialog is
// answered with it). The dialog's stand-in is removed again with the object.

#include "aviexporter.h"
#include "movexporter.h"

#include <QString>

struct CodecExporter {
    AVIExporter avi;
    MOVExporter mov;

    ~CodecExporter() { movie::setSettingsRequest({}); }

    static bool isMov(const QString &codec) { return codec.startsWith(QLatin1String("mov:")); }

    // The writer set up for `codec`, or null when this build lacks the compressor.
    BaseExporter *choose(const QString &codec)
    {
        if (isMov(codec)) {
            const std::uint32_t type = codec == QLatin1String("mov:raw")    ? movie::kRawCodecType
                                       : codec == QLatin1String("mov:png")  ? movie::kPngCodecType
                                       : codec == QLatin1String("mov:jpeg") ? movie::kJpegCodecType
                                                                            : movie::kMpeg4CodecType;
            if (!movie::findCompressor(type))
                return nullptr;
            movie::setSettingsRequest([type](movie::CompressionSettings &s) {
                s.spatial.codecType = type;
                return true;
            });
            return &mov;
        }
        if (!avi.codecs().contains(codec))
            return nullptr;
        avi.setCodec(codec);
        return &avi;
    }
};
