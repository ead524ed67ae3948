/*
 * Turns a raw skeleton frame into tracked people. Each record's little-endian fields are read at
 * fixed byte offsets, and each record in state 1 or 2 is matched by tracking id to an object taken
 * from the current, missing or parked set, searched in that order; a record with no match starts a
 * new object. Matched and new objects gather in the context's previous set before the context
 * swaps its sets at the end. Stationary people move to the parked set and stay there until their
 * newest skeleton is older than kParkedLifetimeMs. The missing set is the tracker's own unless the
 * VAShowMissRegion registry value is 1, and it is emptied after matching in every frame.
 */
#include "analytics/track/va_skeleton_tracker.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "core/registry_key.h"

#include <cstring>

namespace {

constexpr int kRecorderRootKeyId = 2;
// Frame times count 100 ns units, as FILETIME does, so 10 000 of them make one millisecond.
constexpr LONGLONG kFileTimeUnitsPerMs = 10000;

// Assembles the value least significant byte first, whatever the host's byte order: bytes 01 02 00
// 00 give 0x0201 = 513.
uint32_t ReadU32(const BYTE* bytes, int offset)
{
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

int ReadI32(const BYTE* bytes, int offset)
{
    return static_cast<int>(ReadU32(bytes, offset));
}

float ReadF32(const BYTE* bytes, int offset)
{
    const uint32_t bits = ReadU32(bytes, offset);
    float value;
    // memcpy reinterprets the 32 bits as an IEEE float without breaking aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The object of the set whose skeleton trace's newest skeleton has the tracking id, taken out of
// the set; null when none has.
std::unique_ptr<CVAObject> TakeByTrackingId(CVAObjectSet* set, UINT trackingId)
{
    if (set == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < set->GetCount(); ++i) {
        const CVASkeletonTrace& trace = set->GetAt(i).GetSkeletonTrace();
        if (trace.GetCount() > 0 && trace.GetNewest().GetTrackingId() == trackingId) {
            return set->Detach(i);
        }
    }
    return nullptr;
}

} // namespace

// The record must hold at least kSkeletonRecordSize bytes; nothing here checks bounds. Bytes
// 12–19, 32–35 and 44–363 are not read. Joint i has its x at 364 + 8i and its y four bytes later,
// and its state at 524 + 4i.
SkeletonRecord ReadSkeletonRecord(const BYTE* record)
{
    SkeletonRecord result;
    result.state = ReadU32(record, 0);
    result.trackingId = ReadU32(record, 4);
    result.status = ReadI32(record, 8);
    result.positionX = ReadF32(record, 20);
    result.positionY = ReadF32(record, 24);
    result.positionZ = ReadF32(record, 28);
    result.centreX = ReadI32(record, 36);
    result.centreY = ReadI32(record, 40);
    for (int i = 0; i < kSkeletonJointCount; ++i) {
        result.joints[i].x = ReadI32(record, 364 + 8 * i);
        result.joints[i].y = ReadI32(record, 368 + 8 * i);
        result.jointStates[i] = ReadI32(record, 524 + 4 * i);
    }
    return result;
}

CVASkeletonTracker::CVASkeletonTracker(CVAContext* context)
    : CVAComponent(context), m_parked(std::make_unique<CVAObjectSet>(context))
{
    {
        // The inner block closes the registry key as soon as the value is read; a missing value
        // reads as 0.
        CRegistryKey key(kRecorderRootKeyId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        m_showMissing = static_cast<int>(key.ReadDWord("VAShowMissRegion", 0));
    }
    if (m_showMissing != 1) {
        m_missing = std::make_unique<CVAObjectSet>(context);
    }
}

CVASkeletonTracker::~CVASkeletonTracker() = default;

std::unique_ptr<CVASkeletonTracker> CVASkeletonTracker::Create(CVAContext* context)
{
    return std::make_unique<CVASkeletonTracker>(context);
}

CVAObjectSet* CVASkeletonTracker::MissingSet() const
{
    return m_missing != nullptr ? m_missing.get() : m_context->GetMissingObjects();
}

BOOL CVASkeletonTracker::ProcessSkeletonFrame(const BYTE* frame)
{
    if (m_context == nullptr) {
        return FALSE;
    }
    CVAObjectSet* current = m_context->GetCurrentObjects();
    CVAObjectSet* next = m_context->GetPreviousObjects();
    CVAObjectSet* missing = MissingSet();
    // The people left unmatched in the frame before go now.
    next->RemoveAll();

    if (frame != nullptr) {
        for (int k = 0; k < kSkeletonsPerFrame; ++k) {
            const SkeletonRecord record =
                ReadSkeletonRecord(frame + kSkeletonFrameHeaderSize + k * kSkeletonRecordSize);
            if (record.state != 1 && record.state != 2) {
                continue;
            }
            // Each lookup detaches what it finds, so a record takes at most one object, and a
            // second record with the same id cannot take that object again.
            std::unique_ptr<CVAObject> object = TakeByTrackingId(current, record.trackingId);
            if (object == nullptr) {
                object = TakeByTrackingId(missing, record.trackingId);
            }
            if (object == nullptr) {
                object = TakeByTrackingId(m_parked.get(), record.trackingId);
            }
            if (object != nullptr) {
                object->GetSkeletonTrace().AddSkeleton(record);
            } else {
                object = std::make_unique<CVAObject>(m_context, record);
            }
            next->Append(std::move(object));
        }
    }
    // Missing people that no record claimed this frame are deleted here.
    if (missing != nullptr) {
        missing->RemoveAll();
    }

    // With no configuration, stationary people are always parked.
    if (m_config == nullptr || m_config->m_hideStationaryObjects != 0) {
        for (int i = 0; i < next->GetCount();) {
            if (next->GetAt(i).GetSkeletonTrace().IsStationary()) {
                m_parked->Append(next->Detach(i));
            } else {
                ++i;
            }
        }
    }
    const LONGLONG now = m_context->GetFrameTime();
    for (int i = 0; i < m_parked->GetCount();) {
        const CVASkeletonTrace& trace = m_parked->GetAt(i).GetSkeletonTrace();
        // A parked object without skeletons counts as seen now and stays. The age is cut to whole
        // milliseconds before the comparison, so it must pass the lifetime by a full millisecond.
        const LONGLONG last = trace.GetCount() > 0 ? trace.GetNewest().GetTime() : now;
        if ((now - last) / kFileTimeUnitsPerMs > kParkedLifetimeMs) {
            m_parked->RemoveAt(i);
        } else {
            ++i;
        }
    }
    m_context->SwapObjectSets();
    // A null frame still clears the missing set, ages the parked set and swaps the sets, and only
    // the return value reports it.
    return frame != nullptr ? TRUE : FALSE;
}
