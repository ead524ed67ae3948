// Frame verification sums a local file's frames where they lie: what the file holds at the time of
// each check decides, also after earlier checks of the same file, and a file cut short fails the
// frames it no longer holds as a short read does.
#include "footage/readers/footage_file_type.h"
#include "footage/source/frame_chain_reader.h"
#include "footage/source/video_source.h"
#include "platform/win32/last_error.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_reader_checks.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A source whose index is what the file maker wrote.
class CInPlaceVerifySource : public CVideoSource {
public:
    explicit CInPlaceVerifySource(const reelo::test::FootageFixture& fixture) : m_fixture(fixture) {}

    BOOL LoadIndex(LPCSTR, int, CVideoIndex* index, SourceChannelInfo*, double, const CDateTimeMs*,
                   LPARAM) override
    {
        return reelo::test::FillIndexFromFixture(index, m_fixture.frames);
    }

private:
    const reelo::test::FootageFixture& m_fixture;
};

constexpr int kFrames = 12;

reelo::test::FootageFixture MakeFile(const std::string& name, uint32_t seed)
{
    reelo::test::FootageFixtureOptions options;
    options.frameCount = kFrames;
    options.keyInterval = 4;
    options.opaquePayloadSize = 70000; // frames across more than one 64 KiB granule
    options.seed = seed;
    return reelo::test::MakeMlhfFootage(reelo::test::FixturePath(name), options);
}

// Verifies every frame; the outcome per frame: 0 passed, else the last error of the failure.
std::vector<DWORD> VerifyAll(CVideoSource& source)
{
    CVideoIndex* index = source.GetVideoIndex(0);
    std::vector<BYTE> buffer(CFrameChainReader::kMaxFrameLength);
    std::vector<DWORD> outcome;
    for (LONG i = 0; index != nullptr && i < index->GetCount(); ++i) {
        SetLastError(0);
        const BOOL passed = source.VerifyFrame(i, index, buffer.data(), static_cast<DWORD>(buffer.size()));
        outcome.push_back(passed ? 0 : (GetLastError() != 0 ? GetLastError() : 1));
    }
    return outcome;
}

TEST(VerifyInPlace, ChangesMadeToTheFileAfterEarlierChecksDecide)
{
    reelo::test::EnsureQtApp();
    struct Case {
        const char* what;
        // Changes the file (frames as written are given); returns the expected outcome per frame.
        std::function<std::vector<DWORD>(const reelo::test::FootageFixture&)> change;
    };
    const std::vector<DWORD> allPass(kFrames, 0);
    const Case cases[] = {
        {"a byte of frame 5 changed",
         [](const reelo::test::FootageFixture& f) {
             const reelo::test::FixtureFrame& frame = f.frames[5];
             std::fstream file(f.path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekg(frame.dataOffset + frame.length - 1);
             char byte = 0;
             file.get(byte);
             file.seekp(frame.dataOffset + frame.length - 1);
             file.put(static_cast<char>(byte ^ 0x10));
             std::vector<DWORD> expected(kFrames, 0);
             expected[5] = ERROR_INVALID_DATA;
             return expected;
         }},
        {"the file cut inside frame 8",
         [](const reelo::test::FootageFixture& f) {
             const reelo::test::FixtureFrame& frame = f.frames[8];
             std::filesystem::resize_file(f.path,
                                          static_cast<uintmax_t>(frame.dataOffset + frame.length / 2));
             std::vector<DWORD> expected(kFrames, 0);
             for (int i = 8; i < kFrames; ++i)
                 expected[static_cast<size_t>(i)] = ERROR_HANDLE_EOF;
             return expected;
         }},
        {"nothing changed", [&](const reelo::test::FootageFixture&) { return allPass; }},
    };
    for (const Case& c : cases) {
        const reelo::test::FootageFixture fixture = MakeFile("in_place.mlhf", 3);
        ASSERT_TRUE(fixture.ok) << c.what;
        ASSERT_EQ(fixture.frames.size(), static_cast<size_t>(kFrames)) << c.what;
        CInPlaceVerifySource source(fixture);
        source.SetNoWindowMode(TRUE);
        source.SetFileType(kFootageTypeMlhf);
        ASSERT_TRUE(source.Open(fixture.path.c_str())) << c.what;
        EXPECT_EQ(VerifyAll(source), allPass) << c.what;
        const std::vector<DWORD> expected = c.change(fixture);
        EXPECT_EQ(VerifyAll(source), expected) << c.what;
        std::remove(fixture.path.c_str());
    }
}

// True when the process has the file mapped.
bool IsMapped(const std::string& path)
{
    const std::string canonical = std::filesystem::canonical(path).string();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= canonical.size() &&
            line.compare(line.size() - canonical.size(), canonical.size(), canonical) == 0)
            return true;
    }
    return false;
}

TEST(VerifyInPlace, TheViewOfTheFileIsLetGoWhenAskedAndWithTheSource)
{
    reelo::test::EnsureQtApp();
    const reelo::test::FootageFixture fixture = MakeFile("in_place_release.mlhf", 4);
    ASSERT_TRUE(fixture.ok);
    {
        CInPlaceVerifySource source(fixture);
        source.SetNoWindowMode(TRUE);
        source.SetFileType(kFootageTypeMlhf);
        ASSERT_TRUE(source.Open(fixture.path.c_str()));
        EXPECT_FALSE(IsMapped(fixture.path));
        EXPECT_EQ(VerifyAll(source), std::vector<DWORD>(kFrames, 0));
        EXPECT_TRUE(IsMapped(fixture.path));
        source.ReleaseVerifyView();
        EXPECT_FALSE(IsMapped(fixture.path));
        // Verifying again makes it again; the source's end lets it go.
        EXPECT_EQ(VerifyAll(source), std::vector<DWORD>(kFrames, 0));
        EXPECT_TRUE(IsMapped(fixture.path));
    }
    EXPECT_FALSE(IsMapped(fixture.path));
    std::remove(fixture.path.c_str());
}

TEST(VerifyInPlace, ASourceOpenedOnAnotherFileVerifiesThatFile)
{
    reelo::test::EnsureQtApp();
    const reelo::test::FootageFixture first = MakeFile("in_place_a.mlhf", 1);
    const reelo::test::FootageFixture second = MakeFile("in_place_b.mlhf", 2);
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    // One index (the first file's) for both opens: the second file's frames at the first file's
    // offsets differ from the first file's byte sums.
    CInPlaceVerifySource source(first);
    source.SetNoWindowMode(TRUE);
    source.SetFileType(kFootageTypeMlhf);
    ASSERT_TRUE(source.Open(first.path.c_str()));
    EXPECT_EQ(VerifyAll(source), std::vector<DWORD>(kFrames, 0));
    ASSERT_TRUE(source.Open(second.path.c_str()));
    const std::vector<DWORD> outcome = VerifyAll(source);
    ASSERT_EQ(outcome.size(), static_cast<size_t>(kFrames));
    int failed = 0;
    for (DWORD o : outcome)
        failed += o != 0 ? 1 : 0;
    EXPECT_GT(failed, 0);
    std::remove(first.path.c_str());
    std::remove(second.path.c_str());
}

} // namespace
