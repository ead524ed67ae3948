// CMpegUnitScanner: MPEG units (PES packets, program-stream packs) found by their aligned start codes.
#include "footage/mpeg_unit_scanner.h"

#include "codecs/mpeg/start_codes.h"

#include <algorithm>
#include <cstring>

CMpegUnitScanner::CMpegUnitScanner(DWORD startCode, DWORD kindWindow, bool requireKind, LONGLONG maxLength)
    : m_dwStartCode(startCode), m_dwKindWindow(std::min(kindWindow, kMaxKindWindow)),
      m_bRequireKind(requireKind), m_llMaxLength(maxLength), m_reader(kChunkSize, 0)
{
}

BOOL CMpegUnitScanner::Attach(CVFSHandle* file, LONGLONG offset)
{
    Detach();
    if (file == nullptr || offset < 0) {
        return FALSE;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) {
        return FALSE;
    }
    // Whatever the reader still buffers belongs to the old position.
    m_reader.Consume(m_reader.GetBuffered());
    m_reader.AttachFile(file);
    m_llPosition = offset;
    m_bBroken = false;
    return TRUE;
}

void CMpegUnitScanner::Detach()
{
    m_reader.Consume(m_reader.GetBuffered());
    m_reader.AttachFile(nullptr);
    m_bBroken = false;
}

void CMpegUnitScanner::ConsumeTracked(DWORD count, Unit* unit)
{
    const BYTE* bytes = m_reader.GetCursor();
    if (count >= kTailSize) {
        std::memcpy(unit->tail.data(), bytes + count - kTailSize, kTailSize);
        unit->tailLength = kTailSize;
    } else if (count > 0) {
        // Shift the kept bytes left and put the new ones behind them.
        const size_t keep = std::min(unit->tailLength, kTailSize - count);
        std::memmove(unit->tail.data(), unit->tail.data() + unit->tailLength - keep, keep);
        std::memcpy(unit->tail.data() + keep, bytes, count);
        unit->tailLength = keep + count;
    }
    m_reader.Consume(count);
}

CMpegUnitScanner::Result CMpegUnitScanner::Next(Unit* unit)
{
    *unit = Unit();
    if (m_reader.GetFile() == nullptr || m_bBroken) {
        return Result::NoUnit;
    }
    if (!m_reader.Require(4)) {
        return m_reader.GetBuffered() == 0 ? Result::FileEnd : Result::NoUnit;
    }
    const BYTE* start = m_reader.GetCursor();
    if (!MatchStartCode(start, m_dwStartCode)) {
        return Result::NoUnit;
    }
    m_reader.Require(m_dwKindWindow);
    const DWORD window = std::min(m_reader.GetBuffered(), m_dwKindWindow);
    const int kind = GetMpegFrameKind(m_reader.GetCursor(), static_cast<int>(window));
    if (m_bRequireKind && kind == 0) {
        return Result::NoUnit;
    }

    unit->offset = m_llPosition;
    unit->kind = kind;
    LONGLONG length = 4;
    ConsumeTracked(4, unit);
    for (;;) {
        if (m_reader.GetBuffered() < 4) {
            m_reader.Require(4);
        }
        const DWORD buffered = m_reader.GetBuffered();
        if (buffered < 4) {
            // The file ends within this unit's last word: the unit runs to the end.
            length += buffered;
            ConsumeTracked(buffered, unit);
            unit->endsFile = true;
            break;
        }
        // The cursor lies at a multiple of 4 bytes from the unit's start. A start code is found by its
        // 01 byte (memchr is far quicker than testing every word), which must lie 2 bytes past such
        // a multiple, behind 00 00 and before the code byte.
        const BYTE* bytes = m_reader.GetCursor();
        const BYTE* const end = bytes + buffered;
        const BYTE codeByte = static_cast<BYTE>(m_dwStartCode & 0xFF);
        DWORD i = buffered & ~3u;
        bool found = false;
        for (const BYTE* p = bytes + 2; p < end;) {
            p = static_cast<const BYTE*>(std::memchr(p, 0x01, static_cast<size_t>(end - p)));
            if (p == nullptr) {
                break;
            }
            const DWORD at = static_cast<DWORD>(p - bytes) - 2;
            if ((at & 3) == 0 && at + 4 <= buffered && bytes[at] == 0 && bytes[at + 1] == 0 &&
                bytes[at + 3] == codeByte) {
                i = at;
                found = true;
                break;
            }
            ++p;
        }
        length += i;
        if (length > m_llMaxLength) {
            // Nothing of it is handed on; the reader has moved past the unit's start.
            m_reader.Consume(i);
            m_bBroken = true;
            return Result::TooLong;
        }
        ConsumeTracked(i, unit);
        if (found) {
            break;
        }
    }
    if (length > m_llMaxLength) {
        m_bBroken = true;
        return Result::TooLong;
    }
    unit->length = length;
    m_llPosition += length;
    if (!unit->endsFile && m_reader.GetBuffered() == 0 && !m_reader.Require(1)) {
        unit->endsFile = true;
    }
    return Result::Unit;
}
