/*
 * Tests CDecoreApi, which binds each object either to one of the MpegDec_ libraries in the library
 * folder or, failing that, to a built-in decoder of its own. Each object binds when it is
 * constructed, so a test sets the folder with ScopedDecoreLibraryFolder before making objects.
 * DecoreBinding reports what an object bound, and IsDecoreLibraryLoaded reports which library
 * copies the process still holds. The cases cover library names, binding order and release,
 * incomplete libraries, loads from outside the folder, forwarding of each member to its entry, and
 * objects constructed at once on several threads.
 */
#include "codecs/decore/decore_api.h"
#include "platform/win32/module.h"
#include "tests/decode/decore_fake.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <barrier>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::DecoreBinding;
using reelo::test::DecoreLibraryFolder;
using reelo::test::IsDecoreLibraryLoaded;
using reelo::test::ScopedDecoreLibraryFolder;

// Only sixteen names exist: indexes 0 to 9 end in a digit and 10 to 15 in a letter, so 10 gives
// "MpegDec_a". Indexes outside that range, such as 16 or -1, give an empty name.
TEST(DecoreApi, LibraryNamesRunThroughDigitsThenLetters)
{
    const struct {
        int index;
        const char* name;
    } cases[] = {{0, "MpegDec_0"},  {9, "MpegDec_9"}, {10, "MpegDec_a"},
                 {15, "MpegDec_f"}, {16, ""},         {-1, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(CDecoreApi::LibraryName(c.index), c.name) << c.index;
    }
}

// Each object takes the first name no one holds; a name comes free again when its holder goes.
TEST(DecoreApi, BindsFreeLibrariesInNameOrderThenTheBuiltInDecoder)
{
    // The "pair" set holds only MpegDec_0 and MpegDec_1, so no more than two objects can get a
    // library.
    ScopedDecoreLibraryFolder folder(DecoreLibraryFolder("pair"));
    auto first = std::make_unique<CDecoreApi>();
    auto second = std::make_unique<CDecoreApi>();
    auto third = std::make_unique<CDecoreApi>();
    EXPECT_EQ(DecoreBinding(*first), "pair0");
    EXPECT_EQ(DecoreBinding(*second), "pair1");
    // Both names are already held, so the third object falls back to a built-in decoder. The next
    // two checks show that an object holds either a module or a built-in decoder, never both.
    EXPECT_EQ(DecoreBinding(*third), "built-in");
    EXPECT_EQ(third->GetModule(), nullptr);
    EXPECT_EQ(first->GetBuiltIn(), nullptr);

    // Destroying the holder unloads its copy, and the next object takes the freed first name
    // again.
    first.reset();
    EXPECT_FALSE(IsDecoreLibraryLoaded("pair", 0));
    auto fourth = std::make_unique<CDecoreApi>();
    EXPECT_EQ(DecoreBinding(*fourth), "pair0");

    fourth.reset();
    second.reset();
    third.reset();
    // Once every object is gone, no copy of either library is left loaded.
    EXPECT_FALSE(IsDecoreLibraryLoaded("pair", 0));
    EXPECT_FALSE(IsDecoreLibraryLoaded("pair", 1));
}

// A library that lacks one of the 23 entries is freed, and the next name is tried.
TEST(DecoreApi, PassesOverALibraryThatLacksAnEntry)
{
    ScopedDecoreLibraryFolder folder(DecoreLibraryFolder("partial"));
    auto first = std::make_unique<CDecoreApi>();
    // MpegDec_0 lacks DecodePicture, so the first object passes over it and binds the second name.
    // The check that follows shows the rejected copy was unloaded.
    EXPECT_EQ(DecoreBinding(*first), "partial1");
    EXPECT_FALSE(IsDecoreLibraryLoaded("partial", 0));
    auto second = std::make_unique<CDecoreApi>();
    // The incomplete copy is rejected again and the only whole one is held, so the second object
    // falls back to the built-in decoder.
    EXPECT_EQ(DecoreBinding(*second), "built-in");
    EXPECT_FALSE(IsDecoreLibraryLoaded("partial", 0));
}

// Libraries come from the library folder only: a copy that a search by bare name finds on the
// library path, or that lies in the current folder, is never loaded.
TEST(DecoreApi, LoadsNothingFromOutsideTheLibraryFolder)
{
    // The copy in on_search_path is what a bare name would load.
    HMODULE planted = LoadLibraryA("MpegDec_0");
    // This is a precondition: the bare-name load must find the planted copy, or the later checks
    // would prove nothing.
    ASSERT_NE(planted, nullptr) << "the run path of the test program lacks the planted copy";
    // The copy is released at once, so later IsDecoreLibraryLoaded checks see only loads made by
    // CDecoreApi.
    FreeLibrary(planted);
    ASSERT_FALSE(IsDecoreLibraryLoaded("on_search_path", 0));

    const std::string emptyFolder = reelo::test::FreshScratchSubfolder("decore_empty");
    const std::string cases[] = {
        emptyFolder, // a folder without libraries
        "",          // the program's own folder, which holds none
        "pair",      // a relative name is not a folder of the program
    };
    for (const std::string& libraryFolder : cases) {
        ScopedDecoreLibraryFolder folder(libraryFolder);
        CDecoreApi api;
        // In every case the object falls back to the built-in decoder and loads neither the
        // planted copy nor the copy under the relative "pair" folder.
        EXPECT_EQ(DecoreBinding(api), "built-in") << "folder '" << libraryFolder << "'";
        EXPECT_EQ(api.GetModule(), nullptr);
        EXPECT_FALSE(IsDecoreLibraryLoaded("on_search_path", 0));
        EXPECT_FALSE(IsDecoreLibraryLoaded("pair", 0));
    }
}

// Objects without a library never share a built-in decoder.
TEST(DecoreApi, EveryObjectWithoutALibraryHasABuiltInDecoderOfItsOwn)
{
    // No folder is set here, so all four objects get a built-in decoder.
    std::vector<std::unique_ptr<CDecoreApi>> apis;
    for (int i = 0; i < 4; ++i) {
        apis.push_back(std::make_unique<CDecoreApi>());
    }
    // This compares each pair of objects once, with j running below i.
    for (size_t i = 0; i < apis.size(); ++i) {
        ASSERT_NE(apis[i]->GetBuiltIn(), nullptr);
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(apis[i]->GetBuiltIn(), apis[j]->GetBuiltIn());
        }
    }
}

// Each member goes to its own entry of the bound library.
TEST(DecoreApi, MembersCallTheirEntriesOfTheBoundLibrary)
{
    ScopedDecoreLibraryFolder folder(DecoreLibraryFolder("pair"));
    reelo::test::DecoreCallRecorder recorder;
    CDecoreApi api;
    // The start result is set to 7, so StartMemoryStream returns 7 below. Attach also sets the
    // reported picture to 32 by 16, which the next two checks read.
    ASSERT_TRUE(recorder.Attach(api, 7, 1, 1));
    EXPECT_EQ(api.GetPictureWidth(), 32);
    EXPECT_EQ(api.GetPictureHeight(), 16);
    EXPECT_EQ(api.GetFrameType(), 1);
    api.GetUsedChannel();
    EXPECT_NE(api.GetYUVBuffer(), nullptr);
    api.SetUseChannelCount(16);
    api.MemAlloc();
    api.MemFree();
    EXPECT_EQ(api.Initialize(1), 1);
    api.Deinitialize();
    // The library's StartStream always returns -1.
    EXPECT_EQ(api.StartStream("x", 2), -1);
    // Four data bytes are followed by kDecoreStreamPadding zero bytes. The library checks that
    // tail, and the record of a zeroed tail reads "zero tail".
    std::vector<unsigned char> stream(4 + kDecoreStreamPadding, 0);
    EXPECT_EQ(api.StartMemoryStream(stream.data(), 4, 3), 7);
    api.EndStream();
    api.SetRandomAccess(1, 2);
    api.SetRandomAccessbyOffset(5, -1);
    api.PreDecoding1(1, 0);
    api.PreDecoding2();
    api.GetHeader();
    api.DecodePicture();
    api.GetStartLoc();
    api.GetEndLoc();
    api.AddRef();
    api.RemoveRef();
    // The recorder is attached after construction, so only these member calls are listed, in the
    // order they were made.
    const std::vector<std::string> expected = {"GetPictureWidth",
                                               "GetPictureHeight",
                                               "GetFrameType",
                                               "GetUsedChannel",
                                               "GetYUVBuffer",
                                               "SetUseChannelCount(16)",
                                               "MemAlloc",
                                               "MemFree",
                                               "Initialize(1)",
                                               "Deinitialize",
                                               "StartStream",
                                               "StartMemoryStream(4,3,zero tail)",
                                               "EndStream",
                                               "SetRandomAccess(1,2)",
                                               "SetRandomAccessbyOffset(5,-1)",
                                               "PreDecoding1(1,0)",
                                               "PreDecoding2",
                                               "GetHeader",
                                               "DecodePicture",
                                               "GetStartLoc",
                                               "GetEndLoc",
                                               "AddRef",
                                               "RemoveRef"};
    EXPECT_EQ(recorder.Take(), expected);
}

// Objects made at the same time on several threads still bind every copy once.
TEST(DecoreApi, ObjectsMadeTogetherBindDistinctCopies)
{
    ScopedDecoreLibraryFolder folder(DecoreLibraryFolder("pair"));
    constexpr int kThreads = 6;
    std::vector<std::unique_ptr<CDecoreApi>> apis(kThreads);
    // The barrier releases all six threads together, so the constructors overlap. Each thread
    // writes only its own element of apis.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&apis, &start, i] {
            start.arrive_and_wait();
            apis[static_cast<size_t>(i)] = std::make_unique<CDecoreApi>();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::map<std::string, int> bindings;
    for (const auto& api : apis) {
        ++bindings[DecoreBinding(*api)];
    }
    // However the threads interleave, each library is bound exactly once and the other four
    // objects get built-in decoders.
    const std::map<std::string, int> expected = {{"pair0", 1}, {"pair1", 1}, {"built-in", kThreads - 2}};
    EXPECT_EQ(bindings, expected);
}

} // namespace
