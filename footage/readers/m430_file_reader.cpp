// CM430FileReader: section table, section headers and the per-channel frame index loaders.
#include "footage/readers/m430_file_reader.h"

#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "core/scoped_lock.h"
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

// The loading state of one video channel.
struct CM430FileReader::ChannelLoader {
    CM430FileReader* owner = nullptr;
    CVideoIndex* index = nullptr;
    LONG frameCount = 0;                       // the frames the section announces
    CVFSHandle* file = InvalidFootageHandle(); // the loader's own handle; closed when loading ends
    LONGLONG position = 0;                     // the next frame record
    std::unique_ptr<NThread> thread;
    HANDLE stopEvent = nullptr; // the thread's stop event, valid while the thread object lives
    LONG running = 0;           // 1 from the thread's start until it has finished loading
};

CM430FileReader::CM430FileReader()
{
    SetFileType(kFootageTypeM430);
}

CM430FileReader::~CM430FileReader()
{
    StopIndexLoad();
    std::vector<std::unique_ptr<ChannelLoader>> loaders;
    {
        CScopedLock lock(&m_lock);
        loaders.swap(m_loaders);
    }
    for (const std::unique_ptr<ChannelLoader>& loader : loaders) {
        loader->file = CloseFootageFile(loader->file);
    }
}

// ---- Header ----

namespace {

// The frames a video section announces, bounded by the records the file can hold from the
// section's first record on (each takes at least a record head): the index is sized by this
// count before anything is read, so a count the file cannot back must not size it. A section that
// announces frames keeps a count of at least 1.
LONG BoundAnnouncedFrames(LONG announced, LONGLONG fileSize, LONGLONG firstRecord)
{
    if (announced <= 0 || fileSize < 0) {
        return announced;
    }
    const LONGLONG room = firstRecord >= 0 && firstRecord < fileSize
                              ? (fileSize - firstRecord) / static_cast<LONGLONG>(kM430FrameRecordSize)
                              : 0;
    return static_cast<LONG>(std::clamp<LONGLONG>(room, 1, announced));
}

} // namespace

int CM430FileReader::ReadHeader(LPCSTR path, int /*fileType*/)
{
    // The loaders of an earlier opening fill indexes that are about to be remade.
    StopIndexLoad();
    std::vector<std::unique_ptr<ChannelLoader>> old;
    {
        CScopedLock lock(&m_lock);
        old.swap(m_loaders);
        ResetChannelInfos();
    }
    for (const std::unique_ptr<ChannelLoader>& loader : old) {
        loader->file = CloseFootageFile(loader->file);
    }

    CVFSHandle* file = path != nullptr ? OpenFootageFile(path, GetConnection()) : InvalidFootageHandle();
    if (file == InvalidFootageHandle()) {
        return 0;
    }
    // The table entries read before a failure stay: each becomes a channel record.
    M430FileHeader header;
    ReadM430FileHeader(file, &header);
    LARGE_INTEGER size;
    size.QuadPart = 0;
    const LONGLONG fileSize = GetFileSizeEx(file, &size) ? size.QuadPart : -1;
    std::vector<SourceChannelInfo> channels;
    channels.reserve(header.sections.size());
    for (const M430Section& section : header.sections) {
        SourceChannelInfo channel;
        channel.sectionOffset = section.offset;
        channel.kind = section.kind == kM430SectionAudio ? kChannelAudio : kChannelVideo;
        if (channel.kind == kChannelAudio) {
            AudioSectionHeader audio;
            if (ReadM430AudioSection(file, section.offset, &audio)) {
                channel.cameraName = audio.channelName;
                channel.thirdName = audio.channelName;
                channel.link = audio.clipCount;
                channel.frameCount = audio.clipCount;
                channel.sectionOffset = audio.markerOffset + static_cast<LONGLONG>(kAudioSectionHeaderSize);
                channel.valid = 1;
            }
        } else {
            M430VideoSection video;
            if (ReadM430VideoSection(file, section.offset, &video)) {
                channel.cameraName = video.cameraName;
                channel.siteName = video.siteName;
                channel.quadCamera = video.quadCamera;
                channel.frameCount =
                    BoundAnnouncedFrames(video.frameCount, fileSize, section.offset + video.headerLength);
                channel.sectionHeaderLength = video.headerLength;
                channel.valid = 1;
                channel.timesValid = 1;
            }
        }
        channels.push_back(channel);
    }
    CloseFootageFile(file);

    CScopedLock lock(&m_lock);
    for (const SourceChannelInfo& channel : channels) {
        AddChannelInfo(channel);
    }
    return static_cast<int>(m_channelInfos.size());
}

// ---- Index ----

void CM430FileReader::SetRecordBatches(LONG synchronous, LONG batch)
{
    CScopedLock lock(&m_lock);
    m_nSynchronousRecords = std::max<LONG>(synchronous, 1);
    m_nLoaderBatch = std::max<LONG>(batch, 1);
}

int CM430FileReader::GetRunningLoaderCount() const
{
    CScopedLock lock(&m_lock);
    return static_cast<int>(
        std::count_if(m_loaders.begin(), m_loaders.end(),
                      [](const std::unique_ptr<ChannelLoader>& l) { return l->running != 0; }));
}

BOOL CM430FileReader::LoadIndex(LPCSTR path, int /*fileType*/, CVideoIndex* index, SourceChannelInfo* channel,
                                double /*callerFrameRate*/, const CDateTimeMs* /*callerStartTime*/,
                                LPARAM /*callerValue*/)
{
    if (path == nullptr || index == nullptr || channel == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A loader still filling this index stops before the index is filled anew.
    std::vector<std::unique_ptr<ChannelLoader>> earlier;
    {
        CScopedLock lock(&m_lock);
        for (auto it = m_loaders.begin(); it != m_loaders.end();) {
            if ((*it)->index == index) {
                earlier.push_back(std::move(*it));
                it = m_loaders.erase(it);
            } else {
                ++it;
            }
        }
    }
    StopLoaders(earlier);

    CVFSHandle* file = OpenFootageFile(path, GetConnection());
    if (file == InvalidFootageHandle()) {
        return FALSE;
    }
    auto owned = std::make_unique<ChannelLoader>();
    ChannelLoader* loader = owned.get();
    loader->owner = this;
    loader->index = index;
    loader->file = file;

    LONG frameCount = 0;
    LONG synchronous = 0;
    BOOL noWindow = FALSE;
    CWnd* mainWindow = nullptr;
    {
        CScopedLock lock(&m_lock);
        if (!EmptyIndexForLoad(index, CVideoIndex::kCompactRecords, file)) {
            return FALSE;
        }
        frameCount = channel->frameCount;
        loader->frameCount = frameCount;
        // A header length that would place the records before the section is no header length.
        loader->position = channel->sectionHeaderLength >= 0 &&
                                   channel->sectionOffset <= LLONG_MAX - channel->sectionHeaderLength
                               ? channel->sectionOffset + channel->sectionHeaderLength
                               : -1;
        m_dwFrameTarget = frameCount > 0 ? static_cast<DWORD>(frameCount) : 0;
        synchronous = m_nSynchronousRecords;
        noWindow = m_bNoWindowMode;
        mainWindow = m_pMainWindow;
        m_loaders.push_back(std::move(owned));
    }

    LONG read = 0;
    bool ended = false;
    {
        const CString title = LoadLangStringDefault(TextId::LoadVideoIndex);
        CProgressReporter progress(!noWindow, mainWindow, title, std::max<LONG>(frameCount, 0), TRUE,
                                   nullptr);
        read = ReadFrameRecords(loader, 0, std::min(frameCount, synchronous), nullptr, &progress, &ended);
    }

    BOOL startLoader = FALSE;
    {
        CScopedLock lock(&m_lock);
        if (read > 0) {
            index->SetCount(read);
        }
        startLoader = read > 0 && read < frameCount && !ended;
        if (startLoader) {
            loader->thread = std::make_unique<NThread>();
            loader->stopEvent = loader->thread->GetStopEvent();
            loader->running = 1;
        }
    }
    if (startLoader &&
        !loader->thread->Start(&CM430FileReader::LoaderThreadProc, loader, THREAD_PRIORITY_NORMAL)) {
        CScopedLock lock(&m_lock);
        loader->running = 0;
        startLoader = FALSE;
    }
    if (!startLoader) {
        CScopedLock lock(&m_lock);
        loader->file = CloseFootageFile(loader->file);
    }
    if (read == 0) {
        SetLastError(ERROR_INVALID_DATA);
    }
    return read > 0 ? TRUE : FALSE;
}

LONG CM430FileReader::ReadFrameRecords(ChannelLoader* loader, LONG start, LONG count, HANDLE stopEvent,
                                       CProgressReporter* progress, bool* ended)
{
    *ended = false;
    CVFSHandle* file = InvalidFootageHandle();
    LONGLONG position = 0;
    LONG loadLimit = 0;
    CVideoIndex* index = nullptr;
    {
        CScopedLock lock(&m_lock);
        file = loader->file;
        position = loader->position;
        loadLimit = m_nLoadLimit;
        index = loader->index;
    }
    if (count <= 0) {
        return 0;
    }
    if (file == InvalidFootageHandle() || position < 0) {
        *ended = true;
        return 0;
    }
    int total = 0;
    if (progress != nullptr) {
        total = std::max<LONG>(loader->frameCount, 0);
    }

    LONG read = 0;
    bool interrupted = false;
    FrameRecordStop stop = FrameRecordStop::Count;
    ::ReadFrameRecords(
        file, kFootageTypeM430, position, static_cast<int>(count),
        [&](int i, const FrameRecordFields& fields) {
            const LONGLONG n = static_cast<LONGLONG>(start) + i;
            if ((progress != nullptr && progress->IsCancelled()) ||
                (stopEvent != nullptr && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) ||
                n >= loadLimit) {
                interrupted = true;
                return false;
            }
            {
                CScopedLock lock(&m_lock);
                if (!WriteIndexRecord(index, static_cast<LONG>(n), fields)) {
                    interrupted = true;
                    return false;
                }
                loader->position = fields.dataOffset + static_cast<LONGLONG>(fields.length);
            }
            ++read;
            if (progress != nullptr) {
                progress->Update(read, &total, TRUE);
            }
            return true;
        },
        &stop);
    // Fewer records than asked for, neither stopped nor limited: the records end here.
    *ended = !interrupted && read < count && stop != FrameRecordStop::Count;
    return read;
}

DWORD WINAPI CM430FileReader::LoaderThreadProc(LPVOID parameter)
{
    auto* loader = static_cast<ChannelLoader*>(parameter);
    loader->owner->RunLoader(loader);
    return 0;
}

void CM430FileReader::RunLoader(ChannelLoader* loader)
{
    const DWORD sourceId = GetSourceId();
    HANDLE stopEvent = nullptr;
    {
        CScopedLock lock(&m_lock);
        stopEvent = loader->stopEvent;
    }
    PostToMainWindow(WM_INDEX_LOADING, sourceId, kIndexLoadingStarted);
    for (;;) {
        LONG first = 0;
        LONG batch = 0;
        LONG frameCount = 0;
        {
            CScopedLock lock(&m_lock);
            first = loader->index->GetCount();
            batch = m_nLoaderBatch;
            frameCount = loader->frameCount;
        }
        if (first >= frameCount) {
            break;
        }
        bool ended = false;
        const LONG read =
            ReadFrameRecords(loader, first, std::min(batch, frameCount - first), stopEvent, nullptr, &ended);
        const bool stopping = WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
        LONG indexed = 0;
        {
            CScopedLock lock(&m_lock);
            // Records read before a stop are whole and stay indexed.
            if (read > 0) {
                loader->index->SetCount(first + read);
            }
            indexed = loader->index->GetCount();
        }
        if (stopping) {
            break;
        }
        PostToMainWindow(WM_INDEX_PROGRESS, static_cast<WPARAM>(indexed), static_cast<LPARAM>(sourceId));
        // A pass that read nothing (the load limit) would read nothing again.
        if (ended || read == 0) {
            break;
        }
    }
    {
        // Done before the end is reported, so that whoever hears of it finds the loader finished.
        CScopedLock lock(&m_lock);
        loader->file = CloseFootageFile(loader->file);
        loader->running = 0;
    }
    PostToMainWindow(WM_INDEX_LOADING, sourceId, kIndexLoadingEnded);
}

void CM430FileReader::StopLoaders(std::vector<std::unique_ptr<ChannelLoader>>& loaders)
{
    // The threads are signalled first, all of them, then waited for one by one without the source
    // lock, which the loaders take per record.
    std::vector<std::unique_ptr<NThread>> threads;
    {
        CScopedLock lock(&m_lock);
        for (const std::unique_ptr<ChannelLoader>& loader : loaders) {
            if (loader->thread != nullptr) {
                threads.push_back(std::move(loader->thread));
            }
        }
    }
    for (const std::unique_ptr<NThread>& thread : threads) {
        HANDLE stopEvent = thread->GetStopEvent();
        if (stopEvent != nullptr) {
            SetEvent(stopEvent);
        }
    }
    for (std::unique_ptr<NThread>& thread : threads) {
        thread->Stop(FALSE);
        thread.reset();
    }
    CScopedLock lock(&m_lock);
    for (const std::unique_ptr<ChannelLoader>& loader : loaders) {
        loader->stopEvent = nullptr;
        loader->running = 0;
        loader->file = CloseFootageFile(loader->file);
    }
}

void CM430FileReader::StopIndexLoad()
{
    // The loaders stay (their indexes keep what was read); only their threads end.
    std::vector<std::unique_ptr<ChannelLoader>> loaders;
    {
        CScopedLock lock(&m_lock);
        loaders.swap(m_loaders);
    }
    StopLoaders(loaders);
    CScopedLock lock(&m_lock);
    for (std::unique_ptr<ChannelLoader>& loader : loaders) {
        m_loaders.push_back(std::move(loader));
    }
}
