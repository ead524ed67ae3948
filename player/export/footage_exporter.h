// CFootageExporter: a marked range of a footage source as a new file of its own.
//
// Verifiable copy: the reader's export file header, the frame records of the range (which carry
// their checksums), and, when the range has recorded audio embedded in the footage, an audio
// section ("[[AUDIOINFO]]" at a 64 KiB boundary, then the "[[AUDIOCLIP]]" records with their clip
// bytes), ended by the compound directory and its "[[COMPOUND_FILE_FOOTER]]". The player opens
// the copy like any export file and verifies every frame.
//
// Stream mode: a 40-byte stream header (int32 0, int32 frame rate held to 1..60, 32 zero bytes),
// the frames' assembled bytes, and beside the file a ".pos" text of the point-of-sale rows.
//
// The output is written under a temporary name in the destination folder and renamed when the
// export is complete; a failed or cancelled export leaves nothing under either name. A quiet export
// (no dialog, no messages) without a given path writes into a private folder of its own in the
// temporary folder, removed with the exporter.
#pragma once

#include "player/export/pending_export_file.h"

#include "footage/audio/audio_index.h"
#include "footage/readers/compound_file_directory.h"
#include "footage/source/video_source.h"
#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <string>

class CProgressReporter;

class CFootageExporter {
public:
    static constexpr DWORD kCopyBlockSize = 65536;
    static constexpr DWORD kAudioProgressBlocks = 100;
    static constexpr DWORD kStreamHeaderSize = 40;
    static constexpr DWORD kChannelNameSize = 40;

    // Results of an export.
    static constexpr int kCancelled = -1;
    static constexpr int kFailed = 0;
    static constexpr int kComplete = 1;

    CFootageExporter();
    // Removes the private folder of a quiet export.
    virtual ~CFootageExporter();
    CFootageExporter(const CFootageExporter&) = delete;
    CFootageExporter& operator=(const CFootageExporter&) = delete;

    // Exports frames first..last of the source. audioIndex and audioStore (the file that holds the
    // clips' records and bytes; the footage file itself for embedded audio) may be null: no audio.
    // alignmentMs moves every exported clip's start and end by that many milliseconds (either
    // sign). outputPath: where to write; null or empty asks the operator (or, quiet, takes a
    // private temporary file). TRUE when the export is complete; GetResult tells more.
    BOOL Export(CVideoSource* source, LONG first, LONG last, CAudioIndex* audioIndex, CVFSHandle* audioStore,
                LPCSTR channelName, BOOL streamMode, double frameRate, LPCSTR defaultName, BOOL quiet,
                LONG alignmentMs = 0, LPCSTR outputPath = nullptr);

    // The path of the file written (empty until an export chose one).
    CString GetOutputPath() const { return m_outputPath; }
    // The path of a complete export; empty otherwise.
    CString GetExportedPath() const { return m_result == kComplete ? m_outputPath : CString(); }
    // 1 complete, -1 cancelled, 0 failed.
    int GetResult() const { return m_result; }

    // The ".pos" path of a stream file: the file name's extension replaced (appended when the name
    // has none); folder names are never changed.
    static CString MakePosPath(const CString& path);
    // The stream header's rate: the rate truncated, held to 1..60.
    static LONG StreamHeaderRate(double frameRate);

protected:
    // The steps that belong to the source (overridable for other sources). Each gives 1 complete,
    // -1 cancelled, 0 failed.
    virtual int CopyFrames(CVFSHandle* output, LONG first, LONG last, CProgressReporter* progress);
    virtual int ExportFrameBytes(CVFSHandle* output, LONG first, LONG last, CProgressReporter* progress);
    virtual BOOL WriteHeader(CVFSHandle* output, LONG first, LONG last);
    virtual BOOL ExportPos(LPCSTR path);

private:
    BOOL ChooseOutputPath(LPCSTR defaultName, LPCSTR outputPath);
    int Run();
    int RunStream(CVFSHandle* output, CProgressReporter* progress);
    int RunCopy(CVFSHandle* output, CProgressReporter* progress);
    // The audio section and the directory; the copy's frames are complete. 1 also when the range
    // has no audio to export.
    int ExportAudioSection(CVFSHandle* output, CCompoundFileDirectory& directory);
    int ExportAudio(CVFSHandle* output);
    void TellResult() const;

    CString m_outputPath;
    CString m_channelName;
    double m_frameRate = 1.0;
    BOOL m_streamMode = FALSE;
    LONG m_first = 0;
    LONG m_last = 0;
    LONG m_firstClip = 0;
    LONG m_lastClip = 0;
    LONG m_clipCount = 0;
    BOOL m_quiet = FALSE;
    LONG m_alignmentMs = 0;
    ULONGLONG m_audioStart = 0;
    ULONGLONG m_audioSize = 0;
    CPendingExportFile m_output;
    CVFSHandle* m_audioStore = nullptr;
    CVideoSource* m_source = nullptr;
    CAudioIndex* m_audioIndex = nullptr;
    std::string m_privateFolder;
    int m_result = kFailed;
};
