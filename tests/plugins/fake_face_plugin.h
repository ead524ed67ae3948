// The scripting entry points of the fake face-analysis library (fake_face_plugin.cpp), as a test
// resolves them from the loaded library.
#pragma once

#include "analytics/face/face_plugin_api.h"

extern "C" {

struct FakeFaceCallCounts {
    int init;
    int process;
    int unInit;
    bool parametersRight; // Init had the face rule's parameters
    int32_t lastWidth;
    int32_t lastHeight;
    int32_t lastStride;
    int lastFirstPixel;
};

typedef void (*FakeFaceQueueFunction)(int32_t channel, const NovikFaceResult* records, int32_t count);
typedef void (*FakeFaceCallsFunction)(int32_t channel, FakeFaceCallCounts* counts);
typedef void (*FakeFaceResetFunction)();
}
