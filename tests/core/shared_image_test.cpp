#include "core/shared_image.h"

#include "core/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(SharedImage, AcquireOnEmptyHolderCreates)
{
    CSharedImage* holder = nullptr;
    CSharedImage* image = AcquireSharedImage(holder, 0, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(holder, image);
    EXPECT_EQ(image->GetBits(), nullptr);
    EXPECT_EQ(image->GetSize(), 0u);
    EXPECT_EQ(image->GetRefCount(), 1);
    EXPECT_EQ(image->GetHeader(), nullptr);
    image->ClearBits(); // nothing to clear
    ReleaseSharedImage(holder);
    EXPECT_EQ(holder, nullptr);

    CSharedImage* sized = nullptr;
    ASSERT_NE(AcquireSharedImage(sized, 300, nullptr), nullptr);
    BYTE* bits = sized->GetBits();
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(sized->GetSize(), 300u);
    EXPECT_EQ(MemBlockSize(bits), 300u); // a heap block, 128-byte aligned
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bits) % 128, 0u);
    BYTE pattern[300];
    std::memset(pattern, 0x42, sizeof(pattern));
    sized->CopyBits(pattern, sizeof(pattern));
    EXPECT_EQ(bits[299], 0x42);
    sized->ClearBits();
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[299], 0);
    ReleaseSharedImage(sized);
}

TEST(SharedImage, SecondHolderSharesUntilTheLastRelease)
{
    CSharedImage* first = nullptr;
    ASSERT_NE(AcquireSharedImage(first, 16, nullptr), nullptr);
    CSharedImage* second = first;
    EXPECT_EQ(AcquireSharedImage(second, 0, nullptr), first); // size and pixels ignored
    EXPECT_EQ(first->GetRefCount(), 2);

    CSharedImage* image = first;
    ReleaseSharedImage(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_EQ(image->GetSize(), 16u); // still alive through the second holder
    ReleaseSharedImage(second);
    EXPECT_EQ(second, nullptr);

    CSharedImage* empty = nullptr;
    ReleaseSharedImage(empty);
    EXPECT_EQ(empty, nullptr);
}

TEST(SharedImage, StalePointerIsNeverTouched)
{
    CSharedImage* holder = nullptr;
    ASSERT_NE(AcquireSharedImage(holder, 64, nullptr), nullptr);
    CSharedImage* copy = holder;
    ReleaseSharedImage(holder); // the last reference: the image is gone

    // Acquiring through the copied pointer gives a new image instead of reviving the freed one
    // (the sanitizer build reports any read of it).
    CSharedImage* image = AcquireSharedImage(copy, 8, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(copy, image);
    EXPECT_EQ(image->GetRefCount(), 1);
    EXPECT_EQ(image->GetSize(), 8u);
    CSharedImage* again = copy;
    ReleaseSharedImage(copy);
    ReleaseSharedImage(again); // already gone: nothing happens
    EXPECT_EQ(again, nullptr);
}

TEST(SharedImage, HeaderIsAnOwnedCopy)
{
    CSharedImage* holder = nullptr;
    ASSERT_NE(AcquireSharedImage(holder, 4, nullptr), nullptr);
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = 352;
    header.biHeight = 288;
    header.biCompression = MAKEFOURCC('Y', 'V', '1', '2');
    holder->SetHeader(&header);
    header.biWidth = 1;
    BITMAPINFOHEADER* copy = holder->GetHeader();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &header);
    EXPECT_EQ(copy->biWidth, 352);
    EXPECT_EQ(copy->biCompression, MAKEFOURCC('Y', 'V', '1', '2'));
    holder->SetHeader(&header); // replaces the copy in place
    EXPECT_EQ(holder->GetHeader()->biWidth, 1);
    holder->SetHeader(nullptr);
    EXPECT_EQ(holder->GetHeader(), nullptr);
    holder->SetHeader(&header); // kept until the image is destroyed
    ReleaseSharedImage(holder);
}

TEST(SharedImage, TakesGivenPixels)
{
    void* pixels = MemAllocate(32, TRUE);
    ASSERT_NE(pixels, nullptr);
    CSharedImage* holder = nullptr;
    ASSERT_NE(AcquireSharedImage(holder, 32, pixels), nullptr);
    EXPECT_EQ(holder->GetBits(), pixels);
    ReleaseSharedImage(holder); // frees the pixels (the leak checker would see them otherwise)
}

TEST(SharedImage, LockIsReentrant)
{
    CSharedImage* holder = nullptr;
    ASSERT_NE(AcquireSharedImage(holder, 4, nullptr), nullptr);
    holder->Lock();
    holder->Lock();
    EXPECT_NE(holder->GetBits(), nullptr); // takes the lock again inside
    holder->AddRef();
    EXPECT_EQ(holder->GetRefCount(), 2);
    holder->DecRef();
    holder->Unlock();
    holder->Unlock();
    ReleaseSharedImage(holder);
}

// Consumers acquire through copies of the producer's pointer while the producer drops its own
// reference: each consumer ends up with either the producer's image or, when it came too late, a
// new empty one, and nothing is read after it was freed.
TEST(SharedImage, ConcurrentAcquireRaceWithFinalRelease)
{
    constexpr int kConsumers = 4;
    constexpr int kRounds = 300;
    constexpr size_t kSize = 256;
    std::atomic<CSharedImage*> published{nullptr};
    std::atomic<int> sawProducerImage{0};
    std::atomic<int> sawNewImage{0};
    std::atomic<int> failures{0};
    std::barrier sync(kConsumers + 1);

    std::vector<std::thread> consumers;
    for (int t = 0; t < kConsumers; ++t) {
        consumers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait(); // the image is published
                CSharedImage* mine = published.load();
                CSharedImage* image = AcquireSharedImage(mine, 0, nullptr);
                if (image == nullptr || image->GetRefCount() < 1) {
                    ++failures;
                } else if (image->GetSize() == kSize) {
                    BYTE* bits = image->GetBits();
                    if (bits == nullptr || bits[0] != 0x5A || bits[kSize - 1] != 0x5A) {
                        ++failures;
                    }
                    ++sawProducerImage;
                } else if (image->GetSize() == 0) {
                    ++sawNewImage;
                } else {
                    ++failures;
                }
                ReleaseSharedImage(mine);
                sync.arrive_and_wait(); // the round is over
            }
        });
    }

    for (int round = 0; round < kRounds; ++round) {
        CSharedImage* holder = nullptr;
        CSharedImage* image = AcquireSharedImage(holder, kSize, nullptr);
        ASSERT_NE(image, nullptr);
        MemFill(image->GetBits(), 0x5A, kSize);
        published = image;
        sync.arrive_and_wait();
        ReleaseSharedImage(holder); // races the consumers' acquires
        sync.arrive_and_wait();
    }
    for (std::thread& t : consumers) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(sawProducerImage + sawNewImage, kConsumers * kRounds);
}

TEST(SharedImage, ManyHoldersOnManyThreads)
{
    CSharedImage* holder = nullptr;
    ASSERT_NE(AcquireSharedImage(holder, 64, nullptr), nullptr);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([source = holder] {
            for (int i = 0; i < 5000; ++i) {
                CSharedImage* mine = source;
                AcquireSharedImage(mine, 0, nullptr);
                CSharedImage* nested = mine;
                AcquireSharedImage(nested, 0, nullptr);
                ReleaseSharedImage(nested);
                ReleaseSharedImage(mine);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(holder->GetRefCount(), 1);
    ReleaseSharedImage(holder);
}

} // namespace
