// CByteBlock: a heap block of bytes for the decoders' large buffers (stream buffers, frame
// stores), which decoders open and close often.
//
// Zeroed blocks come from the C allocator's zeroed memory (calloc): for large blocks it hands out
// fresh pages, which are zero already, and a page costs its first touch only when it is used. A
// 512 KB stream buffer of which a frame fills a few kilobytes then costs those kilobytes, where a
// filled container writes (and faults in) every page each time a decoder is opened. Unfilled
// blocks are for buffers their owner fills before the first read.
#pragma once

#include "platform/win32/win_types.h"

#include <cstdlib>
#include <memory>
#include <new>

class CByteBlock {
public:
    CByteBlock() = default;

    // size bytes, all zero; std::bad_alloc when the memory is not there.
    static CByteBlock Zeroed(SIZE_T size) { return CByteBlock(std::calloc(size > 0 ? size : 1, 1), size); }
    // size bytes of unspecified values; std::bad_alloc when the memory is not there.
    static CByteBlock Unfilled(SIZE_T size) { return CByteBlock(std::malloc(size > 0 ? size : 1), size); }

    BYTE* data() noexcept { return m_data.get(); }
    const BYTE* data() const noexcept { return m_data.get(); }
    SIZE_T size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    BYTE* begin() noexcept { return m_data.get(); }
    BYTE* end() noexcept { return m_data.get() + m_size; }
    const BYTE* begin() const noexcept { return m_data.get(); }
    const BYTE* end() const noexcept { return m_data.get() + m_size; }
    BYTE& operator[](SIZE_T index) noexcept { return m_data[index]; }
    const BYTE& operator[](SIZE_T index) const noexcept { return m_data[index]; }

    // Frees the block; the size becomes 0.
    void clear() noexcept
    {
        m_data.reset();
        m_size = 0;
    }

private:
    CByteBlock(void* memory, SIZE_T size) : m_data(static_cast<BYTE*>(memory)), m_size(size)
    {
        if (m_data == nullptr) {
            m_size = 0;
            throw std::bad_alloc();
        }
    }

    struct Free {
        void operator()(BYTE* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<BYTE[], Free> m_data;
    SIZE_T m_size = 0;
};
