// The audio player of one slot. For footage on a recorder ("||host\..." paths) it asks that
// recorder for the clips with the recorder's audio requests, on one connection of its own, instead
// of reading the footage through the file-system calls (which connect once for every read).
#pragma once

#include "footage/audio/audio_player.h"
#include "link/vfs.h"

#include <string>

// The recorder address of a "||host\..." path ("host" or "host:port"); empty for a local path.
std::string RecorderAddressOfPath(const std::string& path);

class CRecorderAudioPlayer : public CAudioPlayer {
public:
    CRecorderAudioPlayer() = default;
    ~CRecorderAudioPlayer() override;

    // Points the player at the recorder of the path, or makes it local for a local path. True when
    // the path is on a recorder.
    bool UseRecorderOf(const std::string& path);

private:
    // Handed to CAudioPlayer::SetRemote; it lives as long as the player refers to it.
    CVFSConnection m_connection;
};
