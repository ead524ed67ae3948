// DirectSound over the system's audio output, or over a clock-driven silent device: the device
// object, looping secondary buffers with Lock/Unlock, play and write cursors, volume and pan,
// position notifications and lost buffers.
//
// A buffer is ordinary memory. DirectSoundCreate picks the backend (see ChooseBackend below). On
// the audio output, a playing buffer streams from its memory to the output and its play cursor is
// the audible position: the bytes the output has played, in whole blocks, not the bytes handed to
// it. On the silent device, the play cursor advances with the monotonic clock at the format's
// average byte rate, in whole blocks; nothing is heard, and tests can drive the clock themselves
// (platform::dsound::SetManualClock). Either way the cursor wraps at the buffer's end when the
// buffer loops (a buffer played without DSBPLAY_LOOPING stops at its end). The write cursor is the
// play cursor.
//
// Position notifications are signalled from a thread of this layer, never the caller's: when the
// play cursor passes an offset (moves from before it to it or beyond), its event is set; the
// DSBPN_OFFSETSTOP event is set when the buffer stops. A jump of the cursor (SetCurrentPosition)
// passes nothing.
//
// Objects are reference counted: Release frees an object when its count reaches zero. A buffer
// keeps working after its device object is released. All calls may be made from any thread.
#pragma once

#include "platform/ui/window_api.h"
#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

#include <vector>

struct IUnknown;

typedef GUID IID;
typedef const IID& REFIID;
typedef const GUID* LPCGUID;

// Interface identifiers QueryInterface knows.
extern const GUID IID_IDirectSound;
extern const GUID IID_IDirectSoundBuffer;
extern const GUID IID_IDirectSoundNotify;

// ---------------------------------------------------------------------------------------------
// Result codes.

#define MAKE_DSHRESULT(code) static_cast<HRESULT>(0x88780000u | static_cast<DWORD>(code))

#define DS_OK S_OK
#define DSERR_GENERIC E_FAIL
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define DSERR_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_ALREADYINITIALIZED MAKE_DSHRESULT(130)
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_OTHERAPPHASPRIO MAKE_DSHRESULT(160)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)

// The COM result for an object that was never set up.
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)

// ---------------------------------------------------------------------------------------------
// Flags and limits.

// IDirectSound::SetCooperativeLevel.
#define DSSCL_NORMAL 0x00000001u
#define DSSCL_PRIORITY 0x00000002u
#define DSSCL_EXCLUSIVE 0x00000003u
#define DSSCL_WRITEPRIMARY 0x00000004u

// DSBUFFERDESC::dwFlags and DSBCAPS::dwFlags. Only secondary buffers exist here; the 3D, effects
// and frequency controls are refused.
#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_STATIC 0x00000002u
#define DSBCAPS_LOCHARDWARE 0x00000004u
#define DSBCAPS_LOCSOFTWARE 0x00000008u
#define DSBCAPS_CTRL3D 0x00000010u
#define DSBCAPS_CTRLFREQUENCY 0x00000020u
#define DSBCAPS_CTRLPAN 0x00000040u
#define DSBCAPS_CTRLVOLUME 0x00000080u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100u
#define DSBCAPS_CTRLFX 0x00000200u
#define DSBCAPS_STICKYFOCUS 0x00004000u
#define DSBCAPS_GLOBALFOCUS 0x00008000u
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000u
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000u

// IDirectSoundBuffer::Play.
#define DSBPLAY_LOOPING 0x00000001u

// IDirectSoundBuffer::GetStatus.
#define DSBSTATUS_PLAYING 0x00000001u
#define DSBSTATUS_BUFFERLOST 0x00000002u
#define DSBSTATUS_LOOPING 0x00000004u

// IDirectSoundBuffer::Lock.
#define DSBLOCK_FROMWRITECURSOR 0x00000001u
#define DSBLOCK_ENTIREBUFFER 0x00000002u

#define DSBSIZE_MIN 4u
#define DSBSIZE_MAX 0x0FFFFFFFu
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
#define DSBPAN_LEFT (-10000)
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000

// A notification offset meaning "when the buffer stops".
#define DSBPN_OFFSETSTOP 0xFFFFFFFFu

// ---------------------------------------------------------------------------------------------
// Records.

typedef struct _DSBUFFERDESC {
    DWORD dwSize; // sizeof(DSBUFFERDESC), or the call fails with DSERR_INVALIDPARAM
    DWORD dwFlags;
    DWORD dwBufferBytes; // DSBSIZE_MIN..DSBSIZE_MAX, a multiple of the block alignment
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat; // PCM, 8 or 16 bits, 1 or 2 channels
    GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

typedef struct _DSBCAPS {
    DWORD dwSize; // sizeof(DSBCAPS)
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwUnlockTransferRate;
    DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;

typedef struct _DSBPOSITIONNOTIFY {
    DWORD dwOffset; // a byte offset inside the buffer, or DSBPN_OFFSETSTOP
    HANDLE hEventNotify;
} DSBPOSITIONNOTIFY, *LPDSBPOSITIONNOTIFY;
typedef const DSBPOSITIONNOTIFY* LPCDSBPOSITIONNOTIFY;

// ---------------------------------------------------------------------------------------------
// Interfaces.

struct IDirectSound;
struct IDirectSoundBuffer;
struct IDirectSoundNotify;
typedef IDirectSound* LPDIRECTSOUND;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSoundNotify* LPDIRECTSOUNDNOTIFY;

struct IDirectSoundNotify {
    virtual HRESULT QueryInterface(REFIID iid, LPVOID* object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Replaces the buffer's notification positions (count 0 removes them). Each offset lies
    // inside the buffer or is DSBPN_OFFSETSTOP, each event is a valid handle; DSERR_INVALIDCALL
    // while the buffer plays.
    virtual HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) = 0;

protected:
    ~IDirectSoundNotify() = default;
};

struct IDirectSoundBuffer {
    // IID_IDirectSoundBuffer, or IID_IDirectSoundNotify for a buffer made with
    // DSBCAPS_CTRLPOSITIONNOTIFY (E_NOINTERFACE otherwise). The notify object keeps the buffer.
    virtual HRESULT QueryInterface(REFIID iid, LPVOID* object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetCaps(LPDSBCAPS caps) = 0;
    // Either pointer may be null. The write cursor equals the play cursor.
    virtual HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) = 0;
    virtual HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) = 0;
    virtual HRESULT GetVolume(LPLONG volume) = 0;
    virtual HRESULT GetPan(LPLONG pan) = 0;
    // DSBSTATUS_PLAYING (with DSBSTATUS_LOOPING), or DSBSTATUS_BUFFERLOST.
    virtual HRESULT GetStatus(LPDWORD status) = 0;
    // Gives the region of bytes bytes at offset, in one part or, when it runs past the end, in two
    // (the second from the buffer's start). DSBLOCK_ENTIREBUFFER locks all of it,
    // DSBLOCK_FROMWRITECURSOR starts at the write cursor. An offset outside the buffer or more bytes
    // than it holds give DSERR_INVALIDPARAM; a lost buffer gives DSERR_BUFFERLOST.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2,
                         LPDWORD bytes2, DWORD flags) = 0;
    // reserved1 and priority must be 0. Playing again while playing changes only the looping flag.
    virtual HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) = 0;
    // An offset inside the buffer (DSERR_INVALIDPARAM otherwise), lowered to a whole block.
    virtual HRESULT SetCurrentPosition(DWORD newPosition) = 0;
    // DSBVOLUME_MIN..DSBVOLUME_MAX; needs DSBCAPS_CTRLVOLUME (DSERR_CONTROLUNAVAIL).
    virtual HRESULT SetVolume(LONG volume) = 0;
    // DSBPAN_LEFT..DSBPAN_RIGHT; needs DSBCAPS_CTRLPAN.
    virtual HRESULT SetPan(LONG pan) = 0;
    virtual HRESULT Stop() = 0;
    // Ends a Lock; the parts must be the ones Lock handed out.
    virtual HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) = 0;
    // Clears the lost state. The memory came back empty: its bytes are zero and must be written
    // again.
    virtual HRESULT Restore() = 0;

protected:
    ~IDirectSoundBuffer() = default;
};

struct IDirectSound {
    virtual HRESULT QueryInterface(REFIID iid, LPVOID* object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // A secondary buffer (see DSBUFFERDESC). Needs SetCooperativeLevel first
    // (DSERR_PRIOLEVELNEEDED).
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, IUnknown* outer) = 0;
    // DSSCL_NORMAL or DSSCL_PRIORITY on a window (DSERR_INVALIDPARAM for a handle that is not a
    // window); the exclusive and write-primary levels give DSERR_UNSUPPORTED.
    virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD level) = 0;

protected:
    ~IDirectSound() = default;
};

// ---------------------------------------------------------------------------------------------
// Entry points.

// device: null for the default device (anything else gives DSERR_NODRIVER). *object receives an
// IDirectSound*; its buffers play on the backend platform::dsound::ChooseBackend gives at this call.
// DSERR_NODRIVER when the device was made unavailable (a test hook).
HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* object, IUnknown* outer);

// ---------------------------------------------------------------------------------------------
// Hooks for tests.

namespace platform::dsound {

enum class Backend {
    Silent,     // the clock-driven silent device
    AudioOutput // the system's default audio output
};

// The backend DirectSoundCreate picks now: the silent device when the environment variable
// REELO_AUDIO is "silent", when no application object exists yet, or when the system lists no
// audio output; the audio output otherwise.
Backend ChooseBackend();

// Test hook: with count >= 0, ChooseBackend acts as if the system listed that many audio outputs
// (and an application object existed); a negative count asks the system again.
void PretendAudioOutputs(int count);

// With true, the silent device's clock stands still until AdvanceClock moves it (starting from
// where the monotonic clock was); false goes back to the monotonic clock.
void SetManualClock(bool manual);
// Moves the manual clock on by the microseconds given and lets the notification thread look at
// the buffers.
void AdvanceClock(ULONGLONG microseconds);
// Returns once the notification thread has looked at every buffer after this call: every
// notification due by the clock's current time has been signalled.
void SettleNotifications();
// Marks every existing buffer lost, as when another program took the device: playing stops, the
// memory is gone (Restore gives it back zeroed), Lock and Play give DSERR_BUFFERLOST.
void LoseAllBuffers();
// The next count calls of Restore answer DSERR_BUFFERLOST, as while the program lacks the focus.
void SetRestoreFailures(DWORD count);
// False makes DirectSoundCreate fail with DSERR_NODRIVER (a system without a sound device).
void SetDeviceAvailable(bool available);
// The notification offsets of a buffer (in the order given), for inspection.
std::vector<DWORD> GetNotificationOffsets(LPDIRECTSOUNDBUFFER buffer);
// Back to the monotonic clock, no restore failures, the device available, the system's own list of
// audio outputs.
void ResetTestHooks();

} // namespace platform::dsound
