#include "footage/readers/buffered_reader.h"

#include "core/byte_order.h"
#include "footage/readers/record_time_stamp.h"

#include <algorithm>
#include <cstring>
#include <new>

CBufferedReader::CBufferedReader(DWORD chunkSize, DWORD skipLimit)
    : m_skipLimit(skipLimit), m_chunkSize(std::max<DWORD>(chunkSize, 1)), m_capacity(m_chunkSize * 2)
{
    // Guard the doubling against wrap-around for absurd chunk sizes.
    if (m_capacity < m_chunkSize) {
        m_chunkSize = 0x40000000u;
        m_capacity = 0x80000000u;
    }
}

CBufferedReader::~CBufferedReader() = default;

BOOL CBufferedReader::Allocate(DWORD size, DWORD keep)
{
    // Left uninitialised: only bytes a refill has read are ever handed out.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (buffer == nullptr) {
        return FALSE;
    }
    if (keep > 0) {
        std::memcpy(buffer.get(), m_buffer.get(), keep);
    }
    m_buffer = std::move(buffer);
    m_cursor = m_buffer.get();
    m_allocated = size;
    return TRUE;
}

BOOL CBufferedReader::Refill()
{
    if (m_file == nullptr) {
        return FALSE;
    }
    if (m_buffered > 0 && m_cursor != m_buffer.get()) {
        std::memmove(m_buffer.get(), m_cursor, m_buffered);
    }
    m_cursor = m_buffer.get();
    const DWORD room = std::min(m_chunkSize, m_capacity - m_buffered);
    if (room == 0) {
        return FALSE;
    }
    if (m_allocated == 0 && !Allocate(std::min(m_capacity, kFirstAllocation), 0)) {
        return FALSE;
    }
    // One read of the room; while the buffer is not yet whole, a read of what room it has and, when
    // that read fills it, the buffer made whole and a read of the rest.
    DWORD got = 0;
    while (got < room) {
        const DWORD end = m_buffered + got;
        if (end == m_allocated && !Allocate(m_capacity, end)) {
            break;
        }
        const DWORD part = std::min(room - got, m_allocated - end);
        DWORD read = 0;
        if (!ReadFile(m_file, m_buffer.get() + end, part, &read, nullptr)) {
            break;
        }
        got += std::min(read, part);
        if (read < part) {
            break;
        }
    }
    if (got == 0) {
        return FALSE;
    }
    m_buffered += got;
    return TRUE;
}

BOOL CBufferedReader::Require(DWORD count)
{
    if (m_file == nullptr) {
        return FALSE;
    }
    // A short read (a remote file, or a field longer than one chunk) is followed by further
    // refills while they bring bytes; the field never outgrows the buffer.
    if (count <= m_capacity) {
        while (m_buffered < count && Refill()) {
        }
    }
    return m_buffered >= count;
}

BOOL CBufferedReader::Consume(DWORD count)
{
    if (m_buffered < count) {
        return FALSE;
    }
    m_cursor += count;
    m_buffered -= count;
    return TRUE;
}

BOOL CBufferedReader::ReadBytes(void* buffer, DWORD count)
{
    if (!Require(count)) {
        return FALSE;
    }
    if (count > 0) {
        std::memcpy(buffer, m_cursor, count);
    }
    return Consume(count);
}

BOOL CBufferedReader::ReadLong(LONG* value)
{
    if (!Require(4)) {
        return FALSE;
    }
    *value = LoadInt32LE(m_cursor);
    return Consume(4);
}

BOOL CBufferedReader::ReadULong(DWORD* value)
{
    if (!Require(4)) {
        return FALSE;
    }
    *value = LoadUInt32LE(m_cursor);
    return Consume(4);
}

BOOL CBufferedReader::ReadInt(int* value)
{
    LONG stored = 0;
    if (!ReadLong(&stored)) {
        return FALSE;
    }
    *value = stored;
    return TRUE;
}

BOOL CBufferedReader::ReadByte(BYTE* value)
{
    if (!Require(1)) {
        return FALSE;
    }
    *value = *m_cursor;
    return Consume(1);
}

BOOL CBufferedReader::ReadInt64(LONGLONG* value)
{
    if (!Require(8)) {
        return FALSE;
    }
    *value = LoadInt64LE(m_cursor);
    return Consume(8);
}

BOOL CBufferedReader::ReadTime(CDateTimeMs* value)
{
    if (!Require(static_cast<DWORD>(kTimeStampSize))) {
        return FALSE;
    }
    *value = DecodeTimeStamp(m_cursor);
    return Consume(static_cast<DWORD>(kTimeStampSize));
}

BOOL CBufferedReader::Skip(DWORD count)
{
    if (m_buffered >= count) {
        return Consume(count);
    }
    if (count <= m_skipLimit) {
        DWORD rest = count;
        while (rest > m_chunkSize) {
            if (!Require(m_chunkSize) || !Consume(m_chunkSize)) {
                return FALSE;
            }
            rest -= m_chunkSize;
        }
        return Require(rest) && Consume(rest);
    }
    if (m_file == nullptr) {
        return FALSE;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(count) - static_cast<LONGLONG>(m_buffered);
    m_buffered = 0;
    m_cursor = m_buffer.get();
    return SetFilePointerEx(m_file, distance, nullptr, FILE_CURRENT);
}
