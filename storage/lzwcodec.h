#pragma once

#include <QString>

#include <cstddef>

// LZW with fixed 12-bit codes, packed most significant bit first. Codes 0..255 are single bytes,
// 256..4094 are strings defined while coding (never reset: once 4094 is given out the coder goes
// on with the strings it has), 4095 ends the data and one more code 0 pushes out the last bits.
//
// A codec owns the compressor's three tables (init / release); the expander's dictionary lives
// for one call. Each compress or expand starts from a clean state, so one codec may serve
// several calls in a row.
class LzwCodec
{
public:
    static constexpr int TableSize = 5021;  // prime above 4096
    static constexpr int MaxCode = 4094;    // last code that names a string
    static constexpr int EndCode = 4095;
    static constexpr int LongestString = MaxCode - 254;  // what code 4094 names at the most

    LzwCodec();
    ~LzwCodec();
    LzwCodec(const LzwCodec &) = delete;
    LzwCodec &operator=(const LzwCodec &) = delete;

    // Allocates the three tables and zeroes the bit buffers. 1 when all tables exist, else 0.
    int init();
    // Frees every allocated table.
    void release();
    // True when init succeeded and release has not run since.
    bool isReady() const;

    // Worst-case output size of compress for `length` source bytes.
    static std::size_t compressBound(std::size_t length);

    // Compresses `length` bytes into `output`, which must hold compressBound(length) bytes. Empty
    // input is coded as a single zero byte (the codes 0, 4095, 0), which is what stored files
    // hold for an empty text. Sets *count to the bytes written. 1 on success, 0 without tables.
    int compress(const unsigned char *source, int length, unsigned char *output, int *count);

    // Expands the code stream `input` into `output`, writing at most `capacity` bytes; a stream
    // that would produce more stops when the buffer is full. A damaged stream (one opening with
    // a string code, a code not yet defined) ends the expansion early. Sets *count to the bytes
    // produced and returns the number of input bytes fetched.
    int expand(const unsigned char *input, int inputLength, unsigned char *output, int capacity,
               int *count);

    // The building blocks of compress and expand, public so that they can be tested alone.

    // Slot of the string (prefix, byte) in the compressor's hash table: where it is kept, or
    // the free slot where it would go. Always in 0 .. TableSize - 1.
    int findMatch(int prefix, int byte) const;
    // Appends one 12-bit code to output[*count ...]; whole bytes only. Returns 1.
    int outputCode(unsigned char *output, int *count, int code);
    // Takes the next 12-bit code from input; bytes at or past `inputLength` read as zero bits.
    int inputCode(const unsigned char *input, int inputLength, int *position);

private:
    void resetBits();

    int *codeValue = nullptr;
    int *prefixCode = nullptr;
    unsigned char *appendChar = nullptr;
    int outBitCount = 0;
    quint32 outBitBuffer = 0;
    int inBitCount = 0;
    quint32 inBitBuffer = 0;
};

// A text kept LZW-packed in the program's data: a little-endian i32 L, the number of bytes of
// the 8-bit text, then the code stream of those bytes. Expands `size` bytes of `packed` (Latin-1)
// and turns every backslash-n pair into a line feed. Empty when the constant is damaged or
// memory runs out.
QString unpackTextConstant(const unsigned char *packed, int size);
