#include "decode/ffmpeg_binding.h"

#include "core/scoped_lock.h"
#include "platform/win32/system_paths.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/version.h>
}

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock is made on first use and deleted at exit.
struct FFmpegLock {
    FFmpegLock() { InitializeCriticalSection(&section); }
    ~FFmpegLock() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
};

// Resolves one entry into a typed function pointer; true when found.
template <class Function> bool Resolve(HMODULE module, const char* name, Function*& entry)
{
    entry = reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return entry != nullptr;
}

} // namespace

CRITICAL_SECTION* GetFFmpegLock()
{
    static FFmpegLock lock;
    return &lock.section;
}

std::string GetFFmpegFolder()
{
    char tempPath[MAX_PATH] = {};
    DWORD length = GetTempPathA(MAX_PATH, tempPath);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    std::string folder(tempPath, length);
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder + "FFMPEG";
}

std::string GetFFmpegAvutilFileName()
{
    return "avutil-" + std::to_string(LIBAVUTIL_VERSION_MAJOR) + ".so";
}

std::string GetFFmpegAvcodecFileName()
{
    return "avcodec-" + std::to_string(LIBAVCODEC_VERSION_MAJOR) + ".so";
}

bool IsPrivateFFmpegFolder(const std::string& folder)
{
    struct stat st;
    if (folder.empty() || lstat(folder.c_str(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

BOOL CFFmpegApi::Load(const std::string& folder)
{
    m_loaded = 0;
    if (!IsPrivateFFmpegFolder(folder)) {
        return FALSE;
    }
    bool found = true;
    m_avutil = LoadLibraryA((folder + "/" + GetFFmpegAvutilFileName()).c_str());
    if (m_avutil != nullptr) {
        found &= Resolve(m_avutil, "av_frame_alloc", av_frame_alloc);
        found &= Resolve(m_avutil, "av_frame_free", av_frame_free);
    } else {
        found = false;
    }
    m_avcodec = LoadLibraryA((folder + "/" + GetFFmpegAvcodecFileName()).c_str());
    if (m_avcodec != nullptr) {
        found &= Resolve(m_avcodec, "avcodec_find_decoder", avcodec_find_decoder);
        found &= Resolve(m_avcodec, "avcodec_alloc_context3", avcodec_alloc_context3);
        found &= Resolve(m_avcodec, "avcodec_open2", avcodec_open2);
        found &= Resolve(m_avcodec, "avcodec_free_context", avcodec_free_context);
        found &= Resolve(m_avcodec, "av_packet_alloc", av_packet_alloc);
        found &= Resolve(m_avcodec, "av_packet_free", av_packet_free);
        found &= Resolve(m_avcodec, "avcodec_send_packet", avcodec_send_packet);
        found &= Resolve(m_avcodec, "avcodec_receive_frame", avcodec_receive_frame);
    } else {
        found = false;
    }
    m_loaded = found ? 1 : 0;
    return m_loaded != 0;
}

CFFmpegApi* GetFFmpegApi()
{
    // Made once and never freed: the libraries stay loaded until the process ends.
    static CFFmpegApi* api = nullptr;
    CScopedLock lock(GetFFmpegLock());
    if (api == nullptr) {
        api = new CFFmpegApi;
        api->Load(GetFFmpegFolder());
    }
    return api->m_loaded != 0 ? api : nullptr;
}
