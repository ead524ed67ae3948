/*
 * Collects small helpers: text and number conversions, case-insensitive searches, path, file and
 * process helpers, system version tests, the "[V2]" and older scramblers, quoted-printable coding
 * and RC4 decryption of hex text. The functions keep no state of their own between calls, and
 * several share one worker: FormatInteger serves both integer formatters, FoldCase and
 * MatchesNoCaseAt serve both searches, ProgramPath serves the program folder and file title, and
 * RunningVersionIs queries the system for each version test. UnscrambleText picks the V2 or V1
 * reader by the text's prefix. RC4DecryptHex relies on HexToBytes filling a buffer it has zeroed
 * first.
 */
#include "core/general_utilities.h"

#include "core/heap.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/code_page.h"
#include "platform/win32/guid.h"
#include "platform/win32/hex_digit.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/path_map.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_paths.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The byte substitution of the "[V2]" scrambler. A byte below the threshold is moved up by the low
// offset, any other byte by the high offset (both modulo 256). Over the bytes 0x20 to 0xFF the two
// ranges land on disjoint values ([0x70, 0xD0) and [0xE3, 0x163) modulo 256), so every byte of a
// text without control characters comes back exactly. These values are part of the stored form of
// scrambled settings: never change them.
constexpr unsigned kScrambleThreshold = 0x80;
constexpr unsigned kScrambleLowOffset = 0x50;
constexpr unsigned kScrambleHighOffset = 0x63;
constexpr unsigned kScrambleFirstPrintable = 0x20;
// Texts that start with these four characters are read by UnscrambleText as the hex form; any
// other text is read as the older form.
constexpr char kScrambledPrefix[] = "[V2]";

// The older scrambled form: each printable character (0x20 to 0x7E) moved up by this many places
// among the 95 printable characters; any other byte is kept.
constexpr unsigned kScrambleV1Shift = 13;
constexpr unsigned kPrintableCount = 95;

// Quoted-printable line lengths: a soft line break goes before a literal byte once this many
// characters are on the line, and before an escape ("=XX") at three fewer, so that no line passes
// 76 characters including its "=".
constexpr int kQuotedPrintableLiteralBreak = 75;
constexpr int kQuotedPrintableEscapeBreak = 73;

// Room for the program file's path, which may be a long native path.
constexpr DWORD kModulePathCapacity = 4096;

// The digits are lowercase, so radix 16 gives "ff", not "FF"; the index value % radix is at most
// 35.
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// The digits of an unsigned value in the radix, written into the end of buffer; returns the start.
char* FormatUnsigned(UINT64 value, unsigned radix, char* end)
{
    char* p = end;
    // The do-while writes one digit even for zero, so 0 gives "0"; digits come least significant
    // first, filling from right to left.
    do {
        *--p = kDigits[value % radix];
        value /= radix;
    } while (value != 0);
    return p;
}

// value is used only for the sign in radix 10, and asUnsigned carries the bit pattern for every
// other radix: IntToString(-1, 16) gives "ffffffff" and Int64ToString(-1, 16) gives sixteen f's. A
// radix outside 2 to 36 gives the empty string.
CString FormatInteger(INT64 value, UINT64 asUnsigned, int radix)
{
    if (radix < 2 || radix > 36) {
        return CString();
    }
    // 64 binary digits, a sign and the terminator.
    char buffer[68];
    char* end = buffer + sizeof(buffer) - 1;
    *end = '\0';
    char* start;
    if (radix == 10 && value < 0) {
        // Negating in unsigned arithmetic keeps the smallest INT64 in range: -9223372036854775808
        // yields the magnitude 9223372036854775808 without signed overflow.
        start = FormatUnsigned(0 - static_cast<UINT64>(value), 10, end);
        *--start = '-';
    } else {
        start = FormatUnsigned(asUnsigned, static_cast<unsigned>(radix), end);
    }
    return CString(start, static_cast<int>(end - start));
}

// Folds only ASCII A to Z; every other byte, including those above 0x7F, is compared as it is.
char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares exactly patternLength characters, so text must have that many; the searches below check
// the lengths first.
bool MatchesNoCaseAt(const char* text, const char* pattern, size_t patternLength)
{
    for (size_t i = 0; i < patternLength; ++i) {
        if (FoldCase(text[i]) != FoldCase(pattern[i])) {
            return false;
        }
    }
    return true;
}

// The compact form drops only the hyphen after the fourth group, giving 8-4-4-16 uppercase hex
// digits instead of 8-4-4-4-12, with no braces. A failing CoCreateGuid gives the empty string.
CString FormatGuid(bool compact)
{
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) {
        return CString();
    }
    CString text;
    text.Format(compact ? "%08X-%04X-%04X-%02X%02X%02X%02X%02X%02X%02X%02X"
                        : "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// The DLLVERSIONINFO record of DllGetVersion (20 bytes).
struct DllVersionInfo {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};
static_assert(sizeof(DllVersionInfo) == 20, "DLLVERSIONINFO is 20 bytes");
typedef HRESULT (*DllGetVersionProc)(DllVersionInfo*);

} // namespace

// ---- Text and number conversions ----

BOOL ParseBool(const char* text)
{
    if (text == nullptr) {
        return FALSE;
    }
    // Any text that atoi reads as non-zero counts, as does "true" in any case: "2" and "TRUE" give
    // TRUE, while "yes" and "0" give FALSE.
    return (std::atoi(text) != 0 || CString(text).CompareNoCase("true") == 0) ? TRUE : FALSE;
}

void StringToBstrText(const WCHAR* wide, CString& text)
{
    BstrHolder holder(wide);
    text = holder.GetNarrow();
}

CString BstrToString(const WCHAR* wide)
{
    // A null wide text gives the empty string without creating a holder.
    if (wide == nullptr) {
        return CString();
    }
    CString text;
    StringToBstrText(wide, text);
    return text;
}

BstrHolder StringToBstr(const char* text)
{
    // Null becomes the empty text, so the holder is always given a string.
    return BstrHolder(text != nullptr ? text : "");
}

void FreeBstr(BSTR* text)
{
    if (text != nullptr) {
        // Resetting to null after freeing means a second call passes null to SysFreeString, which
        // does nothing.
        SysFreeString(*text);
        *text = nullptr;
    }
}

CString IntToString(int value, int radix)
{
    // The DWORD cast supplies the 32-bit pattern used by the non-decimal radices.
    return FormatInteger(value, static_cast<DWORD>(value), radix);
}

CString Int64ToString(INT64 value, int radix)
{
    return FormatInteger(value, static_cast<UINT64>(value), radix);
}

CString DoubleToString(double value)
{
    CString text;
    // Twenty significant digits are more than the 17 a double needs to read back the same value,
    // so 0.1 gives "0.10000000000000000555".
    text.Format("%.20g", value);
    return text;
}

double StringToDouble(const char* text)
{
    return text != nullptr ? std::atof(text) : 0.0;
}

BOOL IsNumeric(const char* text, BOOL* hasDecimalPoint)
{
    if (hasDecimalPoint != nullptr) {
        *hasDecimalPoint = FALSE;
    }
    if (text == nullptr) {
        return FALSE;
    }
    // The test rests on atof: a text is numeric when its leading number is non-zero or its first
    // character is '0'. So "12abc" and "0x" pass, while "abc" and ".0" fail.
    if (std::atof(text) == 0.0 && text[0] != '0') {
        return FALSE;
    }
    // Only whether a '.' appears anywhere in the text is reported, not where it stands.
    if (hasDecimalPoint != nullptr) {
        *hasDecimalPoint = std::strchr(text, '.') != nullptr ? TRUE : FALSE;
    }
    return TRUE;
}

DWORD HexToInt(const char* text)
{
    DWORD value = 0;
    if (text == nullptr) {
        return 0;
    }
    // Reads hex digits up to the first other character, so "1A2g" gives 0x1A2. Each digit shifts
    // the value left four bits, so beyond eight digits the earliest ones drop out.
    for (const char* p = text; *p != '\0'; ++p) {
        int digit = HexDigitValue(FoldCase(*p));
        if (digit < 0) {
            break;
        }
        value = (value << 4) | static_cast<DWORD>(digit);
    }
    return value;
}

int HexToBytes(const char* text, BYTE* bytes)
{
    if (text == nullptr || bytes == nullptr) {
        return 0;
    }
    // Only 0-9 and uppercase A-F have values; any other character, lowercase hex included, counts
    // as 0.
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return 0;
    };
    // An odd final character is ignored: "ABC" fills one byte and returns 1.
    size_t pairs = std::strlen(text) / 2;
    for (size_t i = 0; i < pairs; ++i) {
        // The pair's value is added to what the byte already holds, so the buffer must start
        // zeroed, as RC4DecryptHex's vector does.
        bytes[i] = static_cast<BYTE>(bytes[i] + digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
    }
    return static_cast<int>(pairs);
}

CString AnsiToUtf8(const CString& text)
{
    if (text.IsEmpty()) {
        return text;
    }
    try {
        // This first call only sizes the UTF-16 text; because the length is given explicitly, no
        // terminator is counted or written.
        int wideCount = MultiByteToWideChar(CP_ACP, 0, text.GetString(), text.GetLength(), nullptr, 0);
        if (wideCount <= 0) {
            return text;
        }
        std::u16string wide(static_cast<size_t>(wideCount), u'\0');
        MultiByteToWideChar(CP_ACP, 0, text.GetString(), text.GetLength(), wide.data(), wideCount);
        // UTF-8 can need more bytes than the ANSI text had, hence a second sizing call.
        int byteCount = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideCount, nullptr, 0, nullptr, nullptr);
        if (byteCount <= 0) {
            return text;
        }
        CString result;
        char* buffer = result.GetBuffer(byteCount);
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideCount, buffer, byteCount, nullptr, nullptr);
        result.ReleaseBuffer(byteCount);
        return result;
    } catch (CException* e) {
        e->Delete();
        return text;
    } catch (const std::bad_alloc&) {
        return text;
    }
}

CString EscapeSQLQuotesCopy(const char* text)
{
    CString copy(text);
    // Doubles each single quote so the text can sit inside a quoted SQL literal: "O'Brien" becomes
    // "O''Brien".
    copy.Replace("'", "''");
    return copy;
}

CString NewGuidString()
{
    return FormatGuid(false);
}

CString NewGuidStringCompact()
{
    return FormatGuid(true);
}

DWORD ParseIPv4Address(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    DWORD result = 0;
    const char* part = text;
    for (;;) {
        const char* dot = std::strchr(part, '.');
        std::string piece =
            dot != nullptr ? std::string(part, static_cast<size_t>(dot - part)) : std::string(part);
        DWORD value = static_cast<DWORD>(std::strtoul(piece.c_str(), nullptr, 0));
        result = result * 256 + value;
        if (dot == nullptr) {
            break;
        }
        part = dot + 1;
    }
    return result;
}

CString FormatIPv4Address(DWORD address)
{
    CString text;
    text.Format("%d.%d.%d.%d", static_cast<int>((address >> 24) & 0xFF),
                static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                static_cast<int>(address & 0xFF));
    return text;
}

int ToBCD(int value)
{
    // Packs the two decimal digits of 0 to 99 into one byte with the tens in the high nibble: 42
    // gives 0x42, which is 66.
    return value % 10 + (value / 10) * 16;
}

int Sign(int value)
{
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

int Sign64(INT64 value)
{
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

INT64 Abs64(INT64 value)
{
    // The negation is done in unsigned arithmetic, so the negation itself cannot overflow as a
    // signed value.
    return value < 0 ? static_cast<INT64>(0 - static_cast<UINT64>(value)) : value;
}

double RoundToNearest(double value)
{
    // Halves round toward positive infinity: 2.5 gives 3 and -2.5 gives -2.
    return std::floor(value + 0.5);
}

void ReplaceChar(char* buffer, char from, char to)
{
    if (buffer == nullptr) {
        return;
    }
    // The loop stops at the terminator, so a from of '\0' replaces nothing.
    for (char* p = buffer; *p != '\0'; ++p) {
        if (*p == from) {
            *p = to;
        }
    }
}

char* ReadStringAt(const BYTE* buffer, size_t bufferLength, size_t* offset)
{
    // An offset at or past the end gives null, which lets a caller read strings in a loop until
    // null.
    if (buffer == nullptr || offset == nullptr || *offset >= bufferLength) {
        return nullptr;
    }
    const BYTE* start = buffer + *offset;
    size_t available = bufferLength - *offset;
    const void* terminator = std::memchr(start, 0, available);
    // Without a terminator the rest of the buffer is taken and the offset lands exactly on
    // bufferLength. Example: "ab\0cd" (5 bytes) from offset 0 gives "ab" and offset 3, then "cd"
    // and offset 5, then null.
    size_t length =
        terminator != nullptr ? static_cast<size_t>(static_cast<const BYTE*>(terminator) - start) : available;
    // The copy comes from MemAllocate, one byte longer than the text, and is handed to the caller.
    auto* copy = static_cast<char*>(MemAllocate(length + 1, TRUE));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, start, length);
    *offset += terminator != nullptr ? length + 1 : length;
    return copy;
}

void WriteUInt16BE(BYTE* buffer, WORD value)
{
    // Most significant byte first: 0x1234 gives {0x12, 0x34}.
    buffer[0] = static_cast<BYTE>(value >> 8);
    buffer[1] = static_cast<BYTE>(value);
}

void WriteUInt32BE(BYTE* buffer, DWORD value)
{
    buffer[0] = static_cast<BYTE>(value >> 24);
    buffer[1] = static_cast<BYTE>(value >> 16);
    buffer[2] = static_cast<BYTE>(value >> 8);
    buffer[3] = static_cast<BYTE>(value);
}

WORD ReadUInt16BE(const BYTE* buffer)
{
    return static_cast<WORD>((buffer[0] << 8) | buffer[1]);
}

DWORD ReadUInt32BE(const BYTE* buffer)
{
    return (static_cast<DWORD>(buffer[0]) << 24) | (static_cast<DWORD>(buffer[1]) << 16) |
           (static_cast<DWORD>(buffer[2]) << 8) | static_cast<DWORD>(buffer[3]);
}

void PackBytes8(BYTE* buffer, DWORD v0, DWORD v1, DWORD v2, DWORD v3, DWORD v4, DWORD v5, DWORD v6, DWORD v7)
{
    const DWORD values[8] = {v0, v1, v2, v3, v4, v5, v6, v7};
    for (int i = 0; i < 8; ++i) {
        // Only the low byte of each value is kept: 0x1FF stores 0xFF.
        buffer[i] = static_cast<BYTE>(values[i]);
    }
}

const char* FindNoCase(const char* text, const char* pattern, int limit)
{
    // An empty pattern matches at the start of text, and a null text or pattern returns text
    // unchanged.
    if (text == nullptr || pattern == nullptr || pattern[0] == '\0') {
        return text;
    }
    size_t length = std::strlen(text);
    // A non-negative limit searches only the first limit characters, and a match must lie wholly
    // within them. "Hello World" and "WORLD" give null with limit 8, and a pointer to "World" with
    // -1.
    if (limit >= 0 && static_cast<size_t>(limit) < length) {
        length = static_cast<size_t>(limit);
    }
    size_t patternLength = std::strlen(pattern);
    if (patternLength > length) {
        return nullptr;
    }
    for (size_t i = 0; i + patternLength <= length; ++i) {
        if (MatchesNoCaseAt(text + i, pattern, patternLength)) {
            return text + i;
        }
    }
    return nullptr;
}

char* FindNoCase(char* text, const char* pattern, int limit)
{
    // Searches as the const overload does and returns the match as a writable pointer into the
    // caller's own buffer.
    return const_cast<char*>(FindNoCase(static_cast<const char*>(text), pattern, limit));
}

int ReverseFindNoCase(const char* text, const char* pattern, int start)
{
    if (text == nullptr || text[0] == '\0') {
        return -1;
    }
    if (pattern == nullptr || pattern[0] == '\0') {
        // An empty pattern returns start as given, even -1.
        return start;
    }
    size_t length = std::strlen(text);
    size_t patternLength = std::strlen(pattern);
    if (patternLength > length) {
        return -1;
    }
    size_t last = length - patternLength;
    // start caps the last position tried, taken as the index where a match would begin.
    if (start >= 0 && static_cast<size_t>(start) < last) {
        last = static_cast<size_t>(start);
    }
    // Counts down from last to 0 inclusive without the unsigned index wrapping, because i-- tests
    // before it decrements. "abcabc" and "BC" give 4 with start -1 and 1 with start 3.
    for (size_t i = last + 1; i-- > 0;) {
        if (MatchesNoCaseAt(text + i, pattern, patternLength)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// ---- Paths, files and processes ----

CString GetWindowsFolder()
{
    char folder[MAX_PATH + 1] = {};
    UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    // A return of MAX_PATH or more is the size the folder would need, meaning the buffer was too
    // small; the empty string is returned then.
    if (length == 0 || length >= MAX_PATH) {
        return CString();
    }
    return CString(folder, static_cast<int>(length));
}

CString MakeTempFileName()
{
    char folder[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) {
        return CString();
    }
    char name[MAX_PATH + 1] = {};
    // With 0 as the unique number, the system picks a name and creates an empty file under it,
    // which remains after the call.
    if (GetTempFileNameA(folder, "tmp", 0, name) == 0) {
        return CString();
    }
    return CString(name);
}

namespace {

// The program's own path, and where its last separator of either kind stands (-1: none). False
// when the path cannot be had.
bool ProgramPath(CString& full, int& slash)
{
    char path[kModulePathCapacity] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, kModulePathCapacity);
    // A length equal to the capacity means the path was cut short.
    if (length == 0 || length >= kModulePathCapacity) {
        return false;
    }
    full = CString(path, static_cast<int>(length));
    // Both separator kinds are looked for, and the later one wins.
    slash = std::max(full.ReverseFind('\\'), full.ReverseFind('/'));
    return true;
}

} // namespace

CString GetProgramFolder()
{
    CString full;
    int slash = -1;
    if (!ProgramPath(full, slash) || slash < 0) {
        return CString();
    }
    // The folder always ends in a backslash, which callers append names to; the path calls accept
    // it after a native folder too.
    return full.Left(slash) + "\\";
}

CString GetModuleFileTitle()
{
    CString full;
    int slash = -1;
    if (!ProgramPath(full, slash)) {
        return CString();
    }
    // With no separator, slash is -1 and the whole path is returned.
    return full.Mid(slash + 1);
}

void AppendBackslash(CString& path)
{
    // An empty path gets no backslash.
    if (!path.IsEmpty() && path[path.GetLength() - 1] != '\\') {
        path += '\\';
    }
}

void RemoveTrailingBackslash(CString& path)
{
    if (!path.IsEmpty() && path[path.GetLength() - 1] == '\\') {
        path.Truncate(path.GetLength() - 1);
    }
}

void EnsureTrailingSlash(CString& path)
{
    if (path.IsEmpty()) {
        return;
    }
    char last = path[path.GetLength() - 1];
    if (last == '/') {
        return;
    }
    if (last == '\\') {
        // A trailing backslash is replaced rather than kept: "dir\" becomes "dir/"; an empty path
        // stays empty.
        path.SetAt(path.GetLength() - 1, '/');
    } else {
        path += '/';
    }
}

BOOL FileExists(const char* path, WIN32_FIND_DATAA* findData)
{
    WIN32_FIND_DATAA data{};
    // FindFirstFileA accepts wildcards, so a pattern counts as existing when anything matches it,
    // and folders match too.
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    FindClose(find);
    if (findData != nullptr) {
        *findData = data;
    }
    return TRUE;
}

BOOL DirectoryExists(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ? TRUE
                                                                                                   : FALSE;
}

BOOL GetDllVersion(const char* libraryPath, DWORD* major, DWORD* minor)
{
    if (major == nullptr || minor == nullptr) {
        return FALSE;
    }
    // The library is loaded only for this query and is freed on every path after it.
    HMODULE library = LoadLibraryA(libraryPath);
    if (library == nullptr) {
        return FALSE;
    }
    BOOL result = FALSE;
    // Through the generic function type, which any function pointer may be converted to and from.
    auto getVersion = reinterpret_cast<DllGetVersionProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "DllGetVersion")));
    if (getVersion != nullptr) {
        DllVersionInfo info{};
        // cbSize tells the library which record size the caller passes.
        info.cbSize = sizeof(info);
        if (SUCCEEDED(getVersion(&info))) {
            *major = info.dwMajorVersion;
            *minor = info.dwMinorVersion;
            result = TRUE;
        }
    }
    FreeLibrary(library);
    return result;
}

BOOL RunAndWait(const char* file, const char* parameters, void* /*ownerWindow*/)
{
    if (file == nullptr || file[0] == '\0') {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string program = platform::win32::ToNativePath(file);
    if (program.empty()) {
        return FALSE; // ToNativePath set the last error
    }
    // A quote in the path would close the quoted program name early, so such a path is refused.
    if (program.find('"') != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // The program is named apart from the parameters, so the parameters' text can never choose
    // what runs; the child is started directly, never through a shell.
    std::string commandLine = "\"" + program + "\"";
    if (parameters != nullptr && parameters[0] != '\0') {
        commandLine += ' ';
        commandLine += parameters;
    }
    PROCESS_INFORMATION process{};
    // CreateProcess takes the command line as a writable buffer; the separate program argument
    // fixes what runs either way.
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        nullptr, &process)) {
        return FALSE;
    }
    // Blocks the calling thread until the child ends; TRUE means it was started and has ended,
    // whatever its exit code.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    return TRUE;
}

// ---- Operating system ----

BOOL GetOsVersionInfo(OSVERSIONINFOA* info)
{
    if (info == nullptr) {
        return FALSE;
    }
    // Zeroing the record and setting its size ask GetVersionExA for the basic OSVERSIONINFOA
    // layout.
    std::memset(info, 0, sizeof(*info));
    info->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    return GetVersionExA(info);
}

BOOL IsWindows2000OrLater(const OSVERSIONINFOA& version)
{
    // Major version 5 and above count; 4.x does not.
    return version.dwMajorVersion > 4 ? TRUE : FALSE;
}

BOOL IsWindowsXPOrLater(const OSVERSIONINFOA& version)
{
    // Version 5.1 and above count; 5.0 does not.
    return (version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1))
               ? TRUE
               : FALSE;
}

BOOL IsWindowsVistaOrLater(const OSVERSIONINFOA& version)
{
    return version.dwMajorVersion > 5 ? TRUE : FALSE;
}

BOOL IsWindows7OrLater(const OSVERSIONINFOA& version)
{
    // Major and minor are folded into one number: 6.0 gives 60 (not later), 6.1 gives 61 and 10.0
    // gives 100. The 64-bit arithmetic cannot overflow.
    return static_cast<UINT64>(version.dwMajorVersion) * 10 + version.dwMinorVersion > 60 ? TRUE : FALSE;
}

namespace {

// Asks the system for its version and tests it.
BOOL RunningVersionIs(BOOL (*test)(const OSVERSIONINFOA&))
{
    OSVERSIONINFOA version;
    // A failing version query counts as not matching.
    return GetOsVersionInfo(&version) && test(version);
}

} // namespace

BOOL IsWindows2000OrLater()
{
    return RunningVersionIs(IsWindows2000OrLater);
}

BOOL IsWindowsXPOrLater()
{
    return RunningVersionIs(IsWindowsXPOrLater);
}

BOOL IsWindowsVistaOrLater()
{
    return RunningVersionIs(IsWindowsVistaOrLater);
}

BOOL IsWindows7OrLater()
{
    return RunningVersionIs(IsWindows7OrLater);
}

BOOL IsRunningUnderWow64()
{
    BOOL wow64 = FALSE;
    // A failing query counts as not running under WOW64.
    if (!IsWow64Process(GetCurrentProcess(), &wow64)) {
        return FALSE;
    }
    return wow64 ? TRUE : FALSE;
}

DWORD GetUserAddressSpaceKB()
{
    // Sizes are in KB: 0x400000 is 4 GB under WOW64, 0x300000 is 3 GB when PAE is reported, and
    // 0x200000 is 2 GB otherwise.
    if (IsRunningUnderWow64()) {
        return 0x400000;
    }
    if (IsProcessorFeaturePresent(PF_PAE_ENABLED)) {
        return 0x300000;
    }
    return 0x200000;
}

// ---- The "[V2]" scrambler ----

CString ScrambleText(const char* text)
{
    // The prefix is written even for null or empty text, so the result always reads back through
    // the V2 path.
    CString result(kScrambledPrefix);
    if (text == nullptr) {
        return result;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned byte = static_cast<unsigned char>(*p);
        // Example: 'A' (0x41) is below the threshold and becomes 0x91, written "91"; 0xE9 becomes
        // (0xE9 + 0x63) & 0xFF = 0x4C, written "4C".
        unsigned offset = byte < kScrambleThreshold ? kScrambleLowOffset : kScrambleHighOffset;
        result.AppendFormat("%02X", (byte + offset) & 0xFF);
    }
    return result;
}

CString UnscrambleTextV2(const char* digits)
{
    CString result;
    if (digits == nullptr) {
        return result;
    }
    size_t length = std::strlen(digits);
    // Only whole pairs are read; a trailing odd digit is ignored.
    for (size_t i = 0; i + 1 < length; i += 2) {
        // Read as strtoul reads "0x" followed by the two characters: the digits up to the first
        // character that is none.
        unsigned value = 0;
        int high = HexDigitValue(digits[i]);
        if (high >= 0) {
            value = static_cast<unsigned>(high);
            int low = HexDigitValue(digits[i + 1]);
            if (low >= 0) {
                value = value * 16 + static_cast<unsigned>(low);
            }
        }
        // The low offset is tried first; a result outside [0x20, 0x80) cannot have come from it,
        // so the high offset is used instead. "91" gives 0x41; for "4C", 0x4C - 0x50 is 0xFC,
        // which is outside, so 0x4C - 0x63 gives back 0xE9.
        unsigned byte = (value - kScrambleLowOffset) & 0xFF;
        if (byte < kScrambleFirstPrintable || byte >= kScrambleThreshold) {
            byte = (value - kScrambleHighOffset) & 0xFF;
        }
        // A pair that decodes to 0 ends the text, as a terminator would.
        if (byte == 0) {
            break;
        }
        result += static_cast<char>(byte);
    }
    return result;
}

CString UnscrambleTextV1(const char* text)
{
    CString result;
    if (text == nullptr) {
        return result;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned byte = static_cast<unsigned char>(*p);
        // Undoes the shift by moving back 13 places, adding 95 first so the subtraction never goes
        // below zero: 'N' (0x4E) is place 46, and (46 + 82) % 95 = 33 gives 'A'.
        if (byte >= kScrambleFirstPrintable && byte < kScrambleFirstPrintable + kPrintableCount) {
            byte = kScrambleFirstPrintable +
                   (byte - kScrambleFirstPrintable + kPrintableCount - kScrambleV1Shift) % kPrintableCount;
        }
        result += static_cast<char>(byte);
    }
    return result;
}

CString UnscrambleText(const char* text)
{
    if (text == nullptr) {
        return CString();
    }
    size_t prefixLength = sizeof(kScrambledPrefix) - 1;
    // Only a text that begins exactly with "[V2]" takes the hex path; anything else, including an
    // empty text, is read as the older form.
    if (std::strncmp(text, kScrambledPrefix, prefixLength) == 0) {
        return UnscrambleTextV2(text + prefixLength);
    }
    return UnscrambleTextV1(text);
}

// ---- Quoted-printable ----

void EncodeQuotedPrintable(const char* source, CString& destination)
{
    destination.Empty();
    if (source == nullptr) {
        return;
    }
    size_t length = std::strlen(source);
    // Reserves room for every byte escaped (three characters each) plus a three-character soft
    // break per 76 output characters. Preallocate takes an int, hence the bound.
    size_t capacity = length * 3 + (length * 3 / 76 + 1) * 3;
    if (capacity < 0x7FFFFFFF) {
        destination.Preallocate(static_cast<int>(capacity));
    }
    int lineLength = 0;
    for (const char* p = source; *p != '\0'; ++p) {
        unsigned char byte = static_cast<unsigned char>(*p);
        // Literal bytes are tab, 0x20 to 0x3B except '.', and 0x3F to 0x7E; '<', '=', '>', '.',
        // CR, LF, other control bytes and bytes above 0x7E are escaped.
        bool literal =
            byte == '\t' || (byte >= 0x20 && byte <= 0x3B && byte != 0x2E) || (byte >= 0x3F && byte <= 0x7E);
        if (literal) {
            // Example: 80 literal letters give 75 of them, then "=\r\n", then the last 5.
            if (lineLength >= kQuotedPrintableLiteralBreak) {
                destination += "=\r\n";
                lineLength = 0;
            }
            destination += static_cast<char>(byte);
            lineLength += 1;
        } else {
            if (lineLength >= kQuotedPrintableEscapeBreak) {
                destination += "=\r\n";
                lineLength = 0;
            }
            destination.AppendFormat("=%02X", byte);
            lineLength += 3;
        }
    }
    if (!destination.IsEmpty()) {
        char last = destination[destination.GetLength() - 1];
        // A trailing space or tab could be lost at a line end, so a soft break follows it.
        if (last == ' ' || last == '\t') {
            destination += "=\r\n";
        }
    }
}

void DecodeQuotedPrintable(const char* source, CString& destination)
{
    destination.Empty();
    if (source == nullptr) {
        return;
    }
    for (const char* p = source; *p != '\0';) {
        char c = *p;
        // Raw CR and LF are dropped, so hard line breaks do not survive; together with the dropped
        // "=", this joins soft-broken lines.
        if (c == '\r' || c == '\n') {
            ++p;
        } else if (c == '=') {
            int high = HexDigitValue(p[1]);
            int low = high >= 0 ? HexDigitValue(p[2]) : -1;
            // Example: "=41" gives 'A'; for "=\r\n" the "=" is dropped here and its CR and LF are
            // left to the branch above.
            if (high >= 0 && low >= 0) {
                destination += static_cast<char>(high * 16 + low);
                p += 3;
            } else {
                ++p; // a soft line break or a stray "=": dropped
            }
        } else {
            destination += c;
            ++p;
        }
    }
}

CString RC4DecryptHex(const char* hexText, const char* key)
{
    // Null input or an empty key gives the empty string; the key must be non-empty because its
    // length is used as a modulus below.
    if (hexText == nullptr || key == nullptr || key[0] == '\0') {
        return CString();
    }
    try {
        size_t keyLength = std::strlen(key);
        // One zeroed byte beyond the decoded bytes keeps the result terminated, and HexToBytes
        // adds into this zeroed storage.
        std::vector<BYTE> data(std::strlen(hexText) / 2 + 1, 0);
        int count = HexToBytes(hexText, data.data());

        BYTE state[256];
        // The RC4 key schedule: the key bytes, repeated as needed, shuffle the identity
        // permutation.
        for (int i = 0; i < 256; ++i) {
            state[i] = static_cast<BYTE>(i);
        }
        unsigned j = 0;
        for (unsigned i = 0; i < 256; ++i) {
            j = (j + state[i] + static_cast<BYTE>(key[i % keyLength])) & 0xFF;
            std::swap(state[i], state[j]);
        }
        unsigned x = 0;
        unsigned y = 0;
        // The RC4 output loop: each step advances x and y, swaps the two entries and takes one
        // keystream byte for one data byte.
        for (int n = 0; n < count; ++n) {
            x = (x + 1) & 0xFF;
            y = (y + state[x]) & 0xFF;
            std::swap(state[x], state[y]);
            BYTE keystream = state[(state[x] + state[y]) & 0xFF];
            if (data[static_cast<size_t>(n)] != keystream) {
                data[static_cast<size_t>(n)] ^= keystream;
            }
        }
        // The result is built as a C string, so the text ends at the first zero byte in the
        // decrypted data.
        return CString(reinterpret_cast<const char*>(data.data()));
    } catch (CException* e) {
        e->Delete();
        return CString();
    } catch (const std::bad_alloc&) {
        return CString();
    }
}
