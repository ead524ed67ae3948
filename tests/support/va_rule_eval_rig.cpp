#include "tests/support/va_rule_eval_rig.h"

#include "analytics/model/va_component.h"

namespace reelo::test {

RuleEvalChannel::RuleEvalChannel(int channel, LONGLONG start) : m_time(start), m_clock(start)
{
    m_context = std::make_unique<CVAContext>(channel, nullptr, m_database.Get());
    m_context->SetAlarmCallback(&AlarmRecorder::Callback);
    // An empty element reads nothing: the rules come from the test channel's key, whatever the
    // context's channel.
    m_rules = std::make_unique<CVARuleSet>(m_context.get(), nullptr);
    if (channel != -1) {
        m_rules->LoadRegistry(GetChannelAnalyticsKeyPath(-1));
    }
}

RuleEvalChannel::~RuleEvalChannel()
{
    m_rules.reset();
}

void RuleEvalChannel::Frame()
{
    m_clock.Set(m_time);
    m_context->SetFrameTime(m_time);
    m_rules->ProcessFrame();
    m_time += kFrameStep;
}

void RuleEvalChannel::Seconds(int seconds)
{
    for (LONGLONG end = m_time + seconds * kSecond; m_time < end;) {
        Frame();
    }
}

} // namespace reelo::test
