// CFaceEngine: binds one channel's face rule to the face-analysis library "NovikShore.dll" (see
// face_plugin_api.h): loads it from the program's folder, initialises the channel with the rule's
// parameters, hands it frames and routes the faces it reports, during Process and on the calling
// thread, to the owning rule. The binding holds no lock.
#pragma once

#include "analytics/face/face_plugin_api.h"
#include "platform/win32/win_types.h"

#include <string>

// What receives the faces the library reports (the channel's face rule).
class IFaceResultSink {
public:
    virtual void OnFaceResults(const NovikFaceResult* records, int count) = 0;

protected:
    ~IFaceResultSink() = default;
};

class CFaceEngine {
public:
    static constexpr const char* kLibraryName = "NovikShore.dll";

    // Copies the parameters (the texts they point at must outlive the engine) and loads the library.
    CFaceEngine(int channel, const NovikFaceParameters& parameters);
    // UnInit for the channel when the library has it, then frees the library.
    virtual ~CFaceEngine();

    CFaceEngine(const CFaceEngine&) = delete;
    CFaceEngine& operator=(const CFaceEngine&) = delete;

    // Resolves the entry points; false without the library, "Init" or
    // "SetProcessResultCallBackFunction". Otherwise calls Init: false when it returns 0 (the
    // library cannot analyse the channel), else sets the result callback and returns true.
    BOOL Initialize();
    // The library's result for the frame; 0 when it has no "Process".
    int Process(const NovikFaceFrame* frame);
    void SetOwner(IFaceResultSink* owner) { m_owner = owner; }
    BOOL IsLoaded() const { return m_module != nullptr; }

    // The result callback: user is the engine; the records go to its owner's OnFaceResults.
    static void OnProcessResult(const NovikFaceResult* records, int32_t count, void* user);

    // The folder the library is loaded from: the program's, unless a test named another (an
    // empty folder restores the program's).
    static std::string LibraryFolder();
    static void SetLibraryFolderForTests(const std::string& folder);

private:
    NovikFaceSetCallbackFunction m_setCallback = nullptr;
    NovikFaceProcessFunction m_process = nullptr;
    NovikFaceInitFunction m_init = nullptr;
    NovikFaceUnInitFunction m_unInit = nullptr;
    HMODULE m_module = nullptr;
    int m_channel;
    NovikFaceParameters m_parameters;
    IFaceResultSink* m_owner = nullptr;
};
