/*
 * Cursor operations over an MpegSource record. Open and SetData bind a buffer at position 0. The
 * 32-bit, 16-bit and block reads and the skip clamp at the end of the data, while the single-byte
 * read throws MpegEndOfData instead. MpegSourceFindStartCode is built only on that byte read, so a
 * search that runs out of data ends by exception, not by a return value.
 */
#include "codecs/mpeg2/mpeg_source.h"

#include <algorithm>
#include <cstring>

int MpegSourceOpen(const BYTE* data, int size, MpegSource* source)
{
    // Only Open checks its arguments; SetData binds whatever it is given.
    if (data == nullptr || size <= 0 || source == nullptr) {
        return 0;
    }
    return MpegSourceSetData(data, size, source);
}

int MpegSourceSetData(const BYTE* data, int size, MpegSource* source)
{
    source->data = data;
    source->size = size;
    source->position = 0;
    return 1;
}

void MpegSourceClear(MpegSource* source)
{
    *source = MpegSource{};
}

DWORD MpegSourceReadBE32(MpegSource* source)
{
    // A returned zero cannot be told apart from four zero bytes; only the unchanged position shows
    // the short read.
    if (source->size - source->position < 4) {
        return 0;
    }
    const BYTE* p = source->data + source->position;
    source->position += 4;
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) |
           (static_cast<DWORD>(p[2]) << 8) | p[3];
}

DWORD MpegSourceReadBE16(MpegSource* source)
{
    if (source->size - source->position < 2) {
        return 0;
    }
    const BYTE* p = source->data + source->position;
    source->position += 2;
    return (static_cast<DWORD>(p[0]) << 8) | p[1];
}

BYTE MpegSourceReadByte(MpegSource* source)
{
    if (source->position >= source->size) {
        throw MpegEndOfData();
    }
    return source->data[source->position++];
}

int MpegSourceReadBlock(MpegSource* source, BYTE* destination, int n)
{
    // The upper bound is the number of bytes left, so n = 10 with 6 left copies 6; a negative n
    // clamps to 0 and copies nothing.
    const int count = std::clamp(n, 0, source->size - source->position);
    if (count > 0) {
        std::memcpy(destination, source->data + source->position, static_cast<size_t>(count));
        source->position += count;
    }
    return count;
}

void MpegSourceSkip(MpegSource* source, int n)
{
    // The sum is formed in long long so that a large n cannot overflow int before the clamp;
    // position 10 with n = -20 ends at 0.
    const long long position = static_cast<long long>(source->position) + n;
    source->position = static_cast<int>(std::clamp<long long>(position, 0, source->size));
}

DWORD MpegSourceFindStartCode(MpegSource* source, DWORD code)
{
    const BYTE wanted = static_cast<BYTE>(code);
    for (;;) {
        while (MpegSourceReadByte(source) != 0x00) {
        }
        // A lone zero followed by any other byte restarts the search from the byte after it.
        if (MpegSourceReadByte(source) != 0x00) {
            continue;
        }
        BYTE b = MpegSourceReadByte(source);
        // Extra zeros before the 01 are allowed, as in 00 00 00 01.
        while (b == 0x00) {
            b = MpegSourceReadByte(source);
        }
        if (b != 0x01) {
            continue;
        }
        // Only the low byte of code is compared. A mismatch consumes that byte before the search
        // starts over.
        if (MpegSourceReadByte(source) == wanted) {
            return 0x100u | wanted;
        }
    }
}
