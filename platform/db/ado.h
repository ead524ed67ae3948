// The subset of ADO (ActiveX Data Objects) that the recorder's database code uses: a connection
// (open with a connection string, execute, cancel, close, command time-out, errors) and record sets
// whose fields are read by name or position as variants. Calls raise _com_error on failure, as the
// compiler's COM support wrappers of ADO do.
//
// AdoConnection is the interface; CreateAdoConnection makes the one over unixODBC. Connection
// strings of the SQL Server OLE DB provider ("PROVIDER=SQLOLEDB;...") are translated to the
// FreeTDS ODBC driver (connection_string.h); any other string is an ODBC connection string and is
// passed through. Other clients (test stand-ins) implement AdoConnection themselves.
//
// Record sets are read whole when the statement has run (a static, client-side cursor): moving
// through one never touches the connection again, and it outlives its connection.
#pragma once

#include "platform/db/variant.h"
#include "platform/win32/bstr.h"
#include "platform/win32/win_types.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ObjectStateEnum.
inline constexpr LONG adStateClosed = 0;
inline constexpr LONG adStateOpen = 1;
inline constexpr LONG adStateConnecting = 2;
inline constexpr LONG adStateExecuting = 4;
inline constexpr LONG adStateFetching = 8;

// Options of Open and Execute.
inline constexpr LONG adOptionUnspecified = -1;
inline constexpr LONG adAsyncConnect = 0x10;
inline constexpr LONG adAsyncExecute = 0x10;
inline constexpr LONG adExecuteNoRecords = 0x80;

// DataTypeEnum: the field types.
enum DataTypeEnum : LONG {
    adEmpty = 0,
    adSmallInt = 2,
    adInteger = 3,
    adSingle = 4,
    adDouble = 5,
    adCurrency = 6,
    adDate = 7,
    adBSTR = 8,
    adBoolean = 11,
    adVariant = 12,
    adDecimal = 14,
    adTinyInt = 16,
    adUnsignedTinyInt = 17,
    adBigInt = 20,
    adGUID = 72,
    adBinary = 128,
    adChar = 129,
    adWChar = 130,
    adNumeric = 131,
    adDBDate = 133,
    adDBTime = 134,
    adDBTimeStamp = 135,
    adVarChar = 200,
    adLongVarChar = 201,
    adVarWChar = 202,
    adLongVarWChar = 203,
    adVarBinary = 204,
    adLongVarBinary = 205,
};

// ErrorValueEnum: the HRESULTs of ADO's own errors.
#define adErrItemNotFound static_cast<HRESULT>(0x800A0CC1u)
#define adErrNoCurrentRecord static_cast<HRESULT>(0x800A0BCDu)
#define adErrObjectClosed static_cast<HRESULT>(0x800A0E78u)
#define adErrObjectOpen static_cast<HRESULT>(0x800A0E79u)
#define adErrOperationCancelled static_cast<HRESULT>(0x800A0E7Fu)
#define adErrStillConnecting static_cast<HRESULT>(0x800A0E7Au)
#define adErrStillExecuting static_cast<HRESULT>(0x800A0E7Bu)

// COM initialisation has nothing to set up here; the calls succeed and do nothing.
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// One entry of a connection's Errors collection.
struct AdoError {
    LONG number = 0;         // the provider's error number
    std::string description; // the provider's text
};

// One column of a record set.
struct AdoFieldInfo {
    std::string name;
    DataTypeEnum type = adEmpty;
};

class AdoRecordset;

// A field of the record set's current row; a light handle that refers to its record set.
class AdoField {
public:
    AdoField(const AdoRecordset& recordset, size_t column) noexcept
        : m_recordset(&recordset), m_column(column)
    {
    }

    std::string GetName() const;
    DataTypeEnum GetType() const;
    // The value in the current row; adErrNoCurrentRecord at the end, adErrObjectClosed when closed.
    VariantValue GetValue() const;

private:
    const AdoRecordset* m_recordset;
    size_t m_column;
};

// A record set with its rows held in memory. A record set of an asynchronous execution is pending
// until the statement ends: GetState reports adStateExecuting meanwhile and every other call waits
// for the end.
class AdoRecordset {
public:
    // An open record set of the rows (each row holds one value per column).
    AdoRecordset(std::vector<AdoFieldInfo> columns, std::vector<std::vector<VariantValue>> rows);
    // A closed record set (a statement that returned no rows).
    AdoRecordset();
    AdoRecordset(const AdoRecordset&) = delete;
    AdoRecordset& operator=(const AdoRecordset&) = delete;

    LONG GetState() const;
    // True past the last row (at once for no rows); adErrObjectClosed when closed.
    bool GetEOF() const;
    void MoveNext();
    void Close();

    LONG GetFieldCount() const;
    // The field by name (ignoring case) or by position (any integer type); adErrItemNotFound when
    // there is none, adErrObjectClosed when closed.
    AdoField GetItem(const VariantValue& key) const;

    // For the clients that run statements: a record set that is pending until Complete.
    static std::shared_ptr<AdoRecordset> MakePending();
    // Ends the pending state with rows (open) or without (closed).
    void Complete(bool open, std::vector<AdoFieldInfo> columns, std::vector<std::vector<VariantValue>> rows);

private:
    friend class AdoField;
    void WaitReady(std::unique_lock<std::mutex>& lock) const;
    void RequireOpen() const;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_ready;
    bool m_pending = false;
    bool m_open = false;
    std::vector<AdoFieldInfo> m_columns;
    std::vector<std::vector<VariantValue>> m_rows;
    size_t m_position = 0;
};

using AdoRecordsetPtr = std::shared_ptr<AdoRecordset>;

// ADO's _Connection. Every call may raise _com_error; a failed call also fills GetErrors.
class AdoConnection {
public:
    virtual ~AdoConnection() = default;

    // Opens with the connection string; user and password, when not empty, are added to it.
    // adAsyncConnect returns at once with the state adStateConnecting until the open ends.
    virtual void Open(const std::string& connectionString, const std::string& user,
                      const std::string& password, LONG options) = 0;
    virtual LONG GetState() = 0;
    // Stops an asynchronous open or a running statement.
    virtual void Cancel() = 0;
    // Runs the SQL text with the parameters bound in order to its '?' markers. With adAsyncExecute
    // the record set is returned pending and the connection's state includes adStateExecuting until
    // the statement ends (a failed statement leaves the record set closed and the errors filled).
    virtual AdoRecordsetPtr Execute(const std::string& sql, const std::vector<VariantValue>& parameters,
                                    LONG options) = 0;
    virtual void Close() = 0;
    virtual LONG GetCommandTimeout() = 0;
    virtual void PutCommandTimeout(LONG seconds) = 0;
    // The errors of the last failed call, oldest first.
    virtual std::vector<AdoError> GetErrors() = 0;
};

using AdoConnectionPtr = std::shared_ptr<AdoConnection>;

// The connection over unixODBC, not yet opened; command time-out 30 s, login time-out 15 s.
AdoConnectionPtr CreateAdoConnection();
