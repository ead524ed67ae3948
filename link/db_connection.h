// CDBConnection: the gateway to one of the recorder's four databases, with a queue of SQL scripts
// that a worker thread runs one after another so that callers that only write never wait.
//
// Nothing raises to the caller: results are false, null or the stored value, and every failure
// is written to the event log (category 3, a repeat of the same text suppressed for 60 s) unless
// the connection is quiet. A failed execution closes the connection; the next one opens it anew.
// The event texts name the failing SQL text and the driver's errors, never the connection string.
//
// Outside text goes into statements as parameters ('?' markers with values), never spliced into
// the SQL text.
//
// Locks: executions are serialised by the execution lock (held through open, statement and the
// close after a failure), so that a failure on one thread never closes the connection under
// another thread's running statement; the connection lock guards the connection object, the flag,
// the queue, the queue event and the worker. The execution lock is always taken before the
// connection lock; the queue operations take only the connection lock, so queueing never waits for
// a running statement.
#pragma once

#include "core/nthread.h"
#include "platform/db/ado.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Whether a record set is given, open and not at its end. A failing call raises its _com_error.
BOOL IsRecordsetReadable(const AdoRecordsetPtr& recordset);

class CDBConnection {
public:
    // The drop report of a full queue.
    static constexpr char kDropText[] =
        "AsyncExecute: Begin to drop scripts because max queue length is reached";

    // quiet: failures are not reported. databaseKind: 1 point of sale, 2 audit, 3 video analytics,
    // any other the recorder database. passwordFromUserName: see GetDBConnectionString. Nothing
    // is opened yet.
    CDBConnection(BOOL quiet, int databaseKind, BOOL passwordFromUserName);
    CDBConnection(const CDBConnection&) = delete;
    CDBConnection& operator=(const CDBConnection&) = delete;
    // Stops the worker (the scripts queued before run first, until one fails), then closes.
    virtual ~CDBConnection();

    // Opens the connection; true when connected. With a cancel event the open runs asynchronously
    // and a signalled event cancels it (false).
    BOOL Open(HANDLE cancelEvent);
    // Closes and releases the connection object.
    void Close();

    // Runs the text and returns its record set (closed for a statement without rows), or null on
    // any failure, after which the connection is closed. With adAsyncExecute in options and a
    // cancel event, the statement is cancelled when the event is signalled (or a wait fails) while
    // it runs; the calling thread's window messages are dispatched meanwhile.
    AdoRecordsetPtr Execute(LPCSTR sql, LONG options, HANDLE cancelEvent);
    // The same with values for the text's '?' markers, in order.
    AdoRecordsetPtr Execute(LPCSTR sql, const std::vector<VariantValue>& parameters, LONG options,
                            HANDLE cancelEvent);

    // Queues the text for the worker and returns at once. When maximum is above 0 and that many
    // scripts wait, waits about one second for room, then drops the script with a report.
    void AsyncExecute(LPCSTR sql, int maximum);
    void AsyncExecute(LPCSTR sql, std::vector<VariantValue> parameters, int maximum);

    // The connection object's command time-out when one exists, else the stored one.
    LONG GetCommandTimeout();
    void SetCommandTimeout(LONG seconds);
    BOOL IsConnected();
    CString GetConnectionString();
    // Replaces the connection string; an empty text is ignored.
    void SetConnectionString(LPCSTR text);
    // "<text 10629>: <number in hex> - <description>\r\n" per error of the connection object; empty
    // without one.
    CString FormatErrors();

    // Ends the worker: closes the queue event and waits for the worker's drain.
    void StopWorker();

    // The client the connection objects come from (CreateAdoConnection unless set); for stand-in
    // clients. Set before the first open.
    using ClientFactory = std::function<AdoConnectionPtr()>;
    void SetClientFactory(ClientFactory factory);

    // The number of scripts waiting.
    size_t GetQueueLength();
    // The worker's stop event, or null without a worker; for tests that act while a stop is under way.
    HANDLE GetWorkerStopEvent();

private:
    struct QueuedScript {
        CString sql;
        std::vector<VariantValue> parameters;
    };

    static DWORD WINAPI RunScriptQueue(LPVOID parameter);
    void RunScripts();
    bool TakeOldestScript(QueuedScript& script);
    // Removes every queued script, reporting each unless quiet.
    void DiscardQueue();

    short m_category = 3;
    BOOL m_quiet;
    std::unique_ptr<NThread> m_worker;
    BOOL m_connected = FALSE;
    AdoConnectionPtr m_connection;
    CRITICAL_SECTION m_lock;
    std::recursive_mutex m_executeLock;
    std::deque<QueuedScript> m_queue;
    HANDLE m_queueEvent = nullptr;
    CString m_connectionString;
    LONG m_commandTimeout = -1;
    ClientFactory m_clientFactory;
};
