// CM430FileReader: the reader of type 11 ("M430") recorder files, which hold several sections, each
// a video channel or an audio channel, listed in a section table after the file header (layouts in
// footage/footage_records.h):
//
//   "M430", "[[FILEINFO]]", int32, "[[SECTIONSINFO]]", int32, int32 section count N, then N entries
//   of (int64 offset, int32 kind: 1 audio, any other value video)
//   video section: "[[VIDEO]]", int32 header length, site, camera, int32 quad camera, int32 frame
//                  count; the frame records start header length bytes after the section's offset
//                  (462-byte record heads of the type 11 layout, each followed by its frame data)
//   audio section: "[[AUDIOINFO]]" (at the section's offset, or a multiple of 65536 bytes after
//                  it), 40-byte channel name, int32 clip count, then the clip records
//
// Every video section becomes a video channel, every audio section an audio channel, in the order
// of the table. The audio channel's record holds the channel name as its camera name (and as its
// third name, where the clip loader reads it) and the clip count as its link and its frame count
// (the count the clip loader reads). A video channel's frame count is the section's announced
// count bounded by the record heads the file can hold from the section's first record on, since
// opening sizes the channel's index by it.
//
// Indexing a video channel reads the first kSynchronousRecords frame records at once while a
// progress window shows, and the rest of the section's announced frames on a loader thread of that
// channel's own, kLoaderBatch records at a time, posting WM_INDEX_LOADING at its start and end and
// WM_INDEX_PROGRESS after each batch (footage/footage_messages.h). Each video channel has its own
// loader: thread, file handle, position and index, so that the channels of a file load side by side.
// The loaders do not wait on the load gate nor slow down for the throttle. A record that cannot be
// read (a wrong marker, an impossible length, frame data past the end of the file) ends the
// channel's indexing there; the frames before it play.
#pragma once

#include "core/nthread.h"
#include "footage/source/video_source.h"
#include "link/vfs.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

class CProgressReporter;

class CM430FileReader : public CVideoSource {
public:
    // Records indexed at once by LoadIndex, and by each pass of a loader thread.
    static constexpr LONG kSynchronousRecords = 5000;
    static constexpr LONG kLoaderBatch = 999;

    CM430FileReader();
    // Stops every loader, then closes their files.
    ~CM430FileReader() override;

    // Reads the file header and section table, then each section's header, into one channel record
    // per section. A failed read leaves the records read so far; a record whose section header
    // failed stays invalid (which makes Open fail). Returns the number of channel records.
    int ReadHeader(LPCSTR path, int fileType) override;
    // Indexes a video channel: up to kSynchronousRecords of its frames at once and, when more are
    // announced and reading did not end on a record it could not read, starts the channel's loader
    // thread for the rest. FALSE when no frame could be indexed.
    BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                   double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue) override;
    // Stops every channel's loader thread and waits for it.
    void StopIndexLoad() override;

    // The number of records read at once and per loader pass (tests use smaller numbers); values
    // below 1 are taken as 1.
    void SetRecordBatches(LONG synchronous, LONG batch);
    // The number of channels whose loader thread is still loading (a loader counts as finished
    // before it posts the end of its loading).
    int GetRunningLoaderCount() const;

private:
    struct ChannelLoader;

    static DWORD WINAPI LoaderThreadProc(LPVOID parameter);
    void RunLoader(ChannelLoader* loader);

    // Reads up to count records of the loader's channel from frame start on, at the loader's
    // position, into its index; stops early on Cancel (progress), a signalled stop event or the load
    // limit. *ended is set when the records ended on one that could not be read. Returns the number
    // of records indexed.
    LONG ReadFrameRecords(ChannelLoader* loader, LONG start, LONG count, HANDLE stopEvent,
                          CProgressReporter* progress, bool* ended);

    void StopLoaders(std::vector<std::unique_ptr<ChannelLoader>>& loaders);

    // Guarded by the source lock; a loader lives until its thread has ended.
    std::vector<std::unique_ptr<ChannelLoader>> m_loaders;
    LONG m_nSynchronousRecords = kSynchronousRecords;
    LONG m_nLoaderBatch = kLoaderBatch;
};
