/*
 * Loads the face-analysis library from one folder and drives one channel through it. The
 * constructor loads the module, Initialize resolves the four entry points, calls Init with the
 * copied parameters and registers OnProcessResult with this engine as the user pointer, and
 * Process forwards frames. The destructor calls UnInit before it frees the module. The folder is a
 * test override held under a global mutex, or else the program's folder.
 */
#include "analytics/face/face_engine.h"

#include "platform/win32/module.h"

#include <mutex>

namespace {

// Guards the override, which every engine shares; an empty string means no override.
std::mutex g_folderLock;
std::string g_folderForTests;

// GetProcAddress gives null for a missing export, so a missing function leaves its pointer null
// for Initialize and Process to test.
template <typename Function> Function Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

CFaceEngine::CFaceEngine(int channel, const NovikFaceParameters& parameters)
    : m_channel(channel), m_parameters(parameters)
{
    // The folder is read once, here, so a later SetLibraryFolderForTests affects only engines
    // constructed after it.
    const std::string folder = LibraryFolder();
    // Only a full path keeps the system's library search (and the current folder) out.
    if (!folder.empty() && folder.front() == '/') {
        m_module = LoadLibraryA((folder + "/" + kLibraryName).c_str());
    }
}

CFaceEngine::~CFaceEngine()
{
    // UnInit must run while the module is still loaded, because the pointers lead into its code.
    if (m_unInit != nullptr) {
        m_unInit(m_channel);
    }
    if (m_module != nullptr) {
        FreeLibrary(m_module);
        m_module = nullptr;
    }
    m_setCallback = nullptr;
    m_process = nullptr;
    m_init = nullptr;
    m_unInit = nullptr;
}

BOOL CFaceEngine::Initialize()
{
    if (m_module != nullptr) {
        m_setCallback = Resolve<NovikFaceSetCallbackFunction>(m_module, "SetProcessResultCallBackFunction");
        m_process = Resolve<NovikFaceProcessFunction>(m_module, "Process");
        m_init = Resolve<NovikFaceInitFunction>(m_module, "Init");
        m_unInit = Resolve<NovikFaceUnInitFunction>(m_module, "UnInit");
    } else {
        m_setCallback = nullptr;
        m_process = nullptr;
        m_init = nullptr;
        m_unInit = nullptr;
    }
    if (m_init == nullptr || m_setCallback == nullptr) {
        return FALSE;
    }
    // A library that cannot analyse the channel (its models did not load) says so with 0: the rule
    // then reports it as it reports a missing library, and never hands it a frame.
    if (m_init(m_channel, &m_parameters) == 0) {
        return FALSE;
    }
    // Registered only after a successful Init. The library gets this engine as user, and the
    // destructor's UnInit ends that use.
    m_setCallback(m_channel, &CFaceEngine::OnProcessResult, this);
    return TRUE;
}

int CFaceEngine::Process(const NovikFaceFrame* frame)
{
    return m_process != nullptr ? m_process(m_channel, frame) : 0;
}

void CFaceEngine::OnProcessResult(const NovikFaceResult* records, int32_t count, void* user)
{
    // Results are dropped when user is null or when no owner was set.
    if (user == nullptr) {
        return;
    }
    CFaceEngine* engine = static_cast<CFaceEngine*>(user);
    if (engine->m_owner != nullptr) {
        engine->m_owner->OnFaceResults(records, count);
    }
}

std::string CFaceEngine::LibraryFolder()
{
    {
        // The inner scope releases the lock before ProgramFolder is called.
        std::lock_guard<std::mutex> guard(g_folderLock);
        if (!g_folderForTests.empty()) {
            return g_folderForTests;
        }
    }
    return platform::win32::ProgramFolder();
}

void CFaceEngine::SetLibraryFolderForTests(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(g_folderLock);
    g_folderForTests = folder;
}
