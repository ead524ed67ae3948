/*
 * Holds a text of rows, split by a row separator byte into fields split by a field separator byte,
 * and turns it into a grid of cells. Parse replaces every separator with a terminator and fills
 * m_cells, rows × columns pointers into the text; row 0 holds the column names and rows 1 on are
 * records. The cursor selects the record that the value getters and SetValue work on. While the
 * set is parsed, the buffer holds terminators in place of separators; RestoreSeparators and
 * StripSeparators switch between the two forms, and CSeparatorsRestored brackets every read of the
 * whole text. Cell edits change the text in place and rebase the cell pointers, while loading,
 * appending and deleting rows rebuild the grid from the text.
 */
#include "core/text_record_set.h"

#include "core/general_utilities.h"
#include "core/setting_cipher.h"
#include "platform/win32/code_page.h"
#include "platform/win32/file_api.h"
#include "platform/win32/heap.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/sync.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char kEncipheredTag[] = "QRDB640";
constexpr size_t kEncipheredTagLength = sizeof(kEncipheredTag) - 1;
// Bytes asked of the file in each read round.
constexpr size_t kLoadChunkBytes = 64 * 1024;
constexpr WCHAR kByteOrderMark = 0xFEFF;

bool EqualsNoCaseAscii(const char* a, const char* b)
{
    // Equal only when both texts match byte for byte after folding A to Z, up to and including the
    // terminator, so a prefix does not match.
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') {
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        }
        if (cb >= 'A' && cb <= 'Z') {
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        }
        if (ca != cb) {
            return false;
        }
        if (ca == 0) {
            return true;
        }
    }
}

// The index of the first field or row separator of text at or after from, or end. Eight bytes
// are tested at a time: texts are mostly field bytes, and a long text is parsed in one quick pass.
size_t NextSeparator(const char* text, size_t from, size_t end)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    constexpr uint64_t kFields = kOnes * static_cast<unsigned char>(CTextRecordSet::kFieldSeparator);
    constexpr uint64_t kRows = kOnes * static_cast<unsigned char>(CTextRecordSet::kRowSeparator);
    size_t i = from;
    // Whole words are tested while eight bytes remain; memcpy reads them without any alignment
    // requirement.
    while (end - i >= sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        // A byte of the word equals a separator exactly when the word XOR that byte repeated has a
        // zero byte.
        const uint64_t fields = word ^ kFields;
        const uint64_t rows = word ^ kRows;
        // (v - kOnes) & ~v & kHighBits is non-zero exactly when some byte of v is zero. The test
        // only says that a separator lies in the word; the byte loop below finds which byte.
        if ((((fields - kOnes) & ~fields) | ((rows - kOnes) & ~rows)) & kHighBits) {
            break;
        }
        i += sizeof(uint64_t);
    }
    // The rest is scanned byte by byte: the word that tested positive, or the last fewer than
    // eight bytes.
    while (i < end && text[i] != CTextRecordSet::kFieldSeparator &&
           text[i] != CTextRecordSet::kRowSeparator) {
        ++i;
    }
    return i;
}

bool HasSeparator(const char* text)
{
    return std::strpbrk(text, "\x04\x05") != nullptr;
}

// Copies the value into a buffer of the getter's size, cut to the buffer less one byte.
template <size_t N> void CopyCut(const char* value, char (&buffer)[N])
{
    // With N 12, a 15-character value keeps its first 11 characters.
    const size_t length = std::min(std::strlen(value), N - 1);
    std::memcpy(buffer, value, length);
    buffer[length] = '\0';
}

// A cell's value read as a number: at most N - 1 characters of it are parsed; no cell gives the
// default.
template <size_t N, typename Value, typename Parse>
Value ParseCutCell(const char* cell, Value defaultValue, Parse parse)
{
    if (cell == nullptr) {
        return defaultValue;
    }
    char buffer[N];
    CopyCut(cell, buffer);
    return parse(buffer);
}

// Copies a cell into a string; FALSE (and an empty string) when there is no cell.
BOOL CopyCell(const char* cell, CString& value)
{
    value.Empty();
    if (cell == nullptr) {
        return FALSE;
    }
    value = cell;
    return TRUE;
}

BSTR NewBstrFromAnsi(const char* text, size_t length)
{
    // MultiByteToWideChar takes an int length, so a longer text gives null.
    if (length > static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    if (length == 0) {
        // An empty text gives an empty BSTR, not null.
        return SysAllocStringLen(nullptr, 0);
    }
    // The first call measures the UTF-16 length; the second converts into a BSTR of exactly that
    // length.
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (wideLength <= 0) {
        return nullptr;
    }
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(wideLength));
    if (result != nullptr) {
        MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), result, wideLength);
    }
    return result;
}

// Reads up to count bytes, fewer only at the end of the file.
bool ReadFully(HANDLE file, BYTE* buffer, DWORD count, DWORD& done)
{
    done = 0;
    while (done < count) {
        DWORD got = 0;
        // ReadFile may return fewer bytes than asked, so the loop asks again for the rest.
        if (!ReadFile(file, buffer + done, count - done, &got, nullptr)) {
            return false;
        }
        // Zero bytes read is the end of the file: the result is true with done below count.
        if (got == 0) {
            break;
        }
        done += got;
    }
    return true;
}

void DispatchOneWaitingMessage()
{
    // Without a hook, no message is dispatched.
    if (std::shared_ptr<platform::win32::MessageWaitHook> hook = platform::win32::GetMessageWaitHook()) {
        hook->DispatchOneMessage();
    }
}

bool KeepGoing(volatile BOOL* keepGoing)
{
    // A null flag never stops the load; otherwise the caller's flag is read atomically each time
    // it is checked.
    return keepGoing == nullptr || __atomic_load_n(keepGoing, __ATOMIC_SEQ_CST) != 0;
}

} // namespace

// Puts the separators back for as long as it lives.
class CSeparatorsRestored {
public:
    // RestoreSeparators and StripSeparators both do nothing on an unparsed set, so the guard only
    // has an effect while cells exist.
    explicit CSeparatorsRestored(CTextRecordSet& set) : m_set(set) { m_set.RestoreSeparators(); }
    ~CSeparatorsRestored() { m_set.StripSeparators(); }
    CSeparatorsRestored(const CSeparatorsRestored&) = delete;
    CSeparatorsRestored& operator=(const CSeparatorsRestored&) = delete;

private:
    CTextRecordSet& m_set;
};

CTextRecordSet::~CTextRecordSet()
{
    Clear();
}

// ---- The text ----

void CTextRecordSet::FreeCells()
{
    if (m_cells != nullptr) {
        HeapFree(GetProcessHeap(), 0, m_cells);
        m_cells = nullptr;
    }
}

void CTextRecordSet::ResetCounters()
{
    m_rows = 0;
    m_columns = 0;
    m_length = 0;
    // Cursor 1 is the first record, since row 0 holds the column names.
    m_cursor = 1;
    m_parsed = false;
    m_lastRowEnded = false;
}

void CTextRecordSet::Clear()
{
    FreeCells();
    if (m_text != nullptr) {
        HeapFree(GetProcessHeap(), 0, m_text);
        m_text = nullptr;
    }
    m_textCapacity = 0;
    m_textLength = 0;
    ResetCounters();
    m_encrypted = FALSE;
}

bool CTextRecordSet::ReserveText(size_t length)
{
    // The capacity counts the terminator, so it must exceed length: length 10 needs a capacity of
    // 11 or more.
    if (m_text != nullptr && m_textCapacity > length) {
        return true;
    }
    char* grown = nullptr;
    if (length <= kMaxTextLength) {
        grown = static_cast<char*>(m_text == nullptr ? HeapAlloc(GetProcessHeap(), 0, length + 1)
                                                     : HeapReAlloc(GetProcessHeap(), 0, m_text, length + 1));
    }
    // A length over kMaxTextLength or a failed allocation empties the whole set, keeping only
    // m_encrypted.
    if (grown == nullptr) {
        const BOOL encrypted = m_encrypted;
        Clear();
        m_encrypted = encrypted;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // A first block starts as an empty text; a grown block keeps its bytes.
    if (m_text == nullptr) {
        grown[0] = '\0';
        m_textLength = 0;
    }
    m_text = grown;
    m_textCapacity = length + 1;
    return true;
}

void CTextRecordSet::AppendBytes(const char* bytes, size_t count)
{
    // The caller must have reserved room for the bytes and the terminator written after them.
    std::memcpy(m_text + m_textLength, bytes, count);
    m_textLength += count;
    m_text[m_textLength] = '\0';
}

BOOL CTextRecordSet::SetText(LPCSTR text)
{
    // Clear forgets m_encrypted, so it is saved and put back to let a new text keep the set's
    // enciphered state.
    const BOOL encrypted = m_encrypted;
    Clear();
    m_encrypted = encrypted;
    if (text == nullptr) {
        // A null text leaves the set empty and fails without setting a last error.
        return FALSE;
    }
    const size_t length = std::strlen(text);
    if (length > kMaxTextLength) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return FALSE;
    }
    if (!ReserveText(length)) {
        return FALSE;
    }
    AppendBytes(text, length);
    return TRUE;
}

LPSTR CTextRecordSet::GetTextBuffer(size_t length)
{
    // The text is handed out with separators, not terminators, and the grid is dropped. The caller
    // fills up to length bytes and then calls ReleaseTextBuffer.
    if (m_parsed) {
        RestoreSeparators();
    }
    FreeCells();
    ResetCounters();
    if (length > kMaxTextLength) {
        const BOOL encrypted = m_encrypted;
        Clear();
        m_encrypted = encrypted;
        SetLastError(ERROR_FILE_TOO_LARGE);
        return nullptr;
    }
    // When the buffer grows, the text already held stays at its start.
    return ReserveText(length) ? m_text : nullptr;
}

void CTextRecordSet::ReleaseTextBuffer(size_t length)
{
    if (m_text == nullptr) {
        return;
    }
    // The length is cut to the buffer: a capacity of 11 and a length of 20 give 10.
    m_textLength = std::min(length, m_textCapacity - 1);
    m_text[m_textLength] = '\0';
}

BOOL CTextRecordSet::SetTextBstr(const WCHAR* text)
{
    const CString narrow = BstrToString(text);
    return SetText(narrow.GetString());
}

BOOL CTextRecordSet::AppendText(LPCSTR text)
{
    if (m_parsed) {
        RestoreSeparators();
    }
    FreeCells();
    ResetCounters();
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // The check cannot wrap, since m_textLength is at most kMaxTextLength.
    if (length > kMaxTextLength - m_textLength) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return FALSE;
    }
    if (!ReserveText(m_textLength + length)) {
        return FALSE;
    }
    AppendBytes(text != nullptr ? text : "", length);
    return TRUE;
}

BOOL CTextRecordSet::AppendTextBstr(const WCHAR* text)
{
    const CString narrow = BstrToString(text);
    return AppendText(narrow.GetString());
}

void CTextRecordSet::ResetParse()
{
    if (m_parsed) {
        RestoreSeparators();
    }
    FreeCells();
    ResetCounters();
}

BOOL CTextRecordSet::Parse()
{
    ResetParse();
    // Without a text there is nothing to parse, and the call succeeds.
    if (m_text == nullptr) {
        m_encrypted = FALSE;
        return TRUE;
    }

    // A text beginning with the tag is replaced by its decryption before parsing, and m_encrypted
    // records that it was enciphered.
    if (m_textLength >= kEncipheredTagLength &&
        std::memcmp(m_text, kEncipheredTag, kEncipheredTagLength) == 0) {
        // Recorders encipher bodies with the built-in pass phrase; the local setting is not theirs.
        CSettingCipher cipher;
        const CString plain = cipher.Decrypt(m_text, GetBuiltInCipherPassPhrase());
        const size_t plainLength = static_cast<size_t>(plain.GetLength());
        if (!ReserveText(plainLength)) {
            return FALSE;
        }
        // The decrypted text is copied together with its terminator.
        std::memcpy(m_text, plain.GetString(), plainLength + 1);
        m_textLength = plainLength;
        m_encrypted = TRUE;
    } else {
        m_encrypted = FALSE;
    }

    // First pass: count the rows and the largest number of fields of a row.
    size_t rows = 0;
    size_t columns = 0;
    size_t fields = 0;
    bool fieldHasBytes = false;
    bool rowHasBytes = false;
    for (size_t i = 0; i < m_textLength; ++i) {
        // A run of field bytes at once.
        const size_t separator = NextSeparator(m_text, i, m_textLength);
        if (separator != i) {
            fieldHasBytes = true;
            rowHasBytes = true;
            i = separator;
            if (i == m_textLength) {
                break;
            }
        }
        const char c = m_text[i];
        if (c == kFieldSeparator) {
            ++fields;
            fieldHasBytes = false;
            rowHasBytes = true;
        } else if (c == kRowSeparator) {
            // A row's last field counts only when it has bytes: "a<F>b<R>" gives 2 fields,
            // "a<F><R>" gives 1, and a lone row separator gives an empty row with 0 fields.
            fields += fieldHasBytes ? 1 : 0;
            columns = std::max(columns, fields);
            ++rows;
            fields = 0;
            fieldHasBytes = false;
            rowHasBytes = false;
        } else {
            fieldHasBytes = true;
            rowHasBytes = true;
        }
    }
    // A last row without a row separator after it still counts when it holds anything.
    if (rowHasBytes) {
        fields += fieldHasBytes ? 1 : 0;
        columns = std::max(columns, fields);
        ++rows;
    }

    // Both counts are at most the text's length + 1, so the product fits in 64 bits.
    const unsigned long long cellCount = static_cast<unsigned long long>(rows) * columns;
    // The set stays unparsed, with its text (decrypted if it was enciphered) still holding its
    // separators.
    if (cellCount > kMaxCells) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // A text of row separators only has 0 columns and no cell array, so m_cells stays null.
    if (cellCount != 0) {
        m_cells = static_cast<char**>(
            HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<size_t>(cellCount) * sizeof(char*)));
        if (m_cells == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    m_rows = static_cast<int>(rows);
    m_columns = static_cast<int>(columns);

    // Second pass: separators become terminators and fields become cells.
    size_t row = 0;
    size_t column = 0;
    char* fieldStart = m_text;
    for (size_t i = 0; i < m_textLength; ++i) {
        i = NextSeparator(m_text, i, m_textLength);
        if (i == m_textLength) {
            break;
        }
        const char c = m_text[i];
        if (c == kFieldSeparator) {
            m_text[i] = '\0';
            if (column < columns) {
                // Each field's cell points at its first byte; the terminator just written ends the
                // field before it.
                m_cells[row * columns + column++] = fieldStart;
            }
            fieldStart = m_text + i + 1;
        } else if (c == kRowSeparator) {
            m_text[i] = '\0';
            if (column < columns) {
                m_cells[row * columns + column++] = fieldStart;
            }
            // Fields the row lacks point at the row's own terminator, so they read empty.
            // FieldsInRow tells them apart from real fields, which start right after the previous
            // field's terminator.
            while (column < columns) {
                m_cells[row * columns + column++] = m_text + i;
            }
            ++row;
            column = 0;
            fieldStart = m_text + i + 1;
        }
    }
    // This is a last row without a row separator: its fields end at the text's terminator, and
    // missing fields point there.
    if (row < rows) {
        char* end = m_text + m_textLength;
        if (fieldStart < end && column < columns) {
            m_cells[row * columns + column++] = fieldStart;
        }
        while (column < columns) {
            m_cells[row * columns + column++] = end;
        }
    }

    // Records whether the text ended with a row separator, the one separator that
    // RestoreSeparators cannot locate from the cells.
    m_lastRowEnded = !rowHasBytes && m_textLength != 0;
    m_length = static_cast<int>(m_textLength);
    m_parsed = true;
    m_cursor = 1;
    return TRUE;
}

void CTextRecordSet::RestoreSeparators()
{
    if (!m_parsed || m_text == nullptr || m_textLength == 0) {
        return;
    }
    // A set with 0 columns holds only row separators, since any field byte or field separator
    // gives at least one column.
    if (m_columns == 0) {
        // Without a single field, every byte of the text ended a row.
        std::memset(m_text, kRowSeparator, m_textLength);
        return;
    }
    // Every row after the first starts right after its predecessor's row separator, so the byte
    // before its first cell is that separator.
    for (int r = 1; r < m_rows; ++r) {
        char* start = Cell(r, 0);
        if (start > m_text && start[-1] == '\0') {
            start[-1] = kRowSeparator;
        }
    }
    // The text's last byte ends the last row, and no following row marks it.
    char& last = m_text[m_textLength - 1];
    if (last == '\0') {
        last = m_lastRowEnded ? kRowSeparator : kFieldSeparator;
    }
    // Every other terminator was a field separator, including those that SetValue inserted.
    for (size_t i = 0; i < m_textLength; ++i) {
        if (m_text[i] == '\0') {
            m_text[i] = kFieldSeparator;
        }
    }
}

void CTextRecordSet::StripSeparators()
{
    if (!m_parsed || m_text == nullptr) {
        return;
    }
    for (size_t i = 0; i < m_textLength; ++i) {
        if (m_text[i] == kFieldSeparator || m_text[i] == kRowSeparator) {
            m_text[i] = '\0';
        }
    }
}

bool CTextRecordSet::CopyWholeText(CString& text)
{
    text.Empty();
    if (m_text == nullptr) {
        return false;
    }
    // The copy is taken with separators in place; the guard strips them again afterwards.
    CSeparatorsRestored restored(*this);
    text.SetString(m_text, static_cast<int>(m_textLength));
    return true;
}

int CTextRecordSet::GetText(LPSTR buffer, int capacity)
{
    if (buffer == nullptr || capacity <= 0) {
        return 0;
    }
    buffer[0] = '\0';
    if (m_text == nullptr) {
        return 0;
    }
    CSeparatorsRestored restored(*this);
    // The copy is cut to capacity - 1 bytes plus a terminator, and the count of bytes copied is
    // returned.
    const size_t count = std::min(m_textLength, static_cast<size_t>(capacity) - 1);
    std::memcpy(buffer, m_text, count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

BOOL CTextRecordSet::GetTextString(CString& text)
{
    return CopyWholeText(text) ? TRUE : FALSE;
}

BSTR CTextRecordSet::GetTextBstr()
{
    if (m_text == nullptr) {
        return nullptr;
    }
    CSeparatorsRestored restored(*this);
    return NewBstrFromAnsi(m_text, m_textLength);
}

BOOL CTextRecordSet::GetEncryptedText(CString& text)
{
    text.Empty();
    CString plain;
    if (!CopyWholeText(plain)) {
        return FALSE;
    }
    CSettingCipher cipher;
    text = cipher.Encrypt(plain, GetBuiltInCipherPassPhrase(), TRUE);
    // An empty result counts as a failure.
    return text.IsEmpty() ? FALSE : TRUE;
}

// Every member is exchanged, so the other set takes this set's old text and grid and frees them
// when it is destroyed.
void CTextRecordSet::SwapContents(CTextRecordSet& other)
{
    std::swap(m_text, other.m_text);
    std::swap(m_textCapacity, other.m_textCapacity);
    std::swap(m_textLength, other.m_textLength);
    std::swap(m_cells, other.m_cells);
    std::swap(m_rows, other.m_rows);
    std::swap(m_columns, other.m_columns);
    std::swap(m_cursor, other.m_cursor);
    std::swap(m_length, other.m_length);
    std::swap(m_parsed, other.m_parsed);
    std::swap(m_lastRowEnded, other.m_lastRowEnded);
    std::swap(m_encrypted, other.m_encrypted);
}

BOOL CTextRecordSet::LoadFromFile(LPCSTR fileName, BOOL utf16, BOOL pumpMessages, volatile BOOL* keepGoing)
{
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Share mode 0 keeps others from opening the file while it is read.
    HANDLE file =
        CreateFileA(fileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    // The handle is closed on every return below.
    struct CloseOnExit {
        HANDLE handle;
        ~CloseOnExit() { CloseHandle(handle); }
    } closeOnExit{file};

    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        return FALSE;
    }
    // An empty file fails with ERROR_HANDLE_EOF.
    if (size.QuadPart <= 0) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    const unsigned long long fileBytes = static_cast<unsigned long long>(size.QuadPart);
    // A UTF-16 file counts two bytes per character, and a trailing odd byte is never read.
    const unsigned long long charCount = utf16 ? fileBytes / 2 : fileBytes;
    // This is the room left for the file on top of the text already held.
    const size_t roomLeft = m_textLength < kMaxTextLength ? kMaxTextLength - m_textLength : 0;
    if (charCount > roomLeft) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return FALSE;
    }

    // The new text is put together in a set of its own: this set stays as it is until the whole
    // file has been read (and the text parsed again), so a stop or a failure leaves nothing behind.
    CTextRecordSet loaded;
    if (!loaded.ReserveText(m_textLength + static_cast<size_t>(charCount))) {
        return FALSE;
    }
    // The existing text is copied with its separators, so the joined text can be parsed again as a
    // whole.
    if (m_text != nullptr) {
        CSeparatorsRestored restored(*this);
        loaded.AppendBytes(m_text, m_textLength);
    }
    loaded.m_encrypted = m_encrypted;
    // No appended byte goes past this limit, whatever the conversion produces.
    const size_t textLimit = loaded.m_textLength + static_cast<size_t>(charCount);

    std::vector<BYTE> chunk(kLoadChunkBytes);
    std::vector<WCHAR> wideRun;
    // Output buffer for one conversion: half a chunk's bytes plus two more.
    std::vector<char> narrowBuffer(utf16 ? kLoadChunkBytes / 2 + 2 : 0);
    char* narrowRun = narrowBuffer.data();
    // Only whole UTF-16 units are read.
    unsigned long long bytesLeft = utf16 ? charCount * 2 : charCount;
    bool inRun = false;
    bool first = true;
    bool stopped = false;

    // Appends one piece of a run; converting UTF-16 holds back a trailing high surrogate until the
    // piece that completes it.
    auto appendWide = [&](const WCHAR* units, size_t count, bool runEnds) {
        wideRun.insert(wideRun.end(), units, units + count);
        size_t convert = wideRun.size();
        // A high surrogate at the end of a piece that does not end its run waits in wideRun. If a
        // chunk ends with 0xD83D, that unit is converted together with the low surrogate that
        // starts the next chunk.
        if (!runEnds && convert != 0 && wideRun[convert - 1] >= 0xD800 && wideRun[convert - 1] <= 0xDBFF) {
            --convert;
        }
        if (convert != 0) {
            const int written =
                WideCharToMultiByte(CP_ACP, 0, wideRun.data(), static_cast<int>(convert), narrowRun,
                                    static_cast<int>(narrowBuffer.size()), nullptr, nullptr);
            const size_t bytes = written > 0 ? static_cast<size_t>(written) : 0;
            // Bytes past textLimit are dropped.
            loaded.AppendBytes(narrowRun, std::min(bytes, textLimit - loaded.m_textLength));
        }
        // The converted units are removed; only a held-back high surrogate can remain.
        wideRun.erase(wideRun.begin(), wideRun.begin() + static_cast<std::ptrdiff_t>(convert));
    };
    // A zero ends the current run, and waiting messages are served between runs.
    auto endRun = [&] {
        if (inRun) {
            if (utf16) {
                appendWide(nullptr, 0, true);
            }
            inRun = false;
            if (pumpMessages) {
                DispatchOneWaitingMessage();
            }
        }
    };
    // The first character after zeros starts a run when the caller lets the load go on.
    auto startRun = [&] {
        if (!inRun) {
            // The caller's flag is checked only when a run begins, so a file without zero bytes or
            // units is checked once.
            if (!KeepGoing(keepGoing)) {
                stopped = true;
                return false;
            }
            inRun = true;
        }
        return true;
    };

    while (bytesLeft > 0 && !stopped) {
        const DWORD want = static_cast<DWORD>(std::min<unsigned long long>(bytesLeft, kLoadChunkBytes));
        DWORD got = 0;
        if (!ReadFully(file, chunk.data(), want, got)) {
            // A read error is never reported as a stop.
            if (GetLastError() == ERROR_CANCELLED || GetLastError() == ERROR_SUCCESS) {
                SetLastError(ERROR_READ_FAULT);
            }
            return FALSE;
        }
        if (got == 0) {
            break; // the file became shorter
        }
        bytesLeft -= got;
        if (!utf16) {
            const char* bytes = reinterpret_cast<const char*>(chunk.data());
            size_t i = 0;
            while (i < got && !stopped) {
                // Zero bytes are dropped; each one ends the run it follows.
                if (bytes[i] == '\0') {
                    endRun();
                    ++i;
                    continue;
                }
                if (!startRun()) {
                    break;
                }
                // Everything up to the chunk's next zero is appended at once.
                const void* zero = std::memchr(bytes + i, 0, got - i);
                const size_t end =
                    zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : got;
                loaded.AppendBytes(bytes + i, end - i);
                i = end;
            }
        } else {
            const size_t units = got / 2;
            std::vector<WCHAR> wide(units);
            std::memcpy(wide.data(), chunk.data(), units * 2);
            size_t i = 0;
            // A byte order mark is skipped only as the file's first unit.
            if (first && units != 0 && wide[0] == kByteOrderMark) {
                i = 1;
            }
            while (i < units && !stopped) {
                if (wide[i] == 0) {
                    endRun();
                    ++i;
                    continue;
                }
                if (!startRun()) {
                    break;
                }
                size_t end = i;
                while (end < units && wide[end] != 0) {
                    ++end;
                }
                // The piece ends its run only when a zero follows within this chunk; a run that
                // reaches the chunk's end may go on in the next one.
                appendWide(wide.data() + i, end - i, end < units);
                i = end; // a zero there ends the run on the next turn
            }
        }
        first = false;
    }
    if (stopped) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    // What a final run still holds is converted here.
    endRun();

    // A set that was parsed is parsed again; a text that cannot be (ERROR_INVALID_DATA,
    // ERROR_NOT_ENOUGH_MEMORY) fails the load like any other failure.
    if (m_parsed && !loaded.Parse()) {
        return FALSE;
    }
    // Only now does this set change; loaded then holds the old contents and frees them.
    SwapContents(loaded);
    return TRUE;
}

// ---- The cursor ----

void CTextRecordSet::MoveNext()
{
    // The cursor may reach m_rows, one past the last record, where CurrentCell gives null.
    if (m_cursor < m_rows) {
        ++m_cursor;
    }
}

void CTextRecordSet::MovePrev()
{
    if (m_cursor > 1) {
        --m_cursor;
    }
}

void CTextRecordSet::SetPosition(int index)
{
    // Index 0 is the first record. The sum is taken in 64 bits so that INT_MAX + 1 cannot
    // overflow; with no rows the cursor becomes 1.
    long long cursor = static_cast<long long>(index) + 1;
    cursor = std::min<long long>(cursor, m_rows);
    cursor = std::max<long long>(cursor, 1);
    m_cursor = static_cast<int>(cursor);
}

// ---- Values ----

int CTextRecordSet::FindColumn(LPCSTR name) const
{
    // Column names are the cells of row 0, matched ignoring ASCII case; the first match wins.
    if (name == nullptr || m_cells == nullptr || m_rows < 1) {
        return -1;
    }
    for (int c = 0; c < m_columns; ++c) {
        if (EqualsNoCaseAscii(Cell(0, c), name)) {
            return c;
        }
    }
    return -1;
}

char* CTextRecordSet::CurrentCell(int column) const
{
    // Only record rows 1 to m_rows - 1 give values, and a column of -1 from a failed FindColumn
    // gives null.
    if (m_cells == nullptr || m_cursor < 1 || m_cursor >= m_rows || column < 0 || column >= m_columns) {
        return nullptr;
    }
    return Cell(m_cursor, column);
}

int CTextRecordSet::GetValue(LPCSTR name, LPSTR buffer, int capacity)
{
    const char* value = CurrentCell(FindColumn(name));
    if (value == nullptr) {
        if (buffer != nullptr && capacity > 0) {
            // Without a value, the whole buffer is zeroed and 0 is returned.
            std::memset(buffer, 0, static_cast<size_t>(capacity));
        }
        return 0;
    }
    const size_t length = std::strlen(value);
    if (buffer != nullptr && capacity > 0) {
        const size_t count = std::min(length, static_cast<size_t>(capacity) - 1);
        std::memcpy(buffer, value, count);
        buffer[count] = '\0';
    }
    // The full length plus one is returned, whatever was copied: "hello" into a capacity of 3
    // gives "he" and 6, so a caller can size its buffer from the result.
    return static_cast<int>(length) + 1;
}

BSTR CTextRecordSet::GetValueBstr(LPCSTR name)
{
    const char* value = CurrentCell(FindColumn(name));
    return value != nullptr ? NewBstrFromAnsi(value, std::strlen(value)) : nullptr;
}

BOOL CTextRecordSet::GetValueByName(LPCSTR name, CString& value)
{
    return CopyCell(CurrentCell(FindColumn(name)), value);
}

BOOL CTextRecordSet::GetValueByIndex(int column, CString& value)
{
    return CopyCell(CurrentCell(column), value);
}

LPCSTR CTextRecordSet::GetValuePointer(LPCSTR name)
{
    return CurrentCell(FindColumn(name));
}

LPCSTR CTextRecordSet::GetValuePointerByIndex(int column)
{
    return CurrentCell(column);
}

BOOL CTextRecordSet::GetColumnName(int column, CString& name)
{
    name.Empty();
    if (m_cells == nullptr || m_rows < 1 || column < 0 || column >= m_columns) {
        return FALSE;
    }
    name = Cell(0, column);
    return TRUE;
}

LONG CTextRecordSet::GetLong(LPCSTR name, LONG defaultValue)
{
    // Eleven characters cannot leave the 64-bit range; out-of-range values saturate as atol's do.
    return ParseCutCell<12>(CurrentCell(FindColumn(name)), defaultValue, [](const char* text) {
        // Example: "12345678901" parses to 12345678901, which is clamped to 2147483647.
        return static_cast<LONG>(
            std::clamp<long long>(std::strtoll(text, nullptr, 10), INT32_MIN, INT32_MAX));
    });
}

LONGLONG CTextRecordSet::GetInt64(LPCSTR name, LONGLONG defaultValue)
{
    // At most 23 characters are parsed; strtoll saturates values beyond the 64-bit range.
    return ParseCutCell<24>(CurrentCell(FindColumn(name)), defaultValue, [](const char* text) {
        return static_cast<LONGLONG>(std::strtoll(text, nullptr, 10));
    });
}

BOOL CTextRecordSet::GetBool(LPCSTR name, BOOL defaultValue)
{
    // At most 7 characters reach ParseBool.
    return ParseCutCell<8>(CurrentCell(FindColumn(name)), defaultValue, ParseBool);
}

double CTextRecordSet::GetDouble(LPCSTR name, double defaultValue)
{
    // At most 39 characters are parsed.
    return ParseCutCell<40>(CurrentCell(FindColumn(name)), defaultValue,
                            [](const char* text) { return std::strtod(text, nullptr); });
}

// ---- Edits ----

int CTextRecordSet::FieldsInRow(int row) const
{
    // A field follows the terminator of the field before it directly; a field the row lacks points
    // at the row's own end instead.
    int count = 1;
    // Column 0 always counts as present.
    while (count < m_columns) {
        const char* previous = Cell(row, count - 1);
        // Example: fields "ab" at offset 10 and "c" at 13 count as two, since 10 + 2 + 1 = 13. A
        // missing field pointing at the row's end terminator, at 14, breaks the chain.
        if (Cell(row, count) != previous + std::strlen(previous) + 1) {
            break;
        }
        ++count;
    }
    return count;
}

size_t CTextRecordSet::RowStart(int row) const
{
    if (row >= m_rows) {
        return m_textLength;
    }
    if (m_columns == 0) {
        // Each row is a single row separator byte, so row r starts at byte r.
        return static_cast<size_t>(row); // every byte ends one empty row
    }
    return static_cast<size_t>(Cell(row, 0) - m_text);
}

bool CTextRecordSet::InsertBytes(size_t offset, size_t count, char fill, size_t firstMoved)
{
    // The check cannot wrap, since it tests the room left under kMaxTextLength.
    if (count > kMaxTextLength - m_textLength) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    const size_t newLength = m_textLength + count;
    // A new block is taken rather than growing in place, because each cell is rebased from its
    // offset in the old block before that block is freed.
    char* grown = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, newLength + 1));
    if (grown == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::memcpy(grown, m_text, offset);
    std::memset(grown + offset, fill, count);
    // The tail is copied together with its terminator.
    std::memcpy(grown + offset + count, m_text + offset, m_textLength - offset + 1);

    const size_t cellCount = static_cast<size_t>(m_rows) * static_cast<size_t>(m_columns);
    for (size_t i = 0; i < cellCount; ++i) {
        const size_t at = static_cast<size_t>(m_cells[i] - m_text);
        // Cells before firstMoved keep their offset even when they point at offset. GrowCell on an
        // empty cell passes its own index + 1, so the grown cell, which starts at offset, stays
        // put.
        m_cells[i] = grown + at + (i >= firstMoved && at >= offset ? count : 0);
    }
    HeapFree(GetProcessHeap(), 0, m_text);
    m_text = grown;
    m_textCapacity = newLength + 1;
    m_textLength = newLength;
    m_length = static_cast<int>(newLength);
    return true;
}

BOOL CTextRecordSet::GrowCell(int count, int column, int row)
{
    if (!m_parsed || m_cells == nullptr || count < 0 || row < 0 || row >= m_rows || column < 0 ||
        column >= m_columns || column >= FieldsInRow(row)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (count == 0) {
        return TRUE;
    }
    const char* cell = Cell(row, column);
    const size_t end = static_cast<size_t>(cell - m_text) + std::strlen(cell);
    const size_t index =
        static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column);
    // Spaces are inserted at the cell's end, and SetValue then overwrites them.
    return InsertBytes(end, static_cast<size_t>(count), ' ', index + 1) ? TRUE : FALSE;
}

BOOL CTextRecordSet::SetValue(LPCSTR name, LPCSTR value)
{
    const int column = FindColumn(name);
    char* cell = CurrentCell(column);
    if (cell == nullptr || value == nullptr) {
        return FALSE;
    }
    // A value containing either byte that HasSeparator tests is refused, because the value is
    // written into the text as it is.
    if (HasSeparator(value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t newLength = std::strlen(value);
    const int row = m_cursor;

    const int fields = FieldsInRow(row);
    // Example: a row with fields 0 and 1 in 4 columns, setting column 3 to "xy". last is 1, so 2 +
    // 2 terminators are inserted at the end of field 1; cell 2 is an empty field and cell 3 holds
    // "xy", ended by the old row terminator.
    if (column >= fields) {
        if (newLength == 0) {
            return TRUE; // a field the row lacks already reads as empty
        }
        // Add the missing fields behind the row's last one: a terminator for each, then the value.
        const int last = fields - 1;
        const char* lastCell = Cell(row, last);
        const size_t end = static_cast<size_t>(lastCell - m_text) + std::strlen(lastCell);
        const size_t separators = static_cast<size_t>(column - last);
        const size_t firstMoved =
            static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(last) + 1;
        if (newLength > kMaxTextLength || !InsertBytes(end, separators + newLength, '\0', firstMoved)) {
            return FALSE;
        }
        // The cells from last + 1 on moved to the row's end; the new fields lie before it.
        for (int c = last + 1; c <= column; ++c) {
            // Each new field starts one byte after the terminator before it, so FieldsInRow now
            // counts it as present.
            Cell(row, c) = m_text + end + static_cast<size_t>(c - last);
        }
        // No terminator is copied, because the old row terminator follows the inserted bytes.
        std::memcpy(Cell(row, column), value, newLength);
        return TRUE;
    }

    const size_t oldLength = std::strlen(cell);
    if (newLength > oldLength) {
        if (newLength - oldLength > static_cast<size_t>(INT_MAX) ||
            !GrowCell(static_cast<int>(newLength - oldLength), column, row)) {
            return FALSE;
        }
        // The text moved to a new block, so the cell is looked up again.
        cell = Cell(row, column);
    }
    std::memcpy(cell, value, newLength);
    if (newLength < oldLength) {
        // A shorter value is padded with blanks so that no byte moves and no other cell changes:
        // "abc" over "hello" reads "abc  ".
        std::memset(cell + newLength, ' ', oldLength - newLength);
    }
    return TRUE;
}

int CTextRecordSet::GetRowTextLength(int first, int last)
{
    if (!m_parsed || m_rows < 2) {
        return 0;
    }
    // first and last are record indexes, where record k is row k + 1; -1 means the first or the
    // last record.
    const int records = m_rows - 1;
    if (first == -1) {
        first = 0;
    }
    if (last == -1) {
        last = records - 1;
    }
    if (first < 0 || first >= records || last < first) {
        return 0;
    }
    last = std::min(last, records - 1);
    const size_t start = RowStart(first + 1);
    // Example: 4 rows (names and 3 records), first 0 and last -1: last becomes 2, and the length
    // runs from the start of row 1 to RowStart(4), the text's end.
    const size_t end = RowStart(last + 2);
    return end > start ? static_cast<int>(end - start) : 0;
}

BOOL CTextRecordSet::DeleteRows(int first, int last)
{
    const int length = GetRowTextLength(first, last);
    if (length < 1) {
        return FALSE;
    }
    // Offsets are taken while the cells still exist; restoring the separators moves no byte.
    const size_t start = RowStart((first == -1 ? 0 : first) + 1);
    RestoreSeparators();
    // The tail, with its terminator, is moved over the deleted rows, and the whole text is then
    // parsed again.
    std::memmove(m_text + start, m_text + start + length,
                 m_textLength - start - static_cast<size_t>(length) + 1);
    m_textLength -= static_cast<size_t>(length);
    FreeCells();
    ResetCounters();
    return Parse();
}

BOOL CTextRecordSet::FindRow(LPCSTR name, LPCSTR text, BOOL fromFirst, BOOL substring)
{
    const int column = FindColumn(name);
    if (column < 0 || text == nullptr) {
        return FALSE;
    }
    const int saved = m_cursor;
    if (fromFirst) {
        m_cursor = 1;
    }
    // The search runs from the cursor's row on and is case-sensitive. A match leaves the cursor on
    // that row; no match puts the old cursor back.
    for (; m_cursor < m_rows; ++m_cursor) {
        const char* value = Cell(m_cursor, column);
        const bool match = substring ? std::strstr(value, text) != nullptr : std::strcmp(value, text) == 0;
        if (match) {
            return TRUE;
        }
    }
    m_cursor = saved;
    return FALSE;
}

LPSTR CTextRecordSet::CopyRowText(int row)
{
    if (!m_parsed || row < 0 || row >= m_rows) {
        return nullptr;
    }
    const size_t start = RowStart(row);
    const size_t end = RowStart(row + 1);
    if (end <= start) {
        return nullptr;
    }
    // The copy comes from the process heap and belongs to the caller.
    char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, end - start + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    // The copy has separators, including the row separator at its end when the row has one.
    CSeparatorsRestored restored(*this);
    std::memcpy(copy, m_text + start, end - start);
    copy[end - start] = '\0';
    return copy;
}
