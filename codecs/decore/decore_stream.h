// The byte input of the built-in MPEG-2 decoder behind the external decoder interface: a stream
// read from a file or from a caller's buffer in blocks of 10240 bytes through one read buffer, the
// byte positions the interface reports, and the start-code level reading the picture search and
// the header readers take their bytes from.
//
// A memory stream is read as its bytes followed by kDecoreStreamPadding zero bytes (the zero bytes
// the caller keeps behind the data). They are made here, not read from the caller's buffer, so the
// reader never reads outside the length it was given. Reading beyond the end of that throws
// DecoreEndOfData; the interface's entries catch it and return their failure value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

inline constexpr int kDecoreBlockSize = 10240;

// Thrown by a read that finds no more bytes (the fill that yields nothing).
struct DecoreEndOfData {};

class CDecoreStream {
public:
    CDecoreStream() = default;
    ~CDecoreStream();
    CDecoreStream(const CDecoreStream&) = delete;
    CDecoreStream& operator=(const CDecoreStream&) = delete;

    // Binary read of the file at path; 1 when it opened, -1 when not (then every read finds the
    // end). A file still open is closed first. The read buffer is kept: see Start below.
    int OpenFile(const char* path);
    // The length bytes at data (nothing is read behind them). A file still open is closed first.
    void OpenMemory(const unsigned char* data, int64_t length);
    // Closes the stream file; the close result (0 when it closed), 0 when none is open.
    int Close();

    bool IsFileMode() const noexcept { return m_file != nullptr || m_fileFailed; }
    // The stream length: the file's, or the memory stream's length.
    int64_t Length() const noexcept { return m_length; }
    // The read position of the source (ahead of the reader by what the read buffer still holds).
    int64_t Tell() const noexcept;
    // Moves the source to target (origin 0 from the start, 1 from the read position, 2 from the
    // end), clamped to 0..Length(); the new position. The read buffer is left as it is.
    int64_t Seek(int64_t target, int origin);
    // Seeks to target, drops the read buffer and the start code held back, and fills the buffer.
    void Reposition(int64_t target);

    uint8_t ReadByte()
    {
        if (m_bufferPosition == m_bufferCount) {
            Fill();
        }
        return m_buffer[m_bufferPosition++];
    }
    void SkipBytes(int count);
    // Drops bytes up to the next 00 00 01 and returns the code byte behind it (all four consumed);
    // a code held back by GatherUntil comes first.
    int NextStartCode();
    // Appends to bytes everything up to the next start code whose code byte keep refuses; the
    // start codes keep accepts are appended with their bytes. The refused code is consumed and
    // held back for the next NextStartCode. Returns false when the data ended first or when bytes
    // reached limit (bytes then hold what was read).
    bool GatherUntil(std::vector<uint8_t>& bytes, bool (*keep)(int code), size_t limit);
    // Puts a code back so that the next NextStartCode returns it (-1 for none).
    void HoldBack(int code) noexcept { m_heldCode = code; }
    int HeldCode() const noexcept { return m_heldCode; }

private:
    void Fill();
    size_t ReadSource(uint8_t* out, size_t count);

    std::FILE* m_file = nullptr;
    bool m_fileFailed = false;
    const unsigned char* m_data = nullptr;
    int64_t m_length = 0;
    int64_t m_memoryPosition = 0;
    uint8_t m_buffer[kDecoreBlockSize] = {};
    size_t m_bufferCount = 0;
    size_t m_bufferPosition = 0;
    int m_heldCode = -1;
};
