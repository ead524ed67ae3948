/*
 * Analyses one recorder channel's frames through a pipeline of context, rule set, segmenter,
 * detector selector, tracker, heat map and, for the depth methods, a depth sensor. The pipeline is
 * built lazily on the first frame and rebuilt after a frame-size change or a settings switch;
 * FreePipeline tears it down so that each component goes before what it uses. ProcessFrame
 * throttles video analysis to the processing meter's average time plus 10 ms, or the configured
 * minimum, whichever is longer. Depth and skeleton frames come from the sensor's callbacks. Entry
 * points take the recursive critical section m_lock and hand out debug pictures and metadata
 * blocks as shared-image references.
 */
#include "analytics/engine/va_engine.h"

#include "analytics/detect/va_depth_head_segmenter.h"
#include "analytics/detect/va_detector_selector.h"
#include "analytics/detect/va_segmenter.h"
#include "analytics/detect/va_segmenter_factory.h"
#include "analytics/engine/va_heatmap_component.h"
#include "analytics/engine/va_kinect_sensor.h"
#include "analytics/external/va_external_rule.h"
#include "analytics/model/va_component.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_frame_rate_meter.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_invalid_region_mask.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/rules/va_rule_set.h"
#include "analytics/track/va_histogram_tracker.h"
#include "analytics/track/va_object_tracker.h"
#include "analytics/track/va_skeleton_tracker.h"
#include "core/registry_key.h"
#include "core/scoped_lock.h"
#include "core/settings_key.h"
#include "core/shared_image.h"
#include "link/db_connection.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/module.h"
#include "platform/win32/tick.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Window given to the processing-time meter; the meter's average interval is one input to the
// throttling in ProcessFrame and GetDueInterval.
constexpr int kProcessingWindow = 60;
// The depth sensor's segmentation methods: depth pictures (9) and skeleton frames (10).
constexpr int kDepthMethod = 9;
constexpr int kSkeletonMethod = 10;
// Two parameters are bound per call in UpdateRuleTypeNames: the rule type number, then its name.
constexpr char kRuleTypeSql[] = "exec sp_va_update_rule_type ?, ?";
// Loaded and freed around every call by the helpers near the end of this file; no handle is kept
// between calls.
constexpr char kKinectLibrary[] = "NovikKinect.dll";

// Runs an operation; an MFC exception raised inside is deleted and the fallback returned.
template <typename Result, typename Operation> Result CatchingMfc(Result fallback, Operation operation)
{
    // MFC throws exceptions as heap pointers that the catcher must Delete; exceptions of other
    // types are not caught and propagate.
    try {
        return operation();
    } catch (CException* exception) {
        exception->Delete();
        return fallback;
    }
}

// Reads a DWORD from the channel's analytics key under HKEY_LOCAL_MACHINE, with 0 as the default.
int ReadChannelValue(int channel, const char* name)
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(channel).GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    return static_cast<int>(key.ReadDWord(name, 0));
}

// The sensor index of a depth channel: "IPCameraChannel" of the channel's settings key.
int ReadSensorIndex(int channel)
{
    // Channels wrap at 10000 and the settings keys count from 1; for example, channel 10003 maps
    // to key 4, and a negative channel maps to 0.
    const int id = channel >= 0 ? channel % 10000 + 1 : 0;
    CSettingsKey key(id, KEY_ALL_ACCESS);
    return static_cast<int>(key.ReadDWord("IPCameraChannel", 0));
}

// A new shared picture holding a copy of the picture's bits and header; null when it cannot be
// made.
CSharedImage* CopySharedPicture(CSharedImage* picture)
{
    const size_t size = picture->GetSize();
    const BYTE* bits = picture->GetBits();
    // Nothing to copy: the caller gets null and draws no debug picture.
    if (bits == nullptr || size == 0) {
        return nullptr;
    }
    CSharedImage* copy = nullptr;
    // A failed allocation, or one without bits, releases whatever was acquired before returning
    // null.
    if (AcquireSharedImage(copy, size, nullptr) == nullptr || copy->GetBits() == nullptr) {
        ReleaseSharedImage(copy);
        return nullptr;
    }
    copy->CopyBits(bits, size);
    copy->SetHeader(picture->GetHeader());
    return copy;
}

} // namespace

// Only the enable state and the registry overrides are read here; the context and the rest of the
// pipeline wait for the first frame, through PreparePipeline.
CVAEngine::CVAEngine(int channel)
    : m_channel(channel), m_processingMeter(std::make_unique<CVAFrameRateMeter>(channel, kProcessingWindow)),
      m_framePair(std::make_unique<CVAFramePair>()), m_xml(std::make_unique<CVAMetadataXml>())
{
    InitializeCriticalSection(&m_lock);
    m_enabled = CVARuleSet::HasEnabledRule(channel) ? 1 : 0;
    m_heatmapOn = ReadChannelValue(channel, "GenerateHeatmap") != 0 ? 1 : 0;
    m_frameRateOverride = ReadChannelValue(channel, "OverrideFPS");
}

CVAEngine::~CVAEngine()
{
    // The sensor's callbacks may be on their way into the engine: take the sensor out under the
    // lock, then close it outside the lock, waiting until they have left (one of them may have
    // rebuilt the pipeline with a sensor of its own meanwhile).
    for (;;) {
        std::unique_ptr<CKinectSensor> sensor;
        {
            CScopedLock lock(&m_lock);
            sensor = std::move(m_sensor);
        }
        if (sensor == nullptr) {
            break;
        }
        sensor->Close(TRUE);
    }
    // Once no sensor is left, no callback can rebuild the pipeline any more, so freeing it here
    // cannot race one.
    FreePipeline();
    m_xml.reset();
    m_processingMeter.reset();
    m_framePair.reset();
    ReleaseSharedImage(m_frameBlock);
    ReleaseSharedImage(m_headerBlock);
    ReleaseSharedImage(m_debugPicture);
    DeleteCriticalSection(&m_lock);
}

DWORD CVAEngine::Tick() const
{
    // An injected tick source replaces GetTickCount for both the metadata interval and the
    // processing-time measurement.
    return m_tickSource ? m_tickSource() : GetTickCount();
}

int CVAEngine::ContextChannel() const
{
    // With common settings the context and the frame pair use channel -1 instead of the recorder
    // channel.
    return m_commonSettings ? -1 : m_channel;
}

int CVAEngine::SegmentationMethod() const
{
    return m_config != nullptr ? m_config->m_segmentationMethod : -1;
}

void CVAEngine::BuildPipeline()
{
    // The context goes first because every other component is constructed with it; its clock
    // returns m_clockTime, which PreparePipeline sets before calling here.
    m_context = std::make_unique<CVAContext>(ContextChannel(), m_framePair.get(), m_database);
    m_context->SetAlarmCallback(m_alarmCallback);
    m_context->SetClock([this] { return m_clockTime; });
    m_config = m_context->GetConfig();
    m_painter = m_context->GetPainter();
    // The rule set is built before the segmenter because its NeedsObjectTracking answer decides
    // whether a segmenter, selector and tracker are made at all.
    m_ruleSet = std::make_unique<CVARuleSet>(m_context.get(), nullptr);

    const int method = m_config->m_segmentationMethod;
    // The skeleton method gets no segmenter, selector or tracker: ProcessSkeletonFrame drives the
    // skeleton tracker instead, and the sensor is created with its third argument TRUE, unlike the
    // depth method's FALSE.
    if (method == kSkeletonMethod) {
        m_sensor = CKinectSensor::Create(ReadSensorIndex(m_channel), m_config->m_skeletonTrackingMode, TRUE);
        if (m_sensor != nullptr) {
            m_sensor->SetEngine(this);
        }
        m_skeletonTracker = CVASkeletonTracker::Create(m_context.get());
    } else if (m_ruleSet->NeedsObjectTracking()) {
        if (method == kDepthMethod) {
            m_sensor =
                CKinectSensor::Create(ReadSensorIndex(m_channel), m_config->m_skeletonTrackingMode, FALSE);
            if (m_sensor != nullptr) {
                m_sensor->SetEngine(this);
            }
        }
        // The block methods examine the blocks the operator left for analysis (every block without
        // an invalid-region mask).
        const CVAImage* blockMask = nullptr;
        if ((method == 7 || method == 8) && m_context->GetInvalidRegionMask() != nullptr) {
            blockMask = m_context->GetInvalidRegionMask()->GetBlockMask();
        }
        m_segmenter = CreateSegmenter(m_context.get(), method, blockMask);
        m_selector = std::make_unique<CVADetectorSelector>(m_context.get());
        m_selector->SetSegmenter(m_segmenter.get());
        // Block mode 1 pairs the block segmentation with the histogram tracker; every other mode
        // uses the object tracker.
        if (m_context->GetBlockMode() == 1) {
            m_tracker = std::make_unique<CVAHistogramTracker>(m_context.get());
        } else {
            m_tracker = std::make_unique<CVAObjectTracker>(m_context.get());
        }
    }
    if (m_config->m_generateHeatMap) {
        m_heatmap = std::make_unique<CVAHeatmapComponent>(m_context.get());
    }
    // The configuration's interval is guarded against a "MaxAnalyzeFPS" of 0 (990 ms).
    m_minimumInterval = m_config->m_analysisIntervalMs;
    // Drawing is needed only while the channel is enabled and either traces are on or some rule is
    // visible; NeedsDrawing also considers display flags.
    m_drawNeeded = m_enabled && (m_config->m_showTrace != 0 || m_ruleSet->IsAnyRuleVisible()) ? 1 : 0;
    if (m_config->m_saveMetadata && m_enabled) {
        // The header-only block is written once per built pipeline and released again by
        // FreePipeline.
        BuildMetadataXml(TRUE);
    }
    // Display flags set before this context existed are carried over to it.
    m_context->m_displayFlags = m_displayFlags;
}

void CVAEngine::FreePipeline()
{
    if (m_sensor != nullptr) {
        // The engine pointer is cleared before Close so that sensor callbacks stop reaching this
        // engine while the sensor shuts down.
        m_sensor->SetEngine(nullptr);
        m_sensor->Close();
        m_sensor.reset();
    }
    m_ruleSet.reset();
    m_tracker.reset();
    // The heat map saves its last hour through the context: it goes before the context.
    m_heatmap.reset();
    // The selector holds the segmenter pointer given by SetSegmenter, so it is reset before the
    // segmenter.
    m_selector.reset();
    m_segmenter.reset();
    // A component reaches its context until it goes: the skeleton tracker goes before it too.
    m_skeletonTracker.reset();
    m_config = nullptr;
    m_painter = nullptr;
    m_context.reset();
    if (m_processingMeter != nullptr) {
        // Resetting the meter makes throttling start afresh with the new pipeline.
        m_processingMeter->Reset();
    }
    ReleaseSharedImage(m_headerBlock);
}

BOOL CVAEngine::UpdateFramePair(CSharedImage* picture)
{
    // The frame pair releases the reference it is given: it gets one of its own.
    CSharedImage* reference = picture;
    // The extra reference is handed to the frame pair; if the acquire does not return the same
    // picture, it is released and the frame is refused.
    if (AcquireSharedImage(reference, 0, nullptr) != picture) {
        ReleaseSharedImage(reference);
        return FALSE;
    }
    // SetFrame's result becomes PreparePipeline's newSize flag, so a TRUE here rebuilds the
    // pipeline.
    return m_framePair->SetFrame(ContextChannel(), reference);
}

void CVAEngine::PreparePipeline(BOOL newSize, LONGLONG frameTime)
{
    // The time is set before any rebuild so that components built now already read this frame's
    // time from the context clock.
    m_clockTime = frameTime;
    // A flagged rebuild comes from SetCommonSettings.
    if (newSize || m_rebuild) {
        FreePipeline();
        m_rebuild = 0;
    }
    if (m_context == nullptr) {
        BuildPipeline();
    }
}

void CVAEngine::RunStagesAfterSegmenter(CSharedImage* heatmapPicture)
{
    // Order: detection, heat map on the second object set, tracking, rules, then post-processing
    // by the segmenter and the selector.
    if (m_selector != nullptr) {
        m_selector->Process();
    }
    if (m_heatmap != nullptr) {
        m_heatmap->Accumulate(m_context->GetSecondObjects(), heatmapPicture);
    }
    if (m_tracker != nullptr) {
        m_tracker->Process();
    }
    if (m_rulesOn && m_ruleSet != nullptr) {
        m_ruleSet->ProcessFrame();
    }
    if (m_segmenter != nullptr) {
        m_segmenter->PostProcess();
    }
    if (m_selector != nullptr) {
        m_selector->PostProcess();
    }
}

void CVAEngine::MetadataStep()
{
    if (!m_enabled || m_config == nullptr || !m_config->m_saveMetadata) {
        return;
    }
    const DWORD now = Tick();
    const DWORD interval = static_cast<DWORD>(std::max(0, m_config->m_metadataInterval));
    // Unsigned subtraction survives tick wraparound: last 4294967000 and now 200 give 496 ms. A
    // negative interval is clamped to 0, so a block is written on every call.
    if (now - m_lastMetadataTick >= interval) {
        BuildMetadataXml(FALSE);
        m_lastMetadataTick = now;
    }
}

BOOL CVAEngine::ProcessFrame(CSharedImage* picture, const CDateTimeMs& time)
{
    CScopedLock lock(&m_lock);
    return CatchingMfc<BOOL>(FALSE, [&]() -> BOOL {
        const BITMAPINFOHEADER* header = picture != nullptr ? picture->GetHeader() : nullptr;
        // Until the pipeline exists the method reads -1, so a depth or skeleton channel's first
        // video frame takes the analysing path below, which builds the pipeline and with it the
        // sensor.
        const int method = m_context != nullptr ? SegmentationMethod() : -1;
        if (method == kDepthMethod || method == kSkeletonMethod) {
            // The sensor feeds these methods; the video frame only keeps the frame pair current.
            // A missing picture leaves everything as it is.
            if (!m_enabled || header == nullptr) {
                return FALSE;
            }
            UpdateFramePair(picture);
            if (method == kDepthMethod && m_context != nullptr) {
                ShowDebugPicture(picture);
            }
            MetadataStep();
            return TRUE;
        }

        // The previous frame's metadata block is dropped on every frame, so GetMetadataBlock(0)
        // yields only this frame's block, or null.
        ReleaseSharedImage(m_frameBlock);
        if ((!m_enabled && !m_heatmapOn) || header == nullptr) {
            return FALSE;
        }
        // FILETIME counts 100 ns units, so milliseconds are multiplied by 10000. For example, an
        // average of 40 ms and a minimum of 100 ms give 100 ms, and a frame 80 ms after the last
        // one is skipped. llabs still counts distance when the clock steps back.
        const LONGLONG frameTime = static_cast<LONGLONG>(time.ToUtcFileTime());
        const LONGLONG distance = std::llabs(frameTime - m_lastFrameTime);
        const LONGLONG due =
            static_cast<LONGLONG>(std::max(m_processingMeter->GetAverageInterval() + 10, m_minimumInterval)) *
            10000;
        BOOL analysed = FALSE;
        // A nonzero "OverrideFPS" analyses every frame regardless of the throttle.
        if (m_frameRateOverride != 0 || distance >= due) {
            const DWORD start = Tick();
            // The reference time advances only for analysed frames, so skipped frames do not
            // postpone the next analysis.
            m_lastFrameTime = frameTime;
            // The frame pair is updated first so that a new frame size frees the old pipeline
            // before this frame is segmented.
            PreparePipeline(UpdateFramePair(picture), frameTime);
            m_context->BeginFrame(frameTime);
            if (m_segmenter != nullptr) {
                m_segmenter->Process();
            }
            RunStagesAfterSegmenter(picture);
            m_processingMeter->AddInterval(static_cast<int>(Tick() - start));
            analysed = TRUE;
        }
        // The debug picture is refreshed on skipped frames too, using the last analysis results.
        if (m_context != nullptr) {
            ShowDebugPicture(picture);
        }
        if (analysed) {
            MetadataStep();
        }
        return analysed;
    });
}

BOOL CVAEngine::ProcessDepthFrame(CSharedImage* depth, const CDateTimeMs& time)
{
    CScopedLock lock(&m_lock);
    return CatchingMfc<BOOL>(FALSE, [&]() -> BOOL {
        // Depth frames are not throttled. The cast below segments only when the method built a
        // CVADepthHeadSegmenter; otherwise the later stages still run on the previous detection.
        ReleaseSharedImage(m_frameBlock);
        if ((!m_enabled && !m_heatmapOn) || depth == nullptr || depth->GetHeader() == nullptr) {
            return FALSE;
        }
        const DWORD start = Tick();
        const LONGLONG frameTime = static_cast<LONGLONG>(time.ToUtcFileTime());
        PreparePipeline(UpdateFramePair(depth), frameTime);
        m_context->BeginFrame(frameTime);
        if (auto* segmenter = dynamic_cast<CVADepthHeadSegmenter*>(m_segmenter.get())) {
            segmenter->ProcessDepth(depth);
        }
        RunStagesAfterSegmenter(depth);
        m_processingMeter->AddInterval(static_cast<int>(Tick() - start));
        return TRUE;
    });
}

BOOL CVAEngine::ProcessSkeletonFrame(const BYTE* frame)
{
    CScopedLock lock(&m_lock);
    return CatchingMfc<BOOL>(FALSE, [&]() -> BOOL {
        ReleaseSharedImage(m_frameBlock);
        if (!m_enabled && !m_heatmapOn) {
            return FALSE;
        }
        // Skeleton frames carry no time of their own, so local now is used; the FALSE flag means a
        // skeleton frame never rebuilds the pipeline for a size change.
        const LONGLONG frameTime = static_cast<LONGLONG>(CDateTimeMs::GetLocalNow().ToUtcFileTime());
        PreparePipeline(FALSE, frameTime);
        m_context->BeginFrame(frameTime);
        if (m_skeletonTracker != nullptr) {
            m_skeletonTracker->ProcessSkeletonFrame(frame);
        }
        if (m_heatmap != nullptr) {
            // No picture goes with skeleton objects; the heat map takes the current objects rather
            // than the second set used by RunStagesAfterSegmenter.
            m_heatmap->Accumulate(m_context->GetCurrentObjects(), nullptr);
        }
        if (m_rulesOn && m_ruleSet != nullptr) {
            m_ruleSet->ProcessFrame();
        }
        return TRUE;
    });
}

void CVAEngine::ShowDebugPicture(CSharedImage* picture)
{
    // Critical sections are recursive, so ProcessFrame can call this while already holding the
    // lock.
    CScopedLock lock(&m_lock);
    // Released first, so a selection that yields nothing leaves no stale picture behind.
    ReleaseSharedImage(m_debugPicture);
    const int selector = m_displayFlags.debugPicture;
    if (m_segmenter != nullptr) {
        // The segmenter is told whether selector 2 is active even when nothing is shown this time.
        m_segmenter->SetMaskedPicture(selector == 2 ? TRUE : FALSE);
    }
    if (m_context == nullptr || picture == nullptr) {
        return;
    }
    CVAImage* chosen = nullptr;
    switch (selector) {
    case 1:
        chosen = m_context->GetCurrentImage();
        break;
    case 2:
        chosen = m_segmenter != nullptr ? m_segmenter->MakeMaskedPicture() : nullptr;
        break;
    case 3:
        chosen = m_segmenter != nullptr ? m_segmenter->GetOutputMask() : nullptr;
        break;
    case 4:
        chosen = m_context->GetDebugImage();
        break;
    case 5:
        chosen = m_context->GetDetectorImage();
        break;
    default:
        break;
    }
    const BITMAPINFOHEADER* header = picture->GetHeader();
    if (chosen == nullptr || chosen->GetBuffer() == nullptr || header == nullptr) {
        return;
    }
    const int width = header->biWidth;
    const int height = header->biHeight;
    // Sizes the frame pair rejects get no debug picture.
    if (!CVAFramePair::IsValidSourceSize(width, height)) {
        return;
    }
    CSharedImage* copy = CopySharedPicture(picture);
    if (copy == nullptr) {
        return;
    }
    if (chosen->GetWidth() == width && chosen->GetHeight() == height) {
        // A grey picture leaves the chroma neutral (the rest of the frame becomes 128).
        chosen->ExchangeWithSharedImage(copy, 1);
    } else {
        // A YV12 frame needs luma plus half again for chroma; for example, 640 x 480 gives 307200
        // luma bytes and needs 460800.
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
        if (copy->GetSize() < luma * 3 / 2) {
            // A frame shorter than its picture gets no debug picture.
            ReleaseSharedImage(copy);
            return;
        }
        // A YV12 source is resized together with its chroma; otherwise only luma is written and
        // the chroma planes are set to neutral 128 below.
        const BOOL yv12 = chosen->GetFormat() == CVAImage::FormatYV12 ? TRUE : FALSE;
        ResizeYV12(chosen->GetBuffer(), chosen->GetWidth(), chosen->GetHeight(), copy->GetBits(), width,
                   height, yv12);
        if (!yv12) {
            std::memset(copy->GetBits() + luma, 128, luma / 2);
        }
    }
    // This picture keeps the copy's reference until the next call or the destructor releases it.
    m_debugPicture = copy;
}

CSharedImage* CVAEngine::GetDebugPicture()
{
    CScopedLock lock(&m_lock);
    CSharedImage* reference = m_debugPicture;
    // Callers receive their own reference and must release it.
    return reference != nullptr ? AcquireSharedImage(reference, 0, nullptr) : nullptr;
}

void CVAEngine::BuildMetadataXml(BOOL headerOnly)
{
    CScopedLock lock(&m_lock);
    // The lambda is called once per attempt, so each retry rebuilds the whole document after
    // external data has been dropped. The version attribute "v" is 0.
    auto document = [&]() {
        auto root = std::make_unique<CXmlElement>("VA");
        int version = 0;
        root->ExchangeInt(TRUE, "v", version);
        if (!headerOnly && m_context != nullptr) {
            auto add = [&root](std::unique_ptr<CXmlElement> child) {
                if (child != nullptr) {
                    root->AddChild(std::move(child));
                }
            };
            add(m_config->XmlExchange(TRUE, nullptr));
            if (m_ruleSet != nullptr) {
                add(m_ruleSet->XmlExchange(TRUE, nullptr));
            }
            add(m_context->ExchangeState(TRUE, nullptr));
            add(m_context->GetCurrentObjects()->XmlExchange(TRUE, nullptr));
            add(m_context->GetLandscape()->XmlExchange(TRUE, nullptr));
        }
        return root;
    };
    DWORD length = 0;
    const BYTE* data = nullptr;
    // A document too long for the block is written again without what outside analytics clients
    // gave the external rules, one rule after another: the frame keeps its block.
    WriteFittingOutsideData(headerOnly ? nullptr : m_ruleSet.get(), [&]() -> BOOL {
        data = m_xml->BuildPayload(document(), &length);
        return data != nullptr ? TRUE : FALSE;
    });
    // The old block is released first, so a failed build leaves null rather than stale data.
    CSharedImage*& target = headerOnly ? m_headerBlock : m_frameBlock;
    ReleaseSharedImage(target);
    if (data != nullptr && length > 0) {
        target = m_writer.WriteBlock(kMetadataKindXml, data, length);
    }
}

CSharedImage* CVAEngine::GetMetadataBlock(int which)
{
    CScopedLock lock(&m_lock);
    // 0 selects the frame block, 1 the header block, and any other value returns null.
    CSharedImage* reference = which == 0 ? m_frameBlock : which == 1 ? m_headerBlock : nullptr;
    return reference != nullptr ? AcquireSharedImage(reference, 0, nullptr) : nullptr;
}

void CVAEngine::Draw(HDC dc, const RECT& rect)
{
    CScopedLock lock(&m_lock);
    CatchingMfc<int>(0, [&] {
        if (!m_enabled || m_context == nullptr || m_painter == nullptr) {
            return 0;
        }
        m_painter->BeginPaint(dc, rect);
        // Objects are drawn when either the configuration or any of the operator's display flags
        // asks for them; rules are drawn every time.
        if (m_config->m_showObjects || m_config->m_showTrace || m_displayFlags.showTrace ||
            m_displayFlags.showObjectInformation || m_displayFlags.showMinMaxSize) {
            m_painter->DrawObjects();
        }
        m_painter->DrawRules(m_ruleSet.get());
        if (m_displayFlags.showStatus) {
            m_painter->DrawConfigDescription(m_ruleSet != nullptr ? m_ruleSet->NeedsObjectTracking() : FALSE);
        }
        if (m_displayFlags.showLandscape) {
            m_painter->DrawLandscape(m_context->GetLandscape());
        }
        m_painter->EndPaint();
        return 0;
    });
}

void CVAEngine::SetDisplayFlags(const VADisplayFlags& flags)
{
    CScopedLock lock(&m_lock);
    m_displayFlags = flags;
    // NeedsDrawing reads this flag alongside m_drawNeeded.
    m_displayFlagsSet = HasAnyDisplayFlag(flags) ? 1 : 0;
    if (m_context != nullptr) {
        m_context->m_displayFlags = flags;
    }
}

void CVAEngine::GetDisplayFlags(VADisplayFlags* flags)
{
    CScopedLock lock(&m_lock);
    if (flags != nullptr) {
        *flags = m_displayFlags;
    }
}

void CVAEngine::SetDatabase(CDBConnection* database)
{
    CScopedLock lock(&m_lock);
    m_database = database;
    if (m_context != nullptr) {
        m_context->SetDatabase(database);
    }
}

CDBConnection* CVAEngine::GetDatabase()
{
    CScopedLock lock(&m_lock);
    return m_database;
}

void CVAEngine::SetAlarmCallback(VAAlarmCallback callback)
{
    CScopedLock lock(&m_lock);
    m_alarmCallback = callback;
}

void CVAEngine::SetCommonSettings(BOOL on)
{
    CScopedLock lock(&m_lock);
    const int value = on ? 1 : 0;
    // Setting the same value again keeps the current pipeline.
    if (value == m_commonSettings) {
        return;
    }
    m_commonSettings = value;
    // Common settings alone keep the channel enabled; otherwise an enabled rule on the channel is
    // required.
    m_enabled = value || CVARuleSet::HasEnabledRule(m_channel) ? 1 : 0;
    if (!m_enabled) {
        FreePipeline();
    }
    // The rebuild flag is set even after freeing, so the next frame builds for the new context
    // channel.
    m_rebuild = 1;
}

BOOL CVAEngine::IsTrackingUnneeded()
{
    CScopedLock lock(&m_lock);
    if (!m_enabled) {
        return TRUE;
    }
    if (m_commonSettings) {
        return FALSE;
    }
    // Both rule-set checks read the channel's own rules, not the current pipeline.
    return CVARuleSet::UsesOnlyDetectorRules(m_channel);
}

BOOL CVAEngine::NeedsDrawing()
{
    CScopedLock lock(&m_lock);
    return m_drawNeeded || m_displayFlagsSet ? TRUE : FALSE;
}

BOOL CVAEngine::IsDebugPictureOff()
{
    CScopedLock lock(&m_lock);
    return m_displayFlags.debugPicture == 0 ? TRUE : FALSE;
}

BOOL CVAEngine::IsHeatmapEnabled()
{
    CScopedLock lock(&m_lock);
    return m_heatmapOn;
}

BOOL CVAEngine::IsEnabled()
{
    CScopedLock lock(&m_lock);
    return m_enabled;
}

void CVAEngine::DisableRules()
{
    CScopedLock lock(&m_lock);
    m_rulesOn = 0;
}

int CVAEngine::TickRules()
{
    CScopedLock lock(&m_lock);
    return CatchingMfc<int>(0, [&] { return m_ruleSet != nullptr ? m_ruleSet->TickRules() : 0; });
}

BOOL CVAEngine::GetAlarmFlags(AlarmFlags* flags)
{
    CScopedLock lock(&m_lock);
    if (m_ruleSet == nullptr || flags == nullptr) {
        return FALSE;
    }
    // Each slot of the array is filled with the rule set's flag for the rule id equal to its
    // index.
    for (int id = 0; id < static_cast<int>(flags->size()); ++id) {
        (*flags)[static_cast<size_t>(id)] = m_ruleSet->GetAlarmFlag(id);
    }
    return TRUE;
}

void CVAEngine::UpdateRuleTypeNames()
{
    CDBConnection database(FALSE, 3, FALSE);
    UpdateRuleTypeNames(&database);
}

void CVAEngine::UpdateRuleTypeNames(CDBConnection* database)
{
    // A connection that cannot be opened leaves the names unchanged without reporting an error.
    if (database == nullptr || !database->Open(nullptr)) {
        return;
    }
    for (int type = 0; type < CVARuleSet::kRuleTypeCount; ++type) {
        // The name goes as a parameter: no quoting of its own is needed.
        const std::vector<VariantValue> parameters = {VariantValue::I4(type),
                                                      VariantValue::Text(GetRuleTypeName(type).GetString())};
        database->Execute(kRuleTypeSql, parameters, 0, nullptr);
    }
    database->Close();
}

void CVAEngine::SetTickSource(TickSource source)
{
    CScopedLock lock(&m_lock);
    m_tickSource = std::move(source);
}

CVAContext* CVAEngine::GetContext()
{
    CScopedLock lock(&m_lock);
    return m_context.get();
}

CVARuleSet* CVAEngine::GetRuleSet()
{
    CScopedLock lock(&m_lock);
    return m_ruleSet.get();
}

CVASegmenter* CVAEngine::GetSegmenter()
{
    CScopedLock lock(&m_lock);
    return m_segmenter.get();
}

int CVAEngine::GetDueInterval()
{
    CScopedLock lock(&m_lock);
    return std::max(m_processingMeter->GetAverageInterval() + 10, m_minimumInterval);
}

namespace {

// Calls one export of the sensor library with the arguments as they are; fallback when the library
// or the export is missing.
template <typename Result, typename... Args>
Result CallKinectExport(const char* name, Result fallback, Args... args)
{
    // The function type is built from the argument types as deduced at the call site, so each
    // wrapper below must pass exactly the types the export takes.
    HMODULE module = LoadLibraryA(kKinectLibrary);
    if (module == nullptr) {
        return fallback;
    }
    Result result = fallback;
    if (FARPROC address = GetProcAddress(module, name)) {
        using Function = Result (*)(Args...);
        result = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address))(args...);
    }
    FreeLibrary(module);
    return result;
}

template <typename... Args> void CallKinectProcedure(const char* name, Args... args)
{
    HMODULE module = LoadLibraryA(kKinectLibrary);
    if (module == nullptr) {
        return;
    }
    if (FARPROC address = GetProcAddress(module, name)) {
        using Function = void (*)(Args...);
        reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address))(args...);
    }
    FreeLibrary(module);
}

} // namespace

// Returns 0 when the library or export is missing; otherwise returns the export's own result.
int GetKinectTiltAngle(int sensorIndex, int* angle)
{
    return CallKinectExport<int>("GetTiltAngle", 0, sensorIndex, angle);
}

int SetKinectTiltAngle(int sensorIndex, int angle)
{
    return CallKinectExport<int>("SetTiltAngle", 0, sensorIndex, angle);
}

int GetKinectSkeletonPoints(int sensorIndex, void* points, int maximum)
{
    return CallKinectExport<int>("GetLastSkeletonPoints", 0, sensorIndex, points, maximum);
}

int MapKinectDepthToColor(int sensorIndex, int depthX, int depthY, int depth, int* colorX, int* colorY)
{
    return CallKinectExport<int>("MapDepthPointToColorPoint", 0, sensorIndex, depthX, depthY, depth, colorX,
                                 colorY);
}

// Height and width keep their previous values when the library or export is missing, so callers
// should set them first.
void GetKinectDepthSize(int sensorIndex, int* height, int* width)
{
    CallKinectProcedure("GetDepthHeightAndWidth", sensorIndex, height, width);
}

void GetKinectColorSize(int sensorIndex, int* height, int* width)
{
    CallKinectProcedure("GetColorHeightAndWidth", sensorIndex, height, width);
}
