/*
 * Writes frame-index file images by hand so the index loader can be tested against layouts it must
 * read. BuildVersionedIndexFile assembles a payload of header fields, per-frame record heads,
 * motion grids and a trailing byte sum. It compresses the payload when asked, puts version and
 * length words in front and, for versions -4 and -5, appends an MD5 digest; IndexFileDamage
 * switches in one change at a time. BuildOldestIndexFile writes the layout without those words,
 * and MakeIndexFileFrame supplies frames with distinct values. WriteIndexFileBytes and
 * OpenForReading put an image on disk and open it as the readers do.
 */
#include "tests/support/index_file_writers.h"

#include "core/checksum.h"
#include "footage/readers/footage_records.h"
#include "link/vfs.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace reelo::test {

namespace {

// The record head as the version stores it: 64 bytes for -2..-4, 72 for -5. The fields are listed
// here apart from the loader's own description of them, so that the loader's tests check its layout.
void PutRecordHead(CRecordBuilder& out, const CVideoFrameRecord& record, size_t bytes)
{
    out.PutInt32(record.m_nFrameKind);
    out.PutUInt32(record.m_dwOffset32);
    out.PutUInt32(record.m_dwLength);
    out.PutUInt32(record.m_dwCheckSum);
    out.PutUInt32(record.m_dwEvent);
    out.PutUInt32(record.m_dwReserved1);
    out.PutDouble(record.m_dFrameRate);
    out.PutInt32(record.m_nPictureStructure);
    out.PutBytes(record.m_time, sizeof record.m_time);
    out.PutUInt32(record.m_dwReserved2);
    out.PutInt64(record.m_llSequence);
    // A 72-byte head adds the 64-bit offset after the sequence number, and an 80-byte head also
    // adds the third reserved field.
    if (bytes >= 72) {
        out.PutInt64(record.m_llOffset);
    }
    if (bytes >= 80) {
        out.PutInt64(record.m_llReserved3);
    }
}

} // namespace

IndexFileFrame MakeIndexFileFrame(LONG i, LONGLONG fileOffset)
{
    IndexFileFrame frame;
    CVideoFrameRecord& record = frame.record;
    // Every fifth frame (0, 5, 10 ...) gets kind 1, and the others get kind 2.
    record.m_nFrameKind = (i % 5 == 0) ? 1 : 2;
    // Only the low 32 bits of the offset go here; the full value goes into m_llOffset below.
    record.m_dwOffset32 = static_cast<DWORD>(fileOffset);
    record.m_dwLength = 1000u + static_cast<DWORD>(i);
    record.m_dwCheckSum = 0xC0DE0000u + static_cast<DWORD>(i);
    // The low three bits cycle with i & 7: frame 9 gets 0x201 and frame 15 gets 0x207.
    record.m_dwEvent = 0x00000200u | static_cast<DWORD>(i & 0x07);
    record.m_dFrameRate = 12.5;
    record.m_nPictureStructure = 3;
    record.SetTime(CDateTimeMs(2021, 3, 4, 5, 6, 7, 0).AddMs(40 * i));
    record.m_llSequence = 100 + i;
    record.m_llOffset = fileOffset;
    for (int c = 0; c < CVideoIndex::kQuadCameras; ++c) {
        // Grid c of frame i is filled with (c + 1 + i) & 0x7F; for example, grid 0 of frame 3
        // holds 4 and grid 0 of frame 130 holds 3.
        std::memset(frame.grids[c], (c + 1 + i) & 0x7F, CVideoIndex::kGridCells);
    }
    return frame;
}

std::vector<BYTE> BuildVersionedIndexFile(LONG version, const IndexFileContent& content,
                                          const IndexFileDamage& damage)
{
    // Version -5 has 72-byte heads and -2, -3 and -4 have 64-byte heads; only -2 stores a single
    // grid per frame.
    const size_t recordBytes = version == -5 ? 72 : 64;
    const int gridCount = version == -2 ? 1 : CVideoIndex::kQuadCameras;

    std::vector<BYTE> payload;
    CRecordBuilder out(payload);
    out.PutInt32(content.ticks);
    // Only -1 means the number of frames; any other value, including other negatives, is written
    // as it stands.
    out.PutInt32(content.countOverride >= 0 || content.countOverride < -1
                     ? content.countOverride
                     : static_cast<LONG>(content.frames.size()));
    out.PutUInt32(content.eventWord);
    out.PutInt32(content.pictureStructure);
    out.PutDouble(content.span);
    out.PutDouble(content.frameRate);
    out.PutByte(content.streamKind);
    for (const IndexFileFrame& frame : content.frames) {
        PutRecordHead(out, frame.record, recordBytes);
        for (int c = 0; c < gridCount; ++c) {
            out.PutBytes(frame.grids[c], CVideoIndex::kGridCells);
        }
        // Version -2 pads each frame with four zero bytes after its one grid.
        if (version == -2) {
            out.PutZeros(4);
        }
    }
    // The sum covers every payload byte written so far and is then appended to the payload itself,
    // so the stored bytes, the compressed bytes and the length word all include it.
    DWORD sum = static_cast<DWORD>(ByteSum(payload.data(), payload.size()));
    if (damage.badByteSum) {
        ++sum;
    }
    out.PutUInt32(sum);

    std::vector<BYTE> stored = payload;
    LONG storedLength = 0;
    // Uncompressed files write 0 as the stored length and keep the payload as it is; compressed
    // files write the zlib length plus storedLengthDelta.
    if (damage.compress) {
        uLongf length = compressBound(static_cast<uLong>(payload.size()));
        stored.resize(length);
        compress2(stored.data(), &length, payload.data(), static_cast<uLong>(payload.size()), 1);
        stored.resize(length);
        storedLength = static_cast<LONG>(length) + damage.storedLengthDelta;
    }

    std::vector<BYTE> file;
    CRecordBuilder head(file);
    head.PutInt32(version);
    // The file is three 32-bit words (version, payload length plus its delta, stored length)
    // followed by the stored bytes.
    head.PutInt32(static_cast<LONG>(payload.size()) + damage.payloadLengthDelta);
    head.PutInt32(storedLength);
    head.PutBytes(stored.data(), stored.size());
    // Versions -4 and -5 append an MD5 digest of the stored bytes, which are the compressed ones
    // when compressed; badDigest flips bit 0x40 of digest byte 7.
    if (version <= -4) {
        BYTE digest[16];
        ComputeMD5(stored.data(), stored.size(), digest);
        if (damage.badDigest) {
            digest[7] ^= 0x40;
        }
        head.PutBytes(digest, sizeof digest);
    }
    if (damage.trailingBytes > 0) {
        head.PutZeros(static_cast<size_t>(damage.trailingBytes));
    } else if (damage.trailingBytes < 0) {
        // A negative trailingBytes cuts that many bytes off the end, at most the whole file, so
        // the size never goes below empty.
        file.resize(file.size() - std::min(file.size(), static_cast<size_t>(-damage.trailingBytes)));
    }
    return file;
}

std::vector<BYTE> BuildOldestIndexFile(const OldestIndexContent& content)
{
    std::vector<BYTE> file;
    CRecordBuilder out(file);
    out.PutInt32(content.ticks);
    out.PutDouble(content.frameRate);
    out.PutDouble(content.span);
    // As in the versioned files, only -1 stands for the number of frames.
    out.PutInt32(content.countOverride != -1 ? content.countOverride
                                             : static_cast<LONG>(content.frames.size()));
    const size_t nameLength = content.nameLengthOverride >= 0
                                  ? static_cast<size_t>(content.nameLengthOverride)
                                  : content.name.size();
    // Lengths below 255 take one byte; longer ones write 255 and then the length's low and high
    // bytes, so 300 becomes 255, 0x2C, 0x01, and only the low 16 bits survive.
    if (nameLength < 255) {
        out.PutByte(static_cast<BYTE>(nameLength));
    } else {
        out.PutByte(255);
        out.PutByte(static_cast<BYTE>(nameLength & 0xFF));
        out.PutByte(static_cast<BYTE>(nameLength >> 8));
    }
    // The name is cut to nameLength, or padded with zero bytes up to it when the override is
    // longer.
    out.PutBytes(content.name.data(), std::min(content.name.size(), nameLength));
    if (content.name.size() < nameLength) {
        out.PutZeros(nameLength - content.name.size());
    }
    out.PutInt32(content.eventType);
    out.PutInt32(content.pictureStructure);
    for (const OldestIndexFrame& frame : content.frames) {
        out.PutUInt32(frame.offset);
        out.PutUInt32(frame.length);
        // Status, date and checksum follow only lengths from 1 to kMaxOldestFrameLength.
        if (frame.length >= 1 && frame.length <= CVideoIndex::kMaxOldestFrameLength) {
            out.PutInt32(frame.status);
            out.PutDouble(frame.date);
            out.PutUInt32(frame.checksum);
        }
    }
    return file;
}

bool WriteIndexFileBytes(const std::string& path, const std::vector<BYTE>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // An empty vector skips fwrite. The file is closed in every case, and success needs both a
    // full write and an fclose that returns 0.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

CVFSHandle* OpenForReading(const std::string& path)
{
    // Goes through the program's file layer; OPEN_EXISTING makes a missing file fail instead of
    // being created.
    return CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace reelo::test
