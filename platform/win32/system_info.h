// Operating-system version and machine information.
//
// The program was written for Windows and checks the version it runs on. This platform layer
// reports one fixed Windows version, Windows 7 Service Pack 1 (6.1, build 7601), as a native
// process (not under WOW64), so that every version test takes the path of a current system.
#pragma once

#include "platform/win32/win_types.h"

#define VER_PLATFORM_WIN32_NT 2u
#define PF_PAE_ENABLED 9u
#define PROCESSOR_ARCHITECTURE_INTEL 0u
#define PROCESSOR_ARCHITECTURE_AMD64 9u
#define PROCESSOR_ARCHITECTURE_ARM64 12u
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFFu

typedef WORD LANGID;

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");

typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

// Fills the record with the reported version. The caller sets dwOSVersionInfoSize to 148; any other
// size fails with ERROR_INSUFFICIENT_BUFFER (a null record with ERROR_INVALID_PARAMETER).
BOOL GetVersionExA(LPOSVERSIONINFOA info);

// Sets *wow64 to FALSE: the process runs natively. Fails with ERROR_INVALID_HANDLE for any handle
// but the current process (GetCurrentProcess).
BOOL IsWow64Process(HANDLE process, BOOL* wow64);

// PF_PAE_ENABLED is reported present on 64-bit hosts (physical addresses above 4 GiB are usable);
// every other feature is reported absent.
BOOL IsProcessorFeaturePresent(DWORD feature);

// Page size, processor count and architecture of the host; the allocation granularity of mapped
// views is 65536 bytes, as on Windows.
void GetSystemInfo(LPSYSTEM_INFO info);

// The language of the system: the primary language of the locale in LC_ALL, LC_MESSAGES or LANG,
// with the SUBLANG_DEFAULT sub-language; English (United States, 0x0409) when none is set or known.
LANGID GetSystemDefaultLangID();

namespace platform::win32 {

// The reported Windows version, in one place.
inline constexpr DWORD kReportedMajorVersion = 6;
inline constexpr DWORD kReportedMinorVersion = 1;
inline constexpr DWORD kReportedBuildNumber = 7601;
inline constexpr const char* kReportedServicePack = "Service Pack 1";

} // namespace platform::win32
