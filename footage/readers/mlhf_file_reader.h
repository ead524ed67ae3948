// CMlhfFileReader: the reader of single-camera export files, type 7 ("MLHF") and type 8 ("MPH2",
// MPEG frames).
//
// Layout: the 104-byte file header, then frame records back to back (a 454-byte record head of
// the type 7/8 layout followed by the frame's bytes; see footage/footage_records.h), and at the end
// an optional compound directory (footage/compound_file_directory.h) whose sections carry:
//   kind 0  the frame records (not used when reading)
//   kind 1  the embedded audio ("[[AUDIOINFO]]" and its clip records, footage/audio_index_loader.h)
//   kind 2  point-of-sale text, record-set text whose first row names the columns
//   kind 3  a 32-bit flag: 1 shows the point-of-sale time column as stored
//   kind 4  the digital zoom settings, record-set text: one row of values under the setting names
//
// Indexing: a file may hold hundreds of thousands of frames, so LoadIndex indexes the first 100 at
// once and leaves the rest to a background loader thread, which reads the records in batches of at
// most 100 through a buffered reader over a second handle of the file (frame data is skipped, not
// read). The loader fills one index record at a time under the source lock and raises the index's
// count after each batch; between records it waits on the source's load gate (SuspendIndexLoad
// pauses it) and, while the throttle is on, 16 ms on its stop event. It posts WM_INDEX_LOADING and
// WM_INDEX_PROGRESS (footage/footage_messages.h) to the main window, never while it holds the source
// lock.
//
// Every record is checked before it is indexed: its marker, a length that is not negative and
// frame data that lies wholly inside the file. The first record that fails ends indexing; the
// frames before it play. The header's frame count only sets the target shown while loading:
// records present beyond it are indexed too, and a count of 0 or less (a writer that never filled
// it in) reads the file to the end of its records, past the first 100 frames in the background.
//
// The index takes 88-byte records by default (the motion grid stays in the footage file, reached
// through the record's grid offset); a reader set to 1664-byte records copies each frame's grid
// into the record as the grid of quad camera 0.
#pragma once

#include "core/nthread.h"
#include "core/scoped_lock.h"
#include "footage/readers/background_load_reader.h"
#include "footage/readers/buffered_reader.h"
#include "link/vfs.h"
#include "platform/win32/win_types.h"

#include <memory>

class CProgressReporter;
class CTextRecordSet;

class CMlhfFileReader : public CBackgroundLoadReader {
public:
    // Bytes of a frame record in front of its frame data.
    static constexpr LONG kFrameRecordHeaderSize = 454;
    // The file offset of the first frame record.
    static constexpr LONGLONG kFirstRecordOffset = 104;
    // Records read at once by LoadIndex, and by each pass of the loader thread.
    static constexpr LONG kRecordsPerPass = 100;
    // The buffered record reader: bytes read per refill, and the longest skip made through it.
    static constexpr DWORD kReaderChunkSize = 8192;
    static constexpr DWORD kReaderSkipLimit = 0x80000;
    // The loader's wait per frame while the throttle is on.
    static constexpr DWORD kThrottleWaitMs = 16;
    // The least time between two WM_INDEX_PROGRESS messages while loading.
    static constexpr DWORD kDefaultProgressIntervalMs = 1000;

    // Compound sections the reader uses.
    static constexpr LONG kSectionAudio = 1;
    static constexpr LONG kSectionPosText = 2;
    static constexpr LONG kSectionPosTimeRaw = 3;
    static constexpr LONG kSectionDigitalPtz = 4;

    // mpeg 1: type 8; 0: type 7.
    explicit CMlhfFileReader(BOOL mpeg);
    // Stops the loader (StopIndexLoad), frees the record reader, closes the loader file.
    ~CMlhfFileReader() override;

    // Reads the file header into channel 0 (camera, site, frame count, quad camera, times valid),
    // then the compound sections: digital zoom settings (handed to the current channel's decoder),
    // point-of-sale text with its time column and column widths, the raw-time flag and, for a file
    // with an audio section, an audio channel record. Returns the number of channel records; 0 when
    // the file does not open or its header cannot be read (channel 0 is then not valid).
    int ReadHeader(LPCSTR path, int fileType) override;
    // Indexes up to 100 frames at once and, when more records may follow, starts the loader
    // thread, which reads on until the records end. FALSE when no frame could be indexed, or when
    // the index cannot take the chosen record kind (last error set).
    BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                   double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue) override;
    // Writes the 104-byte header of a verifiable copy of frames first..last (the magic by the MPEG
    // flag, the count last - first + 1, the current channel's names and quad camera). FALSE when the
    // range is empty or the write fails.
    BOOL WriteExportHeader(CVFSHandle* file, LONG first, LONG last) override;
    // Resumes the load gate, then stops the loader thread and waits for it.
    void StopIndexLoad() override;
    // The bytes of a frame record in front of its frame data: 454.
    LONG GetFrameRecordHeaderSize() override;

    BOOL IsMpeg() const { return m_bMpeg; }

    // The record kind LoadIndex gives the index: CVideoIndex::kCompactRecords (88 bytes, the
    // default) or CVideoIndex::kFullRecords (1664 bytes, with the motion grids).
    void SetIndexRecordKind(LONG recordKind) { WriteLocked(&m_lock, m_nIndexRecordKind, recordKind); }
    LONG GetIndexRecordKind() const { return ReadLocked(&m_lock, m_nIndexRecordKind); }

    // The least time between two progress messages while loading (kDefaultProgressIntervalMs unless
    // set); 0 posts one after every pass.
    void SetProgressInterval(DWORD milliseconds) { WriteLocked(&m_lock, m_dwProgressInterval, milliseconds); }
    DWORD GetProgressInterval() const { return ReadLocked(&m_lock, m_dwProgressInterval); }

    // Whether the last indexing pass ended on bytes that are no whole frame record (a damaged
    // record, a frame cut off by the end of the file, or whatever data follows the frames) rather
    // than at the end of the file or the load limit.
    BOOL IsStoppedOnBadRecord() const { return ReadLocked(&m_lock, m_bStoppedOnBadRecord); }

    // Bytes the last ReadHeader read from the point-of-sale, raw-time and digital zoom sections.
    // Each section is read once however often the directory lists it, and never more bytes in all
    // than the file holds.
    LONGLONG GetSectionBytesRead() const { return ReadLocked(&m_lock, m_llSectionBytesRead); }

private:
    void RunLoader() override;

    // How a run of frame records ended.
    enum class RecordRunEnd {
        None,      // more records may follow (or the run was stopped, cancelled or limited)
        FileEnd,   // the file ends right behind the last record read
        BadRecord, // the next bytes are no whole frame record, or its frame runs past the file
    };

    // Reads up to count frame records from frame start on into the index, stopping early when the
    // progress window is cancelled, the stop event (the loader thread's; null on the opening thread)
    // is signalled or the load limit is reached. *runEnd tells whether the records ended. Returns the
    // number of records read.
    LONG ReadFrameRecords(CVideoIndex* index, LONG start, LONG count, HANDLE stopEvent,
                          CProgressReporter* progress, RecordRunEnd* runEnd);
    // Where no record could be read at the loader position: FileEnd when nothing is left of the
    // file there, else BadRecord. endJustSeen: the reader's last refill found no bytes there, so
    // that it is not asked again.
    RecordRunEnd ClassifyMissingRecord(CBufferedReader* reader, bool endJustSeen);
    // Waits for the load gate (and, on the loader thread, for the stop event too). FALSE when the
    // loader is to stop.
    BOOL WaitForLoadGate(HANDLE stopEvent);
    // Whether count bytes of frame data from offset on lie inside the loader file.
    BOOL FrameDataInFile(LONGLONG offset, LONGLONG count);
    // The loader file's size, measured again (it may have grown); -1 when it is closed.
    LONGLONG MeasureLoaderFile();

    // Reads the sections of the compound directory of the open file.
    // knownSize: the file's size as just measured, or -1 to measure it.
    void ReadSections(CVFSHandle* file, LPCSTR path, SourceChannelInfo* videoChannel, LONGLONG knownSize);
    // Installs a point-of-sale text: time column, column widths, cursor on the first row.
    void InstallPosText(std::unique_ptr<CTextRecordSet> text);

    void CloseLoaderFile() override;

    BOOL m_bMpeg;
    // Guarded by the source lock.
    LONGLONG m_llLoaderPosition = kFirstRecordOffset;
    std::unique_ptr<CBufferedReader> m_pRecordReader;
    LONGLONG m_llLoaderFileSize = 0;
    LONG m_nHeaderFrameCount = 0;
    LONG m_nIndexRecordKind = CVideoIndex::kCompactRecords;
    DWORD m_dwProgressInterval = kDefaultProgressIntervalMs;
    BOOL m_bStoppedOnBadRecord = FALSE;
    LONGLONG m_llSectionBytesRead = 0;
};
