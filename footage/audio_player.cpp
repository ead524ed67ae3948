/*
 * Sets up and tears down the player's critical section. GetIndex and GetDataReader return the
 * members as they stand. The remaining operations answer FALSE, zero, an empty path or an empty
 * time (GetClipStartNear gives GetPlayTime's empty time), and the ones returning void change
 * nothing.
 */
#include "footage/audio_player.h"

CAudioPlayer::CAudioPlayer()
{
    // This must come before any call of the header's accessors, all of which read through m_lock.
    InitializeCriticalSection(&m_lock);
}

CAudioPlayer::~CAudioPlayer()
{
    DeleteOwnedIndex();
    // The lock is deleted last, after the owned index has been released.
    DeleteCriticalSection(&m_lock);
}

BOOL CAudioPlayer::Initialize(HWND)
{
    return FALSE;
}
BOOL CAudioPlayer::Open(LPCSTR, DWORD)
{
    return FALSE;
}
void CAudioPlayer::SetIndex(CAudioIndex*) {}
CAudioIndex* CAudioPlayer::GetIndex()
{
    return m_index;
}
CAudioDataReader* CAudioPlayer::GetDataReader()
{
    return m_reader.get();
}
BOOL CAudioPlayer::Play(LONG, const CDateTimeMs*)
{
    return FALSE;
}
void CAudioPlayer::SetChannel(LONG, const CDateTimeMs*) {}
BOOL CAudioPlayer::Stop()
{
    return FALSE;
}
void CAudioPlayer::Reset() {}
BOOL CAudioPlayer::IsPlaying()
{
    return FALSE;
}
CDateTimeMs CAudioPlayer::GetPlayTime()
{
    CDateTimeMs empty;
    empty.SetEmpty();
    return empty;
}
LONG CAudioPlayer::FindClip(const CDateTimeMs&)
{
    return 0;
}
CDateTimeMs CAudioPlayer::GetClipStartNear(const CDateTimeMs&)
{
    return GetPlayTime();
}
int CAudioPlayer::GetLevel()
{
    return 0;
}
void CAudioPlayer::SetRemote(LPCSTR, CVFSConnection*) {}
void CAudioPlayer::SetFileList(const std::vector<CAudioWaveFile>*) {}
void CAudioPlayer::FillBuffer(const CDateTimeMs*, BOOL) {}
CString CAudioPlayer::FindWaveFile(const CDateTimeMs&, LONG)
{
    return CString();
}
void CAudioPlayer::StartThread() {}
DWORD WINAPI CAudioPlayer::ThreadProc(LPVOID)
{
    return 0;
}
void CAudioPlayer::ThreadMain() {}
void CAudioPlayer::DeleteOwnedIndex() {}
