#include "storage/lzwcodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

LzwCodec::LzwCodec()
{
    error[0] = 0;
}

LzwCodec::~LzwCodec()
{
    release();
}

int LzwCodec::init()
{
    release();
    error[0] = 0;
    resetBits();
    // Zeroed, so that the expander never reads a table entry it did not write.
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

unsigned char *LzwCodec::decodeString(unsigned char *position, int code)
{
    unsigned char *const end = decodeStack + StackSize;
    while (code > 255) {
        if (position >= end - 1) {
            strcpy(error, "Table overflow!");
            return nullptr;
        }
        *position++ = appendChar[code];
        code = prefixCode[code];
    }
    *position = static_cast<unsigned char>(code);
    return position;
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

    int oldCode = inputCode(input, inputLength, &position);
    if (oldCode > 255)  // a stream must open with a single byte
        return position;
    output[(*count)++] = static_cast<unsigned char>(oldCode);
    int character = oldCode;

    for (;;) {
        const int newCode = inputCode(input, inputLength, &position);
        if (newCode == EndCode)
            break;
        if (newCode > nextCode)  // refers to a string not yet defined: damaged
            break;
        unsigned char *first;
        if (newCode == nextCode) {
            // The coder used the string in the same step that defined it: old's string plus
            // its own first byte.
            decodeStack[0] = static_cast<unsigned char>(character);
            first = decodeString(decodeStack + 1, oldCode);
        } else {
            first = decodeString(decodeStack, newCode);
        }
        if (!first)
            break;
        character = *first;
        // The string lies last byte first, from `first` down to the start of the stack; what
        // does not fit the output is dropped.
        const int length = int(first - decodeStack) + 1;
        const int taken = std::min(length, capacity - *count);
        std::reverse_copy(first + 1 - taken, first + 1, output + *count);
        *count += taken;
        if (taken < length)
            return position;
        if (nextCode <= MaxCode) {
            prefixCode[nextCode] = oldCode;
            appendChar[nextCode] = static_cast<unsigned char>(character);
            ++nextCode;
        }
        oldCode = newCode;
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
