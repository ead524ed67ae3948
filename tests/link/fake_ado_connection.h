// An in-process stand-in for the database client: statements are answered by a handler, and the
// calls are recorded. Statements may be held at a gate until the test opens it.
#pragma once

#include "platform/db/ado.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace reelo::test {

// Implements AdoConnection in memory. Every connection built from the same Shared is configured by
// that one object and records into it, so a test can keep the Shared pointer after handing
// connections to the code under test. Only m_state belongs to each connection.
class FakeAdoConnection final : public AdoConnection {
public:
    // Answers a statement: a record set, or null to fail it (E_FAIL with the error "statement failed").
    using Handler = std::function<AdoRecordsetPtr(const std::string& sql, const std::vector<VariantValue>&)>;

    // Every field is read and written under lock. changed is notified when a statement reaches the
    // gate, when the gate opens, on Cancel and at the end of each Execute, so WaitFor can watch
    // any of these counters.
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        Handler handler;
        bool openFails = false;
        bool asyncOpenHangs = false; // an asynchronous open stays connecting until Cancel
        bool asyncExecuteHangs = false;
        std::string gatedSql; // statements with this text wait for the gate
        bool gateOpen = true;
        int gateArrivals = 0; // statements that reached the gate
        int running = 0;      // statements inside Execute
        bool closedWhileRunning = false;
        int cancels = 0;
        int opens = 0;
        int closes = 0;
        // Stays -1 until PutCommandTimeout is called.
        LONG putTimeout = -1;
        std::vector<std::string> executed; // in order, failed ones included
        std::vector<std::vector<VariantValue>> parameters;
        std::string lastConnectionString;
        std::vector<AdoError> errors;

        // Releases every statement waiting at the gate. gateOpen then stays true, so later
        // statements with the gated text pass without stopping.
        void OpenGate()
        {
            std::lock_guard<std::mutex> guard(lock);
            gateOpen = true;
            changed.notify_all();
        }
        // Waits (generously) for the condition, taken under the lock.
        bool WaitFor(const std::function<bool()>& condition)
        {
            std::unique_lock<std::mutex> guard(lock);
            // The predicate is checked under the lock. The call returns its final value, so false
            // means the condition did not hold within 60 seconds.
            return changed.wait_for(guard, std::chrono::seconds(60), condition);
        }
    };

    explicit FakeAdoConnection(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void Open(const std::string& connectionString, const std::string&, const std::string&,
              LONG options) override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        // Failed attempts are counted too.
        ++m_shared->opens;
        m_shared->lastConnectionString = connectionString;
        if (m_shared->openFails) {
            // The error list is stored before the throw, so GetErrors reports it afterwards, and
            // m_state is left as it was.
            m_shared->errors = {{static_cast<LONG>(E_FAIL), "server not found"}};
            _com_issue_error(E_FAIL);
        }
        // Only an open that passes explicit options including adAsyncConnect, while asyncOpenHangs
        // is set, stays connecting. Any other open is open at once.
        m_state = (options != adOptionUnspecified && (options & adAsyncConnect) && m_shared->asyncOpenHangs)
                      ? adStateConnecting
                      : adStateOpen;
    }

    LONG GetState() override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        return m_state;
    }

    void Cancel() override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        ++m_shared->cancels;
        // Cancel ends a hanging connect as closed and a hanging execute as open. In any other
        // state it is only counted.
        if (m_state == adStateConnecting) {
            m_state = adStateClosed;
        } else if (m_state & adStateExecuting) {
            m_state = adStateOpen;
        }
        m_shared->changed.notify_all();
    }

    AdoRecordsetPtr Execute(const std::string& sql, const std::vector<VariantValue>& parameters,
                            LONG options) override
    {
        Handler handler;
        {
            std::unique_lock<std::mutex> guard(m_shared->lock);
            // Tests the open bit, so a connection that shows open plus executing still accepts
            // statements.
            if ((m_state & adStateOpen) == 0) {
                _com_issue_error(adErrObjectClosed);
            }
            // The statement is counted as running and recorded before the gate and the handler, so
            // gated and failing statements both appear in executed.
            ++m_shared->running;
            m_shared->executed.push_back(sql);
            m_shared->parameters.push_back(parameters);
            if (!m_shared->gatedSql.empty() && sql == m_shared->gatedSql) {
                ++m_shared->gateArrivals;
                m_shared->changed.notify_all();
                // Waiting on the condition variable releases the lock, so the test can call
                // OpenGate and other connections keep working.
                m_shared->changed.wait(guard, [this] { return m_shared->gateOpen; });
            }
            // The handler is copied under the lock and called without it. Close and Cancel can run
            // while a statement is inside the handler, and that is what lets closedWhileRunning be
            // observed.
            handler = m_shared->handler;
        }
        // With no handler set, every statement succeeds with an empty record set.
        AdoRecordsetPtr result = handler ? handler(sql, parameters) : std::make_shared<AdoRecordset>();
        std::lock_guard<std::mutex> guard(m_shared->lock);
        --m_shared->running;
        m_shared->changed.notify_all();
        // running has already been decremented, so a failing statement does not stay counted.
        if (!result) {
            m_shared->errors = {{static_cast<LONG>(E_FAIL), "statement failed"}};
            _com_issue_error(E_FAIL);
        }
        // Only after a successful statement run with adAsyncExecute while asyncExecuteHangs is set
        // does the connection keep showing executing, until Cancel.
        if (options != adOptionUnspecified && (options & adAsyncExecute) && m_shared->asyncExecuteHangs) {
            m_state = adStateOpen | adStateExecuting;
        }
        return result;
    }

    void Close() override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        ++m_shared->closes;
        if (m_shared->running > 0) {
            // Set when Close arrives while any statement on the shared object is inside Execute,
            // not only one on this connection.
            m_shared->closedWhileRunning = true;
        }
        m_state = adStateClosed;
    }

    // Fixed at 30 whatever PutCommandTimeout stored.
    LONG GetCommandTimeout() override { return 30; }
    void PutCommandTimeout(LONG seconds) override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->putTimeout = seconds;
    }
    std::vector<AdoError> GetErrors() override
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        return m_shared->errors;
    }

private:
    std::shared_ptr<Shared> m_shared;
    LONG m_state = adStateClosed;
};

// A record set of integer columns.
inline AdoRecordsetPtr MakeIntegerRecordset(const std::vector<std::string>& names,
                                            const std::vector<std::vector<LONG>>& rows)
{
    // Each name becomes an adInteger field, and each row becomes I4 values in the given order. For
    // example, names {"id"} and rows {{7}} give one row holding 7.
    std::vector<AdoFieldInfo> fields;
    for (const std::string& name : names) {
        fields.push_back({name, adInteger});
    }
    std::vector<std::vector<VariantValue>> values;
    for (const auto& row : rows) {
        std::vector<VariantValue> line;
        for (LONG value : row) {
            line.push_back(VariantValue::I4(value));
        }
        values.push_back(std::move(line));
    }
    return std::make_shared<AdoRecordset>(std::move(fields), std::move(values));
}

} // namespace reelo::test
