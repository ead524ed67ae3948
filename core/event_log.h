// The event log of the recorder family and the error reporters.
//
// CEventLog writes one text per event to the Application log under one of nine event sources,
// with a category, an event id (the log receives id + 5000), an event type and a level. Events
// whose level lies above the "EventReportDebugLevel" of the recorder root key are dropped. A caller
// may ask for a repeat of the same event (same text, category, event id and type) to be
// suppressed for some seconds; the table of recent events lives as long as the process, is shared
// by every CEventLog object and every thread, and holds at most kMaxRecentEvents entries (when it
// is full, the entry whose suppression ends first makes room).
//
// The reporters turn an MFC exception, a COM error or a Win32 error code into an error event of
// source 0.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/win_types.h"

#include <cstddef>

// Number of event sources; source 0 is the one every reporter uses.
inline constexpr int kEventSourceCount = 9;

// The source's name, or the empty string outside 0 to 8.
const char* GetEventSourceName(int sourceIndex);

class CEventLog {
public:
    // Size of the text WriteFormat formats into, terminator included.
    static constexpr size_t kFormatBufferSize = 4096;
    // Largest number of recent events kept for repeat suppression.
    static constexpr size_t kMaxRecentEvents = 4096;

    // One event.
    struct Event {
        LPCSTR text = nullptr; // the event's one insertion string
        DWORD category = 0;    // used as 16 bits
        DWORD eventId = 0;     // the log receives eventId + 5000
        DWORD type = 0;        // event type (EVENTLOG_ERROR_TYPE is 1); used as 16 bits
        int repeatSeconds = 0; // a repeat within this time is not written; 0 or less: never
        DWORD level = 0;       // written when not above the configured level; used as 16 bits
    };

    // Takes the source's name (sources 0 to 8) and reads "EventReportDebugLevel" (default 0) from
    // the recorder root key.
    explicit CEventLog(int sourceIndex = 0);
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;
    virtual ~CEventLog();

    // Non-zero when the event was written; 0 when its text is empty, it repeats a recent event,
    // its level is above the configured one or the log refuses it. An event above the configured
    // level still counts as recent.
    BOOL Write(const Event& event);

    // Formats the text (always terminated, cut to kFormatBufferSize - 1 bytes) and writes it as
    // Write does. An empty or null format writes nothing and returns 0.
    BOOL WriteFormat(DWORD category, DWORD eventId, DWORD type, int repeatSeconds, DWORD level, LPCSTR format,
                     ...) REELO_PRINTF_FORMAT(7, 8);

    // True when the key was recorded at most its seconds ago (a repeat exactly seconds x 1000 ms
    // later is still a duplicate); otherwise records it for seconds seconds and returns false. A
    // repeat does not extend the time.
    static BOOL IsDuplicate(LPCSTR key, int seconds);

    LPCSTR GetSourceName() const { return m_sourceName; }
    DWORD GetLevel() const { return m_level; }

private:
    char m_sourceName[260] = {};
    DWORD m_level = 0;
};

// Writes an error event of the exception's message (at most 255 characters), followed by
// "\r\n\r\n" and the extra text when one is given, and deletes the exception. Without an exception
// the text is the extra text alone.
void ReportExceptionError(CException* exception, UINT category, int repeatSeconds,
                          LPCSTR extraText = nullptr);

// Writes an error event for an HRESULT: its system text (else "IDispatch error #n" or
// "Unknown error 0x..."), with the description the error object carried (may be null).
void ReportComError(HRESULT result, UINT category, int repeatSeconds, LPCSTR extraText = nullptr,
                    LPCSTR description = nullptr);

// Writes "Win32 Error <code> - <system text>" as an error event; code 0 writes nothing.
void ReportWin32Error(DWORD code, UINT category, int repeatSeconds, LPCSTR extraText = nullptr);

// The application folder with a trailing backslash: "DevelopmentAppPath", else "AppPath" of the
// recorder root key, else "ProgramFilesDir" of "SOFTWARE\Microsoft\Windows\CurrentVersion" with
// "\Novik" appended when that folder exists. True when the result is longer than one character.
BOOL GetAppFolderPath(LPSTR buffer, DWORD bufferSize);

// Writes the registration keys of the nine sources under HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>".
void RegisterEventSources();

// The clock of the repeat suppression in milliseconds; null restores the tick count. For tests.
void SetEventLogClock(ULONGLONG (*clock)());
// Forgets every recent event. For tests.
void ForgetRecentEvents();
