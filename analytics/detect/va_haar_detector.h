// The Haar-cascade face detector of a channel (the Viola-Jones method) and its helpers.
//
// CVAHaarDetector reads its cascade from "D:\Projects\FaceDetection\data\haar.txt" (a drive path,
// kept under the platform's drive prefix; the format is described in va_haar_cascade.h). Process
// searches the context's current grey picture upside down (the cascade's rectangles are turned
// over to match) at a series of scales, each 1.12 times the last, between a minimum and a maximum
// face width taken from the picture's size; at each scale a sparse grid of window positions meets
// the stages until few survive, then the neighbours of the survivors meet the remaining stages.
// Every window left is a detection; detections of similar position and size gather in clusters
// (CVADetectionClusters), and DrawFaces draws one square per cluster. Without a cascade (missing or
// malformed file) nothing is ever detected and nothing is reported.
//
// CVAGrayImage is the buffer of its working pictures: rows 4-byte aligned, typed elements.
#pragma once

#include "analytics/detect/va_haar_cascade.h"
#include "analytics/model/va_component.h"
#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

// Element type codes of CVAGrayImage: bits 3 to 7 give the bytes of an element (code >> 3 & 31),
// 0x100 marks signed or real types, 0x400 complex ones (two elements).
enum VAGrayType : int {
    kVAGray8u = 8,
    kVAGray16u = 16,
    kVAGray32u = 32,
    kVAGray8s = 264,
    kVAGray16s = 272,
    kVAGray32s = 288,
    kVAGray64s = 320,
    kVAGray32f = 544,
    kVAGray64f = 576,
    kVAGray8sc = 1288,
    kVAGray16sc = 1296,
    kVAGray32sc = 1312,
    kVAGray64sc = 1344,
    kVAGray32fc = 1568,
    kVAGray64fc = 1600,
};

class CVAGrayImage {
public:
    // The largest pixel block an image may have.
    static constexpr size_t kMaxBlockBytes = size_t{1} << 30;

    CVAGrayImage() = default;
    ~CVAGrayImage();
    CVAGrayImage(const CVAGrayImage&) = delete;
    CVAGrayImage& operator=(const CVAGrayImage&) = delete;

    // Allocates a zeroed block for the size and layout (the old one is freed). False, leaving the
    // image empty, for sizes below 1, channel counts outside 1 to 4, element sizes of 0, or a block
    // above kMaxBlockBytes.
    BOOL Create(int width, int height, int channels, int type, BOOL planar);
    // A smaller area in the same block (the stride follows the new width): only when both sides are
    // positive and width x height is below the current area.
    BOOL Shrink(int width, int height);
    // A copy of other's layout and pixels.
    BOOL Copy(const CVAGrayImage& other);
    void Free();

    // Row length in bytes, rounded up to a multiple of 4.
    static int GetStrideFor(int width, int channels, int type, BOOL planar);
    // "8u", "16u", "32u", "8s", "16s", "32s", "64s", "32f", "64f", "8sc", "16sc", "32sc", "64sc", "32fc",
    // "64fc"; empty for any other code.
    static CString GetTypeName(int type);
    // "C" (interleaved) or "P" (planar) and the channel count for 1 to 3 channels; "AC4" or "AP4"
    // for 4; empty for others.
    static CString GetLayoutName(int channels, BOOL planar);

    BYTE* GetBits() const { return m_block.get(); }
    template <typename T> T* Row(int y) const
    {
        return reinterpret_cast<T*>(m_block.get() + static_cast<ptrdiff_t>(y) * m_stride);
    }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetStride() const { return m_stride; }
    int GetType() const { return m_type; }
    int GetChannels() const { return m_channels; }
    BOOL IsPlanar() const { return m_planar; }
    size_t GetBlockSize() const { return m_blockSize; }
    BOOL IsOwner() const { return m_owner; }

private:
    struct BlockDelete {
        void operator()(BYTE* block) const;
    };

    int m_width = 0;
    int m_height = 0;
    int m_type = 0;
    int m_channels = 0;
    BOOL m_planar = FALSE;
    int m_stride = 0;
    size_t m_blockSize = 0;
    std::unique_ptr<BYTE, BlockDelete> m_block;
    BOOL m_owner = TRUE;
};

// Clusters of detections: each holds its members' centres and sizes.
class CVADetectionClusters {
public:
    // Capacity max(capacity, 10), no clusters, clean.
    explicit CVADetectionClusters(int capacity);

    // k < 0: a new cluster at the end holding the detection (the table grows by 10 when full);
    // 0 <= k < count: the detection joins cluster k (its member arrays grow by 20 when full); larger k
    // does nothing.
    void Add(int k, int x, int y, int size);
    // Marks cluster k (0 <= k < count) and clears the clean flag.
    void Mark(int k);
    // When not clean: the first marked cluster takes the members of every later marked one, in
    // cluster order, and those go; the others close up in order; no marks; clean.
    void MergeMarked();

    // The clustering rule: the detection joins the first cluster with a similar member, every other
    // cluster with a similar member merges into that one, or it starts a new cluster. Two detections
    // are similar when their centres are at most distancePercent of the larger size apart and the
    // larger size is at most the smaller times 1 + sizeTolerancePercent / 100.
    void AddDetection(int x, int y, int size, float distancePercent, float sizeTolerancePercent);
    static bool AreSimilar(int x1, int y1, int size1, int x2, int y2, int size2, float distancePercent,
                           float sizeTolerancePercent);

    int GetCount() const { return static_cast<int>(m_clusters.size()); }
    int GetCapacity() const { return m_capacity; }
    BOOL IsClean() const { return m_clean; }
    int GetMemberCount(int k) const;
    int GetMemberCapacity(int k) const;
    BOOL IsMarked(int k) const;
    // Member i of cluster k (0 for indexes outside the table).
    int GetX(int k, int i) const;
    int GetY(int k, int i) const;
    int GetSize(int k, int i) const;

private:
    struct Cluster {
        std::vector<int> x;
        std::vector<int> y;
        std::vector<int> size;
        int capacity = 0;
        BOOL marked = FALSE;
        // The members' extent, which lets a search pass over clusters no detection near it can join.
        int minX = 0;
        int maxX = 0;
        int minY = 0;
        int maxY = 0;
        int minSize = 0;
        int maxSize = 0;
    };
    static bool MayHoldSimilar(const Cluster& cluster, int x, int y, int size, float distancePercent,
                               float sizeTolerancePercent);
    void Append(Cluster& cluster, int x, int y, int size);
    bool Holds(int k, int i) const;

    std::vector<Cluster> m_clusters;
    int m_capacity = 10;
    BOOL m_clean = TRUE;
};

class CVAHaarDetector : public CVAComponent {
public:
    // The built-in cascade path and the rules of the search.
    static constexpr const char* kCascadePath = "D:\\Projects\\FaceDetection\\data\\haar.txt";

    explicit CVAHaarDetector(CVAContext* context);
    ~CVAHaarDetector() override;

    // Sets the search values, reads the cascade file and prepares it; false (no cascade) when the
    // file is missing or malformed or its window is no more than twice the border.
    BOOL LoadCascade();
    // Detects faces in the context's current grey picture (the first W x H bytes of the picture,
    // which must have the component's size) into new clusters.
    void Process() override;
    // The same for a W x H grey picture given with its row step.
    void Detect(const BYTE* pixels, int step);
    // One square per cluster, mapped from the picture into the rectangle, with the DC's pen and
    // brush.
    void DrawFaces(HDC dc, const RECT* rect) const;
    // The square of cluster k in picture coordinates (left, top, right, bottom); false for k outside
    // the clusters.
    BOOL GetFaceRect(int k, RECT* square) const;
    // The square of a cluster with the mean centre (x, y) and mean size in the searched (upside-down,
    // pre-scaled) picture, in the coordinates of a picture of the given height.
    static RECT MakeFaceSquare(float x, float y, float size, float prescale, int height);

    BOOL HasCascade() const { return m_cascadeLoaded; }
    const CString& GetCascadePath() const { return m_cascadePath; }
    const CVADetectionClusters* GetClusters() const { return m_clusters.get(); }
    int GetMinFaceWidth() const { return m_minFaceWidth; }
    int GetMaxFaceWidth() const { return m_maxFaceWidth; }
    float GetPrescale() const { return m_prescale; }
    // The scales the last search examined.
    int GetScaleCount() const { return m_scaleCount; }
    int GetWindowWidth() const { return m_windowWidth; }
    int GetWindowHeight() const { return m_windowHeight; }

private:
    struct StageEntry {
        float threshold;
        std::unique_ptr<CVAHaarStageClassifier> classifier;
    };
    // The face size limits and the pre-scale factor for the picture size.
    void ComputeFaceLimits();
    // One scale of the search over the current picture (width x height); false when a step fails.
    bool SearchScale(const CVAGrayImage& picture, int width, int height, float scale);
    bool SearchStrip(const CVAGrayImage& picture, int width, int firstRow, int rows, int positionsX);
    void ComputeNorm(int firstRow, int rows, int positionsX);
    void ApplyStages(size_t first, size_t last, int firstRow, int rows, int positionsX, int* positive);
    void Prepare(const VAHaarCascade& cascade);
    void FreeCascade();

    std::unique_ptr<CVADetectionClusters> m_clusters;
    float m_scaleFactor = 1.0f; // the scale being searched
    float m_prescale = 1.0f;
    int m_border = 1;
    int m_minFaceWidth = 999999;
    int m_maxFaceWidth = 999999;
    float m_minFacePercent = 6.0f;
    float m_maxFacePercent = 18.0f;
    float m_scaleStep = 1.12f;
    float m_groupDistancePercent = 40.0f;
    float m_groupSizePercent = 0.0f;
    CString m_cascadePath;
    int m_filterRadius = 3;
    int m_gridStep = 4;

    int m_windowWidth = 0;
    int m_windowHeight = 0;
    int m_classifierCount = 0;
    int m_rectCount = 0;
    std::vector<StageEntry> m_stages;
    int m_classifierWidth = 0;
    int m_classifierHeight = 0;
    int m_positive = 0;
    BOOL m_cascadeLoaded = FALSE;
    int m_scaleCount = 0;

    // Working pictures of one search.
    CVAGrayImage m_sum;
    CVAGrayImage m_squaredSum;
    CVAGrayImage m_norm;
    CVAGrayImage m_mask;
    std::vector<BYTE> m_dilateWork;
};
