// CSharedImage: a reference-counted picture, one block of pixel bytes with an optional copy of
// the BITMAPINFOHEADER that describes it. A producer fills it and hands the pointer on; every
// holder keeps one reference, and the last release destroys it.
//
// Holders are plain pointers, null when empty, and change only through AcquireSharedImage and
// ReleaseSharedImage. Every image those make is listed in a process-wide table that owns it;
// acquiring and releasing look the holder's pointer up there before touching the image. So a
// pointer whose image another thread has already released for the last time is recognised as
// gone (it is then treated as an image without references) and is never dereferenced.
#pragma once

#include "platform/win32/bitmap_types.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <atomic>
#include <cstddef>

class CSharedImage;
CSharedImage* AcquireSharedImage(CSharedImage*& holder, size_t size, void* pixels);
void ReleaseSharedImage(CSharedImage*& holder);

class CSharedImage {
public:
    // Reference count 1. Takes the given pixels (a heap block, freed by the destructor when
    // ownsBits is set) or, when pixels is null, allocates size bytes (not zeroed; null bits when
    // size is 0 or memory ran out, with the size still recorded).
    CSharedImage(size_t size, void* pixels, BOOL ownsBits);
    virtual ~CSharedImage();

    CSharedImage(const CSharedImage&) = delete;
    CSharedImage& operator=(const CSharedImage&) = delete;

    // The reference count. AcquireSharedImage and ReleaseSharedImage keep it; these are for code
    // that manages an image by hand under Lock.
    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void DecRef() { m_refCount.fetch_sub(1, std::memory_order_acq_rel); }
    LONG GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }
    void SetRefCount(LONG count) { m_refCount.store(count, std::memory_order_release); }

    // The image's own lock, re-entrant for the thread that holds it.
    void Lock() { EnterCriticalSection(&m_lock); }
    void Unlock() { LeaveCriticalSection(&m_lock); }

    // The pixel block. The pointer stays valid while the caller holds a reference.
    BYTE* GetBits();
    // Copies len bytes to the start of the pixel block; len must not exceed the size.
    void CopyBits(const void* source, size_t len);
    // The header copy, or null when none was set.
    BITMAPINFOHEADER* GetHeader();
    // Keeps a copy of the 40-byte header; null drops the copy.
    void SetHeader(const BITMAPINFOHEADER* header);
    size_t GetSize();
    // Zeroes the whole pixel block (when there is one).
    void ClearBits();

private:
    friend CSharedImage* AcquireSharedImage(CSharedImage*& holder, size_t size, void* pixels);
    friend void ReleaseSharedImage(CSharedImage*& holder);

    std::atomic<LONG> m_refCount{0};
    size_t m_size;
    BYTE* m_bits = nullptr;
    BOOL m_ownsBits;
    BITMAPINFOHEADER* m_header = nullptr;
    CRITICAL_SECTION m_lock;
};

// When holder is null: creates an image of size bytes (its own block, or the given pixels, which
// must be a heap block and become the image's) and stores it in holder. When holder points to a
// live image: adds a reference and returns it (size and pixels ignored). When the image it points
// to has no references left: replaces holder by a new image as above. Returns the image now held,
// or null (holder null) when memory ran out.
CSharedImage* AcquireSharedImage(CSharedImage*& holder, size_t size, void* pixels);

// Drops holder's reference and destroys the image when it was the last one; holder is null
// afterwards. Does nothing to an image that is already gone.
void ReleaseSharedImage(CSharedImage*& holder);
