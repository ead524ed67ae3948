#include "analytics/engine/va_kinect_sensor.h"

CKinectSensor::~CKinectSensor() = default;

std::unique_ptr<CKinectSensor> CKinectSensor::Create(int /*sensorIndex*/, int /*trackingMode*/,
                                                     BOOL /*skeletonMode*/)
{
    // No sensor binding: not available.
    return nullptr;
}

void CKinectSensor::Close()
{
    m_engine = nullptr;
}
