#include "tests/support/va_crossing_rig.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "core/registry_key.h"
#include "tests/support/va_rule_rig.h"

namespace reelo::test {

std::unique_ptr<CVAContext> CrossingContext(int channel, CDBConnection* database, LONGLONG start)
{
    auto context = std::make_unique<CVAContext>(channel, nullptr, database);
    context->SetAlarmCallback(&AlarmRecorder::Callback);
    // Scripted steps are as long as the scene needs: no trace is cut at a jump.
    context->GetConfig()->m_strictTraceCheck = 0;
    context->SetFrameTime(start);
    return context;
}

RECT WalkerBox(int x, int y)
{
    return RECT{x - 5, y - 10, x + 5, y + 10};
}

CVAObject& AddWalker(CVAContext& context, int x, int y, int persons)
{
    auto walker = std::make_unique<CVAObject>(&context, WalkerBox(x, y));
    walker->SetKindOnly(CVAObject::KindPersons);
    walker->SetPersonCount(persons);
    CVAObject& added = *walker;
    context.GetCurrentObjects()->Append(std::move(walker));
    return added;
}

void StepWalker(CVAContext& context, CVAObject& walker, int x, int y, bool merged)
{
    const RECT box = WalkerBox(x, y);
    walker.GetTrace().AddPoint(CVATracePoint(&context, context.GetFrameTime(), context.GetProcessedFrames(),
                                             &box, merged ? TRUE : FALSE));
}

void WritePosRegions(const CString& ruleKeyPath, const std::vector<PosRegionSpec>& regions)
{
    for (size_t i = 0; i < regions.size(); ++i) {
        CString path;
        path.Format("%s\\POSRegion\\RuleRegion%d", ruleKeyPath.GetString(), static_cast<int>(i));
        CRegistryKey key(path.GetString());
        key.WriteString("Points", regions[i].points.c_str());
        key.WriteDWord("POSRegister", regions[i].posRegister);
        key.WriteDWord("POSDwell", regions[i].dwell);
        key.WriteDWord("POSDwellMax", regions[i].dwellMax);
    }
}

} // namespace reelo::test
