/*
 * Tests drive an ADO-style connection and record set over a SQLite ODBC database. The fixture's
 * SetUp applies the SQLite ODBC requirement check, opens a connection synchronously and asserts
 * that it is open. Run executes SQL with positional parameters and reports each provider error
 * together with the statement before rethrowing it. ErrorOf turns a thrown _com_error into its
 * HRESULT, or S_OK when nothing throws, so a test can assert on failure codes. The cases cover the
 * variant type of each field, lookup by name or position, parameter binding, the error list,
 * closed-object errors, and asynchronous open and cancel.
 */
#include "platform/db/ado.h"

#include "platform/mfc/ole_date_time.h"
#include "tests/platform/sqlite_odbc_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

// Waits (generously) until the condition holds; false when it never does.
template <class Condition> bool AdoWaitFor(Condition condition)
{
    // The wait lasts 60 seconds and spins with yield rather than sleeping; it returns false only
    // when the deadline passes with the condition still false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Only _com_error is caught; any other exception escapes and fails the test.
HRESULT ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const _com_error& error) {
        return error.Error();
    }
    return S_OK;
}

class AdoOverSqlite : public ::testing::Test {
protected:
    void SetUp() override
    {
        REELO_REQUIRE_SQLITE_ODBC();
        m_connection = CreateAdoConnection();
        m_connection->Open(reelo::test::FreshSqliteConnectionString(), "", "", adOptionUnspecified);
        ASSERT_EQ(m_connection->GetState(), adStateOpen);
    }

    AdoRecordsetPtr Run(const std::string& sql, const std::vector<VariantValue>& parameters = {})
    {
        try {
            // On failure each entry of GetErrors is reported with the SQL, then the same error is
            // rethrown, so a caller's ErrorOf still sees its code.
            return m_connection->Execute(sql, parameters, adOptionUnspecified);
        } catch (const _com_error&) {
            for (const AdoError& error : m_connection->GetErrors()) {
                ADD_FAILURE() << sql << ": " << error.description;
            }
            throw;
        }
    }

    AdoConnectionPtr m_connection;
};

// Each column type arrives as the SQL Server provider hands it over.
TEST_F(AdoOverSqlite, ValuesTakeTheProvidersVariantTypes)
{
    Run("create table t (i integer, s smallint, b bit, f float, d decimal(12,4), big bigint, m money, "
        "v varchar(20), bin blob, dt datetime)");
    Run("insert into t values (-7, 3, 1, 2.25, -123.4567, -9000000000, 12.3456, 'O''Brien', x'00A0FF', "
        "'2024-02-29 13:45:56')");
    // The second row is all nulls and is checked by position further down.
    Run("insert into t values (null, null, null, null, null, null, null, null, null, null)");
    AdoRecordsetPtr rows = Run("select * from t");
    ASSERT_EQ(rows->GetState(), adStateOpen);
    ASSERT_EQ(rows->GetFieldCount(), 10);

    // The expected DECIMALs come from the same parser the tests rely on elsewhere.
    DECIMAL decimal;
    ASSERT_TRUE(DecimalFromText("-123.4567", decimal));
    DECIMAL big;
    ASSERT_TRUE(DecimalFromText("-9000000000", big));
    struct Case {
        const char* name;
        DataTypeEnum type;
        VariantValue value;
    };
    // bigint arrives as a Decimal variant, not I8; money arrives as CY, whose integer is the value
    // times 10000, so 12.3456 is stored as 123456.
    const Case cases[] = {
        {"i", adInteger, VariantValue::I4(-7)},
        {"s", adSmallInt, VariantValue::I2(3)},
        {"b", adBoolean, VariantValue::Bool(true)},
        {"f", adDouble, VariantValue::R8(2.25)},
        {"d", adDecimal, VariantValue::Decimal(decimal)},
        {"big", adBigInt, VariantValue::Decimal(big)},
        {"m", adCurrency, VariantValue::Currency(CY{123456})},
        {"v", adVarChar, VariantValue::Text("O'Brien")},
        {"bin", adBinary, VariantValue::Bytes({0x00, 0xA0, 0xFF})},
        {"dt", adDBTimeStamp, VariantValue::Date(COleDateTime(2024, 2, 29, 13, 45, 56))},
    };
    for (const Case& c : cases) {
        AdoField field = rows->GetItem(VariantValue::Text(c.name));
        EXPECT_EQ(field.GetName(), c.name);
        EXPECT_EQ(field.GetType(), c.type) << c.name;
        EXPECT_EQ(field.GetValue(), c.value) << c.name;
    }
    rows->MoveNext();
    ASSERT_FALSE(rows->GetEOF());
    // Position keys 0 to 9 reach the same ten columns as the names above.
    for (LONG i = 0; i < 10; ++i) {
        EXPECT_TRUE(rows->GetItem(VariantValue::I4(i)).GetValue().IsNull()) << i;
    }
    // Past the last row, reading a field or moving again raises adErrNoCurrentRecord.
    rows->MoveNext();
    EXPECT_TRUE(rows->GetEOF());
    EXPECT_EQ(ErrorOf([&] { rows->GetItem(VariantValue::I4(0)).GetValue(); }), adErrNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rows->MoveNext(); }), adErrNoCurrentRecord);
}

TEST_F(AdoOverSqlite, FieldsAreFoundByNameIgnoringCaseOrByPosition)
{
    // GetName keeps the alias's own case even when the lookup uses "COUNT".
    AdoRecordsetPtr rows = Run("select 5 as Count, 'x' as Label");
    EXPECT_EQ(rows->GetItem(VariantValue::Text("COUNT")).GetName(), "Count");
    EXPECT_EQ(rows->GetItem(VariantValue::I2(1)).GetName(), "Label");
    // None of these keys matches: an unknown name, index 2 (equal to the field count), a negative
    // index, Null, and an R8 key, which is not taken as a position even when it is 0.
    const VariantValue missing[] = {VariantValue::Text("nothing"), VariantValue::I4(2), VariantValue::I4(-1),
                                    VariantValue::Null(), VariantValue::R8(0)};
    for (const VariantValue& key : missing) {
        EXPECT_EQ(ErrorOf([&] { rows->GetItem(key); }), adErrItemNotFound);
    }
    // After Close, both GetEOF and GetItem raise adErrObjectClosed.
    rows->Close();
    EXPECT_EQ(rows->GetState(), adStateClosed);
    EXPECT_EQ(ErrorOf([&] { rows->GetEOF(); }), adErrObjectClosed);
    EXPECT_EQ(ErrorOf([&] { rows->GetItem(VariantValue::I4(0)); }), adErrObjectClosed);
}

// Outside text travels as a parameter: a quote or a statement in it stays data.
TEST_F(AdoOverSqlite, ParametersCarryOutsideTextAsData)
{
    Run("create table people (name varchar(100), photo blob, seen datetime, balance decimal(10,2), n "
        "integer)");
    // Spliced into the SQL, this text would close the string and drop the table; bound as a
    // parameter, it is stored and matched as it stands.
    const std::string hostile = "O'Brien'); drop table people; --";
    DECIMAL balance;
    ASSERT_TRUE(DecimalFromText("-12.34", balance));
    // The five placeholders are bound in order, and the Null parameter stores SQL NULL.
    AdoRecordsetPtr none = Run("insert into people values (?, ?, ?, ?, ?)",
                               {VariantValue::Text(hostile), VariantValue::Bytes({0, 1, 0xFE}),
                                VariantValue::Date(COleDateTime(2023, 12, 31, 23, 59, 58)),
                                VariantValue::Decimal(balance), VariantValue::Null()});
    EXPECT_EQ(none->GetState(), adStateClosed) << "a statement without rows gives a closed record set";
    AdoRecordsetPtr rows = Run("select * from people where name = ?", {VariantValue::Text(hostile)});
    ASSERT_FALSE(rows->GetEOF());
    EXPECT_EQ(rows->GetItem(VariantValue::Text("name")).GetValue(), VariantValue::Text(hostile));
    EXPECT_EQ(rows->GetItem(VariantValue::Text("photo")).GetValue(), VariantValue::Bytes({0, 1, 0xFE}));
    EXPECT_EQ(rows->GetItem(VariantValue::Text("seen")).GetValue(),
              VariantValue::Date(COleDateTime(2023, 12, 31, 23, 59, 58)));
    // The decimal is compared as text, so -12.34 must come back with scale 2.
    EXPECT_EQ(DecimalToText(rows->GetItem(VariantValue::Text("balance")).GetValue().GetDecimalData()),
              "-12.34");
    EXPECT_TRUE(rows->GetItem(VariantValue::Text("n")).GetValue().IsNull());
    // A select on people succeeding shows the table was not dropped.
    EXPECT_EQ(ErrorOf([&] { Run("select count(*) from people"); }), S_OK) << "the table is still there";
}

TEST_F(AdoOverSqlite, FailuresRaiseAndFillTheErrors)
{
    // The options value -1 is passed directly; the failure is E_FAIL, and the driver's messages
    // land in GetErrors, the last one starting with '[' and naming the table.
    EXPECT_EQ(ErrorOf([&] { m_connection->Execute("select * from missing_table", {}, -1); }), E_FAIL);
    std::vector<AdoError> errors = m_connection->GetErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().description.find("missing_table"), std::string::npos)
        << errors.back().description;
    EXPECT_EQ(errors.back().description.front(), '[');

    EXPECT_EQ(ErrorOf([&] { Run("select 1"); }), S_OK);
    EXPECT_TRUE(m_connection->GetErrors().empty()) << "a call clears the errors of the one before";

    // Opening an already open connection raises adErrObjectOpen; once closed, both Execute and
    // Close raise adErrObjectClosed.
    EXPECT_EQ(ErrorOf([&] { m_connection->Open("DSN=x", "", "", adOptionUnspecified); }), adErrObjectOpen);
    m_connection->Close();
    EXPECT_EQ(m_connection->GetState(), adStateClosed);
    EXPECT_EQ(ErrorOf([&] { m_connection->Execute("select 1", {}, -1); }), adErrObjectClosed);
    EXPECT_EQ(ErrorOf([&] { m_connection->Close(); }), adErrObjectClosed);
}

TEST(AdoConnection, OpenFailsWithTheDriversErrors)
{
    AdoConnectionPtr connection = CreateAdoConnection();
    EXPECT_EQ(connection->GetCommandTimeout(), 30);
    // The driver path does not exist, so Open fails, the state stays closed, and no error text may
    // repeat the PWD value.
    EXPECT_EQ(ErrorOf([&] { connection->Open("DRIVER=/nonexistent/libnone.so;PWD=secret", "", "", -1); }),
              E_FAIL);
    EXPECT_EQ(connection->GetState(), adStateClosed);
    ASSERT_FALSE(connection->GetErrors().empty());
    for (const AdoError& error : connection->GetErrors()) {
        EXPECT_EQ(error.description.find("secret"), std::string::npos) << error.description;
    }
}

TEST(AdoConnection, AsynchronousOpenEndsOpen)
{
    REELO_REQUIRE_SQLITE_ODBC();
    AdoConnectionPtr connection = CreateAdoConnection();
    connection->Open(reelo::test::FreshSqliteConnectionString(), "", "", adAsyncConnect);
    // adAsyncConnect returns before the connection is made; the state is polled until it leaves
    // adStateConnecting and must then be adStateOpen.
    ASSERT_TRUE(AdoWaitFor([&] { return connection->GetState() != adStateConnecting; }));
    EXPECT_EQ(connection->GetState(), adStateOpen);
    AdoRecordsetPtr rows = connection->Execute("select 1 as one", {}, adOptionUnspecified);
    EXPECT_EQ(rows->GetItem(VariantValue::Text("one")).GetValue(), VariantValue::I4(1));
}

// A long statement run asynchronously ends, cancelled, with a closed record set and the errors.
TEST(AdoConnection, CancelStopsAnAsynchronousStatement)
{
    REELO_REQUIRE_SQLITE_ODBC();
    AdoConnectionPtr connection = CreateAdoConnection();
    connection->Open(reelo::test::FreshSqliteConnectionString(), "", "", adOptionUnspecified);
    // The recursive count up to 2000000000 runs long enough to be cancelled; adAsyncExecute hands
    // back the record set at once.
    AdoRecordsetPtr rows = connection->Execute(
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000000000) "
        "select count(*) from c",
        {}, adAsyncExecute);
    // The cancel is repeated until it lands while the statement runs.
    ASSERT_TRUE(AdoWaitFor([&] {
        connection->Cancel();
        // The state is a bit mask, so the wait ends once the adStateExecuting bit clears.
        return (connection->GetState() & adStateExecuting) == 0;
    }));
    EXPECT_EQ(rows->GetState(), adStateClosed);
    EXPECT_FALSE(connection->GetErrors().empty());
    EXPECT_EQ(connection->GetState(), adStateOpen) << "the connection stays usable";
    AdoRecordsetPtr next = connection->Execute("select 2 as two", {}, adAsyncExecute);
    // Reading a field of an asynchronous result blocks until the statement has finished, then
    // yields 2.
    EXPECT_EQ(next->GetItem(VariantValue::Text("two")).GetValue(), VariantValue::I4(2))
        << "waits for the end";
}

} // namespace
