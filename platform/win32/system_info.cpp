/*
 * Answers Windows version and machine queries from fixed values and the host. Version numbers come
 * from the constants in system_info.h. Page size, processor count and architecture come from
 * sysconf and the compiler's target macros. The system language comes from the locale environment
 * variables. Nothing is cached: each call reads the environment or sysconf again.
 */
#include "platform/win32/system_info.h"

#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Reported as the allocation granularity whatever the host page size.
constexpr DWORD kAllocationGranularity = 65536;
constexpr WORD kSubLangDefault = 0x01;
constexpr WORD kLangEnglish = 0x09;

// Primary language ids of the locales' ISO 639 language codes.
struct LanguageCode {
    const char* code;
    WORD primary;
};
// Matched against the first two letters of the locale. Two pairs of codes, "he"/"iw" and
// "no"/"nb", share an id.
constexpr LanguageCode kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"iw", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11},
    {"ko", 0x12}, {"nl", 0x13}, {"no", 0x14}, {"nb", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sv", 0x1D}, {"th", 0x1E},
    {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22}, {"sl", 0x24}, {"fa", 0x29}, {"vi", 0x2A},
};

// The locale name the C library would use for messages.
std::string_view LocaleName()
{
    // The first non-empty variable wins, so LC_ALL overrides LC_MESSAGES, which overrides LANG.
    // The view points into the environment's own storage.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    // With nothing set, GetSystemDefaultLangID falls back to English.
    return {};
}

} // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info)
{
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the exact record size is accepted; a larger record fails too.
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = platform::win32::kReportedMajorVersion;
    info->dwMinorVersion = platform::win32::kReportedMinorVersion;
    info->dwBuildNumber = platform::win32::kReportedBuildNumber;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // Zeroing the buffer and copying at most size - 1 characters keeps the string terminated.
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    std::strncpy(info->szCSDVersion, platform::win32::kReportedServicePack, sizeof(info->szCSDVersion) - 1);
    return TRUE;
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64)
{
    // Only the pseudo handle from GetCurrentProcess is accepted.
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (wow64 == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *wow64 = FALSE;
    return TRUE;
}

BOOL IsProcessorFeaturePresent(DWORD feature)
{
    if (feature == PF_PAE_ENABLED) {
        // Decided by pointer size, so a 64-bit build reports it and a 32-bit build does not.
        return sizeof(void*) == 8 ? TRUE : FALSE;
    }
    return FALSE;
}

void GetSystemInfo(LPSYSTEM_INFO info)
{
    if (info == nullptr) {
        return;
    }
    // Fields not set below, such as wReserved and wProcessorRevision, stay 0; so does
    // dwProcessorType on ARM64 and unknown hosts.
    std::memset(info, 0, sizeof(*info));
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwProcessorType = 8664;
#elif defined(__i386__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info->dwProcessorType = 586;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    long pageSize = sysconf(_SC_PAGESIZE);
    // Falls back to 4096 when sysconf fails.
    info->dwPageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(
        sizeof(void*) == 8 ? static_cast<uintptr_t>(0x7FFFFFFEFFFFull) : static_cast<uintptr_t>(0x7FFEFFFFu));
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    // The bit count is clamped to the mask's width. Shifting by the full width is undefined in
    // C++, so that case uses all ones: 4 processors give 0xF, and 64 on a 64-bit build give every
    // bit set.
    DWORD maskBits = info->dwNumberOfProcessors < sizeof(DWORD_PTR) * 8 ? info->dwNumberOfProcessors
                                                                        : sizeof(DWORD_PTR) * 8;
    info->dwActiveProcessorMask = maskBits >= sizeof(DWORD_PTR) * 8
                                      ? ~static_cast<DWORD_PTR>(0)
                                      : ((static_cast<DWORD_PTR>(1) << maskBits) - 1);
    info->dwAllocationGranularity = kAllocationGranularity;
    info->wProcessorLevel = 6;
}

LANGID GetSystemDefaultLangID()
{
    std::string_view locale = LocaleName();
    WORD primary = kLangEnglish;
    // A locale is accepted only as two letters followed by its end, '_', '.' or '@'. "de_DE.UTF-8"
    // gives "de", while "C" and "POSIX" fail the test and stay English.
    if (locale.size() >= 2 && std::isalpha(static_cast<unsigned char>(locale[0])) &&
        std::isalpha(static_cast<unsigned char>(locale[1])) &&
        (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@')) {
        char code[3] = {static_cast<char>(std::tolower(static_cast<unsigned char>(locale[0]))),
                        static_cast<char>(std::tolower(static_cast<unsigned char>(locale[1]))), '\0'};
        // A code not in the table keeps English.
        for (const LanguageCode& language : kLanguages) {
            if (std::strcmp(language.code, code) == 0) {
                primary = language.primary;
                break;
            }
        }
    }
    // The sub-language sits from bit 10 up: English gives (1 << 10) | 0x09 = 0x0409, German (0x07)
    // gives 0x0407.
    return static_cast<LANGID>((kSubLangDefault << 10) | primary);
}
