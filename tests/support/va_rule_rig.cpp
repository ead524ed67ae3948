/*
 * Writes and clears the test channel's rule keys in the registry, and connects a database to a
 * fake ADO client that records every statement. Alarm callbacks go through a file-level pointer to
 * the recorder built most recently. A shared value is installed as the analytics local clock.
 */
#include "tests/support/va_rule_rig.h"

#include "analytics/model/va_component.h"
#include "analytics/rules/va_rule.h"
#include "core/date_time_ms.h"
#include "core/registry_key.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace reelo::test {

namespace {

// The recorder that Callback reports to; while it is null, callbacks are dropped.
AlarmRecorder* g_recorder = nullptr;

CString TestChannelKey()
{
    return GetChannelAnalyticsKeyPath(-1);
}

// The test channel's key path ends in a separator; rule keys are "<path>\Rule<i>" either way.
std::string Child(const CString& parent, const std::string& name)
{
    std::string path = parent.GetString();
    if (!path.empty() && path.back() != '\\') {
        path += '\\';
    }
    return path + name;
}

// Deletes the key below parent with every key below it.
void DeleteTree(HKEY parent, const std::string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return;
    }
    // Child names are collected before anything is deleted, because deleting subkeys while
    // enumerating by index would shift the indexes and skip keys.
    std::vector<std::string> children;
    char child[256];
    for (DWORD index = 0;; ++index) {
        // The length is reset on each pass because RegEnumKeyExA overwrites it with the length of
        // the name it returns.
        DWORD length = sizeof(child);
        if (RegEnumKeyExA(key, index, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        children.emplace_back(child, length);
    }
    for (const std::string& c : children) {
        DeleteTree(key, c);
    }
    RegCloseKey(key);
    // The key itself is deleted last, because RegDeleteKeyA fails on a key that still has subkeys.
    RegDeleteKeyA(parent, name.c_str());
}

} // namespace

CString ClearTestChannelRules()
{
    const CString path = TestChannelKey();
    CRegistryKey key(path.GetString());
    for (int i = 0; i < 16; ++i) {
        DeleteTree(key.GetKey(), "Rule" + std::to_string(i));
    }
    key.DeleteValue("OverrideFPS");
    key.DeleteValue("GenerateHeatmap");
    return path;
}

void WriteRegions(const CString& keyPath, const std::vector<std::string>& points,
                  const std::vector<std::pair<std::string, DWORD>>& numbers)
{
    for (size_t i = 0; i < points.size(); ++i) {
        CRegistryKey region(Child(keyPath, "RuleRegion" + std::to_string(i)).c_str());
        region.WriteString("Points", points[i].c_str());
        for (const auto& [name, value] : numbers) {
            region.WriteDWord(name.c_str(), value);
        }
    }
}

CString WriteTestRule(int index, const RuleKeySpec& spec)
{
    const CString path(Child(TestChannelKey(), "Rule" + std::to_string(index)).c_str());
    CRegistryKey key(path.GetString());
    key.WriteDWord("Type", static_cast<DWORD>(spec.type));
    for (const auto& [name, value] : spec.numbers) {
        key.WriteDWord(name.c_str(), value);
    }
    for (const auto& [name, value] : spec.texts) {
        key.WriteString(name.c_str(), value.c_str());
    }
    // The regions become subkeys of this rule's key, so ClearTestChannelRules removes them
    // together with the rule.
    WriteRegions(path, spec.regions);
    return path;
}

RecordingDatabase::RecordingDatabase()
    : m_fake(std::make_shared<FakeAdoConnection::Shared>()),
      m_database(std::make_unique<CDBConnection>(TRUE, 3, FALSE))
{
    // Every client the connection creates shares one recorded state, so statements from any client
    // land in the same lists that WaitForCalls reads.
    m_database->SetClientFactory([shared = m_fake] { return std::make_shared<FakeAdoConnection>(shared); });
}

RecordingDatabase::~RecordingDatabase() = default;

std::vector<RecordingDatabase::Call> RecordingDatabase::WaitForCalls(size_t count)
{
    EXPECT_TRUE(m_fake->WaitFor([&] { return m_fake->executed.size() >= count; }))
        << "waiting for " << count << " statements";
    std::lock_guard<std::mutex> guard(m_fake->lock);
    std::vector<Call> calls;
    for (size_t i = 0; i < m_fake->executed.size(); ++i) {
        // A statement without recorded parameters is paired with an empty list, which keeps the
        // statement and parameter indexes aligned.
        calls.push_back({m_fake->executed[i], i < m_fake->parameters.size() ? m_fake->parameters[i]
                                                                            : std::vector<VariantValue>()});
    }
    return calls;
}

std::vector<RecordingDatabase::Call> RecordingDatabase::Drain()
{
    // The worker runs the queue in order; stopping it runs what was queued first.
    m_database->StopWorker();
    // Asking for zero calls means the wait is satisfied at once; the list returned is everything
    // the stopped worker ran.
    return WaitForCalls(0);
}

AlarmRecorder::AlarmRecorder()
{
    g_recorder = this;
}

AlarmRecorder::~AlarmRecorder()
{
    if (g_recorder == this) {
        g_recorder = nullptr;
    }
}

void AlarmRecorder::Callback(BOOL raised, int* alarmHandle, int eventType, int channel, LPCSTR text,
                             LONGLONG stateChangeTime, LPCSTR keyPath, int ruleId)
{
    if (g_recorder == nullptr) {
        return;
    }
    AlarmCall call;
    call.raised = raised;
    // The handle is recorded before it is overwritten below, so a clear shows the handle that the
    // earlier raise handed out.
    call.handleBefore = alarmHandle != nullptr ? *alarmHandle : -1;
    call.eventType = eventType;
    call.channel = channel;
    call.text = text != nullptr ? text : "";
    call.stateChangeTime = stateChangeTime;
    call.keyPath = keyPath != nullptr ? keyPath : "";
    call.ruleId = ruleId;
    g_recorder->calls.push_back(call);
    // A raise hands the rule handleOnRaise (7 unless a test changes it), and a clear sets the
    // handle back to 0.
    if (alarmHandle != nullptr) {
        *alarmHandle = raised ? g_recorder->handleOnRaise : 0;
    }
}

LocalClockScope::LocalClockScope(LONGLONG start) : m_now(std::make_shared<LONGLONG>(start))
{
    // The lambda shares ownership of the value, so Set changes what the installed clock returns
    // without installing it again.
    SetVALocalClock([now = m_now] { return *now; });
}

LocalClockScope::~LocalClockScope()
{
    SetVALocalClock(nullptr);
}

void LocalClockScope::Set(LONGLONG now)
{
    *m_now = now;
}

LONGLONG LocalClockScope::Now() const
{
    return *m_now;
}

std::string ParameterText(const VariantValue& value)
{
    VariantValue text;
    return VariantChangeType(text, value, 0, VT_BSTR) == S_OK ? text.GetTextData() : "?";
}

LONGLONG RuleTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // The calendar time is taken as local time, so the UTC file time returned depends on the
    // machine's time zone.
    return static_cast<LONGLONG>(
        CDateTimeMs(year, month, day, hour, minute, second, millisecond).ToUtcFileTime());
}

} // namespace reelo::test
