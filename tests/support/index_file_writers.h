// Test writers of frame-index files in the layouts that the production writer (CVideoIndex::
// WriteIndexFile, version -6) does not produce: the oldest format and versions -2 to -5, with
// switches that damage a file in one chosen way. The images are the whole side index file; placed
// after "[[IDX]]" they form the index embedded in a footage file.
#pragma once

#include "footage/index/video_index.h"
#include "platform/win32/win_types.h"

#include <string>
#include <vector>

namespace reelo::test {

// One frame of a versioned index file: the record head (the version decides how many of its bytes
// are written: 64, 72 or 80; m_llGridOffset is never written) and the four motion grids (version
// -2 writes grid 0 only).
struct IndexFileFrame {
    CVideoFrameRecord record{};
    BYTE grids[CVideoIndex::kQuadCameras][CVideoIndex::kGridCells]{};
};

struct IndexFileContent {
    LONG ticks = 1;
    LONG countOverride = -1; // the frame count written; -1: the number of frames
    DWORD eventWord = 0;     // event flags; for version -2 an event type
    LONG pictureStructure = 0;
    double span = 0.0;
    double frameRate = 25.0;
    BYTE streamKind = 3;
    std::vector<IndexFileFrame> frames;
};

struct IndexFileDamage {
    bool compress = false;       // store the payload compressed (zlib) instead of as it is
    bool badDigest = false;      // versions -4, -5: one digest byte changed
    bool badByteSum = false;     // the payload's byte sum one off
    LONG payloadLengthDelta = 0; // added to the payload length word U after the payload is built
    LONG storedLengthDelta = 0;  // added to the stored length word C (compressed files)
    LONG trailingBytes = 0;      // zero bytes appended after the file (negative: bytes cut off)
};

// A versioned index file of version -2, -3, -4 or -5.
std::vector<BYTE> BuildVersionedIndexFile(LONG version, const IndexFileContent& content,
                                          const IndexFileDamage& damage = {});

// A frame with distinct field values derived from its position, and grid c filled with c + 1 + i.
IndexFileFrame MakeIndexFileFrame(LONG i, LONGLONG fileOffset);

// One frame of an oldest-format index file. Lengths 1..31457280 carry the status, date and
// checksum; other lengths (invalid ones) are written without them, as only the head is read.
struct OldestIndexFrame {
    DWORD offset = 0;
    DWORD length = 1;
    LONG status = 0;
    double date = 0.0;
    DWORD checksum = 0;
};

struct OldestIndexContent {
    LONG ticks = 1000;
    double frameRate = 25.0;
    double span = 0.0;
    LONG countOverride = -1;      // the frame count written; -1: the number of frames
    std::string name;             // written with a one-byte length, or 255 and a 16-bit length
    LONG nameLengthOverride = -1; // the length written instead of the name's own
    LONG eventType = 0;
    LONG pictureStructure = 0;
    std::vector<OldestIndexFrame> frames;
};

std::vector<BYTE> BuildOldestIndexFile(const OldestIndexContent& content);

// Writes bytes as the whole content of a file; false when it cannot.
bool WriteIndexFileBytes(const std::string& path, const std::vector<BYTE>& bytes);

// The file at path opened for reading, as a reader opens footage and its index files;
// INVALID_HANDLE_VALUE when it cannot be opened.
CVFSHandle* OpenForReading(const std::string& path);

} // namespace reelo::test
