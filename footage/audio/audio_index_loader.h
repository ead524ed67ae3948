// The loader of the audio carried inside export files: an audio section that begins with an
// "[[AUDIOINFO]]" header at a 64 KiB boundary, followed by one "[[AUDIOCLIP]]" record per clip,
// each directly followed by the clip's stored bytes.
//
// "[[AUDIOINFO]]" header, little-endian:
//   0   13  "[[AUDIOINFO]]", at a file offset that is a multiple of 65,536
//   13  40  audio channel name, zero-padded
//   53  4   int32 clip count
//   57      the first "[[AUDIOCLIP]]" record
// "[[AUDIOCLIP]]" record (73 bytes), followed by the clip's bytes:
//   0   13  "[[AUDIOCLIP]]"
//   13  16  start time (CDateTimeMs)        29  16  end time
//   45  4   sample rate                     49  4   codec number
//   53  4   bits per sample                 57  4   channel count (not read: entries keep 1)
//   61  4   size of the clip's bytes        65  4   PCM length
//   69  4   checksum (low 32 bits of the byte sum of the clip's bytes)
#pragma once

#include "core/nthread.h"
#include "footage/audio/audio_index.h"
#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <memory>

class CWnd;
class CProgressReporter;

// A clip record without the clip's bytes: the marker and 60 bytes of fields.
inline constexpr size_t AudioClipRecordSize = 73;
// The alignment of the header, and the window the header search reads at a time.
inline constexpr LONGLONG kAudioInfoAlignment = 65536;

// The record of one channel of a footage source (reset values in brackets).
struct SourceChannelInfo {
    CString cameraName;         // [""]
    CString siteName;           // [""]
    LONG frameCount = -1;       // frames announced by the header; the clip count of an audio channel
    CString thirdName;          // [""]; the channel name of an audio channel
    LONG link = -1;             // [-1]
    LONG quadCamera = 4;        // 0..3 one camera of a quad picture, 4 the whole picture
    LONG timesValid = 0;        // 1: the index records carry usable rates and times
    LONG valid = 0;             // 1 when the header of this channel was read
    LONGLONG sectionOffset = 0; // start of the channel's data; for audio the first clip record
    LONG kind = 0;              // 0 video, 1 audio
    LONG sectionHeaderLength = 0;
};

class CAudioIndexLoader {
public:
    CAudioIndexLoader();
    virtual ~CAudioIndexLoader();

    CAudioIndexLoader(const CAudioIndexLoader&) = delete;
    CAudioIndexLoader& operator=(const CAudioIndexLoader&) = delete;

    // Finds the "[[AUDIOINFO]]" header in the range (offset and size both non-zero; otherwise from
    // the record's section offset to the end of the file) and fills the channel record: kind 1,
    // the channel name (third name), the clip count (frame count), the position of the first clip
    // record (section offset) and the valid flag. True when the header was found and read.
    virtual bool ReadAudioSettings(LPCSTR path, SourceChannelInfo* channel, ULONGLONG rangeOffset,
                                   ULONGLONG rangeSize);
    // Reads up to the record's clip count of clip records from the record's position into the
    // index. True when at least one record was read.
    virtual bool Load(LPCSTR path, CAudioIndex* index, SourceChannelInfo* channel, CWnd* window);
    // A file already open on the path (a footage source's, during its Open): ReadAudioSettings and
    // Load read it instead of opening the path, and leave it open for its owner (its file pointer
    // where their reads ended). knownSize: its size as measured during that Open, which then
    // serves instead of asking again (-1: asked). InvalidFootageHandle() (the default) opens the path.
    void UseOpenFile(CVFSHandle* file, LONGLONG knownSize = -1);

    // The thread the loader runs on, when it runs on one of its own: the scan ends once that
    // thread's stop event is set. The loader owns it.
    void SetThread(std::unique_ptr<NThread> thread);
    NThread* GetThread() const { return m_pThread.get(); }

    // The header position within [first, end) of the open file; 0 when not found.
    static LONGLONG FindAudioInfo(CVFSHandle* file, LONGLONG first, LONGLONG end);
    // The first 64 KiB boundary in [first, end) where a window begins with "[[AUDIOINFO]]", each
    // looked at in turn (not at 0); 0 when none does or when clip records come first.
    static LONGLONG ScanAudioInfo(CVFSHandle* file, LONGLONG first, LONGLONG end);
    // 1 when the 64 KiB window at the position begins with "[[AUDIOINFO]]", 0 when "[[AUDIOCLIP]]"
    // occurs in it, -1 otherwise or when the seek or read fails.
    static int ProbeAudioWindow(CVFSHandle* file, LONGLONG position);

protected:
    // Reads up to count records into the entries from first on; stopped is set when the scan ended
    // on a foreign record. Returns the number of records read.
    LONG ScanClipRecords(CAudioIndex* index, CVFSHandle* file, int total, LONG first, LONG count,
                         BOOL* stopped, CProgressReporter* progress);

private:
    bool IsStopRequested(CProgressReporter* progress) const;
    // m_hFile: the lent file, else the path opened; ReleaseFile closes only what was opened here.
    bool OpenFile(LPCSTR path);
    void ReleaseFile();
    // The size of the file: the lent file's known size, else asked (0 when the query fails).
    LONGLONG FileSize(CVFSHandle* file) const;

    CWnd* m_pWindow = nullptr;
    CVFSHandle* m_hFile;
    CVFSHandle* m_hLentFile;
    LONGLONG m_llLentSize = -1;
    std::unique_ptr<NThread> m_pThread;
    LONG m_nClipCount = 0;
    ULONGLONG m_qwPosition = 0;
    CAudioIndex* m_pIndex = nullptr;
};

class CNetSocket;
class CPtrArray;

// The "[AUDIOARRAY]" request: asks the recorder for the audio records of a channel. The array is
// emptied first; one CAudioArrayEntry per record received is appended, in order. The reply is 8
// decimal digits giving a record count, then that many records of kAudioArrayRecordSize bytes;
// records are kept only when all of them arrived, and a reply larger than the reply limit of the
// recorder requests is refused before anything is received (the connection is closed). The answer
// is the sum over the records of (last number - first number + 1), 0 when nothing was received.
inline constexpr size_t kAudioArrayRecordSize = 349;
int RequestAudioArray(CPtrArray& array, LONG channel, LPCSTR text1, LPCSTR text2, CNetSocket* socket);
