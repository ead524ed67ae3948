// CQjx1FileReader: header, pack scan, background loader and derived audio clips of program-stream
// footage.
#include "footage/readers/qjx1_file_reader.h"

#include "codecs/mpeg/start_codes.h"
#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/scoped_lock.h"
#include "footage/audio/audio_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_messages.h"
#include "footage/readers/footage_records.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Site and camera names given to channel 0 of a bare stream, which has no header to name them.
constexpr char kUnknownSite[] = "Unknown Site";
constexpr char kUnknownCamera[] = "Unknown Camera";

// The stream kind of an index of program-stream packs, and the picture-structure words.
constexpr BYTE kStreamKindPacks = 10;
// Written as they stand: the first on the index as a whole in LoadIndex, the second into every
// frame record in ScanFrames.
constexpr LONG kIndexPictureStructure = 3;
constexpr LONG kRecordPictureStructure = 1;

// The time of frame n of a scan.
CDateTimeMs PackTime(const CDateTimeMs& base, LONG n)
{
    // Multiplying before dividing keeps the integer milliseconds from drifting. n = 0 gives 1001 /
    // 30 = 33 ms, and n = 2 gives 3003 / 30 = 100 ms rather than 3 x 33 = 99. The 64-bit product
    // keeps a large n from overflowing.
    return base.AddMs64((static_cast<LONGLONG>(n) + 1) * 1001 / 30);
}

// The clip index's time range: every time.
CDateTimeMs EarliestClipTime()
{
    // AppendDerivedClips sets this range both on the clip index it builds per call and on the
    // shared clip index after each append.
    return CDateTimeMs(100, 1, 1, 0, 0, 0, 0);
}

CDateTimeMs LatestClipTime()
{
    return CDateTimeMs(9999, 12, 31, 0, 0, 0, 0);
}

// Returns -1 when the size cannot be queried. LoadIndex's growth test (fileSize greater than the
// loader position) then fails, and the index keeps its capacity.
LONGLONG QueryFileSize(CVFSHandle* file)
{
    LARGE_INTEGER size;
    size.QuadPart = 0;
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

} // namespace

// The scanner looks for pack start codes. It demands a picture within kKindWindow bytes of each
// pack (requireKind is true) and refuses packs longer than kMaxPackLength.
CQjx1FileReader::CQjx1FileReader()
    : m_clock(SystemFootageClock()), m_scanner(kMpegPackStartCode, kKindWindow, true, kMaxPackLength)
{
    SetFileType(kFootageTypeQjx1);
}

CQjx1FileReader::~CQjx1FileReader()
{
    // The loader thread reads through m_scanner and the loader file, so it is stopped and waited
    // for before the file is closed. The index pointer is cleared under the lock last.
    StopIndexLoad();
    CloseLoaderFile();
    CScopedLock lock(&m_lock);
    m_pLoaderIndex = nullptr;
}

// ---- Header ----

int CQjx1FileReader::ReadHeader(LPCSTR path, int fileType)
{
    // Any earlier loader is stopped before the channel records are reset under the lock.
    StopEarlierLoader();
    {
        CScopedLock lock(&m_lock);
        ResetChannelInfos();
    }
    SourceChannelInfo video;
    // A null path gives the invalid handle, so read stays false and only a not-valid channel 0 is
    // added.
    CVFSHandle* file = path != nullptr ? OpenFootageFile(path, GetConnection()) : InvalidFootageHandle();
    BYTE bytes[kQjxHeaderSize] = {};
    DWORD got = 0;
    // At least 4 bytes are needed for the magic test. The parser gets the count actually read, so
    // a short header can still fail there.
    const bool read =
        file != InvalidFootageHandle() && ReadFile(file, bytes, sizeof bytes, &got, nullptr) && got >= 4;
    CloseFootageFile(file);

    bool whole = false;
    LONG hasHeader = 0;
    CDateTimeMs timeBase;
    if (read) {
        // Both magic words are accepted, and the fourth byte picks the layout given to the parser.
        // Anything else is taken as a bare stream without checking for a pack start code;
        // LoadIndex's first scan then finds no pack and fails.
        if (std::memcmp(bytes, "QJX1", 4) == 0 || std::memcmp(bytes, "QJX2", 4) == 0) {
            hasHeader = 1;
            const int headerType = bytes[3] == '2' ? kFootageTypeQjx2 : kFootageTypeQjx1;
            FootageFileHeader header;
            const FootageHeaderField failed = ParseFootageFileHeader(headerType, bytes, got, &header);
            // The names and the first time are what is read; the closing marker is not needed.
            if (failed == FootageHeaderField::None || failed == FootageHeaderField::VideoInfo) {
                video.siteName = header.siteName;
                video.cameraName = header.cameraName;
                timeBase = header.firstTime;
                whole = true;
            }
        } else {
            video.siteName = kUnknownSite;
            video.cameraName = kUnknownCamera;
            // The clock is copied under the lock and called after the lock is released.
            FootageClock clock;
            {
                CScopedLock lock(&m_lock);
                clock = m_clock;
            }
            timeBase = clock();
            whole = true;
        }
    }
    (void)fileType;

    CScopedLock lock(&m_lock);
    // A failed read or header keeps the earlier m_bHasHeader and time bases. Channel 0 goes in
    // with valid left at its default, and 0 is returned.
    if (!whole) {
        AddChannelInfo(video);
        BuildChannelObjects(0);
        return 0;
    }
    // LoadIndex uses this to start scanning at kStreamOffset or at 0.
    m_bHasHeader = hasHeader;
    m_timeBase = timeBase;
    // m_runningTime is the base ScanFrames counts from. LoadIndex resets it to m_timeBase before
    // its first scan.
    m_runningTime = timeBase;
    video.quadCamera = 4;
    video.timesValid = 1;
    video.valid = 1;
    AddChannelInfo(video);
    // The audio travels in the same packs: a copy of the video record stands for it.
    SourceChannelInfo audio = video;
    // Kind and link are the only fields in which the audio record differs from the video record.
    audio.kind = kChannelAudio;
    audio.link = 0;
    AddChannelInfo(audio);
    BuildChannelObjects(0);
    return static_cast<int>(m_channelInfos.size());
}

// ---- Checksums ----

DWORD CQjx1FileReader::ReadFrameChecksum(const BYTE* /*tail*/, size_t /*tailLength*/, LONG* /*frameLength*/)
{
    // Type 12 packs carry no checksum: 0 is returned and *frameLength keeps the scanned length.
    // Subclasses may override this.
    return 0;
}

// ---- Indexing ----

LONG CQjx1FileReader::ScanFrames(CVideoIndex* index, bool ownIndex, LONG count, LONG firstFrame,
                                 HANDLE stopEvent, CProgressReporter* progress, ScanEnd* end)
{
    *end = ScanEnd::Count;
    // The base time, load limit and loader position are copied once under the lock. The scan
    // itself runs without the lock, and the results are written back only at the end.
    CDateTimeMs base;
    LONG limit = 0;
    LONGLONG position = 0;
    {
        CScopedLock lock(&m_lock);
        base = m_runningTime;
        limit = m_nLoadLimit;
        position = m_llLoaderPosition;
    }
    int total = kFirstScanFrames;
    LONG n = 0;
    CDateTimeMs lastTime = base;
    // n counts the packs of this scan; after the loop it is the number indexed.
    for (; n < count; ++n) {
        // The stop event is looked at every kStopCheckPacks packs (and before the first): a wait
        // call per pack costs more than the pack's search.
        if ((progress != nullptr && progress->IsCancelled()) ||
            (stopEvent != nullptr && n % kStopCheckPacks == 0 &&
             WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) ||
            static_cast<LONGLONG>(firstFrame) + n >= limit) {
            *end = ScanEnd::Interrupted;
            break;
        }
        // Next either hands back one pack and moves the scanner behind it, or returns another
        // result. FileEnd maps to FileEnd; NoUnit and TooLong both become BadPack.
        CMpegUnitScanner::Unit pack;
        const CMpegUnitScanner::Result result = m_scanner.Next(&pack);
        if (result != CMpegUnitScanner::Result::Unit) {
            *end = result == CMpegUnitScanner::Result::FileEnd ? ScanEnd::FileEnd : ScanEnd::BadPack;
            break;
        }
        // The length fits a LONG, since the scanner caps it at kMaxPackLength. The checksum hook
        // may shorten it before it goes into the record.
        LONG length = static_cast<LONG>(pack.length);
        const DWORD checksum = ReadFrameChecksum(pack.tail.data(), pack.tailLength, &length);
        // The time comes from this scan's own count n, not from firstFrame, so each scan continues
        // from the m_runningTime the previous one left.
        const CDateTimeMs time = PackTime(base, n);
        const FrameRecordFields frame{.frameRate = kFrameRate,
                                      .time = time,
                                      .checksum = checksum,
                                      .pictureStructure = kRecordPictureStructure,
                                      .frameKind = pack.kind,
                                      .sequence = static_cast<LONGLONG>(firstFrame) + n,
                                      .dataOffset = pack.offset,
                                      .length = static_cast<DWORD>(length)};
        // The loader's private batch is written without the lock; an index other threads see is
        // written under it, one record at a time.
        bool written = false;
        if (ownIndex) {
            written = WriteIndexRecord(index, n, frame) != FALSE;
        } else {
            CScopedLock lock(&m_lock);
            written = WriteIndexRecord(index, n, frame) != FALSE;
        }
        // A record that cannot be written ends the scan as Interrupted, and this pack is not
        // counted.
        if (!written) {
            *end = ScanEnd::Interrupted;
            break;
        }
        // The offset behind the last indexed pack. It becomes the loader position, which LoadIndex
        // uses for its size estimate.
        position = pack.offset + pack.length;
        lastTime = time;
        if (progress != nullptr) {
            progress->Update(n + 1, &total, TRUE);
        }
        if (pack.endsFile) {
            // Nothing follows: a file that ends with the last pack asked for needs no loader.
            ++n;
            *end = ScanEnd::FileEnd;
            break;
        }
    }
    // When no pack was scanned, the running time and loader position stay as they were. The
    // bad-pack flag is set from every scan's end.
    CScopedLock lock(&m_lock);
    if (n > 0) {
        m_runningTime = lastTime;
        m_llLoaderPosition = position;
    }
    m_bStoppedOnBadPack = *end == ScanEnd::BadPack ? TRUE : FALSE;
    return n;
}

BOOL CQjx1FileReader::LoadIndex(LPCSTR path, int /*fileType*/, CVideoIndex* index,
                                SourceChannelInfo* /*channel*/, double /*callerFrameRate*/,
                                const CDateTimeMs* /*callerStartTime*/, LPARAM /*callerValue*/)
{
    // An earlier loader is stopped first, so that only this call uses m_scanner until a new loader
    // starts.
    StopEarlierLoader();
    CVFSHandle* file = OpenFootageForIndex(path, index);
    if (file == InvalidFootageHandle()) {
        return FALSE;
    }
    // The size is taken before the scan, for the capacity estimate after it.
    const LONGLONG fileSize = QueryFileSize(file);

    BOOL noWindow = FALSE;
    CWnd* mainWindow = nullptr;
    LONGLONG start = 0;
    {
        CScopedLock lock(&m_lock);
        // Emptying the index and taking over the file happen under one lock, with the previous
        // loader file closed first.
        if (!EmptyIndexForLoad(index, CVideoIndex::kCompactRecords, file)) {
            return FALSE;
        }
        m_hLoaderFile = CloseFootageFile(m_hLoaderFile);
        m_hLoaderFile = file;
        // Behind a header the packs start at byte 145; a bare stream is scanned from byte 0.
        start = m_bHasHeader ? kStreamOffset : 0;
        m_llLoaderPosition = start;
        m_runningTime = m_timeBase;
        m_pLoaderIndex = index;
        noWindow = m_bNoWindowMode;
        mainWindow = m_pMainWindow;
        index->SetFrameRate(kFrameRate);
        index->SetStreamKind(kStreamKindPacks);
        index->SetEventFlags(0);
        index->SetPictureStructure(kIndexPictureStructure);
    }
    // Attach seeks the file. A failed seek closes the file just taken over and fails the load.
    if (!m_scanner.Attach(file, start)) {
        CloseLoaderFile();
        return FALSE;
    }

    LONG scanned = 0;
    ScanEnd end = ScanEnd::Count;
    {
        const CString title = LoadLangStringDefault(TextId::LoadVideoIndex);
        // The progress window is shown unless no-window mode is set, and it is destroyed as the
        // block ends.
        CProgressReporter progress(!noWindow, mainWindow, title, kFirstScanFrames, TRUE, nullptr);
        // There is no stop event here: only a cancel, the load limit, a bad pack or the file's end
        // stops this scan before its count.
        scanned = ScanFrames(index, false, kFirstScanFrames, 0, nullptr, &progress, &end);
    }
    // Not one pack was indexed: the scanner and file are released and the load fails with
    // ERROR_INVALID_DATA.
    if (scanned == 0) {
        m_scanner.Detach();
        CloseLoaderFile();
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }

    BOOL startLoader = FALSE;
    {
        CScopedLock lock(&m_lock);
        if (end == ScanEnd::Count && m_llLoaderPosition > 0 && fileSize > m_llLoaderPosition) {
            // Room for about as many frames as the rest of the file holds (and a fifth more), so that
            // the index seldom grows while the loader appends.
            const double estimate = static_cast<double>(fileSize) / static_cast<double>(m_llLoaderPosition) *
                                    scanned * 12.0 / 10.0;
            // Example: 3600 packs in the first 36 MB of a 360 MB file give 360 / 36 x 3600 x 1.2 =
            // 43200 records. The cap is kMaxLoadedFrames + kBatchFrames = 5000000.
            const LONG capacity = static_cast<LONG>(
                std::min<double>(estimate, static_cast<double>(kMaxLoadedFrames + kBatchFrames)));
            // The index is reallocated only to grow.
            if (capacity > index->GetCapacity()) {
                index->Allocate(capacity);
            }
        }
        // Setting the frame target and the count makes the first scan visible at once; the loader
        // appends behind these frames.
        m_dwFrameTarget = static_cast<DWORD>(scanned);
        index->SetCount(scanned);

        // The clips of the frames indexed so far; the loader adds those of every batch.
        int audioChannel = -1;
        CAudioIndex* clips = FindClipIndex(&audioChannel);
        if (clips != nullptr) {
            clips->Reset();
            // One clip is reserved per 30 frames of capacity, capped at the clip index's maximum.
            clips->Grow(
                std::min<LONG>(index->GetCapacity() / kFramesPerReservedClip, CAudioIndex::kMaxCapacity));
            // The audio channel number is recorded only when its clips went in.
            if (AppendDerivedClips(index, 0, scanned, clips)) {
                m_nAudioChannel = audioChannel;
            }
        }
        // The loader runs only when the scan stopped on its count with frames left under the load
        // limit. A file end, bad pack or cancel ends loading here.
        startLoader = end == ScanEnd::Count && scanned < m_nLoadLimit;
        if (startLoader) {
            MakeLoaderThread();
        }
    }
    // If the thread does not start, the scanner and file are released as if no loader were wanted.
    // The frames scanned stay, and TRUE is returned.
    if (startLoader && !StartLoaderThread()) {
        startLoader = FALSE;
    }
    if (!startLoader) {
        m_scanner.Detach();
        CloseLoaderFile();
    }
    return TRUE;
}

CAudioIndex* CQjx1FileReader::FindClipIndex(int* channel)
{
    CScopedLock lock(&m_lock);
    *channel = -1;
    // The first audio channel whose index is a clip index is chosen. The search runs to the
    // shorter of the two arrays.
    for (size_t c = 0; c < m_channelInfos.size() && c < m_indexes.size(); ++c) {
        if (m_channelInfos[c].kind == kChannelAudio && m_indexes[c] != nullptr &&
            m_indexes[c]->GetKind() == CIndexBase::kClipIndex) {
            *channel = static_cast<int>(c);
            return static_cast<CAudioIndex*>(m_indexes[c].get());
        }
    }
    return nullptr;
}

// Each pass scans a batch into the thread's own index without the lock, then copies it into the
// shared index under the lock. Messages are posted outside the lock.
void CQjx1FileReader::RunLoader()
{
    HANDLE stopEvent = nullptr;
    CVideoIndex* index = nullptr;
    GetLoaderWork(&stopEvent, &index);
    const DWORD sourceId = GetSourceId();
    PostToMainWindow(WM_INDEX_LOADING, sourceId, kIndexLoadingStarted);

    if (stopEvent != nullptr && index != nullptr) {
        // The batch is this thread's own: its records are filled without other readers.
        CVideoIndex batch;
        batch.SetRecordKind(CVideoIndex::kCompactRecords);
        batch.Allocate(kBatchFrames);
        for (;;) {
            LONG first = 0;
            {
                CScopedLock lock(&m_lock);
                // The shared count, read under the lock on each pass, gives the batch's first
                // frame number for the load limit.
                first = index->GetCount();
            }
            ScanEnd end = ScanEnd::Count;
            const LONG scanned = ScanFrames(&batch, true, kBatchFrames, first, stopEvent, nullptr, &end);
            LONG indexed = first;
            bool full = false;
            if (scanned > 0) {
                CScopedLock lock(&m_lock);
                LONG appended = 0;
                // The records of both indexes lie one behind the other: once the index holds the
                // last of them, the batch goes over in one copy.
                if (index->GetRecordKind() == batch.GetRecordKind() &&
                    index->GetRecordForWrite(first + scanned - 1) != nullptr) {
                    // Example: with first 3600 and scanned 7200, once record 10799 can be written,
                    // records 3600 to 10799 go over in one copy.
                    std::memcpy(static_cast<void*>(index->GetRecord(first)), batch.GetRecord(0),
                                static_cast<size_t>(scanned) * static_cast<size_t>(batch.GetRecordSize()));
                    appended = scanned;
                }
                // The fallback copies one record at a time and stops at the first record either
                // index cannot give, so appended may fall short of scanned.
                for (; appended < scanned; ++appended) {
                    CVideoFrameRecord* target = index->GetRecordForWrite(first + appended);
                    const CVideoFrameRecord* source = batch.GetRecord(appended);
                    if (target == nullptr || source == nullptr) {
                        break;
                    }
                    std::memcpy(static_cast<void*>(target), source, sizeof(CVideoFrameRecord));
                }
                // The count is set to what actually went in, and clips are derived only from those
                // appended records.
                index->SetCount(first + appended);
                int audioChannel = -1;
                if (CAudioIndex* clips = FindClipIndex(&audioChannel)) {
                    // Each batch's clips start at its own first frame, so a clip never spans two
                    // batches.
                    if (AppendDerivedClips(&batch, 0, appended, clips) && m_nAudioChannel < 0) {
                        m_nAudioChannel = audioChannel;
                    }
                }
                indexed = index->GetCount();
                m_dwFrameTarget = static_cast<DWORD>(indexed);
                // A short copy, or reaching kMaxLoadedFrames, ends loading.
                full = appended < scanned || indexed >= kMaxLoadedFrames;
            }
            if (scanned > 0) {
                PostToMainWindow(WM_INDEX_PROGRESS, static_cast<WPARAM>(indexed),
                                 static_cast<LPARAM>(sourceId));
            }
            // A file end, bad pack, stop or empty batch also ends the loop.
            if (full || end != ScanEnd::Count || scanned == 0) {
                break;
            }
        }
    }

    // The thread releases the scanner and loader file itself before it posts the end of loading.
    m_scanner.Detach();
    CloseLoaderFile();
    PostToMainWindow(WM_INDEX_LOADING, sourceId, kIndexLoadingEnded);
}

void CQjx1FileReader::StopIndexLoad()
{
    // TakeLoaderThread hands over the thread object; when it returns null, nothing is stopped or
    // waited for.
    std::unique_ptr<NThread> thread = TakeLoaderThread();
    if (thread != nullptr) {
        // Waits without holding the source lock, which the loader takes per pack and per batch.
        thread->Stop(FALSE);
        thread.reset();
    }
}

// ---- Audio clips ----

BOOL CQjx1FileReader::AppendDerivedClips(CVideoIndex* frames, LONG first, LONG count, CAudioIndex* clips)
{
    // An empty or negative range makes no clips and returns FALSE, leaving the clip index as it
    // is.
    if (frames == nullptr || clips == nullptr || first < 0 || count <= 0) {
        return FALSE;
    }
    // The clips are made in an index of their own and added in one step under the clip index's lock.
    CAudioIndex made;
    made.SetFirstTime(EarliestClipTime());
    made.SetLastTime(LatestClipTime());
    LONG clipCount = 0;
    const LONG last = first + count - 1;
    // Only the final clip takes in its last frame: a clip cut at an entry frame ends where that frame
    // begins, even when it is the last one (which then makes a clip of its own).
    auto addClip = [&](LONG from, LONG to, bool final) {
        const CVideoFrameRecord* head = frames->GetRecord(from);
        const CVideoFrameRecord* tail = frames->GetRecord(to);
        // The size runs from the clip's first frame to the start of its last frame; only the final
        // clip adds its last frame's length. Example: offsets 0 and 30000 with a last length of
        // 1000 give 30000 for a cut clip and 31000 for the final one.
        LONGLONG size = tail->m_llOffset - head->m_llOffset;
        if (final) {
            size += tail->m_dwLength;
        }
        // Both times move back by 33 ms. The final clip's end gets those 33 ms back, so it ends at
        // its last frame's own time.
        const CDateTimeMs startTime = head->GetTime().SubtractMs(kClipTimeOffsetMs);
        CDateTimeMs endTime = tail->GetTime().SubtractMs(kClipTimeOffsetMs);
        if (final) {
            endTime = endTime.AddMs(kClipTimeOffsetMs);
        }
        CAudioClipEntry* entry = made.GetEntry(clipCount);
        entry->ResetTo(startTime);
        entry->m_start = startTime;
        entry->m_end = endTime;
        // The offset is clamped at 0 and the size to the 32-bit range before narrowing.
        entry->m_qwOffset = static_cast<ULONGLONG>(std::max<LONGLONG>(head->m_llOffset, 0));
        entry->m_dwSize = static_cast<DWORD>(std::clamp<LONGLONG>(size, 0, 0xFFFFFFFFLL));
        entry->m_dwChecksum = 0;
        entry->m_dwSampleRate = kClipSampleRate;
        entry->m_dwCodec = kAudioCodecMpeg;
        entry->m_nBitsPerSample = kClipBitsField;
        // The PCM length is the milliseconds x 192, capped at 32 bits; a 1000 ms clip gives
        // 192000.
        const LONGLONG durationMs = std::max<LONGLONG>(endTime.DiffMs(startTime, false), 0);
        entry->m_dwPcmLength =
            static_cast<DWORD>(std::min<LONGLONG>(durationMs * kClipPcmBytesPerMs, 0xFFFFFFFFLL));
        ++clipCount;
        made.SetCount(clipCount);
    };
    LONG clipStart = first;
    // A key frame (low byte of the kind) cuts a clip only when it lies more than kClipMinFrames
    // after the clip's start. With clipStart 0, frame 30 cuts (30 > 29) and frame 29 does not.
    for (LONG r = first + 1; r <= last; ++r) {
        if ((frames->GetRecord(r)->m_nFrameKind & 0xFF) == kMpegFrameKey && r - clipStart > kClipMinFrames) {
            addClip(clipStart, r, false);
            clipStart = r;
        }
    }
    // The remaining frames always become the final clip, even when that is a single frame.
    addClip(clipStart, last, true);
    // All of the call's clips go in with one Append, and the time range is set only on success.
    if (!clips->Append(made)) {
        return FALSE;
    }
    clips->SetFirstTime(EarliestClipTime());
    clips->SetLastTime(LatestClipTime());
    return TRUE;
}

// ---- Export ----

BOOL CQjx1FileReader::WriteExportHeader(CVFSHandle* file, LONG first, LONG last)
{
    // ExportFrameCount decides how many frames the copy holds; 0 means nothing is written.
    const LONG count = ExportFrameCount(file, first, last);
    if (count == 0) {
        return FALSE;
    }
    CString site;
    CString camera;
    CDateTimeMs firstTime;
    CDateTimeMs lastTime;
    {
        CScopedLock lock(&m_lock);
        CVideoIndex* index = GetVideoIndex(kCurrentChannel);
        // Only last is checked against the count, and the times are read while the lock is held.
        if (index == nullptr || last >= index->GetCount()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        firstTime = index->GetRecord(first)->GetTime();
        lastTime = index->GetRecord(last)->GetTime();
        if (const SourceChannelInfo* info = GetCurrentChannelInfo()) {
            site = info->siteName;
            camera = info->cameraName;
        }
    }
    // The flag is TRUE only when this reader's file type is QJX2.
    return WriteQjxFileHeader(file, GetFileType() == kFootageTypeQjx2 ? TRUE : FALSE, count, site.GetString(),
                              camera.GetString(), firstTime, lastTime);
}

BOOL CQjx1FileReader::WriteFrameRecord(CVFSHandle* /*file*/, LONG* /*frame*/)
{
    return TRUE;
}

LONG CQjx1FileReader::GetExportStartFrame(LONG frame)
{
    CScopedLock lock(&m_lock);
    CVideoIndex* index = GetVideoIndex(kCurrentChannel);
    if (index == nullptr) {
        return -1;
    }
    const LONG count = index->GetCount();
    if (count <= 0 || frame < 0) {
        return -1;
    }
    // The search runs backwards from frame, clamped to the last record: frame 100 in a 50-frame
    // index starts at 49. Only the low byte of the kind is compared.
    for (LONG i = std::min(frame, count - 1); i >= 0; --i) {
        if ((index->GetRecord(i)->m_nFrameKind & 0xFF) == kMpegFrameKey) {
            return i;
        }
    }
    return -1;
}

LONG CQjx1FileReader::GetFrameRecordHeaderSize()
{
    return 0;
}

// ---- Small helpers ----
