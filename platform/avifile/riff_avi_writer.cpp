/*
 * Builds an AVI file in one pass and fills in its headers at the end. Create writes a RIFF header,
 * a JUNK chunk reserving kHeaderArea bytes and an open movi list. AddStream and SetFormat keep
 * stream descriptions in memory and check each against the reserved area. WriteChunk appends data
 * chunks and records one idx1 entry per chunk. Finish appends idx1, writes the hdrl list over the
 * reserved area and patches the RIFF and movi sizes. Append keeps the file size in m_end and makes
 * a failed write sticky through m_failed, so later writes and Finish report it.
 */
#include "platform/avifile/riff_avi_writer.h"

#include "platform/win32/bitmap_types.h"
#include "platform/win32/durable_file.h"

#include <algorithm>
#include <cstring>

namespace platform::avifile {

namespace {

// Set in the avih flags because Finish always appends an idx1 chunk.
constexpr DWORD kAvifHasIndex = 0x00000010u;
// The 12 bytes are "RIFF", its size and "AVI ". With kHeaderArea 16384 the movi LIST starts at
// byte 16396, and the hdrl list plus a JUNK filler must end exactly there.
constexpr DWORD kMoviStart = 12 + AviRiffWriter::kHeaderArea; // offset of "LIST" of movi
// Byte counts of the avih and strh chunk bodies. Finish writes exactly this many bytes for each,
// and HeaderBytes plans with the same numbers.
constexpr size_t kAvihSize = 56;
constexpr size_t kStrhSize = 56;

// Little-endian, as RIFF requires: 0x1234 gives the bytes 34 12.
void Put16(std::vector<BYTE>& out, WORD value)
{
    out.push_back(static_cast<BYTE>(value));
    out.push_back(static_cast<BYTE>(value >> 8));
}

void Put32(std::vector<BYTE>& out, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
}

// Copies exactly four characters and no terminator, so the code must be a four-character literal.
void PutFourCC(std::vector<BYTE>& out, const char* code)
{
    out.insert(out.end(), code, code + 4);
}

// Overwrites four bytes that Put32 wrote earlier. Finish uses it to fill list sizes once their
// contents are known.
void Patch32(std::vector<BYTE>& out, size_t at, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
    }
}

// The size of one strl list with its chunks (without the "LIST" size header).
size_t StrlBytes(size_t formatSize, size_t nameSize)
{
    // "strl", the strh header and body, the strf header and the format padded to an even length. A
    // 40-byte format gives 4 + 8 + 56 + 8 + 40 = 116.
    size_t bytes = 4 + 8 + kStrhSize + 8 + ((formatSize + 1) & ~size_t{1});
    if (nameSize > 0) {
        // strn holds the name plus its terminating zero, padded to even: "Video" (5 bytes) adds 8
        // + 6 = 14.
        bytes += 8 + ((nameSize + 1 + 1) & ~size_t{1});
    }
    return bytes;
}

} // namespace

// Closing without Finish leaves the file behind with its RIFF and movi sizes still 0.
AviRiffWriter::~AviRiffWriter()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

bool AviRiffWriter::Create(const std::string& nativePath)
{
    m_path = nativePath;
    // "wb" truncates an existing file. m_path is kept so that Finish can sync the file and remove
    // it when finishing fails.
    m_file = std::fopen(nativePath.c_str(), "wb");
    if (m_file == nullptr) {
        return false;
    }
    // A 1 MiB fully buffered stream, because chunks arrive as many small Append calls.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    // Placeholder header: sizes of 0 until the file is finished, the header area a JUNK chunk.
    std::vector<BYTE> head;
    PutFourCC(head, "RIFF");
    // The RIFF size stays 0 until Finish patches it at offset 4.
    Put32(head, 0);
    PutFourCC(head, "AVI ");
    PutFourCC(head, "JUNK");
    // The JUNK chunk covers the whole header area: its 8-byte header plus kHeaderArea - 8 bytes of
    // filler.
    Put32(head, kHeaderArea - 8);
    // Zero-fills up to kMoviStart, so the movi LIST lands at its fixed offset.
    head.resize(kMoviStart, 0);
    PutFourCC(head, "LIST");
    Put32(head, 0);
    PutFourCC(head, "movi");
    // Append sets m_end to kMoviStart + 12, the offset of the first data chunk.
    if (!Append(head.data(), head.size())) {
        return false;
    }
    return true;
}

size_t AviRiffWriter::HeaderBytes(size_t extraFormat, size_t extraStreams) const
{
    // The 12-byte LIST/size/"hdrl" header plus the avih chunk header and body.
    size_t bytes = 12 + 8 + kAvihSize; // LIST hdrl + avih
    for (const Stream& stream : m_streams) {
        bytes += 8 + StrlBytes(stream.format.size(), stream.header.name.size());
    }
    // Streams not added yet count as an empty strl (8 + 76 = 84 bytes each). The extra format is
    // padded to an even length.
    bytes += extraStreams * (8 + StrlBytes(0, 0)) + ((extraFormat + 1) & ~size_t{1});
    // Finish needs room for at least the 8-byte header of the trailing JUNK chunk.
    return bytes + 8; // the JUNK chunk that fills the rest
}

int AviRiffWriter::AddStream(const AviStreamHeader& header)
{
    // The limit of 100 keeps the stream number in ChunkId at two decimal digits (00 to 99).
    if (m_file == nullptr || m_failed || m_streams.size() >= 100) {
        return -1;
    }
    // Counts the new stream as an empty strl plus padding for its name, so the stream is refused
    // now rather than failing later in Finish.
    if (HeaderBytes(header.name.size() + 2, 1) > kHeaderArea) {
        return -1;
    }
    Stream stream;
    stream.header = header;
    m_streams.push_back(std::move(stream));
    return static_cast<int>(m_streams.size()) - 1;
}

bool AviRiffWriter::SetFormat(int stream, const void* format, size_t size)
{
    if (stream < 0 || stream >= StreamCount() || format == nullptr || size == 0) {
        return false;
    }
    Stream& target = m_streams[static_cast<size_t>(stream)];
    // Once chunks exist, their ids and the index entries already written depend on this format.
    if (target.length > 0) {
        return false; // the format of a stream with chunks is fixed
    }
    // The stream's current format is subtracted because the new one replaces it instead of adding
    // to it.
    if (HeaderBytes(size) - ((target.format.size() + 1) & ~size_t{1}) > kHeaderArea) {
        return false;
    }
    const auto* bytes = static_cast<const BYTE*>(format);
    target.format.assign(bytes, bytes + size);
    // The chunk id depends on the format (BI_RGB video becomes "db"), so it is computed here.
    // WriteChunk refuses streams without a format, so every chunk gets an id set here.
    target.chunkId = ChunkId(target, stream);
    return true;
}

bool AviRiffWriter::HasFormat(int stream) const
{
    return stream >= 0 && stream < StreamCount() && !m_streams[static_cast<size_t>(stream)].format.empty();
}

void AviRiffWriter::SetHandler(int stream, DWORD handler)
{
    // An unknown stream index is ignored silently. The handler changes only the strh field, not
    // the chunk id.
    if (stream >= 0 && stream < StreamCount()) {
        m_streams[static_cast<size_t>(stream)].header.fccHandler = handler;
    }
}

LONG AviRiffWriter::StreamLength(int stream) const
{
    // An unknown stream index reads as length 0.
    return stream >= 0 && stream < StreamCount() ? m_streams[static_cast<size_t>(stream)].length : 0;
}

// "##dc" compressed video, "##db" uncompressed video, "##wb" audio, "##tx" text: ## is the
// stream number in two decimal digits.
DWORD AviRiffWriter::ChunkId(const Stream& stream, int index) const
{
    char type[2] = {'d', 'c'};
    // mmioFOURCC puts the first character in the lowest byte, matching the byte order Put32
    // writes. Stream 3 of type "auds" gets "03wb".
    if (stream.header.fccType == mmioFOURCC('a', 'u', 'd', 's')) {
        type[0] = 'w';
        type[1] = 'b';
    } else if (stream.header.fccType == mmioFOURCC('t', 'x', 't', 's')) {
        type[0] = 't';
        type[1] = 'x';
    } else if (stream.header.fccType == mmioFOURCC('v', 'i', 'd', 's') &&
               stream.format.size() >= sizeof(BITMAPINFOHEADER)) {
        BITMAPINFOHEADER info;
        std::memcpy(&info, stream.format.data(), sizeof(info));
        // Only an uncompressed (BI_RGB) video format gives "db". Any other video or unknown stream
        // type keeps "dc".
        if (info.biCompression == BI_RGB) {
            type[1] = 'b';
        }
    }
    // The index is expected to be between 0 and 99, which AddStream keeps.
    return mmioFOURCC('0' + index / 10, '0' + index % 10, type[0], type[1]);
}

bool AviRiffWriter::Append(const void* data, size_t size)
{
    // After a failure every later Append fails too, so the caller's first error sticks.
    if (m_file == nullptr || m_failed) {
        return false;
    }
    // A write past the byte limit counts as a failed write and sets m_failed. A size of 0 skips
    // fwrite, so data may then be null.
    if (m_end + size > m_byteLimit || (size > 0 && std::fwrite(data, 1, size, m_file) != size)) {
        m_failed = true;
        return false;
    }
    // m_end follows the file's length only through Append; WriteAt rewrites bytes and leaves it
    // unchanged.
    m_end += size;
    return true;
}

bool AviRiffWriter::WriteAt(uint64_t offset, const void* data, size_t size)
{
    // Seeks from the file start; Finish uses it only to rewrite bytes that Create reserved.
    if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(data, 1, size, m_file) != size) {
        m_failed = true;
        return false;
    }
    return true;
}

bool AviRiffWriter::WriteRawChunk(int stream, const void* data, DWORD size, DWORD flags)
{
    Stream& target = m_streams[static_cast<size_t>(stream)];
    // The chunk, its pad byte, its index entry and the index's own header must fit the file.
    const uint64_t needed = 8 + size + (size & 1) + 16 * (m_index.size() + 1) + 8;
    // Besides the chunk, room is kept for every idx1 entry so far plus this one at 16 bytes each,
    // and for the 8-byte idx1 header, so Finish can always append the index. Refusing here leaves
    // m_failed unset, so later smaller chunks may still fit.
    if (m_end + needed > kMaxFileBytes) {
        return false;
    }
    IndexEntry entry;
    entry.chunkId = target.chunkId;
    entry.flags = flags;
    // idx1 offsets count from the "movi" code at kMoviStart + 8, so the first chunk, at kMoviStart
    // + 12, gets offset 4.
    entry.offset = static_cast<DWORD>(m_end - (kMoviStart + 8));
    entry.size = size;
    std::vector<BYTE> head;
    Put32(head, target.chunkId);
    Put32(head, size);
    static const BYTE kPad = 0;
    // Chunks start on even offsets, so an odd size gets one zero pad byte. The pad is not counted
    // in the chunk's size or its index entry.
    if (!Append(head.data(), head.size()) || !Append(data, size) || ((size & 1) != 0 && !Append(&kPad, 1))) {
        return false;
    }
    // The entry is recorded only after the whole chunk was written, so idx1 never points at a
    // partial chunk.
    m_index.push_back(entry);
    // Feeds the strh suggested buffer size and the avih maximum.
    target.largestChunk = std::max(target.largestChunk, size);
    return true;
}

bool AviRiffWriter::WriteChunk(int stream, LONG position, const void* data, DWORD size, DWORD flags,
                               LONG samples)
{
    if (m_file == nullptr || m_failed || stream < 0 || stream >= StreamCount() || position < 0 ||
        samples < 0 || (size > 0 && data == nullptr)) {
        return false;
    }
    Stream& target = m_streams[static_cast<size_t>(stream)];
    if (target.format.empty() || position < target.length) {
        return false;
    }
    const DWORD sampleSize = target.header.sampleSize;
    if (position > target.length) {
        // With length 5 and position 8, three empty chunks fill positions 5, 6 and 7, then the
        // data chunk follows and the length becomes 9.
        if (sampleSize == 0) {
            // Positions skipped stay empty: one empty chunk each, so that readers count them.
            while (target.length < position) {
                if (!WriteRawChunk(stream, nullptr, 0, 0)) {
                    return false;
                }
                ++target.length;
            }
        } else {
            // For sampled streams the gap becomes one chunk of zero bytes: sampleSize 4, length
            // 100 and position 110 give 40 zero bytes.
            const uint64_t gapBytes = static_cast<uint64_t>(position - target.length) * sampleSize;
            // Keeps the allocation bounded and the DWORD cast exact. WriteRawChunk then checks
            // whether the chunk fits the file.
            if (gapBytes > kMaxFileBytes) {
                return false;
            }
            std::vector<BYTE> silence(static_cast<size_t>(gapBytes), 0);
            if (!WriteRawChunk(stream, silence.data(), static_cast<DWORD>(gapBytes), 0x10u)) {
                return false;
            }
            target.length = position;
        }
    }
    if (!WriteRawChunk(stream, data, size, flags)) {
        return false;
    }
    // Streams with a sample size advance by the caller's sample count, which may be 0. Other
    // streams advance by one chunk.
    target.length += sampleSize == 0 ? 1 : samples;
    return true;
}

bool AviRiffWriter::Finish()
{
    if (m_file == nullptr) {
        return false;
    }
    // Finish still runs after a failure so that the file is closed and removed. Each later step
    // combines into ok.
    bool ok = !m_failed;
    // idx1.
    std::vector<BYTE> index;
    PutFourCC(index, "idx1");
    // Each entry is 16 bytes: id, flags, offset and size.
    Put32(index, static_cast<DWORD>(m_index.size() * 16));
    for (const IndexEntry& entry : m_index) {
        Put32(index, entry.chunkId);
        Put32(index, entry.flags);
        Put32(index, entry.offset);
        Put32(index, entry.size);
    }
    // Taken before idx1 is appended, so the movi size excludes the index.
    const uint64_t moviEnd = m_end;
    ok = Append(index.data(), index.size()) && ok;

    // Headers.
    const Stream* video = nullptr;
    // Only the first "vids" stream supplies the avih frame time, frame count and size.
    DWORD largest = 0;
    uint64_t bytesPerSecond = 0;
    for (const Stream& stream : m_streams) {
        if (video == nullptr && stream.header.fccType == mmioFOURCC('v', 'i', 'd', 's')) {
            video = &stream;
        }
        largest = std::max(largest, stream.largestChunk);
        // A rough data rate: chunk streams count their largest chunk per sample, e.g. 100000 bytes
        // at 30000/1001 gives about 2997002. Sampled streams count rate × sampleSize / scale, e.g.
        // 44100 × 4 / 1 = 176400. Streams with scale 0 add nothing.
        if (stream.header.scale != 0 && stream.header.sampleSize == 0) {
            bytesPerSecond +=
                static_cast<uint64_t>(stream.largestChunk) * stream.header.rate / stream.header.scale;
        } else if (stream.header.scale != 0) {
            bytesPerSecond +=
                static_cast<uint64_t>(stream.header.rate) * stream.header.sampleSize / stream.header.scale;
        }
    }
    std::vector<BYTE> hdrl;
    PutFourCC(hdrl, "LIST");
    Put32(hdrl, 0);
    PutFourCC(hdrl, "hdrl");
    PutFourCC(hdrl, "avih");
    Put32(hdrl, kAvihSize);
    DWORD microSecPerFrame = 0;
    if (video != nullptr && video->header.rate != 0) {
        // Microseconds per frame, rounded to nearest: scale 1001, rate 30000 gives (1001000000 +
        // 15000) / 30000 = 33367.
        microSecPerFrame = static_cast<DWORD>(
            (static_cast<uint64_t>(video->header.scale) * 1000000u + video->header.rate / 2) /
            video->header.rate);
    }
    Put32(hdrl, microSecPerFrame);
    // Clamped so that a sum over several streams cannot wrap the 32-bit field.
    Put32(hdrl, static_cast<DWORD>(std::min<uint64_t>(bytesPerSecond, 0xFFFFFFFFu)));
    Put32(hdrl, 0); // padding granularity
    Put32(hdrl, kAvifHasIndex);
    // The frame count is the video stream's length, including any empty chunks written for skipped
    // positions.
    Put32(hdrl, video != nullptr ? static_cast<DWORD>(video->length) : 0);
    Put32(hdrl, 0); // initial frames
    Put32(hdrl, static_cast<DWORD>(m_streams.size()));
    // The largest chunk plus its 8-byte header.
    Put32(hdrl, largest + 8);
    Put32(hdrl,
          video != nullptr ? static_cast<DWORD>(video->header.frame.right - video->header.frame.left) : 0);
    Put32(hdrl,
          video != nullptr ? static_cast<DWORD>(video->header.frame.bottom - video->header.frame.top) : 0);
    for (int i = 0; i < 4; ++i) {
        Put32(hdrl, 0);
    }
    for (const Stream& stream : m_streams) {
        // Remembered so the strl LIST size can be patched once its optional strn is known.
        const size_t listStart = hdrl.size();
        PutFourCC(hdrl, "LIST");
        Put32(hdrl, 0);
        PutFourCC(hdrl, "strl");
        PutFourCC(hdrl, "strh");
        Put32(hdrl, kStrhSize);
        Put32(hdrl, stream.header.fccType);
        Put32(hdrl, stream.header.fccHandler);
        Put32(hdrl, stream.header.flags);
        Put16(hdrl, stream.header.priority);
        Put16(hdrl, stream.header.language);
        Put32(hdrl, stream.header.initialFrames);
        Put32(hdrl, stream.header.scale);
        Put32(hdrl, stream.header.rate);
        Put32(hdrl, stream.header.start);
        // The length written is the stream's final next position, not its chunk count.
        Put32(hdrl, static_cast<DWORD>(stream.length));
        Put32(hdrl, stream.largestChunk);
        Put32(hdrl, stream.header.quality);
        Put32(hdrl, stream.header.sampleSize);
        Put16(hdrl, static_cast<WORD>(stream.header.frame.left));
        Put16(hdrl, static_cast<WORD>(stream.header.frame.top));
        Put16(hdrl, static_cast<WORD>(stream.header.frame.right));
        Put16(hdrl, static_cast<WORD>(stream.header.frame.bottom));
        PutFourCC(hdrl, "strf");
        Put32(hdrl, static_cast<DWORD>(stream.format.size()));
        hdrl.insert(hdrl.end(), stream.format.begin(), stream.format.end());
        // The strf chunk size stays the unpadded format length, and a pad byte follows an odd
        // format.
        if ((stream.format.size() & 1) != 0) {
            hdrl.push_back(0);
        }
        if (!stream.header.name.empty()) {
            // The size includes the terminating zero, and an odd size gets a pad byte, as
            // StrlBytes assumes.
            const DWORD nameSize = static_cast<DWORD>(stream.header.name.size() + 1);
            PutFourCC(hdrl, "strn");
            Put32(hdrl, nameSize);
            hdrl.insert(hdrl.end(), stream.header.name.begin(), stream.header.name.end());
            hdrl.push_back(0);
            if ((nameSize & 1) != 0) {
                hdrl.push_back(0);
            }
        }
        // A LIST size counts everything after its size field, including "strl".
        Patch32(hdrl, listStart + 4, static_cast<DWORD>(hdrl.size() - listStart - 8));
    }
    // The hdrl size is patched last, after all strl lists are in.
    Patch32(hdrl, 4, static_cast<DWORD>(hdrl.size() - 8));
    if (hdrl.size() + 8 > kHeaderArea) {
        ok = false; // cannot happen: streams and formats are refused before they overflow the area
    } else {
        // The JUNK chunk fills what is left, so movi stays at kMoviStart: a 500-byte hdrl leaves
        // 16384 - 508 = 15876 bytes of filler.
        const DWORD junk = static_cast<DWORD>(kHeaderArea - hdrl.size() - 8);
        PutFourCC(hdrl, "JUNK");
        Put32(hdrl, junk);
        hdrl.resize(kHeaderArea, 0);
        ok = WriteAt(12, hdrl.data(), hdrl.size()) && ok;
    }
    std::vector<BYTE> sizes;
    // The RIFF size counts everything after its 8-byte header, including idx1.
    Put32(sizes, static_cast<DWORD>(m_end - 8));
    ok = WriteAt(4, sizes.data(), 4) && ok;
    std::vector<BYTE> movi;
    // The movi LIST size runs from the "movi" code to the end of the last data chunk.
    Put32(movi, static_cast<DWORD>(moviEnd - kMoviStart - 8));
    ok = WriteAt(kMoviStart + 4, movi.data(), 4) && ok;
    // The file is on the disk before anyone may give it a name: the stream's buffer goes to the
    // system, the system's to the disk. A disk that fills or goes away reports here at the latest.
    if (std::fflush(m_file) != 0) {
        ok = false;
    }
    // The sync is skipped once something has failed, because the file is removed anyway.
    if (ok && !platform::win32::SyncDescriptorToDisk(fileno(m_file), m_path)) {
        ok = false;
    }
    if (std::fclose(m_file) != 0) {
        ok = false;
    }
    // Cleared so that the destructor does not close the file again and a second Finish returns
    // false.
    m_file = nullptr;
    // The file is removed even when only the flush, the sync or the close failed.
    if (!ok) {
        // A file that could not be finished is no AVI file: it does not stay behind.
        std::remove(m_path.c_str());
    }
    return ok;
}

} // namespace platform::avifile
