// The shared free functions of the program: text and number conversions, the "[V2]" scrambler of
// setting texts, quoted-printable, byte-order helpers, path and folder helpers, starting a program
// and waiting for it, and the operating-system version tests. None keeps state.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/bstr.h"
#include "platform/win32/file_api.h"
#include "platform/win32/system_info.h"
#include "platform/win32/win_types.h"

#include <cstddef>

// ---- Text and number conversions ----

// True when atoi of the text is non-zero or the text is "true" in any case; false for null.
BOOL ParseBool(const char* text);

// The wide text converted to the ANSI code page (through a BSTR holder). Throws
// _com_error(E_OUTOFMEMORY) when the conversion cannot allocate.
void StringToBstrText(const WCHAR* wide, CString& text);

// The wide text in the ANSI code page; null gives the empty text.
CString BstrToString(const WCHAR* wide);

// A BSTR holder (one reference) of the text converted from the ANSI code page. Throws
// _com_error(E_OUTOFMEMORY) when it cannot be allocated.
BstrHolder StringToBstr(const char* text);

// Frees the BSTR and sets it to null.
void FreeBstr(BSTR* text);

// The value in the radix (2 to 36, lower-case digits), as _itoa and _i64toa write it: in radix 10
// a negative value gets a '-'; in every other radix the value's two's-complement bits are written
// as an unsigned number. Any other radix gives the empty text.
CString IntToString(int value, int radix);
CString Int64ToString(INT64 value, int radix);

// "%.20g" of the value.
CString DoubleToString(double value);
// atof of the text (0 for null or a text without a number).
double StringToDouble(const char* text);

// False for null and for a text whose value (atof) is 0 unless it begins with '0'; else true.
// *hasDecimalPoint (when given) tells whether the text holds a '.' (false when the result is false).
BOOL IsNumeric(const char* text, BOOL* hasDecimalPoint = nullptr);

// The hexadecimal number at the start of the text (either case), up to the first character that
// is no hexadecimal digit; 0 for null. Higher digits than 32 bits hold are shifted out.
DWORD HexToInt(const char* text);

// Decodes pairs of digits into the zeroed output buffer, which must hold strlen(text) / 2 bytes:
// '0'-'9' count 0-9, upper-case 'A'-'F' count 10-15, every other character (lower-case letters
// included) counts 0; an odd last character is ignored. Returns the number of pairs.
int HexToBytes(const char* text, BYTE* bytes);

// The text converted from the ANSI code page to UTF-8; the text unchanged when converting fails.
CString AnsiToUtf8(const CString& text);

// A copy of the text with every "'" doubled, for use inside an SQL string literal.
CString EscapeSQLQuotesCopy(const char* text);

// A new GUID as "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper case, no braces), and with the last
// two groups joined ("XXXXXXXX-XXXX-XXXX-XXXXXXXXXXXXXXXX"); empty when no GUID can be made.
CString NewGuidString();
CString NewGuidStringCompact();

// The parts between the dots read with strtoul in base 0 ("0x" hexadecimal, a leading 0 octal),
// combined as result * 256 + part, the first part highest; 0 for null.
DWORD ParseIPv4Address(const char* text);
// "a.b.c.d" from the highest byte down.
CString FormatIPv4Address(DWORD address);

// value % 10 + (value / 10) * 16, for 0 to 99.
int ToBCD(int value);

int Sign(int value);
int Sign64(INT64 value);
// The absolute value; the most negative value (which has none) comes back unchanged.
INT64 Abs64(INT64 value);
// floor(value + 0.5).
double RoundToNearest(double value);

// Replaces every 'from' of the zero-terminated buffer with 'to'; nothing for null.
void ReplaceChar(char* buffer, char from, char to);

// Copies the zero-terminated string at *offset of the buffer (bufferLength bytes) into a new zeroed
// heap block (MemAllocate; the caller frees it with MemFree) and moves *offset past its terminator.
// A string that runs to the end of the buffer without a terminator is copied up to the end and
// *offset becomes bufferLength. Null (offset untouched) when the buffer is null or *offset is not
// inside the buffer, or when the block cannot be allocated.
char* ReadStringAt(const BYTE* buffer, size_t bufferLength, size_t* offset);

// Big-endian (most significant byte first) stores and loads.
void WriteUInt16BE(BYTE* buffer, WORD value);
void WriteUInt32BE(BYTE* buffer, DWORD value);
WORD ReadUInt16BE(const BYTE* buffer);
DWORD ReadUInt32BE(const BYTE* buffer);

// Stores the low byte of each of the eight values in order.
void PackBytes8(BYTE* buffer, DWORD v0, DWORD v1, DWORD v2, DWORD v3, DWORD v4, DWORD v5, DWORD v6, DWORD v7);

// The first place in the text where the pattern occurs ignoring case, the whole match lying within
// the first limit bytes (-1 or a limit beyond the text: the whole text); null when absent. The text
// itself when either argument is null or the pattern is empty.
const char* FindNoCase(const char* text, const char* pattern, int limit = -1);
char* FindNoCase(char* text, const char* pattern, int limit = -1);

// The last index at or before start (-1: the last character) where the pattern occurs ignoring
// case, never later than length - pattern length; -1 when absent or the text is empty or null;
// start when the pattern is empty or null.
int ReverseFindNoCase(const char* text, const char* pattern, int start = -1);

// ---- Paths, files and processes ----

// The Windows folder (GetWindowsDirectory).
CString GetWindowsFolder();
// A new, unique, empty file in the temporary folder with the prefix "tmp"; empty on failure.
CString MakeTempFileName();
// The program file's folder, with a trailing backslash.
CString GetProgramFolder();
// The program file's name without its folder.
CString GetModuleFileTitle();

// Appends "\" unless the text is empty or already ends with one.
void AppendBackslash(CString& path);
// Removes one trailing "\".
void RemoveTrailingBackslash(CString& path);
// For a non-empty text: a trailing "\" becomes "/", a text without a trailing "/" gets one.
void EnsureTrailingSlash(CString& path);

// True when FindFirstFile finds the path; fills *findData when given.
BOOL FileExists(const char* path, WIN32_FIND_DATAA* findData = nullptr);
// True when the path's attributes can be read and mark a directory.
BOOL DirectoryExists(const char* path);

// Loads the library and asks its "DllGetVersion" for the version; false when the library does not
// load, an out argument is null, the function is missing or fails.
BOOL GetDllVersion(const char* libraryPath, DWORD* major, DWORD* minor);

// Starts the program file (a Windows or native path) with the parameters, split into arguments as
// a command line is (white space separates, double quotes group, \" is a quote), and waits until it
// ends. No shell is involved: the parameters are only ever arguments of that one program. True when
// the program started; false with the last error set when it could not be started. The window is
// the owner for any message the start shows (none here).
BOOL RunAndWait(const char* file, const char* parameters, void* ownerWindow);

// ---- Operating system ----

// Fills the record (its size set to 148) with the running system's version; false when it cannot
// be read.
BOOL GetOsVersionInfo(OSVERSIONINFOA* info);

// The version tests, on the running system (false when the version cannot be read) or on a given
// version record.
BOOL IsWindows2000OrLater();
BOOL IsWindowsXPOrLater();
BOOL IsWindowsVistaOrLater();
BOOL IsWindows7OrLater();
BOOL IsWindows2000OrLater(const OSVERSIONINFOA& version);
BOOL IsWindowsXPOrLater(const OSVERSIONINFOA& version);
BOOL IsWindowsVistaOrLater(const OSVERSIONINFOA& version);
BOOL IsWindows7OrLater(const OSVERSIONINFOA& version);

// True when the process runs under WOW64.
BOOL IsRunningUnderWow64();
// The user address space of a 32-bit process in KiB: 0x400000 under WOW64, 0x300000 with PAE,
// else 0x200000.
DWORD GetUserAddressSpaceKB();

// ---- The "[V2]" scrambler of setting texts ----
//
// It keeps short setting texts (camera passwords) from being read at a glance; it is no cipher.

// "[V2]" followed by two upper-case hexadecimal digits per byte of the substituted text.
CString ScrambleText(const char* text);
// Undoes the substitution of the digits (without the "[V2]" prefix); stops at a byte that comes
// back as 0.
CString UnscrambleTextV2(const char* digits);
// Undoes the older form: a fixed shift of each printable character among the printable characters.
CString UnscrambleTextV1(const char* text);
// UnscrambleTextV2 of the rest of a "[V2]" text, UnscrambleTextV1 of any other text.
CString UnscrambleText(const char* text);

// ---- Quoted-printable ----

// destination = the quoted-printable form of the source, in lines of at most 76 characters joined
// by soft line breaks ("=" CR LF).
void EncodeQuotedPrintable(const char* source, CString& destination);
// destination = the decoded source: line breaks are dropped, "=" with two hexadecimal digits
// becomes that byte, any other "=" is dropped.
void DecodeQuotedPrintable(const char* source, CString& destination);

// The hexadecimal text (HexToBytes) deciphered with RC4 under the key text, up to the first zero
// byte: a byte equal to its keystream byte passes unchanged, every other byte is combined with it
// by exclusive or. Empty for an empty or null key.
CString RC4DecryptHex(const char* hexText, const char* key);

// Callers of these helpers also wait with WaitWithMessagePump.
#include "core/message_pump.h"
#include "core/ui_helpers.h"
