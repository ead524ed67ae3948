// CVAFace: one face as the face rule knows it: identity, gender, age and five further scores
// averaged over the detections merged into it, eye positions, its box in the analysed frame, the
// times it was seen, and the pens it is drawn with. CVAFaceList: an owned list of faces of one
// context and frame size.
//
// XML: "FaceDataSet" holds one "FaceData" per face, with the integers "ID", "Gender" (1 male, -1
// female, 0 unknown), "Left", "Top", "Right", "Bottom" (the box in frame pixels) and the floats
// "Age" (the last age value, negative when unknown), "LeftEyeX" and "RightEyeX". Sums, sample counts, eye y
// values, times and the previous box are not carried: a face read from XML has no samples, so only its last
// values mean something.
#pragma once

#include "core/date_time_ms.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/cstring.h"

#include <memory>
#include <vector>

class CVAContext;
class CXmlElement;

class CVAFace {
public:
    static constexpr COLORREF kLabelledColor = 0x000202FF;
    static constexpr COLORREF kSearchColor = 0x0000FF00;
    static constexpr COLORREF kWhiteColor = 0x00FFFFFF;
    static constexpr COLORREF kLabelledTextColor = 0x0000FF00;

    CVAFace(CVAContext* context, int frameWidth, int frameHeight);
    ~CVAFace();

    CVAFace(const CVAFace&) = delete;
    CVAFace& operator=(const CVAFace&) = delete;

    // ID 0, gender -1, every value, sum, eye, box, previous box, centre and the sample count 0;
    // the times and the head region stay.
    void Reset();
    // A new face of the same context and frame size with a copy of every value and its own pens.
    std::unique_ptr<CVAFace> Clone() const;

    // Genders: 1 male, -1 female, 0 when the face-analysis library could not tell.
    static constexpr int kMale = 1;
    static constexpr int kFemale = -1;
    static constexpr int kUnknownGender = 0;
    // The text shown for a gender or an age that is unknown.
    static constexpr const char* kUnknownText = "Unknown";

    void SetId(int id) { m_id = id; }
    int GetId() const { return m_id; }
    void SetGender(int gender) { m_gender = gender; }
    int GetGender() const { return m_gender; }
    BOOL IsGenderKnown() const { return m_gender != kUnknownGender ? TRUE : FALSE; }
    void AddSample() { ++m_samples; }
    unsigned GetSamples() const { return m_samples; }

    // An age the library could not tell is negative (or NaN).
    static BOOL IsKnownAge(float age) { return age >= 0.0f ? TRUE : FALSE; }
    // A known age: last value = v, sum += v. An unknown one adds nothing to the average and is
    // kept as the last value only while the face has no known age, so that the face reads as
    // of unknown age until one is known.
    void AddAge(float v);
    // Last value = v, sum += v.
    void AddScore(int score, float v); // score 1 to 5
    float GetLastAge() const { return m_values[0].last; }
    // Whether the face has an age: its last age value is a known one.
    BOOL IsAgeKnown() const { return IsKnownAge(m_values[0].last); }
    // The average of the known ages merged in; 0 without samples or without a known age.
    float GetAverageAge() const;
    // sum / samples, 0 without samples.
    float GetAverageScore(int score) const; // score 1 to 5

    void SetEyes(float leftX, float leftY, float rightX, float rightY);
    float GetLeftEyeX() const { return m_leftEyeX; }
    float GetLeftEyeY() const { return m_leftEyeY; }
    float GetRightEyeX() const { return m_rightEyeX; }
    float GetRightEyeY() const { return m_rightEyeY; }
    // |trunc(left eye x) - trunc(right eye x)|, at most INT_MAX.
    int GetEyeDistance() const;

    // The previous box becomes the current one (or the new one on a face without samples); the
    // centre moves to the new box's centre.
    void SetBox(const RECT& box);
    const RECT& GetBox() const { return m_box; }
    const RECT& GetPreviousBox() const { return m_previousBox; }
    POINT GetCentre() const { return m_centre; }
    // Three box widths wide around the centre, from one and a half box heights above it to three
    // heights below.
    RECT GetSearchRegion() const;
    // Moves the centre by the last box displacement, vertically by one and a half times it.
    void Predict();
    void SetHeadRegion(const RECT& region) { m_headRegion = region; }
    const RECT& GetHeadRegion() const { return m_headRegion; }

    void SetFirstSeen(const CDateTimeMs& time) { m_firstSeen = time; }
    const CDateTimeMs& GetFirstSeen() const { return m_firstSeen; }
    void SetLastSeen(const CDateTimeMs& time) { m_lastSeen = time; }
    const CDateTimeMs& GetLastSeen() const { return m_lastSeen; }
    void SetListed(const CDateTimeMs& time) { m_listed = time; }
    const CDateTimeMs& GetListed() const { return m_listed; }

    // "ID:%ld Gender:%s Age:%s Eyes Distance:%d" with "Male" for a gender above 0, "Female" below
    // 0, "Unknown" for 0, and the last age as "%.2f" ("Unknown" when it is not known).
    CString GetLabel() const;

    // Each draws the style's rectangle into the window rectangle (frame coordinates scaled to it);
    // nothing when the frame width or height is 0.
    // The box in the labelled pen with the label in green.
    void DrawLabelled(HDC dc, const RECT* rect) const;
    // The box and the label in white.
    void DrawWhite(HDC dc, const RECT* rect) const;
    // The search region in green.
    void DrawSearchRegion(HDC dc, const RECT* rect) const;
    // The head region in green.
    void DrawHeadRegion(HDC dc, const RECT* rect) const;

    // Save set: a new "FaceData" element. Clear: reads element when it is a "FaceData" element
    // and returns null either way.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

private:
    struct AveragedValue {
        float last = 0.0f;
        float sum = 0.0f;
        void Add(float v)
        {
            last = v;
            sum += v;
        }
    };

    float Average(int index) const;
    BOOL MapToWindow(const RECT& frameRect, const RECT* window, RECT* out) const;
    void DrawRect(HDC dc, const RECT* window, const RECT& frameRect, HPEN pen,
                  const COLORREF* labelColor) const;

    int m_id = 0;
    int m_gender = -1;
    AveragedValue m_values[6]; // age, then scores 1 to 5
    float m_leftEyeX = 0.0f;
    float m_leftEyeY = 0.0f;
    float m_rightEyeX = 0.0f;
    float m_rightEyeY = 0.0f;
    RECT m_box = {0, 0, 0, 0};
    RECT m_previousBox = {0, 0, 0, 0};
    POINT m_centre = {0, 0};
    unsigned m_samples = 0;
    unsigned m_ageSamples = 0; // the samples that gave a known age
    CDateTimeMs m_firstSeen;
    CDateTimeMs m_lastSeen;
    RECT m_headRegion = {0, 0, 0, 0};
    CDateTimeMs m_listed;
    CVAContext* m_context;
    int m_frameWidth;
    int m_frameHeight;
    HPEN m_labelledPen = nullptr;
    HPEN m_searchPen = nullptr;
    HPEN m_whitePen = nullptr;
};

class CVAFaceList {
public:
    // The most faces read from one "FaceDataSet"; further "FaceData" children are ignored.
    static constexpr int kMaxReadFaces = 256;

    CVAFaceList(CVAContext* context, int frameWidth, int frameHeight);

    int GetCount() const { return static_cast<int>(m_faces.size()); }
    CVAFace& GetAt(int index) const { return *m_faces[static_cast<size_t>(index)]; }
    // The first face with the ID, or null.
    CVAFace* FindById(int id) const;
    // Deletes the first face with the ID (nothing when there is none).
    void RemoveById(int id);
    void RemoveAll() { m_faces.clear(); }
    void AddTail(std::unique_ptr<CVAFace> face) { m_faces.push_back(std::move(face)); }
    // Takes the face at the index out of the list and hands it over.
    std::unique_ptr<CVAFace> Detach(int index);
    // Deletes the face at the index.
    void RemoveAt(int index) { Detach(index); }

    // The face drawing of that style for every face in list order.
    void DrawLabelled(HDC dc, const RECT* rect) const;
    void DrawWhite(HDC dc, const RECT* rect) const;
    void DrawSearchRegions(HDC dc, const RECT* rect) const;
    void DrawHeadRegions(HDC dc, const RECT* rect) const;

    // For every face of this list whose ID the other list lacks: ArchiveFace.
    void ArchiveMissing(const CVAFaceList& other, CVAFaceList& watchList, CVAFaceList& doneList) const;
    // A face not yet watched goes to the watch list as a copy, the face and the copy last seen now
    // (the local clock). A watched one whose last seen is more than 5000 ms ago is done: a copy goes
    // to the done list and the watch list lets it go. The face itself stays in its own list.
    static void ArchiveFace(CVAFace& face, CVAFaceList& watchList, CVAFaceList& doneList);

    // Save set: a new "FaceDataSet" with one "FaceData" per face. Clear: replaces the faces by
    // those of the element's "FaceData" children (others are skipped); returns null.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

private:
    void DrawEach(void (CVAFace::*draw)(HDC, const RECT*) const, HDC dc, const RECT* rect) const;

    CVAContext* m_context;
    int m_frameWidth;
    int m_frameHeight;
    std::vector<std::unique_ptr<CVAFace>> m_faces;
};
