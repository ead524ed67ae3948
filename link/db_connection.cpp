/*
 * Shares one database client connection between threads: Open, Close and Execute serialise on a
 * recursive execution lock, while the critical section guards the connection pointer, flags,
 * settings and script queue. Execute opens on demand and closes the connection after any failure,
 * so the next call reconnects. AsyncExecute appends scripts to a queue that a lazily started
 * worker thread runs one at a time through Execute, woken by a manual-reset queue event.
 * StopWorker ends that thread, and the destructor calls it before Close so queued scripts can
 * still use the connection. Failures are reported unless the connection was built quiet.
 */
#include "link/db_connection.h"

#include "core/event_log.h"
#include "core/language_module.h"
#include "core/language_texts.h"
#include "core/message_pump.h"
#include "core/scoped_lock.h"
#include "link/db_connection_strings.h"
#include "link/vfs.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/last_error.h"
#include "platform/win32/thread.h"

namespace {

// Repeats of the same report within this time are suppressed.
constexpr int kRepeatSeconds = 60;
// Waits of the asynchronous open and execute, and of a full queue.
constexpr DWORD kCancelPollMilliseconds = 500;
// With the 10 ms sleep below, a full queue is waited on for about 100 × 10 = 1000 ms before the
// new script is dropped.
constexpr int kFullQueueRounds = 100;
constexpr DWORD kFullQueueSleepMilliseconds = 10;

// In ADO adOptionUnspecified is -1, which has every bit set, so without the first test it would
// seem to carry every option.
bool HasOption(LONG options, LONG option)
{
    return options != adOptionUnspecified && (options & option) != 0;
}

// The description of the client's last error, as COM's error object would carry it.
std::string LastDescription(const AdoConnectionPtr& connection)
{
    if (!connection) {
        return {};
    }
    try {
        std::vector<AdoError> errors = connection->GetErrors();
        // Only the last entry of the error collection is used; an empty collection or any
        // exception while reading it gives the empty text.
        return errors.empty() ? std::string() : errors.back().description;
    } catch (...) {
        return {};
    }
}

// Reports an MFC exception caught by a connection, unless it is quiet; either way the exception is
// done with.
void ReportCaughtException(CException* exception, BOOL quiet, short category)
{
    if (!quiet) {
        ReportExceptionError(exception, static_cast<UINT>(category), kRepeatSeconds);
    } else {
        // A quiet connection still deletes the exception, as MFC requires of a catch that takes a
        // CException pointer.
        exception->Delete();
    }
}

// Reports a failure of no known kind by the last error, unless the connection is quiet.
void ReportUnknownFailure(BOOL quiet, short category)
{
    if (!quiet) {
        ReportWin32Error(GetLastError(), static_cast<UINT>(category), kRepeatSeconds);
    }
}

} // namespace

// FALSE for a null recordset, a closed one, or an open one already at EOF, so an open but empty
// result counts as unreadable.
BOOL IsRecordsetReadable(const AdoRecordsetPtr& recordset)
{
    if (!recordset) {
        return FALSE;
    }
    if ((recordset->GetState() & adStateOpen) == 0) {
        return FALSE;
    }
    return recordset->GetEOF() ? FALSE : TRUE;
}

CDBConnection::CDBConnection(BOOL quiet, int databaseKind, BOOL passwordFromUserName) : m_quiet(quiet)
{
    // The destructor's CoUninitialize balances this call, and COM requires both on the same
    // thread.
    CoInitialize(nullptr);
    m_connectionString = GetDBConnectionString(databaseKind, passwordFromUserName);
    InitializeCriticalSection(&m_lock);
}

CDBConnection::~CDBConnection()
{
    // The worker's final drain calls Execute and takes m_lock, so it is stopped before the
    // connection is closed and the critical section deleted.
    StopWorker();
    Close();
    DeleteCriticalSection(&m_lock);
    CoUninitialize();
}

void CDBConnection::SetClientFactory(ClientFactory factory)
{
    CScopedLock lock(&m_lock);
    // The factory is only consulted when Open finds no connection object; an existing one is kept.
    m_clientFactory = std::move(factory);
}

BOOL CDBConnection::Open(HANDLE cancelEvent)
{
    // Every method here takes the execution lock before m_lock; keeping that order is what
    // prevents the two locks from deadlocking.
    std::lock_guard<std::recursive_mutex> execution(m_executeLock);
    CScopedLock lock(&m_lock);
    // Cleared first so every exception path below returns FALSE.
    m_connected = FALSE;
    try {
        if (!m_connection) {
            AdoConnectionPtr connection = m_clientFactory ? m_clientFactory() : CreateAdoConnection();
            if (!connection) {
                // A null client takes the _com_error path below, reported as out of memory.
                _com_issue_error(E_OUTOFMEMORY);
            }
            m_connection = connection;
            // A negative stored timeout adopts the client's own value; any other stored value,
            // such as 30 set before the first Open, is pushed to the new client.
            if (m_commandTimeout < 0) {
                m_commandTimeout = connection->GetCommandTimeout();
            } else {
                connection->PutCommandTimeout(m_commandTimeout);
            }
        }
        // The connection string is read on every Open, so SetConnectionString takes effect at the
        // next reconnect.
        m_connection->Open(m_connectionString.ToStdString(), std::string(), std::string(),
                           cancelEvent != nullptr ? adAsyncConnect : adOptionUnspecified);
        bool cancelled = false;
        if (cancelEvent != nullptr) {
            // Polled every 500 ms while the state is connecting or busy; without a cancel event
            // the open is synchronous and no wait is needed.
            while (m_connection->GetState() >= adStateConnecting) {
                // Any result other than a timeout, including a failed wait, cancels the open.
                if (WaitForSingleObject(cancelEvent, kCancelPollMilliseconds) != WAIT_TIMEOUT) {
                    m_connection->Cancel();
                    cancelled = true;
                    break;
                }
            }
        }
        // An asynchronous open that failed ends closed: that is no connection either.
        m_connected = !cancelled && (m_connection->GetState() & adStateOpen) != 0;
        // A cancelled open is not reported; a silent failure is reported as E_FAIL with the
        // client's last description.
        if (!m_connected && !cancelled && !m_quiet) {
            ReportComError(E_FAIL, static_cast<UINT>(m_category), kRepeatSeconds, nullptr,
                           LastDescription(m_connection).c_str());
        }
    } catch (const _com_error& error) {
        if (!m_quiet) {
            std::string description = LastDescription(m_connection);
            ReportComError(error.Error(), static_cast<UINT>(m_category), kRepeatSeconds, nullptr,
                           description.empty() ? nullptr : description.c_str());
        }
    } catch (CException* exception) {
        ReportCaughtException(exception, m_quiet, m_category);
    } catch (...) {
        ReportUnknownFailure(m_quiet, m_category);
    }
    return m_connected;
}

void CDBConnection::Close()
{
    std::lock_guard<std::recursive_mutex> execution(m_executeLock);
    CScopedLock lock(&m_lock);
    if (m_connection) {
        try {
            // Close is only asked of an open connection.
            if ((m_connection->GetState() & adStateOpen) != 0) {
                m_connection->Close();
            }
        } catch (const _com_error& error) {
            if (!m_quiet) {
                ReportComError(error.Error(), static_cast<UINT>(m_category), kRepeatSeconds);
            }
        } catch (CException* exception) {
            ReportCaughtException(exception, m_quiet, m_category);
        } catch (...) {
            ReportUnknownFailure(m_quiet, m_category);
        }
        // The client object is dropped even when closing threw, so the next Open builds a fresh
        // one.
        m_connection.reset();
    }
    m_connected = FALSE;
}

AdoRecordsetPtr CDBConnection::Execute(LPCSTR sql, LONG options, HANDLE cancelEvent)
{
    return Execute(sql, std::vector<VariantValue>(), options, cancelEvent);
}

AdoRecordsetPtr CDBConnection::Execute(LPCSTR sql, const std::vector<VariantValue>& parameters, LONG options,
                                       HANDLE cancelEvent)
{
    // Recursive because Open and Close, called below on the same thread, take this lock again.
    std::lock_guard<std::recursive_mutex> execution(m_executeLock);
    if (!IsConnected()) {
        Open(nullptr);
        if (!IsConnected()) {
            // Close drops the client object that failed to open.
            Close();
            return nullptr;
        }
    }
    AdoConnectionPtr connection;
    {
        CScopedLock lock(&m_lock);
        // A copy of the pointer is used, so m_lock is not held during the query.
        connection = m_connection;
    }
    const CString text(sql != nullptr ? sql : "");
    try {
        if (!connection) {
            _com_issue_error(adErrObjectClosed);
        }
        AdoRecordsetPtr recordset = connection->Execute(text.ToStdString(), parameters, options);
        if (HasOption(options, adAsyncExecute) && cancelEvent != nullptr) {
            while (connection->GetState() >= adStateConnecting) {
                // Window messages keep being dispatched while an asynchronous execute is awaited;
                // the recordset is returned whether it finished or was cancelled.
                if (WaitWithMessagePump(&cancelEvent, 1, kCancelPollMilliseconds) != WAIT_TIMEOUT) {
                    connection->Cancel();
                    break;
                }
            }
        }
        return recordset;
    } catch (const _com_error& error) {
        if (!m_quiet) {
            // The report carries the SQL text, a blank line, then every client error formatted by
            // FormatErrors.
            CString extra = text + "\r\n\r\n" + FormatErrors();
            std::string description = LastDescription(connection);
            ReportComError(error.Error(), static_cast<UINT>(m_category), kRepeatSeconds, extra,
                           description.empty() ? nullptr : description.c_str());
        }
    } catch (CException* exception) {
        ReportCaughtException(exception, m_quiet, m_category);
    } catch (...) {
        if (!m_quiet) {
            CString extra = text + "\r\n\r\n" + FormatErrors();
            ReportWin32Error(GetLastError(), static_cast<UINT>(m_category), kRepeatSeconds, extra);
        }
    }
    // Reached only after an exception; closing forces the next Execute to reconnect.
    Close();
    return nullptr;
}

void CDBConnection::AsyncExecute(LPCSTR sql, int maximum)
{
    AsyncExecute(sql, std::vector<VariantValue>(), maximum);
}

void CDBConnection::AsyncExecute(LPCSTR sql, std::vector<VariantValue> parameters, int maximum)
{
    // A null text is queued as an empty script.
    QueuedScript script{CString(sql != nullptr ? sql : ""), std::move(parameters)};
    bool dropped = false;
    {
        CScopedLock lock(&m_lock);
        if (m_queueEvent == nullptr) {
            // Manual reset: the event stays signalled until the worker finds the queue empty and
            // resets it.
            m_queueEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        }
        if (!m_worker) {
            // The worker reads its pointer under the lock, which is held until the pointer is set.
            m_worker = std::make_unique<NThread>(nullptr);
            // If the thread cannot start, the script is still queued and the next call tries to
            // start a worker again.
            if (!m_worker->Start(&CDBConnection::RunScriptQueue, this, THREAD_PRIORITY_NORMAL)) {
                m_worker.reset();
            }
        }
        // A maximum of 0 or less leaves the queue unbounded; with maximum 5 and five queued
        // scripts the caller waits for room.
        if (maximum > 0 && m_queue.size() >= static_cast<size_t>(maximum)) {
            // Wakes the worker so it can drain while this caller waits.
            SetEvent(m_queueEvent);
            bool room = false;
            for (int round = 0; round < kFullQueueRounds && !room; ++round) {
                // The lock is released during the sleep so the worker can pop scripts.
                lock.LeaveForWait();
                Sleep(kFullQueueSleepMilliseconds);
                lock.EnterAgain();
                room = m_queue.size() < static_cast<size_t>(maximum);
            }
            dropped = !room;
        }
        if (!dropped) {
            m_queue.push_back(std::move(script));
            if (m_queueEvent != nullptr) {
                SetEvent(m_queueEvent);
            }
        }
    }
    if (dropped) {
        // The script's text may carry data and is not written to the log.
        ReportWin32Error(1, static_cast<UINT>(m_category), kRepeatSeconds, kDropText);
    }
}

DWORD WINAPI CDBConnection::RunScriptQueue(LPVOID parameter)
{
    VFSStartup(FALSE);
    static_cast<CDBConnection*>(parameter)->RunScripts();
    VFSCleanup();
    return 1;
}

bool CDBConnection::TakeOldestScript(QueuedScript& script)
{
    CScopedLock lock(&m_lock);
    if (m_queue.empty()) {
        return false;
    }
    script = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void CDBConnection::RunScripts()
{
    HANDLE queueEvent = nullptr;
    HANDLE stopEvent = nullptr;
    {
        CScopedLock lock(&m_lock);
        queueEvent = m_queueEvent;
        stopEvent = m_worker ? m_worker->GetStopEvent() : nullptr;
    }
    try {
        if (queueEvent != nullptr && stopEvent != nullptr) {
            const HANDLE events[2] = {queueEvent, stopEvent};
            for (;;) {
                // The queue event has the lower index, so when both events are signalled queued
                // work continues; the stop event or a failed wait ends the loop.
                DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
                if (woken != WAIT_OBJECT_0) {
                    break;
                }
                QueuedScript script;
                {
                    CScopedLock lock(&m_lock);
                    if (m_queue.empty()) {
                        // The queue is empty, so the manual-reset event is cleared before waiting
                        // again.
                        ResetEvent(queueEvent);
                        continue;
                    }
                    script = std::move(m_queue.front());
                    m_queue.pop_front();
                }
                // Runs outside m_lock so callers can keep queueing while a script executes.
                const bool failed = !Execute(script.sql, script.parameters, adOptionUnspecified, nullptr);
                // After a stop, one failure discards the remaining scripts instead of trying each
                // against a broken connection.
                if (failed && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
                    DiscardQueue();
                }
            }
        }
        // Scripts queued before the stop still run, until the first failure.
        QueuedScript script;
        while (TakeOldestScript(script)) {
            if (!Execute(script.sql, script.parameters, adOptionUnspecified, nullptr)) {
                DiscardQueue();
                break;
            }
        }
    } catch (const _com_error& error) {
        ReportComError(error.Error(), static_cast<UINT>(m_category), kRepeatSeconds);
    } catch (CException* exception) {
        ReportCaughtException(exception, m_quiet, m_category);
    } catch (...) {
        ReportUnknownFailure(m_quiet, m_category);
    }
}

void CDBConnection::DiscardQueue()
{
    std::deque<QueuedScript> discarded;
    {
        CScopedLock lock(&m_lock);
        // Swapped out under the lock and reported outside it, so the reports do not hold m_lock.
        discarded.swap(m_queue);
    }
    if (m_quiet) {
        return;
    }
    // Each discarded script is reported with its own SQL and the same error list; a quiet
    // connection drops them silently.
    const CString errors = FormatErrors();
    for (const QueuedScript& script : discarded) {
        CString extra = script.sql + "\r\n\r\n" + errors;
        ReportExceptionError(nullptr, static_cast<UINT>(m_category), kRepeatSeconds, extra);
    }
}

void CDBConnection::StopWorker()
{
    std::unique_ptr<NThread> worker;
    {
        CScopedLock lock(&m_lock);
        if (m_queueEvent != nullptr) {
            // The handle is closed and cleared under the lock so AsyncExecute creates a new event
            // for any later worker.
            CloseHandle(m_queueEvent);
            m_queueEvent = nullptr;
        }
        // The worker is destroyed outside m_lock because it takes m_lock while finishing; waiting
        // for it with the lock held could deadlock.
        worker = std::move(m_worker);
    }
    // Destroying the worker signals its stop event and waits for the drain.
    worker.reset();
}

LONG CDBConnection::GetCommandTimeout()
{
    CScopedLock lock(&m_lock);
    if (m_connection) {
        try {
            // The live client value is preferred; if reading it throws, the stored value is
            // returned.
            return m_connection->GetCommandTimeout();
        } catch (...) {
            return m_commandTimeout;
        }
    }
    return m_commandTimeout;
}

void CDBConnection::SetCommandTimeout(LONG seconds)
{
    CScopedLock lock(&m_lock);
    // Stored as well, so a client created by a later Open receives it.
    m_commandTimeout = seconds;
    if (m_connection) {
        try {
            m_connection->PutCommandTimeout(seconds);
        } catch (const _com_error& error) {
            if (!m_quiet) {
                ReportComError(error.Error(), static_cast<UINT>(m_category), kRepeatSeconds);
            }
        }
    }
}

BOOL CDBConnection::IsConnected()
{
    CScopedLock lock(&m_lock);
    return m_connected;
}

CString CDBConnection::GetConnectionString()
{
    CScopedLock lock(&m_lock);
    return m_connectionString;
}

void CDBConnection::SetConnectionString(LPCSTR text)
{
    // A null or empty text keeps the current string.
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    CScopedLock lock(&m_lock);
    m_connectionString = text;
}

CString CDBConnection::FormatErrors()
{
    AdoConnectionPtr connection;
    {
        CScopedLock lock(&m_lock);
        connection = m_connection;
    }
    CString text;
    if (!connection) {
        return text;
    }
    const CString heading = LoadLangString(TextId::DatabaseError);
    try {
        // One line per client error, for example a number 0x80004005 prints as "heading: 80004005
        // - description"; an exception keeps the lines formatted so far.
        for (const AdoError& error : connection->GetErrors()) {
            text.AppendFormat("%s: %x - %s\r\n", heading.GetString(), static_cast<unsigned>(error.number),
                              error.description.c_str());
        }
    } catch (...) {
    }
    return text;
}

size_t CDBConnection::GetQueueLength()
{
    CScopedLock lock(&m_lock);
    return m_queue.size();
}

HANDLE CDBConnection::GetWorkerStopEvent()
{
    CScopedLock lock(&m_lock);
    // Null while no worker thread exists.
    return m_worker ? m_worker->GetStopEvent() : nullptr;
}
