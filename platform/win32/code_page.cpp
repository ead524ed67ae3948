/*
 * Implements the Win32 conversions between 8-bit text and UTF-16 for UTF-8 and two single-byte
 * code pages, plus the process-wide choice of ANSI code page. Both conversion calls first resolve
 * CP_ACP, then check their arguments and flags. They convert the whole input into a temporary
 * string, then either return its length or copy it into the caller's buffer. A size query and the
 * real call therefore report the same count, and the caller's buffer is not written when a call
 * fails. Failures go through Fail, which sets the last error and returns 0. GetACP picks the page
 * lazily from the system language unless SetAnsiCodePage stored one first.
 */
#include "platform/win32/code_page.h"

#include "platform/win32/last_error.h"
#include "platform/win32/system_info.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

// The replacement character, used for input that cannot be decoded when the strict flag is not
// set.
constexpr char16_t kReplacement = 0xFFFD;
// Marks a byte the code page leaves undefined.
constexpr char16_t kUndefined = 0;

// Upper halves (0x80-0xFF) of the single-byte code pages. Bytes the code page leaves undefined in
// the C1 range map to the C1 control of the same value, as Windows does; other undefined bytes
// have no mapping.
constexpr char16_t kCp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Entries marked kUndefined decode to U+FFFD, or fail in strict mode, and no character ever
// encodes to them.
constexpr char16_t kCp1255High[128] = {
    // 0x80
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x008A,
    0x2039,
    0x008C,
    0x008D,
    0x008E,
    0x008F,
    // 0x90
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x009A,
    0x203A,
    0x009C,
    0x009D,
    0x009E,
    0x009F,
    // 0xA0 (0xA4 is the new sheqel sign, 0xAA the multiplication sign)
    0x00A0,
    0x00A1,
    0x00A2,
    0x00A3,
    0x20AA,
    0x00A5,
    0x00A6,
    0x00A7,
    0x00A8,
    0x00A9,
    0x00D7,
    0x00AB,
    0x00AC,
    0x00AD,
    0x00AE,
    0x00AF,
    // 0xB0 (0xBA is the division sign)
    0x00B0,
    0x00B1,
    0x00B2,
    0x00B3,
    0x00B4,
    0x00B5,
    0x00B6,
    0x00B7,
    0x00B8,
    0x00B9,
    0x00F7,
    0x00BB,
    0x00BC,
    0x00BD,
    0x00BE,
    0x00BF,
    // 0xC0: Hebrew points
    0x05B0,
    0x05B1,
    0x05B2,
    0x05B3,
    0x05B4,
    0x05B5,
    0x05B6,
    0x05B7,
    0x05B8,
    0x05B9,
    0x05BA,
    0x05BB,
    0x05BC,
    0x05BD,
    0x05BE,
    0x05BF,
    // 0xD0: points and ligatures
    0x05C0,
    0x05C1,
    0x05C2,
    0x05C3,
    0x05F0,
    0x05F1,
    0x05F2,
    0x05F3,
    0x05F4,
    kUndefined,
    kUndefined,
    kUndefined,
    kUndefined,
    kUndefined,
    kUndefined,
    kUndefined,
    // 0xE0: the letters alef to tav
    0x05D0,
    0x05D1,
    0x05D2,
    0x05D3,
    0x05D4,
    0x05D5,
    0x05D6,
    0x05D7,
    0x05D8,
    0x05D9,
    0x05DA,
    0x05DB,
    0x05DC,
    0x05DD,
    0x05DE,
    0x05DF,
    // 0xF0 (0xFD and 0xFE are the left-to-right and right-to-left marks)
    0x05E0,
    0x05E1,
    0x05E2,
    0x05E3,
    0x05E4,
    0x05E5,
    0x05E6,
    0x05E7,
    0x05E8,
    0x05E9,
    0x05EA,
    kUndefined,
    kUndefined,
    0x200E,
    0x200F,
    kUndefined,
};

// 0 until first asked for or set.
std::atomic<UINT> g_ansiCodePage{0};

// The upper-half table of a single-byte code page, or null for UTF-8 and unknown pages.
const char16_t* SingleByteTable(UINT codePage)
{
    // Only 1252 and 1255 have tables; UTF-8 is handled by its own code path.
    switch (codePage) {
    case 1252:
        return kCp1252High;
    case 1255:
        return kCp1255High;
    default:
        return nullptr;
    }
}

UINT ResolveCodePage(UINT codePage)
{
    // CP_ACP is resolved here, so a later IsSupported check sees the actual page.
    return codePage == CP_ACP ? GetACP() : codePage;
}

bool IsSupported(UINT codePage)
{
    return codePage == CP_UTF8 || SingleByteTable(codePage) != nullptr;
}

// Decodes UTF-8. Each maximal ill-formed subsequence becomes one U+FFFD; with strict set the first
// one fails the conversion instead.
bool DecodeUtf8(const unsigned char* bytes, size_t count, bool strict, std::u16string& out)
{
    size_t i = 0;
    while (i < count) {
        unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int trail = 0;
        char32_t cp = 0;
        unsigned char lowBound = 0x80;
        unsigned char highBound = 0xBF;
        // Bytes 0x80-0xC1 and 0xF5-0xFF can never start a sequence and fall through to the else
        // branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) {
                lowBound = 0xA0; // no overlong forms
            } else if (lead == 0xED) {
                highBound = 0x9F; // no surrogates
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) {
                lowBound = 0x90;
            } else if (lead == 0xF4) {
                highBound = 0x8F; // nothing above U+10FFFF
            }
        } else {
            if (strict) {
                return false;
            }
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < trail; ++k, ++j) {
            // The narrowed bounds apply only to the first trail byte. For example, E0 9F 80 fails
            // on 9F, which is below A0. It gives one U+FFFD, and then each of 9F and 80, as a
            // stray trail byte, gives another.
            unsigned char lo = k == 0 ? lowBound : 0x80;
            unsigned char hi = k == 0 ? highBound : 0xBF;
            if (j >= count || bytes[j] < lo || bytes[j] > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (bytes[j] & 0x3F);
        }
        if (!ok) {
            if (strict) {
                return false;
            }
            out.push_back(kReplacement);
            // The byte that broke the sequence is not consumed. For example, C3 41 yields U+FFFD
            // followed by 'A'.
            i = j; // resume at the byte that broke the sequence
            continue;
        }
        // For example, U+1F600 minus 0x10000 is 0xF600, which becomes the pair D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return true;
}

// Encodes UTF-16 as UTF-8. An unpaired surrogate becomes U+FFFD; with strict set it fails.
bool EncodeUtf8(const char16_t* wide, size_t count, bool strict, std::string& out)
{
    for (size_t i = 0; i < count; ++i) {
        char32_t cp = wide[i];
        // A high surrogate counts as a pair only when a low surrogate follows inside count.
        // Anything else in the surrogate range is unpaired.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (strict) {
                return false;
            }
            cp = kReplacement;
        }
        // The byte count follows the code point's range: 1 byte below 0x80, 2 below 0x800, 3 below
        // 0x10000, and 4 otherwise.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

// The byte of a single-byte code page for a UTF-16 unit; -1 when the page has none.
int LookupSingleByte(const char16_t* table, char16_t unit)
{
    if (unit < 0x80) {
        return unit;
    }
    // The table is searched linearly from 0x80 upward, so the first matching entry gives the byte.
    for (int i = 0; i < 128; ++i) {
        if (table[i] != kUndefined && table[i] == unit) {
            return 0x80 + i;
        }
    }
    return -1;
}

// Callers can treat 0 as failure because zero-length input is rejected, so a successful call never
// returns 0.
int Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

} // namespace

UINT GetACP()
{
    UINT codePage = g_ansiCodePage.load(std::memory_order_relaxed);
    if (codePage == 0) {
        // As on Windows, the ANSI code page follows the system language: Hebrew systems use 1255,
        // all others the Western page.
        UINT chosen = (GetSystemDefaultLangID() & 0x3FF) == 0x0D ? 1255 : 1252;
        // If SetAnsiCodePage or another thread stored a page first, the exchange leaves it in
        // place, and the reload returns whichever value won.
        g_ansiCodePage.compare_exchange_strong(codePage, chosen, std::memory_order_relaxed);
        codePage = g_ansiCodePage.load(std::memory_order_relaxed);
    }
    return codePage;
}

namespace platform::win32 {

bool SetAnsiCodePage(UINT codePage)
{
    // Only the two pages that have tables can be chosen.
    if (codePage != 1252 && codePage != 1255) {
        return false;
    }
    // The stored page also overrides a page that GetACP has already chosen and returned.
    g_ansiCodePage.store(codePage, std::memory_order_relaxed);
    return true;
}

} // namespace platform::win32

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount)
{
    codePage = ResolveCodePage(codePage);
    // A count of 0 is rejected; -1 means the text ends at its terminator.
    if (multiByte == nullptr || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 ||
        (wide == nullptr && wideCount != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!IsSupported(codePage)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // For the single-byte pages, flags other than MB_ERR_INVALID_CHARS are accepted and ignored.
    if (codePage == CP_UTF8 && (flags & ~MB_ERR_INVALID_CHARS) != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    // With -1, the terminator is converted too; for example, "ab" produces 3 UTF-16 units, the
    // last one 0.
    size_t count = multiByteCount == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteCount);
    const auto* bytes = reinterpret_cast<const unsigned char*>(multiByte);
    bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;

    std::u16string converted;
    // Each input byte yields at most one UTF-16 unit, so count is an upper bound on the output
    // length.
    converted.reserve(count);
    if (codePage == CP_UTF8) {
        if (!DecodeUtf8(bytes, count, strict, converted)) {
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
        }
    } else {
        const char16_t* table = SingleByteTable(codePage);
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] < 0x80) {
                converted.push_back(bytes[i]);
                continue;
            }
            char16_t unit = table[bytes[i] - 0x80];
            if (unit == kUndefined) {
                if (strict) {
                    return Fail(ERROR_NO_UNICODE_TRANSLATION);
                }
                unit = kReplacement;
            }
            converted.push_back(unit);
        }
    }
    if (converted.size() > 0x7FFFFFFF) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    int needed = static_cast<int>(converted.size());
    // A size query returns here, before wide is touched.
    if (wideCount == 0) {
        return needed;
    }
    if (needed > wideCount) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // No terminator is added beyond one that the input itself contained.
    std::memcpy(wide, converted.data(), converted.size() * sizeof(char16_t));
    return needed;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    codePage = ResolveCodePage(codePage);
    if (wide == nullptr || wideCount == 0 || wideCount < -1 || multiByteCount < 0 ||
        (multiByte == nullptr && multiByteCount != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!IsSupported(codePage)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    size_t count = 0;
    if (wideCount == -1) {
        while (wide[count] != 0) {
            ++count;
        }
        ++count; // the terminator is converted too
    } else {
        count = static_cast<size_t>(wideCount);
    }

    std::string converted;
    converted.reserve(count);
    if (codePage == CP_UTF8) {
        // The UTF-8 path takes no default character and no used-default flag.
        if (defaultChar != nullptr || usedDefaultChar != nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        if ((flags & ~WC_ERR_INVALID_CHARS) != 0) {
            return Fail(ERROR_INVALID_FLAGS);
        }
        if (!EncodeUtf8(wide, count, (flags & WC_ERR_INVALID_CHARS) != 0, converted)) {
            return Fail(ERROR_NO_UNICODE_TRANSLATION);
        }
    } else {
        const char16_t* table = SingleByteTable(codePage);
        // Only the first byte of defaultChar is used.
        char fallback = defaultChar != nullptr ? defaultChar[0] : '?';
        bool usedDefault = false;
        for (size_t i = 0; i < count; ++i) {
            int byte = LookupSingleByte(table, wide[i]);
            if (byte < 0) {
                // A surrogate pair is one character and gets one default character.
                if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < count && wide[i + 1] >= 0xDC00 &&
                    wide[i + 1] <= 0xDFFF) {
                    ++i;
                }
                usedDefault = true;
                converted.push_back(fallback);
            } else {
                converted.push_back(static_cast<char>(byte));
            }
        }
        // The used-default flag is written only on the single-byte path, and only when the caller
        // supplied it.
        if (usedDefaultChar != nullptr) {
            *usedDefaultChar = usedDefault ? TRUE : FALSE;
        }
    }
    if (converted.size() > 0x7FFFFFFF) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    int needed = static_cast<int>(converted.size());
    // As with MultiByteToWideChar, a size of 0 returns the length the output needs without writing
    // anything.
    if (multiByteCount == 0) {
        return needed;
    }
    if (needed > multiByteCount) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(multiByte, converted.data(), converted.size());
    return needed;
}
