// One ODBC connection (environment, connection and the running statement's handles), with plain
// C++ types only: the ODBC headers define Windows-like type names of their own, so they stay inside
// odbc_session.cpp and never meet platform/win32/win_types.h in one translation unit.
//
// Connect and Execute run on the calling thread and block; Cancel may be called from any other
// thread while either runs and makes a running statement end with an error ("HY008").
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::db::odbc {

// One diagnostic record of the driver or the driver manager.
struct Diagnostic {
    std::string state; // the five-character SQLSTATE
    long nativeError = 0;
    std::string message;
};

// A calendar time as the driver delivers it.
struct Timestamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t fraction = 0; // nanoseconds
};

// What a value travels as between this layer and the driver.
enum class CellKind {
    Null,
    Integer,   // int64
    Real,      // double
    Text,      // text (decimal and numeric values too, in the driver's plain notation)
    Binary,    // bytes
    Timestamp, // timestamp
};

struct Cell {
    CellKind kind = CellKind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    Timestamp timestamp;
};

// A column of a result set.
enum class ColumnClass { Integer, Real, Decimal, Text, Binary, Timestamp, Bit, Other };

struct Column {
    std::string name;
    std::string typeName; // the data source's name of the type ("int", "money", "blob" ...)
    int sqlType = 0;      // the ODBC SQL type
    ColumnClass columnClass = ColumnClass::Other;
    uint64_t size = 0;
    int decimals = 0;
};

struct ResultSet {
    bool hasRows = false; // false for a statement that produced no result set
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects with an ODBC connection string; loginTimeoutSeconds 0 leaves the driver's default.
    bool Connect(const std::string& connectionString, unsigned loginTimeoutSeconds,
                 std::vector<Diagnostic>& diagnostics);
    bool IsConnected() const;
    void Disconnect();

    // Runs the statement with the parameters bound in order to its '?' markers, and reads the
    // first result set (whole) into result. timeoutSeconds 0: no query time-out.
    bool Execute(const std::string& sql, const std::vector<Cell>& parameters, unsigned timeoutSeconds,
                 ResultSet& result, std::vector<Diagnostic>& diagnostics);

    // Asks the running statement to stop; a statement that has not started yet since the last
    // ClearCancel fails at once instead.
    void Cancel();
    void ClearCancel();

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
    mutable std::mutex m_statementLock; // guards the running statement's handle for Cancel
    bool m_cancelRequested = false;     // guarded by m_statementLock
};

} // namespace platform::db::odbc
