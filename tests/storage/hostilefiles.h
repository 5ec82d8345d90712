#pragma once

// Collection files made to cost their reader as much as a file of their size can.

#include "storage/compressedtext.h"
#include "storage/lzwcodec.h"
#include "storagetest.h"

#include <string>
#include <utility>

// The codes of an expansion bomb: one byte, then every string code from 256 to 4094 in turn
// (each names the one before plus one byte), then the longest string, 4094, `repeats` times.
inline Bytes bombCodes(int repeats)
{
    LzwCodec packer;
    Bytes codes(size_t(LzwCodec::MaxCode + repeats) * 3 / 2);
    int count = 0;
    packer.outputCode(codes.data(), &count, 'A');
    for (int code = 256; code <= LzwCodec::MaxCode; ++code)
        packer.outputCode(codes.data(), &count, code);
    for (int i = 0; i < repeats; ++i)
        packer.outputCode(codes.data(), &count, LzwCodec::MaxCode);
    packer.outputCode(codes.data(), &count, LzwCodec::EndCode);
    packer.outputCode(codes.data(), &count, 0);
    codes.resize(size_t(count));
    return codes;
}

// The number of bytes bombCodes(repeats) expands to.
inline unsigned long long bombLength(int repeats)
{
    const unsigned long long longest = LzwCodec::LongestString;
    return longest * (longest + 1) / 2 + longest * unsigned(repeats);
}

// The most repeats that keep a bomb's expansion within the longest text a file may hold.
inline const int repeatsWithinBound =
    int((CompressedText::MaxLength - bombLength(0)) / LzwCodec::LongestString);

// A collection of `items` bombs, each claiming to expand to `length` bytes.
inline Bytes bombFile(unsigned length, int repeats, int items = 1)
{
    const Bytes item = itemChunk(0, textChunk(length, bombCodes(repeats)), nameChunk(u"bomb"));
    Bytes body;
    for (int i = 0; i < items; ++i)
        body.insert(body.end(), item.begin(), item.end());
    return collectionOf(body);
}

// A file of about `size` bytes made of small items whose name chunks all run to the end of the
// file, where the last name's terminator lies. Read as their sizes claim, every item's name
// would take all the items after it.
inline Bytes overlapFile(size_t size)
{
    const Bytes program = textChunk(2, {0x05, 0x00});  // "P"
    const size_t itemSize = 10 + program.size() + 6;    // ends with the name's header
    const size_t items = (size - 6) / itemSize;
    const size_t total = 6 + items * itemSize;
    Bytes file = chunk(0xED0A, unsigned(total));
    for (size_t i = 0; i < items; ++i) {
        const Bytes item = chunk(0xED0B, unsigned(itemSize)) + le32(1) + program;
        file.insert(file.end(), item.begin(), item.end());
        const Bytes name = chunk(0xEF09, unsigned(total + 2 - file.size()));
        file.insert(file.end(), name.begin(), name.end());
    }
    return file + le16(0);
}

// As many bombs expanding to nearly the longest text allowed as a file of `size` bytes holds.
inline Bytes boundBombsFile(size_t size)
{
    const unsigned length = unsigned(bombLength(repeatsWithinBound));
    const size_t itemSize = bombFile(length, repeatsWithinBound).size() - 6;
    return bombFile(length, repeatsWithinBound, int((size - 6) / itemSize));
}

// The costliest files of each kind, by name, as the benchmarks time them.
inline std::vector<std::pair<std::string, Bytes>> hostileFiles()
{
    const unsigned trueLength = unsigned(bombLength(70000));
    return {
        {"OverlappingNames65KB", overlapFile(65 * 1024)},
        {"BombOfItsTrueLength107KB", bombFile(trueLength, 70000)},
        {"TenBombs1MB", bombFile(trueLength, 70000, 10)},
        {"BombsWithinTheBound64KB", boundBombsFile(64 * 1024)},
    };
}
