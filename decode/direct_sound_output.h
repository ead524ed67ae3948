// CDirectSoundOutput: 16-bit PCM played through DirectSound from one looping secondary buffer that
// holds 60 seconds of the current format (the ring).
//
// The caller writes decoded audio at ring offsets of its choosing, starts and stops the buffer and
// reads the play cursor to learn which moment is being heard. A shadow copy of the ring in memory
// lets the whole ring be written again after the device lost the buffer. With a notify event, the
// buffer signals it at notify-count evenly spaced positions (once a second for a count of 60).
//
// Every public operation takes the object's critical section (re-entrant), so any thread may call.
// Offsets outside the ring are refused: nothing is copied outside the ring or the buffer.
#pragma once

#include "platform/dsound/dsound.h"
#include "platform/win32/sync.h"
#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

class CDirectSoundOutput {
public:
    CDirectSoundOutput();
    virtual ~CDirectSoundOutput();

    CDirectSoundOutput(const CDirectSoundOutput&) = delete;
    CDirectSoundOutput& operator=(const CDirectSoundOutput&) = delete;

    // Closes what is open and keeps the notify event and count. With a window: creates the default
    // device and sets the priority level on that window; FALSE when either fails. Without a
    // window no device is made (and writes fail).
    BOOL Open(HWND window, HANDLE notifyEvent, DWORD notifyCount);
    // Releases the buffer, the shadow ring and the device.
    void Close();

    // Writes length bytes of data (null: silence) in format at ring offset offset, wrapping at the
    // ring's end; the length is cut to the ring size. A format other than the ring's re-creates the
    // ring for it and silences it first. FALSE when no buffer exists, the offset lies outside the
    // ring or the buffer refuses.
    BOOL Write(const BYTE* data, DWORD length, const WAVEFORMATEX* format, DWORD offset);
    // Restores a lost buffer (then writes the whole shadow ring back) and starts looping play
    // unless the buffer already plays.
    BOOL Play();
    BOOL Stop();
    // When playing: stops and puts the play cursor at 0. TRUE only when it stopped a playing
    // buffer.
    BOOL Reset();
    // The play cursor's byte offset; 0 without a buffer or on failure.
    DWORD GetPlayPosition();
    // FALSE for an offset outside the ring.
    BOOL SetPlayPosition(DWORD offset);
    // The ring size in bytes; 0 while no ring exists.
    DWORD GetBufferSize();
    // Zeroes the shadow ring and the whole buffer.
    BOOL Silence();
    BOOL IsPlaying();
    // 6.25 x the level (ComputeLevel) of the next 100 ms of the shadow ring from the play cursor,
    // cut at the ring's end; 0 when not playing or at cursor 0.
    int GetLevel();
    // The ring's length in milliseconds.
    DWORD GetLengthMs();
    // The play cursor from milliseconds (ms x bytes per second / 1000).
    BOOL SetPlayPositionMs(DWORD milliseconds);
    // Clamped to -10000..10000.
    BOOL SetPan(LONG pan);
    // Hundredths of a decibel, clamped to -10000..0; set on the buffer when one exists and kept for
    // the next one.
    BOOL SetVolume(LONG volume);

    // The buffer (no reference added), for inspection; null while no ring exists.
    LPDIRECTSOUNDBUFFER GetSoundBuffer();
    // The ring's format; zeroed while no ring exists.
    WAVEFORMATEX GetFormat();

private:
    BOOL IsFormatChanged(const WAVEFORMATEX* format) const;
    BOOL CreateRing(const WAVEFORMATEX* format);
    void ReleaseRing();
    BOOL CreateSecondaryBuffer(DWORD size, const WAVEFORMATEX* format);
    BOOL SetNotifications();
    // Writes the region at offset (wrapping) from the shadow ring into the buffer, or zeros.
    BOOL CopyToBuffer(DWORD offset, DWORD length);
    // S_OK, or S_FALSE when the buffer was lost and has been restored; a failure code otherwise
    // (CO_E_NOTINITIALIZED without a buffer).
    HRESULT RestoreIfLost();

    LPDIRECTSOUND m_device = nullptr;
    LPDIRECTSOUNDBUFFER m_buffer = nullptr;
    WAVEFORMATEX m_format{};
    DWORD m_ringSize = 0;
    BYTE* m_shadowRing = nullptr;
    HANDLE m_notifyEvent = nullptr;
    DWORD m_notifyCount = 0;
    LONG m_volume = 0;
    CRITICAL_SECTION m_lock;
};
