// The AVI writers of the export: CAVIWriter writes one set of AVI files (one per destination) with
// a compressed video stream, a text stream with the caption of each frame and a PCM audio stream;
// CAVISplitWriter continues into further parts "name(n).avi" when a file grows too large.
//
// Every file is written under a temporary name beside its own (CPendingExportFile), so nothing is
// written under a destination's name while the export runs and an earlier file of that name stays
// as it was. A CAVIWriter on its own gives each file its name when it closes it; the parts of a
// CAVISplitWriter keep their temporary names until the export ends, and are then named together
// (Complete), set aside under partial names (KeepAsPartial) or deleted (Discard, or the split
// writer deleted without either).
#pragma once

#include "platform/avifile/avifile.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/wave_format.h"
#include "player/export/pending_export_file.h"

#include <cstdint>
#include <memory>
#include <vector>

// When either side exceeds 2048, the larger becomes 2048 and the other is scaled by the same factor.
void ClampAVIFrameSize(LONG& width, LONG& height);

class CAVIWriter : public CObject {
public:
    // names: one file per name. width, height: the output size, or -1 and -1 for the first frame's.
    // frameRate: frames per second (values up to 0.0125 count as 1). audioFormat: PCM, or null
    // when the audio comes later or not at all. finished: where the closed files go under their
    // temporary names; null gives each file its name as it is closed.
    CAVIWriter(const CStringArray& names, LONG width, LONG height, double frameRate,
               const WAVEFORMATEX* audioFormat, CPendingExportFiles* finished = nullptr);
    ~CAVIWriter() override;
    CAVIWriter(const CAVIWriter&) = delete;
    CAVIWriter& operator=(const CAVIWriter&) = delete;

    // Writes a frame (24- or 32-bit uncompressed DIB) at `position` (0: the next one) with its caption.
    // A position behind the frames written drops the frame; one far ahead is reached through
    // copies of the previous frame (greyed unless keepColour). Returns whether the writer is ready.
    BOOL AddVideoFrame(const BITMAPINFOHEADER* header, const void* bits, LPCSTR caption, LONG position,
                       BOOL keepColour);
    // Writes PCM at audio position `position` in units of (bits per sample / 8) bytes (0: the next
    // one), with silence before it when it lies ahead. Returns whether the writer is ready.
    BOOL AddAudio(const WAVEFORMATEX* format, const void* pcm, DWORD bytes, LONG position);

    LONG GetFrameCount() const { return m_framesWritten; }
    LONG GetAudioSampleCount() const { return m_audioUnits; }
    double GetFrameRate() const { return m_frameRate; }
    const WAVEFORMATEX* GetAudioFormat() const { return m_audioFormat.get(); }
    BOOL GetErrorFlag() const { return m_errorFlag; }
    void SetErrorFlag() { m_errorFlag = TRUE; }
    BOOL IsReady() const { return m_ready; }
    LONG GetWidth() const { return m_width; }
    LONG GetHeight() const { return m_height; }
    // The destinations still written to.
    const CStringArray& GetNames() const { return m_names; }
    // The compressor and quality (0..100) to use instead of the saved codec choice; before the
    // first frame.
    void SetCodec(DWORD handler, DWORD quality);
    // The size of the largest file being written.
    uint64_t GetLargestFileSize() const;
    // Finishes every file, flushes it to the disk and closes it, as the destructor does; the writer
    // is no longer ready. A file that got nothing is deleted; one that could not be finished or
    // flushed is gone and sets the error flag.
    void Close();
    // Closes and deletes every file still written (the files of an export that failed while they
    // were written); the writer is no longer ready. Returns the number of files deleted.
    int Discard();

    // Each byte lowered by 50 (floored at 0), then 0.11 blue + 0.59 green + 0.30 red in all three
    // bytes of every pixel of a 24-bit DIB of that size (rows padded to 4 bytes).
    static void ApplyGreyscale(BYTE* bits, LONG width, LONG height);
    // Bytes of one row of a 24-bit DIB.
    static DWORD RowBytes24(LONG width) { return static_cast<DWORD>(((width * 24 + 31) / 32) * 4); }

private:
    struct Output {
        CString name;
        std::unique_ptr<CPendingExportFile> pending; // the file under its temporary name
        PAVIFILE file = nullptr;
        PAVISTREAM raw = nullptr;
        PAVISTREAM compressed = nullptr;
        PAVISTREAM text = nullptr;
        PAVISTREAM audio = nullptr;
    };

    void OpenFiles();
    bool CreateVideoStreams();
    bool CreateAudioStreams(const WAVEFORMATEX* format);
    bool ScaleFrame(const BITMAPINFOHEADER* header, const void* bits);
    bool WriteVideoChunk(LONG position, const BYTE* bits, LPCSTR caption);
    bool WriteAudioChunk(const void* pcm, DWORD bytes);
    void RecordFailure(size_t output);
    // Releases the file's streams and the file; true when the file was finished and flushed.
    bool ReleaseFile(Output& output);
    void ReleaseAll();

    double m_frameRate = 1.0;
    LONG m_width = -1;
    LONG m_height = -1;
    LONG m_framesWritten = 0;
    BOOL m_errorFlag = FALSE;
    std::vector<BYTE> m_frame;         // the current frame at output size, 24-bit bottom-up
    std::vector<BYTE> m_previousFrame; // the last frame written
    BOOL m_ready = FALSE;
    CStringArray m_names;
    std::vector<Output> m_outputs;
    bool m_videoStreams = false;
    LONG m_audioUnits = 0;
    std::unique_ptr<WAVEFORMATEX> m_audioFormat;
    bool m_avifileInitialised = false;
    bool m_codecSet = false;
    DWORD m_codecHandler = 0;
    DWORD m_codecQuality = 100;
    CPendingExportFiles* m_finished = nullptr;
};

// The writer as the export worker uses it: CAVISplitWriter, or a stand-in in tests.
class IAVIExportWriter {
public:
    virtual ~IAVIExportWriter() = default;
    virtual BOOL AddVideoFrame(const BITMAPINFOHEADER* header, const void* bits, LPCSTR caption,
                               LONG position, BOOL keepColour) = 0;
    virtual BOOL AddAudio(const WAVEFORMATEX* format, const void* pcm, DWORD bytes, LONG position) = 0;
    virtual LONG GetFrameCount() const = 0;
    virtual LONG GetAudioSampleCount() const = 0;
    virtual const WAVEFORMATEX* GetAudioFormat() const = 0;
    virtual BOOL HasFailed() const = 0;
    // False once no destination is left to write to (none could be created, or every one failed).
    virtual BOOL IsReady() const = 0;
    virtual void MarkFailed() = 0;
    // The end of the export. Complete: every file is closed, flushed to the disk and given its name;
    // FALSE when one could not be finished or named. KeepAsPartial (cancelled):
    // every file is closed and moved to a partial name of its own, or deleted when nothing was
    // written; kept receives the partial names, the result is the number of files deleted.
    // Discard: every file is closed and deleted. KeepFinishedAsPartial (failed): the files of the
    // part being written when the failure came are deleted, and every part finished before it is
    // kept, moved to a partial name of its own; kept receives the partial names, the result is the
    // number of files deleted. After a Complete that failed, the parts it could not name are kept
    // the same way.
    virtual BOOL Complete() = 0;
    virtual int KeepAsPartial(bool wroteAnything, CStringArray& kept) = 0;
    virtual int KeepFinishedAsPartial(CStringArray& kept) = 0;
    virtual void Discard() = 0;
    // What the end of the export left to tell the operator besides the kept files: chosen names not
    // replaced because they are not regular files, names taken that the disk did not confirm.
    virtual CExportFileNotes GetFileNotes() const { return {}; }
};

class CAVISplitWriter : public CObject, public IAVIExportWriter {
public:
    // The file size past which a new part starts, and how often (in frames) it is looked at.
    static constexpr uint64_t kRollOverBytes = 0x5DC00000ull;
    static constexpr LONG kRollOverCheckEvery = 300;
    // Past this size a part ends at the next frame whatever the count: the file stays within what
    // an AVI 1.0 index can address.
    static constexpr uint64_t kHardRollOverBytes = 0x70000000ull;

    // names: the caller's destination list; the names of further parts are appended to it.
    CAVISplitWriter(CStringArray* names, LONG width, LONG height, double frameRate);
    // Deletes the files unless Complete or KeepAsPartial ended the export.
    ~CAVISplitWriter() override = default;
    CAVISplitWriter(const CAVISplitWriter&) = delete;
    CAVISplitWriter& operator=(const CAVISplitWriter&) = delete;

    BOOL AddVideoFrame(const BITMAPINFOHEADER* header, const void* bits, LPCSTR caption, LONG position,
                       BOOL keepColour) override;
    BOOL AddAudio(const WAVEFORMATEX* format, const void* pcm, DWORD bytes, LONG position) override;

    LONG GetFrameCount() const override;
    LONG GetAudioSampleCount() const override;
    double GetFrameRate() const { return m_writer->GetFrameRate(); }
    const WAVEFORMATEX* GetAudioFormat() const override { return m_writer->GetAudioFormat(); }
    // Whether any part failed (a failure in a closed part is not forgotten at a roll-over).
    BOOL HasFailed() const override { return m_failedBefore || m_writer->GetErrorFlag() ? TRUE : FALSE; }
    BOOL IsReady() const override { return m_writer->IsReady(); }
    void MarkFailed() override { m_writer->SetErrorFlag(); }
    BOOL Complete() override;
    int KeepAsPartial(bool wroteAnything, CStringArray& kept) override;
    int KeepFinishedAsPartial(CStringArray& kept) override;
    CExportFileNotes GetFileNotes() const override { return m_finished.GetNotes(); }
    void Discard() override;
    LONG GetPartNumber() const { return m_partNumber; }

    // The size and interval of the roll-over check, and the size past which a part ends at once
    // (for tests).
    void SetRollOverLimits(uint64_t bytes, LONG checkEvery, uint64_t hardBytes = kHardRollOverBytes);
    // The compressor of every part instead of the saved codec choice (CAVIWriter::SetCodec).
    void SetCodec(DWORD handler, DWORD quality);

    // "%s(%d)%s": the text before the last '.' of the file name, the part number in brackets, and
    // the extension; a name without an extension gets the number at its end.
    static CString PartName(const CString& baseName, LONG part);

private:
    bool ShouldRollOver();
    void NextFileNames(const CStringArray& bases, CStringArray& names);
    void RollOver();

    CStringArray* m_callerNames;
    CStringArray m_baseNames;
    CStringArray m_currentNames;
    LONG m_width;
    LONG m_height;
    double m_frameRate;
    // The closed parts under their temporary names; declared before the writer, which hands its
    // files over as it goes.
    CPendingExportFiles m_finished;
    std::unique_ptr<CAVIWriter> m_writer;
    LONG m_framesClosed = 0;
    LONG m_audioClosed = 0;
    LONG m_partNumber = 1;
    LONG m_writeCounter = 0;
    bool m_failedBefore = false;
    uint64_t m_rollOverBytes = kRollOverBytes;
    LONG m_checkEvery = kRollOverCheckEvery;
    uint64_t m_hardRollOverBytes = kHardRollOverBytes;
    bool m_codecSet = false;
    DWORD m_codecHandler = 0;
    DWORD m_codecQuality = 100;
};
