/*
 * Finds faces in the context's current picture with the prepared Haar cascade and groups the hits.
 * CVAGrayImage is the aligned, zero-filled buffer for working pictures and integral images, and
 * CVADetectionClusters gathers window hits into clusters of nearby detections of similar size.
 * Each frame is flipped, shrunk once so the smallest face fits the cascade window, then shrunk
 * step by step. At each scale, SearchScale splits the positions into strips, and SearchStrip
 * builds integral images and deviations for each strip and runs the stages sparsely and then
 * densely. Surviving positions join the clusters, which GetFaceRect and DrawFaces map back to
 * frame coordinates.
 */
#include "analytics/detect/va_haar_detector.h"

#include "analytics/image/va_integral_ops.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The strips of the search hold about this many pixels, which keeps their integral images small.
constexpr int kStripPixels = 131072;
// The sparse pass ends when a stage leaves fewer than this share of a strip's positions.
constexpr float kDenseShare = 0.001f;

} // namespace

// ---- CVAGrayImage ----

void CVAGrayImage::BlockDelete::operator()(BYTE* block) const
{
    ::operator delete[](block, std::align_val_t{16});
}

CVAGrayImage::~CVAGrayImage() = default;

// The element size is (type >> 3) & 31 bytes, times the channel count unless planar, times 2 when
// bit 0x400 is set, and each row is rounded up to a multiple of 4. For 1 byte, 3 interleaved
// channels and width 5, this gives 15, rounded to 16. A row beyond int range yields 0, which
// Create treats as failure.
int CVAGrayImage::GetStrideFor(int width, int channels, int type, BOOL planar)
{
    long long bytes = (type >> 3) & 31;
    if (!planar) {
        bytes *= channels;
    }
    if ((type & 0x400) != 0) {
        bytes *= 2;
    }
    const long long row = (bytes * width + 3) / 4 * 4;
    return row > INT_MAX || row < 0 ? 0 : static_cast<int>(row);
}

BOOL CVAGrayImage::Create(int width, int height, int channels, int type, BOOL planar)
{
    // Any earlier block is released first, so a failed Create leaves an empty image rather than
    // the old one.
    Free();
    if (width < 1 || height < 1 || channels < 1 || channels > 4) {
        return FALSE;
    }
    const int stride = GetStrideFor(width, channels, type, planar);
    if (stride <= 0) {
        return FALSE;
    }
    const size_t planes = planar ? static_cast<size_t>(channels) : 1;
    const size_t block = static_cast<size_t>(stride) * static_cast<size_t>(height);
    // Dividing the limit, rather than multiplying the size, keeps the test itself from
    // overflowing; kMaxBlockBytes caps the whole allocation across all planes.
    if (block > kMaxBlockBytes / planes) {
        return FALSE;
    }
    const size_t size = block * planes;
    // The block is 16-byte aligned. The nothrow form turns an allocation failure into FALSE
    // instead of an exception, and BlockDelete releases the block with the matching aligned
    // delete.
    BYTE* bits = static_cast<BYTE*>(::operator new[](size, std::align_val_t{16}, std::nothrow));
    if (bits == nullptr) {
        return FALSE;
    }
    std::memset(bits, 0, size);
    m_block.reset(bits);
    m_width = width;
    m_height = height;
    m_channels = channels;
    m_type = type;
    m_planar = planar;
    m_stride = stride;
    m_blockSize = size;
    m_owner = TRUE;
    return TRUE;
}

BOOL CVAGrayImage::Shrink(int width, int height)
{
    // Only a strictly smaller area is accepted. The block and its bytes stay; only the width,
    // height and stride change, so rows are not moved.
    if (m_block == nullptr || width <= 0 || height <= 0 ||
        static_cast<long long>(width) * height >= static_cast<long long>(m_width) * m_height) {
        return FALSE;
    }
    // A narrower area can still need longer rows (4-byte rounding): it must fit the block.
    const int stride = GetStrideFor(width, m_channels, m_type, m_planar);
    const size_t planes = m_planar ? static_cast<size_t>(m_channels) : 1;
    if (stride <= 0 || static_cast<size_t>(stride) * static_cast<size_t>(height) * planes > m_blockSize) {
        return FALSE;
    }
    m_width = width;
    m_height = height;
    m_stride = stride;
    return TRUE;
}

BOOL CVAGrayImage::Copy(const CVAGrayImage& other)
{
    // A self-copy succeeds only when the image holds a block, and an empty source empties this
    // image too.
    if (&other == this) {
        return m_block != nullptr;
    }
    if (other.m_block == nullptr) {
        Free();
        return FALSE;
    }
    if (!Create(other.m_width, other.m_height, other.m_channels, other.m_type, other.m_planar)) {
        return FALSE;
    }
    std::memcpy(m_block.get(), other.m_block.get(), std::min(m_blockSize, other.m_blockSize));
    return TRUE;
}

// Channels, type and layout are kept; only the block and the sizes are cleared.
void CVAGrayImage::Free()
{
    m_block.reset();
    m_width = 0;
    m_height = 0;
    m_stride = 0;
    m_blockSize = 0;
}

CString CVAGrayImage::GetTypeName(int type)
{
    // An unknown type gives an empty name.
    switch (type) {
    case kVAGray8u:
        return "8u";
    case kVAGray16u:
        return "16u";
    case kVAGray32u:
        return "32u";
    case kVAGray8s:
        return "8s";
    case kVAGray16s:
        return "16s";
    case kVAGray32s:
        return "32s";
    case kVAGray64s:
        return "64s";
    case kVAGray32f:
        return "32f";
    case kVAGray64f:
        return "64f";
    case kVAGray8sc:
        return "8sc";
    case kVAGray16sc:
        return "16sc";
    case kVAGray32sc:
        return "32sc";
    case kVAGray64sc:
        return "64sc";
    case kVAGray32fc:
        return "32fc";
    case kVAGray64fc:
        return "64fc";
    default:
        return "";
    }
}

CString CVAGrayImage::GetLayoutName(int channels, BOOL planar)
{
    const char* letter = planar ? "P" : "C";
    CString name;
    // Channel counts 1 to 3 give names such as C3 or P1, a count of 4 gives AC4 or AP4, and any
    // other count gives an empty name.
    if (channels >= 1 && channels <= 3) {
        name.Format("%s%d", letter, channels);
    } else if (channels == 4) {
        name.Format("A%s4", letter);
    }
    return name;
}

// ---- CVADetectionClusters ----

CVADetectionClusters::CVADetectionClusters(int capacity) : m_capacity(std::max(capacity, 10))
{
    // At least 10 clusters are reserved. Add grows the capacity in steps of 10 when the count
    // reaches it, so the capacity never limits how many clusters exist.
    m_clusters.reserve(static_cast<size_t>(m_capacity));
}

// The first member sets the cluster's bounding box and size range, and later members widen them;
// MayHoldSimilar uses these bounds for its quick rejection.
void CVADetectionClusters::Append(Cluster& cluster, int x, int y, int size)
{
    // The member arrays count their capacity in steps of 20; the vectors themselves grow
    // geometrically, so that a cluster of many thousand members is not copied at every step.
    if (static_cast<int>(cluster.x.size()) == cluster.capacity) {
        cluster.capacity += 20;
    }
    if (cluster.x.empty()) {
        cluster.minX = cluster.maxX = x;
        cluster.minY = cluster.maxY = y;
        cluster.minSize = cluster.maxSize = size;
    } else {
        cluster.minX = std::min(cluster.minX, x);
        cluster.maxX = std::max(cluster.maxX, x);
        cluster.minY = std::min(cluster.minY, y);
        cluster.maxY = std::max(cluster.maxY, y);
        cluster.minSize = std::min(cluster.minSize, size);
        cluster.maxSize = std::max(cluster.maxSize, size);
    }
    cluster.x.push_back(x);
    cluster.y.push_back(y);
    cluster.size.push_back(size);
}

bool CVADetectionClusters::MayHoldSimilar(const Cluster& cluster, int x, int y, int size,
                                          float distancePercent, float sizeTolerancePercent)
{
    if (cluster.x.empty()) {
        return false;
    }
    // No member is similar when the detection lies beyond the reach of the largest size from every
    // member, or its size is out of ratio with every member's (a margin covers rounding).
    const double largest = std::max(size, cluster.maxSize);
    // With a distance of 40 percent and a largest size of 48, a detection more than 40 x 48 / 100
    // + 1 = 20.2 pixels outside the members' box on either axis cannot match.
    const double reach = std::fabs(static_cast<double>(distancePercent)) * largest / 100.0 + 1.0;
    if (x < cluster.minX - reach || x > cluster.maxX + reach || y < cluster.minY - reach ||
        y > cluster.maxY + reach) {
        return false;
    }
    const double ratio = 1.0 + static_cast<double>(sizeTolerancePercent) / 100.0 + 1e-3;
    // The size test mirrors AreSimilar's ratio with slack added, so this filter never rejects a
    // cluster in which AreSimilar would find a match, up to rounding.
    return !(size > cluster.maxSize * ratio + 1.0) && !(cluster.minSize > size * ratio + 1.0);
}

// A negative k opens a new cluster at the end, a valid k appends to that cluster, and any other k
// is ignored.
void CVADetectionClusters::Add(int k, int x, int y, int size)
{
    if (k < 0) {
        if (GetCount() == m_capacity) {
            m_capacity += 10;
        }
        m_clusters.emplace_back();
        Append(m_clusters.back(), x, y, size);
    } else if (k < GetCount()) {
        Append(m_clusters[static_cast<size_t>(k)], x, y, size);
    }
}

void CVADetectionClusters::Mark(int k)
{
    if (k >= 0 && k < GetCount()) {
        m_clusters[static_cast<size_t>(k)].marked = TRUE;
        m_clean = FALSE;
    }
}

// Marked clusters are poured into the first marked one in list order. target starts past any
// possible kept index, meaning no receiver yet, and becomes that cluster's new index once it is
// kept. Unmarked clusters keep their relative order, and every kept cluster leaves unmarked.
void CVADetectionClusters::MergeMarked()
{
    if (m_clean) {
        return;
    }
    size_t target = m_clusters.size();
    std::vector<Cluster> kept;
    kept.reserve(static_cast<size_t>(m_capacity));
    for (Cluster& cluster : m_clusters) {
        if (cluster.marked && target < kept.size()) {
            Cluster& receiver = kept[target];
            for (size_t i = 0; i < cluster.x.size(); ++i) {
                Append(receiver, cluster.x[i], cluster.y[i], cluster.size[i]);
            }
            continue;
        }
        if (cluster.marked) {
            target = kept.size();
        }
        cluster.marked = FALSE;
        kept.push_back(std::move(cluster));
    }
    m_clusters = std::move(kept);
    m_clean = TRUE;
}

// Centres must lie within distancePercent of the larger size, compared squared, and the larger
// size may be at most 1 + sizeTolerancePercent / 100 times the smaller. With the detector's
// settings, sizes 24 and 48 pass (48 <= 24 x 2.07), and at size 48 centres may be 19.2 pixels
// apart.
bool CVADetectionClusters::AreSimilar(int x1, int y1, int size1, int x2, int y2, int size2,
                                      float distancePercent, float sizeTolerancePercent)
{
    const int larger = std::max(size1, size2);
    const int smaller = std::min(size1, size2);
    const double dx = static_cast<double>(x1) - x2;
    const double dy = static_cast<double>(y1) - y2;
    const float reach = distancePercent * static_cast<float>(larger) / 100.0f;
    return dx * dx + dy * dy <= static_cast<double>(reach) * reach &&
           static_cast<float>(larger) <= static_cast<float>(smaller) * (1.0f + sizeTolerancePercent / 100.0f);
}

void CVADetectionClusters::AddDetection(int x, int y, int size, float distancePercent,
                                        float sizeTolerancePercent)
{
    int first = -1;
    for (int k = 0; k < GetCount(); ++k) {
        const Cluster& cluster = m_clusters[static_cast<size_t>(k)];
        // The cheap bounding test runs first. Only clusters that may match are scanned member by
        // member, and a single matching member settles the cluster.
        if (!MayHoldSimilar(cluster, x, y, size, distancePercent, sizeTolerancePercent)) {
            continue;
        }
        // Newest members first: detections arrive in raster order, so a neighbour is found at once.
        for (size_t i = cluster.x.size(); i-- > 0;) {
            if (AreSimilar(x, y, size, cluster.x[i], cluster.y[i], cluster.size[i], distancePercent,
                           sizeTolerancePercent)) {
                if (first < 0) {
                    first = k;
                } else {
                    Mark(k);
                }
                break;
            }
        }
    }
    if (first < 0) {
        Add(-1, x, y, size);
        return;
    }
    // first is the lowest index among the matching clusters, so after Mark(first) MergeMarked
    // keeps it as the receiver. A detection matching clusters 1 and 3 joins cluster 1, cluster 3's
    // members follow it there, and the list has one cluster fewer.
    Add(first, x, y, size);
    if (!m_clean) {
        Mark(first);
        MergeMarked();
    }
}

bool CVADetectionClusters::Holds(int k, int i) const
{
    // The accessors return 0, or FALSE, for any index out of range instead of failing.
    return k >= 0 && k < GetCount() && i >= 0 &&
           i < static_cast<int>(m_clusters[static_cast<size_t>(k)].x.size());
}

int CVADetectionClusters::GetMemberCount(int k) const
{
    return k >= 0 && k < GetCount() ? static_cast<int>(m_clusters[static_cast<size_t>(k)].x.size()) : 0;
}

int CVADetectionClusters::GetMemberCapacity(int k) const
{
    return k >= 0 && k < GetCount() ? m_clusters[static_cast<size_t>(k)].capacity : 0;
}

BOOL CVADetectionClusters::IsMarked(int k) const
{
    return k >= 0 && k < GetCount() ? m_clusters[static_cast<size_t>(k)].marked : FALSE;
}

int CVADetectionClusters::GetX(int k, int i) const
{
    return Holds(k, i) ? m_clusters[static_cast<size_t>(k)].x[static_cast<size_t>(i)] : 0;
}

int CVADetectionClusters::GetY(int k, int i) const
{
    return Holds(k, i) ? m_clusters[static_cast<size_t>(k)].y[static_cast<size_t>(i)] : 0;
}

int CVADetectionClusters::GetSize(int k, int i) const
{
    return Holds(k, i) ? m_clusters[static_cast<size_t>(k)].size[static_cast<size_t>(i)] : 0;
}

// ---- CVAHaarDetector ----

CVAHaarDetector::CVAHaarDetector(CVAContext* context) : CVAComponent(context), m_cascadePath("haar.txt")
{
    // An unreadable or unusable cascade leaves the detector unloaded, and Detect then finds
    // nothing.
    LoadCascade();
}

CVAHaarDetector::~CVAHaarDetector() = default;

void CVAHaarDetector::FreeCascade()
{
    m_stages.clear();
    m_windowWidth = 0;
    m_windowHeight = 0;
    m_classifierCount = 0;
    m_rectCount = 0;
    m_classifierWidth = 0;
    m_classifierHeight = 0;
    m_cascadeLoaded = FALSE;
}

BOOL CVAHaarDetector::LoadCascade()
{
    // The search settings are set before the cascade is freed and read, so they hold even when
    // loading fails.
    m_border = 1;
    m_minFacePercent = 6.0f;
    m_maxFacePercent = 18.0f;
    m_scaleStep = 1.12f;
    m_groupDistancePercent = 40.0f;
    // (1.2^4 - 0.9999) x 100 in single precision: a size may be up to about 2.07 times another.
    const float grow = 1.2f * 1.2f * 1.2f * 1.2f;
    m_groupSizePercent = (grow - 0.9999f) * 100.0f;
    m_filterRadius = 3;
    m_gridStep = 4;
    FreeCascade();
    m_cascadePath = kCascadePath;
    VAHaarCascade cascade;
    if (!LoadHaarCascadeFile(m_cascadePath.GetString(), &cascade)) {
        return FALSE;
    }
    // The weights are taken over the normalisation window inside the border: a window of no more
    // than twice the border has none.
    if (cascade.windowWidth <= 2 * m_border || cascade.windowHeight <= 2 * m_border) {
        return FALSE;
    }
    Prepare(cascade);
    return TRUE;
}

void CVAHaarDetector::Prepare(const VAHaarCascade& cascade)
{
    m_windowWidth = cascade.windowWidth;
    m_windowHeight = cascade.windowHeight;
    m_classifierCount = static_cast<int>(cascade.classifiers.size());
    m_rectCount = static_cast<int>(cascade.rects.size());
    // Each weight is divided by the inner window's area, so a 24 x 24 window with border 1 scales
    // weights by 1 / 484 and features become averages over that area.
    const float weightScale =
        1.0f / static_cast<float>((m_windowWidth - 2 * m_border) * (m_windowHeight - 2 * m_border));
    // The normalisation window reaches to the border: it must fit wherever a window is judged.
    m_classifierWidth = m_windowWidth - m_border;
    m_classifierHeight = m_windowHeight - m_border;
    for (const VAHaarStageSpec& stage : cascade.stages) {
        std::vector<VAHaarRect> rects;
        std::vector<CVAHaarStageClassifier::Classifier> classifiers;
        for (int c = 0; c < stage.classifierCount; ++c) {
            const VAHaarClassifierSpec& spec =
                cascade.classifiers[static_cast<size_t>(stage.firstClassifier + c)];
            for (int r = 0; r < spec.rectCount; ++r) {
                VAHaarRect rect = cascade.rects[static_cast<size_t>(spec.firstRect + r)];
                rect.weight *= weightScale;
                // The picture is searched upside down.
                rect.y = m_windowHeight - rect.height - rect.y;
                // Flipping keeps the rectangle inside the window: in a 24-high window, y = 2 with
                // height 6 becomes 24 - 6 - 2 = 16.
                rects.push_back(rect);
            }
            classifiers.push_back({spec.rectCount, spec.threshold, spec.below, spec.above});
        }
        auto classifier = std::make_unique<CVAHaarStageClassifier>(std::move(rects), std::move(classifiers));
        // The extent grows to cover the furthest rectangle of any stage, so every stage fits at
        // each position that SearchScale counts.
        m_classifierWidth = std::max(m_classifierWidth, classifier->GetWidth());
        m_classifierHeight = std::max(m_classifierHeight, classifier->GetHeight());
        // The stage threshold is lowered by 0.0001 so that a total equal to it within float
        // rounding still passes.
        m_stages.push_back({stage.threshold - 0.0001f, std::move(classifier)});
    }
    m_cascadeLoaded = TRUE;
}

void CVAHaarDetector::Process()
{
    const CVAImage* picture = m_context != nullptr ? m_context->GetCurrentImage() : nullptr;
    // The frame must have exactly the configured size. Otherwise the previous detections are
    // dropped and the scale count reset, so GetFaceRect then reports nothing.
    if (picture == nullptr || picture->GetBuffer() == nullptr || picture->GetWidth() != m_width ||
        picture->GetHeight() != m_height) {
        m_clusters = std::make_unique<CVADetectionClusters>(10);
        m_scaleCount = 0;
        return;
    }
    // The buffer is read with a row step equal to the frame width.
    Detect(picture->GetBuffer(), m_width);
}

void CVAHaarDetector::ComputeFaceLimits()
{
    const float minPercent = std::min(m_minFacePercent, 100.0f);
    const float maxPercent = std::max(std::min(m_maxFacePercent, 100.0f), minPercent);
    const float W = static_cast<float>(m_width);
    const float H = static_cast<float>(m_height);
    // The percentages apply to whichever frame side the window fills relatively more. For a 640 x
    // 480 frame and a 24 x 24 window, 24 / 640 < 24 / 480, so the height rules: 6 percent of 480
    // is 28.8, giving a minimum of 28, and 18 percent gives 86.
    if (static_cast<float>(m_windowWidth) / W >= static_cast<float>(m_windowHeight) / H) {
        m_minFaceWidth = static_cast<int>(W * minPercent / 100.0f);
        m_maxFaceWidth = static_cast<int>(W * maxPercent / 100.0f);
    } else {
        m_minFaceWidth =
            static_cast<int>(static_cast<float>(m_windowWidth) * (H * minPercent / 100.0f) / m_windowHeight);
        m_maxFaceWidth =
            static_cast<int>(static_cast<float>(m_windowWidth) * (H * maxPercent / 100.0f) / m_windowHeight);
    }
    // The minimum stays between the window width and the frame width, and the maximum between that
    // minimum and the frame width, so the maximum is never below the minimum.
    m_minFaceWidth = std::clamp(m_minFaceWidth, m_windowWidth, m_width);
    m_maxFaceWidth = std::clamp(m_maxFaceWidth, m_minFaceWidth, m_width);
}

void CVAHaarDetector::Detect(const BYTE* pixels, int step)
{
    m_clusters = std::make_unique<CVADetectionClusters>(10);
    m_scaleCount = 0;
    // Every call starts from empty clusters and a prescale of 1, so an early return leaves no
    // detections.
    m_prescale = 1.0f;
    // A picture smaller than the window holds no window position.
    if (!m_cascadeLoaded || pixels == nullptr || m_width < m_windowWidth || m_height < m_windowHeight ||
        step < m_width) {
        return;
    }
    CVAGrayImage upsideDown;
    if (!upsideDown.Create(m_width, m_height, 1, kVAGray8u, FALSE)) {
        return;
    }
    // The search runs on a flipped copy of the frame, and MakeFaceSquare flips the results back.
    va_integral::FlipRows(pixels, step, upsideDown.GetBits(), upsideDown.GetStride(), m_width, m_height);

    ComputeFaceLimits();
    int width = m_width;
    int height = m_height;
    CVAGrayImage buffers[2];
    // The picture is shrunk once so the minimum face maps onto the window. A minimum of 28 with a
    // 24-wide window gives 28 / 24 = 1.167, so 640 x 480 becomes 548 x 411 and the maximum face
    // width 86 becomes 73.
    m_prescale = static_cast<float>(m_minFaceWidth) / static_cast<float>(m_windowWidth);
    if (m_prescale > 1.0f) {
        width = static_cast<int>(static_cast<float>(m_width) / m_prescale);
        height = static_cast<int>(static_cast<float>(m_height) / m_prescale);
        if (!buffers[0].Create(width, height, 1, kVAGray8u, FALSE) ||
            !va_integral::ResizeSuperSample(upsideDown.GetBits(), upsideDown.GetStride(), m_width, m_height,
                                            buffers[0].GetBits(), buffers[0].GetStride(), width, height)) {
            return;
        }
        m_maxFaceWidth = static_cast<int>(static_cast<float>(m_maxFaceWidth) / m_prescale);
        m_minFaceWidth = m_windowWidth;
        upsideDown.Free();
    } else {
        // A prescale at or below 1 would enlarge the picture, so the frame is searched at full
        // size instead.
        m_prescale = 1.0f;
        if (!buffers[0].Copy(upsideDown)) {
            return;
        }
        upsideDown.Free();
    }

    // Integral images with a row and a column to spare, at the working size; the stage classifiers
    // address them with one row step at every scale.
    if (!buffers[1].Create(width, height, 1, kVAGray8u, FALSE) ||
        !m_sum.Create(width + 2, height + 2, 1, kVAGray32u, FALSE) ||
        !m_squaredSum.Create(width + 2, height + 2, 1, kVAGray64s, FALSE) ||
        !m_norm.Create(width, height, 1, kVAGray32f, FALSE) ||
        !m_mask.Create(width, height, 1, kVAGray8u, FALSE)) {
        return;
    }
    // The sum stride is counted in 32-bit entries. Stages are rebound only when this step differs
    // from the one they hold, so an unchanged working width reuses the previous frame's offsets.
    const int sumStep = m_sum.GetStride() / 4;
    for (StageEntry& stage : m_stages) {
        if (stage.classifier->GetBoundStep() != sumStep) {
            stage.classifier->Bind(sumStep);
        }
    }

    float scale = 1.0f;
    int current = 0;
    int currentWidth = width;
    int currentHeight = height;
    // Scales grow by the step until the scaled window exceeds the working picture or the maximum
    // face width. In the example above, 24 x 1.12^9 = 66.6 is within 73 but 24 x 1.12^10 = 74.5 is
    // not, so 10 scales are searched.
    while (static_cast<float>(m_windowWidth) * scale <= static_cast<float>(width) &&
           static_cast<float>(m_windowHeight) * scale <= static_cast<float>(height) &&
           static_cast<float>(m_windowWidth) * scale <= static_cast<float>(m_maxFaceWidth)) {
        if (scale > 1.0f) {
            // Each later scale shrinks the previous scale's picture by one step, alternating
            // between the two buffers, so the truncation of each step accumulates.
            const int nextWidth = static_cast<int>(static_cast<float>(currentWidth) / m_scaleStep);
            const int nextHeight = static_cast<int>(static_cast<float>(currentHeight) / m_scaleStep);
            const CVAGrayImage& from = buffers[current];
            CVAGrayImage& to = buffers[1 - current];
            if (!va_integral::ResizeSuperSample(from.GetBits(), from.GetStride(), currentWidth, currentHeight,
                                                to.GetBits(), to.GetStride(), nextWidth, nextHeight)) {
                break;
            }
            current = 1 - current;
            currentWidth = nextWidth;
            currentHeight = nextHeight;
        }
        m_scaleFactor = scale;
        // A scale whose picture no longer holds the classifier extent, or a failed strip, ends the
        // search; the scales already searched keep their clusters.
        if (!SearchScale(buffers[current], currentWidth, currentHeight, scale)) {
            break;
        }
        ++m_scaleCount;
        scale *= m_scaleStep;
    }
    // The work images are released after each frame, while m_clusters stays for GetFaceRect and
    // DrawFaces.
    m_sum.Free();
    m_squaredSum.Free();
    m_norm.Free();
    m_mask.Free();
    m_dilateWork.clear();
    m_dilateWork.shrink_to_fit();
}

bool CVAHaarDetector::SearchScale(const CVAGrayImage& picture, int width, int height, float scale)
{
    // Positions are counted with the full classifier extent, which can exceed the window, so every
    // rectangle and the normalisation area stay inside the picture.
    const int positionsX = width - m_classifierWidth + 1;
    const int positionsY = height - m_classifierHeight + 1;
    // The shrunk picture no longer holds a window.
    if (positionsX < 1 || positionsY < 1) {
        return false;
    }
    // The sparse grid: every (g + 1)-th position in both directions.
    const int spacing = m_gridStep + 1;
    std::memset(m_mask.GetBits(), 0, m_mask.GetBlockSize());
    for (int y = 0; y < positionsY; y += spacing) {
        BYTE* row = m_mask.Row<BYTE>(y);
        for (int x = 0; x < positionsX; x += spacing) {
            row[x] = 255;
        }
    }

    // Strips of about kStripPixels pixels; the position rows are shared out evenly, the first strips
    // taking one more while the remainder lasts. A strip narrower than the window's height (very wide
    // pictures) takes one position row.
    const int stripRows = (kStripPixels + width - 1) / width;
    const int advance = stripRows - m_classifierHeight + 1;
    int strips = advance >= 1 ? (height + stripRows - 2 * m_classifierHeight) / advance : positionsY;
    strips = std::clamp(strips, 1, positionsY);
    const int base = positionsY / strips;
    const int remainder = positionsY % strips;
    m_positive = 0;
    int firstRow = 0;
    for (int s = 0; s < strips; ++s) {
        const int rows = base + (s < remainder ? 1 : 0);
        if (!SearchStrip(picture, width, firstRow, rows, positionsX)) {
            return false;
        }
        firstRow += rows;
    }
    if (m_positive <= 0) {
        return true;
    }
    // Each surviving position (j, i) becomes a detection centred at scale x (j + half) and scale x
    // (i + half), sized scale x window width, in working-picture pixels.
    const int half = m_windowWidth / 2;
    for (int i = 0; i < positionsY; ++i) {
        const BYTE* row = m_mask.Row<BYTE>(i);
        for (int j = 0; j < positionsX; ++j) {
            if (row[j] != 0) {
                m_clusters->AddDetection(static_cast<int>(scale * static_cast<float>(j + half)),
                                         static_cast<int>(scale * static_cast<float>(i + half)),
                                         static_cast<int>(scale * static_cast<float>(m_windowWidth)),
                                         m_groupDistancePercent, m_groupSizePercent);
            }
        }
    }
    return true;
}

// Runs stages first to last - 1 over the strip's mask. *positive holds the survivors of the last
// stage run, and the loop stops as soon as a stage leaves none.
void CVAHaarDetector::ApplyStages(size_t first, size_t last, int firstRow, int rows, int positionsX,
                                  int* positive)
{
    const uint32_t* sum = m_sum.Row<uint32_t>(0);
    for (size_t s = first; s < last; ++s) {
        *positive = m_stages[s].classifier->Apply(sum, m_norm.Row<float>(0), m_norm.GetStride() / 4,
                                                  m_mask.Row<BYTE>(firstRow), m_mask.GetStride(), positionsX,
                                                  rows, m_stages[s].threshold);
        if (*positive == 0) {
            return;
        }
    }
}

bool CVAHaarDetector::SearchStrip(const CVAGrayImage& picture, int width, int firstRow, int rows,
                                  int positionsX)
{
    // The integral images of the strip's rows and the rows its last windows reach.
    const int integralRows = rows + m_classifierHeight - 1;
    if (!va_integral::IntegralImages(picture.Row<BYTE>(firstRow), picture.GetStride(), width, integralRows,
                                     m_sum.Row<uint32_t>(0), m_sum.GetStride() / 4,
                                     m_squaredSum.Row<uint64_t>(0), m_squaredSum.GetStride() / 8)) {
        std::printf("ERROR 1\n");
        return false;
    }
    // The windows' deviations, at the positions the sparse pass examines.
    ComputeNorm(firstRow, rows, positionsX);

    // Sparse pass until few positions survive a stage, then the survivors' neighbours join and meet
    // that stage and the rest. When the sparse pass never thins out that far, the neighbours meet
    // every stage.
    const size_t stageCount = m_stages.size();
    // A strip of 526 x 195 positions gives 0.1 percent as about 102.6, so the sparse pass ends at
    // the first stage that leaves 102 survivors or fewer.
    const float few = kDenseShare * static_cast<float>(positionsX) * static_cast<float>(rows);
    int positive = 0;
    // The grid positions are counted first, so a strip with no grid position runs no stage.
    for (int y = 0; y < rows; ++y) {
        const BYTE* row = m_mask.Row<BYTE>(firstRow + y);
        positive += static_cast<int>(std::count_if(row, row + positionsX, [](BYTE b) { return b != 0; }));
    }
    size_t ended = stageCount;
    for (size_t s = 0; s < stageCount && positive > 0; ++s) {
        ApplyStages(s, s + 1, firstRow, rows, positionsX, &positive);
        if (static_cast<float>(positive) < few) {
            ended = s;
            break;
        }
    }
    if (m_gridStep >= 1 && positive > 0) {
        // The max filter widens each survivor into a square of neighbouring positions, and the
        // deviations are recomputed because the new positions had none. A grid step of 0 already
        // examined every position, so it needs no widening.
        va_integral::MaxFilterSquare(m_mask.Row<BYTE>(firstRow), m_mask.GetStride(), positionsX, rows,
                                     m_filterRadius - 1, m_dilateWork);
        ComputeNorm(firstRow, rows, positionsX);
        ApplyStages(ended < stageCount ? ended : 0, stageCount, firstRow, rows, positionsX, &positive);
    }
    m_positive += positive;
    return true;
}

void CVAHaarDetector::ComputeNorm(int firstRow, int rows, int positionsX)
{
    // The deviation of the window inside the border, wherever the mask asks for a judgement (the
    // classifiers read no other entry of the normalisation image).
    const int sumStep = m_sum.GetStride() / 4;
    const int squaredStep = m_squaredSum.GetStride() / 8;
    const int innerWidth = m_windowWidth - 2 * m_border;
    const int innerHeight = m_windowHeight - 2 * m_border;
    for (int y = 0; y < rows; ++y) {
        const BYTE* mask = m_mask.Row<BYTE>(firstRow + y);
        float* out = m_norm.Row<float>(y);
        // The sum and squared-sum pointers start border entries down and to the right, so the
        // deviation covers the inner window, the same area by which Prepare divided the weights.
        const uint32_t* sum = m_sum.Row<uint32_t>(y + m_border) + m_border;
        const uint64_t* squares = m_squaredSum.Row<uint64_t>(y + m_border) + m_border;
        for (int x = 0; x < positionsX; ++x) {
            if (mask[x] != 0) {
                out[x] = va_integral::WindowDeviation(sum + x, sumStep, squares + x, squaredStep, innerWidth,
                                                      innerHeight);
            }
        }
    }
}

BOOL CVAHaarDetector::GetFaceRect(int k, RECT* square) const
{
    // An index out of range, or an empty cluster, gives FALSE and leaves square unchanged.
    if (m_clusters == nullptr || k < 0 || k >= m_clusters->GetCount() || m_clusters->GetMemberCount(k) == 0) {
        return FALSE;
    }
    // The face is the mean of the cluster's members, with centre and size averaged in
    // working-picture pixels and then mapped to the frame by MakeFaceSquare.
    const int members = m_clusters->GetMemberCount(k);
    double sumX = 0;
    double sumY = 0;
    double sumSize = 0;
    for (int i = 0; i < members; ++i) {
        sumX += m_clusters->GetX(k, i);
        sumY += m_clusters->GetY(k, i);
        sumSize += m_clusters->GetSize(k, i);
    }
    *square = MakeFaceSquare(static_cast<float>(sumX / members), static_cast<float>(sumY / members),
                             static_cast<float>(sumSize / members), m_prescale, m_height);
    return TRUE;
}

// Coordinates are scaled by the prescale and y is flipped back. Centre (100, 150), size 40,
// prescale 1.167 and height 480 give left 93, bottom 480 - 151.7 truncated to 328, and side 46, so
// the square spans 93 to 139 and 282 to 328.
RECT CVAHaarDetector::MakeFaceSquare(float x, float y, float size, float prescale, int height)
{
    const int left = static_cast<int>(prescale * (x - size / 2.0f));
    const int bottom = static_cast<int>(static_cast<float>(height) - prescale * (y - size / 2.0f));
    const int side = static_cast<int>(prescale * size);
    return RECT{left, bottom - side, left + side, bottom};
}

// Each cluster's square is scaled from frame size into the given rectangle before drawing, and
// empty clusters are skipped. Rectangle draws with the device context's current pen and brush.
void CVAHaarDetector::DrawFaces(HDC dc, const RECT* rect) const
{
    if (m_clusters == nullptr || rect == nullptr) {
        return;
    }
    for (int k = 0; k < m_clusters->GetCount(); ++k) {
        RECT square;
        if (!GetFaceRect(k, &square)) {
            continue;
        }
        RECT mapped;
        ScaleRect(&mapped, square, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                  m_width, m_height);
        Rectangle(dc, mapped.left, mapped.top, mapped.right, mapped.bottom);
    }
}
