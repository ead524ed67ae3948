// CQjx2FileReader: the reader of program-stream footage with a checksum trailer behind every frame
// (type 13, "QJX2"): as type 12 (footage/qjx1_file_reader.h), and the last 12 bytes of every pack are
// a private-stream packet 00 00 01 BD 00 06 'Z' 'K' followed by the uint32 byte sum (low 32 bits)
// of the pack's other bytes. The frame is the pack without its trailer, and its byte sum verifies it.
#pragma once

#include "footage/readers/qjx1_file_reader.h"

class CQjx2FileReader : public CQjx1FileReader {
public:
    static constexpr size_t kTrailerSize = 12;
    // The fixed bytes that open the trailer.
    static constexpr BYTE kTrailerSignature[8] = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x06, 'Z', 'K'};

    CQjx2FileReader();

    // The trailer's byte sum, with *frameLength shortened by the trailer, when the pack's last 12
    // bytes open with the trailer's fixed bytes (and the pack is longer than them); otherwise 0 and
    // the length as it is.
    DWORD ReadFrameChecksum(const BYTE* tail, size_t tailLength, LONG* frameLength) override;
};
