// The event-log calls: event sources, reporting an event and system message texts, over syslog(3).
//
// An event becomes one syslog line of the user facility whose priority follows the event type
// (error: LOG_ERR; warning and audit failure: LOG_WARNING; audit success: LOG_NOTICE; information
// and success: LOG_INFO). The line keeps the source name, the type, the category, the event id and
// the insertion strings:
//
//   <source>: <type> (category <category>, event <id>): <strings>
//
// Line breaks in the strings become " | " and other control characters '?', so that one event is
// always one line. Registering a source opens nothing: the handle only carries its name.
#pragma once

#include "platform/win32/win_types.h"

#include <cstdarg>
#include <functional>
#include <string>

typedef PVOID PSID;

// Event types.
#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

// FormatMessage flags.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

// Language ids.
#define LANG_NEUTRAL 0x00u
#define LANG_ENGLISH 0x09u
#define SUBLANG_NEUTRAL 0x00u
#define SUBLANG_DEFAULT 0x01u
#define SUBLANG_SYS_DEFAULT 0x02u
#define MAKELANGID(primary, sub) ((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary))

#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif

// A handle naming the source on the local machine; null with the last error set when the server
// is not the local machine (ERROR_BAD_NETPATH) or the name is null or empty
// (ERROR_INVALID_PARAMETER). The server is null or empty for the local machine.
HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName);

// Closes a handle from RegisterEventSourceA; false (ERROR_INVALID_HANDLE) for any other value.
BOOL DeregisterEventSource(HANDLE hEventLog);

// Writes one event. The user SID and the binary data are not kept. False with the last error
// set for an unknown handle (ERROR_INVALID_HANDLE), strings missing for a non-zero count
// (ERROR_INVALID_PARAMETER), or when the sink refuses the event (ERROR_WRITE_FAULT).
BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData);

// The system's text for a Win32 error code or an HRESULT, in English, ending with "\r\n" as the
// system's texts do. Only FORMAT_MESSAGE_FROM_SYSTEM is served (with or without
// FORMAT_MESSAGE_IGNORE_INSERTS; the texts have no inserts and the width bits are ignored); any
// other source or FORMAT_MESSAGE_ALLOCATE_BUFFER fails with ERROR_INVALID_PARAMETER. Returns the
// number of characters written without the terminator; 0 with ERROR_MR_MID_NOT_FOUND for a code
// without a text, ERROR_INSUFFICIENT_BUFFER when the text and its terminator do not fit (the
// buffer then holds the empty string) and ERROR_INVALID_PARAMETER without a buffer.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

namespace platform::eventlog {

// What the log was handed for one event.
struct EventLogRecord {
    int priority = 0;   // syslog priority (LOG_ERR ...)
    std::string source; // the registered source name
    WORD type = 0;      // event type
    WORD category = 0;  // event category
    DWORD eventId = 0;  // event id as reported
    std::string text;   // the insertion strings joined by blanks, as given
    std::string line;   // the line written to syslog
};

// Receives each event in place of syslog while installed; its result is the report's result.
// Called on the reporting thread without any lock of this layer held.
using EventLogSink = std::function<bool(const EventLogRecord&)>;

// Installs the sink (an empty one restores syslog).
void SetEventLogSink(EventLogSink sink);

// The syslog priority of an event type.
int SyslogPriorityOfEventType(WORD type);

} // namespace platform::eventlog
