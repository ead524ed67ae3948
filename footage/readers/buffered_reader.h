// CBufferedReader: reads small little-endian fields of a footage file from a buffer refilled in
// fixed chunks, so that reading a run of frame records costs one file read per chunk instead of one
// per field. Frame data between records is skipped through the buffer when it is short, or by moving
// the file pointer when it is longer than the skip limit.
//
// The buffer holds two chunks: a refill moves the unread bytes to its start and reads one chunk (or
// what room is left) behind them. A field is therefore never longer than the buffer; Require and the
// reads fail for anything longer, without reading.
//
// The buffer is allocated by the first refill, at most kFirstAllocation bytes of it, and grows to
// its full capacity only when a read fills that: a reader of a small file (or one never read
// through) never holds the two chunks. The bytes a refill buffers are the same either way.
#pragma once

#include "core/date_time_ms.h"
#include "link/vfs.h"
#include "platform/win32/win_types.h"

#include <memory>

class CBufferedReader {
public:
    // chunkSize: bytes read per refill (at least 1); skipLimit: skips of up to this many bytes go
    // through the buffer.
    CBufferedReader(DWORD chunkSize, DWORD skipLimit);

    // The most bytes allocated before a read shows the file to be longer.
    static constexpr DWORD kFirstAllocation = 65536;
    virtual ~CBufferedReader();

    CBufferedReader(const CBufferedReader&) = delete;
    CBufferedReader& operator=(const CBufferedReader&) = delete;

    // Sets the file to read from its current position on. The buffer is left as it is; callers
    // attach a file right after seeking it and before reading.
    void AttachFile(CVFSHandle* file) noexcept { m_file = file; }
    CVFSHandle* GetFile() const noexcept { return m_file; }

    // Each takes its bytes when they are available (refilling once) and consumes them; FALSE, with
    // nothing consumed, when they are not.
    BOOL ReadLong(LONG* value);
    BOOL ReadULong(DWORD* value);
    BOOL ReadInt(int* value);
    BOOL ReadByte(BYTE* value);
    BOOL ReadInt64(LONGLONG* value);
    // 16 bytes: the stored time stamp (date, status, milliseconds).
    BOOL ReadTime(CDateTimeMs* value);
    BOOL ReadBytes(void* buffer, DWORD count);

    // Moves count bytes on: through the buffered bytes when they suffice; chunk by chunk through the
    // buffer when count is at most the skip limit (FALSE when the file ends first); otherwise by
    // moving the file pointer over what is not buffered and emptying the buffer.
    BOOL Skip(DWORD count);

    // FALSE without a file; refills while fewer than count bytes are buffered and the file gives
    // more; TRUE when at least count bytes are buffered. FALSE at once when count exceeds the buffer.
    BOOL Require(DWORD count);
    // Advances the cursor by count when that many bytes are buffered; otherwise FALSE.
    BOOL Consume(DWORD count);
    // Moves the unread bytes to the buffer's start and reads one chunk behind them (less when the
    // buffer has less room). FALSE when there is no room, the read fails or returns no bytes.
    BOOL Refill();

    DWORD GetBuffered() const noexcept { return m_buffered; }
    // The first unread byte; GetBuffered() bytes are readable from it.
    const BYTE* GetCursor() const noexcept { return m_cursor; }
    DWORD GetChunkSize() const noexcept { return m_chunkSize; }
    DWORD GetSkipLimit() const noexcept { return m_skipLimit; }
    DWORD GetCapacity() const noexcept { return m_capacity; }
    // Bytes allocated so far (0 before the first refill).
    DWORD GetAllocated() const noexcept { return m_allocated; }

private:
    CVFSHandle* m_file = nullptr;
    DWORD m_skipLimit;
    DWORD m_chunkSize;
    DWORD m_buffered = 0;
    DWORD m_capacity;
    DWORD m_allocated = 0;
    std::unique_ptr<BYTE[]> m_buffer;
    BYTE* m_cursor = nullptr;

    // Makes the buffer size bytes long, keeping its first keep bytes, the cursor at its start; FALSE
    // when the memory cannot be had (the buffer stays as it was).
    BOOL Allocate(DWORD size, DWORD keep);
};
