// DirectSound over the system's audio output (Qt Multimedia) or the clock-driven silent device. One
// mutex guards every buffer; a thread of the layer signals the position notifications, and another,
// with its own Qt event loop, runs the audio sinks of the buffers that play on the audio output.
#include "platform/dsound/dsound.h"

#include "platform/win32/sync.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "platform/win32/ref_counted.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

const GUID IID_IDirectSound = {0x279afa83, 0x4981, 0x11ce, {0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5, 0x60}};
const GUID IID_IDirectSoundBuffer = {
    0x279afa85, 0x4981, 0x11ce, {0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5, 0x60}};
const GUID IID_IDirectSoundNotify = {
    0xb0210783, 0x89cd, 0x11d0, {0xaf, 0x08, 0x00, 0xa0, 0xc9, 0x25, 0xcd, 0x16}};

namespace {

bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

ULONGLONG MonotonicMicroseconds()
{
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
}

class SoundBuffer;

// The device's shared state: the clock, the live buffers and the notification thread.
struct DeviceState {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable settled;
    bool manualClock = false;
    ULONGLONG manualNow = 0;
    ULONGLONG realOffset = 0; // keeps the clock monotonic after manual time ran ahead
    DWORD restoreFailures = 0;
    bool available = true;
    int pretendOutputs = -1; // a test's list of audio outputs; negative asks the system
    std::vector<SoundBuffer*> buffers;
    bool notifierStarted = false;
    ULONGLONG requested = 0; // passes asked for
    ULONGLONG done = 0;      // the request count the last finished pass started from

    ULONGLONG Now() const { return manualClock ? manualNow : MonotonicMicroseconds() + realOffset; }
    // Asks the notification thread for a pass; the caller holds the mutex.
    ULONGLONG Kick()
    {
        StartNotifier();
        ++requested;
        wake.notify_all();
        return requested;
    }
    void StartNotifier();
    void NotifierLoop();
};

// Never destroyed: the notification thread may run until the process ends.
DeviceState& State()
{
    static DeviceState* state = new DeviceState;
    return *state;
}

bool ValidFormat(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 100 &&
           f.nSamplesPerSec <= 200000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// ---------------------------------------------------------------------------------------------
// The audio output: one Qt thread with its own event loop owns every QAudioSink. A playing buffer
// has an OutputStream shared between the buffer (under the device mutex) and the Qt thread.

struct OutputStream {
    explicit OutputStream(const WAVEFORMATEX& f) : format(f) {}
    const WAVEFORMATEX format;
    // Guarded by the device mutex.
    SoundBuffer* owner = nullptr; // null once the buffer stopped or went away
    ULONGLONG handedAbs = 0;      // the buffer position of the next byte handed to the sink
    ULONGLONG processed = 0;      // bytes the output has played since the stream started
    // The Qt thread's own.
    QAudioSink* sink = nullptr;
    QIODevice* feeder = nullptr;
    QTimer* poll = nullptr;
    QElapsedTimer sinceFailure; // runs when the sink failed: the cursor goes on with the clock
    qint64 failedAtUs = 0;
};

// The looping buffer as the sink reads it (pull mode): from the position last handed over on.
class StreamFeeder final : public QIODevice {
public:
    explicit StreamFeeder(std::shared_ptr<OutputStream> stream) : m_stream(std::move(stream)) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 1 << 20; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::shared_ptr<OutputStream> m_stream;
};

// The Qt thread and an object living on it to run calls there. Started once, with the application
// object present, and kept until the process ends.
QObject* OutputThreadContext()
{
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("reelo-audio"));
        thread->start();
        auto* object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

// Runs call on the Qt thread. Every caller holds the device mutex: the stream's fields and the
// call's own captures were written under it. The queued call takes the mutex before anything else,
// which orders those writes before the Qt thread reads them and destroys the call. (Qt's event
// queue orders them too, but through a lock the race checker cannot see.)
template <typename Call> void RunOnOutputThreadLocked(Call call)
{
    QMetaObject::invokeMethod(
        OutputThreadContext(),
        [call = std::move(call)]() mutable {
            {
                std::lock_guard<std::mutex> lock(State().mutex);
            }
            call();
        },
        Qt::QueuedConnection);
}

float LinearVolume(LONG volume)
{
    if (volume <= DSBVOLUME_MIN) {
        return 0.0f;
    }
    // Hundredths of a decibel of attenuation.
    return static_cast<float>(std::pow(10.0, static_cast<double>(volume) / 2000.0));
}

void StartOutputStream(const std::shared_ptr<OutputStream>& stream, float volume);
void SetOutputVolume(const std::shared_ptr<OutputStream>& stream, float volume);
void EndOutputStream(std::shared_ptr<OutputStream> stream);

class SoundBuffer final : public IDirectSoundBuffer, public IDirectSoundNotify {
public:
    SoundBuffer(DWORD flags, const WAVEFORMATEX& format, std::vector<BYTE>&& memory, bool audioOutput)
        : m_flags(flags), m_format(format), m_memory(std::move(memory)), m_audioOutput(audioOutput)
    {
    }

    HRESULT QueryInterface(REFIID iid, LPVOID* object) override
    {
        if (object == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        *object = nullptr;
        if (SameGuid(iid, IID_IDirectSoundBuffer)) {
            *object = static_cast<IDirectSoundBuffer*>(this);
        } else if (SameGuid(iid, IID_IDirectSoundNotify) && (m_flags & DSBCAPS_CTRLPOSITIONNOTIFY) != 0) {
            *object = static_cast<IDirectSoundNotify*>(this);
        } else {
            return DSERR_NOINTERFACE;
        }
        AddRef();
        return DS_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (left == 0) {
            DeviceState& s = State();
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                std::erase(s.buffers, this);
                EndStreamLocked();
            }
            delete this;
        }
        return left;
    }

    HRESULT GetCaps(LPDSBCAPS caps) override
    {
        if (caps == nullptr || caps->dwSize != sizeof(DSBCAPS)) {
            return DSERR_INVALIDPARAM;
        }
        caps->dwFlags = m_flags;
        caps->dwBufferBytes = Size();
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }
    HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) override
    {
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        Update(s.Now());
        DWORD cursor = CursorLocked(s.Now());
        if (playCursor != nullptr) {
            *playCursor = cursor;
        }
        if (writeCursor != nullptr) {
            *writeCursor = cursor;
        }
        return DS_OK;
    }
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override
    {
        if (format == nullptr) {
            if (sizeWritten == nullptr) {
                return DSERR_INVALIDPARAM;
            }
            *sizeWritten = sizeof(WAVEFORMATEX);
            return DS_OK;
        }
        if (sizeAllocated < sizeof(WAVEFORMATEX)) {
            return DSERR_INVALIDPARAM;
        }
        *format = m_format;
        if (sizeWritten != nullptr) {
            *sizeWritten = sizeof(WAVEFORMATEX);
        }
        return DS_OK;
    }
    HRESULT GetVolume(LPLONG volume) override
    {
        return GetControl(DSBCAPS_CTRLVOLUME, &SoundBuffer::m_volume, volume);
    }
    HRESULT GetPan(LPLONG pan) override { return GetControl(DSBCAPS_CTRLPAN, &SoundBuffer::m_pan, pan); }
    HRESULT GetStatus(LPDWORD status) override
    {
        if (status == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        Update(s.Now());
        *status = 0;
        if (m_lost) {
            *status = DSBSTATUS_BUFFERLOST;
        } else if (m_playing) {
            *status = DSBSTATUS_PLAYING | (m_looping ? DSBSTATUS_LOOPING : 0);
        }
        return DS_OK;
    }
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
                 DWORD flags) override
    {
        if (part1 == nullptr || bytes1 == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (m_lost) {
            return DSERR_BUFFERLOST;
        }
        const DWORD size = Size();
        if ((flags & DSBLOCK_FROMWRITECURSOR) != 0) {
            Update(s.Now());
            offset = CursorLocked(s.Now());
        }
        if ((flags & DSBLOCK_ENTIREBUFFER) != 0) {
            bytes = size;
        }
        if (offset >= size || bytes == 0 || bytes > size) {
            return DSERR_INVALIDPARAM;
        }
        const DWORD first = std::min(bytes, size - offset);
        *part1 = m_memory.data() + offset;
        *bytes1 = first;
        if (part2 != nullptr) {
            *part2 = first < bytes ? m_memory.data() : nullptr;
        }
        if (bytes2 != nullptr) {
            *bytes2 = part2 != nullptr ? bytes - first : 0;
        }
        return DS_OK;
    }
    HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) override
    {
        if (reserved1 != 0 || priority != 0) {
            return DSERR_INVALIDPARAM;
        }
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (m_lost) {
            return DSERR_BUFFERLOST;
        }
        const ULONGLONG now = s.Now();
        Update(now);
        m_looping = (flags & DSBPLAY_LOOPING) != 0;
        if (!m_playing) {
            m_playing = true;
            m_startClock = now;
            m_startAbs = m_frozenAbs;
            m_processedBase = 0;
            if (m_audioOutput) {
                m_stream = std::make_shared<OutputStream>(m_format);
                m_stream->owner = this;
                m_stream->handedAbs = m_startAbs;
                StartOutputStream(m_stream, LinearVolume(m_volume));
            }
            s.Kick();
        }
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD newPosition) override
    {
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        const DWORD size = Size();
        if (newPosition >= size) {
            return DSERR_INVALIDPARAM;
        }
        newPosition -= newPosition % m_format.nBlockAlign;
        const ULONGLONG now = s.Now();
        Update(now);
        const ULONGLONG current = AbsLocked(now);
        const ULONGLONG target = current - current % size + newPosition;
        if (m_playing) {
            m_startClock = now;
            m_startAbs = target;
            if (m_stream) {
                m_processedBase = m_stream->processed;
                m_stream->handedAbs = target;
            }
        } else {
            m_frozenAbs = target;
        }
        m_notifiedAbs = target;
        return DS_OK;
    }
    HRESULT SetVolume(LONG volume) override
    {
        return SetControl(DSBCAPS_CTRLVOLUME, &SoundBuffer::m_volume, volume, DSBVOLUME_MIN, DSBVOLUME_MAX,
                          [&] {
                              if (m_stream) {
                                  SetOutputVolume(m_stream, LinearVolume(volume));
                              }
                          });
    }
    HRESULT SetPan(LONG pan) override
    {
        return SetControl(DSBCAPS_CTRLPAN, &SoundBuffer::m_pan, pan, DSBPAN_LEFT, DSBPAN_RIGHT, [] {});
    }
    HRESULT Stop() override
    {
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        const ULONGLONG now = s.Now();
        Update(now);
        if (m_playing) {
            StopLocked(now);
            s.Kick();
        }
        return DS_OK;
    }
    HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) override
    {
        if (!Inside(part1, bytes1) || (part2 != nullptr && !Inside(part2, bytes2))) {
            return DSERR_INVALIDPARAM;
        }
        return DS_OK;
    }
    HRESULT Restore() override
    {
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!m_lost) {
            return DS_OK;
        }
        if (s.restoreFailures > 0) {
            --s.restoreFailures;
            return DSERR_BUFFERLOST;
        }
        m_lost = false;
        return DS_OK;
    }

    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override
    {
        if (count > 0 && positions == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        const DWORD size = Size();
        std::vector<DSBPOSITIONNOTIFY> notes;
        for (DWORD i = 0; i < count; ++i) {
            if ((positions[i].dwOffset >= size && positions[i].dwOffset != DSBPN_OFFSETSTOP) ||
                positions[i].hEventNotify == nullptr || positions[i].hEventNotify == INVALID_HANDLE_VALUE) {
                return DSERR_INVALIDPARAM;
            }
            notes.push_back(positions[i]);
        }
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        const ULONGLONG now = s.Now();
        Update(now);
        if (m_playing) {
            return DSERR_INVALIDCALL;
        }
        m_notes = std::move(notes);
        m_notifiedAbs = AbsLocked(now);
        return DS_OK;
    }

    // --- used with the device mutex held

    // Stops a buffer that ran to its end without looping.
    void Update(ULONGLONG now)
    {
        if (m_playing && !m_looping) {
            const DWORD size = Size();
            const ULONGLONG end = m_startAbs - m_startAbs % size + size;
            if (AbsLocked(now) >= end) {
                m_playing = false;
                m_frozenAbs = end;
                m_stopPending = true;
                EndStreamLocked();
            }
        }
    }
    // Signals the notifications the cursor passed since the last pass.
    bool Notify(ULONGLONG now)
    {
        Update(now);
        const ULONGLONG to = AbsLocked(now);
        const DWORD size = Size();
        if (to > m_notifiedAbs) {
            const ULONGLONG moved = to - m_notifiedAbs;
            const DWORD from = static_cast<DWORD>(m_notifiedAbs % size);
            for (const DSBPOSITIONNOTIFY& note : m_notes) {
                if (note.dwOffset == DSBPN_OFFSETSTOP) {
                    continue;
                }
                const DWORD distance = (note.dwOffset + size - from) % size;
                if (moved >= size || (distance != 0 && distance <= moved)) {
                    SetEvent(note.hEventNotify);
                }
            }
        }
        m_notifiedAbs = to;
        if (m_stopPending) {
            m_stopPending = false;
            for (const DSBPOSITIONNOTIFY& note : m_notes) {
                if (note.dwOffset == DSBPN_OFFSETSTOP) {
                    SetEvent(note.hEventNotify);
                }
            }
        }
        return m_playing && !m_notes.empty();
    }
    void Lose(ULONGLONG now)
    {
        Update(now);
        if (m_playing) {
            StopLocked(now);
        }
        m_lost = true;
        std::fill(m_memory.begin(), m_memory.end(), BYTE{0});
    }
    const std::vector<DSBPOSITIONNOTIFY>& Notes() const { return m_notes; }
    // Copies bytes of the buffer from the position abs on, as the output reads them: round and
    // round while looping, silence past the end of a buffer played once.
    void FeedLocked(ULONGLONG abs, char* out, size_t bytes) const
    {
        const DWORD size = Size();
        const ULONGLONG end = m_startAbs - m_startAbs % size + size;
        const BYTE silence = m_format.wBitsPerSample == 8 ? 0x80 : 0x00;
        while (bytes > 0) {
            const DWORD at = static_cast<DWORD>(abs % size);
            const size_t run = std::min<size_t>(bytes, size - at);
            if (m_lost || (!m_looping && abs >= end)) {
                std::memset(out, silence, run);
            } else {
                std::memcpy(out, m_memory.data() + at, run);
            }
            out += run;
            abs += run;
            bytes -= run;
        }
    }

private:
    // Reads a control (volume, pan) the buffer was made with.
    HRESULT GetControl(DWORD control, LONG SoundBuffer::*member, LPLONG value)
    {
        if (value == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        if ((m_flags & control) == 0) {
            return DSERR_CONTROLUNAVAIL;
        }
        std::lock_guard<std::mutex> lock(State().mutex);
        *value = this->*member;
        return DS_OK;
    }
    // Sets a control the buffer was made with to a value within its range; `apply()` then passes
    // it on to the output under the device lock.
    template <typename Apply>
    HRESULT SetControl(DWORD control, LONG SoundBuffer::*member, LONG value, LONG low, LONG high, Apply apply)
    {
        if ((m_flags & control) == 0) {
            return DSERR_CONTROLUNAVAIL;
        }
        if (value < low || value > high) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> lock(State().mutex);
        this->*member = value;
        apply();
        return DS_OK;
    }
    ~SoundBuffer() = default;

    DWORD Size() const { return static_cast<DWORD>(m_memory.size()); }
    bool Inside(LPVOID part, DWORD bytes) const
    {
        const BYTE* p = static_cast<const BYTE*>(part);
        const BYTE* begin = m_memory.data();
        return p != nullptr && p >= begin && p <= begin + m_memory.size() &&
               bytes <= static_cast<size_t>(begin + m_memory.size() - p);
    }
    // The bytes played since the device began counting for this buffer (never wrapped).
    ULONGLONG AbsLocked(ULONGLONG now) const
    {
        if (!m_playing) {
            return m_frozenAbs;
        }
        if (m_stream) {
            // What the output has played, not what it was handed.
            const ULONGLONG played =
                m_stream->processed > m_processedBase ? m_stream->processed - m_processedBase : 0;
            return m_startAbs + played - played % m_format.nBlockAlign;
        }
        const ULONGLONG elapsed = now > m_startClock ? now - m_startClock : 0;
        unsigned __int128 bytes =
            static_cast<unsigned __int128>(elapsed) * m_format.nAvgBytesPerSec / 1000000u;
        bytes -= bytes % m_format.nBlockAlign;
        return m_startAbs + static_cast<ULONGLONG>(bytes);
    }
    DWORD CursorLocked(ULONGLONG now) const { return static_cast<DWORD>(AbsLocked(now) % Size()); }
    void StopLocked(ULONGLONG now)
    {
        m_frozenAbs = AbsLocked(now);
        m_playing = false;
        m_stopPending = true;
        EndStreamLocked();
    }
    // Detaches the output stream from this buffer and hands the buffer's reference to the Qt
    // thread, which closes the sink and drops the stream: this thread never frees it.
    void EndStreamLocked()
    {
        if (m_stream) {
            m_stream->owner = nullptr;
            EndOutputStream(std::move(m_stream));
            m_stream = nullptr;
        }
    }

    std::atomic<ULONG> m_refs{1};
    const DWORD m_flags;
    const WAVEFORMATEX m_format;
    std::vector<BYTE> m_memory;
    LONG m_volume = 0;
    LONG m_pan = 0;
    bool m_playing = false;
    bool m_looping = false;
    bool m_lost = false;
    bool m_stopPending = false;
    ULONGLONG m_startClock = 0;
    ULONGLONG m_startAbs = 0;
    ULONGLONG m_frozenAbs = 0;
    ULONGLONG m_notifiedAbs = 0;
    std::vector<DSBPOSITIONNOTIFY> m_notes;
    const bool m_audioOutput;
    std::shared_ptr<OutputStream> m_stream; // while playing on the audio output
    ULONGLONG m_processedBase = 0;          // the stream's played bytes at the last cursor jump
};

qint64 StreamFeeder::readData(char* data, qint64 maxSize)
{
    if (maxSize <= 0) {
        return 0;
    }
    const size_t bytes = static_cast<size_t>(maxSize);
    std::lock_guard<std::mutex> lock(State().mutex);
    if (m_stream->owner != nullptr) {
        m_stream->owner->FeedLocked(m_stream->handedAbs, data, bytes);
    } else {
        std::memset(data, m_stream->format.wBitsPerSample == 8 ? 0x80 : 0x00, bytes);
    }
    m_stream->handedAbs += bytes;
    return maxSize;
}

// On the Qt thread: how far the output has played, in microseconds. A sink that failed (the device
// went away) is replaced by the clock from where it stopped, so that the feed keeps its pace.
qint64 PlayedMicroseconds(OutputStream& stream)
{
    if (stream.sink == nullptr) {
        return 0;
    }
    const qint64 played = stream.sink->processedUSecs();
    if (stream.sink->state() == QAudio::StoppedState && stream.sink->error() != QAudio::NoError) {
        if (!stream.sinceFailure.isValid()) {
            stream.sinceFailure.start();
            stream.failedAtUs = played;
        }
        return stream.failedAtUs + stream.sinceFailure.nsecsElapsed() / 1000;
    }
    return played;
}

void StartOutputStream(const std::shared_ptr<OutputStream>& stream, float volume)
{
    RunOnOutputThreadLocked([stream, volume] {
        const WAVEFORMATEX f = stream->format;
        QAudioFormat format;
        format.setSampleRate(static_cast<int>(f.nSamplesPerSec));
        format.setChannelCount(f.nChannels);
        format.setSampleFormat(f.wBitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
        stream->sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), format);
        // About a tenth of a second queued in the output.
        stream->sink->setBufferSize(static_cast<qsizetype>(f.nAvgBytesPerSec / 10));
        stream->sink->setVolume(volume);
        stream->feeder = new StreamFeeder(stream);
        stream->feeder->open(QIODevice::ReadOnly);
        stream->sink->start(stream->feeder);
        stream->poll = new QTimer;
        stream->poll->setInterval(5);
        QObject::connect(stream->poll, &QTimer::timeout, [raw = stream.get()] {
            const qint64 us = PlayedMicroseconds(*raw);
            const unsigned __int128 bytes =
                static_cast<unsigned __int128>(us > 0 ? us : 0) * raw->format.nAvgBytesPerSec / 1000000u;
            DeviceState& s = State();
            std::lock_guard<std::mutex> lock(s.mutex);
            if (raw->owner != nullptr && raw->processed != static_cast<ULONGLONG>(bytes)) {
                raw->processed = static_cast<ULONGLONG>(bytes);
                s.Kick(); // the notification thread looks at the new cursor
            }
        });
        stream->poll->start();
    });
}

void SetOutputVolume(const std::shared_ptr<OutputStream>& stream, float volume)
{
    RunOnOutputThreadLocked([stream, volume] {
        if (stream->sink != nullptr) {
            stream->sink->setVolume(volume);
        }
    });
}

// The buffer let go of the stream under the device mutex; the Qt thread closes the sink and frees
// the stream.
void EndOutputStream(std::shared_ptr<OutputStream> stream)
{
    RunOnOutputThreadLocked([stream = std::move(stream)]() mutable {
        delete stream->poll;
        stream->poll = nullptr;
        if (stream->sink != nullptr) {
            stream->sink->stop();
        }
        delete stream->sink;
        stream->sink = nullptr;
        delete stream->feeder; // the feeder's reference
        stream->feeder = nullptr;
        // The last reference: the stream is freed here, on the thread that used it last.
        stream.reset();
    });
}

void DeviceState::StartNotifier()
{
    if (!notifierStarted) {
        notifierStarted = true;
        std::thread([this] { NotifierLoop(); }).detach();
    }
}

void DeviceState::NotifierLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const ULONGLONG request = requested;
        const ULONGLONG now = Now();
        bool running = false;
        for (SoundBuffer* buffer : buffers) {
            running = buffer->Notify(now) || running;
        }
        done = request;
        settled.notify_all();
        if (requested != request) {
            continue;
        }
        if (running && !manualClock) {
            // Notifications are due as the clock moves: look again soon.
            wake.wait_for(lock, std::chrono::milliseconds(5));
        } else {
            wake.wait(lock);
        }
    }
}

class SoundDevice final : public platform::win32::CRefCounted<SoundDevice, IDirectSound> {
public:
    explicit SoundDevice(bool audioOutput) : m_audioOutput(audioOutput) {}
    HRESULT QueryInterface(REFIID iid, LPVOID* object) override
    {
        if (object == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        *object = nullptr;
        if (!SameGuid(iid, IID_IDirectSound)) {
            return DSERR_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IDirectSound*>(this);
        return DS_OK;
    }
    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, IUnknown* outer) override
    {
        if (buffer == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        *buffer = nullptr;
        if (outer != nullptr) {
            return DSERR_NOAGGREGATION;
        }
        if (desc == nullptr || desc->dwSize != sizeof(DSBUFFERDESC)) {
            return DSERR_INVALIDPARAM;
        }
        if (m_level.load() == 0) {
            return DSERR_PRIOLEVELNEEDED;
        }
        if ((desc->dwFlags &
             (DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLFX | DSBCAPS_CTRLFREQUENCY)) != 0) {
            return DSERR_UNSUPPORTED;
        }
        if (desc->lpwfxFormat == nullptr) {
            return DSERR_INVALIDPARAM;
        }
        const WAVEFORMATEX format = *desc->lpwfxFormat;
        if (!ValidFormat(format)) {
            return DSERR_BADFORMAT;
        }
        if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
            desc->dwBufferBytes % format.nBlockAlign != 0) {
            return DSERR_INVALIDPARAM;
        }
        std::vector<BYTE> memory;
        try {
            memory.resize(desc->dwBufferBytes);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        auto* created = new SoundBuffer(desc->dwFlags, format, std::move(memory), m_audioOutput);
        DeviceState& s = State();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.buffers.push_back(created);
        }
        *buffer = created;
        return DS_OK;
    }
    HRESULT SetCooperativeLevel(HWND hwnd, DWORD level) override
    {
        if (hwnd == nullptr || !IsWindow(hwnd)) {
            return DSERR_INVALIDPARAM;
        }
        if (level != DSSCL_NORMAL && level != DSSCL_PRIORITY) {
            return level == DSSCL_EXCLUSIVE || level == DSSCL_WRITEPRIMARY ? DSERR_UNSUPPORTED
                                                                           : DSERR_INVALIDPARAM;
        }
        m_level = level;
        return DS_OK;
    }

private:
    friend class platform::win32::CRefCounted<SoundDevice, IDirectSound>;
    ~SoundDevice() = default;

    std::atomic<DWORD> m_level{0};
    const bool m_audioOutput;
};

} // namespace

HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* object, IUnknown* outer)
{
    if (object == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *object = nullptr;
    if (outer != nullptr) {
        return DSERR_NOAGGREGATION;
    }
    {
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.available || device != nullptr) {
            return DSERR_NODRIVER;
        }
    }
    *object = new SoundDevice(platform::dsound::ChooseBackend() == platform::dsound::Backend::AudioOutput);
    return DS_OK;
}

namespace platform::dsound {

Backend ChooseBackend()
{
    const char* choice = std::getenv("REELO_AUDIO");
    if (choice != nullptr && std::strcmp(choice, "silent") == 0) {
        return Backend::Silent;
    }
    int pretend = -1;
    {
        DeviceState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        pretend = s.pretendOutputs;
    }
    if (pretend >= 0) {
        return pretend > 0 ? Backend::AudioOutput : Backend::Silent;
    }
    // The sinks run on a Qt thread with its own event loop, which needs the application object.
    if (QCoreApplication::instance() == nullptr || QMediaDevices::audioOutputs().isEmpty()) {
        return Backend::Silent;
    }
    return Backend::AudioOutput;
}

void PretendAudioOutputs(int count)
{
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pretendOutputs = count < 0 ? -1 : count;
}

void SetManualClock(bool manual)
{
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (manual == s.manualClock) {
        return;
    }
    if (manual) {
        s.manualNow = s.Now();
        s.manualClock = true;
    } else {
        // Carry on from the manual time, so that playing buffers keep their cursors.
        const ULONGLONG real = MonotonicMicroseconds();
        s.realOffset = s.manualNow > real ? s.manualNow - real : 0;
        s.manualClock = false;
    }
    s.Kick();
}

void AdvanceClock(ULONGLONG microseconds)
{
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.manualClock) {
        s.manualNow += microseconds;
    }
    s.Kick();
}

void SettleNotifications()
{
    DeviceState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    const ULONGLONG request = s.Kick();
    s.settled.wait(lock, [&] { return s.done >= request; });
}

void LoseAllBuffers()
{
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ULONGLONG now = s.Now();
    for (SoundBuffer* buffer : s.buffers) {
        buffer->Lose(now);
    }
    s.Kick();
}

void SetRestoreFailures(DWORD count)
{
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.restoreFailures = count;
}

void SetDeviceAvailable(bool available)
{
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.available = available;
}

std::vector<DWORD> GetNotificationOffsets(LPDIRECTSOUNDBUFFER buffer)
{
    std::vector<DWORD> offsets;
    if (buffer == nullptr) {
        return offsets;
    }
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (SoundBuffer* candidate : s.buffers) {
        if (static_cast<IDirectSoundBuffer*>(candidate) == buffer) {
            for (const DSBPOSITIONNOTIFY& note : candidate->Notes()) {
                offsets.push_back(note.dwOffset);
            }
        }
    }
    return offsets;
}

void ResetTestHooks()
{
    SetManualClock(false);
    SetRestoreFailures(0);
    SetDeviceAvailable(true);
    PretendAudioOutputs(-1);
}

} // namespace platform::dsound
