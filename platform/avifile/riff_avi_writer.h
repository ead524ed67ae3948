// A writer of RIFF AVI 1.0 files: the header list (avih, one strl with strh, strf and strn per
// stream), the movi list of chunks as they are written, and the idx1 index.
//
// Layout: "RIFF" size "AVI " | "LIST" size "hdrl" ... "JUNK" filler | "LIST" size "movi" chunks |
// "idx1" entries. The header area before movi is reserved when the file is created, so that
// streams may be added until the first chunk of each is written and the headers are written last.
// Until Finish the RIFF and movi sizes are 0: a file left behind by a process that stopped while
// writing does not claim to be complete.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform::avifile {

// The stream header fields a caller chooses (strh).
struct AviStreamHeader {
    DWORD fccType = 0;
    DWORD fccHandler = 0;
    DWORD flags = 0;
    WORD priority = 0;
    WORD language = 0;
    DWORD initialFrames = 0;
    DWORD scale = 1;
    DWORD rate = 1;
    DWORD start = 0;
    DWORD quality = static_cast<DWORD>(-1);
    DWORD sampleSize = 0;
    RECT frame = {0, 0, 0, 0};
    std::string name;
};

class AviRiffWriter {
public:
    // The bytes reserved for the header list, after which the movi list starts.
    static constexpr DWORD kHeaderArea = 16384;
    // The largest file written: RIFF sizes are 32-bit and many readers take them as signed.
    static constexpr uint64_t kMaxFileBytes = 0x7FFF0000ull;

    AviRiffWriter() = default;
    ~AviRiffWriter();
    AviRiffWriter(const AviRiffWriter&) = delete;
    AviRiffWriter& operator=(const AviRiffWriter&) = delete;

    // Creates (or truncates) the file at the native path. False when it cannot be written.
    bool Create(const std::string& nativePath);
    // Adds a stream; -1 when the headers would no longer fit the reserved area or there are 100.
    int AddStream(const AviStreamHeader& header);
    // The stream's format block (strf); false when the headers would no longer fit.
    bool SetFormat(int stream, const void* format, size_t size);
    bool HasFormat(int stream) const;
    void SetHandler(int stream, DWORD handler);
    // Writes one chunk of the stream at sample position `position` covering `samples` samples (1
    // for streams without a sample size). A position beyond the stream's end first gets empty
    // chunks (sample-size 0 streams) or zero samples (others); a position before it is refused.
    // flags: the idx1 flags (AVIIF_KEYFRAME). False when the file cannot take the chunk.
    bool WriteChunk(int stream, LONG position, const void* data, DWORD size, DWORD flags, LONG samples);
    // Writes the index and the headers, flushes the file to the disk and closes it. False when any
    // write, the flush or the close failed; the file is then removed.
    bool Finish();
    // Bytes in the file so far (with the index still to come).
    uint64_t BytesWritten() const { return m_end; }
    LONG StreamLength(int stream) const;
    int StreamCount() const { return static_cast<int>(m_streams.size()); }
    bool Failed() const { return m_failed; }
    // Writes that would take the file past `bytes` fail as a full disc would.
    void SetByteLimit(uint64_t bytes) { m_byteLimit = bytes; }

private:
    struct Stream {
        AviStreamHeader header;
        std::vector<BYTE> format;
        DWORD chunkId = 0;
        LONG length = 0; // samples written, the next position
        DWORD largestChunk = 0;
    };
    struct IndexEntry {
        DWORD chunkId;
        DWORD flags;
        DWORD offset; // from the "movi" four-character code
        DWORD size;
    };

    size_t HeaderBytes(size_t extraFormat = 0, size_t extraStreams = 0) const;
    bool Append(const void* data, size_t size);
    bool WriteRawChunk(int stream, const void* data, DWORD size, DWORD flags);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    DWORD ChunkId(const Stream& stream, int index) const;

    std::string m_path;
    std::FILE* m_file = nullptr;
    std::vector<Stream> m_streams;
    std::vector<IndexEntry> m_index;
    uint64_t m_end = 0;
    bool m_failed = false;
    uint64_t m_byteLimit = UINT64_MAX;
};

} // namespace platform::avifile
