/*
 * Builds MPEG program stream headers bit by bit in a 128-byte CPsBitWriter and copies them to the
 * caller's buffer only when the whole header fits. PsWriterState carries what later calls depend
 * on: the pack counter that gives each pack's SCR, one time origin shared by video and audio, and
 * per-stream flags for the first stamped PES header. WritePsFirstPack builds its headers against a
 * copy of that state and commits the copy only when every header was written. ReadPesTimeStamps
 * undoes the stamp layout PutStampBits writes.
 */
#include "decode/program_stream_writers.h"

#include <cstring>

namespace {

// The first private stream 2 packet fills the pack up to this offset, and the second packet's
// header starts here.
constexpr DWORD kFirstPackLength = 1024;
constexpr DWORD kPrivateStream2HeaderLength = 7;
// Stamps are 33 bits, so a stamp earlier than the origin wraps: a difference of -1 is written as
// 0x1FFFFFFFF.
constexpr ULONGLONG kTimeStampMask = 0x1FFFFFFFFull;

// The time stamp to write for timeStamp: relative to the first one given.
ULONGLONG RelativeTimeStamp(PsWriterState& state, LONGLONG timeStamp)
{
    // The first stamp given becomes the origin and is written as 0; a first stamp of 90000
    // followed by 93003 writes 0 and then 3003.
    if (!state.haveFirstTimeStamp) {
        state.haveFirstTimeStamp = TRUE;
        state.firstTimeStamp = timeStamp;
    }
    return static_cast<ULONGLONG>(timeStamp - state.firstTimeStamp) & kTimeStampMask;
}

// Bits 32-30, 29-15 and 14-0 of a time stamp, each followed by a marker bit.
void PutStampBits(CPsBitWriter& writer, ULONGLONG stamp)
{
    writer.PutBits(static_cast<DWORD>((stamp >> 30) & 7u), 3);
    writer.PutMarker();
    writer.PutBits(static_cast<DWORD>((stamp >> 15) & 0x7FFFu), 15);
    writer.PutMarker();
    writer.PutBits(static_cast<DWORD>(stamp & 0x7FFFu), 15);
    writer.PutMarker();
}

// Reads PutStampBits' layout as five bytes and drops the marker bits (the low bit of bytes 0, 2
// and 4): bits 3-1 of p[0] give bits 32-30, p[1] gives 29-22, p[2] gives 21-15, p[3] gives 14-7
// and p[4] gives 6-0.
ULONGLONG ReadStamp(const BYTE* p)
{
    return (static_cast<ULONGLONG>((p[0] >> 1) & 7u) << 30) | (static_cast<ULONGLONG>(p[1]) << 22) |
           (static_cast<ULONGLONG>(p[2] >> 1) << 15) | (static_cast<ULONGLONG>(p[3]) << 7) |
           static_cast<ULONGLONG>(p[4] >> 1);
}

} // namespace

CPsBitWriter::CPsBitWriter() : m_cursor(m_buffer, kCapacity) {}

void CPsBitWriter::PutStartCode(BYTE code)
{
    PutBits(0x000001u, 24);
    PutByte(code);
}

void CPsBitWriter::PutTimeStamp(int prefix, ULONGLONG stamp)
{
    PutBits(static_cast<DWORD>(prefix) & 15u, 4);
    PutStampBits(*this, stamp);
}

DWORD CPsBitWriter::GetLength() const
{
    // Rounds up, so 3 bytes plus 5 bits counts as 4.
    return static_cast<DWORD>(m_cursor.GetBytePosition()) + (m_cursor.GetBitPosition() > 0 ? 1u : 0u);
}

void CPsBitWriter::Patch16(DWORD offset, DWORD value)
{
    // An offset that reaches past the bytes written is ignored without any error.
    if (offset + 2 <= GetLength() && offset + 2 <= kCapacity) {
        m_buffer[offset] = static_cast<BYTE>(value >> 8);
        m_buffer[offset + 1] = static_cast<BYTE>(value);
    }
}

DWORD CPsBitWriter::CopyTo(BYTE* destination, DWORD capacity)
{
    Align();
    const DWORD length = GetLength();
    // An overrun returns 0 just like a too-small destination, so callers cannot tell the two
    // apart.
    if (destination == nullptr || IsOverrun() || length > capacity) {
        return 0;
    }
    std::memcpy(destination, m_buffer, length);
    return length;
}

DWORD WritePsPackHeader(BYTE* destination, DWORD capacity, PsWriterState& state,
                        const PsStreamSettings& settings)
{
    CPsBitWriter writer;
    // For example, counter 10 gives an SCR of 1460. The counter advances only after a successful
    // copy, so a failed call can be retried with the same SCR.
    const ULONGLONG scr = (static_cast<ULONGLONG>(state.packCounter) * 146u) & kTimeStampMask;
    writer.PutStartCode(0xBA);
    if (settings.mpeg2) {
        // 2 + 36 stamp bits + 9 + 1 + 22 + 1 + 1 + 5 + 3 bits after the start code make 14 bytes.
        // The MPEG-1 branch below makes 12.
        writer.PutBits(1, 2); // '01'
        PutStampBits(writer, scr);
        writer.PutBits(0, 9); // system_clock_reference_extension
        writer.PutMarker();
        writer.PutBits(settings.muxRate & 0x3FFFFFu, 22);
        writer.PutMarker();
        writer.PutMarker();
        writer.PutBits(0x1F, 5); // reserved
        writer.PutBits(0, 3);    // pack_stuffing_length
    } else {
        writer.PutBits(2, 4); // '0010'
        PutStampBits(writer, scr);
        writer.PutMarker();
        writer.PutBits(settings.muxRate & 0x3FFFFFu, 22);
        writer.PutMarker();
    }
    const DWORD written = writer.CopyTo(destination, capacity);
    if (written > 0) {
        ++state.packCounter;
    }
    return written;
}

DWORD WritePsSystemHeader(BYTE* destination, DWORD capacity, const PsStreamSettings& settings)
{
    int audioBound = settings.audioBound;
    int videoBound = settings.videoBound;
    // With any stream id other than E0 or C0, both bounds stay as set.
    if (settings.constrained) {
        if (settings.streamId == 0xE0) {
            audioBound = 0;
        } else if (settings.streamId == 0xC0) {
            videoBound = 0;
        }
    }
    CPsBitWriter writer;
    writer.PutStartCode(0xBB);
    // After the 4-byte start code, so the patch at offset 4 covers it. Of the 24 bytes, 6 (start
    // code and this field) are not counted, so the value is 18.
    writer.PutBits(0, 16); // header_length, patched below
    writer.PutMarker();
    writer.PutBits(settings.rateBound & 0x3FFFFFu, 22);
    writer.PutMarker();
    // Bounds are masked rather than checked: an audio bound of 64 is written as 0.
    writer.PutBits(static_cast<DWORD>(audioBound) & 0x3Fu, 6);
    writer.PutBits(0, 1); // fixed_flag
    writer.PutBits(settings.constrained ? 1 : 0, 1);
    writer.PutBits(1, 1); // system_audio_lock_flag
    writer.PutBits(1, 1); // system_video_lock_flag
    writer.PutMarker();
    writer.PutBits(static_cast<DWORD>(videoBound) & 0x1Fu, 5);
    writer.PutByte(0xFF); // packet_rate_restriction_flag and reserved bits
    static const BYTE kStreams[4][3] = {
        {0xB9, 0xE0, 0xE8}, {0xB8, 0xC0, 0x20}, {0xBD, 0xE0, 0x3A}, {0xBF, 0xE0, 0x02}};
    for (const auto& stream : kStreams) {
        for (BYTE value : stream) {
            writer.PutByte(value);
        }
    }
    // The fields above already end on a byte boundary. Aligning first makes GetLength exact before
    // the patch.
    writer.Align();
    writer.Patch16(4, writer.GetLength() - 6);
    return writer.CopyTo(destination, capacity);
}

DWORD WritePsPesHeader(BYTE* destination, DWORD capacity, WORD length)
{
    CPsBitWriter writer;
    writer.PutStartCode(0xE0);
    writer.PutBits(length, 16);
    writer.PutByte(0x81);
    writer.PutByte(0x00);
    return writer.CopyTo(destination, capacity);
}

namespace {

DWORD WriteStampedPesHeader(BYTE* destination, DWORD capacity, PsWriterState& state, LONGLONG timeStamp,
                            BOOL video)
{
    CPsBitWriter writer;
    writer.PutStartCode(video ? 0xE0 : 0xC0);
    writer.PutBits(0, 16); // PES_packet_length: unbounded
    writer.PutByte(0x81);  // '10', not scrambled, priority 0, no alignment, copyright 0, original 1
    // An unstamped header sets no flag and no origin, so the first stamped header of the stream
    // still carries the extension.
    if (timeStamp < 0) {
        writer.PutByte(0x00); // no PTS, DTS or other fields
        writer.PutByte(0x00); // PES_header_data_length
        return writer.CopyTo(destination, capacity);
    }
    // Each stream keeps its own first-header flag, but both share the origin in RelativeTimeStamp.
    BOOL& stamped = video ? state.videoStamped : state.audioStamped;
    const BOOL first = !stamped;
    const ULONGLONG stamp = RelativeTimeStamp(state, timeStamp);
    writer.PutBits(video ? 3 : 2, 2); // PTS_DTS_flags
    writer.PutBits(0, 5);             // ESCR, ES rate, DSM trick mode, additional copy info, CRC
    writer.PutBits(first ? 1 : 0, 1); // PES_extension_flag
    // Video's two 5-byte stamps give 10 and audio's one gives 5; the first header adds 3 (the
    // extension flags byte and the 2-byte P-STD field).
    writer.PutByte(static_cast<BYTE>(video ? (first ? 13 : 10) : (first ? 8 : 5)));
    if (video) {
        // Prefix 3 then 1 marks a PTS followed by a DTS, and both carry the same value. Audio's
        // prefix 2 marks a PTS alone.
        writer.PutTimeStamp(3, stamp);
        writer.PutTimeStamp(1, stamp);
    } else {
        writer.PutTimeStamp(2, stamp);
    }
    if (first) {
        // Only the P-STD buffer field: '0', '0', '0', '1', reserved '111', no second extension.
        writer.PutByte(0x1E);
        writer.PutBits(video ? 0x60E8u : 0x4020u, 16);
    }
    const DWORD written = writer.CopyTo(destination, capacity);
    if (written > 0) {
        // Set only after a successful copy, so a failed write leaves the extension due on the next
        // call.
        stamped = TRUE;
    }
    return written;
}

} // namespace

DWORD WritePsVideoPesHeader(BYTE* destination, DWORD capacity, PsWriterState& state, LONGLONG timeStamp)
{
    return WriteStampedPesHeader(destination, capacity, state, timeStamp, TRUE);
}

DWORD WritePsAudioPesHeader(BYTE* destination, DWORD capacity, PsWriterState& state, LONGLONG timeStamp)
{
    return WriteStampedPesHeader(destination, capacity, state, timeStamp, FALSE);
}

DWORD WritePsPadding(BYTE* buffer, DWORD capacity, DWORD offset, DWORD size)
{
    // Written as a subtraction so that offset + size cannot overflow.
    if (buffer == nullptr || offset > capacity || size > capacity - offset) {
        return 0;
    }
    BYTE* at = buffer + offset;
    // Sizes up to 10 are filled with zeros instead of a padding packet.
    if (size <= 10) {
        std::memset(at, 0, size);
        return size;
    }
    DWORD packet = size;
    // Looks back only when at least 4 bytes precede offset within the buffer.
    const BOOL zerosBefore = offset >= 4 && at[-4] == 0 && at[-3] == 0 && at[-2] == 0 && at[-1] == 0;
    if (!zerosBefore) {
        std::memset(at, 0, 4);
        at += 4;
        packet -= 4;
    }
    // packet is at least 7 here, so the subtraction cannot wrap. For example, size 20 without
    // zeros before gives 4 zeros, then packet 16, a length field of 10 and 10 bytes of 0xFF.
    if (packet - 6 > 0xFFFF) {
        return 0;
    }
    at[0] = 0x00;
    at[1] = 0x00;
    at[2] = 0x01;
    at[3] = 0xBE;
    at[4] = static_cast<BYTE>((packet - 6) >> 8);
    at[5] = static_cast<BYTE>(packet - 6);
    std::memset(at + 6, 0xFF, packet - 6);
    return size;
}

DWORD WritePsPrivateStream2Header(BYTE* destination, DWORD capacity, DWORD length)
{
    // length counts the start code and the length field, so the value written is length - 6.
    if (length < 6 || length - 6 > 0xFFFF) {
        return 0;
    }
    CPsBitWriter writer;
    writer.PutStartCode(0xBF);
    writer.PutBits(length - 6, 16);
    writer.PutByte(0x81);
    return writer.CopyTo(destination, capacity);
}

DWORD WritePsFirstPack(BYTE* destination, DWORD capacity, PsWriterState& state,
                       const PsStreamSettings& settings)
{
    // Needs 1031 bytes: the first pack plus the second header.
    if (destination == nullptr || capacity < kFirstPackLength + kPrivateStream2HeaderLength) {
        return 0;
    }
    PsWriterState trial = state;
    DWORD at = WritePsPackHeader(destination, capacity, trial, settings);
    // With MPEG-2 this is 14 + 24 = 38, so the first private packet runs from 38 to 1024 with a
    // length field of 980. The second header's field is 1018.
    at += WritePsSystemHeader(destination + at, capacity - at, settings);
    if (WritePsPrivateStream2Header(destination + at, capacity - at, kFirstPackLength - at) == 0 ||
        WritePsPrivateStream2Header(destination + kFirstPackLength, capacity - kFirstPackLength,
                                    kFirstPackLength) == 0) {
        return 0;
    }
    state = trial;
    return kFirstPackLength + kPrivateStream2HeaderLength;
}

BOOL ReadPesTimeStamps(const BYTE* header, DWORD length, ULONGLONG* pts, ULONGLONG* dts)
{
    // Bit 7 of byte 7 flags a PTS, which needs bytes 9-13. Bit 6 flags a DTS, which needs bytes
    // 14-18, hence the 19 below.
    if (header == nullptr || length < 14 || (header[7] & 0x80) == 0) {
        return FALSE;
    }
    const BOOL hasDts = (header[7] & 0x40) != 0;
    if (hasDts && length < 19) {
        return FALSE;
    }
    const ULONGLONG presentation = ReadStamp(header + 9);
    if (pts != nullptr) {
        *pts = presentation;
    }
    if (dts != nullptr) {
        *dts = hasDts ? ReadStamp(header + 14) : presentation;
    }
    return TRUE;
}
