// CTextRecordSet: a table kept as record-set text, split in place into a grid of cells.
//
// The record-set text is a zero-terminated byte string with two control bytes: 0x04 ends a field
// and 0x05 ends a row. Row 0 names the columns; every later row is one record whose fields belong
// to the columns in order. A row may end early (its missing fields read as empty); a 0x04 directly
// before a 0x05 or before the end of the text opens no further field; text after the last 0x05 is
// one more row. The number of columns is the largest number of fields of any row. Values never
// hold 0x04, 0x05 or 0. A text that starts with "QRDB640" is enciphered whole by the setting
// cipher under the built-in pass phrase of the recorder family (never the local pass-phrase
// setting: these texts come from and go to recorders) and stands for the text that deciphering it
// gives.
//
// Parsing replaces every separator with a zero byte and points the cells (rows x columns, row-major)
// into the one text buffer; whole-text reads put the separators back for the copy and strip them
// again afterwards. The text can come from footage and from the network: a text longer than
// kMaxTextLength or a grid of more than kMaxCells cells is refused.
//
// Pointers handed out by GetValuePointer and GetValuePointerByIndex point into the text. They stay
// valid, and keep reading as their value, until the set is changed: Clear, SetText, GetTextBuffer,
// AppendText, Parse, ResetParse, LoadFromFile, SetValue, GrowCell, DeleteRows or destruction. Reads (GetText,
// GetEncryptedText, CopyRowText and the getters) leave them valid.
//
// An object is used by one thread at a time.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/bstr.h"
#include "platform/win32/win_types.h"

#include <cstddef>

class CTextRecordSet {
public:
    static constexpr char kFieldSeparator = '\x04';
    static constexpr char kRowSeparator = '\x05';
    // Longest text the set holds, in bytes without the terminator.
    static constexpr size_t kMaxTextLength = 256u * 1024u * 1024u;
    // Largest grid (rows x columns) a text may ask for.
    static constexpr size_t kMaxCells = 8u * 1024u * 1024u;

    CTextRecordSet() = default;
    CTextRecordSet(const CTextRecordSet&) = delete;
    CTextRecordSet& operator=(const CTextRecordSet&) = delete;
    virtual ~CTextRecordSet();

    // ---- The text ----

    // Frees the text and the cells; no rows, columns or length, cursor 1, not enciphered.
    void Clear();
    // Replaces the text with a copy (not parsed). False, the set then without text, for a null
    // text, a text longer than kMaxTextLength (ERROR_FILE_TOO_LARGE) or when it cannot be
    // allocated.
    BOOL SetText(LPCSTR text);
    // As SetText with the wide text converted to the ANSI code page.
    BOOL SetTextBstr(const WCHAR* text);
    // The text's own buffer, for a caller that fills the text in place (a large text read from a
    // file is then held once, not copied): the grid is dropped (the text keeps its content, with
    // its separators) and the buffer made able to hold length bytes and a terminator; the bytes
    // behind the old text are undefined. Null, the set then without text, for a length beyond
    // kMaxTextLength (ERROR_FILE_TOO_LARGE) or when it cannot be allocated. Every GetTextBuffer
    // ends with ReleaseTextBuffer before the set is used otherwise.
    LPSTR GetTextBuffer(size_t length);
    // Ends a GetTextBuffer: the text is the buffer's first length bytes (length at most the one
    // asked for), which the caller filled without zero bytes (the text is taken as it is, not
    // searched again); not parsed.
    void ReleaseTextBuffer(size_t length);
    // Appends to the text (separators of a parsed set are put back first) and resets the counters:
    // the set must be parsed again. False when the result would be longer than kMaxTextLength
    // (ERROR_FILE_TOO_LARGE, the text unchanged) or cannot be allocated (the set is then left
    // without text).
    BOOL AppendText(LPCSTR text);
    BOOL AppendTextBstr(const WCHAR* text);
    // Deciphers a "QRDB640" text (built-in pass phrase), counts rows and columns and splits the text into the
    // grid. False (ERROR_INVALID_DATA, the text kept unparsed) when the grid would exceed kMaxCells, or
    // (ERROR_NOT_ENOUGH_MEMORY) when the grid cannot be allocated. A set without text parses to no
    // rows.
    BOOL Parse();
    // Puts the separators back into the text and resets the counters.
    void ResetParse();

    // Copies the whole text with its separators into buffer (at most capacity - 1 bytes and a
    // terminator) and returns the number of bytes copied; 0 without a buffer or text.
    int GetText(LPSTR buffer, int capacity);
    // The whole text with its separators into text; false when there is no text.
    BOOL GetTextString(CString& text);
    // The whole text as a new BSTR (the caller frees it with SysFreeString); null without a text.
    BSTR GetTextBstr();
    // The whole text enciphered with the built-in pass phrase in the setting cipher's base64 form
    // ("QRDB640" + base64), as recorders read it. False (text emptied) when there is no text or
    // enciphering fails.
    BOOL GetEncryptedText(CString& text);
    // Whether the last parsed text had been enciphered.
    BOOL IsEncrypted() const { return m_encrypted; }

    // Appends the content of an existing file (never created here) to the text: ANSI bytes, or with
    // utf16 set little-endian UTF-16 (a leading byte-order mark is skipped) converted to the ANSI
    // code page, one byte per character; zero characters are dropped. With pumpMessages set, one
    // waiting window message of the calling thread is dispatched after each run of text between
    // zero characters. keepGoing (may be null) is read before each run. A set that was parsed is
    // parsed again (cursor 1), else the caller parses.
    //
    // All or nothing: on false the set is exactly as before the call (text, grid, cursor and
    // enciphered flag); nothing of the file is kept. The last error tells why:
    //   ERROR_CANCELLED         keepGoing became 0 before the whole file was read (a stop the caller
    //                           asked for; no failure ever reports this code);
    //   ERROR_FILE_NOT_FOUND, ERROR_HANDLE_EOF   a missing or empty file;
    //   ERROR_FILE_TOO_LARGE    the text would grow beyond kMaxTextLength;
    //   ERROR_INVALID_DATA      the text with the file's content cannot be parsed (too many cells);
    //   ERROR_NOT_ENOUGH_MEMORY, a read error's code   any other failure.
    BOOL LoadFromFile(LPCSTR fileName, BOOL utf16, BOOL pumpMessages, volatile BOOL* keepGoing);

    // ---- The cursor ----

    // Number of records (rows less the name row).
    int GetRowCount() const { return m_rows > 1 ? m_rows - 1 : 0; }
    int GetColumnCount() const { return m_columns; }
    BOOL IsEOF() const { return m_cursor >= m_rows; }
    void MoveFirst() { m_cursor = 1; }
    void MoveLast() { m_cursor = m_rows >= 2 ? m_rows - 1 : 1; }
    void MoveNext();
    void MovePrev();
    // The 0-based record index of the cursor.
    int GetPosition() const { return m_cursor - 1; }
    // Moves to the 0-based record index, at most to the end of data, at least to the first record.
    void SetPosition(int index);

    // ---- Values of the current record (columns by name, ignoring ASCII case, first match) ----

    // Copies the value (up to capacity - 1 bytes and a terminator) and returns its length + 1; 0
    // when the column is missing or at end of data, the buffer then zeroed. Capacity 0 measures.
    int GetValue(LPCSTR name, LPSTR buffer, int capacity);
    // The value as a new BSTR (freed with SysFreeString), or null.
    BSTR GetValueBstr(LPCSTR name);
    // The value into value (emptied first); false when missing.
    BOOL GetValueByName(LPCSTR name, CString& value);
    BOOL GetValueByIndex(int column, CString& value);
    // The value inside the text (see above for how long it stays valid), or null.
    LPCSTR GetValuePointer(LPCSTR name);
    LPCSTR GetValuePointerByIndex(int column);
    // The column's name from row 0 (also at end of data); false outside 0..columns - 1.
    BOOL GetColumnName(int column, CString& name);

    // Typed values; the default when the column is missing (an empty value converts to 0). The
    // value is cut to 11, 23, 7 and 39 characters before the conversion.
    LONG GetLong(LPCSTR name, LONG defaultValue);
    LONGLONG GetInt64(LPCSTR name, LONGLONG defaultValue);
    BOOL GetBool(LPCSTR name, BOOL defaultValue);
    double GetDouble(LPCSTR name, double defaultValue);

    // ---- Edits ----

    // Replaces the current record's value of the column: a shorter value is padded with blanks to
    // the old length, a longer one grows the cell. Sets a field the row lacks by adding the
    // missing fields. False (nothing changed) at end of data, for a missing column, for a value
    // holding a separator byte (ERROR_INVALID_PARAMETER) and when the text cannot grow.
    BOOL SetValue(LPCSTR name, LPCSTR value);
    // Makes the cell count bytes longer by blanks at its end; false for a cell outside the grid or
    // one past the end of its row, a negative count, or when the text cannot grow (the set is then
    // unchanged).
    BOOL GrowCell(int count, int column, int row);
    // The text length of the records first to last (0-based; -1 as first: the first record, -1 as
    // last: the last record); 0 when the range is empty or starts beyond the records.
    int GetRowTextLength(int first, int last);
    // Removes the records first to last (as for GetRowTextLength) and parses again (cursor 1).
    // False when there was nothing to remove.
    BOOL DeleteRows(int first, int last);
    // Looks for a record whose value in the column equals text (or, with substring set, holds it),
    // case-sensitive, from the first record (fromFirst) or from the cursor. On a match the cursor
    // stays there and the result is true; otherwise the cursor is left where it was.
    BOOL FindRow(LPCSTR name, LPCSTR text, BOOL fromFirst, BOOL substring);
    // A new copy (HeapAlloc on the process heap; freed with HeapFree) of grid row `row` (0: the name
    // row) with its separators, zero-terminated; null for an empty or missing row.
    LPSTR CopyRowText(int row);

private:
    friend class CSeparatorsRestored;

    // Puts 0x04 and 0x05 back in place of the zeros of a parsed text, and strips them again.
    void RestoreSeparators();
    void StripSeparators();

    int FindColumn(LPCSTR name) const;
    // The current record's cell of the column, or null at end of data or outside the grid.
    char* CurrentCell(int column) const;
    char*& Cell(int row, int column) const { return m_cells[static_cast<size_t>(row) * m_columns + column]; }
    // How many of the row's cells, from column 0 on, are fields of the row; the cells behind them
    // are fields the row lacks (they point at the row's end).
    int FieldsInRow(int row) const;
    // Offset of the first byte of the grid row (rows: the end of the text).
    size_t RowStart(int row) const;
    // Replaces the text with one that has count bytes inserted at offset (filled with fill) and
    // moves the cells at or after offset from grid index firstMoved on. False (set unchanged)
    // when the text would be too long or cannot be allocated.
    bool InsertBytes(size_t offset, size_t count, char fill, size_t firstMoved);
    // Makes the text able to hold length bytes and a terminator, keeping its content; frees the
    // text and returns false when it cannot.
    bool ReserveText(size_t length);
    void FreeCells();
    void ResetCounters();
    // The whole text with its separators.
    bool CopyWholeText(CString& text);
    // Appends bytes to the text (no separators are checked); the text must have room.
    void AppendBytes(const char* bytes, size_t count);
    // Exchanges everything the two sets hold.
    void SwapContents(CTextRecordSet& other);

    char* m_text = nullptr;    // process heap
    size_t m_textCapacity = 0; // bytes the text buffer holds, terminator included
    size_t m_textLength = 0;   // bytes of the text without the terminator
    char** m_cells = nullptr;  // process heap, rows x columns
    int m_rows = 0;
    int m_columns = 0;
    int m_cursor = 1;
    int m_length = 0;            // length of the parsed text; 0 when not parsed
    bool m_parsed = false;       // the separators of the text are zeros
    bool m_lastRowEnded = false; // the parsed text ended with a 0x05
    BOOL m_encrypted = FALSE;
};
