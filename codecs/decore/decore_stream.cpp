/*
 * Feeds the decoder bytes from a file or from a caller's buffer through one fixed read buffer, and
 * finds MPEG start codes (00 00 01 then a code byte) in them. OpenFile or OpenMemory sets the
 * source. ReadSource supplies Fill, which refills the buffer and throws DecoreEndOfData when
 * nothing comes. ReadByte, SkipBytes, NextStartCode and GatherUntil consume the buffer. A code
 * that GatherUntil refuses waits in m_heldCode until NextStartCode hands it out or Reposition
 * clears it.
 */
#include "codecs/decore/decore_stream.h"

#include "codecs/decore/decore_interface.h"

#include <algorithm>
#include <cstring>

CDecoreStream::~CDecoreStream()
{
    Close();
}

int CDecoreStream::OpenFile(const char* path)
{
    Close();
    m_data = nullptr;
    m_length = 0;
    m_memoryPosition = 0;
    m_file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (m_file == nullptr) {
        // Marks the failed open so that IsFileMode still reports file mode and ReadSource yields
        // nothing instead of reading memory.
        m_fileFailed = true;
        return -1;
    }
    if (std::fseek(m_file, 0, SEEK_END) == 0) {
        const long end = std::ftell(m_file);
        // An ftell failure (-1) or an empty file leaves the length 0, so Seek then clamps every
        // target to 0.
        m_length = end > 0 ? static_cast<int64_t>(end) : 0;
    }
    std::fseek(m_file, 0, SEEK_SET);
    return 1;
}

void CDecoreStream::OpenMemory(const unsigned char* data, int64_t length)
{
    Close();
    m_data = length > 0 ? data : nullptr;
    m_length = length > 0 && data != nullptr ? length : 0;
    m_memoryPosition = 0;
}

int CDecoreStream::Close()
{
    m_fileFailed = false;
    // A closed stream reads as empty; the caller's buffer is not looked at again.
    m_data = nullptr;
    if (m_file == nullptr) {
        return 0;
    }
    const int result = std::fclose(m_file);
    m_file = nullptr;
    m_length = 0;
    return result == 0 ? 0 : -1;
}

int64_t CDecoreStream::Tell() const noexcept
{
    if (m_file != nullptr) {
        const long position = std::ftell(m_file);
        return position >= 0 ? static_cast<int64_t>(position) : 0;
    }
    return m_memoryPosition;
}

int64_t CDecoreStream::Seek(int64_t target, int origin)
{
    // For origin 1 a file's Tell is the source position, which runs ahead of the reader by
    // whatever the read buffer still holds. Example: length 100, target -30, origin 2 gives 70.
    const int64_t base = origin == 1 ? Tell() : (origin == 2 ? m_length : 0);
    int64_t position = 0;
    if (__builtin_add_overflow(base, target, &position)) {
        // On overflow the position saturates toward the sign of target, and the clamp below then
        // holds it to 0..m_length.
        position = target < 0 ? 0 : m_length;
    }
    position = std::clamp<int64_t>(position, 0, m_length);
    if (m_file != nullptr) {
        if (std::fseek(m_file, static_cast<long>(position), SEEK_SET) != 0) {
            // A failed fseek reports where the file actually is, not the requested position.
            return Tell();
        }
        return position;
    }
    m_memoryPosition = position;
    return position;
}

void CDecoreStream::Reposition(int64_t target)
{
    Seek(target, 0);
    m_heldCode = -1;
    m_bufferCount = 0;
    m_bufferPosition = 0;
    // Seek moves only the source, so the old buffer and held code are dropped first. At the end of
    // the data this Fill throws DecoreEndOfData.
    Fill();
}

size_t CDecoreStream::ReadSource(uint8_t* out, size_t count)
{
    if (m_file != nullptr) {
        return std::fread(out, 1, count, m_file);
    }
    if (m_fileFailed) {
        return 0;
    }
    // The stream bytes, then the zero bytes the caller keeps behind them.
    const int64_t available = m_length + kDecoreStreamPadding - m_memoryPosition;
    if (available <= 0) {
        return 0;
    }
    const size_t total = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), available));
    const int64_t inStream = std::clamp<int64_t>(m_length - m_memoryPosition, 0, static_cast<int64_t>(total));
    if (inStream > 0) {
        std::memcpy(out, m_data + m_memoryPosition, static_cast<size_t>(inStream));
    }
    std::memset(out + inStream, 0, total - static_cast<size_t>(inStream));
    m_memoryPosition += static_cast<int64_t>(total);
    return total;
}

void CDecoreStream::Fill()
{
    const size_t count = ReadSource(m_buffer, sizeof(m_buffer));
    if (count == 0) {
        // Every reader below propagates this throw to its caller when the data runs out, mid-skip
        // or mid-scan included.
        throw DecoreEndOfData{};
    }
    m_bufferCount = count;
    m_bufferPosition = 0;
}

void CDecoreStream::SkipBytes(int count)
{
    while (count > 0) {
        if (m_bufferPosition == m_bufferCount) {
            Fill();
        }
        const size_t step = std::min(static_cast<size_t>(count), m_bufferCount - m_bufferPosition);
        m_bufferPosition += step;
        count -= static_cast<int>(step);
    }
}

int CDecoreStream::NextStartCode()
{
    if (m_heldCode >= 0) {
        const int code = m_heldCode;
        m_heldCode = -1;
        return code;
    }
    // Starting at 0xFFFFFF means no prefix can match before three real bytes are read. The test
    // comes before the shift, so the byte after 00 00 01 is the one returned, for example B3 from
    // 00 00 01 B3.
    uint32_t window = 0xFFFFFF;
    for (;;) {
        const uint8_t byte = ReadByte();
        if (window == 0x000001) {
            return byte;
        }
        window = ((window << 8) | byte) & 0xFFFFFF;
    }
}

namespace {

// The last three bytes read once chunk[last] is read, from chunk[first..last] and the window as it
// was before chunk[first].
uint32_t WindowEndingAt(const uint8_t* chunk, size_t first, size_t last, uint32_t window)
{
    // Each of the three cases takes the bytes it needs from the chunk and the rest from the old
    // window's low bytes.
    if (last >= first + 2) {
        return (static_cast<uint32_t>(chunk[last - 2]) << 16) |
               (static_cast<uint32_t>(chunk[last - 1]) << 8) | chunk[last];
    }
    if (last == first + 1) {
        return ((window & 0xFF) << 16) | (static_cast<uint32_t>(chunk[first]) << 8) | chunk[last];
    }
    return ((window & 0xFFFF) << 8) | chunk[last];
}

} // namespace

bool CDecoreStream::GatherUntil(std::vector<uint8_t>& bytes, bool (*keep)(int code), size_t limit)
{
    // The window starts fresh on each call, so prefix bytes read before the call are never joined
    // with bytes read in it.
    uint32_t window = 0xFFFFFF;
    try {
        for (;;) {
            if (bytes.size() >= limit) {
                return false;
            }
            if (m_bufferPosition == m_bufferCount) {
                Fill();
            }
            const uint8_t* chunk = m_buffer + m_bufferPosition;
            // Capping the scan at limit - bytes.size() keeps bytes from ever growing past limit.
            const size_t count = std::min(m_bufferCount - m_bufferPosition, limit - bytes.size());
            for (size_t i = 0; i < count;) {
                if (window == 0x000001) {
                    const uint8_t code = chunk[i];
                    if (!keep(code)) {
                        // The prefix 00 00 01 went into bytes (this chunk or the one before); drop it.
                        bytes.insert(bytes.end(), chunk, chunk + i);
                        // The three prefix bytes are read in this call, so they sit at the end of
                        // bytes once chunk[0..i) is appended.
                        bytes.resize(bytes.size() - 3);
                        m_bufferPosition += i + 1;
                        m_heldCode = code;
                        return true;
                    }
                    // An accepted code byte starts the window over, so it can itself begin a new
                    // prefix.
                    window = code;
                    ++i;
                    continue;
                }
                // Only a 01 byte can complete a prefix: skip to the next one.
                const void* hit = std::memchr(chunk + i, 1, count - i);
                const size_t last = hit != nullptr
                                        ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - chunk)
                                        : count - 1;
                // No 01 lies between i and last, so the window can only equal 000001 after last.
                window = WindowEndingAt(chunk, i, last, window);
                i = last + 1;
            }
            bytes.insert(bytes.end(), chunk, chunk + count);
            m_bufferPosition += count;
        }
    } catch (const DecoreEndOfData&) {
        // Chunks scanned before the data ended stay in bytes.
        return false;
    }
}
