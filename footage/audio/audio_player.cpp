#include "footage/audio/audio_player.h"

#include "core/scoped_lock.h"
#include "decode/audio_format.h"
#include "link/net_socket.h"
#include "link/recorder_settings.h"
#include "platform/mfc/collections.h"
#include "platform/win32/file_api.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Filling reaches this far beyond the requested time (the milliseconds then set to 0).
constexpr int kFillAheadMs = 10999;
// A request this far or further behind the fill time starts a new run of filling.
constexpr LONGLONG kRingSpanMs = 60000;
// GetClipStartNear answers a clip's start up to this many milliseconds into the clip.
constexpr LONGLONG kNearClipStartMs = 999;

CDateTimeMs EmptyTime()
{
    CDateTimeMs empty;
    empty.SetEmpty();
    return empty;
}

// The start of the minute after the one that holds time.
CDateTimeMs NextMinuteStart(const CDateTimeMs& time)
{
    const COleDateTime ole = time.GetOleDateTime();
    const CDateTimeMs minute(ole.GetYear(), ole.GetMonth(), ole.GetDay(), ole.GetHour(), ole.GetMinute(), 0,
                             0);
    return minute.AddMs(60000);
}

// count rounded up to a whole number of blocks of the format (two bytes at least, as 16-bit PCM).
ULONGLONG RoundUpToBlock(ULONGLONG count, const WAVEFORMATEX& format)
{
    const ULONGLONG block = std::max<WORD>(format.nBlockAlign, 2);
    return (count + block - 1) / block * block;
}

ULONGLONG RoundDownToBlock(ULONGLONG count, const WAVEFORMATEX& format)
{
    const ULONGLONG block = std::max<WORD>(format.nBlockAlign, 2);
    return count / block * block;
}

} // namespace

// The progress of one fill: the time reached, the bytes staged, and whether the staging buffer is
// full (the fill then ends where it was cut).
struct CAudioPlayer::FillState {
    CDateTimeMs time;
    DWORD bytes = 0;
    bool full = false;
};

CAudioPlayer::CAudioPlayer()
{
    InitializeCriticalSection(&m_lock);
    m_ownIndex = std::make_unique<CAudioIndex>();
    m_index = m_ownIndex.get();
    m_ownsIndex = true;
    m_sourceFormat = std::make_unique<BYTE[]>(kSourceFormatSize);
    // The staging and read buffers are made by the first fill that needs them: a player that never
    // plays a clip holds neither.
    InitPcmFormat(&m_outputFormat, 16000, 1, 16);
    m_fillTime.SetEmpty();
    m_restartTime.SetEmpty();
    m_notifyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Reset();
    StartThread();
}

CAudioPlayer::~CAudioPlayer()
{
    if (m_thread != nullptr) {
        m_thread->Stop(FALSE);
        m_thread.reset();
    }
    // The ring goes before the event it signals.
    m_output.Close();
    m_reader.reset();
    m_socket.reset();
    if (m_notifyEvent != nullptr) {
        CloseHandle(m_notifyEvent);
        m_notifyEvent = nullptr;
    }
    m_index = nullptr;
    m_ownIndex.reset();
    DeleteCriticalSection(&m_lock);
}

BOOL CAudioPlayer::Initialize(HWND window)
{
    CScopedLock lock(&m_lock);
    Reset();
    StartThread();
    return m_output.Open(window, m_notifyEvent, kNotifyCount);
}

BOOL CAudioPlayer::Open(LPCSTR path, DWORD mode)
{
    CScopedLock lock(&m_lock);
    m_reader.reset();
    m_mode = mode;
    EnsureRecorderConnection();
    m_reader = std::make_unique<CAudioDataReader>(path, m_socket.get(), mode);
    if (!m_reader->IsOpen()) {
        return FALSE;
    }
    if (mode == 0) {
        return LoadAudioIndex(m_index, path, m_socket.get()) ? TRUE : FALSE;
    }
    m_currentFile = path;
    return TRUE;
}

void CAudioPlayer::SetIndex(CAudioIndex* index)
{
    CScopedLock lock(&m_lock);
    DeleteOwnedIndex();
    if (index != nullptr) {
        m_index = index;
        m_ownsIndex = false;
    } else {
        m_ownIndex = std::make_unique<CAudioIndex>();
        m_index = m_ownIndex.get();
        m_ownsIndex = true;
    }
}

void CAudioPlayer::DeleteOwnedIndex()
{
    if (m_ownsIndex) {
        m_index = nullptr;
        m_ownIndex.reset();
        m_ownsIndex = false;
    }
}

CAudioDataReader* CAudioPlayer::GetDataReader()
{
    CScopedLock lock(&m_lock);
    return m_reader.get();
}

BOOL CAudioPlayer::Play(LONG channel, const CDateTimeMs* time)
{
    CScopedLock lock(&m_lock);
    SetChannel(channel, time);
    return m_output.Play();
}

void CAudioPlayer::SetChannel(LONG channel, const CDateTimeMs* time)
{
    CScopedLock lock(&m_lock);
    m_channel = channel;
    if (time != nullptr) {
        FillBuffer(time, TRUE);
    }
}

BOOL CAudioPlayer::Stop()
{
    CScopedLock lock(&m_lock);
    return m_output.Stop();
}

void CAudioPlayer::Reset()
{
    CScopedLock lock(&m_lock);
    m_output.Reset();
    m_output.Silence();
    m_writeOffset = 0;
    m_fillTime.SetEmpty();
    m_restartTime.SetEmpty();
    if (m_mode == 0) {
        m_currentFile.Empty();
    }
}

BOOL CAudioPlayer::IsPlaying()
{
    CScopedLock lock(&m_lock);
    return m_output.IsPlaying();
}

CDateTimeMs CAudioPlayer::GetPlayTime()
{
    CScopedLock lock(&m_lock);
    if (m_fillTime.IsEmpty()) {
        return EmptyTime();
    }
    const ULONGLONG ringSize = m_output.GetBufferSize();
    const ULONGLONG cursor = m_output.GetPlayPosition();
    ULONGLONG ahead = m_writeOffset;
    if (ahead < cursor) {
        ahead += ringSize;
    }
    ahead -= std::min(ahead, cursor);
    const ULONGLONG bytesPerSecond = GetPcmBytesPerSecond(&m_outputFormat);
    if (bytesPerSecond == 0) {
        return m_fillTime;
    }
    return m_fillTime.SubtractMs64(static_cast<LONGLONG>(ahead * 1000 / bytesPerSecond));
}

LONG CAudioPlayer::FindClip(const CDateTimeMs& time)
{
    CScopedLock lock(&m_lock);
    return FindAudioClipAt(time, m_index);
}

CDateTimeMs CAudioPlayer::GetClipStartNear(const CDateTimeMs& time)
{
    CScopedLock lock(&m_lock);
    CAudioClipEntry entry;
    if (m_index == nullptr || !m_index->GetEntryCopy(FindAudioClipAt(time, m_index), entry)) {
        return EmptyTime();
    }
    if (time.DiffMs(entry.m_start, false) > kNearClipStartMs) {
        return EmptyTime();
    }
    return entry.m_start;
}

int CAudioPlayer::GetLevel()
{
    CScopedLock lock(&m_lock);
    return m_output.GetLevel();
}

void CAudioPlayer::SetRemote(LPCSTR address, CVFSConnection* connection)
{
    CScopedLock lock(&m_lock);
    m_address = address != nullptr ? address : "";
    m_connection = connection;
    m_reader.reset(); // it may hold the socket
    m_socket.reset();
}

void CAudioPlayer::EnsureRecorderConnection()
{
    if (m_address.IsEmpty() || m_connection == nullptr) {
        m_socket.reset();
        return;
    }
    // The address is "host" or "host:port"; without a port the file server's default is used.
    std::string host = static_cast<LPCSTR>(m_address);
    DWORD port = kVFSDefaultServerPort;
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && colon + 1 < host.size() &&
        host.find_first_not_of("0123456789", colon + 1) == std::string::npos && host.size() - colon <= 6) {
        port = static_cast<DWORD>(std::strtoul(host.c_str() + colon + 1, nullptr, 10));
        host.resize(colon);
    }
    if (!m_socket) {
        m_socket = std::make_unique<CNetSocket>();
        // The player's thread has no window messages to serve while it waits.
        m_socket->SetPumpMessages(FALSE);
        // Stopping the player's thread ends a wait for the recorder at once.
        if (m_thread != nullptr && m_thread->GetStopEvent() != nullptr) {
            m_socket->SetStopEvent(m_thread->GetStopEvent());
        }
    } else if (m_socket->IsConnectedTo(host.c_str(), port, TRUE)) {
        return;
    }
    if (!m_socket->Connect(host.c_str(), port)) {
        m_socket.reset();
    }
}

void CAudioPlayer::FillBuffer(const CDateTimeMs* time, BOOL placeCursor)
{
    CScopedLock lock(&m_lock);
    const CDateTimeMs target = time != nullptr ? *time : GetPlayTime();
    if (target.IsEmpty()) {
        return; // nothing is heard yet, so there is no moment to fill for
    }
    if (m_staging == nullptr) {
        // Left uninitialised: a fill writes every byte it passes on.
        m_staging = std::make_unique_for_overwrite<BYTE[]>(kBufferSize);
    }
    CDateTimeMs start;
    CDateTimeMs end;
    const bool restart = ComputeFillRange(target, &start, &end);
    FillState state;
    state.time = start;
    FillRange(start, end, state);
    if (state.bytes != 0) {
        CommitFill(state.bytes, state.time);
    }
    if (restart || placeCursor) {
        SetCursorFor(target);
    }
}

bool CAudioPlayer::ComputeFillRange(const CDateTimeMs& time, CDateTimeMs* start, CDateTimeMs* end)
{
    const bool restart = m_fillTime.IsEmpty() || m_restartTime.IsEmpty() || time < m_restartTime ||
                         time >= m_fillTime || time <= m_fillTime.SubtractMs64(kRingSpanMs);
    if (restart) {
        m_restartTime = time;
        *start = time;
    } else {
        *start = m_fillTime;
    }
    *end = time.AddMs(kFillAheadMs);
    end->SetMilliseconds(0);
    return restart;
}

void CAudioPlayer::FillRange(const CDateTimeMs& from, const CDateTimeMs& end, FillState& state)
{
    state.time = from;
    while (state.time < end && !state.full) {
        const CDateTimeMs now = state.time;
        // Folder mode looks for the wave file of the moment whenever the one in use does not hold
        // it; a fixed source stays the source.
        if (m_mode == 0 &&
            (m_currentFile.IsEmpty() || m_index->GetLastTime() <= now || m_index->GetFirstTime() > now)) {
            m_currentFile = FindWaveFile(now, m_channel);
        }
        if (!m_currentFile.IsEmpty()) {
            // Entries are copied out under the index's lock: a loader may be growing the index.
            const LONG count = m_index->GetCount();
            for (LONG i = std::max<LONG>(FindAudioClipAt(state.time, m_index), 0);
                 i < count && state.time < end && !state.full; ++i) {
                CAudioClipEntry entry;
                if (!m_index->GetEntryCopy(i, entry)) {
                    break;
                }
                if (entry.m_start > state.time) {
                    FillSilence(entry.m_start, end, state);
                    if (state.time >= end || state.full) {
                        break;
                    }
                }
                if (entry.m_start <= state.time && state.time < entry.m_end) {
                    DecodeClip(entry, state);
                    if (!state.full) {
                        state.time = entry.m_end;
                    }
                }
            }
        }
        if (state.time < end && !state.full) {
            // Up to the end of the source's clips, else to the next minute, where the search is
            // made again. The target always lies ahead, so every pass moves on.
            const CDateTimeMs last = m_index->GetLastTime();
            CDateTimeMs target;
            if (!m_currentFile.IsEmpty() && last <= end && last > state.time) {
                target = last;
            } else {
                target = std::min(NextMinuteStart(state.time), end);
            }
            FillSilence(target, end, state);
        }
    }
}

void CAudioPlayer::FillSilence(const CDateTimeMs& target, const CDateTimeMs& end, FillState& state)
{
    const CDateTimeMs to = std::min(target, end);
    if (!(to > state.time)) {
        return;
    }
    const LONGLONG milliseconds = to.DiffMs(state.time, false);
    const ULONGLONG bytesPerSecond = GetPcmBytesPerSecond(&m_outputFormat);
    ULONGLONG bytes = RoundUpToBlock(
        static_cast<ULONGLONG>(std::max<LONGLONG>(milliseconds, 0)) * bytesPerSecond / 1000, m_outputFormat);
    const ULONGLONG room = kBufferSize - state.bytes;
    if (bytes > room) {
        // Cut at the staging buffer's end; the fill ends at the time those bytes reach.
        bytes = RoundDownToBlock(room, m_outputFormat);
        std::memset(m_staging.get() + state.bytes, 0, static_cast<size_t>(bytes));
        state.bytes += static_cast<DWORD>(bytes);
        state.time = state.time.AddMs64(
            bytesPerSecond != 0 ? static_cast<LONGLONG>(bytes * 1000 / bytesPerSecond) : 0);
        state.full = true;
        return;
    }
    std::memset(m_staging.get() + state.bytes, 0, static_cast<size_t>(bytes));
    state.bytes += static_cast<DWORD>(bytes);
    state.time = to;
}

void CAudioPlayer::DecodeClip(const CAudioClipEntry& entry, FillState& state)
{
    if (m_reader == nullptr || entry.m_dwSize == 0 || entry.m_dwPcmLength == 0) {
        return;
    }
    const WORD tag = FormatTagFromAudioCodec(static_cast<int>(entry.m_dwCodec));
    const DWORD room = kBufferSize - state.bytes;
    BYTE* destination = m_staging.get() + state.bytes;
    bool decoded = false;
    if (m_readBuffer == nullptr) {
        m_readBuffer = std::make_unique_for_overwrite<BYTE[]>(kBufferSize);
    }
    const DWORD read = ReadAudioClip(m_reader.get(), m_readBuffer.get(), kBufferSize, &entry);
    if (read != 0) {
        auto* sourceFormat = reinterpret_cast<WAVEFORMATEX*>(m_sourceFormat.get());
        std::memset(sourceFormat, 0, kSourceFormatSize);
        InitFormatForTag(sourceFormat, tag, entry.m_dwSampleRate, 1, 0, kSourceFormatSize);
        WAVEFORMATEX produced{};
        if (tag == WAVE_FORMAT_MPEG) {
            // The codec may look at every byte read (the clip and what follows it) to complete the
            // frame that straddles the clip's end.
            const DWORD written = m_decoder.Decode(m_readBuffer.get(), std::min(entry.m_dwSize, read),
                                                   sourceFormat, destination, room, &produced, read);
            if (written != 0) {
                m_outputFormat = produced;
                state.bytes += written;
                decoded = true;
            }
        } else if (entry.m_dwPcmLength <= room) {
            const DWORD written = m_decoder.Decode(m_readBuffer.get(), entry.m_dwSize, sourceFormat,
                                                   destination, room, &produced, 0);
            if (written != 0) {
                m_outputFormat = produced;
                // The clip takes its PCM length in the timeline; a shorter decode ends in silence.
                if (written < entry.m_dwPcmLength) {
                    std::memset(destination + written, 0, entry.m_dwPcmLength - written);
                }
                state.bytes += entry.m_dwPcmLength;
                decoded = true;
            }
        }
    }
    if (decoded) {
        return;
    }
    // A clip that cannot be read or decoded keeps its place in the timeline as silence.
    if (tag == WAVE_FORMAT_MPEG && entry.m_dwSampleRate != 0) {
        InitPcmFormat(&m_outputFormat, entry.m_dwSampleRate, 2, 16);
    }
    DWORD length = entry.m_dwPcmLength;
    if (length > room) {
        length = static_cast<DWORD>(RoundDownToBlock(room, m_outputFormat));
        const ULONGLONG bytesPerSecond = GetPcmBytesPerSecond(&m_outputFormat);
        state.time = state.time.AddMs64(
            bytesPerSecond != 0 ? static_cast<LONGLONG>(length * 1000ull / bytesPerSecond) : 0);
        state.full = true;
    }
    std::memset(destination, 0, length);
    state.bytes += length;
}

void CAudioPlayer::CommitFill(DWORD length, const CDateTimeMs& reached)
{
    m_output.Write(m_staging.get(), length, &m_outputFormat, m_writeOffset);
    const ULONGLONG ringSize = m_output.GetBufferSize();
    if (ringSize != 0) {
        m_writeOffset = static_cast<DWORD>((static_cast<ULONGLONG>(m_writeOffset) + length) % ringSize);
    }
    m_fillTime = reached;
}

void CAudioPlayer::SetCursorFor(const CDateTimeMs& time)
{
    const ULONGLONG ringSize = m_output.GetBufferSize();
    if (ringSize == 0 || m_output.GetSoundBuffer() == nullptr) {
        return;
    }
    const LONGLONG behind = m_fillTime.DiffMs(time, false);
    if (behind < 0 || behind >= kRingSpanMs) {
        return;
    }
    const ULONGLONG bytes =
        RoundUpToBlock(static_cast<ULONGLONG>(behind) * GetPcmBytesPerSecond(&m_outputFormat) / 1000,
                       m_outputFormat) %
        ringSize;
    m_output.SetPlayPosition(static_cast<DWORD>((m_writeOffset + ringSize - bytes) % ringSize));
}

CString CAudioPlayer::FindWaveFile(const CDateTimeMs& time, LONG channel)
{
    CScopedLock lock(&m_lock);
    CString found;
    if (m_fileList != nullptr) {
        const CDateTimeMs nextMinute = NextMinuteStart(time);
        for (const CAudioWaveFile& file : *m_fileList) {
            if (file.m_end >= time && file.m_start < nextMinute) {
                found = file.m_path;
            }
        }
    } else {
        // <root><yyyymmdd>\<hh>\<channel><minute><second>....wav
        const COleDateTime ole = time.GetOleDateTime();
        const CString folder = ole.Format("%Y%m%d") + "\\" + ole.Format("%H") + "\\";
        CString name;
        name.Format("%02ld%s*.wav", static_cast<long>(channel), static_cast<LPCSTR>(ole.Format("%M")));
        const int second = ole.GetSecond();
        int bestSecond = -1;
        CRecorderSettings settings;
        CStringList roots;
        settings.GetAudioPaths(roots);
        for (POSITION position = roots.GetHeadPosition(); position != nullptr;) {
            const CString root = roots.GetNext(position);
            WIN32_FIND_DATA data{};
            CVFSHandle* search = FindFirstFile(root + folder + name, &data);
            if (search == nullptr || search == reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE)) {
                continue;
            }
            do {
                if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    continue;
                }
                // The title's characters 5 and 6 are the second the file starts at.
                CString title(data.cFileName);
                const int dot = title.ReverseFind('.');
                if (dot >= 0) {
                    title = title.Left(dot);
                }
                const int fileSecond = title.GetLength() > 4 ? std::atoi(title.Mid(4, 2)) : 0;
                if (fileSecond <= second && fileSecond > bestSecond) {
                    bestSecond = fileSecond;
                    found = root + folder + data.cFileName;
                }
            } while (FindNextFile(search, &data));
            FindClose(search);
        }
    }
    if (found.IsEmpty()) {
        return found;
    }
    Open(found, 0);
    if (!(m_index->GetLastTime() > time)) {
        found.Empty();
    }
    return found;
}

void CAudioPlayer::StartThread()
{
    CScopedLock lock(&m_lock);
    if (m_thread == nullptr) {
        m_thread = std::make_unique<NThread>();
    }
    m_thread->Start(&CAudioPlayer::ThreadProc, this, THREAD_PRIORITY_NORMAL);
}

DWORD WINAPI CAudioPlayer::ThreadProc(LPVOID parameter)
{
    static_cast<CAudioPlayer*>(parameter)->ThreadMain();
    return 0;
}

void CAudioPlayer::ThreadMain()
{
    VFSStartup(FALSE);
    HANDLE events[2] = {m_thread->GetStopEvent(), m_notifyEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (result != WAIT_OBJECT_0 + 1) {
            break;
        }
        FillBuffer(nullptr, FALSE);
    }
    VFSCleanup();
}

CDirectSoundOutput& CAudioPlayer::GetOutput()
{
    return m_output;
}
