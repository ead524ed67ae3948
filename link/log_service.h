// Reports to an outside logging component of the recorder family.
//
// The component is optional: a program that has one installs a factory for its sink; without one
// every report is skipped silently. A sink's failure is returned as a result and never thrown, so
// a failing logger cannot end the thread that reports (the cache writer above all).
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <functional>
#include <memory>

// The logging interface: write one report; set the name of the reporting program.
class ILogService {
public:
    virtual ~ILogService() = default;
    virtual HRESULT Write(LPCSTR message, LONG level, LPCSTR sourceFunction, LPCSTR detail, LONG errorCode,
                          LPCSTR extra1, LPCSTR extra2, BOOL flag) = 0;
    virtual HRESULT SetSource(LPCSTR name) = 0;
};

// Makes a connection to the logging component, or null when it is not available.
using LogServiceFactory = std::function<std::unique_ptr<ILogService>()>;
void SetLogServiceFactory(LogServiceFactory factory);

struct CLogServiceHolder {
    std::unique_ptr<ILogService> m_pService;
};

// Connects and names the source; false (holder empty) when there is no component or it fails.
BOOL LogServiceConnect(CLogServiceHolder& holder, LPCSTR sourceName);
HRESULT LogServiceSetSource(ILogService& service, LPCSTR name);
// The message is the language text of the id. Nothing happens (S_FALSE) when the holder is empty.
HRESULT LogServiceReport(CLogServiceHolder& holder, UINT messageId, LONG level, LPCSTR sourceFunction,
                         LPCSTR detail, LONG errorCode, LPCSTR extra1, LPCSTR extra2, BOOL flag);
HRESULT LogServiceReportText(CLogServiceHolder& holder, LPCSTR message, LONG level, LPCSTR sourceFunction,
                             LPCSTR detail, LONG errorCode, LPCSTR extra1, LPCSTR extra2, BOOL flag);
HRESULT LogServiceWrite(ILogService& service, LPCSTR message, LONG level, LPCSTR sourceFunction,
                        LPCSTR detail, LONG errorCode, LPCSTR extra1, LPCSTR extra2, BOOL flag);
// The held interface; null with the last error E_POINTER when the holder is empty.
ILogService* LogServiceCheck(CLogServiceHolder& holder);
// The system's text for a Win32 error code (at most 256 characters).
CString FormatSystemMessage(DWORD code);
