// Writers of MPEG-2 program stream headers (ISO/IEC 13818-1 clause 2.5.3: pack header, system
// header, PES packet headers, padding and private stream 2 packets), and the reader of a PES
// header's time stamps. The player itself never writes program streams.
//
// Every writer puts its bytes at destination and returns how many it wrote; when they would not fit
// in capacity bytes it writes nothing and returns 0.
#pragma once

#include "codecs/bits/bit_cursor.h"
#include "platform/win32/win_types.h"

// A most-significant-bit-first writer into a buffer of its own of 128 bytes, enough for any header
// written here. Bits beyond the buffer are dropped and reported through IsOverrun.
class CPsBitWriter {
public:
    static constexpr DWORD kCapacity = 128;

    CPsBitWriter();
    CPsBitWriter(const CPsBitWriter&) = delete;
    CPsBitWriter& operator=(const CPsBitWriter&) = delete;

    // The low n bits (1..32) of value.
    void PutBits(DWORD value, int n) { m_cursor.WriteBits(value, n); }
    void PutMarker() { m_cursor.WriteMarkerBit(); }
    void PutByte(BYTE value) { m_cursor.WriteBits(value, 8); }
    void PutStartCode(BYTE code);
    // A 33-bit time stamp in the PES form: the 4-bit prefix, bits 32-30, a marker bit, bits 29-15,
    // a marker bit, bits 14-0, a marker bit (five bytes when started on a byte boundary).
    void PutTimeStamp(int prefix, ULONGLONG stamp);
    // Completes the current byte with zero bits.
    void Align() { m_cursor.AlignToByte(); }

    // Whole bytes written (a partly written byte counts once aligned).
    DWORD GetLength() const;
    const BYTE* GetData() const { return m_buffer; }
    BOOL IsOverrun() const { return m_cursor.IsOverrun(); }
    // Overwrites the big-endian 16-bit value at offset of the bytes already written.
    void Patch16(DWORD offset, DWORD value);
    // Aligns, then copies the bytes written to destination; 0 when they do not fit in capacity or
    // the buffer overran.
    DWORD CopyTo(BYTE* destination, DWORD capacity);

private:
    BYTE m_buffer[kCapacity] = {};
    CBitCursor m_cursor;
};

// What the writers of one stream carry from call to call.
struct PsWriterState {
    DWORD packCounter = 0;     // packs written; the SCR of a pack is the counter x 146
    BOOL videoStamped = FALSE; // a video PES header with a time stamp has been written
    BOOL audioStamped = FALSE; // the same for audio
    BOOL haveFirstTimeStamp = FALSE;
    LONGLONG firstTimeStamp = 0; // time stamps are written relative to the first one given
};

// The fields of the pack and system headers.
struct PsStreamSettings {
    BOOL mpeg2 = TRUE;
    DWORD muxRate = 0;        // 22 bits, in units of 50 bytes per second
    DWORD rateBound = 0;      // 22 bits
    int audioBound = 1;       // 6 bits
    int videoBound = 1;       // 5 bits
    BOOL constrained = FALSE; // CSPS_flag
    BYTE streamId = 0xE0;     // with constrained: E0 writes the audio bound as 0, C0 the video bound
};

// 00 00 01 BA; MPEG-2: '01', SCR (SCR extension 0), 22-bit mux rate, 5 reserved bits 1, pack
// stuffing length 0 (14 bytes); MPEG-1: '0010', SCR, mux rate (12 bytes). The SCR is
// state.packCounter x 146; the counter advances with every pack written.
DWORD WritePsPackHeader(BYTE* destination, DWORD capacity, PsWriterState& state,
                        const PsStreamSettings& settings);
// 00 00 01 BB and the system header with the stream entries B9 E0 E8, B8 C0 20, BD E0 3A, BF E0 02
// (24 bytes).
DWORD WritePsSystemHeader(BYTE* destination, DWORD capacity, const PsStreamSettings& settings);
// 00 00 01 E0, the 16-bit length, 81, 00.
DWORD WritePsPesHeader(BYTE* destination, DWORD capacity, WORD length);
// 00 00 01 E0 (video) or C0 (audio), length 0, flags 0x81; with a time stamp (timeStamp 0 or more,
// in 90 kHz units) the PTS (and for video an equal DTS) relative to the first time stamp given, the
// first stamped header of each stream with a P-STD buffer extension (video 0x60E8, audio 0x4020);
// without one (timeStamp below 0) a header data length of 0.
DWORD WritePsVideoPesHeader(BYTE* destination, DWORD capacity, PsWriterState& state, LONGLONG timeStamp);
DWORD WritePsAudioPesHeader(BYTE* destination, DWORD capacity, PsWriterState& state, LONGLONG timeStamp);
// Fills size bytes at buffer + offset (buffer holds capacity bytes): for a size over 10 a padding
// packet 00 00 01 BE with its length and 0xFF fill, preceded by 4 zero bytes (inside the size)
// unless the 4 bytes before offset are all zero (bytes before the buffer's start count as not
// zero); otherwise size zero bytes. Returns size, or 0 when it does not fit.
DWORD WritePsPadding(BYTE* buffer, DWORD capacity, DWORD offset, DWORD size);
// 00 00 01 BF, the 16-bit value length - 6 (length: the whole packet), 0x81 (7 bytes).
DWORD WritePsPrivateStream2Header(BYTE* destination, DWORD capacity, DWORD length);
// A pack header, a system header and a private stream 2 header whose packet fills the pack to
// 1024 bytes, then at 1024 the header of a second private stream 2 packet of 1024 bytes. The
// packets' bodies are left as they are. Returns 1031 (the end of the second header).
DWORD WritePsFirstPack(BYTE* destination, DWORD capacity, PsWriterState& state,
                       const PsStreamSettings& settings);

// From a PES header (length bytes at header) whose flags byte at offset 7 has bit 7 set: the 33-bit
// PTS of offsets 9-13 and, when bit 6 is set too, the DTS of offsets 14-18 (else the DTS is the
// PTS). FALSE (nothing stored) when there is no PTS or the header is too short for the stamps.
BOOL ReadPesTimeStamps(const BYTE* header, DWORD length, ULONGLONG* pts, ULONGLONG* dts);
