#include "storage/lzwcodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

LzwCodec::LzwCodec() = default;

LzwCodec::~LzwCodec()
{
    release();
}

int LzwCodec::init()
{
    release();
    resetBits();
    codeValue = static_cast<int *>(calloc(TableSize, sizeof(int)));
    prefixCode = static_cast<int *>(calloc(TableSize, sizeof(int)));
    appendChar = static_cast<unsigned char *>(calloc(TableSize, 1));
    if (!isReady()) {
        release();
        return 0;
    }
    return 1;
}

void LzwCodec::release()
{
    free(codeValue);
    free(prefixCode);
    free(appendChar);
    codeValue = nullptr;
    prefixCode = nullptr;
    appendChar = nullptr;
}

bool LzwCodec::isReady() const
{
    return codeValue && prefixCode && appendChar;
}

void LzwCodec::resetBits()
{
    outBitCount = 0;
    outBitBuffer = 0;
    inBitCount = 0;
    inBitBuffer = 0;
}

std::size_t LzwCodec::compressBound(std::size_t length)
{
    // One 12-bit code per byte at worst, plus the end code and the final 0.
    return length + length / 2 + 4;
}

int LzwCodec::compress(const unsigned char *source, int length, unsigned char *output, int *count)
{
    *count = 0;
    if (!isReady())
        return 0;
    resetBits();
    for (int i = 0; i < TableSize; ++i)
        codeValue[i] = -1;

    int nextCode = 256;
    int string = length > 0 ? source[0] : 0;
    for (int k = 1; k < length; ++k) {
        const int byte = source[k];
        const int slot = findMatch(string, byte);
        if (codeValue[slot] != -1) {
            string = codeValue[slot];
            continue;
        }
        if (nextCode <= MaxCode) {
            codeValue[slot] = nextCode++;
            prefixCode[slot] = string;
            appendChar[slot] = static_cast<unsigned char>(byte);
        }
        outputCode(output, count, string);
        string = byte;
    }
    outputCode(output, count, string);
    outputCode(output, count, EndCode);
    outputCode(output, count, 0);
    return 1;
}

int LzwCodec::findMatch(int prefix, int byte) const
{
    int index = (byte << 4) ^ prefix;
    const int step = index == 0 ? 1 : TableSize - index;
    for (;;) {
        if (codeValue[index] == -1)
            return index;
        if (prefixCode[index] == prefix && appendChar[index] == byte)
            return index;
        index -= step;
        if (index < 0)
            index += TableSize;
    }
}

int LzwCodec::outputCode(unsigned char *output, int *count, int code)
{
    outBitBuffer |= quint32(code) << (20 - outBitCount);
    outBitCount += 12;
    while (outBitCount >= 8) {
        output[(*count)++] = static_cast<unsigned char>(outBitBuffer >> 24);
        outBitBuffer <<= 8;
        outBitCount -= 8;
    }
    return 1;
}

int LzwCodec::inputCode(const unsigned char *input, int inputLength, int *position)
{
    while (inBitCount <= 24) {
        // Up to 4 bytes are fetched ahead; past the end of the stream they are zero bits.
        const quint32 byte = *position < inputLength ? input[*position] : 0;
        inBitBuffer |= byte << (24 - inBitCount);
        ++*position;
        inBitCount += 8;
    }
    const int code = static_cast<int>(inBitBuffer >> 20);
    inBitBuffer <<= 12;
    inBitCount -= 12;
    return code;
}

int LzwCodec::expand(const unsigned char *input, int inputLength, unsigned char *output,
                     int capacity, int *count)
{
    *count = 0;
    if (!isReady() || inputLength <= 0 || capacity <= 0)
        return 0;
    resetBits();
    int position = 0;
    int nextCode = 256;
    // A string code names the string of an earlier code plus the first byte written after it,
    // so its whole string already stands in the output when the code is defined: where it
    // starts and how long it is are all a code needs. Copying it from there costs the same for
    // any string, where unwinding its chain of prefixes would cost a dependent step per byte.
    int start[MaxCode + 1];
    int length[MaxCode + 1];

    const int firstCode = inputCode(input, inputLength, &position);
    if (firstCode > 255)  // a stream must open with a single byte
        return position;
    output[(*count)++] = static_cast<unsigned char>(firstCode);
    int oldStart = 0;
    int oldLength = 1;

    for (;;) {
        const int newCode = inputCode(input, inputLength, &position);
        if (newCode == EndCode)
            break;
        if (newCode > nextCode)  // refers to a string not yet defined: damaged
            break;
        const int at = *count;
        if (at >= capacity)
            return position;
        int newLength = 1;
        if (newCode <= 255) {
            output[at] = static_cast<unsigned char>(newCode);
        } else {
            // The code being defined in this very step (the coder used it at once) names the
            // old string plus its own first byte: the copy reads that byte once it is written.
            const int from = newCode == nextCode ? oldStart : start[newCode];
            newLength = newCode == nextCode ? oldLength + 1 : length[newCode];
            const int taken = std::min(newLength, capacity - at);
            memcpy(output + at, output + from, size_t(taken - 1));
            output[at + taken - 1] = output[from + taken - 1];
            if (taken < newLength) {
                *count = capacity;
                return position;
            }
        }
        *count = at + newLength;
        if (nextCode <= MaxCode) {
            start[nextCode] = oldStart;
            length[nextCode] = oldLength + 1;
            ++nextCode;
        }
        oldStart = at;
        oldLength = newLength;
        if (position >= inputLength)
            break;
    }
    return position;
}

QString unpackTextConstant(const unsigned char *packed, int size)
{
    if (!packed || size < 4)
        return QString();
    const qint32 length = static_cast<qint32>(quint32(packed[0]) | (quint32(packed[1]) << 8)
                                              | (quint32(packed[2]) << 16)
                                              | (quint32(packed[3]) << 24));
    if (length < 0)
        return QString();
    unsigned char *buffer = static_cast<unsigned char *>(malloc(size_t(length) + 1));
    if (!buffer)
        return QString();
    LzwCodec codec;
    int produced = 0;
    if (codec.init())
        codec.expand(packed + 4, size - 4, buffer, length, &produced);
    buffer[produced] = 0;
    QString text = QString::fromLatin1(reinterpret_cast<const char *>(buffer));
    free(buffer);
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return text;
}
