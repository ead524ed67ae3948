#include "player/playback/recorder_audio_player.h"

std::string RecorderAddressOfPath(const std::string& path)
{
    char host[264] = {};
    GetRemoteHostName(path.c_str(), host);
    return host;
}

CRecorderAudioPlayer::~CRecorderAudioPlayer()
{
    // The base stops its thread only after this object's members are gone: let go of the holder first
    // (under the player's lock, so no fill is using it).
    SetRemote(nullptr, nullptr);
}

bool CRecorderAudioPlayer::UseRecorderOf(const std::string& path)
{
    const std::string address = RecorderAddressOfPath(path);
    if (address.empty()) {
        SetRemote(nullptr, nullptr);
        return false;
    }
    SetRemote(address.c_str(), &m_connection);
    return true;
}
