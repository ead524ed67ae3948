// CAudioPlayer: the audio of one file set. It reads the audio clips that belong to the file set,
// decodes them and keeps a 60-second DirectSound ring filled about ten seconds ahead of the moment
// being heard, so that the playback feed can start audio at a video time, ask which recorded
// moment is audible now and realign when the two drift apart.
//
// Clip bytes come from a CAudioDataReader: the footage file itself with the source's clip index
// (a fixed source, given to Open with a mode other than 0), or in folder mode (mode 0) the wave
// file of the channel and minute found under the recorder's audio paths, with its "Mem File" clip
// index.
//
// Every public operation runs under the player's critical section (re-entrant); the ring has its
// own lock, taken inside. The player's thread refills the ring once per second of audio played.
#pragma once

#include "core/date_time_ms.h"
#include "core/nthread.h"
#include "core/scoped_lock.h"
#include "decode/audio_decoder.h"
#include "decode/direct_sound_output.h"
#include "footage/audio/audio_data_reader.h"
#include "footage/audio/audio_index.h"
#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/sync.h"
#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

class CNetSocket;

// One wave file of an explicit file list: the time it covers and its path.
struct CAudioWaveFile {
    CDateTimeMs m_start;
    CDateTimeMs m_end;
    CString m_path;
};

class CAudioPlayer {
public:
    // Bytes of the staging and read buffers: 27.5 seconds of 48 kHz stereo 16-bit PCM.
    static constexpr DWORD kBufferSize = 5292000;
    // Bytes of the source format block (room for the ADPCM coefficient table).
    static constexpr DWORD kSourceFormatSize = 50;
    // Notifications of the ring: one per second of its 60 seconds.
    static constexpr DWORD kNotifyCount = 60;

    // An own empty index, the buffers, PCM output 16000 Hz mono 16 bits; Reset; the thread runs.
    CAudioPlayer();
    CAudioPlayer(const CAudioPlayer&) = delete;
    CAudioPlayer& operator=(const CAudioPlayer&) = delete;
    // Stops the thread; frees the reader, buffers, event and an owned index.
    virtual ~CAudioPlayer();

    // Reset, the thread runs, and the ring's device opens on the window with the notify event and
    // one notification per second. FALSE when the device did not open.
    BOOL Initialize(HWND window);

    // Opens the data source: mode 0 a wave container whose clip index is loaded beside it (the
    // answer is the load's), any other mode a fixed source read with the index in use (the current
    // file becomes the path). FALSE when the source did not open.
    BOOL Open(LPCSTR path, DWORD mode);

    // Uses the given index without owning it, or a new own one for null; an owned index is deleted.
    void SetIndex(CAudioIndex* index);
    CAudioIndex* GetIndex() { return ReadLocked(&m_lock, m_index); }
    CAudioDataReader* GetDataReader();

    // SetChannel, then the ring plays.
    BOOL Play(LONG channel, const CDateTimeMs* time);
    // Keeps the channel; with a time, the ring is filled for it and the cursor placed on it.
    void SetChannel(LONG channel, const CDateTimeMs* time);
    BOOL Stop();
    // Stops the ring, silences it, and forgets the fill (write offset 0, fill and restart times
    // empty); in folder mode the current file too.
    void Reset();
    BOOL IsPlaying();

    // The recorded time being heard; empty before the first fill.
    CDateTimeMs GetPlayTime();
    // The number of the clip entry that covers the time (FindAudioClipAt on the index in use).
    LONG FindClip(const CDateTimeMs& time);
    // The start of the clip that covers the time, when the time lies at most 999 ms after it;
    // else empty.
    CDateTimeMs GetClipStartNear(const CDateTimeMs& time);
    int GetLevel();

    // The recorder address ("host" or "host:port", the file server's default port otherwise; empty
    // for local sources; the socket is dropped) and the file server connection: with both, sources
    // are asked of the recorder, connecting when a source is opened. And an explicit
    // wave-file list used in folder mode instead of the folder search (not owned; null: search).
    void SetRemote(LPCSTR address, CVFSConnection* connection);
    void SetFileList(const std::vector<CAudioWaveFile>* list) { WriteLocked(&m_lock, m_fileList, list); }

    // Fills the ring from the time (null: the current play time) to about eleven seconds ahead,
    // continuing the current run of filling when the time lies within it, else restarting there.
    // On a restart, or with placeCursor, the play cursor is put on the time.
    void FillBuffer(const CDateTimeMs* time, BOOL placeCursor);

    // Folder mode: the wave file of the channel that holds time (opened, with its clip index
    // loaded); empty when there is none.
    CString FindWaveFile(const CDateTimeMs& time, LONG channel);

    // The state of the fill, for inspection.
    DWORD GetWriteOffset() { return ReadLocked(&m_lock, m_writeOffset); }
    CDateTimeMs GetFillTime() { return ReadLocked(&m_lock, m_fillTime); }
    CDateTimeMs GetRestartTime() { return ReadLocked(&m_lock, m_restartTime); }
    WAVEFORMATEX GetOutputFormat() { return ReadLocked(&m_lock, m_outputFormat); }
    CString GetCurrentFile() { return ReadLocked(&m_lock, m_currentFile); }
    LONG GetChannel() { return ReadLocked(&m_lock, m_channel); }
    DWORD GetMode() { return ReadLocked(&m_lock, m_mode); }
    // The ring, for inspection (its own lock guards it).
    CDirectSoundOutput& GetOutput();

private:
    struct FillState;

    // Where the next fill starts and ends for time; true when filling restarts at time.
    bool ComputeFillRange(const CDateTimeMs& time, CDateTimeMs* start, CDateTimeMs* end);
    // Decodes and silences the audio of [from, end) into the staging buffer.
    void FillRange(const CDateTimeMs& from, const CDateTimeMs& end, FillState& state);
    // Zero bytes for the time from state's time up to target (cut to end).
    void FillSilence(const CDateTimeMs& target, const CDateTimeMs& end, FillState& state);
    // The whole clip decoded into the staging buffer, or its PCM length of silence.
    void DecodeClip(const CAudioClipEntry& entry, FillState& state);
    void CommitFill(DWORD length, const CDateTimeMs& reached);
    void SetCursorFor(const CDateTimeMs& time);
    void EnsureRecorderConnection();

    void StartThread();
    static DWORD WINAPI ThreadProc(LPVOID parameter);
    void ThreadMain();

    void DeleteOwnedIndex();

    CRITICAL_SECTION m_lock;
    DWORD m_writeOffset = 0;
    CDateTimeMs m_fillTime;
    CDateTimeMs m_restartTime;
    CDirectSoundOutput m_output;
    CAudioIndex* m_index = nullptr;
    const std::vector<CAudioWaveFile>* m_fileList = nullptr;
    CAudioDecoder m_decoder;
    std::unique_ptr<CAudioDataReader> m_reader;
    std::unique_ptr<CNetSocket> m_socket; // the recorder connection; the reader uses it
    CString m_address;
    CVFSConnection* m_connection = nullptr;
    WAVEFORMATEX m_outputFormat{};
    std::unique_ptr<BYTE[]> m_sourceFormat;
    std::unique_ptr<BYTE[]> m_staging;
    std::unique_ptr<BYTE[]> m_readBuffer;
    CString m_currentFile;
    LONG m_channel = 0;
    DWORD m_mode = 0;
    bool m_ownsIndex = false;
    HANDLE m_notifyEvent = nullptr;
    std::unique_ptr<NThread> m_thread;
    std::unique_ptr<CAudioIndex> m_ownIndex; // the index when the player owns it
};
