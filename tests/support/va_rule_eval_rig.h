// A recorder channel for the rule evaluation tests: a context of a channel whose statements reach a
// recording database and whose alarms reach an alarm recorder, a settable local clock, and a rule
// set loaded from the test channel's rule keys. Frames are 100 ms of frame time apart; the local
// clock follows the frame time.
#pragma once

#include "analytics/model/va_context.h"
#include "analytics/rules/va_rule_set.h"
#include "tests/support/va_rule_rig.h"

#include <memory>

namespace reelo::test {

class RuleEvalChannel {
public:
    static constexpr LONGLONG kFrameStep = 1000000; // 100 ms
    static constexpr LONGLONG kSecond = 10000000;

    // The first frame is at start, and the local clock starts there; the rules are those written
    // under the test channel's key (WriteTestRule) when the channel is made.
    RuleEvalChannel(int channel, LONGLONG start);
    ~RuleEvalChannel();

    // The next frame: the frame time and the local clock become its time, the rule set processes
    // it (and evaluates the rules that are due: the first frame, then one frame a second).
    void Frame();
    // The frames of the given number of seconds (ten a second).
    void Seconds(int seconds);
    // Deletes the rule set (its rules write what they write when they go).
    void DeleteRules() { m_rules.reset(); }

    CVAContext* Context() const { return m_context.get(); }
    CVARuleSet* Rules() const { return m_rules.get(); }
    CVARule* Rule(int index) const { return m_rules != nullptr ? m_rules->GetAt(index) : nullptr; }
    CVAObjectSet* Objects() const { return m_context->GetCurrentObjects(); }
    RecordingDatabase& Database() { return m_database; }
    AlarmRecorder& Alarms() { return m_alarms; }
    LocalClockScope& Clock() { return m_clock; }
    // The time of the next frame.
    LONGLONG Time() const { return m_time; }

private:
    LONGLONG m_time;
    LocalClockScope m_clock;
    RecordingDatabase m_database;
    AlarmRecorder m_alarms;
    std::unique_ptr<CVAContext> m_context;
    std::unique_ptr<CVARuleSet> m_rules;
};

} // namespace reelo::test
