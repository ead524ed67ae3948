#include "analytics/face/va_face.h"
#include "analytics/face/va_face_rule.h"
#include "platform/registry/registry.h"
#include "tests/analytics/va_rule_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <memory>
#include <string>

namespace va_face_test {

using namespace va_rule_fixtures;

const char* kFace =
    "<FaceData ID=\"17\" Gender=\"1\" Age=\"31.50000000\" Left=\"10\" Top=\"20\" Right=\"60\" "
    "Bottom=\"80\" LeftEyeX=\"120.69999695\" RightEyeX=\"80.19999695\"/>";

TEST(VAFace, XmlRoundTripAndLabel)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    auto parsed = ParseXml(kFace, "/FaceData");
    ASSERT_NE(parsed, nullptr);
    CVAFace face(context.get(), 352, 240);
    EXPECT_EQ(face.XmlExchange(FALSE, parsed->element.get()), nullptr);
    EXPECT_EQ(face.GetId(), 17);
    EXPECT_EQ(face.GetGender(), 1);
    EXPECT_EQ(face.GetBox().right, 60);
    EXPECT_EQ(face.GetSamples(), 0u);
    EXPECT_EQ(face.GetAverageAge(), 0.0f); // no samples: only the last values mean something
    EXPECT_EQ(face.GetEyeDistance(), 40);  // |120 - 80|
    EXPECT_STREQ(face.GetLabel().GetString(), "ID:17 Gender:Male Age:31.50 Eyes Distance:40");
    EXPECT_EQ(ToText(face.XmlExchange(TRUE, nullptr)), AsWritten(kFace));

    face.SetGender(-1);
    EXPECT_STREQ(face.GetLabel().GetString(), "ID:17 Gender:Female Age:31.50 Eyes Distance:40");
    // Gender 0 and a negative age are what the library could not tell.
    face.SetGender(0);
    EXPECT_STREQ(face.GetLabel().GetString(), "ID:17 Gender:Unknown Age:31.50 Eyes Distance:40");
    auto unknown = ParseXml("<FaceData ID=\"18\" Gender=\"0\" Age=\"-1.00000000\" LeftEyeX=\"120.7\" "
                            "RightEyeX=\"80.2\"/>",
                            "/FaceData");
    ASSERT_NE(unknown, nullptr);
    CVAFace read(context.get(), 352, 240);
    read.XmlExchange(FALSE, unknown->element.get());
    EXPECT_FALSE(read.IsGenderKnown());
    EXPECT_FALSE(read.IsAgeKnown());
    EXPECT_STREQ(read.GetLabel().GetString(), "ID:18 Gender:Unknown Age:Unknown Eyes Distance:40");

    // Another element leaves the face as it is.
    auto other = ParseXml("<Face ID=\"3\"/>", "/Face");
    ASSERT_NE(other, nullptr);
    face.XmlExchange(FALSE, other->element.get());
    EXPECT_EQ(face.GetId(), 17);
}

TEST(VAFace, EyeDistanceOfDocumentValues)
{
    const struct {
        float left;
        float right;
        int distance;
    } cases[] = {
        {120.7f, 80.2f, 40},
        {-0.9f, 0.9f, 0},
        {3.0e38f, -3.0e38f, INT_MAX},
        {std::numeric_limits<float>::quiet_NaN(), 7.5f, 7},
        {std::numeric_limits<float>::infinity(), 0.0f, INT_MAX},
    };
    for (const auto& c : cases) {
        CVAFace face(nullptr, 352, 240);
        face.SetEyes(c.left, 0.0f, c.right, 0.0f);
        EXPECT_EQ(face.GetEyeDistance(), c.distance) << c.left << " " << c.right;
    }
}

TEST(VAFace, BoxSearchRegionAndPrediction)
{
    CVAFace face(nullptr, 352, 240);
    face.SetBox(RECT{100, 100, 120, 140});
    // A new face's previous box is the new box: prediction does not move it.
    face.Predict();
    EXPECT_EQ(face.GetCentre().x, 110);
    EXPECT_EQ(face.GetCentre().y, 120);
    const RECT search = face.GetSearchRegion();
    EXPECT_EQ(search.left, 110 - 30);
    EXPECT_EQ(search.top, 120 - 60);
    EXPECT_EQ(search.right, 110 + 30);
    EXPECT_EQ(search.bottom, 120 + 120);

    face.AddSample();
    face.AddAge(30.0f);
    face.AddSample();
    face.AddAge(40.0f);
    face.AddScore(3, 1.0f);
    face.AddScore(6, 9.0f); // no such score
    EXPECT_FLOAT_EQ(face.GetAverageAge(), 35.0f);
    EXPECT_FLOAT_EQ(face.GetAverageScore(3), 0.5f);
    EXPECT_EQ(face.GetAverageScore(6), 0.0f);
    face.SetBox(RECT{110, 104, 130, 144}); // moved by (10, 4)
    face.Predict();
    EXPECT_EQ(face.GetCentre().x, 120 + 10);
    EXPECT_EQ(face.GetCentre().y, 124 + 6);

    auto clone = face.Clone();
    EXPECT_EQ(clone->GetCentre().x, 130);
    EXPECT_EQ(clone->GetSamples(), 2u);
    EXPECT_FLOAT_EQ(clone->GetAverageAge(), 35.0f);
    EXPECT_EQ(clone->GetPreviousBox().left, 100);

    // Ages that are not known neither count nor replace the last known one.
    clone->AddSample();
    clone->AddAge(-1.0f);
    EXPECT_FLOAT_EQ(clone->GetAverageAge(), 35.0f);
    EXPECT_FLOAT_EQ(clone->GetLastAge(), 40.0f);
    EXPECT_TRUE(clone->IsAgeKnown());
}

// A face whose detections never told an age reads as of unknown age, with the last value the
// library gave (so that the recorded document carries it).
TEST(VAFace, AgeUnknownUntilOneIsKnown)
{
    CVAFace face(nullptr, 352, 240);
    for (const float age : {-1.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f}) {
        face.AddSample();
        face.AddAge(age);
        EXPECT_FALSE(face.IsAgeKnown());
        EXPECT_EQ(face.GetAverageAge(), 0.0f);
    }
    EXPECT_FLOAT_EQ(face.GetLastAge(), -1.0f);
    face.AddSample();
    face.AddAge(24.0f);
    EXPECT_TRUE(face.IsAgeKnown());
    EXPECT_FLOAT_EQ(face.GetAverageAge(), 24.0f);
}

TEST(VAFaceList, ReadsOnlyFaceDataUpToTheLimit)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    auto parsed = ParseXml("<FaceDataSet><FaceData ID=\"1\"/><Other ID=\"2\"/><!-- x --><FaceData ID=\"3\"/>"
                           "</FaceDataSet>",
                           "/FaceDataSet");
    ASSERT_NE(parsed, nullptr);
    CVAFaceList list(context.get(), 352, 240);
    list.AddTail(std::make_unique<CVAFace>(context.get(), 352, 240));
    list.XmlExchange(FALSE, parsed->element.get());
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(1).GetId(), 3);
    EXPECT_NE(list.FindById(3), nullptr);
    EXPECT_EQ(list.FindById(2), nullptr);
    list.RemoveById(2);
    EXPECT_EQ(list.GetCount(), 2);
    list.RemoveById(1);
    EXPECT_EQ(list.GetCount(), 1);

    std::string many = "<FaceDataSet>";
    for (int i = 0; i < CVAFaceList::kMaxReadFaces + 20; ++i) {
        many += "<FaceData ID=\"" + std::to_string(i) + "\"/>";
    }
    many += "</FaceDataSet>";
    auto large = ParseXml(many, "/FaceDataSet");
    ASSERT_NE(large, nullptr);
    list.XmlExchange(FALSE, large->element.get());
    EXPECT_EQ(list.GetCount(), CVAFaceList::kMaxReadFaces);
}

const std::string kFaceRule =
    "<Rule N=\"Faces\" RT=\"14\" OT=\"1\" A=\"0\" D=\"Male(31) \" E=\"1\"><Regions/>"
    "<Data><FaceDataSet>"
    "<FaceData ID=\"1\" Gender=\"1\" Age=\"31.00000000\" Left=\"10\" Top=\"20\" "
    "Right=\"60\" Bottom=\"80\" LeftEyeX=\"20.00000000\" RightEyeX=\"50.00000000\"/>"
    "<FaceData ID=\"2\" Gender=\"-1\" Age=\"25.50000000\" Left=\"200\" Top=\"100\" "
    "Right=\"250\" Bottom=\"160\" LeftEyeX=\"210.00000000\" RightEyeX=\"240.00000000\"/>"
    "<FaceData ID=\"3\" Gender=\"1\" Age=\"40.00000000\" Left=\"100\" Top=\"150\" "
    "Right=\"130\" Bottom=\"190\" LeftEyeX=\"105.00000000\" RightEyeX=\"125.00000000\"/>"
    "</FaceDataSet></Data></Rule>";

TEST(VAFaceRule, XmlRoundTrip)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    auto loaded = LoadRule<CVAFaceRule>(context.get(), 14, kFaceRule);
    ASSERT_NE(loaded, nullptr);
    CVAFaceRule& rule = *loaded;
    ASSERT_EQ(rule.GetShown().GetCount(), 3);
    EXPECT_EQ(rule.GetShown().GetAt(1).GetGender(), -1);
    EXPECT_EQ(ToText(rule.XmlExchange(TRUE, nullptr)), AsWritten(kFaceRule));

    // "Data" without "FaceDataSet" keeps the faces.
    auto empty = ParseXml("<Rule RT=\"14\"><Data/></Rule>", "/Rule");
    ASSERT_NE(empty, nullptr);
    rule.LoadXml(empty->element.get());
    EXPECT_EQ(rule.GetShown().GetCount(), 3);
}

// Three documented faces drawn into a window twice the frame's size: each box in the labelled
// colour with its label in green at the box's top-left corner.
TEST(VAFaceRule, DrawsLabelledFaces)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    auto loaded = LoadRule<CVAFaceRule>(context.get(), 14, kFaceRule);
    ASSERT_NE(loaded, nullptr);
    CVAFaceRule& rule = *loaded;

    DrawingSurface surface(704, 480);
    const RECT window = surface.Rect();
    context->GetPainter()->BeginPaint(surface.dc(), window);
    rule.Draw(surface.dc(), &window);
    context->GetPainter()->EndPaint();

    const RECT boxes[] = {{20, 40, 120, 160}, {400, 200, 500, 320}, {200, 300, 260, 380}};
    for (const RECT& box : boxes) {
        SCOPED_TRACE(box.left);
        // The right edge of the box: a 2-pixel line in the labelled colour, inside the box's right
        // (which lies outside).
        const RECT rightEdge{box.right - 6, box.top + 30, box.right + 6, box.bottom - 6};
        const RECT edge = surface.Bounds(CVAFace::kLabelledColor, &rightEdge);
        EXPECT_GE(edge.left, box.right - 4);
        EXPECT_EQ(edge.right - edge.left, 1);
        EXPECT_LE(edge.right, box.right);
        // The bottom edge.
        const RECT bottomEdge{box.left + 2, box.bottom - 3, box.right - 2, box.bottom + 3};
        EXPECT_GT(surface.Count(CVAFace::kLabelledColor, &bottomEdge), 2 * (box.right - box.left - 8));
        // The label starts at the corner, in green, and runs to the right.
        const RECT label{box.left, box.top, box.left + 200, box.top + 20};
        const RECT text = surface.Bounds(CVAFace::kLabelledTextColor, &label);
        EXPECT_GE(text.left, box.left);
        EXPECT_LE(text.left, box.left + 4);
        EXPECT_GT(text.right, box.left + 100);
    }
    // Nothing is drawn white: no rejected faces in a document.
    EXPECT_EQ(surface.Count(CVAFace::kWhiteColor), 0);
}

TEST(VAFaceRule, FacesOfAnEmptyFrameSizeAreNotDrawn)
{
    CVAFace face(nullptr, 0, 240);
    face.SetBox(RECT{1, 1, 50, 50});
    DrawingSurface surface(100, 100);
    const RECT window = surface.Rect();
    SelectObject(surface.dc(), GetStockObject(NULL_BRUSH));
    face.DrawLabelled(surface.dc(), &window);
    face.DrawSearchRegion(surface.dc(), &window);
    EXPECT_EQ(surface.Count(0), 100 * 100);
}

bool KeyExists(const CString& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.GetString(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// A rule built for a frame's document reads and writes no registry key; one built for a channel
// the recorder analyses creates its face detection settings with their defaults.
TEST(VAFaceRule, OnlyRecorderRulesUseTheRegistry)
{
    const CString playerKey = CVAFaceRule::GetDetectionSettingsKeyPath(0);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, playerKey.GetString());
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->GetChannel(), 0);
    {
        CVAFaceRule rule(context.get(), 14);
        EXPECT_EQ(rule.GetMissingTimeMs(), 5000);
    }
    EXPECT_FALSE(KeyExists(playerKey));

    const CString recorderKey = CVAFaceRule::GetDetectionSettingsKeyPath(4);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, recorderKey.GetString());
    CVAContext recorder(4, 352, 240);
    {
        CVAFaceRule rule(&recorder, 14);
        EXPECT_EQ(rule.GetMissingTimeMs(), 5000);
        EXPECT_EQ(rule.GetDebugDrawing(), 0u);
    }
    ASSERT_TRUE(KeyExists(recorderKey));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, recorderKey.GetString(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    DWORD value = 1;
    RegSetValueExA(key, "IsDebug", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    value = 7000;
    RegSetValueExA(key, "MissingTimeInterval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof(value));
    RegCloseKey(key);
    CVAFaceRule configured(&recorder, 14);
    EXPECT_EQ(configured.GetDebugDrawing(), 1u);
    EXPECT_EQ(configured.GetMissingTimeMs(), 7000);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, recorderKey.GetString());
}

// On the recorder, a rule whose face engine could not start shows the failure text instead of
// faces once it writes its analytics; a rule only read from a document never does.
TEST(VAFaceRule, EngineFailureTextOnlyWhereTheEngineWasTried)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    auto loaded = LoadRule<CVAFaceRule>(context.get(), 14, kFaceRule);
    ASSERT_NE(loaded, nullptr);
    CVAFaceRule& read = *loaded;
    read.XmlExchange(TRUE, nullptr); // saving what was read
    DrawingSurface shown(704, 480);
    const RECT window = shown.Rect();
    context->GetPainter()->BeginPaint(shown.dc(), window);
    read.Draw(shown.dc(), &window);
    context->GetPainter()->EndPaint();
    EXPECT_GT(shown.Count(CVAFace::kLabelledColor), 0);
    EXPECT_EQ(shown.Count(CVAFaceRule::kFailureTextColor), 0);

    read.ProcessFrame(); // no face engine here: nothing shown afterwards
    EXPECT_EQ(read.GetShown().GetCount(), 0);
    read.XmlExchange(TRUE, nullptr);
    DrawingSurface failed(704, 480);
    context->GetPainter()->BeginPaint(failed.dc(), window);
    read.Draw(failed.dc(), &window);
    context->GetPainter()->EndPaint();
    const RECT corner{0, 0, 400, 40};
    EXPECT_GT(failed.Count(CVAFaceRule::kFailureTextColor, &corner), 0);
}

} // namespace va_face_test
