/*
 * Checks a record set kept as one text, in which byte 0x04 ends a field and 0x05 ends a row; the
 * first row holds the column names and each later row is a record. Parse builds a grid of cells
 * over the text. Whole-text reads put the separators back without undoing the parse, and the
 * cursor, typed getters, SetValue, GrowCell, DeleteRows, FindRow and CopyRowText all work on that
 * grid. Texts can also be enciphered, exchanged as UTF-16 BSTRs, filled through a buffer or loaded
 * from ANSI or UTF-16 files. Loading appends to what is there, can pump messages through a hook
 * and can be stopped.
 */
#include "core/text_record_set.h"

#include "core/key_path_tables.h"
#include "core/setting_cipher.h"
#include "platform/win32/bstr.h"
#include "platform/win32/heap.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_wait.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#ifndef ERROR_FILE_TOO_LARGE
// Defined here when the platform headers lack it, so size-limit refusals can be compared with
// GetLastError.
#define ERROR_FILE_TOO_LARGE 223L
#endif

namespace {

// Writes record-set text readably: '|' ends a field and '/' ends a row.
std::string T(std::string text)
{
    // Only '|' and '/' are mapped, one byte for one byte, so a readable case and its T() form have
    // the same length. No value written through T can contain those two characters.
    for (char& c : text) {
        c = c == '|' ? '\x04' : c == '/' ? '\x05' : c;
    }
    return text;
}

std::string WholeText(CTextRecordSet& set)
{
    CString text;
    // Works on parsed and unparsed sets alike; a parsed set stays parsed.
    set.GetTextString(text);
    return text.ToStdString();
}

// Every record as "a,b,c" (cells by index).
std::vector<std::string> Records(CTextRecordSet& set)
{
    std::vector<std::string> records;
    // Cells that a short row lacks read as empty strings, so "x" under three names gives "x,,".
    // The walk leaves the cursor on the first record, so tests check the position before calling
    // this.
    for (set.MoveFirst(); !set.IsEOF(); set.MoveNext()) {
        std::string record;
        for (int c = 0; c < set.GetColumnCount(); ++c) {
            record += (c != 0 ? "," : "");
            record += set.GetValuePointerByIndex(c);
        }
        records.push_back(record);
    }
    set.MoveFirst();
    return records;
}

std::string Names(CTextRecordSet& set)
{
    std::string names;
    CString name;
    // GetColumnName fails past the last column, which ends the walk.
    for (int c = 0; set.GetColumnName(c, name); ++c) {
        names += (c != 0 ? "," : "");
        names += name.GetString();
    }
    return names;
}

CTextRecordSet* Parsed(CTextRecordSet& set, const std::string& text)
{
    // Uses EXPECT rather than ASSERT, so a failed parse is reported and the case goes on with
    // whatever the set holds.
    EXPECT_TRUE(set.SetText(text.c_str()));
    EXPECT_TRUE(set.Parse());
    return &set;
}

struct ParseCase {
    const char* text; // in the readable form of T()
    int columns;
    const char* names;
    std::vector<std::string> records;
};

TEST(TextRecordSetTest, ParsesGridsAndGivesTheTextBack)
{
    // The column count is the wider of the name row and the widest record. A 0x04 right before a
    // 0x05, or at the end of the text, opens no field. So "|||/" has three empty names, not four,
    // and "///" is an empty name row followed by two empty records.
    const ParseCase cases[] = {
        {"Name|Size/a|1/b/", 2, "Name,Size", {"a,1", "b,"}},
        {"Name|Size", 2, "Name,Size", {}},
        {"A|B|C/x/y|z/", 3, "A,B,C", {"x,,", "y,z,"}},    // rows that end early
        {"A|B/x|1/a|b|c/", 3, "A,B,", {"x,1,", "a,b,c"}}, // a record wider than the names
        {"A/x|/y", 1, "A", {"x", "y"}},                   // 0x04 before 0x05 opens no field
        {"A|B/x|", 2, "A,B", {"x,"}},                     // 0x04 at the end of the text
        {"A|B//x|y/", 2, "A,B", {",", "x,y"}},            // an empty row
        {"A|B/|y/x|/", 2, "A,B", {",y", "x,"}},           // empty first and last fields
        {"/x/", 1, "", {"x"}},                            // an empty name row
        {"///", 0, "", {"", ""}},                         // only row separators
        {"|||/", 3, ",,", {}},                            // only separators
        {"", 0, "", {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        CTextRecordSet set;
        Parsed(set, T(c.text));
        EXPECT_EQ(set.GetColumnCount(), c.columns);
        EXPECT_EQ(Names(set), c.names);
        EXPECT_EQ(set.GetRowCount(), static_cast<int>(c.records.size()));
        EXPECT_EQ(set.IsEOF(), c.records.empty());
        if (c.columns != 0) {
            EXPECT_EQ(Records(set), c.records);
        }
        // Whole-text reads put the separators back exactly and leave the set parsed.
        EXPECT_EQ(WholeText(set), T(c.text));
        char buffer[64];
        // GetText returns the text length without the terminator. T maps one byte for one byte, so
        // strlen of the readable form equals that length, and 64 bytes hold every case.
        EXPECT_EQ(set.GetText(buffer, sizeof(buffer)), static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(std::string(buffer), T(c.text));
        if (c.columns != 0) {
            EXPECT_EQ(Records(set), c.records);
        }
        // Drops the grid only; the text itself is kept.
        set.ResetParse();
        EXPECT_EQ(WholeText(set), T(c.text));
    }
}

TEST(TextRecordSetTest, RefusesHugeGridsWithoutAllocatingThem)
{
    // 20000 columns in the name row and 20000 rows: 400 million cells from a 60 KB text.
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "a\x04";
    }
    text += std::string(20000, '\x05');
    CTextRecordSet set;
    ASSERT_TRUE(set.SetText(text.c_str()));
    SetLastError(0);
    // Refused with ERROR_INVALID_DATA before any grid is built; every reader below then behaves as
    // it would for an empty set.
    EXPECT_FALSE(set.Parse());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(set.GetColumnCount(), 0);
    EXPECT_EQ(set.GetRowCount(), 0);
    EXPECT_TRUE(set.IsEOF());
    EXPECT_EQ(set.GetValuePointerByIndex(0), nullptr);
    EXPECT_EQ(set.GetRowTextLength(-1, -1), 0);
    EXPECT_EQ(WholeText(set), text); // the text is kept as it was

    // A grid just inside the bound still parses.
    std::string wide;
    // The trailing 0x04 opens no field, so there are 1000 columns. The first 0x05 ends the name
    // row, which leaves 999 records: about a million cells counting the names.
    for (int i = 0; i < 1000; ++i) {
        wide += "c\x04";
    }
    wide += std::string(1000, '\x05');
    ASSERT_TRUE(set.SetText(wide.c_str()));
    EXPECT_TRUE(set.Parse());
    EXPECT_EQ(set.GetColumnCount(), 1000);
    EXPECT_EQ(set.GetRowCount(), 999);
}

TEST(TextRecordSetTest, TypedGettersAndValueCopies)
{
    CTextRecordSet set;
    Parsed(set, T("Id|Empty|Flag|Big|Ratio|Long|id/42||00000001|99999999999|2.5|123456789012345678901234567/"
                  "7||TRUE|-12|x|1/"));
    EXPECT_EQ(set.GetLong("id", -1), 42); // names ignore case; the first match wins
    EXPECT_EQ(set.GetLong("Missing", -1), -1);
    // A value that is present but empty converts to 0; only a missing column gives the default.
    EXPECT_EQ(set.GetLong("Empty", -1), 0);
    EXPECT_FALSE(set.GetBool("Flag", TRUE)); // cut to "0000000"
    // "99999999999" does not fit a LONG, so it saturates at 2147483647, while GetInt64 reads it
    // whole.
    EXPECT_EQ(set.GetLong("Big", 0), 2147483647);
    EXPECT_EQ(set.GetInt64("Big", 0), 99999999999LL);
    EXPECT_EQ(set.GetInt64("Long", 0), INT64_MAX); // 23 digits saturate
    EXPECT_DOUBLE_EQ(set.GetDouble("Ratio", 0), 2.5);
    EXPECT_DOUBLE_EQ(set.GetDouble("Missing", 7.5), 7.5);

    char buffer[8];
    // GetValue returns the length including the terminator, so "2.5" needs 4. For "99999999999",
    // 11 digits need 12. A capacity of 5 gets "9999" plus the terminator, and the full 12 is still
    // returned so that callers can size a buffer.
    EXPECT_EQ(set.GetValue("Ratio", buffer, sizeof(buffer)), 4);
    EXPECT_STREQ(buffer, "2.5");
    EXPECT_EQ(set.GetValue("Big", nullptr, 0), 12); // capacity 0 only measures
    EXPECT_EQ(set.GetValue("Big", buffer, 5), 12);
    EXPECT_STREQ(buffer, "9999");
    std::memset(buffer, 'x', sizeof(buffer));
    // A missing column returns 0 and zero-fills the whole buffer; filling it with 'x' beforehand
    // is what makes that visible.
    EXPECT_EQ(set.GetValue("Missing", buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '\0'));

    CString value("old");
    EXPECT_TRUE(set.GetValueByName("RATIO", value));
    EXPECT_EQ(value, "2.5");
    EXPECT_FALSE(set.GetValueByName("Missing", value));
    // The out string is emptied on failure rather than left at its old value.
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_TRUE(set.GetValueByIndex(2, value));
    EXPECT_EQ(value, "00000001");
    // Indexes run from 0 to 6 over the seven columns, so 7 and -1 fail.
    EXPECT_FALSE(set.GetValueByIndex(7, value));
    EXPECT_FALSE(set.GetValueByIndex(-1, value));

    // The BSTR is allocated for the caller, who frees it with SysFreeString; a missing column
    // gives null.
    BSTR wide = set.GetValueBstr("Ratio");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"2.5");
    SysFreeString(wide);
    EXPECT_EQ(set.GetValueBstr("Missing"), nullptr);

    set.MoveNext();
    EXPECT_TRUE(set.GetBool("Flag", FALSE));
    EXPECT_EQ(set.GetLong("Big", 0), -12);
    // "x" is present but is not a number, so it converts to 0.0 instead of giving the default 9.
    EXPECT_DOUBLE_EQ(set.GetDouble("Ratio", 9), 0.0);

    set.MoveNext();
    ASSERT_TRUE(set.IsEOF());
    // At end of data there is no record to read, so the getters answer with their defaults or
    // null.
    EXPECT_EQ(set.GetLong("Id", -5), -5);
    EXPECT_EQ(set.GetValuePointer("Id"), nullptr);
    EXPECT_FALSE(set.GetValueByName("Id", value));
    CString name;
    EXPECT_TRUE(set.GetColumnName(0, name)); // names are readable at end of data
    EXPECT_EQ(name, "Id");
    EXPECT_FALSE(set.GetColumnName(7, name));
}

TEST(TextRecordSetTest, CursorWalk)
{
    CTextRecordSet set;
    Parsed(set, T("N/a/b/c/"));
    EXPECT_EQ(set.GetRowCount(), 3);
    set.MoveLast();
    // Positions count records from 0, so the last of three is 2.
    EXPECT_EQ(set.GetPosition(), 2);
    set.MoveNext();
    EXPECT_TRUE(set.IsEOF());
    set.MoveNext();
    EXPECT_TRUE(set.IsEOF());
    // Moving past the end stops at the row count, 3, and further moves stay there; MovePrev from
    // there reaches the last record.
    EXPECT_EQ(set.GetPosition(), 3);
    set.MovePrev();
    EXPECT_STREQ(set.GetValuePointer("N"), "c");
    set.MoveFirst();
    set.MovePrev();
    EXPECT_EQ(set.GetPosition(), 0);
    set.SetPosition(1);
    EXPECT_STREQ(set.GetValuePointer("N"), "b");
    // SetPosition clamps: a position beyond the end gives end of data, and one below zero gives
    // the first record.
    set.SetPosition(100);
    EXPECT_TRUE(set.IsEOF());
    set.SetPosition(-100);
    EXPECT_EQ(set.GetPosition(), 0);

    CTextRecordSet empty;
    // With no rows, MoveLast leaves position 0, which is already end of data.
    empty.MoveLast();
    EXPECT_EQ(empty.GetPosition(), 0);
    EXPECT_TRUE(empty.IsEOF());
    EXPECT_EQ(empty.GetRowCount(), 0);
}

TEST(TextRecordSetTest, SetValueShorterEqualAndLonger)
{
    CTextRecordSet set;
    Parsed(set, T("Name|Size/abcd|1/b|22/"));
    const char* otherRecordSize = nullptr;
    set.MoveNext();
    // Kept to show that an edit of another record does not move this pointer.
    otherRecordSize = set.GetValuePointer("Size");
    set.MoveFirst();
    const char* size = set.GetValuePointer("Size");

    EXPECT_TRUE(set.SetValue("Name", "xy")); // shorter: blanks keep the length
    EXPECT_STREQ(set.GetValuePointer("Name"), "xy  ");
    EXPECT_TRUE(set.SetValue("Size", "9"));       // equal
    EXPECT_EQ(set.GetValuePointer("Size"), size); // in-place edits keep the pointers
    EXPECT_STREQ(size, "9");
    EXPECT_STREQ(otherRecordSize, "22");
    EXPECT_EQ(WholeText(set), T("Name|Size/xy  |9/b|22/"));
    EXPECT_STREQ(otherRecordSize, "22"); // whole-text reads leave pointers reading their values

    // A longer value cannot fit in the cell, so the text grows. From here on, values are checked
    // only through fresh pointers and the whole text.
    EXPECT_TRUE(set.SetValue("Size", "12345")); // longer
    EXPECT_EQ(WholeText(set), T("Name|Size/xy  |12345/b|22/"));
    set.MoveLast();
    // The last cell has no text after it that would have to move.
    EXPECT_TRUE(set.SetValue("Size", "333333")); // the last cell of the grid
    EXPECT_STREQ(set.GetValuePointer("Size"), "333333");
    EXPECT_EQ(WholeText(set), T("Name|Size/xy  |12345/b|333333/"));
    EXPECT_EQ(Records(set), (std::vector<std::string>{"xy  ,12345", "b,333333"}));

    // The text stays a valid record set: parsing it again gives the same grid.
    CTextRecordSet again;
    Parsed(again, WholeText(set));
    EXPECT_EQ(Records(again), Records(set));

    set.MoveLast();
    // A value holding 0x04 or 0x05 would add fields or rows. Each refusal leaves the text
    // unchanged, as the last check shows.
    EXPECT_FALSE(set.SetValue("Missing", "1"));
    EXPECT_FALSE(set.SetValue("Size", "a\x04"
                                      "b")); // a separator would break the table
    EXPECT_FALSE(set.SetValue("Size", "a\x05"));
    set.MoveNext();
    EXPECT_FALSE(set.SetValue("Size", "1")); // end of data
    EXPECT_EQ(WholeText(set), T("Name|Size/xy  |12345/b|333333/"));
}

TEST(TextRecordSetTest, SetValueOfFieldsTheRowLacks)
{
    struct Case {
        const char* text;
        int record;
        const char* column;
        const char* after;
    };
    // Setting a column that the row lacks adds the missing 0x04 separators before the value. For
    // "x" under A|B|C, column C needs two, giving "x||v"; a row already ending in 0x04 needs one
    // fewer. An empty row takes the value for A with no separator, and a last row without a 0x05
    // grows at the end of the text.
    const Case cases[] = {
        {"A|B|C/x/y/", 0, "C", "A|B|C/x||v/y/"}, {"A|B|C/x|/y/", 0, "C", "A|B|C/x||v/y/"},
        {"A|B|C/x|/y/", 0, "B", "A|B|C/x|v/y/"}, {"A|B|C/x/y", 1, "B", "A|B|C/x/y|v"},
        {"A|B|C/x/y|", 1, "C", "A|B|C/x/y||v"},  {"A|B//z/", 0, "A", "A|B/v/z/"},
        {"A|B//z/", 0, "B", "A|B/|v/z/"},        {"A|B/x", 0, "B", "A|B/x|v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.column);
        CTextRecordSet set;
        Parsed(set, T(c.text));
        set.SetPosition(c.record);
        ASSERT_TRUE(set.SetValue(c.column, "v"));
        EXPECT_STREQ(set.GetValuePointer(c.column), "v");
        EXPECT_EQ(WholeText(set), T(c.after));
        CTextRecordSet again;
        Parsed(again, T(c.after));
        // Parsing the edited text again must give the grid the set holds, which shows the inserted
        // separators line up with the cells.
        EXPECT_EQ(Records(again), Records(set));
    }
}

TEST(TextRecordSetTest, GrowCellRefusesCellsOutsideTheRow)
{
    CTextRecordSet set;
    Parsed(set, T("A|B/x/"));
    // Only a cell the row already holds can grow: here only "x" is grown, and the text shows it
    // padded with blanks.
    EXPECT_FALSE(set.GrowCell(2, 1, 1)); // the row lacks column 1
    EXPECT_FALSE(set.GrowCell(2, 5, 1));
    EXPECT_FALSE(set.GrowCell(-1, 0, 1));
    EXPECT_TRUE(set.GrowCell(2, 0, 1));
    EXPECT_EQ(WholeText(set), T("A|B/x  /"));
}

TEST(TextRecordSetTest, RowTextLengthsAndDeletes)
{
    const std::string text = T("N|V/a|1/bb|2/ccc|3/");
    struct Case {
        int first;
        int last;
        int length;
        const char* remaining;
    };
    // First and last are record indexes: -1 as last runs to the end, and -1 as first starts at the
    // first record. Lengths include each row's 0x05: "a|1/" is 4, "bb|2/" is 5 and "ccc|3/" is 6,
    // so all records give 15. A last index beyond the end is cut to the last record (2..9 gives
    // 6). A first index past the end, a reversed range or a first index below -1 gives 0 and no
    // delete.
    const Case cases[] = {
        {-1, -1, 15, "N|V/"},        {0, 0, 4, "N|V/bb|2/ccc|3/"}, {1, -1, 11, "N|V/a|1/"},
        {1, 1, 5, "N|V/a|1/ccc|3/"}, {2, 9, 6, "N|V/a|1/bb|2/"},   {-1, 1, 9, "N|V/ccc|3/"},
        {3, 3, 0, nullptr},          {2, 1, 0, nullptr},           {-5, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        CTextRecordSet set;
        Parsed(set, text);
        set.MoveLast();
        EXPECT_EQ(set.GetRowTextLength(c.first, c.last), c.length);
        EXPECT_EQ(set.DeleteRows(c.first, c.last), c.remaining != nullptr);
        EXPECT_EQ(WholeText(set), c.remaining != nullptr ? T(c.remaining) : text);
        if (c.remaining != nullptr) {
            // A successful delete moves the cursor back to the first record, even though it was on
            // the last.
            EXPECT_EQ(set.GetPosition(), 0);
        }
    }

    // Without a last 0x05 the last record runs to the end of the text.
    CTextRecordSet set;
    Parsed(set, T("N/a/bb"));
    // "bb" has no 0x05 after it, so its length is 2.
    EXPECT_EQ(set.GetRowTextLength(1, 1), 2);
    EXPECT_TRUE(set.DeleteRows(1, -1));
    EXPECT_EQ(WholeText(set), T("N/a/"));
    EXPECT_EQ(set.GetRowCount(), 1);

    Parsed(set, T("///"));
    EXPECT_TRUE(set.DeleteRows(0, 0));
    // Deleting record 0 of "///" removes one empty record and its 0x05; the name row stays.
    EXPECT_EQ(WholeText(set), T("//"));
}

TEST(TextRecordSetTest, FindRowAndCopyRowText)
{
    CTextRecordSet set;
    Parsed(set, T("Item|Price/apple|1/pear|2/apple pie|3/"));
    set.SetPosition(1);
    // A third argument of TRUE searches from the first record, and FALSE starts at the cursor. A
    // fourth argument of TRUE matches part of a value, so "pie" finds "apple pie".
    EXPECT_FALSE(set.FindRow("Item", "plum", TRUE, FALSE));
    EXPECT_EQ(set.GetPosition(), 1); // no match: the cursor stays
    EXPECT_FALSE(set.FindRow("Missing", "pear", TRUE, FALSE));
    EXPECT_EQ(set.GetPosition(), 1);
    EXPECT_TRUE(set.FindRow("Item", "apple", TRUE, FALSE));
    EXPECT_EQ(set.GetPosition(), 0);
    set.MoveNext();
    EXPECT_TRUE(set.FindRow("Item", "pie", FALSE, TRUE));
    EXPECT_EQ(set.GetPosition(), 2);
    EXPECT_FALSE(set.FindRow("Item", "Apple", TRUE, TRUE)); // case-sensitive
    EXPECT_EQ(set.GetPosition(), 2);
    EXPECT_FALSE(set.FindRow("Item", "pear", FALSE, FALSE)); // from the cursor on only
    EXPECT_EQ(set.GetPosition(), 2);

    for (const auto& [row, expected] : std::vector<std::pair<int, std::string>>{
             {0, T("Item|Price/")}, {2, T("pear|2/")}, {3, T("apple pie|3/")}}) {
        // CopyRowText counts text rows, so 0 is the name row and 2 is the second record, unlike
        // the record positions the cursor uses. Each copy keeps its 0x05 and comes from the
        // process heap, which is why it is freed with HeapFree.
        char* copy = set.CopyRowText(row);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy), expected);
        HeapFree(GetProcessHeap(), 0, copy);
    }
    EXPECT_EQ(set.CopyRowText(4), nullptr);
    EXPECT_EQ(set.CopyRowText(-1), nullptr);
    EXPECT_STREQ(set.GetValuePointer("Item"), "apple pie"); // the copies left the grid intact
}

TEST(TextRecordSetTest, AppendTextToAParsedSetAndBstrText)
{
    CTextRecordSet set;
    Parsed(set, T("N|V/a|1/"));
    ASSERT_TRUE(set.AppendText(T("b|2/").c_str()));
    // Appending drops the grid, so the set must be parsed again before any record can be read.
    EXPECT_EQ(set.GetRowCount(), 0); // to be parsed again
    ASSERT_TRUE(set.Parse());
    EXPECT_EQ(Records(set), (std::vector<std::string>{"a,1", "b,2"}));

    BSTR wide = set.GetTextBstr();
    ASSERT_NE(wide, nullptr);
    // "N|V/a|1/b|2/" is 12 characters, each one UTF-16 unit.
    EXPECT_EQ(SysStringLen(wide), 12u);
    CTextRecordSet copy;
    ASSERT_TRUE(copy.SetTextBstr(wide));
    // No 0x05 follows "c|3", and it still parses as the last record.
    ASSERT_TRUE(copy.AppendTextBstr(u"c\x0004"
                                    u"3"));
    SysFreeString(wide);
    ASSERT_TRUE(copy.Parse());
    EXPECT_EQ(Records(copy), (std::vector<std::string>{"a,1", "b,2", "c,3"}));

    // Clear drops the text, so every text read then fails, and GetEncryptedText empties its out
    // string.
    copy.Clear();
    EXPECT_EQ(copy.GetTextBstr(), nullptr);
    CString none;
    EXPECT_FALSE(copy.GetTextString(none));
    CString encrypted("x");
    EXPECT_FALSE(copy.GetEncryptedText(encrypted));
    EXPECT_TRUE(encrypted.IsEmpty());
}

TEST(TextRecordSetTest, TextFilledInItsOwnBuffer)
{
    // Filled in place, then parsed like any text.
    CTextRecordSet set;
    const std::string text = T("N|V/a|1/b|2/");
    // GetTextBuffer gives a writable buffer of the asked capacity; ReleaseTextBuffer then sets the
    // text length to what was written.
    char* buffer = set.GetTextBuffer(text.size() + 4);
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer, text.data(), text.size());
    set.ReleaseTextBuffer(text.size());
    EXPECT_EQ(WholeText(set), text);
    ASSERT_TRUE(set.Parse());
    EXPECT_EQ(Records(set), (std::vector<std::string>{"a,1", "b,2"}));

    // A parsed set hands out its text with the separators back; a larger buffer keeps the content.
    buffer = set.GetTextBuffer(text.size() + 4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, text.size()), text);
    EXPECT_EQ(set.GetRowCount(), 0); // to be parsed again
    // Writes past the old text into the 4 extra bytes asked for, then releases the longer length.
    std::memcpy(buffer + text.size(), T("c|3/").data(), 4);
    set.ReleaseTextBuffer(text.size() + 4);
    ASSERT_TRUE(set.Parse());
    EXPECT_EQ(Records(set), (std::vector<std::string>{"a,1", "b,2", "c,3"}));

    // A shorter length shortens the text.
    buffer = set.GetTextBuffer(3);
    ASSERT_NE(buffer, nullptr);
    set.ReleaseTextBuffer(2);
    EXPECT_EQ(WholeText(set), T("N|"));

    // Beyond the limit: no buffer, and the set is left without text.
    SetLastError(0);
    // Asking beyond kMaxTextLength fails with ERROR_FILE_TOO_LARGE and also drops the text the set
    // had.
    EXPECT_EQ(set.GetTextBuffer(CTextRecordSet::kMaxTextLength + 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    CString none;
    EXPECT_FALSE(set.GetTextString(none));
    set.ReleaseTextBuffer(10); // nothing to end
    EXPECT_FALSE(set.GetTextString(none));

    // An empty buffer is an empty text.
    ASSERT_NE(set.GetTextBuffer(0), nullptr);
    set.ReleaseTextBuffer(0);
    ASSERT_TRUE(set.Parse());
    EXPECT_EQ(set.GetRowCount(), 0);
    EXPECT_EQ(set.GetColumnCount(), 0);
}

class TextRecordSetCipherTest : public reelo::test::FreshRegistryTest {
protected:
    static void SetPassPhrase(const std::string& phrase)
    {
        SetRawValue(HKEY_LOCAL_MACHINE, GetRegistryKeyPathById(kRegistryKeyRecorderRootId),
                    "SettingCipherPassPhrase", REG_SZ, phrase);
    }
};

TEST_F(TextRecordSetCipherTest, EncipheredTextRoundTripWithTheDefaultPassPhrase)
{
    // The fresh registry has no such key, so the built-in phrase is used.
    EXPECT_EQ(GetSettingCipherPassPhrase(), "TRX-PANOD");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, GetRegistryKeyPathById(kRegistryKeyRecorderRootId)));

    CTextRecordSet set;
    Parsed(set, T("Name|Size/a|1/b/"));
    CString encrypted;
    ASSERT_TRUE(set.GetEncryptedText(encrypted));
    // Enciphered text starts with a fixed seven-character prefix. Parse recognizes it, deciphers
    // the body and marks the set as encrypted, while the set that produced the text stays
    // unmarked.
    EXPECT_EQ(encrypted.Left(7), "QRDB640");
    EXPECT_FALSE(set.IsEncrypted());
    EXPECT_EQ(Records(set), (std::vector<std::string>{"a,1", "b,"})); // still parsed

    CTextRecordSet received;
    Parsed(received, encrypted.GetString());
    EXPECT_TRUE(received.IsEncrypted());
    EXPECT_EQ(Records(received), (std::vector<std::string>{"a,1", "b,"}));
    EXPECT_EQ(WholeText(received), T("Name|Size/a|1/b/"));

    // A body that does not decipher gives an empty text and no rows.
    Parsed(received, "QRDB640!!!!");
    EXPECT_TRUE(received.IsEncrypted());
    EXPECT_EQ(received.GetRowCount(), 0);
    EXPECT_EQ(received.GetColumnCount(), 0);
}

// Bodies come from recorders and requests go to them: both use the built-in pass phrase, whatever
// the local pass-phrase setting says.
TEST_F(TextRecordSetCipherTest, RecorderTextsIgnoreThePassPhraseSetting)
{
    SetPassPhrase("Another-Phrase");
    EXPECT_EQ(GetSettingCipherPassPhrase(), "Another-Phrase");
    CSettingCipher cipher;

    // A point-of-sale table as a recorder enciphers it.
    const CString body = cipher.Encrypt(T("Item|Price/Coffee|2.50/Cake|3.10/").c_str(), "TRX-PANOD", TRUE);
    ASSERT_EQ(body.Left(7), "QRDB640");
    CTextRecordSet set;
    Parsed(set, body.GetString());
    EXPECT_TRUE(set.IsEncrypted());
    EXPECT_EQ(Names(set), "Item,Price");
    EXPECT_EQ(Records(set), (std::vector<std::string>{"Coffee,2.50", "Cake,3.10"}));

    // What the set enciphers, a recorder deciphers with its own phrase.
    CString encrypted;
    ASSERT_TRUE(set.GetEncryptedText(encrypted));
    EXPECT_EQ(cipher.Decrypt(encrypted, "TRX-PANOD"), T("Item|Price/Coffee|2.50/Cake|3.10/").c_str());

    // A body under the local phrase is not a recorder's and does not read as the table.
    CTextRecordSet local;
    Parsed(local, cipher.Encrypt(T("Item|Price/Coffee|2.50/").c_str(), "Another-Phrase", TRUE).GetString());
    // Checks only that this body does not read as the table; what it reads as instead is not
    // fixed.
    EXPECT_NE(Records(local), (std::vector<std::string>{"Coffee,2.50"}));

    SetPassPhrase(""); // an empty setting falls back to the built-in phrase
    EXPECT_EQ(GetSettingCipherPassPhrase(), "TRX-PANOD");
}

class TextRecordSetFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes)
    {
        // Each file goes to a scratch path; writing in binary mode keeps the bytes exactly, zeros
        // included.
        const std::string path = reelo::test::ScratchPath(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string Utf16(const std::u16string& text, bool bom)
    {
        std::string bytes;
        if (bom) {
            bytes += "\xFF\xFE";
        }
        // Little-endian UTF-16, low byte first, after an optional FF FE byte-order mark.
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    }
};

TEST_F(TextRecordSetFileTest, LoadsAnsiAndUtf16Files)
{
    struct Case {
        const char* name;
        std::string bytes;
        BOOL utf16;
        std::string text;
    };
    const std::u16string table = u"N\x0004V\x0005\x00e9t\x00e9\x0004"
                                 u"1\x0005";
    // Zero bytes and zero UTF-16 units are dropped from what is loaded. UTF-16 is read with or
    // without a byte-order mark, and é comes through as byte 0xE9. An odd last byte in a UTF-16
    // file is ignored.
    const Case cases[] = {
        {"ansi.txt", T("N|V/a|1/"), FALSE, T("N|V/a|1/")},
        {"ansi-zeros.txt", T(std::string("N|V/\0\0a|1/\0", 12)), FALSE, T("N|V/a|1/")},
        {"bom.txt", Utf16(table, true), TRUE, T("N|V/\xe9t\xe9|1/")},
        {"nobom.txt", Utf16(table, false), TRUE, T("N|V/\xe9t\xe9|1/")},
        {"zeros16.txt", Utf16(std::u16string(u"N\x0005\0a\0\0b", 7), true), TRUE, T("N/ab")},
        {"odd16.txt",
         Utf16(u"N\x0005"
               u"a",
               false) +
             "b",
         TRUE, T("N/a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTextRecordSet set;
        ASSERT_TRUE(set.LoadFromFile(Write(c.name, c.bytes).c_str(), c.utf16, FALSE, nullptr));
        EXPECT_EQ(WholeText(set), c.text);
    }
}

TEST_F(TextRecordSetFileTest, MissingAndEmptyFilesFailAndStayAsTheyAre)
{
    const std::string missing = reelo::test::ScratchPath("no-such-table.txt");
    CTextRecordSet set;
    EXPECT_FALSE(set.LoadFromFile(missing.c_str(), FALSE, FALSE, nullptr));
    // A missing file fails with ERROR_FILE_NOT_FOUND, and the attempt does not create it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(missing));

    EXPECT_FALSE(set.LoadFromFile(Write("empty.txt", "").c_str(), FALSE, FALSE, nullptr));
    EXPECT_FALSE(set.LoadFromFile(nullptr, FALSE, FALSE, nullptr));
}

TEST_F(TextRecordSetFileTest, AppendsToAParsedSetAndParsesAgain)
{
    CTextRecordSet set;
    Parsed(set, T("N|V/a|1/"));
    ASSERT_TRUE(set.LoadFromFile(Write("more.txt", T("b|2/")).c_str(), FALSE, FALSE, nullptr));
    // The set was parsed, so the loaded text is appended and the set is parsed again; the records
    // read without a new Parse call.
    EXPECT_EQ(Records(set), (std::vector<std::string>{"a,1", "b,2"}));
}

// Counts the messages it is asked to dispatch and stops the loading after a given number.
class CountingHook : public platform::win32::MessageWaitHook {
public:
    // Always reporting messages makes the loader dispatch at every point where it checks. A
    // stopAfter of -1 never matches, since dispatched starts at 0 and only grows.
    bool HasMessages(DWORD) override { return true; }
    bool DispatchOneMessage() override
    {
        if (++dispatched == stopAfter && keepGoing != nullptr) {
            *keepGoing = FALSE;
        }
        return true;
    }
    int dispatched = 0;
    int stopAfter = -1;
    volatile BOOL* keepGoing = nullptr;
};

TEST_F(TextRecordSetFileTest, PumpsOneMessagePerRunAndStopsWhenAsked)
{
    // Zero bytes split the file into four runs, "N/", "a/", "b/" and "c/". With pumping on, one
    // message is dispatched per run.
    const std::string path = Write("runs.txt", T(std::string("N/\0a/\0\0b/\0c/", 12)));
    auto hook = std::make_shared<CountingHook>();
    platform::win32::SetMessageWaitHook(hook);

    CTextRecordSet set;
    ASSERT_TRUE(set.LoadFromFile(path.c_str(), FALSE, TRUE, nullptr));
    EXPECT_EQ(hook->dispatched, 4);
    EXPECT_EQ(WholeText(set), T("N/a/b/c/"));

    volatile BOOL keepGoing = TRUE;
    hook->dispatched = 0;
    hook->stopAfter = 2;
    hook->keepGoing = &keepGoing;
    CTextRecordSet stopped;
    // The hook clears the flag at the second dispatch, so the load stops with ERROR_CANCELLED and
    // keeps nothing.
    EXPECT_FALSE(stopped.LoadFromFile(path.c_str(), FALSE, TRUE, &keepGoing));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(WholeText(stopped), ""); // nothing of a stopped load is kept

    CTextRecordSet quiet;
    hook->dispatched = 0;
    // With pumping off, the hook is never asked.
    ASSERT_TRUE(quiet.LoadFromFile(path.c_str(), FALSE, FALSE, nullptr));
    EXPECT_EQ(hook->dispatched, 0);
    platform::win32::SetMessageWaitHook(nullptr);
}

// A load that is stopped or fails leaves the set exactly as it was, and the caller can tell a stop
// from a failure by the last error.
TEST_F(TextRecordSetFileTest, StoppedOrFailedLoadsLeaveTheSetAsItWas)
{
    auto hook = std::make_shared<CountingHook>();
    platform::win32::SetMessageWaitHook(hook);
    const std::string runs = Write("stop-runs.txt", T(std::string("c|3/\0d|4/\0e|5/", 14)));
    // One row of 3000 fields and 3000 rows: parsed behind the set's text the grid has more than
    // kMaxCells cells.
    std::string wide;
    for (int i = 0; i < 3000; ++i) {
        wide += T("x|");
    }
    const std::string tooManyCells = Write("stop-cells.txt", wide + std::string(3000, '\x05'));
    const std::string missing = reelo::test::ScratchPath("stop-missing.txt");

    struct Case {
        const char* what;
        const std::string& path;
        bool keepGoingAtStart;
        int stopAfterDispatch; // -1: never
        DWORD error;
        bool onlyParsed; // an unparsed set is parsed by the caller, who then sees the failure
    };
    // The runs file has three runs. Stopping at the start or after the first dispatch cancels the
    // load, but a stop at the third dispatch comes after the last run, so the load completes. The
    // oversized grid fails only a parsed set, since only then does the load parse again; an
    // unparsed set leaves parsing to its caller.
    const Case cases[] = {
        {"stopped before the first run", runs, false, -1, ERROR_CANCELLED, false},
        {"stopped after the first run", runs, true, 1, ERROR_CANCELLED, false},
        {"stopped after the last run", runs, true, 3, ERROR_SUCCESS, false},
        {"grid too large", tooManyCells, true, -1, ERROR_INVALID_DATA, true},
        {"missing file", missing, true, -1, ERROR_FILE_NOT_FOUND, false},
    };
    CSettingCipher cipher;
    const CString body = cipher.Encrypt(T("N|V/a|1/b|2/").c_str(), "TRX-PANOD", TRUE);
    for (const Case& c : cases) {
        for (bool parsed : {true, false}) {
            if (c.onlyParsed && !parsed) {
                continue;
            }
            SCOPED_TRACE(std::string(c.what) + (parsed ? ", parsed" : ", not parsed"));
            CTextRecordSet set;
            ASSERT_TRUE(set.SetText(body));
            if (parsed) {
                ASSERT_TRUE(set.Parse());
                // The cursor is moved to 1 so that the checks below show a failed load keeps the
                // position, as well as the text and the encryption mark.
                set.MoveNext();
            }
            const std::string textBefore = WholeText(set);
            volatile BOOL keepGoing = c.keepGoingAtStart ? TRUE : FALSE;
            hook->dispatched = 0;
            hook->stopAfter = c.stopAfterDispatch;
            hook->keepGoing = &keepGoing;
            SetLastError(ERROR_SUCCESS);
            const BOOL loaded = set.LoadFromFile(c.path.c_str(), FALSE, TRUE, &keepGoing);
            const DWORD error = GetLastError();
            if (c.error == ERROR_SUCCESS) {
                // A stop asked for after the last run comes too late to stop anything.
                EXPECT_TRUE(loaded);
                // Loaded text goes after the existing text, which for the unparsed set is still
                // the enciphered body.
                EXPECT_EQ(WholeText(set), textBefore + T("c|3/d|4/e|5/"));
                continue;
            }
            EXPECT_FALSE(loaded);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(WholeText(set), textBefore);
            if (parsed) {
                EXPECT_TRUE(set.IsEncrypted());
                EXPECT_EQ(set.GetPosition(), 1);
                EXPECT_EQ(Records(set), (std::vector<std::string>{"a,1", "b,2"}));
            } else {
                EXPECT_EQ(set.GetRowCount(), 0);
                EXPECT_EQ(textBefore, body.GetString());
            }
        }
    }
    platform::win32::SetMessageWaitHook(nullptr);
}

TEST_F(TextRecordSetFileTest, RefusesTextsBeyondTheLimit)
{
    CTextRecordSet set;
    const std::string path = reelo::test::ScratchPath("sparse-huge.txt");
    {
        std::ofstream out(path, std::ios::binary);
        out << "x";
    }
    std::filesystem::resize_file(path, CTextRecordSet::kMaxTextLength + 1); // sparse: no disk used
    ASSERT_TRUE(set.SetText("kept"));
    // The file size alone leads to ERROR_FILE_TOO_LARGE, and the set keeps its earlier text.
    EXPECT_FALSE(set.LoadFromFile(path.c_str(), FALSE, FALSE, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(WholeText(set), "kept");
    std::filesystem::remove(path);
}

} // namespace
