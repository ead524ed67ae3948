/*
 * Plays PCM audio through one looping DirectSound secondary buffer that serves as a ring of 60
 * seconds of the current format, with a heap copy (the shadow ring) kept in step so the buffer can
 * be refilled after the device takes it away. Open makes the device; Write rebuilds the ring when
 * the format changes, writes into the shadow ring with wrap-around, then copies that region into
 * the buffer through CopyToBuffer. CopyToBuffer restores a lost buffer first and then refills the
 * whole ring. Play, Stop, Reset and the position calls act on the buffer. One critical section
 * guards all state, and public methods take it again when they call each other.
 */
#include "decode/direct_sound_output.h"

#include "core/heap.h"
#include "core/scoped_lock.h"
#include "decode/audio_format.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The ring holds this many seconds of its format.
constexpr DWORD kRingSeconds = 60;
// Buffer flags: the accurate play cursor, playing without the focus, volume and pan, and position
// notifications when an event is set.
constexpr DWORD kRingFlags =
    DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;
// Restore is retried every 10 ms while the device keeps the buffer; after this many tries the
// caller gets the failure instead of waiting for good.
constexpr int kRestoreTries = 100;
constexpr DWORD kRestorePauseMs = 10;
// The most notification positions a buffer takes (DirectSound's own limit, DSBNOTIFICATIONS_MAX).
constexpr DWORD kMaxNotifications = 100000;

} // namespace

CDirectSoundOutput::CDirectSoundOutput()
{
    // A critical section may be entered again by its holder, which Write relies on when it calls
    // Silence and Reset relies on when it calls IsPlaying.
    InitializeCriticalSection(&m_lock);
}

CDirectSoundOutput::~CDirectSoundOutput()
{
    // Close stops and releases the buffer and the device while the lock still exists, taking the
    // lock itself.
    Close();
    DeleteCriticalSection(&m_lock);
}

BOOL CDirectSoundOutput::Open(HWND window, HANDLE notifyEvent, DWORD notifyCount)
{
    CScopedLock lock(&m_lock);
    // Close leaves m_device null, so a device is made on every Open with a window; with a null
    // window Open returns TRUE without a device, and CreateRing then fails.
    Close();
    // Stored for the next CreateRing, which adds the notify flag and sets the positions.
    m_notifyEvent = notifyEvent;
    m_notifyCount = notifyCount;
    if (m_device == nullptr && window != nullptr) {
        if (FAILED(DirectSoundCreate(nullptr, &m_device, nullptr))) {
            m_device = nullptr;
            return FALSE;
        }
        if (FAILED(m_device->SetCooperativeLevel(window, DSSCL_PRIORITY))) {
            m_device->Release();
            m_device = nullptr;
            return FALSE;
        }
    }
    return TRUE;
}

void CDirectSoundOutput::Close()
{
    CScopedLock lock(&m_lock);
    ReleaseRing();
    if (m_device != nullptr) {
        m_device->Release();
        m_device = nullptr;
    }
}

void CDirectSoundOutput::ReleaseRing()
{
    if (m_buffer != nullptr) {
        m_buffer->Stop();
        m_buffer->Release();
        m_buffer = nullptr;
    }
    MemFree(m_shadowRing);
    m_shadowRing = nullptr;
    m_ringSize = 0;
    m_format = WAVEFORMATEX{};
}

BOOL CDirectSoundOutput::IsFormatChanged(const WAVEFORMATEX* format) const
{
    if (m_buffer == nullptr) {
        return TRUE;
    }
    return format->wFormatTag != m_format.wFormatTag || format->nChannels != m_format.nChannels ||
           format->nSamplesPerSec != m_format.nSamplesPerSec ||
           format->nAvgBytesPerSec != m_format.nAvgBytesPerSec ||
           format->nBlockAlign != m_format.nBlockAlign || format->wBitsPerSample != m_format.wBitsPerSample;
}

BOOL CDirectSoundOutput::CreateRing(const WAVEFORMATEX* format)
{
    ReleaseRing();
    const ULONGLONG size = static_cast<ULONGLONG>(kRingSeconds) * GetPcmBytesPerSecond(format);
    if (size == 0 || size > DSBSIZE_MAX) {
        return FALSE;
    }
    m_shadowRing = static_cast<BYTE*>(MemAllocate(static_cast<size_t>(size), TRUE));
    if (m_shadowRing == nullptr) {
        return FALSE;
    }
    if (!CreateSecondaryBuffer(static_cast<DWORD>(size), format)) {
        MemFree(m_shadowRing);
        m_shadowRing = nullptr;
        return FALSE;
    }
    // A volume set while no buffer existed is applied here to the new buffer.
    m_buffer->SetVolume(m_volume);
    m_ringSize = static_cast<DWORD>(size);
    m_format = *format;
    if (m_notifyEvent != nullptr) {
        SetNotifications();
    }
    return TRUE;
}

BOOL CDirectSoundOutput::CreateSecondaryBuffer(DWORD size, const WAVEFORMATEX* format)
{
    if (m_device == nullptr) {
        return FALSE;
    }
    WAVEFORMATEX bufferFormat = *format;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    // The position-notify capability is asked for only when an event exists, as SetNotifications
    // needs it.
    desc.dwFlags = kRingFlags | (m_notifyEvent != nullptr ? DSBCAPS_CTRLPOSITIONNOTIFY : 0);
    desc.dwBufferBytes = size;
    desc.lpwfxFormat = &bufferFormat;
    LPDIRECTSOUNDBUFFER buffer = nullptr;
    if (FAILED(m_device->CreateSoundBuffer(&desc, &buffer, nullptr)) || buffer == nullptr) {
        return FALSE;
    }
    m_buffer = buffer;
    return TRUE;
}

BOOL CDirectSoundOutput::SetNotifications()
{
    if (m_buffer == nullptr || m_notifyEvent == nullptr || m_notifyCount == 0) {
        return FALSE;
    }
    LPDIRECTSOUNDNOTIFY notify = nullptr;
    if (FAILED(m_buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<LPVOID*>(&notify)))) {
        return FALSE;
    }
    // One position is wanted per ring slice; the slices start on whole blocks. The count is bounded
    // by the device's limit and by the ring's blocks, so that every position is a distinct offset
    // and the list stays small whatever count the caller asked for.
    const DWORD align = std::max<DWORD>(m_format.nBlockAlign, 1);
    const DWORD count = std::min({m_notifyCount, kMaxNotifications, std::max<DWORD>(m_ringSize / align, 1)});
    // Example: a 10,584,000-byte ring, block 4 and count 100 give step 105,840, already a whole
    // number of blocks, so offsets run from 0 to 10,478,160.
    DWORD step = m_ringSize / count;
    step -= step % align;
    std::vector<DSBPOSITIONNOTIFY> positions(count);
    for (DWORD i = 0; i < count; ++i) {
        positions[i].dwOffset = i * step;
        positions[i].hEventNotify = m_notifyEvent;
    }
    const HRESULT hr = notify->SetNotificationPositions(count, positions.data());
    notify->Release();
    return SUCCEEDED(hr);
}

BOOL CDirectSoundOutput::Write(const BYTE* data, DWORD length, const WAVEFORMATEX* format, DWORD offset)
{
    CScopedLock lock(&m_lock);
    // A null format keeps the current ring. A changed one rebuilds it and silences it, so data of
    // the old format never plays in the new one.
    if (format != nullptr && IsFormatChanged(format)) {
        if (!CreateRing(format)) {
            return FALSE;
        }
        // Silence zeroes the new shadow ring and copies it into the new buffer.
        Silence();
    }
    if (m_buffer == nullptr || offset >= m_ringSize) {
        return FALSE;
    }
    // Lengths are clipped to one ring. Example: ring 1000, offset 900, length 300 writes 100 bytes
    // at 900 and 200 at 0.
    length = std::min(length, m_ringSize);
    const DWORD first = std::min(length, m_ringSize - offset);
    const DWORD second = length - first;
    // Null data writes silence over the region instead.
    if (data != nullptr) {
        std::memcpy(m_shadowRing + offset, data, first);
        std::memcpy(m_shadowRing, data + first, second);
    } else {
        std::memset(m_shadowRing + offset, 0, first);
        std::memset(m_shadowRing, 0, second);
    }
    return CopyToBuffer(offset, length);
}

BOOL CDirectSoundOutput::CopyToBuffer(DWORD offset, DWORD length)
{
    if (m_buffer == nullptr || offset >= m_ringSize || length > m_ringSize) {
        return FALSE;
    }
    const HRESULT restored = RestoreIfLost();
    if (FAILED(restored)) {
        return FALSE;
    }
    // Restore returns the memory but not the samples, hence the refill from the shadow ring.
    if (restored == S_FALSE) {
        // The restored buffer came back empty: all of the ring goes back in, not just this region.
        offset = 0;
        length = m_ringSize;
    }
    if (length == 0) {
        return TRUE;
    }
    LPVOID part1 = nullptr;
    LPVOID part2 = nullptr;
    DWORD bytes1 = 0;
    DWORD bytes2 = 0;
    // Lock wraps by itself: a region passing the ring's end comes back as a second part starting
    // at offset 0.
    if (FAILED(m_buffer->Lock(offset, length, &part1, &bytes1, &part2, &bytes2, 0))) {
        return FALSE;
    }
    const DWORD first = std::min(bytes1, length);
    std::memcpy(part1, m_shadowRing + offset, first);
    if (part2 != nullptr) {
        // The second part mirrors that wrap and is filled from the start of the shadow ring.
        std::memcpy(part2, m_shadowRing, std::min(bytes2, length - first));
    }
    return SUCCEEDED(m_buffer->Unlock(part1, bytes1, part2, bytes2));
}

HRESULT CDirectSoundOutput::RestoreIfLost()
{
    if (m_buffer == nullptr) {
        return CO_E_NOTINITIALIZED;
    }
    DWORD status = 0;
    HRESULT hr = m_buffer->GetStatus(&status);
    if (FAILED(hr)) {
        return hr;
    }
    if ((status & DSBSTATUS_BUFFERLOST) == 0) {
        return S_OK;
    }
    hr = m_buffer->Restore();
    // At most 100 Restore calls with 10 ms pauses between them, about one second, before the
    // failure is returned.
    for (int tries = 1; hr == DSERR_BUFFERLOST && tries < kRestoreTries; ++tries) {
        Sleep(kRestorePauseMs);
        hr = m_buffer->Restore();
    }
    // S_FALSE tells callers the buffer was restored empty and must be refilled.
    return FAILED(hr) ? hr : S_FALSE;
}

BOOL CDirectSoundOutput::Play()
{
    CScopedLock lock(&m_lock);
    const HRESULT restored = RestoreIfLost();
    if (FAILED(restored)) {
        return FALSE;
    }
    // Refills a restored buffer before it plays, so playback does not start from lost contents.
    if (restored == S_FALSE && !CopyToBuffer(0, m_ringSize)) {
        return FALSE;
    }
    DWORD status = 0;
    if (FAILED(m_buffer->GetStatus(&status))) {
        return FALSE;
    }
    // A buffer that is already playing is left alone, so repeated Play calls keep the cursor.
    if ((status & DSBSTATUS_PLAYING) != 0) {
        return TRUE;
    }
    // Looping makes the play cursor wrap around the ring instead of stopping at its end.
    return SUCCEEDED(m_buffer->Play(0, 0, DSBPLAY_LOOPING));
}

BOOL CDirectSoundOutput::Stop()
{
    CScopedLock lock(&m_lock);
    return m_buffer != nullptr && SUCCEEDED(m_buffer->Stop());
}

BOOL CDirectSoundOutput::Reset()
{
    CScopedLock lock(&m_lock);
    // A stopped buffer is not rewound: Reset returns FALSE and keeps its position.
    if (!IsPlaying()) {
        return FALSE;
    }
    m_buffer->Stop();
    m_buffer->SetCurrentPosition(0);
    return TRUE;
}

DWORD CDirectSoundOutput::GetPlayPosition()
{
    CScopedLock lock(&m_lock);
    DWORD position = 0;
    // Only the play cursor is read; 0 stands for no buffer or a failed query as well.
    if (m_buffer == nullptr || FAILED(m_buffer->GetCurrentPosition(&position, nullptr))) {
        return 0;
    }
    return position;
}

BOOL CDirectSoundOutput::SetPlayPosition(DWORD offset)
{
    CScopedLock lock(&m_lock);
    if (m_buffer == nullptr || offset >= m_ringSize) {
        return FALSE;
    }
    return SUCCEEDED(m_buffer->SetCurrentPosition(offset));
}

DWORD CDirectSoundOutput::GetBufferSize()
{
    return ReadLocked(&m_lock, m_ringSize);
}

BOOL CDirectSoundOutput::Silence()
{
    CScopedLock lock(&m_lock);
    if (m_buffer == nullptr) {
        return FALSE;
    }
    std::memset(m_shadowRing, 0, m_ringSize);
    return CopyToBuffer(0, m_ringSize);
}

BOOL CDirectSoundOutput::IsPlaying()
{
    CScopedLock lock(&m_lock);
    DWORD status = 0;
    return m_buffer != nullptr && SUCCEEDED(m_buffer->GetStatus(&status)) &&
           (status & DSBSTATUS_PLAYING) != 0;
}

int CDirectSoundOutput::GetLevel()
{
    CScopedLock lock(&m_lock);
    if (!IsPlaying()) {
        return 0;
    }
    const DWORD cursor = GetPlayPosition();
    // A cursor at 0 cannot be told apart from GetPlayPosition's failure value, so it also yields
    // level 0.
    if (cursor == 0 || cursor >= m_ringSize) {
        return 0;
    }
    // Up to 100 ms after the play cursor, cut at the ring's end with no wrap, and rounded down to
    // whole 16-bit samples. The shadow ring is read, so the playing buffer is never locked.
    DWORD span = std::min(MillisecondsToBytes(100, &m_format), m_ringSize - cursor);
    span -= span % 2;
    // The cursor need not be aligned for a 16-bit read: the samples are copied out first.
    std::vector<short> samples(span / 2);
    std::memcpy(samples.data(), m_shadowRing + cursor, span);
    return static_cast<int>(ComputeLevel(samples.data(), span) * 6.25);
}

DWORD CDirectSoundOutput::GetLengthMs()
{
    CScopedLock lock(&m_lock);
    const DWORD bytesPerSecond = GetPcmBytesPerSecond(&m_format);
    if (m_ringSize == 0 || bytesPerSecond == 0) {
        return 0;
    }
    // The product is taken in 64 bits: a 10,584,000-byte ring times 1000 overflows 32 bits, and at
    // 176,400 bytes per second the result is 60,000 ms.
    return static_cast<DWORD>(static_cast<ULONGLONG>(m_ringSize) * 1000 / bytesPerSecond);
}

BOOL CDirectSoundOutput::SetPlayPositionMs(DWORD milliseconds)
{
    CScopedLock lock(&m_lock);
    // Example: 1500 ms at 176,400 bytes per second is 264,600 bytes. Positions at or past the
    // ring's end are refused.
    const ULONGLONG bytes = static_cast<ULONGLONG>(milliseconds) * GetPcmBytesPerSecond(&m_format) / 1000;
    if (bytes >= m_ringSize) {
        return FALSE;
    }
    return SetPlayPosition(static_cast<DWORD>(bytes));
}

BOOL CDirectSoundOutput::SetPan(LONG pan)
{
    CScopedLock lock(&m_lock);
    // Out-of-range pans are clamped to DirectSound's left and right limits rather than refused.
    pan = std::clamp<LONG>(pan, DSBPAN_LEFT, DSBPAN_RIGHT);
    return m_buffer != nullptr && SUCCEEDED(m_buffer->SetPan(pan));
}

BOOL CDirectSoundOutput::SetVolume(LONG volume)
{
    CScopedLock lock(&m_lock);
    // The clamped volume is kept without a buffer and TRUE returned; CreateRing applies it later.
    m_volume = std::clamp<LONG>(volume, DSBVOLUME_MIN, DSBVOLUME_MAX);
    return m_buffer == nullptr || SUCCEEDED(m_buffer->SetVolume(m_volume));
}

LPDIRECTSOUNDBUFFER CDirectSoundOutput::GetSoundBuffer()
{
    return ReadLocked(&m_lock, m_buffer);
}

WAVEFORMATEX CDirectSoundOutput::GetFormat()
{
    return ReadLocked(&m_lock, m_format);
}
