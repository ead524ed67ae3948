// CMpegUnitScanner: walks a file of MPEG units that follow one another, each opening with the same
// start code (PES packets of one video stream, 00 00 01 E0; program-stream packs, 00 00 01 BA), as
// the stream readers index them.
//
// A unit begins at the scanner's position with the start code. Its frame kind is GetMpegFrameKind
// of the first `kind window` bytes from its start (fewer at the end of the file; the window may
// reach into the units after it). The unit ends where the next start code is found at a multiple of
// 4 bytes from the unit's start (start codes at other offsets are payload), or at the end of the
// file. Units are therefore found exactly as by reading the file in blocks that are multiples of 4
// bytes long and testing each aligned word; here the file is read once, in chunks, through a
// CBufferedReader, whatever the units' sizes.
//
// A unit longer than the scanner's length limit is not handed on: the search for its end stops as
// soon as the limit is passed, so a file without a further start code costs no more than the limit.
#pragma once

#include "footage/readers/buffered_reader.h"
#include "link/vfs.h"
#include "platform/win32/win_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

class CMpegUnitScanner {
public:
    // Bytes read from the file per refill.
    static constexpr DWORD kChunkSize = 262144;
    // The most bytes the kind window may span (it must fit the reader's buffer).
    static constexpr DWORD kMaxKindWindow = 65536;
    // Bytes of the unit's end kept for the caller (the checksum trailer of program-stream packs).
    static constexpr size_t kTailSize = 12;

    struct Unit {
        LONGLONG offset = 0; // file offset of the start code
        LONGLONG length = 0; // bytes up to the next unit, or to the end of the file
        int kind = 0;        // GetMpegFrameKind of the kind window
        // The last min(length, kTailSize) bytes of the unit, in file order.
        std::array<BYTE, kTailSize> tail{};
        size_t tailLength = 0;
        bool endsFile = false; // no further byte follows the unit
    };

    enum class Result {
        Unit,    // a unit was found; the position is now behind it
        FileEnd, // nothing is left at the position
        NoUnit,  // the bytes at the position do not open with the start code (or, when a kind is
                 // required, hold no picture), or the file ends within the start code
        TooLong, // the unit would be longer than the limit
    };

    // startCode: the big-endian word every unit opens with. kindWindow: bytes from a unit's start
    // given to GetMpegFrameKind (at most kMaxKindWindow). requireKind: a unit without a picture
    // there is no unit. maxLength: the longest unit handed on.
    CMpegUnitScanner(DWORD startCode, DWORD kindWindow, bool requireKind, LONGLONG maxLength);

    CMpegUnitScanner(const CMpegUnitScanner&) = delete;
    CMpegUnitScanner& operator=(const CMpegUnitScanner&) = delete;

    // Moves the file pointer to offset and scans from there. FALSE when the seek fails (no file is
    // attached then).
    BOOL Attach(CVFSHandle* file, LONGLONG offset);
    // Forgets the file.
    void Detach();
    CVFSHandle* GetFile() const noexcept { return m_reader.GetFile(); }

    // Finds the unit at the position. On Result::Unit the unit is described in *unit and the position
    // moves behind it; on any other result the position stays where it was (the unit's start), except
    // that nothing more can be read after a TooLong unit.
    Result Next(Unit* unit);

    // The file offset of the next unit to look at.
    LONGLONG GetPosition() const noexcept { return m_llPosition; }

private:
    // Consumes count buffered bytes, keeping the last kTailSize of them in *unit.
    void ConsumeTracked(DWORD count, Unit* unit);

    DWORD m_dwStartCode;
    DWORD m_dwKindWindow;
    bool m_bRequireKind;
    LONGLONG m_llMaxLength;
    CBufferedReader m_reader;
    LONGLONG m_llPosition = 0;
    uint32_t m_dwStartCodeInMemory; // the start code as its 4 bytes read in memory order
    bool m_bBroken = false; // a unit was cut off in the middle: the reader's bytes are not at the position
};
