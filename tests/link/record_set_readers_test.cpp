/*
 * Tests the record-set field readers against a real SQLite database opened through its ODBC
 * driver. The fixture creates a table, inserts one row of values and one row of nulls, selects
 * them with the values row first, and clears the event log. Each test therefore sees only the
 * events its own reader calls report. Tests check text and number conversions, null results,
 * failure values with exactly one event each, behaviour at the end, after closing and with no
 * record set, and 64-bit reads of decimals from an in-memory AdoRecordset.
 */
#include "link/record_set_readers.h"

#include "platform/mfc/ole_date_time.h"
#include "tests/link/database_test_fixture.h"
#include "tests/platform/sqlite_odbc_database.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A real record set: SQLite through its ODBC driver, one row of values and one of nulls.
class RecordSetReaders : public reelo::test::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        REELO_REQUIRE_SQLITE_ODBC();
        m_connection = CreateAdoConnection();
        m_connection->Open(reelo::test::FreshSqliteConnectionString(), "", "", adOptionUnspecified);
        Run("create table t (id integer, label varchar(40), small smallint, flag bit, ratio float, "
            "amount decimal(12,4), big bigint, price money, photo blob, taken datetime)");
        Run("insert into t values (-42, 'O''Brien', -2, 1, 0.25, -123.4567, -9000000000, 12.3456, x'00A0FF', "
            "'2024-02-29 13:45:56')");
        Run("insert into t values (null, null, null, null, null, null, null, null, null, null)");
        // "id is null" is 0 for the values row and 1 for the null row, so ascending order puts the
        // values row first.
        m_rows = Run("select * from t order by id is null");
        // Events raised while building the table are cleared, so tests count only their own
        // readers' reports.
        ClearEvents();
    }

    AdoRecordsetPtr Run(const std::string& sql)
    {
        return m_connection->Execute(sql, {}, adOptionUnspecified);
    }

    AdoConnectionPtr m_connection;
    AdoRecordsetPtr m_rows;
};

TEST_F(RecordSetReaders, ReadTheValuesOfTheCurrentRow)
{
    // Reading by name and reading by index 0 must agree.
    EXPECT_EQ(GetFieldLong("id", m_rows), -42);
    EXPECT_EQ(GetFieldLongByIndex(0, m_rows), -42);
    EXPECT_EQ(GetFieldString("label", m_rows), CString("O'Brien"));
    EXPECT_EQ(GetFieldString("id", m_rows), CString("-42")) << "numbers are converted to text";
    EXPECT_EQ(GetFieldString("amount", m_rows), CString("-123.4567"));
    EXPECT_EQ(GetFieldType("amount", m_rows), adDecimal);
    EXPECT_EQ(GetFieldType("price", m_rows), adCurrency);
    EXPECT_EQ(GetFieldName(1, m_rows), CString("label"));
    EXPECT_EQ(GetFieldBinaryHex("photo", m_rows), CString("00A0FF"));
    EXPECT_DOUBLE_EQ(GetFieldDouble("ratio", m_rows), 0.25);
    EXPECT_DOUBLE_EQ(GetFieldCurrency("price", m_rows), 12.3456);
    EXPECT_TRUE(GetFieldBool("flag", m_rows));
    EXPECT_TRUE(GetFieldBool("id", m_rows)) << "non-zero converts to true";
    EXPECT_TRUE(GetFieldBoolByIndex(3, m_rows));
    EXPECT_EQ(GetFieldInt64("amount", m_rows, 99), -123) << "sign kept, fraction cut";
    EXPECT_EQ(GetFieldInt64("big", m_rows, 99), -9000000000LL);
    EXPECT_EQ(GetFieldInt64("id", m_rows, 99), 99) << "not a decimal";
    CDateTimeMs taken = GetFieldDateTime("taken", m_rows);
    EXPECT_EQ(taken.GetStatus(), COleDateTime::valid);
    // The DATE is compared exactly. The stored text has no milliseconds, so that part is 0.
    EXPECT_EQ(taken.GetDate(), static_cast<DATE>(COleDateTime(2024, 2, 29, 13, 45, 56)));
    EXPECT_EQ(taken.GetMilliseconds(), 0);
    EXPECT_FALSE(IsFieldNull("label", m_rows));
    EXPECT_FALSE(IsFieldNullByIndex(1, m_rows));
    // The text after << is built only when the expectation fails, that is when the list is
    // non-empty, so front() is never taken on an empty list.
    EXPECT_TRUE(Events().empty()) << Events().front();
}

TEST_F(RecordSetReaders, NullValuesGiveTheirNullResultsWithoutReports)
{
    // Moves to the all-null row.
    m_rows->MoveNext();
    EXPECT_EQ(GetFieldLong("id", m_rows), 0);
    EXPECT_EQ(GetFieldString("label", m_rows), CString());
    EXPECT_EQ(GetFieldBinaryHex("photo", m_rows), CString());
    EXPECT_EQ(GetFieldCurrency("price", m_rows), 0.0);
    EXPECT_EQ(GetFieldInt64("amount", m_rows, 7), 7);
    EXPECT_EQ(GetFieldDateTime("taken", m_rows).GetStatus(), COleDateTime::invalid);
    EXPECT_TRUE(IsFieldNull("label", m_rows));
    EXPECT_TRUE(IsFieldNullByIndex(9, m_rows));
    EXPECT_FALSE(GetFieldBoolByIndex(3, m_rows));
    // Every reader above returns its null result silently. Only GetFieldBool on a null reports,
    // adding exactly one event.
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(GetFieldBool("flag", m_rows)) << "a null does not convert";
    EXPECT_EQ(Events().size(), 1u);
}

// A missing field gives each reader's failure value and one event; the readers of values name the
// field.
TEST_F(RecordSetReaders, MissingFieldsGiveFailureValuesAndOneEventEach)
{
    struct Case {
        const char* reader;
        // Returns true when the reader gave its failure value. namesField says whether its event
        // must mention the field "nope".
        std::function<bool()> failed;
        bool namesField;
    };
    const Case cases[] = {
        {"GetFieldType", [&] { return GetFieldType("nope", m_rows) == 0; }, false},
        {"GetFieldName", [&] { return GetFieldName(10, m_rows).IsEmpty(); }, false},
        {"GetFieldString", [&] { return GetFieldString("nope", m_rows).IsEmpty(); }, false},
        {"GetFieldBinaryHex", [&] { return GetFieldBinaryHex("nope", m_rows).IsEmpty(); }, true},
        {"GetFieldLong", [&] { return GetFieldLong("nope", m_rows) == 0; }, true},
        {"GetFieldLongByIndex", [&] { return GetFieldLongByIndex(-1, m_rows) == 0; }, false},
        {"GetFieldDouble", [&] { return GetFieldDouble("nope", m_rows) == 0; }, true},
        {"GetFieldFloat", [&] { return GetFieldFloat("nope", m_rows) == 0; }, true},
        {"GetFieldBool", [&] { return !GetFieldBool("nope", m_rows); }, true},
        {"GetFieldBoolByIndex", [&] { return !GetFieldBoolByIndex(10, m_rows); }, false},
        {"GetFieldInt64", [&] { return GetFieldInt64("nope", m_rows, -5) == -5; }, true},
        {"GetFieldDateTime",
         [&] {
             CDateTimeMs stamp = GetFieldDateTime("nope", m_rows);
             // The date reader's failure value is an invalid status with a date of 1 January 1900
             // at midnight.
             return stamp.GetStatus() == COleDateTime::invalid &&
                    stamp.GetDate() == static_cast<DATE>(COleDateTime(1900, 1, 1, 0, 0, 0));
         },
         true},
        {"GetFieldCurrency", [&] { return GetFieldCurrency("nope", m_rows) == 0; }, true},
        {"IsFieldNull", [&] { return IsFieldNull("nope", m_rows) == TRUE; }, true},
        {"IsFieldNullByIndex", [&] { return IsFieldNullByIndex(10, m_rows) == TRUE; }, false},
    };
    for (const Case& c : cases) {
        // Cleared per case, so exactly the one event from this reader is counted. The ASSERT
        // leaves the test before events[0] is read when the count is wrong.
        ClearEvents();
        EXPECT_TRUE(c.failed()) << c.reader;
        std::vector<std::string> events = Events();
        ASSERT_EQ(events.size(), 1u) << c.reader;
        EXPECT_EQ(events[0].find("nope") != std::string::npos, c.namesField) << c.reader << ": " << events[0];
    }
}

TEST_F(RecordSetReaders, EndOfRowsClosedAndMissingRecordSetsFail)
{
    m_rows->MoveNext();
    // Two moves pass the null row and reach the end of the rows.
    m_rows->MoveNext();
    EXPECT_TRUE(IsFieldNull("label", m_rows)) << "at the end";
    EXPECT_EQ(GetFieldLong("label", m_rows), 0);
    m_rows->Close();
    EXPECT_TRUE(IsFieldNull("label", m_rows)) << "closed";
    EXPECT_EQ(GetFieldString("label", nullptr), CString()) << "no record set";
    // Four events: IsFieldNull and GetFieldLong at the end, IsFieldNull after Close, and
    // GetFieldString with no record set.
    EXPECT_EQ(Events().size(), 4u);
    EXPECT_EQ(EventsWith("label"), 3u) << "GetFieldString reports without the field name";
}

// Decimals keep their sign and scale: the integer part, toward zero, or the default when it does
// not fit 64 bits. Other types give the default.
TEST_F(RecordSetReaders, Int64OfDecimalsKeepsSignAndScale)
{
    struct Case {
        VariantValue value;
        LONGLONG expected;
    };
    // Parses the text into a DECIMAL and wraps it as a variant value.
    auto decimal = [](const char* text) {
        DECIMAL value;
        EXPECT_TRUE(DecimalFromText(text, value)) << text;
        return VariantValue::Decimal(value);
    };
    // 9223372036854775807 is the largest value that fits. One more, 2^63, and anything larger give
    // the default -1. Non-decimal and null values give the default too.
    const Case cases[] = {
        {decimal("123"), 123},
        {decimal("-123"), -123},
        {decimal("12.99"), 12},
        {decimal("-12.99"), -12},
        {decimal("0.5"), 0},
        {decimal("9223372036854775807"), 9223372036854775807LL},
        {decimal("-9223372036854775808"), INT64_MIN},
        {decimal("9223372036854775808"), -1},
        {decimal("18446744073709551616"), -1},
        {decimal("184467440737095516160.5"), -1},
        {VariantValue::I8(5), -1},
        {VariantValue::I4(5), -1},
        {VariantValue::Null(), -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each case is a one-field, one-row set declared adDecimal. The I8 and I4 cases still give
        // the default, so the value's own type decides.
        auto rows = std::make_shared<AdoRecordset>(std::vector<AdoFieldInfo>{{"v", adDecimal}},
                                                   std::vector<std::vector<VariantValue>>{{cases[i].value}});
        EXPECT_EQ(GetFieldInt64("v", rows, -1), cases[i].expected) << i;
    }
    EXPECT_TRUE(Events().empty());
}

} // namespace
