/*
 * Drain empties a receiver's queue into its codes and times, and Report sends a SYNC_POSITION
 * through the receiver's bus link.
 */
#include "tests/player/playback/scripted_receiver.h"

namespace reelo::test {

std::vector<LONG> ScriptedReceiver::Drain()
{
    std::vector<LONG> codes;
    SyncMessage message;
    while (PeekSyncMessage(message)) {
        codes.push_back(message.code);
        m_lastTimes.push_back(message.time);
        // Popping after each peek takes out exactly the message just copied.
        PopSyncMessage();
    }
    return codes;
}

void ScriptedReceiver::Report(const std::optional<CDateTimeMs>& time)
{
    GetBusLink()->Send(SyncMessage{SYNC_POSITION, time, 0});
}

} // namespace reelo::test
