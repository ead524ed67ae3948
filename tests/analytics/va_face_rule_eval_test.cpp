// The face rule on the recorder with a scripted face-analysis library: the binding's start and
// failure paths, filtering, following, losing, absorbing and finishing faces with their face and
// counter records, the status line, the "FaceDataSet" the player reads back and draws, the failure
// text without a library, and OpenCV's plugin finding drawn faces where they are.
#include "analytics/face/face_engine.h"
#include "analytics/face/va_face.h"
#include "analytics/face/va_face_rule.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/va_skeleton.h"
#include "analytics/rules/va_rule_set.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "platform/registry/registry.h"
#include "platform/win32/module.h"
#include "tests/analytics/va_rule_fixtures.h"
#include "tests/plugins/fake_face_plugin.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_rule_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#if defined(REELO_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace va_face_rule_eval_test {

using reelo::test::ClearTestChannelRules;
using reelo::test::LocalClockScope;
using reelo::test::RecordingDatabase;
using reelo::test::RuleKeySpec;
using reelo::test::RuleTime;
using reelo::test::WriteTestRule;
using va_rule_fixtures::DrawingSurface;

constexpr int kWidth = 352;
constexpr int kHeight = 240;
constexpr LONGLONG kFrameStep = 1000000; // 100 ms
constexpr char kWholeFrame[] = "0,0;704,0;704,480;0,480";

std::string FaceLibraryFolder(const char* variant)
{
    return std::string(REELO_TEST_FACE_LIBS) + "/" + variant;
}

// The parameters as text, "NULL" for a null value.
std::vector<std::string> Texts(const RecordingDatabase::Call& call)
{
    std::vector<std::string> texts;
    for (const VariantValue& value : call.parameters) {
        texts.push_back(value.IsNull() ? "NULL" : reelo::test::ParameterText(value));
    }
    return texts;
}

// A face record with scores 1 to 5 equal to their numbers and eyes 40% of the box width apart.
NovikFaceResult Face(const char* id, RECT box, const char* gender = "Male", float age = 30.0f)
{
    NovikFaceResult face{};
    face.id = id;
    face.gender = gender;
    face.age = age;
    face.score1 = 1.0f;
    face.score2 = 2.0f;
    face.score3 = 3.0f;
    face.score4 = 4.0f;
    face.score5 = 5.0f;
    const float width = static_cast<float>(box.right - box.left);
    face.leftEyeX = static_cast<float>(box.left) + width * 0.3f;
    face.rightEyeX = static_cast<float>(box.left) + width * 0.7f;
    face.leftEyeY = face.rightEyeY =
        static_cast<float>(box.top) + static_cast<float>(box.bottom - box.top) * 0.4f;
    face.left = box.left;
    face.top = box.top;
    face.right = box.right;
    face.bottom = box.bottom;
    return face;
}

// The library folder the face engine loads from while it lives, and the library held open so that
// its script survives the engines.
class LibraryScope {
public:
    explicit LibraryScope(const std::string& folder)
    {
        CFaceEngine::SetLibraryFolderForTests(folder);
        module = LoadLibraryA((folder + "/" + CFaceEngine::kLibraryName).c_str());
        if (module != nullptr) {
            queue = reinterpret_cast<FakeFaceQueueFunction>(
                reinterpret_cast<void*>(GetProcAddress(module, "FakeFaceQueue")));
            calls = reinterpret_cast<FakeFaceCallsFunction>(
                reinterpret_cast<void*>(GetProcAddress(module, "FakeFaceCalls")));
            auto reset = reinterpret_cast<FakeFaceResetFunction>(
                reinterpret_cast<void*>(GetProcAddress(module, "FakeFaceReset")));
            if (reset != nullptr) {
                reset();
            }
        }
    }
    ~LibraryScope()
    {
        if (module != nullptr) {
            FreeLibrary(module);
        }
        CFaceEngine::SetLibraryFolderForTests("");
    }
    FakeFaceCallCounts Calls(int channel) const
    {
        FakeFaceCallCounts counts{};
        calls(channel, &counts);
        return counts;
    }

    HMODULE module = nullptr;
    FakeFaceQueueFunction queue = nullptr;
    FakeFaceCallsFunction calls = nullptr;
};

// A recorder channel (3) with a recording database whose face rule is loaded from the test
// channel's "Rule0" key (one region over the whole frame); each Frame queues the library's faces
// for the next picture and analyses it 100 ms (frame and local time) after the last.
class FaceRig {
public:
    static constexpr int kChannel = 3;

    explicit FaceRig(const std::string& folder = FaceLibraryFolder("scripted"))
        : clock(RuleTime(2026, 12, 15, 9, 0, 0)), library(folder)
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, CVAFaceRule::GetDetectionSettingsKeyPath(kChannel).GetString());
        CRegistryKey(GetChannelAnalyticsKeyPath(kChannel).GetString()).WriteDWord("KernelResolution", 1);
        CSharedImage* shared =
            reelo::test::MakeSharedYV12(reelo::test::MakeFlatYV12(kWidth, kHeight, 90), kWidth, kHeight);
        pair.SetFrame(kChannel, shared);
        context = std::make_unique<CVAContext>(kChannel, &pair, database.Get());
    }
    ~FaceRig() { rule.reset(); }

    CVAFaceRule* Load(std::vector<std::pair<std::string, DWORD>> numbers = {},
                      std::vector<std::pair<std::string, std::string>> texts = {})
    {
        ClearTestChannelRules();
        const CString path =
            WriteTestRule(0, RuleKeySpec{14, std::move(numbers), std::move(texts), {kWholeFrame}});
        rule = std::make_unique<CVAFaceRule>(context.get(), 14);
        EXPECT_TRUE(rule->LoadRegistry(path));
        return rule.get();
    }

    // before runs at the frame's time, before the picture is analysed.
    void Frame(std::vector<NovikFaceResult> faces = {}, const std::function<void()>& before = {})
    {
        if (library.queue != nullptr) {
            library.queue(kChannel, faces.data(), static_cast<int32_t>(faces.size()));
        }
        time += kFrameStep;
        clock.Set(time);
        context->SetFrameTime(time);
        if (before) {
            before();
        }
        rule->ProcessFrame();
    }

    LocalClockScope clock;
    LONGLONG time = RuleTime(2026, 12, 15, 9, 0, 0);
    LibraryScope library;
    RecordingDatabase database;
    CVAFramePair pair;
    std::unique_ptr<CVAContext> context;
    std::unique_ptr<CVAFaceRule> rule;
};

// The binding over each library variant: what Initialize says, what Process returns, and that
// results reach the owner only through a set owner and a user pointer.
TEST(CFaceEngine, LibraryVariants)
{
    const struct {
        const char* variant;
        BOOL ready;
        BOOL processes;
    } cases[] = {
        {"absent", FALSE, FALSE},         {"without_init", FALSE, FALSE},
        {"failing_init", FALSE, FALSE}, // Init returned 0: the library cannot analyse
        {"without_process", TRUE, FALSE}, {"scripted", TRUE, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        LibraryScope scope(FaceLibraryFolder(c.variant));
        EXPECT_EQ(scope.module != nullptr, std::string(c.variant) != "absent");
        const NovikFaceParameters parameters = CVAFaceRule::MakeEngineParameters();
        const uint8_t pixels[4] = {9, 9, 9, 9};
        const NovikFaceFrame frame{pixels, 2, 2, 1, 1, 2};
        {
            CFaceEngine engine(5, parameters);
            EXPECT_EQ(engine.Initialize(), c.ready);
            if (c.processes) {
                const NovikFaceResult face = Face("1", RECT{0, 0, 1, 1});
                scope.queue(5, &face, 1);
                EXPECT_EQ(engine.Process(&frame), 101); // no owner: the faces go nowhere
                const FakeFaceCallCounts counts = scope.Calls(5);
                EXPECT_EQ(counts.init, 1);
                EXPECT_TRUE(counts.parametersRight);
                EXPECT_EQ(counts.lastFirstPixel, 9);
            } else if (c.ready) {
                EXPECT_EQ(engine.Process(&frame), 0); // no "Process"
            }
        }
        if (c.processes || std::string(c.variant) == "failing_init") {
            // A channel that was asked to start is released, whether it started or not.
            EXPECT_EQ(scope.Calls(5).init, 1);
            EXPECT_EQ(scope.Calls(5).unInit, 1);
        }
    }
    // A call without the engine as user pointer is ignored.
    const NovikFaceResult face = Face("1", RECT{0, 0, 1, 1});
    CFaceEngine::OnProcessResult(&face, 1, nullptr);
}

// A face followed for 800 ms and then gone is written once, just over "MissingTimeInterval" after
// it went: the face record and the gender and age counters, with every value a parameter. A face
// seen for 300 ms goes silently. The finished face is listed in the status line for 15 s.
TEST(CVAFaceRule, FinishedFaceIsWrittenOnceAndListed)
{
    FaceRig rig;
    rig.Load({{"ID", 2}, {"DBCounterUpdate", 1}, {"DBPOSUpdate", 1}, {"IsPOSPrivate", 0}, {"IsPrivate", 1}},
             {{"Name", "Door's"}});
    const RECT box{100, 60, 140, 110};
    const RECT other{200, 60, 240, 110};
    for (int frame = 1; frame <= 8; ++frame) {
        std::vector<NovikFaceResult> faces = {
            Face("7", box, "Male", 28.0f + static_cast<float>(frame % 2) * 4)};
        if (frame <= 3) {
            faces.push_back(Face("8", other, "Female", 50.0f));
        }
        rig.Frame(faces);
        ASSERT_TRUE(rig.rule->IsEngineReady());
        EXPECT_EQ(rig.rule->GetShown().GetCount(), frame <= 3 ? 2 : 1);
    }
    EXPECT_EQ(rig.rule->GetTracked().FindById(7)->GetSamples(), 8u);
    // Gone from frame 9 (09:00:00.900): finished once more than 5000 ms have passed.
    int finishedAt = 0;
    for (int frame = 9; frame <= 80; ++frame) {
        rig.Frame();
        if (finishedAt == 0 && rig.rule->GetFinishedCount() > 0) {
            finishedAt = frame;
        }
    }
    EXPECT_EQ(finishedAt, 60);
    EXPECT_EQ(rig.rule->GetFinishedCount(), 1);
    EXPECT_EQ(rig.rule->GetMissing().GetCount(), 0);
    EXPECT_EQ(rig.rule->GetTracked().GetCount(), 0);

    const auto calls = rig.database.WaitForCalls(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].sql,
              "EXEC [Novik-VA].[dbo].[sp_insert_va_faces] ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
    EXPECT_EQ(Texts(calls[0]),
              (std::vector<std::string>{"3", "2", "14", "2026-12-15 09:00:00", "2026-12-15 09:00:00", "7",
                                        "1", "30", "1", "2", "3", "4", "5", "Door's", "1"}));
    EXPECT_EQ(calls[1].sql, "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?");
    EXPECT_EQ(Texts(calls[1]), (std::vector<std::string>{"3", "2", "101", "2026-12-15 09:00:00",
                                                         "2026-12-15 09:00:00", "1", "Male", "0"}));
    EXPECT_EQ(Texts(calls[2]), (std::vector<std::string>{"3", "2", "103", "2026-12-15 09:00:00",
                                                         "2026-12-15 09:00:00", "30", "Age", "0"}));

    rig.rule->Evaluate();
    EXPECT_STREQ(rig.rule->GetDescription().GetString(), "Male(30) ");
    rig.clock.Set(rig.time + 150000000); // 15 s later
    rig.rule->Evaluate();
    EXPECT_STREQ(rig.rule->GetDescription().GetString(), "");

    // The minute counter: the faces finished since the last mark, written at second 0 only.
    rig.clock.Set(RuleTime(2026, 12, 15, 9, 1, 59, 900));
    rig.rule->WriteMinuteCounter();
    rig.clock.Set(RuleTime(2026, 12, 15, 9, 2, 0));
    rig.rule->WriteMinuteCounter();
    EXPECT_EQ(rig.rule->GetFinishedCount(), 0);
    const auto minute = rig.database.WaitForCalls(4);
    ASSERT_EQ(minute.size(), 4u);
    EXPECT_EQ(minute[3].sql, "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?");
    EXPECT_EQ(Texts(minute[3]), (std::vector<std::string>{"3", "2", "14", "2026-12-15 09:00:00",
                                                          "2026-12-15 09:02:00", "1", "Door's", "1"}));
    EXPECT_EQ(rig.database.Drain().size(), 4u); // nothing else
}

// Two faces gone at the same moment are finished in two successive result calls; without a
// database nothing is queued or listed, yet the faces leave the rule.
TEST(CVAFaceRule, OneFaceExpiresPerCall)
{
    for (const bool withDatabase : {true, false}) {
        SCOPED_TRACE(withDatabase);
        FaceRig rig;
        if (!withDatabase) {
            rig.context->SetDatabase(nullptr);
        }
        rig.Load({{"DBCounterUpdate", 1}});
        for (int frame = 1; frame <= 8; ++frame) {
            rig.Frame({Face("1", RECT{50, 50, 90, 100}), Face("2", RECT{200, 50, 240, 100}, "female")});
        }
        std::vector<int> missingAfter;
        for (int frame = 9; frame <= 62; ++frame) {
            rig.Frame();
            missingAfter.push_back(rig.rule->GetMissing().GetCount());
        }
        // Frame 60 finishes the first, frame 61 the second.
        EXPECT_EQ(missingAfter[59 - 9], 2);
        EXPECT_EQ(missingAfter[60 - 9], 1);
        EXPECT_EQ(missingAfter[61 - 9], 0);
        EXPECT_EQ(rig.rule->GetFinishedCount(), withDatabase ? 2 : 0);
        EXPECT_EQ(rig.rule->GetReported().GetCount(), withDatabase ? 2 : 0);
        if (withDatabase) {
            const auto calls = rig.database.WaitForCalls(2);
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(Texts(calls[1])[6], "-1"); // "female" in any case
        }
    }
}

// A face whose gender or age the library could not tell ("Unknown", a negative age) is recorded
// as unknown: NULL in the face record, no male, female or age counter, "Unknown" and "?" in the
// status line. A detection of unknown gender or age leaves what earlier ones told.
TEST(CVAFaceRule, UnknownGenderAndAgeAreRecordedAsUnknown)
{
    struct Detection {
        const char* gender;
        float age;
    };
    const struct {
        const char* name;
        std::vector<Detection> detections; // repeated over the 8 frames the face is seen
        const char* gender;                // in the face record
        const char* age;
        std::vector<std::vector<std::string>> counters; // type, value, text
        const char* status;
    } cases[] = {
        {"nothing known", {{"Unknown", -1.0f}}, "NULL", "NULL", {}, "Unknown(?) "},
        {"age only", {{"unknown", 40.0f}}, "NULL", "40", {{"103", "40", "Age"}}, "Unknown(40) "},
        {"gender only", {{"Female", -1.0f}}, "-1", "NULL", {{"102", "1", "Female"}}, "Female(?) "},
        {"NaN age",
         {{"Male", std::numeric_limits<float>::quiet_NaN()}},
         "1",
         "NULL",
         {{"101", "1", "Male"}},
         "Male(?) "},
        {"known, then unknown",
         {{"Male", 30.0f}, {"UNKNOWN", -1.0f}},
         "1",
         "30",
         {{"101", "1", "Male"}, {"103", "30", "Age"}},
         "Male(30) "},
        {"unknown, then known",
         {{"Unknown", -1.0f}, {"Female", 50.0f}},
         "-1",
         "50",
         {{"102", "1", "Female"}, {"103", "50", "Age"}},
         "Female(50) "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaceRig rig;
        rig.Load({{"DBCounterUpdate", 1}, {"DBPOSUpdate", 1}});
        for (int frame = 0; frame < 8; ++frame) {
            const Detection& d = c.detections[static_cast<size_t>(frame) % c.detections.size()];
            rig.Frame({Face("7", RECT{100, 60, 140, 110}, d.gender, d.age)});
        }
        for (int frame = 9; frame <= 60; ++frame) {
            rig.Frame();
        }
        ASSERT_EQ(rig.rule->GetFinishedCount(), 1);
        const auto calls = rig.database.Drain();
        ASSERT_EQ(calls.size(), 1 + c.counters.size());
        const std::vector<std::string> record = Texts(calls[0]);
        EXPECT_EQ(record[6], c.gender);
        EXPECT_EQ(record[7], c.age);
        for (size_t i = 0; i < c.counters.size(); ++i) {
            const std::vector<std::string> counter = Texts(calls[1 + i]);
            EXPECT_EQ((std::vector<std::string>{counter[2], counter[5], counter[6]}), c.counters[i]);
        }
        rig.rule->Evaluate();
        EXPECT_STREQ(rig.rule->GetDescription().GetString(), c.status);
    }
}

// The filters and the gender text: eye distances outside the limits are drawn white and never
// followed; "FEMALE" is female, an empty gender male.
TEST(CVAFaceRule, FiltersAndGender)
{
    FaceRig rig;
    rig.Load({{"FaceDetectMinEyesDistance", 2}, {"FaceDetectMaxEyesDistance", 30}});
    NovikFaceResult close = Face("1", RECT{10, 10, 50, 60});
    close.leftEyeX = 20.9f;
    close.rightEyeX = 21.2f;                                 // distance 1
    NovikFaceResult far = Face("2", RECT{60, 10, 200, 160}); // distance 56
    NovikFaceResult capitals = Face("3", RECT{220, 10, 260, 60}, "FEMALE");
    NovikFaceResult empty = Face("4", RECT{270, 10, 310, 60}, "");
    NovikFaceResult nameless = Face("5", RECT{270, 100, 310, 150});
    nameless.id = nullptr;
    nameless.gender = nullptr;
    rig.Frame({close, far, capitals, empty, nameless});
    ASSERT_EQ(rig.rule->GetRejected().GetCount(), 2);
    EXPECT_EQ(rig.rule->GetRejected().GetAt(0).GetId(), 1);
    EXPECT_EQ(rig.rule->GetRejected().GetAt(1).GetId(), 2);
    ASSERT_EQ(rig.rule->GetTracked().GetCount(), 3);
    EXPECT_EQ(rig.rule->GetTracked().FindById(3)->GetGender(), -1);
    EXPECT_EQ(rig.rule->GetTracked().FindById(4)->GetGender(), 1);
    EXPECT_EQ(rig.rule->GetTracked().FindById(0)->GetGender(), 1);

    DrawingSurface surface(kWidth, kHeight);
    const RECT window = surface.Rect();
    rig.context->GetPainter()->BeginPaint(surface.dc(), window);
    rig.rule->Draw(surface.dc(), &window);
    rig.context->GetPainter()->EndPaint();
    const RECT rejectedArea{0, 0, 205, 165};
    EXPECT_GT(surface.Count(CVAFace::kWhiteColor, &rejectedArea), 100);
    EXPECT_GT(surface.Count(CVAFace::kLabelledColor), 100);
}

// A lost face absorbs a new detection inside its search region and keeps its ID; a detection with
// its own ID brings it back to the followed faces. With "IsDebug" the search regions are drawn.
TEST(CVAFaceRule, MissingFacesAbsorbAndReturn)
{
    FaceRig rig;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              CVAFaceRule::GetDetectionSettingsKeyPath(FaceRig::kChannel).GetString(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD debug = 1;
    RegSetValueExA(key, "IsDebug", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&debug), sizeof(debug));
    RegCloseKey(key);
    rig.Load();
    ASSERT_EQ(rig.rule->GetDebugDrawing(), 1u);
    for (int frame = 1; frame <= 3; ++frame) {
        rig.Frame({Face("5", RECT{100, 100, 120, 130})});
    }
    rig.Frame();
    ASSERT_EQ(rig.rule->GetMissing().GetCount(), 1);
    EXPECT_EQ(rig.rule->GetShown().GetCount(), 0);

    DrawingSurface surface(kWidth, kHeight);
    const RECT window = surface.Rect();
    rig.context->GetPainter()->BeginPaint(surface.dc(), window);
    rig.rule->Draw(surface.dc(), &window);
    rig.context->GetPainter()->EndPaint();
    // The search region (80, 70) - (140, 205), in green.
    const RECT search = surface.Bounds(CVAFace::kSearchColor);
    EXPECT_NEAR(search.left, 80, 2);
    EXPECT_NEAR(search.bottom, 205, 2);

    rig.Frame({Face("9", RECT{102, 104, 122, 134})});
    EXPECT_EQ(rig.rule->GetAccepted().GetCount(), 0);
    EXPECT_EQ(rig.rule->GetTracked().GetCount(), 0);
    ASSERT_EQ(rig.rule->GetShown().GetCount(), 1);
    EXPECT_EQ(rig.rule->GetShown().GetAt(0).GetId(), 5);
    EXPECT_EQ(rig.rule->GetMissing().GetAt(0).GetSamples(), 4u);

    rig.Frame({Face("5", RECT{104, 104, 124, 134})});
    EXPECT_EQ(rig.rule->GetMissing().GetCount(), 0);
    ASSERT_EQ(rig.rule->GetTracked().GetCount(), 1);
    EXPECT_EQ(rig.rule->GetTracked().GetAt(0).GetSamples(), 5u);
}

// With the depth sensor, a face goes with the person whose head lies in its head region; it is
// written when the person walks towards the camera across the distance band, and dropped unwritten
// when the person's skeleton disappears.
TEST(CVAFaceRule, DepthModeTiesFacesToPeople)
{
    FaceRig rig;
    rig.context->GetConfig()->m_segmentationMethod = CVAFaceRule::kDepthSkeletonMethod;
    rig.Load({{"IsTripwireDistanceEnabled", 1},
              {"TripwireDistance", 200},
              {"TripwireDistanceThreshold", 20},
              {"DBCounterUpdate", 1}});
    // The head joint in sensor coordinates that maps to (170, 70) in the picture, inside the head
    // region (110, 0) - (230, 135) of the face box below.
    SkeletonRecord record;
    record.state = 2;
    record.trackingId = 11;
    record.joints[3] = POINT{331, 139};
    const RECT box{150, 60, 190, 110};
    CVAObject* person = nullptr;
    const auto walk = [&](float metres) {
        record.positionZ = metres;
        return [&, metres] {
            record.positionZ = metres;
            if (person == nullptr) {
                auto created = std::make_unique<CVAObject>(rig.context.get(), record);
                person = created.get();
                rig.context->GetCurrentObjects()->Append(std::move(created));
            } else {
                person->GetSkeletonTrace().AddSkeleton(record);
            }
        };
    };
    rig.Frame({Face("21", box)}, walk(2.5f));
    ASSERT_EQ(rig.rule->GetTracked().GetCount(), 1);
    EXPECT_EQ(rig.rule->GetPersonMap().at(11), 21);
    EXPECT_GE(rig.rule->GetShown().GetCount(), 1);
    EXPECT_EQ(rig.rule->GetShown().GetAt(0).GetHeadRegion().right, 230);
    rig.Frame({Face("21", box)}, walk(2.3f));
    rig.Frame({Face("21", box)}, walk(2.0f)); // inside the band: no side
    EXPECT_EQ(rig.rule->GetFinishedCount(), 0);
    rig.Frame({Face("21", box)}, walk(1.5f)); // nearer than 180 cm: crossed towards the camera
    EXPECT_EQ(rig.rule->GetFinishedCount(), 1);
    // The same call ties the detection to the person again, and writing lets that face go.
    EXPECT_EQ(rig.rule->GetTracked().GetCount(), 0);
    const auto calls = rig.database.WaitForCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Texts(calls[0])[5], "21");

    // Another person's face, dropped with its skeleton.
    record.trackingId = 12;
    person = nullptr;
    rig.context->GetCurrentObjects()->RemoveAll();
    rig.Frame({Face("22", box)}, walk(1.0f));
    EXPECT_NE(rig.rule->GetTracked().FindById(22), nullptr);
    rig.context->GetCurrentObjects()->RemoveAll();
    person = nullptr;
    rig.Frame({Face("22", box)});
    EXPECT_EQ(rig.rule->GetTracked().GetCount(), 0);
    EXPECT_TRUE(rig.rule->GetPersonMap().empty());
    EXPECT_EQ(rig.rule->GetFinishedCount(), 1);
    EXPECT_EQ(rig.database.Drain().size(), 1u);

    rig.rule->Evaluate();
    EXPECT_EQ(std::string(rig.rule->GetDescription().GetString()), "[Wire Dist: 200 +/- 20]   Male(30) ");
}

// The depth and eye settings as the registry gives them.
TEST(CVAFaceRule, RegistrySettings)
{
    const struct {
        DWORD distance;
        DWORD threshold;
        unsigned wantDistance;
        unsigned wantThreshold;
        BOOL thousandths;
    } cases[] = {
        {200, 20, 200, 20, FALSE},
        {2500, 300, 2, 300, TRUE}, // the threshold is divided only above 1000
        {1500, 1500, 1, 1, TRUE},
        {900, 1500, 900, 1500, FALSE},
    };
    for (const auto& c : cases) {
        FaceRig rig;
        rig.Load({{"TripwireDistance", c.distance}, {"TripwireDistanceThreshold", c.threshold}});
        EXPECT_EQ(rig.rule->GetTripwireDistance(), c.wantDistance) << c.distance;
        EXPECT_EQ(rig.rule->GetTripwireThreshold(), c.wantThreshold) << c.distance;
        EXPECT_EQ(rig.rule->IsThousandths(), c.thousandths) << c.distance;
    }
    FaceRig rig;
    rig.Load();
    EXPECT_EQ(rig.rule->GetMinEyeDistance(), 2);
    EXPECT_EQ(rig.rule->GetMaxEyeDistance(), 500);
}

// The analysed rule's "Rule" element read back by the player's rule set and drawn: the shown faces
// labelled, and the status line with the listed face.
TEST(CVAFaceRule, PlayerReadsAndDrawsTheFaces)
{
    FaceRig rig;
    rig.Load({{"DBCounterUpdate", 1}}, {{"Name", "Entrance"}});
    for (int frame = 1; frame <= 8; ++frame) {
        rig.Frame({Face("4", RECT{40, 40, 80, 90}, "Female", 41.0f)});
    }
    for (int frame = 9; frame <= 60; ++frame) {
        rig.Frame();
    }
    ASSERT_EQ(rig.rule->GetFinishedCount(), 1);
    rig.Frame({Face("6", RECT{200, 100, 240, 150}, "Male", 22.0f), Face("7", RECT{60, 120, 100, 170})});
    rig.rule->Evaluate();
    const std::string written = va_fixtures::ToText(rig.rule->XmlExchange(TRUE, nullptr));
    EXPECT_NE(written.find("<FaceData ID=\"6\" Gender=\"1\" Age=\"22.00000000\" Left=\"200\""),
              std::string::npos)
        << written;

    auto player = va_fixtures::MakeContext(kWidth, kHeight);
    ASSERT_NE(player, nullptr);
    auto parsed = va_fixtures::Parse("<RuleSet>" + written + "</RuleSet>", "/RuleSet");
    ASSERT_NE(parsed, nullptr);
    CVARuleSet set(player.get(), parsed->element.get());
    ASSERT_EQ(set.GetCount(), 1);
    auto* read = dynamic_cast<CVAFaceRule*>(set.GetAt(0));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetShown().GetCount(), 2);

    DrawingSurface surface(kWidth, kHeight);
    const RECT window = surface.Rect();
    CVAPainter* painter = player->GetPainter();
    painter->BeginPaint(surface.dc(), window);
    painter->DrawRules(&set);
    painter->EndPaint();
    // The status line drawn at the region's label.
    const std::string status = read->GetStatusText().GetString();
    EXPECT_NE(status.find("Entrance"), std::string::npos) << status;
    EXPECT_NE(status.find("Female(41) "), std::string::npos) << status;
    const RECT first{195, 95, 245, 155};
    EXPECT_GT(surface.Count(CVAFace::kLabelledColor, &first), 40);
    EXPECT_EQ(surface.Count(CVAFaceRule::kFailureTextColor), 0);
}

// Without a library, without its "Init", or with a library whose "Init" says it cannot analyse,
// the recorder's rule hands nothing over and draws the failure text instead of faces.
TEST(CVAFaceRule, WithoutAWorkingLibraryTheFailureTextIsDrawn)
{
    for (const char* variant : {"absent", "without_init", "failing_init"}) {
        SCOPED_TRACE(variant);
        FaceRig rig(FaceLibraryFolder(variant));
        rig.Load();
        rig.Frame({Face("1", RECT{100, 60, 140, 110})});
        rig.Frame({Face("1", RECT{100, 60, 140, 110})});
        EXPECT_FALSE(rig.rule->IsEngineReady());
        EXPECT_EQ(rig.rule->GetShown().GetCount(), 0);
        if (rig.library.calls != nullptr) {
            EXPECT_EQ(rig.library.Calls(FaceRig::kChannel).process, 0);
        }
        rig.rule->XmlExchange(TRUE, nullptr);
        DrawingSurface surface(kWidth, kHeight);
        const RECT window = surface.Rect();
        rig.context->GetPainter()->BeginPaint(surface.dc(), window);
        rig.rule->Draw(surface.dc(), &window);
        rig.context->GetPainter()->EndPaint();
        const RECT corner{0, 0, 300, 40};
        EXPECT_GT(surface.Count(CVAFaceRule::kFailureTextColor, &corner), 0);
        EXPECT_EQ(surface.Count(CVAFace::kLabelledColor), 0);
    }
}

// A face handed to the archive is watched as a copy, so each list owns its own; after more than
// 5000 ms it is done.
TEST(CVAFaceList, ArchiveKeepsOneOwnerPerFace)
{
    LocalClockScope clock(RuleTime(2026, 12, 15, 9, 0, 0));
    CVAFaceList current(nullptr, kWidth, kHeight);
    CVAFaceList others(nullptr, kWidth, kHeight);
    CVAFaceList watch(nullptr, kWidth, kHeight);
    CVAFaceList done(nullptr, kWidth, kHeight);
    auto face = std::make_unique<CVAFace>(nullptr, kWidth, kHeight);
    face->SetId(3);
    current.AddTail(std::move(face));
    auto kept = std::make_unique<CVAFace>(nullptr, kWidth, kHeight);
    kept->SetId(4);
    current.AddTail(std::move(kept));
    auto present = std::make_unique<CVAFace>(nullptr, kWidth, kHeight);
    present->SetId(4);
    others.AddTail(std::move(present));

    current.ArchiveMissing(others, watch, done);
    ASSERT_EQ(watch.GetCount(), 1);
    EXPECT_NE(&watch.GetAt(0), &current.GetAt(0));
    EXPECT_EQ(current.GetCount(), 2);
    clock.Set(RuleTime(2026, 12, 15, 9, 0, 5));
    current.ArchiveMissing(others, watch, done);
    EXPECT_EQ(done.GetCount(), 0); // 5000 ms is not more than 5000 ms
    clock.Set(RuleTime(2026, 12, 15, 9, 0, 5, 1));
    current.ArchiveMissing(others, watch, done);
    EXPECT_EQ(watch.GetCount(), 0);
    ASSERT_EQ(done.GetCount(), 1);
    EXPECT_EQ(done.GetAt(0).GetId(), 3);
    EXPECT_EQ(current.GetCount(), 2);
}

#if defined(REELO_HAVE_OPENCV) && defined(REELO_TEST_FACE_PLUGIN_DIR)
// A frontal face drawn at its centre with its size: a light oval with darker brows, eyes, nose and
// mouth (OpenCV's frontal cascade takes it for a face).
void DrawFace(cv::Mat& picture, int cx, int cy, int size)
{
    const double k = size / 100.0;
    const auto at = [&](double x, double y) {
        return cv::Point(cx + static_cast<int>((x - 50) * k), cy + static_cast<int>((y - 50) * k));
    };
    const auto extent = [&](double w, double h) {
        return cv::Size(static_cast<int>(w * k), static_cast<int>(h * k));
    };
    cv::ellipse(picture, at(50, 52), extent(40, 54), 0, 0, 360, cv::Scalar(185), -1);
    cv::ellipse(picture, at(32, 40), extent(9, 5), 0, 0, 360, cv::Scalar(40), -1);
    cv::ellipse(picture, at(68, 40), extent(9, 5), 0, 0, 360, cv::Scalar(40), -1);
    cv::ellipse(picture, at(32, 30), extent(12, 3), 0, 0, 360, cv::Scalar(70), -1);
    cv::ellipse(picture, at(68, 30), extent(12, 3), 0, 0, 360, cv::Scalar(70), -1);
    cv::ellipse(picture, at(50, 62), extent(6, 4), 0, 0, 360, cv::Scalar(120), -1);
    cv::ellipse(picture, at(50, 80), extent(16, 5), 0, 0, 360, cv::Scalar(60), -1);
}

// The program's own face plugin finds two drawn faces at their places, follows them under the
// same IDs and puts the eyes in the upper half of each box, left before right.
TEST(CVAFaceRule, OpenCvPluginFindsDrawnFaces)
{
    FaceRig rig(REELO_TEST_FACE_PLUGIN_DIR);
    std::vector<BYTE> picture = reelo::test::MakeFlatYV12(kWidth, kHeight, 70);
    cv::Mat luma(kHeight, kWidth, CV_8UC1, picture.data());
    DrawFace(luma, 100, 110, 80);
    DrawFace(luma, 250, 120, 100);
    cv::GaussianBlur(luma, luma, cv::Size(5, 5), 1.5);
    CSharedImage* shared = reelo::test::MakeSharedYV12(picture, kWidth, kHeight);
    rig.pair.SetFrame(FaceRig::kChannel, shared);
    rig.Load();
    rig.Frame();
    ASSERT_TRUE(rig.rule->IsEngineReady()) << "the plugin did not start";
    rig.Frame();
    ASSERT_EQ(rig.rule->GetTracked().GetCount(), 2);
    const struct {
        int cx;
        int cy;
        int size;
    } expected[] = {{100, 110, 80}, {250, 120, 100}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.cx);
        const CVAFace* found = nullptr;
        for (int i = 0; i < rig.rule->GetTracked().GetCount(); ++i) {
            const CVAFace& face = rig.rule->GetTracked().GetAt(i);
            if (std::abs(face.GetCentre().x - e.cx) <= 6 && std::abs(face.GetCentre().y - e.cy) <= 6) {
                found = &face;
            }
        }
        ASSERT_NE(found, nullptr);
        const int width = found->GetBox().right - found->GetBox().left;
        EXPECT_GE(width, e.size);
        EXPECT_LE(width, e.size * 3 / 2);
        EXPECT_EQ(found->GetSamples(), 2u); // the same ID in both frames
        EXPECT_LT(found->GetLeftEyeX(), found->GetRightEyeX());
        EXPECT_GT(found->GetLeftEyeY(), found->GetBox().top);
        EXPECT_LT(found->GetLeftEyeY(), (found->GetBox().top + found->GetBox().bottom) / 2);
    }
}
#endif

} // namespace va_face_rule_eval_test
