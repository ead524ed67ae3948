// Base types, constants and error codes of the Win32 interface the rest of the program is written
// against. Widths follow the Windows ABI (LONG and DWORD are 32-bit even on LP64 Linux).
#pragma once

#include <cstddef>
#include <cstdint>

// BOOL is a 32-bit signed integer; when it is tested, any nonzero value counts as true, not only
// TRUE.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
// The fixed width keeps packed layouts such as WAVEFORMATEX the same size as their Windows form.
typedef uint32_t DWORD;
// This differs from the C++ long, which is 64-bit on LP64 Linux.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef uint64_t QWORD;
// The _PTR types and SIZE_T follow the pointer width (64-bit on LP64), unlike DWORD and LONG.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef size_t SIZE_T;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef char16_t WCHAR; // Windows wide characters are UTF-16 code units.
typedef char TCHAR;     // The program is built with 8-bit (ANSI) text.
typedef float FLOAT;
typedef double DOUBLE;
typedef double DATE; // OLE Automation date: days since 1899-12-30.
// An HRESULT is negative on failure, as SUCCEEDED and FAILED test.
typedef LONG HRESULT;

typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef TCHAR* LPTSTR;
typedef const TCHAR* LPCTSTR;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* LPLONG;
typedef LONG* PLONG;
typedef BOOL* LPBOOL;

// Handles are plain pointers. INVALID_HANDLE_VALUE has the same bits as
// CurrentProcessPseudoHandle, so which one a -1 means depends on the call that returned it.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef void* HMODULE;
typedef HMODULE HINSTANCE;
// LRESULT, WPARAM and LPARAM are pointer-width, so a pointer fits in each of them.
typedef LONG_PTR LRESULT;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;

#ifndef TRUE
// TRUE and FALSE are defined only when no earlier header has defined them.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
// INFINITE has every bit of a DWORD set; it is used as a wait timeout with no limit.
#define INFINITE 0xFFFFFFFFu
// FilterDroppedPaths drops any path longer than this, so a path of exactly 260 characters is still
// kept.
#define MAX_PATH 260

// a is the low byte and b the high byte, each cut to a byte first: MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b)                                                                                       \
    (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// a is the low word and b the high word: MAKELONG(1, 2) is 0x00020001, which is 131073.
#define MAKELONG(a, b)                                                                                       \
    (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
// The value is cast through DWORD_PTR first, so pointer-width values are accepted:
// LOWORD(0x00020001) is 1 and HIWORD of it is 2.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
// LOBYTE(0x1234) is 0x34 and HIBYTE(0x1234) is 0x12.
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))

// LowPart comes first, so it overlays the low 32 bits of QuadPart only on a little-endian machine.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        // HighPart is signed here, and unsigned in ULARGE_INTEGER.
        LONG HighPart;
    };
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// 100-nanosecond intervals since 1601-01-01.
typedef struct _FILETIME {
    // The 64-bit count is split into two halves; (high << 32) | low puts it back together, for
    // example through ULARGE_INTEGER.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// The member sizes are 4 + 2 + 2 + 8, which gives 16 bytes with no padding.
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;

typedef struct _SECURITY_ATTRIBUTES {
    // By Win32 convention, nLength holds sizeof(SECURITY_ATTRIBUTES).
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Calling-convention marker of the Windows headers; meaningless on Linux.
#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

// Wait results.
#define WAIT_OBJECT_0 0x00000000u
// With at most 64 objects, WAIT_OBJECT_0 + index covers 0..63 and WAIT_ABANDONED_0 + index covers
// 0x80..0xBF, so the two ranges never overlap.
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
// WAIT_FAILED has the same value as INFINITE.
#define WAIT_FAILED 0xFFFFFFFFu
// EndingObject reports this as the exit code until End stores the real one.
#define STILL_ACTIVE 259u
#define MAXIMUM_WAIT_OBJECTS 64u

// HRESULTs.
#define S_OK static_cast<HRESULT>(0)
// S_FALSE is positive, so SUCCEEDED is true for it.
#define S_FALSE static_cast<HRESULT>(1)
// These values have the top bit set, so once cast to HRESULT they are negative and FAILED is true
// for them.
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
// The cast to HRESULT comes first, so an unsigned value such as 0x80004005u is tested as a
// negative 32-bit number.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// System error codes (the values of winerror.h).
#define ERROR_SUCCESS 0L
// The L suffix makes these long. Comparing one with a DWORD converts the DWORD to long, so a code
// such as ERROR_ACCESS_DENIED still compares equal.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_DRIVE 15L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_NOT_READY 21L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_BAD_NETPATH 53L
#define ERROR_FILE_EXISTS 80L
#define ERROR_CANNOT_MAKE 82L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_BAD_FILE_TYPE 222L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_NOT_OWNER 288L
#define ERROR_TIMEOUT 1460L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_PENDING 997L
#define ERROR_NOACCESS 998L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_NOT_FOUND 1168L
#define ERROR_CANCELLED 1223L
#define ERROR_CANT_RESOLVE_FILENAME 1921L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_ENCRYPTION_FAILED 6000L

// Windows Sockets error codes, which share the last-error slot.
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEMSGSIZE 10040L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAEHOSTDOWN 10064L
#define WSAEHOSTUNREACH 10065L
#define WSAHOST_NOT_FOUND 11001L
