/*
 * Every callback passes through Enter and Leave on its Gate, which counts the callbacks inside the
 * binding and hands out the engine only while the gate is open. Close shuts the gate, unregisters
 * the callbacks, and may wait for the count to reach zero. It then moves the gate into the
 * process-wide RetiredSensors and queues the library there. FreeIdleLibraries, run at each
 * construction and Close, frees every queued library whose gate has no callback in flight.
 * OnDepthFrame copies the library's samples into a shared depth picture, and DepthToGrey turns
 * such a picture into grey YV12.
 */
#include "analytics/engine/va_kinect_sensor.h"

#include "analytics/engine/va_engine.h"
#include "core/date_time_ms.h"
#include "core/shared_image.h"
#include "platform/win32/module.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

// What a callback's context points at: the engine to deliver to and the callbacks inside the
// binding right now.
struct CKinectSensor::Gate {
    // Guards every field of the gate.
    std::mutex lock;
    // Notified when inFlight drops to zero; Close(TRUE) waits on it.
    std::condition_variable idle;
    CVAEngine* engine = nullptr;
    // Callbacks between a successful Enter and their Leave.
    int inFlight = 0;
    // Set by Close and never cleared, so a shut gate stays shut.
    bool closed = false;
};

namespace {

constexpr char kKinectLibrary[] = "NovikKinect.dll";
constexpr int kSkeletonTrackingFlag = 4;

// Closed gates (kept for the rest of the process) and the libraries still waiting to be freed
// because a callback was inside the binding when their sensor closed.
struct RetiredSensors {
    std::mutex lock;
    std::vector<std::shared_ptr<CKinectSensor::Gate>> gates;
    std::vector<std::pair<HMODULE, CKinectSensor::Gate*>> pending;
};

RetiredSensors& Retired()
{
    static RetiredSensors* retired = new RetiredSensors; // outlives every sensor, also at exit
    return *retired;
}

bool IsIdle(CKinectSensor::Gate& gate)
{
    std::lock_guard<std::mutex> guard(gate.lock);
    return gate.inFlight == 0;
}

// Frees the pending libraries whose callbacks have all left the binding.
void FreeIdleLibraries()
{
    // Modules are gathered under the registry lock but freed only after it is released, so
    // FreeLibrary never runs with the lock held.
    std::vector<HMODULE> idle;
    {
        RetiredSensors& retired = Retired();
        std::lock_guard<std::mutex> guard(retired.lock);
        auto& pending = retired.pending;
        for (auto it = pending.begin(); it != pending.end();) {
            // The gate's lock is taken inside the registry lock only here; Close takes the two one
            // after the other, never nested.
            if (IsIdle(*it->second)) {
                idle.push_back(it->first);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HMODULE module : idle) {
        FreeLibrary(module);
    }
}

// Lets a callback into the binding: the engine to deliver to, or null when the gate is shut.
CVAEngine* Enter(void* context)
{
    if (context == nullptr) {
        return nullptr;
    }
    auto* gate = static_cast<CKinectSensor::Gate*>(context);
    std::lock_guard<std::mutex> guard(gate->lock);
    // Entry is refused without counting, so no Leave is owed.
    if (gate->closed || gate->engine == nullptr) {
        return nullptr;
    }
    // The count rises under the lock before the engine is handed out, so a Close that shuts the
    // gate afterwards still sees this callback until Leave.
    ++gate->inFlight;
    return gate->engine;
}

void Leave(void* context)
{
    auto* gate = static_cast<CKinectSensor::Gate*>(context);
    std::lock_guard<std::mutex> guard(gate->lock);
    if (--gate->inFlight == 0) {
        gate->idle.notify_all();
    }
}

void DepthCallback(const void* samples, int width, int height, void* context)
{
    // Leave runs only after a successful Enter, which keeps inFlight balanced.
    if (CVAEngine* engine = Enter(context)) {
        CKinectSensor::OnDepthFrame(engine, samples, width, height);
        Leave(context);
    }
}

void SkeletonCallback(const void* frame, void* context)
{
    if (CVAEngine* engine = Enter(context)) {
        CKinectSensor::OnSkeletonFrame(engine, frame);
        Leave(context);
    }
}

} // namespace

CKinectSensor::CKinectSensor(int sensorIndex, int trackingMode, BOOL skeletonMode)
    : m_sensorIndex(sensorIndex), m_gate(std::make_shared<Gate>())
{
    // Libraries left by earlier sensors whose callbacks have since finished are freed before the
    // library is loaded again.
    FreeIdleLibraries();
    m_module = LoadLibraryA(kKinectLibrary);
    if (m_module == nullptr) {
        return;
    }
    m_setSkeletonCallBack = reinterpret_cast<SetSkeletonCallBack>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "SetSkeletonTrackingCallBackFunction")));
    m_setTrackingMode = reinterpret_cast<SetTrackingMode>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "SetSkeletonTrackingModeFlag")));
    m_setDepthCallBack = reinterpret_cast<SetDepthCallBack>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "SetDepthCallBackFunction")));
    if (skeletonMode) {
        if (m_setSkeletonCallBack != nullptr && m_setTrackingMode != nullptr) {
            // The library gets the gate, not this object, as context, so a late callback finds
            // live memory even after the sensor is gone.
            m_setSkeletonCallBack(m_sensorIndex, &SkeletonCallback, m_gate.get());
            m_setTrackingMode(m_sensorIndex, trackingMode != 0 ? kSkeletonTrackingFlag : 0);
        }
    } else if (m_setDepthCallBack != nullptr) {
        m_setDepthCallBack(m_sensorIndex, &DepthCallback, m_gate.get(), 1);
    }
}

CKinectSensor::~CKinectSensor()
{
    Close();
}

std::unique_ptr<CKinectSensor> CKinectSensor::Create(int sensorIndex, int trackingMode, BOOL skeletonMode)
{
    // A library found without its entry points still counts as loaded, since IsLoaded checks only
    // the module.
    auto sensor = std::make_unique<CKinectSensor>(sensorIndex, trackingMode, skeletonMode);
    if (!sensor->IsLoaded()) {
        return nullptr;
    }
    return sensor;
}

void CKinectSensor::SetEngine(CVAEngine* engine)
{
    if (m_gate != nullptr) {
        std::lock_guard<std::mutex> guard(m_gate->lock);
        m_gate->engine = engine;
    }
}

CVAEngine* CKinectSensor::GetEngine() const
{
    if (m_gate == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(m_gate->lock);
    return m_gate->engine;
}

void CKinectSensor::Close(BOOL waitForDeliveries)
{
    // m_gate is reset at the end of Close, so a second Close, such as the destructor's after an
    // explicit one, returns here.
    if (m_gate == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_gate->lock);
        // The gate is shut before the callbacks are unregistered, so Enter drops anything the
        // library delivers in between.
        m_gate->closed = true;
        m_gate->engine = nullptr;
    }
    if (m_setSkeletonCallBack != nullptr) {
        m_setSkeletonCallBack(m_sensorIndex, nullptr, nullptr);
    }
    if (m_setDepthCallBack != nullptr) {
        m_setDepthCallBack(m_sensorIndex, nullptr, nullptr, 1);
    }
    m_setSkeletonCallBack = nullptr;
    m_setTrackingMode = nullptr;
    m_setDepthCallBack = nullptr;
    // The caller must hold no lock that engine processing takes, since a callback in flight may
    // need it to finish.
    if (waitForDeliveries) {
        std::unique_lock<std::mutex> guard(m_gate->lock);
        // The predicate is checked again after each wake-up, so spurious wake-ups are harmless.
        m_gate->idle.wait(guard, [this] { return m_gate->inFlight == 0; });
    }
    {
        RetiredSensors& retired = Retired();
        std::lock_guard<std::mutex> guard(retired.lock);
        // This copy keeps the gate alive after m_gate.reset(). The pending entry holds only a raw
        // pointer, which stays valid because no gate is ever removed from gates.
        retired.gates.push_back(m_gate);
        if (m_module != nullptr) {
            retired.pending.emplace_back(m_module, m_gate.get());
        }
    }
    m_module = nullptr;
    m_gate.reset();
    // Frees this library at once if no callback is in flight; otherwise a later Create or Close
    // retries.
    FreeIdleLibraries();
}

void CKinectSensor::OnDepthFrame(CVAEngine* engine, const void* samples, int width, int height)
{
    // The cap of 0x3fffffff samples keeps width × height × 2 bytes below 2^31, so it fits
    // biSizeImage: 640 × 480 gives 614,400 bytes.
    if (engine == nullptr || samples == nullptr || width <= 0 || height <= 0 ||
        static_cast<long long>(width) * height > 0x3fffffffLL) {
        return;
    }
    // The time stamp is taken before the picture is allocated and filled.
    const CDateTimeMs now = CDateTimeMs::GetLocalNow();
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biPlanes = 1;
    header.biBitCount = 16;
    header.biCompression = kDepthFourCC;
    header.biWidth = width;
    header.biHeight = height;
    header.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 2;
    CSharedImage* image = nullptr;
    if (AcquireSharedImage(image, header.biSizeImage, nullptr) == nullptr || image->GetBits() == nullptr) {
        ReleaseSharedImage(image);
        return;
    }
    // The engine gets the filled picture with its time stamp, and this function's reference is
    // released once ProcessDepthFrame returns.
    image->CopyBits(samples, header.biSizeImage);
    image->SetHeader(&header);
    engine->ProcessDepthFrame(image, now);
    ReleaseSharedImage(image);
}

void CKinectSensor::OnSkeletonFrame(CVAEngine* engine, const void* frame)
{
    if (engine != nullptr) {
        engine->ProcessSkeletonFrame(static_cast<const BYTE*>(frame));
    }
}

CSharedImage* DepthToGrey(CSharedImage* image)
{
    const BITMAPINFOHEADER* source = image != nullptr ? image->GetHeader() : nullptr;
    if (source == nullptr) {
        return nullptr;
    }
    if (source->biCompression == kYV12FourCC) {
        CSharedImage* holder = image;
        return AcquireSharedImage(holder, 0, nullptr);
    }
    if (source->biCompression != kDepthFourCC || source->biWidth <= 0 || source->biHeight <= 0) {
        return nullptr;
    }
    const size_t samples = static_cast<size_t>(source->biWidth) * static_cast<size_t>(source->biHeight);
    // A header that claims more samples than the picture holds is not a depth picture of ours.
    if (image->GetBits() == nullptr || image->GetSize() < samples * 2) {
        return nullptr;
    }
    BITMAPINFOHEADER header = *source;
    header.biCompression = kYV12FourCC;
    // YV12 takes 12 bits per pixel, a full luma plane plus two quarter-size chroma planes: 640 ×
    // 480 gives 307,200 + 153,600 = 460,800 bytes.
    header.biSizeImage = static_cast<DWORD>(samples * 3 / 2);
    CSharedImage* grey = nullptr;
    if (AcquireSharedImage(grey, header.biSizeImage, nullptr) == nullptr || grey->GetBits() == nullptr) {
        ReleaseSharedImage(grey);
        return nullptr;
    }
    BYTE* out = grey->GetBits();
    // Filling with 128 makes both chroma planes neutral; the loop then writes only the luma plane.
    std::memset(out, 128, header.biSizeImage);
    const BYTE* in = image->GetBits();
    for (size_t i = 0; i < samples; ++i) {
        // Each sample is little-endian, and the shift keeps the top 13 bits as the depth. Bytes
        // 0xE8 0x3E (16,104) give depth 2,013, and 2,013 / 31 = 64 gives luma 191. Any depth from
        // 7,905 (31 × 255) up gives luma 0, like no measurement.
        const unsigned depth = static_cast<unsigned>(in[2 * i] | (in[2 * i + 1] << 8)) >> 3;
        out[i] = depth == 0 ? 0 : static_cast<BYTE>(255 - std::min(255u, depth / 31));
    }
    grey->SetHeader(&header);
    return grey;
}
