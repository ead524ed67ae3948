/*
 * Builds footage files byte by byte for reader tests. Stored frames get a 40-byte frame header and
 * made-up payload bytes. File headers, section headers and frame records go through the record
 * descriptions, run by a CRecordFieldWriter on a CRecordBuilder that appends to the caller's
 * buffer. Each frame writer takes its record by value and sets the checksum from the frame data,
 * and sets the length too except for type 2. It then appends the record followed by the frame
 * bytes. Callers append a file header, then its sections or frames in file order, and finally
 * write the buffer out with WriteBytesToFile.
 */
#include "tests/support/footage_record_writers.h"

#include "core/checksum.h"
#include "footage/readers/footage_file_type.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace reelo::test {

namespace {

DWORD LowByteSum(const Bytes& bytes)
{
    // ByteSum's result is cut to its low 32 bits.
    return static_cast<DWORD>(ByteSum(bytes.data(), bytes.size()));
}

} // namespace

Bytes MakeStoredFrame(LONG width, LONG height, const char tag[4], DWORD payloadSize, uint32_t seed)
{
    Bytes frame;
    CRecordBuilder out(frame);
    // The fields add up to the 40-byte header: 4+4+4, the 16-bit planes and bit count as two bytes
    // each, 4 for the tag, 4 for the size and 16 zero bytes.
    out.PutUInt32(40);    // biSize
    out.PutInt32(width);  // biWidth
    out.PutInt32(height); // biHeight
    out.PutByte(1);       // biPlanes
    out.PutByte(0);
    out.PutByte(24); // biBitCount
    out.PutByte(0);
    out.PutBytes(tag, 4); // biCompression
    out.PutUInt32(payloadSize);
    out.PutZeros(16); // resolution, colours used, colours important
    // A zero seed is treated as 1, so seeds 0 and 1 give identical payloads.
    uint32_t state = seed != 0 ? seed : 1;
    for (DWORD i = 0; i < payloadSize; ++i) {
        state = state * 1664525u + 1013904223u;
        // Each payload byte is the top byte of the updated 32-bit state.
        frame.push_back(static_cast<BYTE>(state >> 24));
    }
    return frame;
}

namespace {

void AppendHeader(Bytes& bytes, int fileType, const char* magic, LONG frameCount, const char* siteName,
                  const char* cameraName, LONG quadCamera = 0)
{
    FootageFileHeader header;
    // Without a magic, the header keeps the magic it was constructed with.
    if (magic != nullptr) {
        std::memcpy(header.magic, magic, 4);
    }
    header.frameCount = frameCount;
    header.siteName = siteName;
    header.cameraName = cameraName;
    header.quadCamera = quadCamera;
    AppendFootageFileHeader(bytes, fileType, header);
}

} // namespace

void AppendFrameInfoFileHeader(Bytes& bytes, LONG frameCount, const char* siteName, const char* cameraName)
{
    AppendHeader(bytes, kFootageTypeFrameInfo, nullptr, frameCount, siteName, cameraName);
}

void AppendIndexedFileHeader(Bytes& bytes, const char magic[4], LONG frameCount, const char* siteName,
                             const char* cameraName)
{
    // Types 3 and 6 differ only in the magic.
    AppendHeader(bytes, kFootageTypeMjim, magic, frameCount, siteName, cameraName);
}

void AppendMphfFileHeader(Bytes& bytes, LONG frameCount, const char* siteName, const char* cameraName,
                          LONG quadCamera)
{
    AppendHeader(bytes, kFootageTypeMphf, "MPHF", frameCount, siteName, cameraName, quadCamera);
}

void AppendM430FileHeader(Bytes& bytes, LONG frameCount, LONG sectionsWord,
                          const std::vector<M430Section>& sections)
{
    CRecordBuilder out(bytes);
    CRecordFieldWriter fields(out);
    M430FileHeader header;
    header.frameCount = frameCount;
    header.sectionsWord = sectionsWord;
    const LONG count = static_cast<LONG>(sections.size());
    // The head is described with the section count, then the table entries follow it one per
    // section, in vector order.
    DescribeM430FileHead(fields, header, count);
    for (const M430Section& section : sections) {
        DescribeM430Section(fields, section);
    }
}

void AppendM430VideoSection(Bytes& bytes, const M430VideoSection& section)
{
    CRecordBuilder out(bytes);
    CRecordFieldWriter fields(out);
    DescribeM430VideoSection(fields, section);
}

void AppendAudioSectionHeader(Bytes& bytes, const char* channelName, LONG clipCount)
{
    AudioSectionHeader header;
    header.channelName = channelName;
    header.clipCount = clipCount;
    CRecordBuilder out(bytes);
    CRecordFieldWriter fields(out);
    DescribeAudioSectionHeader(fields, header);
}

void AppendFrameInfoFrame(Bytes& bytes, FrameInfoFrameRecord record, const Bytes& storedFrame,
                          bool keepChecksum)
{
    // The record is a copy, so the caller's checksum is left untouched. The type 2 record takes
    // its lengths as given; only the checksum is derived.
    if (!keepChecksum) {
        record.checksum = LowByteSum(storedFrame);
    }
    AppendFrameInfoFrameRecord(bytes, record);
    bytes.insert(bytes.end(), storedFrame.begin(), storedFrame.end());
}

void AppendMphfFrame(Bytes& bytes, MphfFrameRecord record, const Bytes& frame, bool keepChecksum)
{
    if (!keepChecksum) {
        record.checksum = LowByteSum(frame);
    }
    record.frameLength = static_cast<LONG>(frame.size());
    AppendMphfFrameRecord(bytes, record);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
}

void AppendM430Frame(Bytes& bytes, M430FrameRecord record, const Bytes& frame, bool keepChecksum)
{
    if (!keepChecksum) {
        record.checksum = LowByteSum(frame);
    }
    record.frameLength = static_cast<LONG>(frame.size());
    AppendM430FrameRecord(bytes, record);
    // Anything a longer head announces lies between the fixed fields and the data.
    if (record.headerLength > static_cast<LONG>(kM430FrameRecordSize)) {
        // For a headerLength of kM430FrameRecordSize + 8, eight zero bytes are added. A
        // headerLength at or below the fixed size adds nothing.
        bytes.insert(bytes.end(), static_cast<size_t>(record.headerLength) - kM430FrameRecordSize, BYTE{0});
    }
    bytes.insert(bytes.end(), frame.begin(), frame.end());
}

void AppendMlhfFrame(Bytes& bytes, MlhfFrameRecord record, const Bytes& frame, bool keepChecksum)
{
    if (!keepChecksum) {
        record.checksum = LowByteSum(frame);
    }
    record.frameLength = static_cast<LONG>(frame.size());
    AppendMlhfFrameRecord(bytes, record);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
}

bool WriteBytesToFile(const std::string& path, const Bytes& bytes)
{
    // trunc empties an existing file first, so a shorter buffer leaves no old bytes behind.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The result reflects the stream state after the write, so a short write returns false.
    return static_cast<bool>(file);
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    // istreambuf_iterator copies raw bytes, whitespace included. A file that cannot be opened and
    // an empty file both yield an empty result.
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace reelo::test
