// CKinectSensor: the binding of a channel's depth sensor, which feeds depth pictures (segmentation
// method 9) or skeleton frames (method 10) to the channel's analytics engine through the callbacks
// of the sensor library "NovikKinect.dll".
//
// This build has no binding to the sensor library: Create reports that no sensor is available
// (null), so a channel of the depth methods gets no sensor frames.
#pragma once

#include "platform/win32/win_types.h"

#include <memory>

class CVAEngine;

class CKinectSensor {
public:
    ~CKinectSensor();
    CKinectSensor(const CKinectSensor&) = delete;
    CKinectSensor& operator=(const CKinectSensor&) = delete;

    // The sensor of that index, its depth stream (skeletonMode FALSE) or its skeleton stream with
    // the tracking mode; null when no sensor is available (always, in this build).
    static std::unique_ptr<CKinectSensor> Create(int sensorIndex, int trackingMode, BOOL skeletonMode);

    // The engine that receives the sensor's frames; null stops delivery.
    void SetEngine(CVAEngine* engine) { m_engine = engine; }
    CVAEngine* GetEngine() const { return m_engine; }
    // Unregisters the callbacks; no frame arrives afterwards.
    void Close();

private:
    CKinectSensor() = default;

    CVAEngine* m_engine = nullptr;
};
