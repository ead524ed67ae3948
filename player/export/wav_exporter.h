// CWAVExporter: the audio of a range of recorded clips as WAV files.
//
// Each clip is decoded to 16-bit PCM and re-encoded to the target format: Windows Media Audio 2
// (tag 353) through an installed compression manager codec, or PCM when that codec is missing or
// fails. The result goes to every destination path. A new set of files, named "<path without its
// extension>_<n>.wav", starts when the format changes or a file's data passes the size limit; a
// roll-over name that is already taken is skipped for the next free number.
//
// Order of calls: SetDestination, WriteClip for every clip, CloseAll(TRUE), GetBlocksWritten.
// CloseAll(TRUE) encodes every PCM byte still pending (the last block as it is, the codec drained),
// so the files end with the range's last sound and hold no silence beyond it.
//
// Every file is written under a temporary name beside its own and keeps it, once closed, until the
// export ends: CloseAll(TRUE) (complete) gives each destination's files their names, replacing
// earlier files of those names; KeepAsPartial (cancelled) moves them to names that say they are
// partial; KeepFinishedAsPartial (failed) does the same with every file finished before the
// failure and deletes the one being written; Discard, the destructor and SetDestination(s) delete
// them. So an earlier file of a chosen name stays as it was until the export is complete. A
// destination that cannot be written is dropped: the file being written goes, the sets it finished
// are kept for the end of the export.
#pragma once

#include "player/export/pending_export_file.h"
#include "player/export/wav_writer.h"

#include "decode/audio_decoder.h"
#include "decode/audio_encoder.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/wave_format.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

class CWAVExporter {
public:
    static constexpr DWORD kBufferSize = 5292000;
    static constexpr DWORD kFormatBlockSize = 50;
    static constexpr DWORD kEncodedBlockBytes = 262144; // PCM per block when encoding tag 353
    static constexpr DWORD kPcmBlockMilliseconds = 5000;
    static constexpr DWORD kDefaultMaxFileBytes = 0x80000000u;

    CWAVExporter();
    // Deletes the files of an export that was not completed (Discard).
    virtual ~CWAVExporter();
    CWAVExporter(const CWAVExporter&) = delete;
    CWAVExporter& operator=(const CWAVExporter&) = delete;

    // Deletes the files of an export not completed, drops the encoder; the path becomes the only
    // destination, set number 0, error flag cleared.
    void SetDestination(LPCSTR path);
    void SetDestinations(const CStringArray& paths);

    // Decodes one stored clip and writes it on. data holds `read` bytes: the clip's `size` stored
    // bytes (WAVE format tag, channels, rate; pcmLength bytes of PCM when decoded) and, for MPEG
    // audio, what was read behind the clip, which only completes the frame that straddles the
    // clip's end (the next clip's own audio is not decoded again). 0 when no destination is left to
    // write to.
    BOOL WriteClip(const BYTE* data, DWORD size, DWORD read, DWORD pcmLength, WORD tag, WORD channels,
                   DWORD rate);

    // With flush (or when files are open) encodes the PCM still pending; then closes every file.
    // With flush the export is complete: every destination's files are given their names (one that
    // cannot be sets the error flag). Without, the closed files wait under their temporary names.
    void CloseAll(BOOL flush);
    // The end of a cancelled export: the pending PCM is encoded and every file closed and moved to
    // a name that says it is partial ("<name> (partial).wav"), or deleted when nothing was written.
    // kept receives the partial names; returns the number of files deleted.
    int KeepAsPartial(CStringArray& kept);
    // The end of a failed export: the files being written when the failure came are closed and
    // deleted; every file finished before it (the sets before, and those of a destination that
    // failed) is moved to a name that says it is partial, as KeepAsPartial does. After CloseAll(TRUE)
    // with an error, the files that could not be named are kept so. kept receives the partial
    // names; returns the number of files deleted.
    int KeepFinishedAsPartial(CStringArray& kept);
    // Every file is closed and deleted (an export given up, or not ended).
    void Discard();

    LONG GetBlocksWritten() const { return m_blocksWritten; }
    WORD GetTargetTag() const { return m_targetTag; }
    void SetTargetTag(WORD tag) { m_targetTag = tag; }
    DWORD GetMaxFileBytes() const { return m_maxFileBytes; }
    // 0: no limit.
    void SetMaxFileBytes(DWORD bytes) { m_maxFileBytes = bytes; }
    BOOL HasError() const { return m_error ? TRUE : FALSE; }
    int GetWriterCount() const { return static_cast<int>(m_writers.size()); }
    // The files created since SetDestination(s), in the order they were opened (every set's
    // roll-overs included); a file discarded after a failed write is no longer listed.
    const CStringArray& GetCreatedFiles() const { return m_createdFiles; }
    // Chosen names not replaced because they are not regular files, and files that took their
    // names that the disk did not confirm (since SetDestination(s)).
    CExportFileNotes GetFileNotes() const;

private:
    DWORD GetBlockSize() const;
    void EnsureEncoder();
    void ResetEncoder();
    int ProcessPcm(DWORD newBytes, BOOL flush);
    int Emit(const BYTE* data, DWORD count, const WAVEFORMATEX* format, DWORD sampleFrames);
    int NothingWrittenResult() const;
    void PrepareFiles(const WAVEFORMATEX* format);
    void StartNewFiles();
    void CloseWriters();
    void RemoveWriter(size_t i);
    // Encodes the pending PCM (with flush, or when files are open) and closes every file.
    void CloseFiles(BOOL flush);
    void CommitFinished();
    int KeepAbandonedAsPartial(CStringArray& kept);
    CString FileNameFor(const CString& destination, int set) const;

    std::vector<std::unique_ptr<CWAVWriter>> m_writers;
    std::vector<BYTE> m_pcmFormatBlock;
    std::vector<BYTE> m_sourceFormatBlock;
    std::vector<BYTE> m_fileFormat; // empty: no set open yet
    int m_fileSet = 0;
    std::vector<BYTE> m_encoded;
    std::vector<BYTE> m_decoded;
    std::vector<BYTE> m_pending;
    std::vector<BYTE> m_pendingFormatBlock; // the PCM format of the pending bytes
    WORD m_targetTag = WAVE_FORMAT_MSAUDIO2;
    DWORD m_maxFileBytes = kDefaultMaxFileBytes;
    DWORD m_pendingBytes = 0;
    LONG m_blocksWritten = 0;
    bool m_error = false;
    std::vector<CString> m_destinations;
    // Per destination: its closed files, under their temporary names until the export ends.
    std::vector<CPendingExportFiles> m_finished;
    // The closed files of destinations that failed, to be kept under partial names at the end.
    std::vector<CPendingExportFiles> m_abandoned;
    CStringArray m_createdFiles;
    CExportFileNotes m_openNotes; // the names refused when their files were to be made
    CAudioDecoder m_decoder;
    std::unique_ptr<CAudioEncoder> m_encoder;
};
