// CMpegUnitScanner: MPEG units (PES packets, program-stream packs) found by their aligned start codes.
#include "footage/readers/mpeg_unit_scanner.h"

#include "codecs/mpeg/start_codes.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Words compared with the start code per block of the search: 256 bytes, so that the test of a
// block ends in one decision.
constexpr DWORD kSearchBlockWords = 64;

// The 4 bytes at p as one word, in memory order.
inline uint32_t WordAt(const BYTE* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;
}

// Whether any of the block's kSearchBlockWords words equals word.
inline bool BlockHoldsWord(const BYTE* block, uint32_t word)
{
#if defined(__SSE2__)
    // Four words per compare; the compares of the whole block are combined before the one test.
    const __m128i code = _mm_set1_epi32(static_cast<int>(word));
    __m128i hits = _mm_setzero_si128();
    for (DWORD k = 0; k < kSearchBlockWords; k += 16) {
        const BYTE* p = block + static_cast<size_t>(k) * 4;
        const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), code);
        const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), code);
        const __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), code);
        const __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), code);
        hits = _mm_or_si128(hits, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    }
    return _mm_movemask_epi8(hits) != 0;
#else
    uint32_t hits = 0;
    for (DWORD k = 0; k < kSearchBlockWords; ++k) {
        hits |= WordAt(block + static_cast<size_t>(k) * 4) == word ? 1u : 0u;
    }
    return hits != 0;
#endif
}

// The big-endian code as WordAt reads it.
uint32_t StartCodeInMemory(DWORD startCode)
{
    const BYTE bytes[4] = {static_cast<BYTE>(startCode >> 24), static_cast<BYTE>(startCode >> 16),
                           static_cast<BYTE>(startCode >> 8), static_cast<BYTE>(startCode)};
    return WordAt(bytes);
}

} // namespace

CMpegUnitScanner::CMpegUnitScanner(DWORD startCode, DWORD kindWindow, bool requireKind, LONGLONG maxLength)
    : m_dwStartCode(startCode), m_dwKindWindow(std::min(kindWindow, kMaxKindWindow)),
      m_bRequireKind(requireKind), m_llMaxLength(maxLength), m_reader(kChunkSize, 0),
      m_dwStartCodeInMemory(StartCodeInMemory(startCode))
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
        // The cursor lies at a multiple of 4 bytes from the unit's start, and a start code counts only
        // at such a multiple: the buffered words are compared with the code, a block of them at a
        // time (vector compares without an early exit), and only a block that holds the code is
        // searched word by word.
        const BYTE* const bytes = m_reader.GetCursor();
        const DWORD words = buffered / 4;
        DWORD i = words * 4;
        bool found = false;
        DWORD w = 0;
        for (; w + kSearchBlockWords <= words && !found; w += kSearchBlockWords) {
            if (BlockHoldsWord(bytes + static_cast<size_t>(w) * 4, m_dwStartCodeInMemory)) {
                for (DWORD k = w; k < w + kSearchBlockWords; ++k) {
                    if (WordAt(bytes + static_cast<size_t>(k) * 4) == m_dwStartCodeInMemory) {
                        i = k * 4;
                        found = true;
                        break;
                    }
                }
            }
        }
        for (; w < words && !found; ++w) {
            if (WordAt(bytes + static_cast<size_t>(w) * 4) == m_dwStartCodeInMemory) {
                i = w * 4;
                found = true;
            }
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
