/*
 * Writes events to the system application event log under one of a fixed list of source names, and
 * registers those sources. CEventLog reads a debug level from the recorder's registry key when it
 * is built. For each event it first checks a process-wide table so that a repeat of the same text,
 * category, id and type is dropped while its window runs. It then drops events above the level and
 * reports the rest with the id offset by 5000. The Report functions build error texts from MFC
 * exceptions, HRESULTs and Win32 codes and write them through source 0. GetAppFolderPath finds the
 * folder in which RegisterEventSources names the message file.
 */
#include "core/event_log.h"

#include "core/general_utilities.h"
#include "core/key_path_tables.h"
#include "core/language_texts.h"
#include "core/registry_key.h"
#include "platform/eventlog/eventlog.h"
#include "platform/mfc/cstring.h"
#include "platform/registry/registry.h"
#include "platform/win32/tick.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace {

// Indexed by source index; GetEventSourceName and RegisterEventSources expect exactly
// kEventSourceCount names.
constexpr const char* kEventSourceNames[kEventSourceCount] = {
    "QRD Tech Novik DVR System", "QRD Tech Local Updater", "QRD Tech POS Monitor",
    "QRD Tech DVR Update",       "QRD Tech SQL Manager",   "QRD Tech DVR Welkin",
    "QRD Tech Novik DA Dovive",  "QRD Tech Relay Server",  "NOVIK Central Management Service",
};

constexpr DWORD kEventIdBase = 5000;
constexpr char kDebugLevelValue[] = "EventReportDebugLevel";
constexpr char kEventSourceKeyFormat[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s";
constexpr char kMessageFileName[] = "Languages\\LanEnglish.dll";
constexpr DWORD kTypesSupported = 7;
constexpr DWORD kCategoryCount = 42;
constexpr UINT kMaxExceptionMessage = 256; // 255 characters and the terminator

// The table of recent events: key text -> the clock time at which its suppression ends.
struct RecentEvents {
    std::mutex mutex;
    // Keys are the event text followed by "|category|id|type"; values are Now() times in
    // milliseconds.
    std::map<std::string, ULONGLONG> expiries;
};

RecentEvents& Recent()
{
    // Never destroyed, so that events written while the process ends still find it.
    static RecentEvents* recent = new RecentEvents;
    return *recent;
}

// Null means the system tick count. SetEventLogClock can install another clock for the repeat
// windows.
std::atomic<ULONGLONG (*)()> g_clock{nullptr};

ULONGLONG Now()
{
    ULONGLONG (*clock)() = g_clock.load();
    return clock != nullptr ? clock() : GetTickCount64();
}

void WriteError(const CString& text, UINT category, int repeatSeconds)
{
    // Source 0, id 0 and level 0, so the level check never drops these. The text and the repeat
    // window come from the caller.
    CEventLog log(0);
    CEventLog::Event event;
    event.text = text;
    event.category = category;
    event.eventId = 0;
    event.type = EVENTLOG_ERROR_TYPE;
    event.repeatSeconds = repeatSeconds;
    event.level = 0;
    log.Write(event);
}

void AppendExtra(CString& text, LPCSTR extraText)
{
    if (extraText != nullptr && *extraText != '\0') {
        text += "\r\n\r\n";
        text += extraText;
    }
}

// Copies a value of the open key into the buffer (terminated); empty when missing.
void ReadPath(CRegistryKey& key, LPCSTR valueName, LPSTR buffer, DWORD bufferSize)
{
    // The buffer is terminated before and after the read, so a missing value or one that fills it
    // still leaves a terminated string. bufferSize must be at least 1.
    buffer[0] = '\0';
    key.ReadString(valueName, nullptr, buffer, bufferSize);
    buffer[bufferSize - 1] = '\0';
}

} // namespace

const char* GetEventSourceName(int sourceIndex)
{
    return sourceIndex >= 0 && sourceIndex < kEventSourceCount ? kEventSourceNames[sourceIndex] : "";
}

// ---- CEventLog ----

CEventLog::CEventLog(int sourceIndex)
{
    // An index out of range gives an empty source name; a name longer than m_sourceName is cut.
    std::snprintf(m_sourceName, sizeof(m_sourceName), "%s", GetEventSourceName(sourceIndex));
    CRegistryKey key(kRegistryKeyRecorderRootId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    // Read once per object. With the default 0, only level-0 events are reported.
    m_level = key.ReadDWord(kDebugLevelValue, 0);
}

CEventLog::~CEventLog() = default;

BOOL CEventLog::Write(const Event& event)
{
    // Empty text is refused, so a report that has neither exception nor extra text writes nothing.
    if (event.text == nullptr || event.text[0] == '\0') {
        return FALSE;
    }
    if (event.repeatSeconds > 0) {
        bool duplicate = false;
        try {
            // Text "Disk full" with category 3, id 12 and type 1 gets the key "Disk full|3|12|1".
            std::string key(event.text);
            char fields[48];
            std::snprintf(fields, sizeof(fields), "|%hu|%lu|%hu", static_cast<unsigned short>(event.category),
                          static_cast<unsigned long>(event.eventId), static_cast<unsigned short>(event.type));
            key += fields;
            duplicate = IsDuplicate(key.c_str(), event.repeatSeconds) != FALSE;
        } catch (const std::bad_alloc&) {
            duplicate = false; // without a key the event is written
        }
        if (duplicate) {
            return FALSE;
        }
    }

    HANDLE source = RegisterEventSourceA(nullptr, m_sourceName);
    if (source == nullptr) {
        return FALSE;
    }
    // This check comes after the repeat table, so an event above the level still opens a repeat
    // window. Both levels are cut to 16 bits: with m_level 2, an event of level 3 is dropped.
    if (static_cast<WORD>(event.level) > static_cast<WORD>(m_level)) {
        DeregisterEventSource(source);
        return FALSE;
    }
    LPCSTR strings[1] = {event.text};
    const BOOL written =
        ReportEventA(source, static_cast<WORD>(event.type), static_cast<WORD>(event.category),
                     event.eventId + kEventIdBase, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
    return written;
}

BOOL CEventLog::WriteFormat(DWORD category, DWORD eventId, DWORD type, int repeatSeconds, DWORD level,
                            LPCSTR format, ...)
{
    if (format == nullptr || *format == '\0') {
        return FALSE;
    }
    char text[kFormatBufferSize] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args); // always terminates, cutting what does not fit
    va_end(args);

    Event event;
    event.text = text;
    event.category = category;
    event.eventId = eventId;
    event.type = type;
    event.repeatSeconds = repeatSeconds;
    event.level = level;
    return Write(event);
}

BOOL CEventLog::IsDuplicate(LPCSTR key, int seconds)
{
    if (key == nullptr) {
        return FALSE;
    }
    RecentEvents& recent = Recent();
    std::lock_guard<std::mutex> guard(recent.mutex);
    // Purge what has run out: an entry lasts up to and including its expiry time, so a repeat at
    // that very millisecond is still suppressed.
    const ULONGLONG now = Now();
    for (auto it = recent.expiries.begin(); it != recent.expiries.end();) {
        it = it->second < now ? recent.expiries.erase(it) : std::next(it);
    }
    if (recent.expiries.find(key) != recent.expiries.end()) {
        return TRUE;
    }
    // When the table is full, the entry ending soonest gives way, so the table holds at most
    // kMaxRecentEvents entries.
    if (recent.expiries.size() >= kMaxRecentEvents) {
        auto soonest = std::min_element(recent.expiries.begin(), recent.expiries.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
        recent.expiries.erase(soonest);
    }
    // A window of 0 seconds or less expires at now itself.
    const ULONGLONG span = seconds > 0 ? static_cast<ULONGLONG>(seconds) * 1000u : 0;
    recent.expiries.emplace(key, now + span);
    return FALSE;
}

void SetEventLogClock(ULONGLONG (*clock)())
{
    g_clock.store(clock);
}

void ForgetRecentEvents()
{
    RecentEvents& recent = Recent();
    std::lock_guard<std::mutex> guard(recent.mutex);
    recent.expiries.clear();
}

// ---- Reporters ----

void ReportExceptionError(CException* exception, UINT category, int repeatSeconds, LPCSTR extraText)
{
    CString text;
    if (exception != nullptr) {
        // GetErrorMessage fills at most 255 characters. The exception is deleted here, so the
        // caller must not touch it afterwards.
        char message[kMaxExceptionMessage] = {};
        exception->GetErrorMessage(message, kMaxExceptionMessage);
        message[kMaxExceptionMessage - 1] = '\0';
        exception->Delete();
        text = message;
        AppendExtra(text, extraText);
    } else if (extraText != nullptr) {
        // With both null the text stays empty, and Write refuses it.
        text = extraText;
    }
    WriteError(text, category, repeatSeconds);
}

void ReportComError(HRESULT result, UINT category, int repeatSeconds, LPCSTR extraText, LPCSTR description)
{
    CString message;
    char system[1024] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(result), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), system,
                       sizeof(system), nullptr) != 0) {
        message = system;
        // A trailing CRLF from the system text is removed so that the layout below controls the
        // line breaks.
        if (message.GetLength() >= 2 && message.Right(2) == "\r\n") {
            message.Truncate(message.GetLength() - 2);
        }
    } else {
        const DWORD code = static_cast<DWORD>(result);
        // 0x80040205 has low half 0x205, and 0x205 - 0x200 gives "IDispatch error #5". 0x80040200
        // itself and codes outside the range take the hex form.
        if (code >= 0x80040200u && code <= 0x8004FFFFu && (code & 0xFFFFu) != 0x0200u) {
            message.Format("IDispatch error #%d", static_cast<int>(code & 0xFFFFu) - 0x200);
        } else {
            message.Format("Unknown error 0x%0lX", static_cast<unsigned long>(code));
        }
    }

    CString text;
    text.Format("\r\n%s\r\n%s: %s\r\n%s: %s", LoadLangStringDefault(TextId::ComError).GetString(),
                LoadLangStringDefault(TextId::Description).GetString(),
                description != nullptr ? description : "", LoadLangStringDefault(TextId::Error).GetString(),
                message.GetString());
    AppendExtra(text, extraText);
    WriteError(text, category, repeatSeconds);
}

void ReportWin32Error(DWORD code, UINT category, int repeatSeconds, LPCSTR extraText)
{
    if (code == 0) {
        return;
    }
    char system[1024] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), system, sizeof(system), nullptr);
    CString text;
    // The code is cast to signed, so codes above 0x7FFFFFFF print as negative numbers. A code the
    // system cannot describe leaves the text after the dash empty.
    text.Format("Win32 Error %ld - %s", static_cast<long>(static_cast<LONG>(code)), system);
    AppendExtra(text, extraText);
    WriteError(text, category, repeatSeconds);
}

// ---- Application folder and source registration ----

BOOL GetAppFolderPath(LPSTR buffer, DWORD bufferSize)
{
    if (buffer == nullptr || bufferSize == 0) {
        return FALSE;
    }
    buffer[0] = '\0';
    {
        // Tried in order: DevelopmentAppPath, then AppPath, then the program-files folder below.
        CRegistryKey key(kRegistryKeyRecorderRootId, KEY_QUERY_VALUE, HKEY_LOCAL_MACHINE);
        ReadPath(key, "DevelopmentAppPath", buffer, bufferSize);
        if (buffer[0] == '\0') {
            ReadPath(key, "AppPath", buffer, bufferSize);
        }
    }
    if (buffer[0] == '\0') {
        // Opened for reading only: this key belongs to the system.
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                          KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            DWORD type = REG_NONE;
            // One byte is held back for the terminator written below. A failed read or a value
            // that is not a string gives an empty path.
            DWORD size = bufferSize - 1;
            if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                                 &size) != ERROR_SUCCESS ||
                (type != REG_SZ && type != REG_EXPAND_SZ)) {
                size = 0;
            }
            buffer[std::min<DWORD>(size, bufferSize - 1)] = '\0';
            RegCloseKey(key);
        }
        const size_t length = std::strlen(buffer);
        constexpr char kSuffix[] = "\\Novik";
        // The fixed subfolder is appended only when it fits with its terminator, and is kept only
        // when it exists.
        if (length != 0 && length + sizeof(kSuffix) <= bufferSize) {
            std::memcpy(buffer + length, kSuffix, sizeof(kSuffix));
            if (!FileExists(buffer)) {
                buffer[0] = '\0';
            }
        } else {
            buffer[0] = '\0';
        }
    }
    const size_t length = std::strlen(buffer);
    // A trailing backslash is added when there is room, so file names can be appended: "C:\App"
    // becomes "C:\App\".
    if (length != 0 && buffer[length - 1] != '\\' && length + 2 <= bufferSize) {
        buffer[length] = '\\';
        buffer[length + 1] = '\0';
    }
    // A result of 0 or 1 characters counts as failure.
    return std::strlen(buffer) > 1 ? TRUE : FALSE;
}

void RegisterEventSources()
{
    try {
        for (int index = 0; index < kEventSourceCount; ++index) {
            CString path;
            path.Format(kEventSourceKeyFormat, kEventSourceNames[index]);
            HKEY key = nullptr;
            // A source whose key cannot be created or opened is skipped, and the others are still
            // registered.
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) != ERROR_SUCCESS) {
                continue;
            }
            char folder[MAX_PATH + 1] = {};
            // Looked up once per source. When no folder is found, the message file is the bare
            // relative name.
            GetAppFolderPath(folder, sizeof(folder));
            CString messageFile(folder);
            messageFile += kMessageFileName;
            // The byte count includes the terminator of the REG_EXPAND_SZ value.
            const DWORD fileBytes = static_cast<DWORD>(messageFile.GetLength()) + 1;
            const BYTE* file = reinterpret_cast<const BYTE*>(messageFile.GetString());
            RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, file, fileBytes);
            RegSetValueExA(key, "TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&kTypesSupported), sizeof(kTypesSupported));
            RegSetValueExA(key, "CategoryMessageFile", 0, REG_EXPAND_SZ, file, fileBytes);
            RegSetValueExA(key, "CategoryCount", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kCategoryCount),
                           sizeof(kCategoryCount));
            RegCloseKey(key);
        }
    } catch (CException* e) {
        // MFC exceptions are thrown by pointer and deleted here; anything else is caught by the
        // last handler, so registration never throws to the caller.
        e->Delete();
    } catch (...) {
    }
}
