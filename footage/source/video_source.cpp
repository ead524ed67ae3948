// CVideoSource: channels, views, opening, play state and the settings a feed steers.
#include "footage/source/video_source.h"

#include "core/language_texts.h"
#include "core/scoped_lock.h"
#include "core/ui_helpers.h"
#include "decode/frame_decoder.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "footage/source/frame_chain_reader.h"
#include "platform/ui/menu.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// LoadGateClosedAtStartForTests objects alive on this thread.
thread_local int t_loadGateClosedAtStart = 0;

// Texts of the event types.
constexpr TextId kEventTexts[] = {
    TextId::EventConstant, TextId::EventMotion, TextId::EventAlarm, TextId::EventSchedule, TextId::EventNone,
};

// Frames the rate of a source is estimated at (GetFrameRate).
constexpr LONG kRateProbeFrames = 16;

// The most records the first reservation of an index prepares; it grows as records come.
constexpr LONG kFirstCapacity = 256;

} // namespace

// Starts with one valid channel record and builds its play state, view, index and decoder slots,
// so that channel 0 resolves before any header is read.
CVideoSource::CVideoSource()
    : m_hFile(InvalidFootageHandle()), m_pChainReader(std::make_unique<CFrameChainReader>())
{
    InitializeCriticalSection(&m_lock);
    // Manual-reset and unset at first: UpdateFrameState sets it, and IsReady(TRUE, …) polls it
    // without waiting.
    m_hIndexReady = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Manual-reset gate that starts open, unless a LoadGateClosedAtStartForTests object is alive
    // on this thread. SuspendIndexLoad closes and reopens it.
    m_hLoadGate = CreateEvent(nullptr, TRUE, t_loadGateClosedAtStart == 0 ? TRUE : FALSE, nullptr);
    m_posOverlay.SetBackColor(CTextOverlay::kNoBackground);
    m_posOverlay.SetDwellTime(0x7FFFFFFF);
    // A null time means no point-of-sale time has been shown yet. ClearPosText returns to this
    // state.
    m_lastPosTime.SetStatus(COleDateTime::null);
    SourceChannelInfo info;
    info.valid = 1;
    AddChannelInfo(info);
    BuildChannelObjects(0);
}

CVideoSource::~CVideoSource()
{
    // Readers with a background loader have stopped it in their own destructors; the base
    // StopIndexLoad does nothing, so this cannot reach a derived object's members.
    CVideoSource::StopIndexLoad();
    {
        // Members that other locked methods reach are released under the lock. The chain reader,
        // the event handles and the lock itself follow outside it.
        CScopedLock lock(&m_lock);
        m_indexes.clear();
        m_decoders.clear();
        m_pPosText.reset();
        m_pPosFrameTable.reset();
        m_hFile = CloseFootageFile(m_hFile);
        m_hOpeningFile = CloseFootageFile(m_hOpeningFile);
        for (ChannelView& view : m_views) {
            view.ResetSurfaces();
            view.renderer.reset();
        }
    }
    m_pChainReader.reset();
    if (m_hIndexReady != nullptr)
        CloseHandle(m_hIndexReady);
    if (m_hLoadGate != nullptr)
        CloseHandle(m_hLoadGate);
    // Deleted last, after every release above that takes the lock.
    DeleteCriticalSection(&m_lock);
}

// ---- Operations the footage readers override ----

int CVideoSource::GetFrameEventType(LONG frame, LONG /*quadCamera*/, int channel)
{
    CScopedLock lock(&m_lock);
    // 0 when the channel has no frame index or the frame lies outside it. The quad camera argument
    // plays no part here.
    const CVideoFrameRecord* record = GetFrameRecord(channel, frame);
    return record != nullptr ? static_cast<int>(record->m_dwEvent) : 0;
}

int CVideoSource::ReadHeader(LPCSTR /*path*/, int /*fileType*/)
{
    CScopedLock lock(&m_lock);
    // Drops the records of an earlier header and reports one valid record. OpenFootage needs at
    // least one record, and all of them valid, to go on.
    ResetChannelInfos();
    SourceChannelInfo info;
    info.valid = 1;
    AddChannelInfo(info);
    return 1;
}

BOOL CVideoSource::LoadIndex(LPCSTR, int, CVideoIndex*, SourceChannelInfo*, double, const CDateTimeMs*,
                             LPARAM)
{
    // With this base version, OpenFootage fails on the first video channel and shows the
    // index-load message.
    return FALSE;
}

BOOL CVideoSource::WriteExportHeader(CVFSHandle*, LONG, LONG)
{
    return FALSE;
}

void CVideoSource::StopIndexLoad() {}

BOOL CVideoSource::HasPosData()
{
    CScopedLock lock(&m_lock);
    // Data is present only when there is text with rows and columns and a time column was found
    // (m_nPosTimeColumn >= 0).
    return m_pPosText != nullptr && m_pPosText->GetRowCount() > 0 && m_pPosText->GetColumnCount() > 0 &&
                   m_nPosTimeColumn >= 0
               ? TRUE
               : FALSE;
}

BOOL CVideoSource::IsPosTimeRaw()
{
    // Only the value 1 counts as raw.
    return ReadLocked(&m_lock, m_bPosTimeRaw) == 1 ? TRUE : FALSE;
}

int CVideoSource::GetPosColumnCount()
{
    CScopedLock lock(&m_lock);
    return m_pPosText != nullptr ? static_cast<int>(m_pPosText->GetColumnCount()) : 0;
}

CString CVideoSource::GetPosColumnName(int i)
{
    CScopedLock lock(&m_lock);
    // A missing text or a column out of range gives an empty name.
    if (m_pPosText == nullptr || i < 0 || i >= static_cast<int>(m_pPosText->GetColumnCount()))
        return CString();
    CString name;
    m_pPosText->GetColumnName(i, name);
    name.Trim();
    return name;
}

BOOL CVideoSource::IsPosColumnVisible(int i)
{
    CScopedLock lock(&m_lock);
    // Visibility is the sign of the stored width: a positive width is shown, and 0 or negative is
    // hidden.
    return i >= 0 && i < static_cast<int>(m_posColumnWidths.size()) && m_posColumnWidths[i] > 0 ? TRUE
                                                                                                : FALSE;
}

void CVideoSource::SetPosColumnVisible(int i, BOOL on)
{
    {
        CScopedLock lock(&m_lock);
        if (i < 0 || i >= static_cast<int>(m_posColumnWidths.size()))
            return;
        // The magnitude is kept, so hiding and then showing restores the width: 80 becomes -80,
        // then 80 again. A width of 0 stays 0 and never becomes visible.
        LONG width = m_posColumnWidths[i] < 0 ? -m_posColumnWidths[i] : m_posColumnWidths[i];
        m_posColumnWidths[i] = on ? width : -width;
    }
    // The heading is rebuilt after the lock is released.
    RefreshPosHeading();
}

// These overlay settings go straight to the overlay without taking the source's lock.
LONG CVideoSource::GetPosDwellTime()
{
    return m_posOverlay.GetDwellTime();
}
void CVideoSource::SetPosDwellTime(LONG milliseconds)
{
    m_posOverlay.SetDwellTime(milliseconds);
}
LONG CVideoSource::GetPosLineCount()
{
    return m_posOverlay.GetNumLines();
}
void CVideoSource::SetPosLineCount(LONG count)
{
    m_posOverlay.SetNumLines(count);
}
LONG CVideoSource::GetPosFontSize()
{
    return m_posOverlay.GetFontSize();
}
void CVideoSource::SetPosFontSize(LONG size)
{
    m_posOverlay.SetFontSize(size);
}

void CVideoSource::ClearPosText()
{
    CScopedLock lock(&m_lock);
    m_posOverlay.Clear(FALSE);
    // Forgets the last time shown, as after construction.
    m_lastPosTime.SetStatus(COleDateTime::null);
}

LONG CVideoSource::GetPosColumnWidth(int i)
{
    CScopedLock lock(&m_lock);
    // A hidden column reports its negative width. Out-of-range columns report 0.
    return i >= 0 && i < static_cast<int>(m_posColumnWidths.size()) ? m_posColumnWidths[i] : 0;
}

void CVideoSource::SetPosColumnWidth(int i, LONG width)
{
    {
        CScopedLock lock(&m_lock);
        if (i < 0 || i >= static_cast<int>(m_posColumnWidths.size()))
            return;
        // Stored as given, sign included, so a negative width also hides the column.
        m_posColumnWidths[i] = width;
    }
    RefreshPosHeading();
}

void CVideoSource::EnableViewDimming(BOOL on)
{
    // Only gates SetViewDimmed. Views already dimmed stay dimmed when this is turned off.
    WriteLocked(&m_lock, m_bDimmingAllowed, on ? 1 : 0);
}

BOOL CVideoSource::IsIndexLoading()
{
    return FALSE;
}

int CVideoSource::GetPosTimeColumn()
{
    return ReadLocked(&m_lock, m_nPosTimeColumn);
}

LONG CVideoSource::GetExportStartFrame(LONG frame)
{
    return frame;
}

LONG CVideoSource::GetFrameRecordHeaderSize()
{
    return 0;
}

// ---- Channel records ----

void CVideoSource::ResetChannelInfos()
{
    // Views and play states stay: a video window given before the header was read keeps its channel.
    // Open rebuilds the indexes and decoders by the kinds of the new records.
    CScopedLock lock(&m_lock);
    m_channelInfos.clear();
    // The current channel goes back to 0, and the audio channel to none (-1).
    m_nCurrentChannel = 0;
    m_nAudioChannel = -1;
}

int CVideoSource::AddChannelInfo(const SourceChannelInfo& info)
{
    CScopedLock lock(&m_lock);
    m_channelInfos.push_back(info);
    // The new record's channel number, counted from 0.
    return static_cast<int>(m_channelInfos.size()) - 1;
}

void CVideoSource::BuildChannelObjects(int channel)
{
    CScopedLock lock(&m_lock);
    // A channel without a record gets no objects.
    if (channel < 0 || channel >= static_cast<int>(m_channelInfos.size()))
        return;
    const size_t c = static_cast<size_t>(channel);
    // Play states and views grow to cover channel c. Existing entries are kept.
    while (m_playStates.size() <= c)
        m_playStates.emplace_back();
    while (m_views.size() <= c)
        m_views.emplace_back();
    // Index and decoder slots grow as empty pointers. They are filled by kind below.
    if (m_indexes.size() <= c)
        m_indexes.resize(c + 1);
    if (m_decoders.size() <= c)
        m_decoders.resize(c + 1);
    // Objects follow the record's kind, whatever the channel's position in the file.
    if (m_channelInfos[c].kind == kChannelAudio) {
        // An index is replaced only when its kind does not match the record, so a channel of the
        // same kind keeps its index object. An audio channel never keeps a decoder.
        if (m_indexes[c] == nullptr || m_indexes[c]->GetKind() != CIndexBase::kClipIndex)
            m_indexes[c] = std::make_unique<CAudioIndex>();
        m_decoders[c].reset();
    } else {
        if (m_indexes[c] == nullptr || m_indexes[c]->GetKind() != CIndexBase::kFrameIndex)
            m_indexes[c] = std::make_unique<CVideoIndex>();
        if (m_decoders[c] == nullptr)
            m_decoders[c] = std::make_unique<CFrameDecoder>();
    }
}

int CVideoSource::ResolveChannel(int channel) const
{
    CScopedLock lock(&m_lock);
    // kCurrentChannel stands for the current channel.
    if (channel == kCurrentChannel)
        channel = m_nCurrentChannel;
    // -1 unless the channel has a record, a play state, a view and an index slot. Decoders are
    // checked by their own accessor.
    if (channel < 0 || channel >= static_cast<int>(m_channelInfos.size()) ||
        channel >= static_cast<int>(m_playStates.size()) || channel >= static_cast<int>(m_views.size()) ||
        channel >= static_cast<int>(m_indexes.size()))
        return -1;
    return channel;
}

const CVideoFrameRecord* CVideoSource::GetFrameRecord(int channel, LONG frame)
{
    CScopedLock lock(&m_lock);
    // The lock is a critical section, so taking it again in GetVideoIndex on the same thread does
    // not block.
    CVideoIndex* index = GetVideoIndex(channel);
    if (index == nullptr || frame < 0 || frame >= index->GetCount())
        return nullptr;
    return index->GetRecord(frame);
}

// ---- Opening ----

BOOL CVideoSource::Open(LPCSTR path, double callerFrameRate, const CDateTimeMs* callerStartTime,
                        LPARAM callerValue)
{
    {
        CScopedLock lock(&m_lock);
        // A file handed over for this path serves the opening's first step.
        if (path == nullptr || m_openingPath != path) {
            m_hOpeningFile = CloseFootageFile(m_hOpeningFile);
        }
        // While this is set, KeepOpeningFile parks files between the opening's steps instead of
        // closing them.
        m_bOpening = true;
    }
    // Runs without the lock. Its steps take it themselves.
    const BOOL opened = OpenFootage(path, callerFrameRate, callerStartTime, callerValue);
    {
        // A step that failed may have kept the file for a step that never came.
        CScopedLock lock(&m_lock);
        m_bOpening = false;
        // Whatever file is still parked is closed, whether the opening succeeded or not.
        m_hOpeningFile = CloseFootageFile(m_hOpeningFile);
    }
    if (opened)
        return TRUE;
    // Leave the reason in the last error for the caller: a file cut short or damaged says so
    // rather than keeping the error of whatever step gave up last.
    const DWORD stepError = GetLastError();
    // When the diagnosis finds nothing wrong, the failed step's error stays, or ERROR_INVALID_DATA
    // when the step left none. Otherwise the last error is left as the diagnosis leaves it.
    if (DiagnoseFootageFile(GetPath()) == FootageProblem::None)
        SetLastError(stepError != ERROR_SUCCESS ? stepError : static_cast<DWORD>(ERROR_INVALID_DATA));
    return FALSE;
}

void CVideoSource::TakeOverOpenFile(CKeptFootageFile&& kept)
{
    if (!kept.IsOpen())
        return;
    const CString path = kept.GetPath();
    const LONGLONG size = kept.GetSize();
    // From here the handle belongs to the source. Its connection is set before it is parked.
    CVFSHandle* file = kept.Release();
    SetHandleConnection(file, GetConnection());
    CScopedLock lock(&m_lock);
    // A file parked earlier is closed. Path and size are kept so that TakeOpeningFile hands this
    // file out only for the same path.
    CloseFootageFile(m_hOpeningFile);
    m_hOpeningFile = file;
    m_llOpeningFileSize = size;
    m_openingPath = path;
}

BOOL CVideoSource::OpenFootage(LPCSTR path, double callerFrameRate, const CDateTimeMs* callerStartTime,
                               LPARAM callerValue)
{
    int fileType;
    bool detect;
    {
        CScopedLock lock(&m_lock);
        m_path = path != nullptr ? path : "";
        // A file type of 0 means the type is still unknown and must be detected from the file.
        detect = m_nFileType == 0;
        fileType = m_nFileType;
    }
    if (detect) {
        // The detection's file serves the steps that follow.
        CKeptFootageFile kept;
        fileType = DetectFootageFileType(m_path, nullptr, &kept);
        SetFileType(fileType);
        TakeOverOpenFile(std::move(kept));
    }

    // The readers take the lock themselves where they fill shared records; a background loader
    // started here posts to the main window, so the lock is not held around the readers' operations.
    ReadHeader(m_path, fileType);

    int channelCount;
    {
        CScopedLock lock(&m_lock);
        channelCount = static_cast<int>(m_channelInfos.size());
        // The opening fails when the header gave no records or any record is invalid.
        if (channelCount == 0)
            return FALSE;
        for (const SourceChannelInfo& info : m_channelInfos)
            if (info.valid == 0)
                return FALSE;
        // Builds objects for every channel by its kind before any index loads.
        for (int c = 0; c < channelCount; ++c)
            BuildChannelObjects(c);
    }

    for (int c = 0; c < channelCount; ++c) {
        CVideoIndex* index = nullptr;
        SourceChannelInfo* info = nullptr;
        {
            CScopedLock lock(&m_lock);
            info = &m_channelInfos[c];
            // Audio channels load in the loop after this one.
            if (info->kind == kChannelAudio)
                continue;
            ChannelView& view = m_views[c];
            // Each video channel starts from a fresh surface, renderer, decoder and play state, so
            // nothing decoded from an earlier file carries over.
            view.ResetSurfaces();
            ReplaceRenderer(view);
            if (m_decoders[c] != nullptr)
                m_decoders[c]->Reset();
            m_playStates[c].ForgetDecoded();
            index = static_cast<CVideoIndex*>(m_indexes[c].get());
            // The index grows as loaders append (its records never move), so the first reservation
            // stays small whatever the header says: a bogus count costs no memory, and a file of any
            // count is spared preparing records (about 1.7 kB each) its loader may never fill.
            LONG capacity =
                info->frameCount > 0 ? std::min(info->frameCount, kFirstCapacity) : kFirstCapacity;
            // A failed reservation is reported like a failed load.
            if (!index->Allocate(capacity))
                index = nullptr;
        }
        // info points into the channel records and is filled by LoadIndex outside the lock.
        if (index == nullptr ||
            !LoadIndex(m_path, fileType, index, info, callerFrameRate, callerStartTime, callerValue)) {
            // Reported in every mode: without it a source that opens without windows would fail
            // with nothing said.
            CString text = LoadLangStringDefault(TextId::IndexLoadFailed);
            text.Replace("[XXX]", m_path);
            AppMessageBox(text, LoadLangStringDefault(TextId::ErrorCaption), MB_ICONWARNING);
            return FALSE;
        }
        CScopedLock lock(&m_lock);
        // Adds each video channel's positive frame count to the source's total.
        if (info->frameCount > 0)
            m_dwFrameTotal += static_cast<DWORD>(info->frameCount);
    }

    for (int c = 0; c < channelCount; ++c) {
        SourceChannelInfo infoCopy;
        CAudioIndex* clips = nullptr;
        {
            CScopedLock lock(&m_lock);
            // Skipped in no-window mode and for the file types that derive clips from a frame
            // index.
            if (m_channelInfos[c].kind != kChannelAudio || m_bNoWindowMode)
                continue;
            // Clips derived from a program stream's frame index belong to the readers of those types.
            if (FileTypeIsQjx(fileType))
                continue;
            // The loader fills a copy outside the lock. The copy is written back under the lock
            // after the load.
            infoCopy = m_channelInfos[c];
            clips = static_cast<CAudioIndex*>(m_indexes[c].get());
        }
        // No window: the clip records load without a progress window of their own. They are read
        // from the file the opening's steps share.
        LONGLONG size = -1;
        // Reuses the file parked by an earlier step of the opening, or opens the path anew.
        CVFSHandle* file = TakeOpeningFile(m_path, &size);
        BOOL loaded = FALSE;
        {
            const std::unique_ptr<CAudioIndexLoader> loader = MakeAudioIndexLoader();
            loader->UseOpenFile(file, size);
            loaded = loader->Load(m_path, clips, &infoCopy, nullptr) ? TRUE : FALSE;
        }
        // Parks the file again for the next step, since m_bOpening is still set, or closes it.
        KeepOpeningFile(file, m_path, size);
        CScopedLock lock(&m_lock);
        m_channelInfos[c] = infoCopy;
        // Of the audio channels that load, the last one becomes the audio channel.
        if (loaded)
            m_nAudioChannel = c;
    }

    CWnd* mainWindow = GetMainWindow();
    if (mainWindow != nullptr && mainWindow->GetSafeHwnd() != nullptr)
        mainWindow->BringWindowToTop();

    // The last step takes the parked file as the source's open file. Success rests on that handle
    // alone.
    CVFSHandle* file = TakeOpeningFile(m_path);
    CScopedLock lock(&m_lock);
    m_hFile = CloseFootageFile(m_hFile);
    m_hFile = file;
    return file != InvalidFootageHandle() ? TRUE : FALSE;
}

std::unique_ptr<CAudioIndexLoader> CVideoSource::MakeAudioIndexLoader() const
{
    return std::make_unique<CAudioIndexLoader>();
}

void CVideoSource::UpdateFrameState(LONG frame, int channel)
{
    CScopedLock lock(&m_lock);
    // Nothing is updated for a channel that does not resolve.
    const int c = ResolveChannel(channel);
    if (c < 0)
        return;
    ChannelPlayState& state = m_playStates[c];
    const SourceChannelInfo& info = m_channelInfos[c];
    CVideoIndex* index = GetVideoIndex(c);

    // The rate is estimated at this frame only once the channel is ready. Otherwise the earlier
    // rate stays.
    if (IsReady(FALSE, c) && index != nullptr) {
        double rate = EstimateFrameRate(index, frame);
        state.frameRate = rate > 0.0 ? rate : kDefaultFrameRate;
    }
    const CVideoFrameRecord* record = GetFrameRecord(c, frame);
    // Event, checksum and time are updated only when the channel's times are valid and the frame
    // has a record. Otherwise the earlier values stay, and the text below follows the earlier
    // event type.
    if (info.timesValid && record != nullptr) {
        state.eventType = GetFrameEventType(frame, info.quadCamera, c);
        state.checksum = record->m_dwCheckSum;
        state.timeStamp = record->GetTime();
    }
    TextId text = TextId::Unknown;
    // Event types 0 to 4 pick from kEventTexts: type 2 gives EventAlarm. Any other type gives the
    // Unknown text.
    if (state.eventType >= 0 && state.eventType < static_cast<LONG>(std::size(kEventTexts)))
        text = kEventTexts[state.eventType];
    state.eventText = LoadLangStringDefault(text);
    if (record != nullptr) {
        // The length is capped at the largest LONG. The size is in KiB, so 2048 bytes give 2.0.
        state.frameLength = static_cast<LONG>(std::min<DWORD>(record->m_dwLength, 0x7FFFFFFFu));
        state.frameSize = static_cast<double>(record->m_dwLength) / 1024.0;
    }
    // Counts as played only for the frame SetPosPlayedTo named on this channel. The mark is
    // cleared either way, so it serves one update.
    const BOOL played = c == m_nPosPlayedChannel && frame == m_nPosPlayedFrame;
    m_nPosPlayedFrame = -1;
    UpdatePosText(state.timeStamp, played);
    // Signals the event that IsReady(TRUE, …) polls.
    SetEvent(m_hIndexReady);
}

// ---- Members ----

int CVideoSource::GetChannelCount() const
{
    CScopedLock lock(&m_lock);
    return static_cast<int>(m_channelInfos.size());
}

int CVideoSource::CountChannels(LONG kind) const
{
    CScopedLock lock(&m_lock);
    // Counts the records whose kind equals kind.
    return static_cast<int>(
        std::count_if(m_channelInfos.begin(), m_channelInfos.end(),
                      [kind](const SourceChannelInfo& info) { return info.kind == kind; }));
}

int CVideoSource::GetVideoChannelCount() const
{
    return CountChannels(kChannelVideo);
}
int CVideoSource::CountAudioChannels() const
{
    return CountChannels(kChannelAudio);
}

SourceChannelInfo* CVideoSource::GetChannelInfo(int channel)
{
    CScopedLock lock(&m_lock);
    // Unlike ResolveChannel, this needs only a record, not the other per-channel objects. The
    // pointer points into the records and stays valid only until records are added or cleared.
    if (channel == kCurrentChannel)
        channel = m_nCurrentChannel;
    if (channel < 0 || channel >= static_cast<int>(m_channelInfos.size()))
        return nullptr;
    return &m_channelInfos[channel];
}

SourceChannelInfo* CVideoSource::GetCurrentChannelInfo()
{
    return GetChannelInfo(kCurrentChannel);
}

ChannelPlayState* CVideoSource::GetChannelState(int channel)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    return c < 0 ? nullptr : &m_playStates[c];
}

ChannelView* CVideoSource::GetChannelView(int channel)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    return c < 0 ? nullptr : &m_views[c];
}

CFrameDecoder* CVideoSource::GetChannelDecoder(int channel)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    // Null for audio channels, whose decoder slot is emptied.
    return c < 0 || c >= static_cast<int>(m_decoders.size()) ? nullptr : m_decoders[c].get();
}

CIndexBase* CVideoSource::GetIndex(int channel)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    return c < 0 ? nullptr : m_indexes[c].get();
}

CVideoIndex* CVideoSource::GetVideoIndex(int channel)
{
    CIndexBase* index = GetIndex(channel);
    // Null when the channel's slot holds a clip index.
    return index != nullptr && index->GetKind() == CIndexBase::kFrameIndex ? static_cast<CVideoIndex*>(index)
                                                                           : nullptr;
}

CAudioIndex* CVideoSource::GetAudioIndex()
{
    CScopedLock lock(&m_lock);
    // Null when no audio channel is set or its slot is not a clip index.
    if (m_nAudioChannel < 0)
        return nullptr;
    CIndexBase* index = GetIndex(m_nAudioChannel);
    return index != nullptr && index->GetKind() == CIndexBase::kClipIndex ? static_cast<CAudioIndex*>(index)
                                                                          : nullptr;
}

LONG CVideoSource::GetChannelAuthentic(int channel)
{
    CScopedLock lock(&m_lock);
    const ChannelPlayState* state = GetChannelState(channel);
    // 0 for a channel that does not resolve.
    return state != nullptr ? state->authentic : 0;
}

void CVideoSource::SetCurrentChannel(int channel)
{
    CScopedLock lock(&m_lock);
    // Values outside the records are ignored.
    if (channel >= 0 && channel < static_cast<int>(m_channelInfos.size()))
        m_nCurrentChannel = channel;
}

void CVideoSource::SetAudioChannel(int channel)
{
    CScopedLock lock(&m_lock);
    // -1 clears the audio channel. Otherwise only a channel whose record is of audio kind is
    // taken.
    if (channel == -1 || (channel >= 0 && channel < static_cast<int>(m_channelInfos.size()) &&
                          m_channelInfos[channel].kind == kChannelAudio))
        m_nAudioChannel = channel;
}

CVFSHandle* CVideoSource::OpenFootageForIndex(LPCSTR path, const CVideoIndex* index)
{
    // The index is checked only for null. The file comes from the opening's parked file or is
    // opened anew.
    if (path == nullptr || index == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return InvalidFootageHandle();
    }
    return TakeOpeningFile(path);
}

CVFSHandle* CVideoSource::OpenFootageForIndex(LPCSTR path, const CVideoIndex* index, LONGLONG* pFileSize)
{
    *pFileSize = -1;
    if (path == nullptr || index == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return InvalidFootageHandle();
    }
    return TakeOpeningFile(path, pFileSize);
}

CVFSHandle* CVideoSource::TakeOpeningFile(LPCSTR path, LONGLONG* pFileSize)
{
    LONGLONG size = -1;
    CVFSHandle* kept = InvalidFootageHandle();
    {
        CScopedLock lock(&m_lock);
        // The parked file is handed out only for the same path, and its slot is emptied, so two
        // steps never hold it at once.
        if (path != nullptr && m_hOpeningFile != InvalidFootageHandle() && m_openingPath == path) {
            kept = m_hOpeningFile;
            size = m_llOpeningFileSize;
            m_hOpeningFile = InvalidFootageHandle();
        }
    }
    if (kept != InvalidFootageHandle()) {
        // A remote file's read-ahead answers this seek; its blocks stay for the next step.
        LARGE_INTEGER start;
        start.QuadPart = 0;
        // The parked file is rewound for its next reader. If the rewind fails, it is closed and
        // the path is opened anew.
        if (SetFilePointerEx(kept, start, nullptr, FILE_BEGIN)) {
            if (pFileSize != nullptr) {
                *pFileSize = size;
            }
            return kept;
        }
        CloseFootageFile(kept);
    }
    CVFSHandle* file = OpenFootageFile(path, GetConnection(), &size);
    if (pFileSize != nullptr) {
        *pFileSize = size;
    }
    return file;
}

CVFSHandle* CVideoSource::KeepOpeningFile(CVFSHandle* file, LPCSTR path, LONGLONG fileSize)
{
    // A null or invalid handle is neither parked nor closed.
    if (file == InvalidFootageHandle() || file == nullptr)
        return InvalidFootageHandle();
    if (path != nullptr) {
        CScopedLock lock(&m_lock);
        // Parks the file only while an opening runs and no other file is parked, and then reports
        // the invalid handle. Otherwise the file is closed.
        if (m_bOpening && m_hOpeningFile == InvalidFootageHandle()) {
            m_hOpeningFile = file;
            m_llOpeningFileSize = fileSize;
            m_openingPath = path;
            return InvalidFootageHandle();
        }
    }
    return CloseFootageFile(file);
}

BOOL CVideoSource::EmptyIndexForLoad(CVideoIndex* index, LONG recordKind, CVFSHandle* file)
{
    // The count is emptied before the record kind changes.
    index->SetCount(0);
    if (!index->SetRecordKind(recordKind)) {
        // The error of SetRecordKind is saved across the close, so the caller sees why the kind
        // was refused.
        const DWORD error = GetLastError();
        CloseFootageFile(file);
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

int CVideoSource::ReadFileHeaderChannel(
    LPCSTR path, const std::function<void(FootageHeaderField failed, const FootageFileHeader& header,
                                          SourceChannelInfo* channel)>& describe)
{
    const int type = GetFileType();
    {
        CScopedLock lock(&m_lock);
        // Earlier records are dropped, and exactly one record is added below, even when the file
        // cannot be opened. In that case describe is not called and the record keeps its defaults.
        ResetChannelInfos();
    }
    SourceChannelInfo channel;
    LONGLONG size = -1;
    CVFSHandle* file = path != nullptr ? TakeOpeningFile(path, &size) : InvalidFootageHandle();
    if (file != InvalidFootageHandle()) {
        FootageFileHeader header;
        const FootageHeaderField failed = ReadFootageFileHeader(file, type, &header);
        // describe fills the record from the header, given the first field whose read failed.
        describe(failed, header, &channel);
        // Parks the file for the opening's next step, or closes it.
        KeepOpeningFile(file, path, size);
    }
    CScopedLock lock(&m_lock);
    AddChannelInfo(channel);
    return 1;
}

void CVideoSource::PostToMainWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* window = GetMainWindow();
    // Nothing is posted without a main window or its handle. PostMessage queues the message and
    // returns without waiting for it to be handled.
    if (window == nullptr) {
        return;
    }
    HWND hwnd = window->GetSafeHwnd();
    if (hwnd != nullptr) {
        PostMessage(hwnd, message, wParam, lParam);
    }
}

// The pointer to member picks which window field of the view is set, so one method serves each
// window kind.
void CVideoSource::SetViewWindow(CWnd* ChannelView::*field, CWnd* window, int channel)
{
    CScopedLock lock(&m_lock);
    if (ChannelView* view = GetChannelView(channel))
        view->*field = window;
}

CWnd* CVideoSource::GetViewWindow(CWnd* ChannelView::*field, int channel)
{
    CScopedLock lock(&m_lock);
    ChannelView* view = GetChannelView(channel);
    return view != nullptr ? view->*field : nullptr;
}

void CVideoSource::SetChannelView(CWnd* window, CWnd* slider, int rendererOption, int channel)
{
    CScopedLock lock(&m_lock);
    // A channel that does not resolve changes nothing.
    if (GetChannelView(channel) == nullptr)
        return;
    SetVideoWindow(window, channel);
    SetPositionSlider(slider, channel);
    // The renderer is rebuilt after the window is set, so it takes the new window's client size.
    RecreateRenderer(rendererOption, channel);
}

void CVideoSource::SetStateIcon(HICON icon, int width, int height)
{
    CScopedLock lock(&m_lock);
    m_hStateIcon = icon;
    m_nStateIconWidth = width;
    m_nStateIconHeight = height;
}

void CVideoSource::SetAudioIcon(HICON icon, int width, int height)
{
    CScopedLock lock(&m_lock);
    m_hAudioIcon = icon;
    m_nAudioIconWidth = width;
    m_nAudioIconHeight = height;
}

void CVideoSource::SetViewDimmed(BOOL on, int channel)
{
    CScopedLock lock(&m_lock);
    ChannelView* view = GetChannelView(channel);
    // Changes the view only while dimming is allowed.
    if (view != nullptr && m_bDimmingAllowed)
        view->dimmed = on ? 1 : 0;
}

BOOL CVideoSource::IsViewDimmed(int channel)
{
    CScopedLock lock(&m_lock);
    ChannelView* view = GetChannelView(channel);
    return view != nullptr && view->dimmed ? TRUE : FALSE;
}

void CVideoSource::ReplaceRenderer(ChannelView& view)
{
    // The old renderer goes first. Without a window or its handle, the view is left with no
    // renderer.
    view.renderer.reset();
    view.ResetSurfaces();
    if (view.videoWindow == nullptr || view.videoWindow->GetSafeHwnd() == nullptr)
        return;
    RECT client = {0, 0, 0, 0};
    view.videoWindow->GetClientRect(&client);
    // The client size is kept on the view. The digital zoom uses it to map window coordinates.
    view.clientWidth = client.right - client.left;
    view.clientHeight = client.bottom - client.top;
    auto renderer = std::make_unique<CDirectDrawRenderer>();
    // A renderer whose Create fails is dropped, leaving the view without one.
    if (FAILED(renderer->Create(view.videoWindow->GetSafeHwnd(), view.clientWidth, view.clientHeight)))
        return;
    view.renderer = std::move(renderer);
}

void CVideoSource::RecreateRenderer(int option, int channel)
{
    CScopedLock lock(&m_lock);
    m_nRendererOption = option;
    if (ChannelView* view = GetChannelView(channel))
        ReplaceRenderer(*view);
}

// ---- Index loading ----

void CVideoSource::SetIndexLoadThrottle(BOOL on)
{
    WriteLocked(&m_lock, m_bLoadThrottle, on ? 1 : 0);
}

BOOL CVideoSource::GetIndexLoadThrottle() const
{
    return ReadLocked(&m_lock, m_bLoadThrottle) ? TRUE : FALSE;
}

CVideoSource::LoadGateClosedAtStartForTests::LoadGateClosedAtStartForTests()
{
    // Counts nested objects. Sources built on this thread while the count is above 0 start with a
    // closed load gate.
    ++t_loadGateClosedAtStart;
}

CVideoSource::LoadGateClosedAtStartForTests::~LoadGateClosedAtStartForTests()
{
    --t_loadGateClosedAtStart;
}

void CVideoSource::SuspendIndexLoad(BOOL pause)
{
    // Resetting the manual-reset event keeps anything waiting on it blocked until it is set again.
    if (pause)
        ResetEvent(m_hLoadGate);
    else
        SetEvent(m_hLoadGate);
}

void CVideoSource::SetNoWindowMode(BOOL on)
{
    WriteLocked(&m_lock, m_bNoWindowMode, on ? 1 : 0);
}

BOOL CVideoSource::IsNoWindowMode() const
{
    return ReadLocked(&m_lock, m_bNoWindowMode) ? TRUE : FALSE;
}

BOOL CVideoSource::IsReady(BOOL needIndex, int channel)
{
    CScopedLock lock(&m_lock);
    // Not ready without a main window, unless in no-window mode.
    if (m_pMainWindow == nullptr && !m_bNoWindowMode)
        return FALSE;
    // Needs a known file type and an open file.
    if (m_nFileType == 0 || m_hFile == InvalidFootageHandle() || m_hFile == nullptr)
        return FALSE;
    // With needIndex, the index-ready event is polled without waiting.
    if (needIndex && WaitForSingleObject(m_hIndexReady, 0) != WAIT_OBJECT_0)
        return FALSE;
    if (m_bNoWindowMode)
        return TRUE;
    // For kCurrentChannel, every video channel must have a video window. For any other channel,
    // that channel's view needs one.
    if (channel == kCurrentChannel) {
        for (size_t c = 0; c < m_channelInfos.size() && c < m_views.size(); ++c)
            if (m_channelInfos[c].kind == kChannelVideo && m_views[c].videoWindow == nullptr)
                return FALSE;
        return TRUE;
    }
    const ChannelView* view = GetChannelView(channel);
    return view != nullptr && view->videoWindow != nullptr ? TRUE : FALSE;
}

// ---- Picture settings ----

double CVideoSource::GetFrameRate(int channel)
{
    CScopedLock lock(&m_lock);
    CVideoIndex* index = GetVideoIndex(channel);
    if (index == nullptr || !IsReady(FALSE, channel))
        return kDefaultFrameRate;
    // Probes at frame min(count, 16) - 1: a count of 5 gives frame 4, and 100 gives 15. An empty
    // index gives -1 and the default rate.
    const LONG frame = std::min(index->GetCount(), kRateProbeFrames) - 1;
    if (frame < 0)
        return kDefaultFrameRate;
    return EstimateFrameRate(index, frame);
}

LONG CVideoSource::GetDisplayHeight(LONG width, LONG height)
{
    // 352×288 and similar give 240, and 720×576 and similar give 480. Any other size, 640×480 for
    // instance, keeps its height.
    if (width == 352 && (height == 288 || height == 480 || height == 576))
        return 240;
    if ((width == 704 || width == 720 || width == 960) && (height == 240 || height == 288 || height == 576))
        return 480;
    return height;
}

LONG CVideoSource::GetAspectPercent(int channel)
{
    CScopedLock lock(&m_lock);
    const ChannelPlayState* state = GetChannelState(channel);
    if (state == nullptr || state->width <= 0 || state->height <= 0)
        return 1;
    const LONG displayHeight = GetDisplayHeight(state->width, state->height);
    if (displayHeight <= 0)
        return 1;
    // width × 100 / display height, so 720×576 gives 72000 / 480 = 150. It is computed in LONGLONG
    // so the product cannot overflow. 1 when the size is unknown.
    return static_cast<LONG>(static_cast<LONGLONG>(state->width) * 100 / displayHeight);
}

int CVideoSource::ChangeChannelDecoder(int channel, const std::function<bool(CFrameDecoder&)>& change)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    CFrameDecoder* decoder = GetChannelDecoder(c);
    if (c < 0 || decoder == nullptr)
        return -1;
    // Reports the channel only when change says something changed, so callers repaint only then.
    return change(*decoder) ? c : -1;
}

void CVideoSource::SetFieldMode(int mode, int channel)
{
    const int c = ChangeChannelDecoder(channel, [mode](CFrameDecoder& decoder) {
        // The mode is set even when it is unchanged. Only a change leads to a repaint.
        const bool changed = decoder.GetDeinterlaceMode() != mode;
        decoder.SetDeinterlaceMode(mode);
        return changed;
    });
    if (c >= 0)
        Paint(c, FALSE, nullptr);
}

int CVideoSource::GetFieldMode(int channel)
{
    CScopedLock lock(&m_lock);
    CFrameDecoder* decoder = GetChannelDecoder(channel);
    return decoder != nullptr ? decoder->GetDeinterlaceMode() : 0;
}

void CVideoSource::SetMotionZoneDisplay(BOOL on, int threshold, int channel, BOOL repaint)
{
    const int c = ChangeChannelDecoder(channel, [on, threshold](CFrameDecoder& decoder) {
        return decoder.SetMotionZoneDisplay(on, threshold) != 0;
    });
    if (repaint && c >= 0)
        Paint(c, FALSE, nullptr);
}

void CVideoSource::SelectQuadCamera(int camera, int channel)
{
    CScopedLock lock(&m_lock);
    const int c = ResolveChannel(channel);
    CFrameDecoder* decoder = GetChannelDecoder(c);
    if (c < 0 || decoder == nullptr)
        return;
    // Only file types with quad cameras store the requested camera. For the others, the record's
    // stored camera is applied and the argument is ignored.
    if (FileTypeHasQuadCameras(m_nFileType))
        m_channelInfos[c].quadCamera = camera;
    else
        camera = m_channelInfos[c].quadCamera;
    decoder->SetQuadrant(camera);
}

void CVideoSource::SelectQuadCameraAndPaint(int camera, int channel)
{
    CScopedLock lock(&m_lock);
    SelectQuadCamera(camera, channel);
    Paint(channel, FALSE, nullptr);
}

// ---- Digital zoom ----

void CVideoSource::ApplyPtzToDecoder(int channel, BOOL repaint)
{
    CScopedLock lock(&m_lock);
    CFrameDecoder* decoder = GetChannelDecoder(channel);
    if (decoder == nullptr)
        return;
    decoder->SetDigitalPTZ(m_digitalPtz);
    if (repaint)
        Paint(channel, FALSE, nullptr);
}

void CVideoSource::RotateDigitalPtz(BOOL clockwise)
{
    CScopedLock lock(&m_lock);
    int angle = m_digitalPtz.m_sourceView.angle;
    // Clockwise adds 90, and counter-clockwise adds -90. The result is brought into 0..359, so 0
    // turned counter-clockwise becomes 270. Rotation is enabled, single display is set and
    // centering is turned off.
    angle = clockwise ? angle + 90 : angle + 90 - 180;
    angle %= 360;
    if (angle < 0)
        angle += 360;
    m_digitalPtz.m_sourceView.angle = angle;
    m_digitalPtz.SetRotateEnable(1);
    m_digitalPtz.SetDisplayMode(kDigitalPTZModeSingle);
    m_digitalPtz.m_centerlizeEnable = 0;
    ApplyPtzToDecoder(kCurrentChannel, TRUE);
}

void CVideoSource::SetDigitalPtzButton(BOOL down, int channel)
{
    CScopedLock lock(&m_lock);
    const ChannelPlayState* state = GetChannelState(channel);
    if (state == nullptr)
        return;
    // Passes the picture width and its display height, not the stored height.
    m_digitalPtz.SetPointerPressed(down, state->width, GetDisplayHeight(state->width, state->height));
    ApplyPtzToDecoder(channel, TRUE);
}

void CVideoSource::DragDigitalPtz(int x, int y, int channel)
{
    CScopedLock lock(&m_lock);
    const ChannelPlayState* state = GetChannelState(channel);
    const ChannelView* view = GetChannelView(channel);
    if (state == nullptr || view == nullptr)
        return;
    // Picture size and client size together map the window point onto the picture.
    m_digitalPtz.SteerTo(x, y, state->width, GetDisplayHeight(state->width, state->height), view->clientWidth,
                         view->clientHeight);
    ApplyPtzToDecoder(channel, TRUE);
}

void CVideoSource::SetDigitalPtzZoom(int percent)
{
    CScopedLock lock(&m_lock);
    const ChannelPlayState* state = GetChannelState(kCurrentChannel);
    const ChannelView* view = GetChannelView(kCurrentChannel);
    if (state == nullptr || view == nullptr)
        return;
    m_digitalPtz.SetZoom(percent, state->width, GetDisplayHeight(state->width, state->height),
                         view->clientWidth, view->clientHeight);
    ApplyPtzToDecoder(kCurrentChannel, TRUE);
}

void CVideoSource::SetDigitalPtzDispMode(int mode, int channel, BOOL flag)
{
    CScopedLock lock(&m_lock);
    m_digitalPtz.SetDisplayMode(mode);
    // The flag picks panorama or strip control, and is kept for GetDigitalPtzControlFlag.
    m_digitalPtz.m_cameraControlType = flag ? kPTZControlTypePanorama : kPTZControlTypeStrip;
    m_nPtzControlFlag = flag ? 1 : 0;
    ApplyPtzToDecoder(channel, TRUE);
}

void CVideoSource::SetDigitalPtzRotate(BOOL on)
{
    CScopedLock lock(&m_lock);
    m_digitalPtz.SetRotateEnable(on ? 1 : 0);
    ApplyPtzToDecoder(kCurrentChannel, TRUE);
}

int CVideoSource::GetDigitalPtzZoom() const
{
    CScopedLock lock(&m_lock);
    // Outside single display, the zoom reads as 100.
    return m_digitalPtz.GetDisplayMode() == kDigitalPTZModeSingle ? m_digitalPtz.GetZoom() : 100;
}

int CVideoSource::GetDigitalPtzDispMode() const
{
    CScopedLock lock(&m_lock);
    return m_digitalPtz.GetDisplayMode();
}

BOOL CVideoSource::GetDigitalPtzRotate() const
{
    CScopedLock lock(&m_lock);
    return m_digitalPtz.GetRotateEnable() ? TRUE : FALSE;
}

BOOL CVideoSource::GetDigitalPtzControlFlag() const
{
    return ReadLocked(&m_lock, m_nPtzControlFlag) ? TRUE : FALSE;
}

void CVideoSource::ApplyDigitalPtzSettings(const CDigitalPTZSettings& settings)
{
    CScopedLock lock(&m_lock);
    m_digitalPtz = settings;
    // Applies the settings without a repaint.
    ApplyPtzToDecoder(kCurrentChannel, FALSE);
}

// ---- Analytics menu ----

void CVideoSource::AppendAnalyticsMenu(CMenu* menu)
{
    if (menu == nullptr)
        return;
    int32_t settings[CVAOverlay::kSettingCount] = {};
    // Reads the overlay's settings (FALSE reads). Items are checked only when the read succeeded.
    const BOOL haveSettings = m_vaOverlay.ExchangeSettings(FALSE, settings);
    for (int i = 0; i < CVAOverlay::kSettingCount; ++i) {
        const CString text = m_vaOverlay.GetSettingText(i);
        if (text.IsEmpty())
            continue;
        UINT flags = MF_STRING;
        if (haveSettings && settings[i] != 0)
            flags |= MF_CHECKED;
        // Item ids are kAnalyticsMenuFirst plus the setting index, so an id maps back to its
        // setting even when items with empty text are skipped.
        menu->AppendMenu(flags, kAnalyticsMenuFirst + i, text);
    }
}

void CVideoSource::ToggleAnalyticsSetting(int i)
{
    if (i < 0 || i >= CVAOverlay::kSettingCount)
        return;
    int32_t settings[CVAOverlay::kSettingCount] = {};
    // Nothing changes when the settings cannot be read. The flipped set is written back with TRUE,
    // then the current channel is repainted.
    if (!m_vaOverlay.ExchangeSettings(FALSE, settings))
        return;
    settings[i] = settings[i] ? 0 : 1;
    m_vaOverlay.ExchangeSettings(TRUE, settings);
    Paint(kCurrentChannel, FALSE, nullptr);
}

// ---- Point-of-sale text: the members (the text itself in video_source_pos.cpp) ----

CTextRecordSet* CVideoSource::GetPosRecordSet() const
{
    CScopedLock lock(&m_lock);
    return m_pPosText.get();
}

void CVideoSource::SetPosPlayedTo(LONG frame, int channel)
{
    CScopedLock lock(&m_lock);
    m_nPosPlayedChannel = ResolveChannel(channel);
    // A channel that does not resolve stores -1 as the frame, so no frame matches in
    // UpdateFrameState.
    m_nPosPlayedFrame = m_nPosPlayedChannel >= 0 ? frame : -1;
}

void CVideoSource::SetPosRowCallback(void* owner, PosRowCallback callback)
{
    CScopedLock lock(&m_lock);
    // Owner and callback are replaced together under the lock.
    m_posRowOwner = owner;
    m_posRowCallback = callback;
}
