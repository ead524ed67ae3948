/*
 * Emulates the Win32 event-log and system-message calls on top of syslog. RegisterEventSourceA
 * allocates a name record and hands out its address as the handle. A global set, guarded by one
 * mutex, records these addresses; DeregisterEventSource and ReportEventA accept a handle only
 * while it is in that set. ReportEventA copies the source name and the installed sink under the
 * mutex, then builds the record and its line outside the lock, and hands it to the sink or to
 * syslog. FormatMessageA answers only from two fixed tables of texts.
 */
#include "platform/eventlog/eventlog.h"

#include "platform/win32/last_error.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <syslog.h>

namespace {

// What a source handle stands for.
struct CEventSource {
    std::string name;
};

// Never destroyed: a worker thread may report an event while the process ends.
std::mutex g_mutex;
// Holds the addresses of handles RegisterEventSourceA has handed out and DeregisterEventSource has
// not yet taken back; it is read and changed only under g_mutex.
std::set<const CEventSource*>& g_sources = *new std::set<const CEventSource*>;
// A shared_ptr lets ReportEventA copy the sink under the lock and call it after releasing the
// lock. SetEventLogSink may replace it meanwhile; the old callable lives until the last copy goes.
std::shared_ptr<platform::eventlog::EventLogSink>& g_sink =
    *new std::shared_ptr<platform::eventlog::EventLogSink>;

struct SystemMessage {
    DWORD code;
    const char* text;
};

// Texts of the Win32 error codes this program meets.
constexpr SystemMessage kWin32Messages[] = {
    {0, "The operation completed successfully."},
    {1, "The function is not supported."},
    {2, "The file was not found."},
    {3, "The path was not found."},
    {4, "Too many files are open."},
    {5, "Access is denied."},
    {6, "The handle is not valid."},
    {8, "There is not enough memory to complete the operation."},
    {13, "The data is not valid."},
    {14, "There is not enough memory to complete the operation."},
    {15, "The drive was not found."},
    {18, "There are no more files."},
    {19, "The medium is write-protected."},
    {21, "The device is not ready."},
    {29, "The device cannot be written to."},
    {30, "The device cannot be read from."},
    {31, "A device attached to the system is not working."},
    {32, "The file is in use by another process."},
    {33, "A part of the file is locked by another process."},
    {38, "The end of the file was reached."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {82, "The file or folder cannot be created."},
    {87, "A parameter is not valid."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {120, "The function is not available on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The file name, folder name or volume label syntax is not valid."},
    {126, "The module was not found."},
    {127, "The procedure was not found."},
    {131, "The file pointer cannot be moved before the start of the file."},
    {145, "The folder is not empty."},
    {161, "The path is not valid."},
    {170, "The resource is in use."},
    {183, "The file already exists."},
    {206, "The file name or extension is too long."},
    {223, "The file is too large."},
    {234, "More data is available."},
    {259, "There is no more data."},
    {267, "The folder name is not valid."},
    {995, "The operation was aborted."},
    {997, "The operation is in progress."},
    {998, "The memory location is not accessible."},
    {1004, "The flags are not valid."},
    {1011, "The registry key cannot be opened."},
    {1012, "The registry key cannot be read."},
    {1013, "The registry key cannot be written."},
    {1015, "The registry is corrupt."},
    {1018, "The registry key has been marked for deletion."},
    {1168, "The element was not found."},
    {1223, "The operation was cancelled by the user."},
    {1400, "The window handle is not valid."},
    {1460, "The operation timed out."},
    {10004, "A blocking operation was interrupted."},
    {10013, "Access to the socket was denied."},
    {10022, "An argument was not valid."},
    {10035, "The operation on the non-blocking socket could not complete at once."},
    {10038, "The operation was attempted on something that is not a socket."},
    {10048, "The address is already in use."},
    {10050, "The network is down."},
    {10051, "The network cannot be reached."},
    {10053, "The connection was aborted by the local host."},
    {10054, "The connection was reset by the remote host."},
    {10057, "The socket is not connected."},
    {10060, "The connection attempt timed out."},
    {10061, "The connection was refused."},
    {10065, "The host cannot be reached."},
    {11001, "The host is not known."},
};

// Texts of HRESULTs that do not wrap a Win32 code.
constexpr SystemMessage kHresultMessages[] = {
    {0x80004001u, "Not implemented."},          {0x80004002u, "The interface is not supported."},
    {0x80004003u, "The pointer is not valid."}, {0x80004004u, "The operation was aborted."},
    {0x80004005u, "Unspecified error."},        {0x8000FFFFu, "Unexpected failure."},
};

// Searches both tables in turn and returns null for an unknown code. For example, 0x80070005 is
// masked to 5 and yields "Access is denied."
const char* FindMessage(DWORD code)
{
    // HRESULTs of the Win32 facility carry a Win32 code in their low 16 bits.
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        code &= 0xFFFFu;
    }
    for (const SystemMessage& message : kWin32Messages) {
        if (message.code == code) {
            return message.text;
        }
    }
    for (const SystemMessage& message : kHresultMessages) {
        if (message.code == code) {
            return message.text;
        }
    }
    return nullptr;
}

// Gives the word used in the syslog line. An unknown type, or several type bits together, falls to
// "event".
const char* TypeName(WORD type)
{
    switch (type) {
    case EVENTLOG_SUCCESS:
        return "success";
    case EVENTLOG_ERROR_TYPE:
        return "error";
    case EVENTLOG_WARNING_TYPE:
        return "warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "information";
    case EVENTLOG_AUDIT_SUCCESS:
        return "audit success";
    case EVENTLOG_AUDIT_FAILURE:
        return "audit failure";
    default:
        return "event";
    }
}

// One event is one line: line breaks become " | " (none at either end), other control characters
// '?'.
std::string OneLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    // Set only when something has already been kept, so leading breaks are dropped. The separator
    // is written only before the next kept character, so trailing breaks vanish and a run of
    // breaks gives one separator: "\r\nA\r\n\r\nB\n" becomes "A | B".
    bool pendingBreak = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            // CR LF counts as one break, not two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            pendingBreak = !line.empty();
            continue;
        }
        if (pendingBreak) {
            line += " | ";
            pendingBreak = false;
        }
        // Tab is kept and bytes of 0x80 and above pass through unchanged; only the other C0
        // controls and DEL become '?'.
        line += (c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return line;
}

bool IsLocalServer(LPCSTR server)
{
    return server == nullptr || *server == '\0';
}

} // namespace

// Each call makes a new record, even for a name already registered, so every handle must be
// deregistered on its own.
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName)
{
    if (!IsLocalServer(lpUNCServerName)) {
        SetLastError(ERROR_BAD_NETPATH);
        return nullptr;
    }
    if (lpSourceName == nullptr || *lpSourceName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto source = std::make_unique<CEventSource>();
    source->name = lpSourceName;
    std::lock_guard<std::mutex> guard(g_mutex);
    g_sources.insert(source.get());
    // The set now holds the address, and the record stays allocated until DeregisterEventSource
    // deletes it.
    return static_cast<HANDLE>(source.release());
}

BOOL DeregisterEventSource(HANDLE hEventLog)
{
    // The pointer is only compared until the set confirms it, so an unknown or already closed
    // handle fails without touching memory.
    const auto* source = static_cast<const CEventSource*>(hEventLog);
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (g_sources.erase(source) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // ReportEventA reads the name only under the lock and after finding the handle in the set, so
    // once erased no other call reaches this record.
    delete source;
    return TRUE;
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID /*lpUserSid*/,
                  WORD wNumStrings, DWORD /*dwDataSize*/, LPCSTR* lpStrings, LPVOID /*lpRawData*/)
{
    platform::eventlog::EventLogRecord record;
    std::shared_ptr<platform::eventlog::EventLogSink> sink;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        const auto* source = static_cast<const CEventSource*>(hEventLog);
        if (g_sources.count(source) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The name is copied while the lock is held because a concurrent DeregisterEventSource may
        // delete the record once it is released.
        record.source = source->name;
        sink = g_sink;
    }
    // This check comes after the handle lookup, so an unknown handle reports ERROR_INVALID_HANDLE
    // first.
    if (wNumStrings != 0 && lpStrings == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Null entries are skipped without leaving a blank, so {"a", null, "b"} joins to "a b".
    for (WORD i = 0; i < wNumStrings; ++i) {
        if (lpStrings[i] == nullptr) {
            continue;
        }
        if (!record.text.empty()) {
            record.text += ' ';
        }
        record.text += lpStrings[i];
    }
    record.type = wType;
    record.category = wCategory;
    record.eventId = dwEventID;
    record.priority = platform::eventlog::SyslogPriorityOfEventType(wType);
    // For example, source "Svc", type EVENTLOG_ERROR_TYPE, category 0, event 7 and the string
    // "disk\nfull" give "Svc: error (category 0, event 7): disk | full".
    record.line = OneLine(record.source) + ": " + TypeName(wType) + " (category " +
                  std::to_string(wCategory) + ", event " + std::to_string(dwEventID) +
                  "): " + OneLine(record.text);

    // Both tests are needed: no sink installed leaves a null pointer, and a pointer to an empty
    // function must not be called.
    if (sink != nullptr && *sink) {
        if (!(*sink)(record)) {
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        return TRUE;
    }
    // "%s" keeps percent signs in the text from being read as format directives; the priority is
    // combined with the user facility.
    syslog(LOG_USER | record.priority, "%s", record.line.c_str());
    return TRUE;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD /*dwLanguageId*/,
                     LPSTR lpBuffer, DWORD nSize, va_list* /*Arguments*/)
{
    const DWORD sourceFlags =
        FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;
    // Exactly FORMAT_MESSAGE_FROM_SYSTEM must be set among the source flags.
    // FORMAT_MESSAGE_IGNORE_INSERTS, FORMAT_MESSAGE_ARGUMENT_ARRAY and the width bits pass
    // unchecked.
    if ((dwFlags & sourceFlags) != FORMAT_MESSAGE_FROM_SYSTEM ||
        (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0 || lpSource != nullptr || lpBuffer == nullptr ||
        nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The buffer is emptied before the lookup, so every later failure leaves it holding the empty
    // string.
    lpBuffer[0] = '\0';
    const char* text = FindMessage(dwMessageId);
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // "Access is denied." has 17 characters, so length is 19. It needs nSize of at least 20 for
    // the terminator, and the call returns 19.
    const size_t length = std::strlen(text) + 2; // with the line break
    if (length + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, text, length - 2);
    // Three bytes are copied: CR, LF and the terminating zero.
    std::memcpy(lpBuffer + length - 2, "\r\n", 3);
    return static_cast<DWORD>(length);
}

namespace platform::eventlog {

void SetEventLogSink(EventLogSink sink)
{
    // An empty function is stored as a null pointer, and the allocation happens before the lock is
    // taken.
    auto installed = sink ? std::make_shared<EventLogSink>(std::move(sink)) : nullptr;
    std::lock_guard<std::mutex> guard(g_mutex);
    g_sink = std::move(installed);
}

// Unknown types share LOG_NOTICE with audit success.
int SyslogPriorityOfEventType(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
        return LOG_WARNING;
    case EVENTLOG_AUDIT_SUCCESS:
        return LOG_NOTICE;
    case EVENTLOG_SUCCESS:
    case EVENTLOG_INFORMATION_TYPE:
        return LOG_INFO;
    default:
        return LOG_NOTICE;
    }
}

} // namespace platform::eventlog
