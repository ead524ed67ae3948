/*
 * Answers Win32 path queries from the host: the temporary folder and temporary file names, the
 * Windows and system folders, a module's file name, and disk space. Paths given by callers are
 * mapped to native paths with MapPath before the file system is touched, while the returned names
 * keep the caller's own form. Results of string queries follow CopyResult's rule. Temporary
 * numbers come from one process-wide atomic counter, shared by all threads.
 */
#include "platform/win32/system_paths.h"

#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/path_map.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The Win32 sizing rule: if the buffer is null or too small, the result is the size needed
// including the terminator; on success it is the length without it. For "/tmp/" (5 characters), a
// size of 5 returns 6 and copies nothing, while a size of 6 copies and returns 5.
DWORD CopyResult(const std::string& text, DWORD size, LPSTR buffer)
{
    if (buffer == nullptr || size <= text.size()) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

std::string WindowsFolder()
{
    return platform::win32::DriveFolder('C') + "/Windows";
}

// Numbers handed out for new temporary files: one sequence per process, started at a point that
// differs between processes so that two programs rarely try the same names.
std::atomic<unsigned> g_nextUnique{0};

// Every call computes a seed, but only the first call stores it: the compare-exchange succeeds
// only while the counter is still 0. The OR with 1 makes the stored seed non-zero.
unsigned NextUnique()
{
    unsigned expected = 0;
    unsigned seed =
        static_cast<unsigned>((std::chrono::steady_clock::now().time_since_epoch().count() / 1000) ^
                              (static_cast<unsigned>(getpid()) << 4));
    g_nextUnique.compare_exchange_strong(expected, seed | 1u);
    for (;;) {
        // Only the low 16 bits are used and 0 is skipped. A counter at 0x1FFFF gives 0xFFFF, then
        // 0x20000 masks to 0 and is passed over, so the next number is 1.
        unsigned value = g_nextUnique.fetch_add(1) & 0xFFFFu;
        if (value != 0) {
            return value;
        }
    }
}

} // namespace

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer)
{
    const char* tmp = getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path; otherwise /tmp.
    std::string folder = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    // Trailing slashes are trimmed and then exactly one is added, so "/var/tmp//" becomes
    // "/var/tmp/" and "/" stays "/".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    return CopyResult(folder, nBufferLength, lpBuffer);
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName)
{
    if (lpPathName == nullptr || lpTempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder(lpPathName);
    std::string nativeFolder;
    // MapPath reports its own failure, so the call just returns 0.
    if (!platform::win32::MapPath(lpPathName, nativeFolder)) {
        return 0;
    }
    struct stat st;
    if (stat(nativeFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // Keep the caller's separator style: a POSIX folder gets '/', a Windows one '\'.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') {
        folder +=
            folder.find('\\') != std::string::npos || (folder.size() >= 2 && folder[1] == ':') ? '\\' : '/';
    }
    // Only the first three characters of the prefix are used.
    std::string prefix = lpPrefixString != nullptr ? std::string(lpPrefixString).substr(0, 3) : std::string();

    auto buildName = [&](unsigned number) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%X", number);
        return prefix + hex + ".TMP";
    };
    // The longest name adds four hex digits and ".TMP", 8 characters, and one more place is needed
    // for the terminator within MAX_PATH.
    if (folder.size() + prefix.size() + 8 >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    // With a caller-chosen number, the name is only built and no file is created. The return value
    // is uUnique as passed, even though only its low 16 bits go into the name.
    if (uUnique != 0) {
        std::string name = folder + buildName(uUnique & 0xFFFFu);
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique;
    }
    // The file is created in the native folder, but the name returned is built from the caller's
    // folder text.
    std::string nativeBase = nativeFolder == "/" ? "/" : nativeFolder + "/";
    for (unsigned attempt = 0; attempt < 0xFFFFu; ++attempt) {
        unsigned number = NextUnique();
        std::string name = buildName(number);
        // O_EXCL makes creation fail if the name exists, so a returned name always belongs to a
        // file this call just created.
        int fd = open((nativeBase + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            std::string full = folder + name;
            std::memcpy(lpTempFileName, full.c_str(), full.size() + 1);
            return number;
        }
        // Only a name clash leads to another number; any other error ends the search.
        if (errno != EEXIST) {
            SetLastErrorFromErrno();
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    std::string folder = WindowsFolder();
    // EnsureDirectory is called on the folder before its name is reported.
    platform::win32::EnsureDirectory(folder);
    return CopyResult(folder, uSize, lpBuffer);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    std::string folder = WindowsFolder() + "/system32";
    platform::win32::EnsureDirectory(folder);
    return CopyResult(folder, uSize, lpBuffer);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    std::string path;
    if (!platform::win32::ModuleFilePath(hModule, path)) {
        return 0;
    }
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // When the path does not fit, it is truncated and terminated, and the call returns nSize with
    // ERROR_INSUFFICIENT_BUFFER. A path "/a/b.exe" with an nSize of 4 gives "/a/" and returns 4.
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes)
{
    // A null directory means the current directory.
    std::string nativePath = ".";
    if (lpDirectoryName != nullptr && !platform::win32::MapPath(lpDirectoryName, nativePath)) {
        return FALSE;
    }
    struct statvfs info;
    if (statvfs(nativePath.c_str(), &info) != 0) {
        int err = errno;
        // Missing paths and non-directory path parts are reported as ERROR_PATH_NOT_FOUND; other
        // errors go through the general errno mapping.
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err));
        return FALSE;
    }
    // statvfs counts blocks in f_frsize units; f_bsize is used only when f_frsize is 0.
    ULONGLONG unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    // Each output is optional; a null pointer just skips that figure.
    if (lpFreeBytesAvailableToCaller != nullptr) {
        lpFreeBytesAvailableToCaller->QuadPart = static_cast<ULONGLONG>(info.f_bavail) * unit;
    }
    if (lpTotalNumberOfBytes != nullptr) {
        lpTotalNumberOfBytes->QuadPart = static_cast<ULONGLONG>(info.f_blocks) * unit;
    }
    if (lpTotalNumberOfFreeBytes != nullptr) {
        lpTotalNumberOfFreeBytes->QuadPart = static_cast<ULONGLONG>(info.f_bfree) * unit;
    }
    return TRUE;
}
