// Error reporters. For now each error goes to standard error as one line.
#pragma once

#include "platform/mfc/exceptions.h"
#include "platform/win32/win_types.h"

// Reports the exception's message (and the extra text, when given) and deletes the exception;
// without an exception, the extra text alone.
void ReportExceptionError(CException* exception, UINT category, int repeatSeconds,
                          LPCSTR extraText = nullptr);

// Reports a COM error by its HRESULT.
void ReportComError(HRESULT result, UINT category, int repeatSeconds, LPCSTR extraText = nullptr);

// Reports a Win32 error code; code 0 reports nothing.
void ReportWin32Error(DWORD code, UINT category, int repeatSeconds, LPCSTR extraText = nullptr);
