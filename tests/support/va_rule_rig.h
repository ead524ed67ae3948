// Shared pieces of the recorder-side rule tests: rule keys of the test channel (-1) written into
// the registry, a database whose statements are recorded with their parameters, a recorder of
// alarm callbacks and a settable local clock.
#pragma once

#include "analytics/model/va_context.h"
#include "link/db_connection.h"
#include "platform/mfc/cstring.h"
#include "tests/link/fake_ado_connection.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace reelo::test {

// One rule key: "Type", numeric and text values, and its regions' "Points" (sub-keys
// "RuleRegion0" ...); a sub-key path and its values for anything else (such as "POSRegion").
struct RuleKeySpec {
    int type = 0;
    std::vector<std::pair<std::string, DWORD>> numbers;
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::string> regions;
};

// The test channel's analytics key path, with "OverrideFPS" and every "Rule<i>" key removed.
CString ClearTestChannelRules();
// Writes "Rule<index>" under the test channel's key; returns its path.
CString WriteTestRule(int index, const RuleKeySpec& spec);
// Writes the regions' "Points" as "RuleRegion<i>" sub-keys of the key path (with optional numbers).
void WriteRegions(const CString& keyPath, const std::vector<std::string>& points,
                  const std::vector<std::pair<std::string, DWORD>>& numbers = {});

// A database connection of the analytics kind whose statements reach a recording fake.
class RecordingDatabase {
public:
    struct Call {
        std::string sql;
        std::vector<VariantValue> parameters;
    };

    RecordingDatabase();
    ~RecordingDatabase();
    CDBConnection* Get() { return m_database.get(); }
    // Waits (generously) until count statements ran, then returns all of them in order.
    std::vector<Call> WaitForCalls(size_t count);
    // Lets the queue drain and returns what ran.
    std::vector<Call> Drain();

private:
    std::shared_ptr<FakeAdoConnection::Shared> m_fake;
    std::unique_ptr<CDBConnection> m_database;
};

// Records the alarm callbacks of every context it is installed on.
struct AlarmCall {
    BOOL raised = FALSE;
    int handleBefore = 0;
    int eventType = 0;
    int channel = 0;
    std::string text;
    LONGLONG stateChangeTime = 0;
    std::string keyPath;
    int ruleId = 0;
};
class AlarmRecorder {
public:
    AlarmRecorder();  // starts empty and becomes the current recorder
    ~AlarmRecorder(); // stops recording
    static void Callback(BOOL raised, int* alarmHandle, int eventType, int channel, LPCSTR text,
                         LONGLONG stateChangeTime, LPCSTR keyPath, int ruleId);
    // The value the callback stores into the rule's alarm handle on a raise (0 on a clear).
    int handleOnRaise = 7;
    std::vector<AlarmCall> calls;
};

// Sets the local clock of the rules while it lives.
class LocalClockScope {
public:
    explicit LocalClockScope(LONGLONG start);
    ~LocalClockScope();
    void Set(LONGLONG now);
    LONGLONG Now() const;

private:
    std::shared_ptr<LONGLONG> m_now;
};

// A statement parameter as text ("5", "-3", the text itself; "?" when it has no text form).
std::string ParameterText(const VariantValue& value);

// A 100-ns time of a local calendar time.
LONGLONG RuleTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

} // namespace reelo::test
