// The seed corpora of the fuzz targets reach the parsers they are meant for: every footage seed of
// a type is detected as that type, every index seed loads, every module image and record-set text
// parses and every stored-frame seed opens with a whole stored frame. A seed that stopped doing so
// would leave its target fuzzing from nothing.
#include "tests/support/fuzz_seeds.h"

#include "core/language_module.h"
#include "core/text_record_set.h"
#include "decode/video_frame_header.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

std::string SeedPath(const std::string& target, const std::string& name)
{
    const std::string folder = reelo::test::ScratchFolder() + "/seeds/" + target;
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

TEST(FuzzSeedsTest, EveryTargetHasSeedsWithDistinctFileNames)
{
    const std::vector<std::string>& targets = reelo::test::FuzzTargetNames();
    // A target whose corpus is empty fails its replay, so here only the footage-side targets are
    // named; new targets add their own seed writers.
    for (const char* known : {"footage_detect_fuzz", "frame_header_fuzz", "index_file_fuzz",
                              "language_module_fuzz", "text_record_set_fuzz"}) {
        EXPECT_NE(std::find(targets.begin(), targets.end(), known), targets.end()) << known;
    }
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        std::set<std::string> names;
        const std::vector<reelo::test::FuzzSeed> seeds = reelo::test::MakeFuzzSeeds(target);
        EXPECT_GE(seeds.size(), 4u);
        for (const reelo::test::FuzzSeed& seed : seeds) {
            EXPECT_TRUE(names.insert(seed.name).second) << seed.name;
            EXPECT_EQ(seed.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_"),
                      std::string::npos);
            // Small seeds keep libFuzzer's inputs small.
            EXPECT_LE(seed.bytes.size(), 16384u) << seed.name;
        }
    }
    EXPECT_TRUE(reelo::test::MakeFuzzSeeds("no_such_fuzz").empty());
    EXPECT_EQ(reelo::test::WriteFuzzSeeds("no_such_fuzz", SeedPath("none", "folder")), 0u);
}

TEST(FuzzSeedsTest, WritingReplacesTheFolder)
{
    const std::string folder = SeedPath("written", "text_record_set_fuzz");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(reelo::test::WriteBytesToFile(folder + "/stale", {1, 2, 3}));
    const size_t written = reelo::test::WriteFuzzSeeds("text_record_set_fuzz", folder);
    EXPECT_EQ(written, reelo::test::MakeFuzzSeeds("text_record_set_fuzz").size());
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename(), "stale");
        ++files;
    }
    EXPECT_EQ(files, written);
}

TEST(FuzzSeedsTest, FootageSeedsAreDetectedAsTheirTypes)
{
    // Without their side index files, types 9 and 10 read as 1 and 4.
    const std::map<std::string, int> expected = {
        {"type0", 0},
        {"type1", 1},
        {"type2", 2},
        {"type3", 3},
        {"type4", 4},
        {"type5", 5},
        {"type6", 6},
        {"type7", 7},
        {"type8", 8},
        {"type9", 1},
        {"type10", 4},
        {"type11", 11},
        {"type12", 12},
        {"type13", 13},
        {"type7-sections", 7},
        {"type11-audio", 11},
        {"type1-rate-block", 1},
        {"type13-tampered", 13},
        {"empty", 0},
    };
    std::set<std::string> seen;
    for (const reelo::test::FuzzSeed& seed : reelo::test::MakeFuzzSeeds("footage_detect_fuzz")) {
        const auto type = expected.find(seed.name);
        if (type == expected.end()) {
            continue;
        }
        SCOPED_TRACE(seed.name);
        seen.insert(seed.name);
        const std::string path = SeedPath("footage", seed.name + ".mjp");
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, seed.bytes));
        int fileType = -1;
        const FootageProblem problem = DiagnoseFootageFile(path.c_str(), &fileType);
        EXPECT_EQ(fileType, type->second);
        // The whole files are whole: only what this build lacks (or their being no footage) stops them.
        if (type->second != 0) {
            EXPECT_TRUE(problem == FootageProblem::None || problem == FootageProblem::NoReader)
                << GetFootageProblemText(problem);
        }
    }
    EXPECT_EQ(seen.size(), expected.size());
}

TEST(FuzzSeedsTest, OtherSeedsParse)
{
    for (const reelo::test::FuzzSeed& seed : reelo::test::MakeFuzzSeeds("index_file_fuzz")) {
        SCOPED_TRACE(seed.name);
        const std::string path = SeedPath("index", seed.name + ".idx");
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, seed.bytes));
        CVideoIndex index;
        EXPECT_EQ(index.LoadIndexFile(path.c_str()) != FALSE, seed.name != "version4-bad-digest");
    }
    for (const reelo::test::FuzzSeed& seed : reelo::test::MakeFuzzSeeds("language_module_fuzz")) {
        SCOPED_TRACE(seed.name);
        std::map<UINT, std::string> table;
        EXPECT_TRUE(language_module_detail::ParseStringTable(seed.bytes.data(), seed.bytes.size(), table));
        EXPECT_FALSE(table.empty());
    }
    for (const reelo::test::FuzzSeed& seed : reelo::test::MakeFuzzSeeds("text_record_set_fuzz")) {
        SCOPED_TRACE(seed.name);
        CTextRecordSet set;
        EXPECT_TRUE(set.SetText(std::string(seed.bytes.begin(), seed.bytes.end()).c_str()) && set.Parse());
        EXPECT_GT(set.GetColumnCount(), 0);
    }
    for (const reelo::test::FuzzSeed& seed : reelo::test::MakeFuzzSeeds("frame_header_fuzz")) {
        if (seed.name.rfind("stored-", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(seed.name);
        EXPECT_GT(GetStoredFrameLength(seed.bytes.data(), seed.bytes.size()), 0u);
    }
}

} // namespace
