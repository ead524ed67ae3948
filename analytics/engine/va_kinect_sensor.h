// CKinectSensor: the binding of a channel's depth sensor, which feeds depth pictures (segmentation
// method 9) or skeleton frames (method 10) to the channel's analytics engine through the callbacks
// of the sensor library "NovikKinect.dll" (a shared library found beside the program or on the
// system's library path). Without the library, or without an entry point, the binding is inert.
//
// Library interface: SetDepthCallBackFunction(index, callback, context, 1) and
// SetSkeletonTrackingCallBackFunction(index, callback, context) register the callbacks (null
// callback and context unregister them); SetSkeletonTrackingModeFlag(index, 4 or 0). The depth
// callback gets width x height 16-bit samples, row after row, whose top 13 bits are the depth (0:
// no measurement); the skeleton callback gets a skeleton frame (48-byte header, six 608-byte
// skeleton records). Callbacks arrive on the library's threads.
//
// Teardown: unregistering does not wait for callbacks in progress, because one of them may be
// waiting for the engine's lock that the caller of Close holds. A callback's context is a small
// delivery gate rather than the sensor itself; Close shuts the gate, so a late callback is dropped,
// and the library is freed only once no callback is inside the binding (at once, or at a later
// Create or Close when one still was). Gates live for the rest of the process, since the library
// may still hold their address. Close(TRUE), for a caller that holds no engine lock, also waits
// until the callbacks in progress have left the engine.
#pragma once

#include "platform/win32/win_types.h"

#include <memory>

class CDateTimeMs;
class CSharedImage;
class CVAEngine;

class CKinectSensor {
public:
    // Loads the library and registers the skeleton callback (skeletonMode TRUE, with the tracking
    // mode: flag 4 for a non-zero mode, else 0) or the depth callback.
    CKinectSensor(int sensorIndex, int trackingMode, BOOL skeletonMode);
    ~CKinectSensor();
    CKinectSensor(const CKinectSensor&) = delete;
    CKinectSensor& operator=(const CKinectSensor&) = delete;

    // The sensor of that index, or null when the library is missing (nothing would ever arrive).
    static std::unique_ptr<CKinectSensor> Create(int sensorIndex, int trackingMode, BOOL skeletonMode);

    // The engine that receives the sensor's frames; null stops delivery.
    void SetEngine(CVAEngine* engine);
    CVAEngine* GetEngine() const;
    // Unregisters the callbacks and frees the library; afterwards no frame arrives and nothing
    // calls into the library. A second Close does nothing. With waitForDeliveries, returns only
    // when no callback is inside the engine any more: never with the engine's lock held, nor from
    // a callback.
    void Close(BOOL waitForDeliveries = FALSE);
    BOOL IsLoaded() const { return m_module != nullptr; }

    // A depth frame of the library: a depth picture (header "DEPH", 16 bits, the samples copied)
    // stamped with the local time, handed to the engine. Nothing without an engine.
    static void OnDepthFrame(CVAEngine* engine, const void* samples, int width, int height);
    // A skeleton frame of the library, handed to the engine. Nothing without an engine.
    static void OnSkeletonFrame(CVAEngine* engine, const void* frame);

    struct Gate;

private:
    using SetDepthCallBack = void (*)(int, void (*)(const void*, int, int, void*), void*, int);
    using SetSkeletonCallBack = void (*)(int, void (*)(const void*, void*), void*);
    using SetTrackingMode = void (*)(int, int);

    int m_sensorIndex;
    HMODULE m_module = nullptr;
    SetSkeletonCallBack m_setSkeletonCallBack = nullptr;
    SetTrackingMode m_setTrackingMode = nullptr;
    SetDepthCallBack m_setDepthCallBack = nullptr;
    std::shared_ptr<Gate> m_gate;
};

// The fourCCs of the depth and grey pictures.
inline constexpr DWORD kDepthFourCC = 0x48504544; // "DEPH"
inline constexpr DWORD kYV12FourCC = 0x32315659;  // "YV12"

// A depth picture as a grey YV12 picture (nearer is brighter: luma 255 - min(255, depth / 31), 0
// for no measurement; chroma 128); a YV12 picture as itself with one more reference; null for any
// other picture. The caller releases the result.
CSharedImage* DepthToGrey(CSharedImage* image);
