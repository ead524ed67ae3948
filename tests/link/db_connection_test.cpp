/*
 * Tests the database connection class through a fake ADO client supplied by a factory. The fake's
 * shared state counts opens, closes and cancels, records executed SQL, scripts failures and
 * errors, and can hold a named statement at a gate until the test opens it. The cases cover failed
 * opens and statements, closing after a failure and reopening on the next call, settings and error
 * text, cancel events, serialising concurrent statements, and the background script queue: order,
 * size limit, stopping, and a worker that cannot start. Logged events come from the fixture's
 * capture, and two tests use a real ODBC driver when one is present.
 */
#include "link/db_connection.h"

#include "core/language_module.h"
#include "core/language_texts.h"
#include "core/settings_key.h"
#include "link/db_connection_strings.h"
#include "link/record_set_readers.h"
#include "platform/db/connection_string.h"
#include "platform/win32/thread.h"
#include "tests/link/database_test_fixture.h"
#include "tests/link/fake_ado_connection.h"
#include "tests/platform/sqlite_odbc_database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::FakeAdoConnection;

class DBConnectionTest : public reelo::test::DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        m_fake = std::make_shared<FakeAdoConnection::Shared>();
    }

    // Each open gets a new fake client, but all of them share m_fake, so counts span reopens. The
    // first constructor argument is the quiet flag.
    std::unique_ptr<CDBConnection> MakeConnection(BOOL quiet = FALSE)
    {
        auto connection = std::make_unique<CDBConnection>(quiet, 0, FALSE);
        connection->SetClientFactory(
            [shared = m_fake] { return std::make_shared<FakeAdoConnection>(shared); });
        return connection;
    }

    // Copies under the fake's lock, because a worker thread may still be appending.
    std::vector<std::string> Executed()
    {
        std::lock_guard<std::mutex> guard(m_fake->lock);
        return m_fake->executed;
    }

    std::shared_ptr<FakeAdoConnection::Shared> m_fake;
};

TEST_F(DBConnectionTest, WithoutAServerExecuteFailsReportsOnceAndStaysClosed)
{
    // Every open fails, so Execute has no connection and returns null.
    m_fake->openFails = true;
    auto connection = MakeConnection();
    EXPECT_EQ(connection->Execute("select 1", adOptionUnspecified, nullptr), nullptr);
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_EQ(connection->Execute("select 1", adOptionUnspecified, nullptr), nullptr);
    EXPECT_EQ(m_fake->opens, 2) << "each call tries a fresh connection";
    // Both failures log the same text. The fixture's fixed clock keeps the repeat inside the
    // suppression window, so only one event remains.
    ASSERT_EQ(Events().size(), 1u) << "the repeat is suppressed";
    EXPECT_NE(Events()[0].find("server not found"), std::string::npos) << Events()[0];
    EXPECT_EQ(connection->FormatErrors(), CString()) << "the failed connection object is released";

    auto quiet = MakeConnection(TRUE);
    // Forgetting recent events means any event here would be logged anew. The one event left is
    // the earlier one, so the quiet connection added none.
    ForgetRecentEvents();
    EXPECT_EQ(quiet->Execute("select 1", adOptionUnspecified, nullptr), nullptr);
    EXPECT_EQ(Events().size(), 1u) << "a quiet connection reports nothing";
}

// The real client against a port where no SQL Server listens: the FreeTDS form of the recorder's
// string is tried and fails; the event never carries the password.
TEST_F(DBConnectionTest, WithoutASqlServerTheFreeTdsOpenFailsWithoutLoggingThePassword)
{
    if (platform::db::FindOdbcDriverLibrary("libtdsodbc.so").empty()) {
        GTEST_SKIP() << "the FreeTDS ODBC driver (libtdsodbc.so, package tdsodbc) is missing";
    }
    // Points the driver at port 1 on the loopback, where the test expects no server.
    CSettingsKey port(0);
    ASSERT_TRUE(port.OpenPath(kSqlServerPortKeyPath, nullptr, 0, KEY_ALL_ACCESS));
    ASSERT_EQ(port.WriteString(kSqlServerPortValue, "1"), ERROR_SUCCESS);
    CSettingsKey root(0);
    // The password holds a semicolon and the word "secret", so the event text can be searched for
    // it.
    ASSERT_EQ(root.WriteEncryptedString("DBPasswordNovik", "Uq7;zz-secret"), ERROR_SUCCESS);
    CDBConnection connection(FALSE, 0, FALSE);
    // The connection string does hold the password, so the final check shows that the logged event
    // leaves it out.
    EXPECT_NE(std::string(connection.GetConnectionString()).find("Uq7;zz-secret"), std::string::npos);
    EXPECT_EQ(connection.Execute("select 1", adOptionUnspecified, nullptr), nullptr);
    EXPECT_FALSE(connection.IsConnected());
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(EventsWith("secret"), 0u) << Events()[0];
}

TEST_F(DBConnectionTest, AFailedStatementClosesAndTheNextOneReopens)
{
    // The handler returns null for "bad", and the connection takes that as a failed statement.
    m_fake->handler = [](const std::string& sql, const std::vector<VariantValue>&) -> AdoRecordsetPtr {
        return sql == "bad" ? nullptr : std::make_shared<AdoRecordset>();
    };
    auto connection = MakeConnection();
    EXPECT_NE(connection->Execute("good", adOptionUnspecified, nullptr), nullptr);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(connection->Execute("bad", adOptionUnspecified, nullptr), nullptr);
    EXPECT_FALSE(connection->IsConnected());
    // The failure closes once, and the next good statement opens again, making two opens in all.
    EXPECT_EQ(m_fake->closes, 1);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_NE(Events()[0].find("bad\r\n\r\n"), std::string::npos) << "the SQL text, then the errors";
    EXPECT_NE(Events()[0].find("statement failed"), std::string::npos);
    EXPECT_NE(connection->Execute("good", adOptionUnspecified, nullptr), nullptr);
    EXPECT_EQ(m_fake->opens, 2);
}

TEST_F(DBConnectionTest, SettingsConnectionStringAndErrors)
{
    auto connection = MakeConnection();
    EXPECT_EQ(connection->GetConnectionString(), GetRecorderDBConnectionString(FALSE));
    // An empty string is ignored, so the default recorder string stays.
    connection->SetConnectionString("");
    EXPECT_EQ(connection->GetConnectionString(), GetRecorderDBConnectionString(FALSE)) << "empty is ignored";
    connection->SetConnectionString("DSN=recorder");
    // -1 means no timeout has been set yet. The first open adopts the fake connection's own 30.
    EXPECT_EQ(connection->GetCommandTimeout(), -1);
    ASSERT_TRUE(connection->Open(nullptr));
    EXPECT_EQ(m_fake->lastConnectionString, "DSN=recorder");
    EXPECT_EQ(connection->GetCommandTimeout(), 30) << "the first open takes the connection's own";

    auto preset = MakeConnection();
    // A timeout set before the open is passed to the client on open, as putTimeout shows.
    preset->SetCommandTimeout(5);
    EXPECT_EQ(preset->GetCommandTimeout(), 5);
    ASSERT_TRUE(preset->Open(nullptr));
    EXPECT_EQ(m_fake->putTimeout, 5);

    // Two scripted errors. FormatErrors lists each on its own line under the localised heading,
    // and the first code appears as 80004005, unsigned hexadecimal.
    m_fake->errors = {{static_cast<LONG>(0x80004005u), "first"}, {5, "second"}};
    const CString heading = LoadLangString(TextId::DatabaseError);
    EXPECT_EQ(heading, "Database Error") << "the English default, never the library-failure text";
    EXPECT_EQ(preset->FormatErrors(), heading + ": 80004005 - first\r\n" + heading + ": 5 - second\r\n");
    // Close drops the client, so there are no errors left to format.
    preset->Close();
    EXPECT_FALSE(preset->IsConnected());
    EXPECT_EQ(preset->FormatErrors(), CString());
}

TEST_F(DBConnectionTest, ASignalledCancelEventStopsOpenAndExecute)
{
    // A manual-reset event created signalled, so any wait on it ends at once.
    HANDLE cancel = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    // The fake's async open never completes, so only the cancel event can end Open. That must
    // cancel the client once and log nothing.
    m_fake->asyncOpenHangs = true;
    auto connection = MakeConnection();
    EXPECT_FALSE(connection->Open(cancel));
    EXPECT_EQ(m_fake->cancels, 1);
    EXPECT_FALSE(connection->IsConnected());
    EXPECT_TRUE(Events().empty()) << "a cancelled open is no failure";

    m_fake->asyncOpenHangs = false;
    m_fake->asyncExecuteHangs = true;
    EXPECT_TRUE(connection->Open(cancel)) << "an open that ends at once is not cancelled";
    // With adAsyncExecute the hanging statement is cancelled, which is the second cancel, and
    // Execute still returns a non-null result.
    EXPECT_NE(connection->Execute("long", adAsyncExecute, cancel), nullptr);
    EXPECT_EQ(m_fake->cancels, 2);
    EXPECT_NE(connection->Execute("plain", adOptionUnspecified, cancel), nullptr)
        << "unspecified is not async";
    EXPECT_EQ(m_fake->cancels, 2);
    CloseHandle(cancel);
}

// A failing statement on one thread waits for another thread's running statement before it closes
// the connection.
TEST_F(DBConnectionTest, ExecutionsOnOneConnectionAreSerialised)
{
    m_fake->handler = [](const std::string& sql, const std::vector<VariantValue>&) -> AdoRecordsetPtr {
        return sql == "bad" ? nullptr : std::make_shared<AdoRecordset>();
    };
    // Holds "slow" at the fake's gate, so it is still running when "bad" is issued.
    m_fake->gatedSql = "slow";
    m_fake->gateOpen = false;
    auto connection = MakeConnection();
    ASSERT_TRUE(connection->Open(nullptr));
    std::thread slow([&] { EXPECT_NE(connection->Execute("slow", adOptionUnspecified, nullptr), nullptr); });
    // Starts "bad" only after "slow" has reached the gate, which fixes the order as slow, then
    // bad.
    ASSERT_TRUE(m_fake->WaitFor([&] { return m_fake->gateArrivals == 1; }));
    std::atomic<bool> badDone{false};
    std::thread bad([&] {
        EXPECT_EQ(connection->Execute("bad", adOptionUnspecified, nullptr), nullptr);
        badDone = true;
        m_fake->changed.notify_all();
    });
    {
        // The failing call must not get through while "slow" runs: give it every chance to (a
        // bounded wait that a correct connection always sits out).
        std::unique_lock<std::mutex> guard(m_fake->lock);
        // If statements were not serialised, "bad" would finish here and close the connection
        // under "slow"; closedWhileRunning records any such close.
        m_fake->changed.wait_for(guard, std::chrono::milliseconds(300), [&] { return badDone.load(); });
    }
    m_fake->OpenGate();
    slow.join();
    bad.join();
    EXPECT_FALSE(m_fake->closedWhileRunning);
    EXPECT_EQ(Executed(), (std::vector<std::string>{"slow", "bad"}));
}

TEST_F(DBConnectionTest, QueuedScriptsRunInOrderAndMaximumZeroNeverDrops)
{
    m_fake->gatedSql = "gate";
    m_fake->gateOpen = false;
    std::vector<std::string> expected = {"gate"};
    {
        auto connection = MakeConnection();
        // Maximum 0 sets no limit, so all 1500 scripts queue behind the gated one, which is
        // already off the queue.
        connection->AsyncExecute("gate", 0);
        ASSERT_TRUE(m_fake->WaitFor([&] { return m_fake->gateArrivals == 1; }));
        for (int i = 0; i < 1500; ++i) {
            expected.push_back("insert " + std::to_string(i));
            connection->AsyncExecute(expected.back().c_str(), 0);
        }
        EXPECT_EQ(connection->GetQueueLength(), 1500u);
        // Opening the gate before the scope ends lets the worker continue, and the destructor then
        // waits for the rest of the queue.
        m_fake->OpenGate();
    }
    EXPECT_EQ(Executed(), expected) << "the destructor drains the queue";
    EXPECT_TRUE(Events().empty());
}

TEST_F(DBConnectionTest, AFullQueueDropsTheNewScriptAfterAboutASecond)
{
    m_fake->gatedSql = "gate";
    m_fake->gateOpen = false;
    {
        auto connection = MakeConnection();
        // Limit 3: the running gate script is off the queue, so a, b and c fill it. "dropped"
        // finds no room and, after a wait, is discarded with one event.
        connection->AsyncExecute("gate", 3);
        ASSERT_TRUE(m_fake->WaitFor([&] { return m_fake->gateArrivals == 1; }));
        for (const char* script : {"a", "b", "c"}) {
            connection->AsyncExecute(script, 3);
        }
        connection->AsyncExecute("dropped", 3);
        EXPECT_EQ(connection->GetQueueLength(), 3u);
        ASSERT_EQ(Events().size(), 1u);
        EXPECT_NE(Events()[0].find(CDBConnection::kDropText), std::string::npos) << Events()[0];
        EXPECT_EQ(EventsWith("dropped"), 0u) << "the script's text is not logged";
        m_fake->OpenGate();
    }
    EXPECT_EQ(Executed(), (std::vector<std::string>{"gate", "a", "b", "c"}));
}

// Stopping runs what was queued until a script fails; the rest is discarded, each reported.
TEST_F(DBConnectionTest, AFailureWhileStoppingDiscardsTheRestOfTheQueue)
{
    m_fake->handler = [](const std::string& sql, const std::vector<VariantValue>&) -> AdoRecordsetPtr {
        return sql == "bad" ? nullptr : std::make_shared<AdoRecordset>();
    };
    m_fake->gatedSql = "gate";
    m_fake->gateOpen = false;
    auto connection = MakeConnection();
    connection->AsyncExecute("gate", 1000);
    ASSERT_TRUE(m_fake->WaitFor([&] { return m_fake->gateArrivals == 1; }));
    for (const char* script : {"ok1", "bad", "ok2", "ok3"}) {
        connection->AsyncExecute(script, 1000);
    }
    // Waiting on this event shows that StopWorker has begun before the gate opens.
    HANDLE stopEvent = connection->GetWorkerStopEvent();
    ASSERT_NE(stopEvent, nullptr);
    std::thread stopper([&] { connection->StopWorker(); });
    ASSERT_EQ(WaitForSingleObject(stopEvent, 60000), WAIT_OBJECT_0);
    m_fake->OpenGate();
    stopper.join();
    // ok1 runs and bad fails. ok2 and ok3 are discarded without running, each logged with its SQL
    // text followed by a blank line.
    EXPECT_EQ(Executed(), (std::vector<std::string>{"gate", "ok1", "bad"}));
    EXPECT_EQ(connection->GetQueueLength(), 0u);
    EXPECT_EQ(EventsWith("ok2\r\n\r\n"), 1u);
    EXPECT_EQ(EventsWith("ok3\r\n\r\n"), 1u);
}

TEST_F(DBConnectionTest, AWorkerThatCannotStartLeavesTheScriptQueued)
{
    {
        auto connection = MakeConnection();
        // Thread creation fails for this call only. The script stays queued and no worker stop
        // event exists yet.
        platform::win32::SetThreadCreationFailure(ERROR_NOT_ENOUGH_MEMORY);
        connection->AsyncExecute("first", 1000);
        platform::win32::SetThreadCreationFailure(ERROR_SUCCESS);
        EXPECT_EQ(connection->GetQueueLength(), 1u);
        EXPECT_EQ(connection->GetWorkerStopEvent(), nullptr);
        // This call starts a worker, which runs both queued scripts in order.
        connection->AsyncExecute("second", 1000);
    }
    EXPECT_EQ(Executed(), (std::vector<std::string>{"first", "second"}));
}

// End to end over SQLite: the queue inserts (outside text as parameters), the readers read back.
TEST_F(DBConnectionTest, ScriptQueueWritesAndReadersReadBackOverSqlite)
{
    REELO_REQUIRE_SQLITE_ODBC();
    const std::string database = reelo::test::FreshSqliteConnectionString();
    {
        CDBConnection connection(FALSE, 0, FALSE);
        connection.SetConnectionString(database.c_str());
        ASSERT_NE(connection.Execute("create table log (n integer, note varchar(80))", adOptionUnspecified,
                                     nullptr),
                  nullptr);
        for (int i = 0; i < 40; ++i) {
            // Each note holds a quote and SQL text, and passed as a parameter it must be stored
            // verbatim.
            std::string note = "it's #" + std::to_string(i) + "'); drop table log; --";
            connection.AsyncExecute("insert into log values (?, ?)",
                                    {VariantValue::I4(i), VariantValue::Text(note)}, 1000);
        }
        // The literal path instead doubles the quotes with EscapeSQLQuotes before splicing the
        // value into the statement.
        CString literal = "fixed 'name'";
        EscapeSQLQuotes(literal);
        connection.AsyncExecute("insert into log values (40, '" + literal + "')", 1000);
    }
    // The writer's destructor has drained its queue, so all 41 rows exist before a second
    // connection reads them.
    CDBConnection reader(FALSE, 0, FALSE);
    reader.SetConnectionString(database.c_str());
    AdoRecordsetPtr rows =
        reader.Execute("select n, note from log order by rowid", adOptionUnspecified, nullptr);
    int expected = 0;
    // Reads rows in insertion order until the record set stops being readable: 40 parameter rows,
    // then the literal row.
    while (IsRecordsetReadable(rows)) {
        EXPECT_EQ(GetFieldLong("n", rows), expected);
        std::string note =
            expected < 40 ? "it's #" + std::to_string(expected) + "'); drop table log; --" : "fixed 'name'";
        EXPECT_EQ(std::string(GetFieldString("note", rows)), note);
        rows->MoveNext();
        ++expected;
    }
    EXPECT_EQ(expected, 41);
    EXPECT_TRUE(Events().empty()) << Events().front();
}

} // namespace
