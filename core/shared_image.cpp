#include "core/shared_image.h"

#include "core/heap.h"
#include "core/scoped_lock.h"

#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

namespace {

// Every image made by AcquireSharedImage, owned here until its last reference is released.
// Looking a holder's pointer up in this table (instead of reading the image behind it) is what
// lets an acquire through a copied pointer race a final release safely.
struct SharedImageTable {
    SharedImageTable() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    std::unordered_map<const CSharedImage*, std::unique_ptr<CSharedImage>> images;
};

SharedImageTable& Table()
{
    // Never destroyed: holders in other static objects may release during program exit.
    static SharedImageTable* table = new SharedImageTable;
    return *table;
}

} // namespace

CSharedImage::CSharedImage(size_t size, void* pixels, BOOL ownsBits) : m_size(size), m_ownsBits(ownsBits)
{
    InitializeCriticalSection(&m_lock);
    AddRef();
    m_bits = static_cast<BYTE*>(pixels != nullptr ? pixels : MemAllocate(size, FALSE));
}

CSharedImage::~CSharedImage()
{
    if (m_ownsBits) {
        MemFreeAndClear(&m_bits);
    }
    MemFreeAndClear(&m_header);
    DeleteLock(&m_lock);
}

BYTE* CSharedImage::GetBits()
{
    return ReadLocked(&m_lock, m_bits);
}

void CSharedImage::CopyBits(const void* source, size_t len)
{
    CScopedLock lock(&m_lock);
    if (m_bits != nullptr && len > 0) {
        MemCopy(m_bits, source, len);
    }
}

BITMAPINFOHEADER* CSharedImage::GetHeader()
{
    return ReadLocked(&m_lock, m_header);
}

void CSharedImage::SetHeader(const BITMAPINFOHEADER* header)
{
    CScopedLock lock(&m_lock);
    if (header == nullptr) {
        MemFreeAndClear(&m_header);
        return;
    }
    MemEnsureSize(&m_header, sizeof(BITMAPINFOHEADER), FALSE);
    if (m_header != nullptr) {
        MemCopy(m_header, header, sizeof(BITMAPINFOHEADER));
    }
}

size_t CSharedImage::GetSize()
{
    return ReadLocked(&m_lock, m_size);
}

void CSharedImage::ClearBits()
{
    CScopedLock lock(&m_lock);
    if (m_bits != nullptr && m_size > 0) {
        MemFill(m_bits, 0, m_size);
    }
}

CSharedImage* AcquireSharedImage(CSharedImage*& holder, size_t size, void* pixels)
{
    SharedImageTable& table = Table();
    if (holder != nullptr) {
        CScopedLock tableLock(&table.lock);
        auto it = table.images.find(holder);
        if (it != table.images.end() && it->second->GetRefCount() > 0) {
            it->second->AddRef();
            return holder;
        }
        // Gone, or without references: the holder gets a new image and the old pointer is not
        // touched.
    }

    // The image takes over the caller's pixels only once it is listed, so that a failure on the
    // way leaves them with the caller.
    std::unique_ptr<CSharedImage> image(new (std::nothrow) CSharedImage(size, pixels, FALSE));
    if (image == nullptr) {
        holder = nullptr;
        return nullptr;
    }
    image->m_ownsBits = pixels == nullptr ? TRUE : FALSE;
    CSharedImage* created = image.get();
    try {
        CScopedLock tableLock(&table.lock);
        table.images.emplace(created, std::move(image));
    } catch (const std::bad_alloc&) {
        holder = nullptr;
        return nullptr;
    }
    created->m_ownsBits = TRUE;
    holder = created;
    return created;
}

void ReleaseSharedImage(CSharedImage*& holder)
{
    if (holder == nullptr) {
        return;
    }
    std::unique_ptr<CSharedImage> last;
    {
        SharedImageTable& table = Table();
        CScopedLock tableLock(&table.lock);
        auto it = table.images.find(holder);
        if (it != table.images.end() && it->second->m_refCount.fetch_sub(1, std::memory_order_acq_rel) <= 1) {
            last = std::move(it->second);
            table.images.erase(it);
        }
    }
    holder = nullptr;
    // The image is destroyed here, outside the table's lock.
}
