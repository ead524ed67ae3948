// Scripted scenes for the recorder's line and point-of-sale rules: people walking through the
// analysis frame of a recorder context, one trace point per frame at the context's frame time, and
// point-of-sale regions written under a rule key.
#pragma once

#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "link/db_connection.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/cstring.h"
#include "tests/support/va_rule_rig.h"

#include <memory>

class CVAOverlay;
#include <string>
#include <vector>

namespace reelo::test {

// A recorder context of the channel (352 x 240 analysis frames) reporting alarms to the
// AlarmRecorder, starting at the frame time start.
std::unique_ptr<CVAContext> CrossingContext(int channel, CDBConnection* database, LONGLONG start);

// The box of a walker (10 x 20 pixels) whose centre is (x, y).
RECT WalkerBox(int x, int y);

// A person (count persons) appended to the context's current objects, first seen at (x, y) at the
// context's frame time.
CVAObject& AddWalker(CVAContext& context, int x, int y, int persons = 1);
// The walker's next point: (x, y) at the context's frame time.
void StepWalker(CVAContext& context, CVAObject& walker, int x, int y, bool merged = false);

// One point-of-sale region: its points and its register binding.
struct PosRegionSpec {
    std::string points;
    DWORD posRegister = 0;
    DWORD dwell = 2;
    DWORD dwellMax = 300;
};
// Writes the regions as "POSRegion\RuleRegion<i>" sub-keys of the rule key.
void WritePosRegions(const CString& ruleKeyPath, const std::vector<PosRegionSpec>& regions);

// The parameters of a recorded statement as text ("3", "-1", "2026-12-15 09:00:00", ...).
std::vector<std::string> ParameterTexts(const RecordingDatabase::Call& call);

// The player's road for a written "RuleSet": an overlay given a frame whose analytics document
// (352 x 240, 10 frames a second) carries it, drawn into a black memory picture of that size.
class PlayerDrawing {
public:
    explicit PlayerDrawing(const std::string& ruleSetText);
    ~PlayerDrawing();
    PlayerDrawing(const PlayerDrawing&) = delete;
    PlayerDrawing& operator=(const PlayerDrawing&) = delete;

    // Whether the overlay took the frame.
    bool Taken() const { return m_taken; }
    CVAOverlay& Overlay() { return *m_overlay; }
    HDC dc() const { return m_dc; }
    // Pixels of exactly that colour in the area.
    int Count(const RECT& area, COLORREF colour) const;

private:
    std::unique_ptr<CVAOverlay> m_overlay;
    bool m_taken = false;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
};

} // namespace reelo::test
