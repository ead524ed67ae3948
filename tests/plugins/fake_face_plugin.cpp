// A scripted "NovikShore.dll" for the face binding's tests. A test queues the faces of the next
// frames of a channel with FakeFaceQueue; each Process hands the oldest queued frame's faces (or
// none) to the channel's callback before it returns. FakeFaceCalls tells what the library was
// asked. Built without Init (FAKE_FACE_WITHOUT_INIT), with an Init that fails
// (FAKE_FACE_INIT_FAILS: the channel cannot analyse) or without Process and UnInit
// (FAKE_FACE_WITHOUT_PROCESS) for the binding's failure paths.
#include "tests/plugins/fake_face_plugin.h"
#include "analytics/face/face_plugin_api.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define FAKE_FACE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Face {
    std::string id;
    std::string gender;
    NovikFaceResult record;
};

struct Channel {
    NovikFaceResultCallback callback = nullptr;
    void* user = nullptr;
    std::deque<std::vector<Face>> frames;
    FakeFaceCallCounts counts{};
};

std::mutex g_lock;
std::map<int32_t, Channel> g_channels;

} // namespace

FAKE_FACE_EXPORT void FakeFaceQueue(int32_t channel, const NovikFaceResult* records, int32_t count)
{
    std::vector<Face> faces;
    for (int32_t i = 0; i < count; ++i) {
        Face face{records[i].id != nullptr ? records[i].id : "",
                  records[i].gender != nullptr ? records[i].gender : "", records[i]};
        faces.push_back(face);
    }
    std::lock_guard<std::mutex> guard(g_lock);
    g_channels[channel].frames.push_back(std::move(faces));
}

FAKE_FACE_EXPORT void FakeFaceCalls(int32_t channel, FakeFaceCallCounts* counts)
{
    std::lock_guard<std::mutex> guard(g_lock);
    *counts = g_channels[channel].counts;
}

FAKE_FACE_EXPORT void FakeFaceReset()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_channels.clear();
}

#ifndef FAKE_FACE_WITHOUT_INIT
FAKE_FACE_EXPORT int32_t Init(int32_t channel, const NovikFaceParameters* parameters)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Channel& state = g_channels[channel];
    ++state.counts.init;
    state.counts.parametersRight = parameters != nullptr && parameters->text1 != nullptr &&
                                   std::strcmp(parameters->text1, "Face.Front") == 0 &&
                                   parameters->integer2 == 9 && parameters->switches[10] == 1;
#ifdef FAKE_FACE_INIT_FAILS
    return 0;
#else
    return 1;
#endif
}
#endif

FAKE_FACE_EXPORT int32_t SetProcessResultCallBackFunction(int32_t channel, NovikFaceResultCallback callback,
                                                          void* user)
{
    std::lock_guard<std::mutex> guard(g_lock);
    Channel& state = g_channels[channel];
    state.callback = callback;
    state.user = user;
    return 1;
}

#ifndef FAKE_FACE_WITHOUT_PROCESS
FAKE_FACE_EXPORT int32_t Process(int32_t channel, const NovikFaceFrame* frame)
{
    NovikFaceResultCallback callback = nullptr;
    void* user = nullptr;
    std::vector<Face> faces;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        Channel& state = g_channels[channel];
        ++state.counts.process;
        state.counts.lastWidth = frame != nullptr ? frame->width : 0;
        state.counts.lastHeight = frame != nullptr ? frame->height : 0;
        state.counts.lastStride = frame != nullptr ? frame->stride : 0;
        state.counts.lastFirstPixel = frame != nullptr && frame->pixels != nullptr ? frame->pixels[0] : -1;
        if (!state.frames.empty()) {
            faces = std::move(state.frames.front());
            state.frames.pop_front();
        }
        callback = state.callback;
        user = state.user;
    }
    // The records point at this call's own copies of the texts.
    std::vector<NovikFaceResult> records;
    for (Face& face : faces) {
        face.record.id = face.id.c_str();
        face.record.gender = face.gender.c_str();
        records.push_back(face.record);
    }
    const NovikFaceResult none{};
    if (callback != nullptr) {
        callback(records.empty() ? &none : records.data(), static_cast<int32_t>(records.size()), user);
    }
    return 100 + static_cast<int32_t>(records.size());
}

FAKE_FACE_EXPORT int32_t UnInit(int32_t channel)
{
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_channels[channel].counts.unInit;
    return 1;
}
#endif
