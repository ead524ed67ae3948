// A fresh SQLite database reached through the SQLite ODBC driver, named by the path of its
// library so that no driver registration is needed.
#pragma once

#include "platform/db/connection_string.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace reelo::test {

// The SQLite 3 ODBC driver's library, or empty when it is not installed.
inline std::string SqliteOdbcDriver()
{
    return platform::db::FindOdbcDriverLibrary("libsqlite3odbc.so");
}

// The ODBC connection string of a new, empty database file in a scratch folder of its own.
inline std::string FreshSqliteConnectionString()
{
    const std::string folder = UniqueScratchSubfolder("sqlite-");
    return "DRIVER=" + platform::db::QuoteOdbcValue(SqliteOdbcDriver()) +
           ";Database=" + platform::db::QuoteOdbcValue(folder + "/test.db") + ";Timeout=100000";
}

} // namespace reelo::test

// Skips the test when the SQLite ODBC driver is missing.
#define REELO_REQUIRE_SQLITE_ODBC()                                                                          \
    do {                                                                                                     \
        if (reelo::test::SqliteOdbcDriver().empty()) {                                                       \
            GTEST_SKIP() << "the SQLite ODBC driver (libsqlite3odbc.so, package libsqliteodbc) is missing";  \
        }                                                                                                    \
    } while (false)
