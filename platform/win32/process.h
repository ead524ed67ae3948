// Child processes: CreateProcessA, their handles (waitable, signalled when the child ends) and exit
// codes.
//
// A child is started directly, never through a shell: the command line is split into arguments by
// the Windows rules (SplitCommandLine), so no character of it is interpreted as shell syntax. The
// program is lpApplicationName when given (a Windows or POSIX path), else the command line's first
// argument.
#pragma once

#include "platform/win32/win_types.h"

#include <string>
#include <vector>

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts the program. Creation flags, inherited handles, environment, folder and start-up
// information are accepted and ignored: the child inherits this process's environment and folder.
// On success *lpProcessInformation holds a process handle (close it with CloseHandle) and a null
// thread handle; on failure the last error says why (ERROR_FILE_NOT_FOUND for a missing program).
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// STILL_ACTIVE while the child runs; then its exit status (128 + the signal number when a signal
// ended it).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

namespace platform::win32 {

// A Windows command line split into arguments: white space separates arguments; double quotes
// group (and are removed); 2n backslashes before a quote give n backslashes and a grouping quote,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal; "" inside quotes is a
// literal quote.
std::vector<std::string> SplitCommandLine(const char* text);

} // namespace platform::win32
