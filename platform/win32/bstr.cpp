/*
 * Implements automation strings as single calloc blocks: a 32-bit byte count sits just before the
 * pointer handed out, and zero bytes follow the text. SysFreeString and the length calls step back
 * over that prefix to reach the block. BstrHolder points at one heap Data record that its copies
 * share. Each copy adds to an atomic count, and Release deletes the record when the last holder
 * lets go. The record also keeps the narrow text that GetNarrow converts on first use.
 */
#include "platform/win32/bstr.h"

#include "platform/win32/code_page.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr size_t kPrefixBytes = sizeof(uint32_t);
constexpr size_t kTerminatorBytes = sizeof(OLECHAR);

// Allocates a string of byteLength bytes (zeroed) and writes its prefix and terminator.
BSTR AllocateBytes(size_t byteLength)
{
    // The check keeps the byte count within the 32-bit prefix and the whole block size within
    // uint32_t.
    if (byteLength > std::numeric_limits<uint32_t>::max() - kPrefixBytes - kTerminatorBytes) {
        return nullptr;
    }
    // One spare byte so that an odd byte length still ends in a whole zero character.
    void* block = std::calloc(1, kPrefixBytes + byteLength + kTerminatorBytes + 1);
    if (block == nullptr) {
        return nullptr;
    }
    auto* prefix = static_cast<uint32_t*>(block);
    *prefix = static_cast<uint32_t>(byteLength);
    return reinterpret_cast<BSTR>(static_cast<char*>(block) + kPrefixBytes);
}

// This is the inverse of AllocateBytes' offset, so it is valid only for strings made by these
// functions.
void* BlockOf(BSTR text)
{
    return reinterpret_cast<char*>(text) - kPrefixBytes;
}

} // namespace

BSTR SysAllocString(LPCOLESTR text)
{
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    // Longer texts cannot be passed as a UINT length and yield null.
    if (length > std::numeric_limits<UINT>::max()) {
        return nullptr;
    }
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // The product is formed in size_t, so a large UINT length does not wrap; AllocateBytes then
    // rejects it.
    BSTR result = AllocateBytes(static_cast<size_t>(length) * sizeof(OLECHAR));
    if (result != nullptr && text != nullptr) {
        std::memcpy(result, text, static_cast<size_t>(length) * sizeof(OLECHAR));
    }
    return result;
}

BSTR SysAllocStringByteLen(LPCSTR text, UINT length)
{
    BSTR result = AllocateBytes(length);
    if (result != nullptr && text != nullptr) {
        std::memcpy(result, text, length);
    }
    return result;
}

void SysFreeString(BSTR text)
{
    if (text != nullptr) {
        std::free(BlockOf(text));
    }
}

UINT SysStringByteLen(BSTR text)
{
    if (text == nullptr) {
        return 0;
    }
    uint32_t bytes = 0;
    std::memcpy(&bytes, BlockOf(text), sizeof(bytes));
    return bytes;
}

UINT SysStringLen(BSTR text)
{
    // An odd byte length rounds down; for example, 7 bytes report 3 characters.
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

void _com_issue_error(HRESULT hr)
{
    throw _com_error(hr);
}

struct BstrHolder::Data {
    // The count starts at 1, for the holder that created the record.
    std::atomic<unsigned long> refs{1};
    BSTR wide = nullptr;
    // mutable lets the const GetNarrow fill in this cache.
    mutable char* narrow = nullptr;

    ~Data()
    {
        SysFreeString(wide);
        delete[] narrow;
    }
};

namespace {

// A new holder record for the string, which it adopts; frees the string when the record cannot be
// allocated.
template <class DataT> DataT* AdoptOrThrow(BSTR wide)
{
    // Any null string is reported as E_OUTOFMEMORY. That includes a conversion that produced no
    // characters and text too long to convert.
    if (wide == nullptr) {
        _com_issue_error(E_OUTOFMEMORY);
    }
    DataT* data = new (std::nothrow) DataT;
    if (data == nullptr) {
        SysFreeString(wide);
        _com_issue_error(E_OUTOFMEMORY);
    }
    data->wide = wide;
    return data;
}

} // namespace

BstrHolder::BstrHolder(const char* text)
{
    if (text == nullptr) {
        return;
    }
    BSTR wide = nullptr;
    size_t length = std::strlen(text);
    // Empty text gives a non-null BSTR of length 0, while null text gives the empty holder.
    if (length == 0) {
        wide = SysAllocStringLen(nullptr, 0);
    } else if (length <= 0x7FFFFFFF) {
        // The first call only measures. The second writes into the allocated string, whose
        // terminator calloc has already zeroed.
        int count = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
        if (count > 0) {
            wide = SysAllocStringLen(nullptr, static_cast<UINT>(count));
            if (wide != nullptr) {
                MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide, count);
            }
        }
    }
    m_data = AdoptOrThrow<Data>(wide);
}

BstrHolder::BstrHolder(const WCHAR* text)
{
    if (text == nullptr) {
        return;
    }
    m_data = AdoptOrThrow<Data>(SysAllocString(text));
}

BstrHolder::BstrHolder(const BstrHolder& other) noexcept : m_data(other.m_data)
{
    if (m_data != nullptr) {
        m_data->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

BstrHolder& BstrHolder::operator=(const BstrHolder& other) noexcept
{
    if (this != &other) {
        // The count is raised before Release, so assigning from a holder that shares the same
        // record never drops the count to zero in between.
        if (other.m_data != nullptr) {
            other.m_data->refs.fetch_add(1, std::memory_order_relaxed);
        }
        Release();
        m_data = other.m_data;
    }
    return *this;
}

BstrHolder::BstrHolder(BstrHolder&& other) noexcept : m_data(other.m_data)
{
    other.m_data = nullptr;
}

BstrHolder& BstrHolder::operator=(BstrHolder&& other) noexcept
{
    if (this != &other) {
        Release();
        m_data = other.m_data;
        other.m_data = nullptr;
    }
    return *this;
}

BstrHolder::~BstrHolder()
{
    Release();
}

void BstrHolder::Release() noexcept
{
    // acq_rel makes the other holders' earlier writes visible to the thread that deletes the
    // record.
    if (m_data != nullptr && m_data->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete m_data;
    }
    m_data = nullptr;
}

BSTR BstrHolder::GetBSTR() const noexcept
{
    return m_data != nullptr ? m_data->wide : nullptr;
}

const char* BstrHolder::GetNarrow() const
{
    if (m_data == nullptr) {
        return "";
    }
    // The narrow copy is built once and then reused by every holder that shares the record.
    if (m_data->narrow == nullptr) {
        UINT length = SysStringLen(m_data->wide);
        int bytes = 0;
        if (length > 0) {
            bytes = WideCharToMultiByte(CP_ACP, 0, m_data->wide, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
        }
        // The extra byte is for the terminator, so an empty string still gets a one-byte "".
        char* narrow = new (std::nothrow) char[static_cast<size_t>(bytes) + 1];
        if (narrow == nullptr) {
            _com_issue_error(E_OUTOFMEMORY);
        }
        if (bytes > 0) {
            WideCharToMultiByte(CP_ACP, 0, m_data->wide, static_cast<int>(length), narrow, bytes, nullptr,
                                nullptr);
        }
        narrow[bytes] = '\0';
        m_data->narrow = narrow;
    }
    return m_data->narrow;
}

UINT BstrHolder::Length() const noexcept
{
    return SysStringLen(GetBSTR());
}

unsigned long BstrHolder::RefCount() const noexcept
{
    // The count is a relaxed snapshot and may change as soon as it is returned.
    return m_data != nullptr ? m_data->refs.load(std::memory_order_relaxed) : 0;
}
