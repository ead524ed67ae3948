/*
 * Loads avutil and avcodec at run time from a registered private folder, builds one process-wide
 * CFFmpegApi table of their entry points, and sends FFmpeg's warnings and errors to the event log.
 * Folder registration and table loading share one critical section. GetFFmpegApi loads from the
 * most recently registered folder the first time a table is needed, then returns that same table
 * on later calls. A failed load keeps no table, so the next call tries again. LogFFmpegMessage
 * serves both the linked libraries and the loaded copy: it formats a message, tags it with the
 * name of the part that sent it, and writes it as an event.
 */
#include "decode/ffmpeg_binding.h"

#include "core/event_log.h"
#include "core/scoped_lock.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/ffmpeg_log.h"
#include "platform/win32/private_folder.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The lock is made on first use and deleted at exit.
struct FFmpegLock {
    // The critical section is initialized when GetFFmpegLock first builds this object.
    FFmpegLock() { InitializeCriticalSection(&section); }
    ~FFmpegLock() { DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
};

// The binding's process-wide state, under the FFmpeg lock. Never destroyed: decoders may use the
// table until the process ends.
struct Binding {
    CFFmpegApi* api = nullptr;                       // the loaded table, or null
    std::vector<std::unique_ptr<CFFmpegApi>> tables; // every table made, kept for its users
    std::vector<std::string> folders;                // handed-over folders, oldest first
};

Binding& TheBinding()
{
    // Allocated and never deleted, so no destructor runs at exit while other threads may still
    // read the table.
    static Binding* binding = new Binding;
    return *binding;
}

// Resolves one entry into a typed function pointer; true when found.
template <class Function> bool Resolve(HMODULE module, const char* name, Function*& entry)
{
    // GetProcAddress returning null also clears the entry, so a failed resolve never leaves an old
    // pointer behind.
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
    CScopedLock lock(GetFFmpegLock());
    const Binding& binding = TheBinding();
    // The most recently registered folder is used; an empty string means none is registered.
    return binding.folders.empty() ? std::string() : binding.folders.back();
}

void RegisterFFmpegFolder(const std::string& folder)
{
    if (folder.empty()) {
        return;
    }
    CScopedLock lock(GetFFmpegLock());
    std::vector<std::string>& folders = TheBinding().folders;
    // A folder that is already listed keeps its place: registering A, B, then A leaves [A, B], so
    // B is still the one used.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
    }
}

void UnregisterFFmpegFolder(const std::string& folder)
{
    CScopedLock lock(GetFFmpegLock());
    std::vector<std::string>& folders = TheBinding().folders;
    // Every copy of the folder is removed, and an unknown folder changes nothing; a table already
    // loaded from it stays loaded.
    folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
}

std::string GetFFmpegAvutilFileName()
{
    // The name follows the major version of the headers compiled against: major N gives
    // "avutil-N.so".
    return "avutil-" + std::to_string(LIBAVUTIL_VERSION_MAJOR) + ".so";
}

std::string GetFFmpegAvcodecFileName()
{
    return "avcodec-" + std::to_string(LIBAVCODEC_VERSION_MAJOR) + ".so";
}

bool IsPrivateFFmpegFolder(const std::string& folder)
{
    return platform::win32::IsPrivateFolder(folder);
}

BOOL CFFmpegApi::Load(const std::string& folder)
{
    m_loaded = 0;
    // m_loaded is cleared first so a refused or failed call reports not loaded; folders that
    // IsPrivateFolder rejects are never opened.
    if (!IsPrivateFFmpegFolder(folder)) {
        return FALSE;
    }
    // The &= keeps resolving the remaining entries after a miss, but any single miss fails the
    // whole load.
    bool found = true;
    m_avutil = LoadLibraryA((folder + "/" + GetFFmpegAvutilFileName()).c_str());
    if (m_avutil != nullptr) {
        found &= Resolve(m_avutil, "av_frame_alloc", av_frame_alloc);
        found &= Resolve(m_avutil, "av_frame_free", av_frame_free);
        found &= Resolve(m_avutil, "av_frame_ref", av_frame_ref);
        found &= Resolve(m_avutil, "av_frame_unref", av_frame_unref);
        found &= Resolve(m_avutil, "av_frame_move_ref", av_frame_move_ref);
    } else {
        found = false;
    }
    // avcodec is loaded even when avutil failed, so the cleanup below must free whichever of the
    // two loaded.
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
    if (!found) {
        // Nothing half-loaded stays behind; the next try starts afresh.
        if (m_avcodec != nullptr) {
            FreeLibrary(m_avcodec);
        }
        if (m_avutil != nullptr) {
            FreeLibrary(m_avutil);
        }
        m_avutil = nullptr;
        m_avcodec = nullptr;
        av_frame_alloc = nullptr;
        av_frame_free = nullptr;
        av_frame_ref = nullptr;
        av_frame_unref = nullptr;
        av_frame_move_ref = nullptr;
        avcodec_find_decoder = nullptr;
        avcodec_alloc_context3 = nullptr;
        avcodec_open2 = nullptr;
        avcodec_free_context = nullptr;
        av_packet_alloc = nullptr;
        av_packet_free = nullptr;
        avcodec_send_packet = nullptr;
        avcodec_receive_frame = nullptr;
        return FALSE;
    }
    // A missing av_log_set_callback does not fail the load; the copy then keeps its own logging.
    m_loaded = 1;
    // The copy's messages go where those of the linked libraries go.
    void (*setLogCallback)(void (*)(void*, int, const char*, va_list)) = nullptr;
    if (Resolve(m_avutil, "av_log_set_callback", setLogCallback)) {
        setLogCallback(ffmpeg_binding_detail::LogFFmpegMessage);
    }
    return TRUE;
}

void RouteFFmpegLogToEventLog()
{
    static std::once_flag routed;
    // call_once installs the callback on the linked libraries exactly once, even when several
    // threads call at the same time.
    std::call_once(routed, [] {
        platform::eventlog::SetLinkedFFmpegLogCallback(ffmpeg_binding_detail::LogFFmpegMessage);
    });
}

CFFmpegApi* GetFFmpegApi()
{
    RouteFFmpegLogToEventLog();
    CScopedLock lock(GetFFmpegLock());
    Binding& binding = TheBinding();
    // A load is tried only while no table exists and a folder is registered; a failed table is
    // discarded here and the load is tried again on the next call.
    if (binding.api == nullptr && !binding.folders.empty()) {
        auto api = std::make_unique<CFFmpegApi>();
        if (api->Load(binding.folders.back())) {
            // Kept until the process ends: the libraries stay loaded.
            binding.api = api.get();
            // tables owns the object, and api is only a pointer into it.
            binding.tables.push_back(std::move(api));
        }
    }
    return binding.api;
}

namespace ffmpeg_binding_detail {

void LogFFmpegMessage(void* context, int level, const char* format, va_list arguments)
{
    // AV_LOG_QUIET (negative) and everything less severe than a warning is not kept.
    if (format == nullptr || level < AV_LOG_PANIC || level > AV_LOG_WARNING) {
        return;
    }
    // Longer messages are cut to 1023 characters; vsnprintf returns the uncut length, so the real
    // end is found with strlen.
    char text[1024];
    va_list copy;
    // The copy leaves the caller's argument list unconsumed.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    if (length <= 0) {
        return;
    }
    size_t end = std::strlen(text);
    // Trailing newlines, carriage returns and spaces are trimmed, and a message made only of them
    // is dropped.
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) {
        text[--end] = '\0';
    }
    if (end == 0) {
        return;
    }
    // Every FFmpeg context begins with a pointer to its class, whose name says which part spoke.
    const AVClass* owner = context != nullptr ? *static_cast<AVClass* const*>(context) : nullptr;
    CString message;
    if (owner != nullptr && owner->class_name != nullptr) {
        message.Format("FFmpeg %s: %s", owner->class_name, text);
    } else {
        message.Format("FFmpeg: %s", text);
    }
    // Never destroyed: FFmpeg's threads may log until the process ends.
    static CEventLog* const log = new CEventLog(0);
    CEventLog::Event event;
    event.text = message;
    // Levels up to AV_LOG_ERROR become error events, and warnings become warning events.
    event.type = level <= AV_LOG_ERROR ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE;
    event.repeatSeconds = 60;
    event.level = 0;
    log->Write(event);
}

void ResetFFmpegApiForTests()
{
    CScopedLock lock(GetFFmpegLock());
    // Only the pointer is cleared: the old table stays in tables with its libraries loaded, and
    // the next GetFFmpegApi loads a new one.
    TheBinding().api = nullptr;
}

} // namespace ffmpeg_binding_detail
