// The analytics a recorder stored in the frames of a type 7 file, as the video source hands them
// to its overlay: a document written by every analytics class, packed behind real frames, read
// back by the feed's overlay and written out again unchanged.
#include "footage/readers/mlhf_file_reader.h"

#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_rule_set.h"
#include "platform/gdi/gdi.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::FixturePath;

using va_frames::WrittenParts;

TEST(VideoSourceAnalyticsTest, ADocumentOfEveryClassComesBackFromTheFramesOfATypeSevenFile)
{
    reelo::test::EnsureQtApp();
    const WrittenParts written = va_frames::RewriteDocument(va_frames::EveryClassDocument());
    const std::string document = written.Document();
    // Each search guards against the rewrite dropping one of these parts, which would let the
    // round trip below pass without covering it.
    ASSERT_NE(document.find("RT=\"16\""), std::string::npos);
    ASSERT_NE(document.find("ExternalObject"), std::string::npos);
    ASSERT_NE(document.find("FaceData"), std::string::npos);
    ASSERT_NE(document.find("ske"), std::string::npos);

    reelo::test::FootageFixtureOptions options;
    options.frames = reelo::test::FixtureFrames::Jpeg;
    options.frameCount = 6;
    options.frameRate = 2.0;
    // A key interval of 1 makes every frame a key frame, so frames 1 and 4 decode on their own
    // when the loop jumps to them.
    options.keyInterval = 1;
    options.width = 704;
    options.height = 480;
    const std::vector<BYTE> block = va_frames::MakeBlock(document);
    ASSERT_FALSE(block.empty());
    // Only even frames carry the block and odd frames get an empty one, so the file mixes frames
    // with and without analytics.
    options.frameMetadata = [&block](int index) { return index % 2 == 0 ? block : std::vector<BYTE>(); };
    const reelo::test::FootageFixture fixture =
        reelo::test::MakeMlhfFootage(FixturePath("analytics.mjp"), options);
    ASSERT_TRUE(fixture.ok);

    CMlhfFileReader reader(FALSE);
    reader.SetNoWindowMode(TRUE);
    ASSERT_TRUE(reader.Open(fixture.path.c_str()));
    CVAOverlay& overlay = reader.GetAnalyticsOverlay();
    HDC dc = CreateCompatibleDC(nullptr);
    const RECT picture{0, 0, 704, 480};
    // Frame 1 sits between two carrying frames (0 and 4): the overlay must report nothing for it
    // rather than keep frame 0's analytics, then read frame 4's block again.
    for (LONG n : {0L, 1L, 4L}) {
        SCOPED_TRACE(n);
        reader.GetChannelState(0)->currentFrame = n;
        reader.DecodeCurrentFrame(0);
        // The overlay parses what the frame carried at the next paint.
        overlay.Draw(dc, &picture);
        if (n % 2 != 0) {
            EXPECT_FALSE(overlay.HasAnalytics());
            EXPECT_EQ(overlay.GetContext(), nullptr);
            continue;
        }
        ASSERT_TRUE(overlay.HasAnalytics());
        ASSERT_NE(overlay.GetContext(), nullptr);
        ASSERT_NE(overlay.GetRuleSet(), nullptr);
        // The overlay's context and rule set are written with the same writer that made the
        // reference parts, so any parse loss shows as a differing part.
        const WrittenParts again = va_frames::WriteParts(*overlay.GetContext(), *overlay.GetRuleSet());
        EXPECT_EQ(again.config, written.config);
        EXPECT_EQ(again.ruleSet, written.ruleSet);
        EXPECT_EQ(again.state, written.state);
        EXPECT_EQ(again.regionSet, written.regionSet);
        EXPECT_EQ(again.landscape, written.landscape);
    }
    DeleteDC(dc);
}

} // namespace
