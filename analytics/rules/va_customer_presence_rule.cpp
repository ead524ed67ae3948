/*
 * Runs customer presence as a rule over the block motion detector. LoadRegistry reads the rule's
 * settings and trigger mask into a detector made on first use. Each Evaluate captures the
 * context's current picture at the detector's size and runs a forced detection. It then counts the
 * mask blocks that reach the sensitivity and sets presence, description, alarm state and counter
 * from that count. DataXmlExchange writes them into the Data element, whose C value
 * CVAOverlay::MatchRuleCount compares for rules other than tripwires.
 */
#include "analytics/rules/va_customer_presence_rule.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/xml_element.h"
#include "core/language_module.h"
#include "core/registry_key.h"
#include "core/shared_image.h"

#include <cstring>

namespace {

// The trigger blocks a new rule (and so the detector it would make) starts with.
constexpr int kInitialTriggerBlocks = 1;

constexpr UINT kTriggeredBlocksTextId = 18249;
constexpr UINT kPresentTextId = 18259;
constexpr UINT kNotPresentTextId = 18260;

} // namespace

CVACustomerPresenceRule::CVACustomerPresenceRule(CVAContext* context, int ruleType)
    : CVARule(context, ruleType)
{
}

CVACustomerPresenceRule::~CVACustomerPresenceRule()
{
    // The detector is released first, then the captured picture; the last triggered count is
    // recorded once more, with force set.
    m_detector.reset();
    ReleaseSharedImage(m_picture);
    RecordCounter(m_triggered, TRUE);
}

CVABlockMotionDetector* CVACustomerPresenceRule::EnsureDetector()
{
    // The detector a new rule would have made: the starting sensitivity and trigger blocks (the
    // registry load sets the rule's own), on the default picture size.
    if (m_detector == nullptr) {
        // Made on first use by LoadRegistry, CapturePicture or Evaluate, so each of them finds a
        // detector.
        m_detector = std::make_unique<CVABlockMotionDetector>(static_cast<UINT>(m_sensitivity),
                                                              static_cast<UINT>(kInitialTriggerBlocks));
    }
    return m_detector.get();
}

BOOL CVACustomerPresenceRule::LoadRegistry(const CString& keyPath)
{
    const BOOL kept = CVARule::LoadRegistry(keyPath);
    NString masks;
    {
        CRegistryKey key(keyPath.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        m_sensitivity = static_cast<int>(key.ReadDWord("PeopleNotPresentSensitivity", 50));
        m_triggerBlocks = static_cast<int>(key.ReadDWord("PeopleNotPresentTriggerBlocks", 1));
        m_alarmEnabled = key.ReadDWord("PeopleNotPresentAlarmEnabled", 1) != 0 ? TRUE : FALSE;
        m_alarmThreshold = static_cast<int>(key.ReadDWord("PeopleNotPresentAlarmThreshold", 1));
        m_alarmInterval = static_cast<int>(key.ReadDWord("PeopleNotPresentAlarmInterval", 5));
        // One character per block, in block order: 'T' puts a block in the mask, and any other or
        // missing character leaves it out. An empty string masks every block out, and detection
        // can then never signal motion.
        masks = key.ReadNString("PeopleNotPresentTriggerMasks", "");
    }
    CVABlockMotionDetector* detector = EnsureDetector();
    // The next picture becomes the baseline, so the first Evaluate after loading counts no blocks.
    detector->RequestReset();
    const char* text = masks.GetString() != nullptr ? masks.GetString() : "";
    const int length = static_cast<int>(std::strlen(text));
    for (int i = 0; i < CVABlockMotionDetector::kMaxBlocks; ++i) {
        detector->SetMask(i, i < length && text[i] == 'T' ? TRUE : FALSE);
    }
    detector->SetSensitivity(static_cast<UINT>(m_sensitivity));
    detector->SetTriggerCount(static_cast<UINT>(m_triggerBlocks));
    return kept;
}

void CVACustomerPresenceRule::CapturePicture()
{
    ReleaseSharedImage(m_picture);
    // The detector's picture: 352 pixels by the profile's 240 (NTSC) or 288 (PAL) lines.
    const VABlockGrid& grid = EnsureDetector()->GetGrid();
    const int pictureWidth = grid.width;
    const int lines = grid.height;
    const size_t lumaSize = static_cast<size_t>(pictureWidth) * lines;
    // Luma plus quarter-size U and V planes adds half the luma again: 352 x 288 gives 101376 +
    // 50688 = 152064 bytes.
    const size_t size = lumaSize * 3 / 2;
    CVAImage* current = m_context != nullptr ? m_context->GetCurrentImage() : nullptr;
    if (current == nullptr || current->GetBuffer() == nullptr) {
        return;
    }
    if (AcquireSharedImage(m_picture, size, nullptr) == nullptr || m_picture->GetBits() == nullptr) {
        ReleaseSharedImage(m_picture);
        return;
    }
    BYTE* bits = m_picture->GetBits();
    // The picture's own size decides between copy and resize: the frame size the rule was made
    // with may since have changed.
    const int width = current->GetWidth();
    const int height = current->GetHeight();
    const BOOL yv12 = current->GetFormat() == CVAImage::FormatYV12 ? TRUE : FALSE;
    if (width == pictureWidth && height == lines &&
        static_cast<size_t>(current->GetSize()) >= (yv12 ? size : lumaSize)) {
        std::memcpy(bits, current->GetBuffer(), yv12 ? size : lumaSize);
    } else {
        ResizeYV12(current->GetBuffer(), width, height, bits, pictureWidth, lines, yv12);
    }
    if (!yv12) {
        // A grey picture has no chroma: neutral grey.
        std::memset(bits + lumaSize, 128, size - lumaSize);
    }
}

void CVACustomerPresenceRule::Evaluate()
{
    m_present = FALSE;
    m_triggered = 0;
    CVABlockMotionDetector* detector = EnsureDetector();
    CapturePicture();
    // Forced, so every block is measured and the history grows; Detect takes over and releases the
    // picture. Blocks are counted only when Detect signals motion, so below the trigger count
    // m_triggered stays 0. A repeated frame time returns the last result and counts the levels
    // kept from before.
    if (detector->Detect(m_picture, static_cast<int>(GetFrameTime()), TRUE, TRUE)) {
        const VABlockGrid& grid = detector->GetGrid();
        const int* levels = detector->GetLevels();
        for (int i = 0; i < grid.blockCount; ++i) {
            if (levels[i] >= 0 && detector->IsInMask(i) &&
                static_cast<UINT>(levels[i]) >= detector->GetSensitivity()) {
                ++m_triggered;
            }
        }
    }
    // With trigger blocks 0 presence always holds.
    m_present = m_triggered >= m_triggerBlocks ? TRUE : FALSE;

    CString description;
    // Example: trigger blocks 3 with 4 blocks counted gives "Triggered Blocks Count: 4/3 -
    // Customer Present".
    description.Format(
        "%s: %d/%d - %s", LoadLangStringDefault(kTriggeredBlocksTextId, "Triggered Blocks Count").GetString(),
        m_triggered, m_triggerBlocks,
        m_present ? LoadLangStringDefault(kPresentTextId, "Customer Present").GetString()
                  : LoadLangStringDefault(kNotPresentTextId, "Customer Not Present").GetString());
    m_description = description;

    // With the alarm off, the alarm state is left as it was; a threshold of 0 raises the alarm on
    // every evaluation.
    if (m_alarmEnabled) {
        if (static_cast<UINT>(m_triggered) >= static_cast<UINT>(m_alarmThreshold)) {
            SetAlarmState(TRUE, m_triggered, m_alarmInterval);
        } else {
            SetAlarmState(FALSE, 0, 0);
        }
    }
    RecordCounter(m_triggered, FALSE);
}

void CVACustomerPresenceRule::RecordCounter(int value, BOOL force)
{
    AccumulateCounter(m_counterSum, m_counterSamples, value, force, TRUE);
}

std::unique_ptr<CXmlElement> CVACustomerPresenceRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("Data");
        int present = m_present ? 1 : 0;
        created->ExchangeInt(TRUE, "C", present);
        created->ExchangeInt(TRUE, "A", m_triggered);
        created->ExchangeInt(TRUE, "B", m_triggerBlocks);
        return created;
    }
    if (element != nullptr) {
        int dropped = 0;
        // C is read into a local that is then dropped, so presence is not restored from the XML,
        // only A and B; a null element changes nothing.
        element->ExchangeInt(FALSE, "C", dropped);
        element->ExchangeInt(FALSE, "A", m_triggered);
        element->ExchangeInt(FALSE, "B", m_triggerBlocks);
    }
    return nullptr;
}
