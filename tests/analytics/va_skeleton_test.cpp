/*
 * Skeletons and skeleton traces are read from and written to XML: a "ske" element carries state s,
 * id i, centre cx, cy and per joint cNx, cNy and tsN, and a "SkeTrace" holds them newest first.
 * Reading puts the oldest at index 0, keeps joints only on the newest, keeps only the newest
 * kMaxSkeletons and skips other children. A written trace reads back to the same text, and the
 * path scales skeleton centres into a display rectangle. Skeletons also turn into circles and
 * bones, chosen by state and the config's m_showSkeleton, which Draw paints onto a DC.
 */
#include "analytics/model/va_skeleton.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "core/heap.h"
#include "platform/gdi/gdi.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace va_skeleton_test {

std::unique_ptr<CVAContext> MakeContext()
{
    // The fixture's 704 x 480 channel, with the fixture's default rate and config.
    return va_fixtures::MakeContext(704, 480);
}

using va_fixtures::ToText;

std::unique_ptr<va_fixtures::ParsedElement> ParseText(const std::string& text, const char* path)
{
    // Returns null when the text does not parse or no element sits at the path, so each test
    // asserts on the result before use.
    return va_fixtures::Parse(text, path);
}

std::string SkeletonXml(int state, int id, int cx, int cy, const std::string& extra = "")
{
    // SkeletonXml(2, 7, 300, 200) gives <ske s="2" i="7" cx="300" cy="200"/>; extra is pasted in
    // as is, so it must start with a space.
    return "<ske s=\"" + std::to_string(state) + "\" i=\"" + std::to_string(id) + "\" cx=\"" +
           std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"" + extra + "/>";
}

TEST(VASkeleton, TraceWritesNewestFirstAndReadsBackOldestFirst)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    std::string joints;
    // Joint i reads x = 10 + i, y = 20 + i and state 2, so joint 5 is (15, 25) and joint 19 has y
    // = 39.
    for (int i = 0; i < kSkeletonJointCount; ++i) {
        joints += " c" + std::to_string(i) + "x=\"" + std::to_string(10 + i) + "\" c" + std::to_string(i) +
                  "y=\"" + std::to_string(20 + i) + "\" ts" + std::to_string(i) + "=\"2\"";
    }
    // Newest first in the document, the newest with joints; a stray child is skipped.
    auto parsed =
        ParseText("<SkeTrace>" + SkeletonXml(2, 7, 300, 200, joints) + "<x/>" +
                      SkeletonXml(1, 7, 200, 100, joints) + SkeletonXml(0, 7, 100, 50) + "</SkeTrace>",
                  "/SkeTrace");
    // The document order is newest first: centre 300, 200, then 200, 100, then 100, 50, with an
    // "x" child between the first two.
    ASSERT_NE(parsed, nullptr);
    CVASkeletonTrace trace(context.get());
    // FALSE reads from the given element; TRUE writes and returns a new element, with null given.
    trace.XmlExchange(FALSE, parsed->element.get());
    ASSERT_EQ(trace.GetCount(), 3);
    // The document's last skeleton (centre 100, 50) becomes index 0, the oldest.
    EXPECT_EQ(trace.GetSkeleton(0).GetRecord().centreX, 100);
    EXPECT_EQ(trace.GetSkeleton(0).GetMarker(), nullptr);       // state 0: no marker
    // The middle skeleton had joints in the text too, but only the newest keeps them.
    EXPECT_EQ(trace.GetSkeleton(1).GetRecord().joints[5].x, 0); // only the newest carries joints
    EXPECT_EQ(trace.GetNewest().GetRecord().joints[5].x, 15);
    EXPECT_EQ(trace.GetNewest().GetRecord().joints[5].y, 25);
    EXPECT_EQ(trace.GetNewest().GetRecord().jointStates[19], 2);
    ASSERT_NE(trace.GetNewestMarker(), nullptr);
    // The marker box is 5 either side of the centre: 300 - 5 = 295, 200 + 5 = 205; unlike the
    // sensor path, no mirroring is applied.
    EXPECT_EQ(trace.GetNewestMarker()->GetRect().left, 295);
    EXPECT_EQ(trace.GetNewestMarker()->GetRect().bottom, 205);
    // A skeleton read from a document has distance 0.
    EXPECT_EQ(trace.GetNewest().GetDistance(), 0.0f);

    // Round trip: the written text reads back into the same skeletons.
    const std::string written = ToText(trace.XmlExchange(TRUE, nullptr));
    auto again = ParseText(written, "/SkeTrace");
    ASSERT_NE(again, nullptr);
    CVASkeletonTrace copy(context.get());
    copy.XmlExchange(FALSE, again->element.get());
    ASSERT_EQ(copy.GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy.GetSkeleton(i).GetRecord().state, trace.GetSkeleton(i).GetRecord().state);
        EXPECT_EQ(copy.GetSkeleton(i).GetRecord().centreX, trace.GetSkeleton(i).GetRecord().centreX);
        EXPECT_EQ(copy.GetSkeleton(i).GetTrackingId(), 7u);
    }
    EXPECT_EQ(copy.GetNewest().GetRecord().joints[19].y, 39);
    // Writing the copy gives the same text again, so read and write are stable in turn.
    EXPECT_EQ(ToText(copy.XmlExchange(TRUE, nullptr)), written);

    // The path runs through the skeletons with a marker, oldest first.
    const RECT display = {0, 0, 352, 240};
    // The display is half of 704 x 480, so centres halve: (200, 100) becomes (100, 50) and (300,
    // 200) becomes (150, 100); the state 0 skeleton has no marker and is left out.
    const auto path = trace.GetPath(display, 704, 480);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0].x, 100);
    EXPECT_EQ(path[0].y, 50);
    EXPECT_EQ(path[1].x, 150);
    EXPECT_EQ(path[1].y, 100);
}

TEST(VASkeleton, ReadingKeepsTheNewestSkeletonsOnly)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    std::string text = "<SkeTrace>";
    const int total = CVASkeletonTrace::kMaxSkeletons + 5;
    for (int i = 0; i < total; ++i) {
        // The document is newest first, so id 0 is the newest and the highest ids are the oldest.
        text += SkeletonXml(1, i, 0, 0); // id i: the document's i-th, newest first
    }
    text += "</SkeTrace>";
    auto parsed = ParseText(text, "/SkeTrace");
    ASSERT_NE(parsed, nullptr);
    CVASkeletonTrace trace(context.get());
    trace.XmlExchange(FALSE, parsed->element.get());
    ASSERT_EQ(trace.GetCount(), CVASkeletonTrace::kMaxSkeletons);
    EXPECT_EQ(trace.GetNewest().GetTrackingId(), 0u);
    // The kMaxSkeletons newest are ids 0 to kMaxSkeletons - 1, so the oldest kept is kMaxSkeletons
    // - 1 and ids kMaxSkeletons to kMaxSkeletons + 4 are dropped.
    EXPECT_EQ(trace.GetSkeleton(0).GetTrackingId(), static_cast<UINT>(CVASkeletonTrace::kMaxSkeletons - 1));
    // An empty "SkeTrace" empties the trace.
    auto empty = ParseText("<SkeTrace/>", "/SkeTrace");
    // Reading an empty trace replaces the skeletons read before instead of adding to them.
    trace.XmlExchange(FALSE, empty->element.get());
    EXPECT_EQ(trace.GetCount(), 0);
}

TEST(VASkeleton, FiguresOfMarkersAndFullSkeletons)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    const RECT display = {0, 0, 704, 480};
    struct Case {
        int state;
        int showSkeleton;
        int circles;
        int bones;
    };
    // Joints 0..3 tracked, 4 estimated, 5 estimated, the rest not tracked: bones (3,2), (2,1),
    // (1,0) and (2,4) have a tracked end; (4,5) joins two estimated joints and is left out.
    const Case cases[] = {{2, 1, 6, 4}, {2, 0, 1, 0}, {1, 1, 1, 0}, {0, 1, 0, 0}, {3, 1, 0, 0}};
    for (const Case& c : cases) {
        std::string joints;
        for (int i = 0; i < 6; ++i) {
            // Each joint gets an x of i x 10 and a state, 2 for joints 0 to 3 and 1 for 4 and 5;
            // no y is written.
            joints += " c" + std::to_string(i) + "x=\"" + std::to_string(i * 10) + "\" ts" +
                      std::to_string(i) + "=\"" + (i < 4 ? "2" : "1") + "\"";
        }
        auto parsed = ParseText(SkeletonXml(c.state, 1, 50, 60, joints + " "), "/ske");
        ASSERT_NE(parsed, nullptr);
        // m_showSkeleton is read from the shared config when the figures are built, so it must be
        // set before GetFigures runs.
        context->GetConfig()->m_showSkeleton = c.showSkeleton;
        CVASkeleton skeleton(context.get());
        skeleton.XmlExchange(FALSE, parsed->element.get(), TRUE);
        int circles = 0;
        int bones = 0;
        for (const auto& figure : skeleton.GetFigures(display, 704, 480)) {
            if (figure.kind == CVASkeleton::Figure::Circle) {
                ++circles;
                // In the cases with one circle, that circle is the marker: radius 6, colour
                // 0x00FF00, at the centre 50, 60.
                if (c.showSkeleton == 0 || c.state == 1) {
                    EXPECT_EQ(figure.radius, 6);
                    EXPECT_EQ(figure.colour, 0x00FF00u);
                    EXPECT_EQ(figure.from.x, 50);
                    EXPECT_EQ(figure.from.y, 60);
                }
            } else if (figure.kind == CVASkeleton::Figure::Bone) {
                ++bones;
                // Every bone has colour 0x00FFFF, whatever joints it joins.
                EXPECT_EQ(figure.colour, 0x00FFFFu);
            }
        }
        EXPECT_EQ(circles, c.circles) << c.state << " " << c.showSkeleton;
        EXPECT_EQ(bones, c.bones) << c.state << " " << c.showSkeleton;
    }
    // A skeleton read from a document carries no distance or status: only its marker circle.
    auto parsed = ParseText(SkeletonXml(1, 1, 50, 60), "/ske");
    CVASkeleton skeleton(context.get());
    skeleton.XmlExchange(FALSE, parsed->element.get(), FALSE);
    // With FALSE as the third argument a state 1 skeleton still gives exactly one figure.
    EXPECT_TRUE(skeleton.GetFigures(display, 704, 480).size() == 1u);
    // A wrongly named element is not read.
    auto other = ParseText("<pos s=\"2\" cx=\"5\"/>", "/pos");
    CVASkeleton untouched(context.get());
    // A "pos" element is not a "ske", so the read leaves the default skeleton: state 0 and no
    // marker.
    untouched.XmlExchange(FALSE, other->element.get(), TRUE);
    EXPECT_EQ(untouched.GetRecord().state, 0u);
    EXPECT_EQ(untouched.GetMarker(), nullptr);
    // Drawing runs over a DC without trouble.
    HDC dc = CreateCompatibleDC(nullptr);
    context->GetConfig()->m_showSkeleton = 1;
    skeleton.Draw(dc, display, 704, 480);
    DeleteDC(dc);
}

} // namespace va_skeleton_test
