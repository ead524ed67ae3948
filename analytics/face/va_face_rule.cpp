/*
 * Turns each frame's luminance into face detections through the face engine, filters them by
 * region and eye distance, and follows them from frame to frame in one of two modes. ProcessFrame
 * copies the grey plane and calls the engine, which reports back through OnFaceResults during
 * Process. That call sorts detections into accepted and rejected lists. It then runs either the
 * ordinary tracking pass (predict, match missing, update tracked, add new, collect shown, expire)
 * or, in depth mode, the tripwire and skeleton association pass. Faces that reach the finished
 * list are written by WriteFinishedFaces in the same call and listed as reported. Evaluate turns
 * the reported faces into the status line under the rule lock, and Draw paints the shown, rejected
 * and debug regions.
 */
#include "analytics/face/va_face_rule.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_rule_state.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_skeleton.h"
#include "analytics/model/xml_element.h"
#include "core/language_module.h"
#include "core/language_texts.h"
#include "core/registry_key.h"
#include "link/db_connection.h"
#include "platform/registry/registry.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Written as the MissingTimeInterval value when the settings key is first created.
constexpr DWORD kDefaultMissingTimeMs = 5000;
// Handed to AsyncExecute with every face and counter statement.
constexpr int kQueueMaximum = 1000;
// Counter type codes, sent as the third parameter of the counter procedure.
constexpr int kMaleCounterType = 101;
constexpr int kFemaleCounterType = 102;
constexpr int kAgeCounterType = 103;
// Language text IDs; Evaluate looks each one up with an English fallback.
constexpr UINT kWireDistanceTextId = 17319;
constexpr UINT kMaleTextId = 17309;
constexpr UINT kFemaleTextId = 17310;
// Index into a skeleton record's joints, used as the head point when the record's state is 2.
constexpr int kHeadJoint = 3;
// The status line's age of a face whose age the library could not tell.
constexpr char kUnknownAgeText[] = "?";
// Fifteen placeholders, matched one for one by WriteFinishedFaces: eight fixed values, the five
// scores, the rule name and the privacy flag.
constexpr char kFacesSql[] =
    "EXEC [Novik-VA].[dbo].[sp_insert_va_faces] ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";
// Eight placeholders, matched by the eight values the counter lambda in WriteFinishedFaces builds.
constexpr char kCounterSql[] = "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?";

// The face parameters point at these texts: they live as long as the program.
constexpr char kParameterText1[] = "Face.Front";
constexpr char kParameterText2[] = "Spatial";
constexpr char kParameterText3[] = "Off";

// A REG_DWORD value into *value; unchanged when the value is missing or of another kind.
void ReadDWordValue(HKEY key, const char* name, DWORD* value)
{
    // The type and size checks reject a stored value that is not a four-byte DWORD; size also
    // tells the API how large the buffer is.
    DWORD type = 0;
    DWORD read = 0;
    DWORD size = sizeof(read);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(read)) {
        *value = read;
    }
}

void WriteDWordValue(HKEY key, const char* name, DWORD value)
{
    // The result is ignored: if the write fails, the value stays missing and ReadDWordValue then
    // keeps the member's current value.
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The integer part of a library value (NaN counts as 0; larger magnitudes stop at the int range).
int TruncateToInt(double value)
{
    // std::clamp hands NaN back unchanged, and casting NaN to int is undefined, so NaN is handled
    // first. For example, 3.9 gives 3, -2.7 gives -2 and 1e12 gives INT_MAX.
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// The face ID the library gives as decimal text (none or no number: 0), within the int range.
int ParseFaceId(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    // Leading whitespace and a sign are accepted, text without digits gives 0 and anything after
    // the digits is ignored, so "12abc" gives 12 and "9999999999" clamps to INT_MAX.
    const long long id = std::strtoll(text, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(id, INT_MIN, INT_MAX));
}

CDateTimeMs LocalNow()
{
    return CDateTimeMs(static_cast<ULONGLONG>(VALocalNowFileTime()));
}

// "Female" in any case is female, "Unknown" in any case a gender the library could not tell;
// anything else (also no text) is male.
int GenderOfText(const char* text)
{
    if (text != nullptr && strcasecmp(text, "Female") == 0) {
        return CVAFace::kFemale;
    }
    if (text != nullptr && strcasecmp(text, "Unknown") == 0) {
        return CVAFace::kUnknownGender;
    }
    return CVAFace::kMale;
}

// Touching edges fail: a box that shares its left edge with the region is not inside it.
BOOL StrictlyInside(const RECT& region, const RECT& box)
{
    return region.left < box.left && box.right < region.right && region.top < box.top &&
                   box.bottom < region.bottom
               ? TRUE
               : FALSE;
}

} // namespace

CVAFaceRule::CVAFaceRule(CVAContext* context, int ruleType) : CVARule(context, ruleType)
{
    // The lambda reads the frame size as it stands after the base constructor, so all seven lists
    // start empty with the same size.
    const auto makeList = [this, context] {
        return std::make_unique<CVAFaceList>(context, m_frameWidth, m_frameHeight);
    };
    m_tracked = makeList();
    m_shown = makeList();
    m_missing = makeList();
    m_finished = makeList();
    m_reported = makeList();
    m_accepted = makeList();
    m_rejected = makeList();
    // Starts the first minute-counter period at construction time.
    m_lastMinuteMark = LocalNow();
    // A player builds a rule set for every frame it shows: its rules read the frame's XML and
    // nothing else.
    if (context != nullptr && !context->IsFromDocument()) {
        LoadDetectionSettings();
    }
}

// The engine goes first: its release may still report to the lists.
CVAFaceRule::~CVAFaceRule()
{
    m_engine.reset();
}

CString CVAFaceRule::GetDetectionSettingsKeyPath(int channel)
{
    CString path;
    // The channel is zero-based here, so channel 0 gives the key name Channel1.
    path.Format("SOFTWARE\\QRD Tech\\Novik DVR\\Channel%d\\Analytics\\FaceDetection", channel + 1);
    return path;
}

NovikFaceParameters CVAFaceRule::MakeEngineParameters()
{
    // Zero-initialised, so any field not set below is 0 or null.
    NovikFaceParameters parameters{};
    parameters.real1 = 0.04f;
    parameters.switch1 = 1;
    parameters.integer1 = 2;
    parameters.text1 = kParameterText1;
    parameters.real2 = 2.0f;
    parameters.real3 = 144.0f;
    parameters.integer2 = 9;
    parameters.real4 = 3.0f;
    parameters.text2 = kParameterText2;
    parameters.switch2 = 0;
    parameters.text3 = kParameterText3;
    const uint8_t switches[11] = {1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    std::memcpy(parameters.switches, switches, sizeof(switches));
    return parameters;
}

void CVAFaceRule::LoadDetectionSettings()
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    const CString path = GetDetectionSettingsKeyPath(m_context->GetChannel());
    // Opened with create so that a missing key is made. On any failure the defaults already held
    // in the members stay.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.GetString(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS) {
        return;
    }
    // Defaults are written only to a newly created key, so values edited later are never
    // overwritten.
    if (disposition == REG_CREATED_NEW_KEY) {
        WriteDWordValue(key, "IsDebug", 0);
        WriteDWordValue(key, "MissingTimeInterval", kDefaultMissingTimeMs);
    }
    // The current members seed the locals, so a missing or non-DWORD value keeps them.
    DWORD debug = m_debugDrawing;
    DWORD missing = static_cast<DWORD>(m_missingTimeMs);
    ReadDWordValue(key, "IsDebug", &debug);
    ReadDWordValue(key, "MissingTimeInterval", &missing);
    m_debugDrawing = debug;
    // A DWORD above INT_MAX, such as 0xFFFFFFFF, stops at INT_MAX instead of turning negative.
    m_missingTimeMs = static_cast<int>(std::min<DWORD>(missing, INT_MAX));
    RegCloseKey(key);
}

BOOL CVAFaceRule::LoadRegistry(const CString& keyPath)
{
    // The base values are read first and the base's result is what this returns. The face values
    // below are read whatever that result is.
    const BOOL kept = CVARule::LoadRegistry(keyPath);
    CRegistryKey key(keyPath.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    // "IsPrivate" and "IsTripwireDistanceEnabled" are the base's values.
    m_tripwireDistance = key.ReadDWord("TripwireDistance", 200);
    m_thousandths = FALSE;
    // A value above 1000 is taken as thousandths and scaled, and m_thousandths is set. For
    // example, 2500 becomes 2, and MatchCrossings then rescales its depth readings.
    if (m_tripwireDistance > 1000) {
        m_thousandths = TRUE;
        m_tripwireDistance /= 1000;
    }
    m_tripwireThreshold = key.ReadDWord("TripwireDistanceThreshold", 20);
    // The threshold is scaled only when the distance was, and only when it too is above 1000. For
    // example, distance 2500 with threshold 300 keeps 300.
    if (m_thousandths && m_tripwireThreshold > 1000) {
        m_tripwireThreshold /= 1000;
    }
    // Cast to int because PassesEyeFilter compares them as signed values with the face's eye
    // distance.
    m_minEyeDistance = static_cast<int>(key.ReadDWord("FaceDetectMinEyesDistance", 2));
    m_maxEyeDistance = static_cast<int>(key.ReadDWord("FaceDetectMaxEyesDistance", 500));
    return kept;
}

BOOL CVAFaceRule::IsDepthMode() const
{
    // Both the depth-skeleton segmentation and the tripwire flag are needed. With the segmentation
    // alone, PassesRegionFilter still tests face centres, but tracking runs the ordinary pass.
    return m_config != nullptr && m_config->m_segmentationMethod == kDepthSkeletonMethod &&
                   m_tripwireDistanceEnabled
               ? TRUE
               : FALSE;
}

void CVAFaceRule::ProcessFrame()
{
    // Cleared first so that, when the engine is not ready or reports nothing, the previous frame's
    // faces are not drawn again.
    m_shown->RemoveAll();
    m_rejected->RemoveAll();
    if (m_greyFrame == nullptr) {
        // Made once, at the frame size read on the first call.
        m_greyFrame = std::make_unique<CVAImage>(CVAImage::FormatGrey, m_frameWidth, m_frameHeight, 0);
    }
    CVAImage* current = m_context != nullptr ? m_context->GetCurrentImage() : nullptr;
    if (current != nullptr && current->GetBuffer() != nullptr && m_greyFrame->GetBuffer() != nullptr) {
        // The luminance plane leads a YV12 picture.
        const int bytes = std::min(m_greyFrame->GetSize(), current->GetSize());
        std::memcpy(m_greyFrame->GetBuffer(), current->GetBuffer(), static_cast<size_t>(bytes));
    }
    // Rebuilt on every call so that it points at the grey buffer's current memory.
    m_frame = NovikFaceFrame{m_greyFrame->GetBuffer(), m_frameWidth, m_frameHeight, 1, 1, m_frameWidth};
    // The engine is made on the first frame. A failed Initialize is kept in m_engineReady and
    // never retried, and Draw may then show the failure text.
    if (m_engine == nullptr) {
        m_parameters = MakeEngineParameters();
        m_engine =
            std::make_unique<CFaceEngine>(m_context != nullptr ? m_context->GetChannel() : 0, m_parameters);
        m_engineReady = m_engine->Initialize();
        m_engine->SetOwner(this);
    }
    if (m_engineReady && m_greyFrame->GetBuffer() != nullptr) {
        // The results come back through OnFaceResults on this thread before Process returns.
        m_engine->Process(&m_frame);
    }
}

std::unique_ptr<CVAFace> CVAFaceRule::MakeDetection(const NovikFaceResult& record,
                                                    const CDateTimeMs& now) const
{
    // A fresh face holding one sample. Every value is copied out of the record, so nothing points
    // into the records afterwards.
    auto face = std::make_unique<CVAFace>(m_context, m_frameWidth, m_frameHeight);
    face->AddSample();
    face->SetId(ParseFaceId(record.id));
    face->SetGender(GenderOfText(record.gender));
    face->AddAge(record.age);
    face->AddScore(1, record.score1);
    face->AddScore(2, record.score2);
    face->AddScore(3, record.score3);
    face->AddScore(4, record.score4);
    face->AddScore(5, record.score5);
    face->SetEyes(record.leftEyeX, record.leftEyeY, record.rightEyeX, record.rightEyeY);
    face->SetBox(RECT{record.left, record.top, record.right, record.bottom});
    // Only the first-seen time is set here. The last-seen time is set when the face goes missing,
    // is absorbed or is finished.
    face->SetFirstSeen(now);
    return face;
}

BOOL CVAFaceRule::PassesRegionFilter(const RECT& box) const
{
    if (m_config != nullptr && m_config->m_segmentationMethod == kDepthSkeletonMethod) {
        // The centre is computed in 64 bits so that left plus right cannot overflow. For example,
        // a box from 100 to 140 gives x 120.
        const int x = static_cast<int>((static_cast<long long>(box.left) + box.right) / 2);
        const int y = static_cast<int>((static_cast<long long>(box.top) + box.bottom) / 2);
        // In depth mode a face passes when its centre lies in any region's image region. Regions
        // without an image region are skipped.
        for (int i = 0; i < m_regions->GetCount(); ++i) {
            HRGN region = m_regions->GetAt(i)->GetImageRegion();
            if (region != nullptr && PtInRegion(region, x, y)) {
                return TRUE;
            }
        }
        return FALSE;
    }
    // Otherwise the region set decides with its own object test on the whole box.
    CVAObject object(m_context, box);
    return m_regions->ContainsObject(object);
}

BOOL CVAFaceRule::PassesEyeFilter(const CVAFace& face) const
{
    const int distance = face.GetEyeDistance();
    // Both limits are inclusive. With the defaults of 2 and 500 from LoadRegistry, eye distances
    // of 2 and 500 pass, while 1 and 501 are rejected.
    return m_minEyeDistance <= distance && distance <= m_maxEyeDistance ? TRUE : FALSE;
}

void CVAFaceRule::Merge(CVAFace& face, const CVAFace& detection)
{
    // Each merge adds one sample before adding the values, in the same way MakeDetection builds a
    // detection.
    face.AddSample();
    // A detection whose gender the library could not tell leaves the face's as it was.
    if (detection.IsGenderKnown()) {
        face.SetGender(detection.GetGender());
    }
    // An unknown age is handed on as unknown (its average would read 0).
    face.AddAge(detection.IsAgeKnown() ? detection.GetAverageAge() : detection.GetLastAge());
    for (int score = 1; score <= 5; ++score) {
        face.AddScore(score, detection.GetAverageScore(score));
    }
    face.SetEyes(detection.GetLeftEyeX(), detection.GetLeftEyeY(), detection.GetRightEyeX(),
                 detection.GetRightEyeY());
    // Eyes and box are replaced, not averaged, so the face always takes the latest position.
    face.SetBox(detection.GetBox());
}

void CVAFaceRule::OnFaceResults(const NovikFaceResult* records, int count)
{
    // Null records leave every list as it was, including the last frame's shown faces.
    if (records == nullptr) {
        return;
    }
    // A negative count runs the loop zero times, so only the clearing takes effect.
    m_accepted->RemoveAll();
    m_rejected->RemoveAll();
    m_shown->RemoveAll();
    m_shownIds.clear();
    const CDateTimeMs now = LocalNow();
    // All detections share one "now", so first-seen, last-seen and expiry comparisons within this
    // call agree.
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<CVAFace> face = MakeDetection(records[i], now);
        // The region filter runs first; the eye filter runs only for faces that pass it.
        if (PassesRegionFilter(face->GetBox()) && PassesEyeFilter(*face)) {
            m_accepted->AddTail(std::move(face));
        } else {
            m_rejected->AddTail(std::move(face));
        }
    }
    // Depth mode ties faces to skeletons and never uses the missing list. The ordinary pass keeps
    // missing faces and expires them by time.
    if (IsDepthMode()) {
        MatchCrossings(now);
        AssociatePersons();
        CollectShown();
    } else {
        // Prediction comes before matching so that search regions reflect where missing faces
        // would be now. MatchMissing must run before UpdateTracked, so that a revived face is
        // merged there rather than started again by AddNew.
        PredictMissing();
        MatchMissing(now);
        UpdateTracked(now);
        AddNew();
        CollectShown();
        ExpireMissing(now);
    }
    // Written and emptied in the same call, so each finished face is written once.
    if (m_finished->GetCount() > 0) {
        WriteFinishedFaces();
        m_finished->RemoveAll();
    }
}

void CVAFaceRule::PredictMissing()
{
    for (int i = 0; i < m_missing->GetCount(); ++i) {
        m_missing->GetAt(i).Predict();
    }
}

void CVAFaceRule::MatchMissing(const CDateTimeMs& now)
{
    for (int d = 0; d < m_accepted->GetCount();) {
        const CVAFace& detection = m_accepted->GetAt(d);
        BOOL absorbed = FALSE;
        // Only detections whose ID is not already tracked are tried against missing faces, in list
        // order; the first hit wins.
        if (m_tracked->FindById(detection.GetId()) == nullptr) {
            for (int m = 0; m < m_missing->GetCount(); ++m) {
                CVAFace& missing = m_missing->GetAt(m);
                // Same ID: the missing face moves back to tracked and the detection stays
                // accepted, so UpdateTracked merges it and AddNew skips it.
                if (missing.GetId() == detection.GetId()) {
                    // Back in sight: followed again, the detection merges in UpdateTracked.
                    m_tracked->AddTail(m_missing->Detach(m));
                    break;
                }
                // Different ID but a box strictly inside the search region: the detection is
                // absorbed. The face stays missing with a fresh last-seen time and is shown for
                // this frame only.
                if (StrictlyInside(missing.GetSearchRegion(), detection.GetBox())) {
                    Merge(missing, detection);
                    missing.SetLastSeen(now);
                    m_shown->AddTail(missing.Clone());
                    absorbed = TRUE;
                    break;
                }
            }
        }
        if (absorbed) {
            // RemoveAt shifts the next detection into index d, so d advances only when nothing was
            // removed.
            m_accepted->RemoveAt(d);
        } else {
            ++d;
        }
    }
}

void CVAFaceRule::UpdateTracked(const CDateTimeMs& now)
{
    for (int t = 0; t < m_tracked->GetCount();) {
        CVAFace& tracked = m_tracked->GetAt(t);
        // Matching is by library face ID only.
        if (const CVAFace* detection = m_accepted->FindById(tracked.GetId())) {
            Merge(tracked, *detection);
            ++t;
            continue;
        }
        // A tracked face without a detection of its ID moves to missing with last-seen set to now.
        // Detach shifts the rest down, so t stays the same.
        std::unique_ptr<CVAFace> gone = m_tracked->Detach(t);
        gone->SetLastSeen(now);
        m_missing->AddTail(std::move(gone));
    }
}

void CVAFaceRule::AddNew()
{
    for (int d = 0; d < m_accepted->GetCount(); ++d) {
        const CVAFace& detection = m_accepted->GetAt(d);
        // Detections whose ID is still untracked start new tracked faces; absorbed detections were
        // already removed from m_accepted.
        if (m_tracked->FindById(detection.GetId()) == nullptr) {
            m_tracked->AddTail(detection.Clone());
        }
    }
}

void CVAFaceRule::CollectShown()
{
    const BOOL depth = IsDepthMode();
    // Outside depth mode every tracked face is shown. In depth mode a face is shown once for each
    // time AssociatePersons listed its ID in m_shownIds.
    for (int t = 0; t < m_tracked->GetCount(); ++t) {
        const CVAFace& tracked = m_tracked->GetAt(t);
        if (!depth) {
            m_shown->AddTail(tracked.Clone());
            continue;
        }
        for (int id : m_shownIds) {
            if (id == tracked.GetId()) {
                m_shown->AddTail(tracked.Clone());
            }
        }
    }
}

void CVAFaceRule::ExpireMissing(const CDateTimeMs& now)
{
    for (int m = 0; m < m_missing->GetCount(); ++m) {
        const CVAFace& missing = m_missing->GetAt(m);
        // A face whose DiffMs from its last-seen time is within m_missingTimeMs stays. With 5000,
        // a difference of 5000 keeps the face and 5001 expires it.
        if (now.DiffMs(missing.GetLastSeen(), false) <= m_missingTimeMs) {
            continue;
        }
        // Only faces seen for more than kShortestSeenMs (500) between first and last sighting are
        // written. Shorter ones are dropped without a record.
        if (missing.GetLastSeen().DiffMs(missing.GetFirstSeen(), false) > kShortestSeenMs) {
            m_finished->AddTail(missing.Clone());
        }
        m_missing->RemoveAt(m);
        return; // at most one face a call
    }
}

int CVAFaceRule::RecentStart(const CVASkeletonTrace& trace) const
{
    // At least one skeleton, even when the frame rate reads 0. For example, at 25 fps a trace of
    // 40 skeletons starts at index 15.
    const int recent = std::max(1, m_context->GetFps());
    return std::max(0, trace.GetCount() - recent);
}

void CVAFaceRule::MatchCrossings(const CDateTimeMs& now)
{
    CVAObjectSet* people = m_context != nullptr ? m_context->GetCurrentObjects() : nullptr;
    if (people == nullptr) {
        return;
    }
    // Readings inside the band between the near edge and far change no side. With distance 200 and
    // threshold 20, far is 220 and the near edge is 180.
    const long long far = static_cast<long long>(m_tripwireDistance) + m_tripwireThreshold;
    // The near edge is the unsigned difference: a threshold above the distance wraps it.
    const unsigned nearEdge = m_tripwireDistance - m_tripwireThreshold;
    for (int p = 0; p < people->GetCount(); ++p) {
        CVAObject& person = people->GetAt(p);
        // A rule ID outside the object's slots keeps no state: such a rule finishes no face.
        CVAObjectRuleState* state = person.GetRuleState(m_id, TRUE);
        if (state == nullptr) {
            continue;
        }
        const CVASkeletonTrace& trace = person.GetSkeletonTrace();
        for (int s = RecentStart(trace); s < trace.GetCount(); ++s) {
            const CVASkeleton& skeleton = trace.GetSkeleton(s);
            // Kept skeletons are skipped, and so are skeletons not newer than the frame time
            // stored on the last pass, so each observation is judged once. A zero stored time
            // means none has been judged yet.
            if (skeleton.IsKept() ||
                (state->m_lastSeenTime > 0 && skeleton.GetTime() <= state->m_lastSeenTime)) {
                continue;
            }
            // The depth is scaled by 100 and truncated, then by 2/5 in thousandths mode. For
            // example, 5.0 gives 500 and then 200.
            long long distance = TruncateToInt(static_cast<double>(skeleton.GetRecord().positionZ) * 100.0);
            if (m_thousandths) {
                distance = (2 * distance) / 5;
            }
            const unsigned measured = static_cast<unsigned>(distance);
            // With far 220 and near edge 180, a reading of 230 is side 1, 170 is side 0, and 200
            // is skipped.
            int side = 0;
            if (measured > far) {
                side = 1;
            } else if (measured < nearEdge) {
                side = 0;
            } else {
                continue;
            }
            // A change from a known side: only a change from 1 to 0 finishes the mapped face.
            // Either way the new side is stored and the person's remaining recent skeletons wait
            // for the next pass.
            if (state->m_state != CVAObjectRuleState::kNoState && state->m_state != side) {
                if (state->m_state == 1) {
                    // Came closer across the band: the person's face is done.
                    const auto mapped = m_personMap.find(skeleton.GetTrackingId());
                    if (mapped != m_personMap.end()) {
                        for (int t = 0; t < m_tracked->GetCount(); ++t) {
                            if (m_tracked->GetAt(t).GetId() == mapped->second) {
                                std::unique_ptr<CVAFace> face = m_tracked->Detach(t);
                                face->SetLastSeen(now);
                                m_finished->AddTail(std::move(face));
                                break;
                            }
                        }
                        m_personMap.erase(mapped);
                    }
                }
                state->m_state = side;
                break;
            }
            state->m_state = side;
        }
        // The observations looked at are not looked at again.
        state->m_lastSeenTime = GetFrameTime();
    }
}

void CVAFaceRule::AssociatePersons()
{
    CVAObjectSet* people = m_context != nullptr ? m_context->GetCurrentObjects() : nullptr;
    // Tracking IDs found in this frame's recent skeletons; mappings for any other ID are dropped
    // at the end.
    std::set<UINT> seen;
    for (int p = 0; people != nullptr && p < people->GetCount(); ++p) {
        const CVASkeletonTrace& trace = people->GetAt(p).GetSkeletonTrace();
        for (int s = RecentStart(trace); s < trace.GetCount(); ++s) {
            const SkeletonRecord& record = trace.GetSkeleton(s).GetRecord();
            POINT point;
            // State 2 uses the head joint and state 1 the record's centre; IsHeadInFaceRegion
            // builds the matching region for each state.
            if (record.state == 2) {
                point = record.joints[kHeadJoint];
            } else if (record.state == 1) {
                point = POINT{record.centreX, record.centreY};
            } else {
                continue; // an empty observation
            }
            seen.insert(record.trackingId);
            // The first accepted detection whose region holds the point wins. A new tracking ID
            // starts a tracked face under that detection's ID, and a known one merges into its
            // face.
            for (int d = 0; d < m_accepted->GetCount(); ++d) {
                CVAFace& detection = m_accepted->GetAt(d);
                if (!IsHeadInFaceRegion(point, detection, record.state)) {
                    continue;
                }
                const auto mapped = m_personMap.find(record.trackingId);
                if (mapped == m_personMap.end()) {
                    m_tracked->AddTail(detection.Clone());
                    m_personMap[record.trackingId] = detection.GetId();
                    m_shownIds.push_back(detection.GetId());
                } else if (CVAFace* face = m_tracked->FindById(mapped->second)) {
                    Merge(*face, detection);
                    face->SetHeadRegion(detection.GetHeadRegion());
                    m_shownIds.push_back(face->GetId());
                }
                break;
            }
        }
    }
    // People no longer seen lose their tracked face and their mapping, and no record is written
    // for them.
    for (auto entry = m_personMap.begin(); entry != m_personMap.end();) {
        if (seen.count(entry->first) != 0) {
            ++entry;
            continue;
        }
        m_tracked->RemoveById(entry->second);
        entry = m_personMap.erase(entry);
    }
}

BOOL CVAFaceRule::IsHeadInFaceRegion(POINT point, CVAFace& face, UINT skeletonState)
{
    const RECT& box = face.GetBox();
    // For a box spanning x 100 to 140 and y 200 to 240: cx is 120, hw 60, cy 220 and h 40. State 2
    // then spans x 60 to 180 and y 100 to 260, and state 1 spans x 60 to 180 and y 260 to 380.
    const long long cx = (static_cast<long long>(box.left) + box.right) / 2;
    const long long hw = (static_cast<long long>(box.right) - box.left) * 3 / 2;
    const long long cy = (static_cast<long long>(box.top) + box.bottom) / 2;
    const long long h = static_cast<long long>(box.bottom) - box.top;
    long long left = 0;
    long long top = 0;
    long long right = 0;
    long long bottom = 0;
    if (skeletonState == 1) {
        // The left edge, and in state 2 the top edge, stop at 0. Right and bottom are not bounded
        // by the frame.
        left = std::max<long long>(0, cx - hw);
        top = cy + h;
        right = cx + hw;
        bottom = cy + 4 * h;
    } else if (skeletonState == 2) {
        left = std::max<long long>(0, cx - hw);
        top = std::max<long long>(0, cy - 3 * h);
        right = cx + hw;
        bottom = cy + h;
    } else {
        return FALSE;
    }
    const auto clamp = [](long long v) {
        return static_cast<LONG>(std::clamp<long long>(v, INT_MIN, INT_MAX));
    };
    // The head region is set even when the point misses, so the debug drawing shows the last
    // region tested.
    face.SetHeadRegion(RECT{clamp(left), clamp(top), clamp(right), clamp(bottom)});
    // The edges are inclusive and compared in 64 bits, before the clamp.
    return left <= point.x && point.x <= right && top <= point.y && point.y <= bottom ? TRUE : FALSE;
}

void CVAFaceRule::WriteFinishedFaces()
{
    CDBConnection* database = m_context != nullptr ? m_context->GetDatabase() : nullptr;
    // Without a database, or with a negative channel, nothing is written or listed, but finished
    // faces still leave the tracked list.
    const BOOL recorded = database != nullptr && m_context->GetChannel() >= 0 ? TRUE : FALSE;
    const CDateTimeMs now = LocalNow();
    for (int f = 0; f < m_finished->GetCount(); ++f) {
        const CVAFace& face = m_finished->GetAt(f);
        if (recorded) {
            const int channel = m_context->GetChannel();
            // Formatted once per face and shared by both procedures.
            const std::string firstSeen = face.GetFirstSeen().FormatDateTime().GetString();
            const std::string lastSeen = face.GetLastSeen().FormatDateTime().GetString();
            const BOOL genderKnown = face.IsGenderKnown();
            const BOOL ageKnown = face.IsAgeKnown();
            // m_dbCounterUpdate gates the face record and m_dbPosUpdate gates the counters,
            // independently of each other.
            if (m_dbCounterUpdate) {
                // A gender or an age the library could not tell is recorded as none (NULL).
                std::vector<VariantValue> parameters = {
                    VariantValue::I4(channel),
                    VariantValue::I4(m_id),
                    VariantValue::I4(m_ruleType),
                    VariantValue::Text(firstSeen),
                    VariantValue::Text(lastSeen),
                    VariantValue::I4(face.GetId()),
                    genderKnown ? VariantValue::I4(face.GetGender() > 0 ? 1 : -1) : VariantValue::Null(),
                    ageKnown ? VariantValue::I4(TruncateToInt(face.GetAverageAge())) : VariantValue::Null(),
                };
                // Scores 1 to 5 follow the eight fixed values, in the procedure's placeholder
                // order.
                for (int score = 1; score <= 5; ++score) {
                    parameters.push_back(VariantValue::I4(TruncateToInt(face.GetAverageScore(score))));
                }
                parameters.push_back(VariantValue::Text(m_name.GetString()));
                parameters.push_back(VariantValue::I4(m_private ? 1 : 0));
                database->AsyncExecute(kFacesSql, std::move(parameters), kQueueMaximum);
            }
            if (m_dbPosUpdate) {
                // A GetGender value above 0 is male; it is used only when the gender is known.
                const BOOL male = face.GetGender() > 0 ? TRUE : FALSE;
                const auto counter = [&](int type, int value, const char* text) {
                    std::vector<VariantValue> parameters = {
                        VariantValue::I4(channel),    VariantValue::I4(m_id),
                        VariantValue::I4(type),       VariantValue::Text(firstSeen),
                        VariantValue::Text(lastSeen), VariantValue::I4(value),
                        VariantValue::Text(text),     VariantValue::I4(m_posPrivate ? 1 : 0),
                    };
                    database->AsyncExecute(kCounterSql, std::move(parameters), kQueueMaximum);
                };
                // Only what is known is counted.
                if (genderKnown) {
                    counter(male ? kMaleCounterType : kFemaleCounterType, 1, male ? "Male" : "Female");
                }
                if (ageKnown) {
                    counter(kAgeCounterType, TruncateToInt(face.GetAverageAge()), "Age");
                }
            }
            // Held until the end of this block, guarding m_reported and m_finishedCount against
            // Evaluate.
            std::lock_guard<std::mutex> guard(m_ruleLock);
            std::unique_ptr<CVAFace> listed = face.Clone();
            // The listed time starts the kReportedMs (15 s) window, after which Evaluate drops the
            // face.
            listed->SetListed(now);
            m_reported->AddTail(std::move(listed));
            ++m_finishedCount;
        }
        // Runs for every finished face, whether it was written or not.
        m_tracked->RemoveById(face.GetId());
    }
}

void CVAFaceRule::WriteMinuteCounter()
{
    const CDateTimeMs now = LocalNow();
    SYSTEMTIME fields{};
    // Fires only at second 0 of a minute and at least 1000 ms after the last mark, so repeated
    // calls within that second write once.
    if (now.DiffMs(m_lastMinuteMark, false) < 1000 || !now.GetAsSystemTime(fields) || fields.wSecond != 0) {
        return;
    }
    // The period runs from the last mark to now and carries the faces finished in it; the mark and
    // the count are then reset.
    InsertCounterRecord(m_lastMinuteMark, now, m_finishedCount);
    m_lastMinuteMark = now;
    m_finishedCount = 0;
}

void CVAFaceRule::Evaluate()
{
    // The whole status text is built under the rule lock, which WriteFinishedFaces shares.
    std::lock_guard<std::mutex> guard(m_ruleLock);
    if (m_tripwireDistanceEnabled && m_config != nullptr &&
        m_config->m_segmentationMethod == kDepthSkeletonMethod) {
        CString distance;
        // For example, distance 200 and threshold 20 give "[Wire Dist: 200 +/- 20]   " with the
        // fallback text.
        distance.Format(" %d +/- %d", static_cast<int>(m_tripwireDistance),
                        static_cast<int>(m_tripwireThreshold));
        m_status += "[" + LoadLangStringDefault(kWireDistanceTextId, "Wire Dist") + ":" + distance + "]   ";
    }
    const CDateTimeMs now = LocalNow();
    // Faces listed kReportedMs or more ago are dropped first, so only the last 15 s of reported
    // faces appear.
    for (int r = 0; r < m_reported->GetCount();) {
        if (now.DiffMs(m_reported->GetAt(r).GetListed(), false) >= kReportedMs) {
            m_reported->RemoveAt(r);
        } else {
            ++r;
        }
    }
    for (int r = 0; r < m_reported->GetCount(); ++r) {
        const CVAFace& face = m_reported->GetAt(r);
        CString gender;
        if (!face.IsGenderKnown()) {
            gender = LoadLangStringDefault(TextId::UnknownFilter);
        } else if (face.GetGender() > 0) {
            gender = LoadLangStringDefault(kMaleTextId, "Male");
        } else {
            gender = LoadLangStringDefault(kFemaleTextId, "Female");
        }
        CString age = kUnknownAgeText;
        if (face.IsAgeKnown()) {
            age.Format("%d", TruncateToInt(face.GetAverageAge()));
        }
        CString entry;
        // For example, a male face with an average age of 34.7 adds "Male(34) " with the fallback
        // text.
        entry.Format("%s(%s) ", gender.GetString(), age.GetString());
        m_status += entry;
    }
    // m_status is emptied after the copy, so each call starts afresh and m_description keeps the
    // last text.
    m_description = m_status;
    m_status.Empty();
}

void CVAFaceRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    // The failure text needs all three conditions: this rule saved its XML, the engine exists, and
    // the engine failed. Faces are then not drawn.
    if (m_wroteXml && m_engine != nullptr && !m_engineReady) {
        DrawOutlinedText(dc, 10, 10, LoadLangStringDefault(TextId::FaceDetectionInitFailed),
                         kFailureTextColor, -1);
        return;
    }
    m_shown->DrawLabelled(dc, rect);
    m_rejected->DrawWhite(dc, rect);
    // Debug drawing, set from IsDebug, adds head regions in depth mode and the missing faces'
    // search regions otherwise.
    if (m_debugDrawing > 0) {
        if (IsDepthMode()) {
            m_shown->DrawHeadRegions(dc, rect);
        } else {
            m_missing->DrawSearchRegions(dc, rect);
        }
    }
}

std::unique_ptr<CXmlElement> CVAFaceRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    // Remembers whether the last exchange was a save; Draw uses this to decide on the failure
    // text.
    m_wroteXml = save;
    if (save) {
        auto created = std::make_unique<CXmlElement>("Data");
        // Only the shown faces are saved; a reader gets them back into m_shown, which Draw paints.
        created->AddChild(m_shown->XmlExchange(TRUE, nullptr));
        return created;
    }
    if (element != nullptr) {
        if (auto faces = element->FindChild("FaceDataSet")) {
            m_shown->XmlExchange(FALSE, faces.get());
        }
    }
    return nullptr;
}
