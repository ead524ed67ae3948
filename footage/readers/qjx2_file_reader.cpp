// CQjx2FileReader: the checksum trailers of type 13 packs.
#include "footage/readers/qjx2_file_reader.h"

#include "core/byte_order.h"
#include "footage/readers/footage_file_type.h"

#include <cstring>

CQjx2FileReader::CQjx2FileReader()
{
    SetFileType(kFootageTypeQjx2);
}

DWORD CQjx2FileReader::ReadFrameChecksum(const BYTE* tail, size_t tailLength, LONG* frameLength)
{
    // Each rejected case returns 0 and leaves *frameLength unchanged: a null pointer, a tail
    // shorter than 12 bytes, a pack no longer than its trailer, or a signature mismatch.
    if (tail == nullptr || frameLength == nullptr || tailLength < kTrailerSize ||
        *frameLength <= static_cast<LONG>(kTrailerSize) ||
        std::memcmp(tail, kTrailerSignature, sizeof kTrailerSignature) != 0) {
        return 0;
    }
    *frameLength -= static_cast<LONG>(kTrailerSize);
    // The sum is the 4 little-endian bytes after the 8-byte signature.
    return LoadUInt32LE(tail + sizeof kTrailerSignature);
}
