// CBackgroundLoadReader: the loader thread and loader file of readers that index in the background.
#include "footage/readers/background_load_reader.h"

#include "core/scoped_lock.h"
#include "footage/readers/footage_file_type.h"

// There is no loader file at first, so IsIndexLoading reports FALSE until one is opened.
CBackgroundLoadReader::CBackgroundLoadReader() : m_hLoaderFile(InvalidFootageHandle()) {}

CBackgroundLoadReader::~CBackgroundLoadReader() = default;

BOOL CBackgroundLoadReader::IsIndexLoading()
{
    // The handle is compared under the source lock, because CloseLoaderFile replaces it under that
    // same lock.
    return ReadLocked(&m_lock, m_hLoaderFile) != InvalidFootageHandle() ? TRUE : FALSE;
}

void CBackgroundLoadReader::StopEarlierLoader()
{
    if (HasLoaderThread()) {
        StopIndexLoad();
    }
}

BOOL CBackgroundLoadReader::HasLoaderThread() const
{
    CScopedLock lock(&m_lock);
    return m_pLoaderThread != nullptr ? TRUE : FALSE;
}

void CBackgroundLoadReader::MakeLoaderThread()
{
    m_pLoaderThread = std::make_unique<NThread>();
}

BOOL CBackgroundLoadReader::StartLoaderThread()
{
    NThread* thread = nullptr;
    {
        // Only the pointer is taken under the lock. Start runs outside it, because the loader
        // takes the lock for its own work.
        CScopedLock lock(&m_lock);
        thread = m_pLoaderThread.get();
    }
    if (thread == nullptr) {
        return FALSE;
    }
    if (!thread->Start(&CBackgroundLoadReader::LoaderThreadProc, this, THREAD_PRIORITY_BELOW_NORMAL)) {
        // Dropped outside the lock, as a stopped thread is.
        TakeLoaderThread().reset();
        return FALSE;
    }
    return TRUE;
}

std::unique_ptr<NThread> CBackgroundLoadReader::TakeLoaderThread()
{
    CScopedLock lock(&m_lock);
    // Moving the pointer out leaves null behind. Afterwards HasLoaderThread reports FALSE and
    // GetLoaderWork hands out a null stop event.
    return std::move(m_pLoaderThread);
}

void CBackgroundLoadReader::GetLoaderWork(HANDLE* stopEvent, CVideoIndex** index)
{
    CScopedLock lock(&m_lock);
    *stopEvent = m_pLoaderThread != nullptr ? m_pLoaderThread->GetStopEvent() : nullptr;
    *index = m_pLoaderIndex;
}

void CBackgroundLoadReader::CloseLoaderFile()
{
    CScopedLock lock(&m_lock);
    // The result of CloseFootageFile is stored back, which leaves the member invalid so that
    // IsIndexLoading turns FALSE.
    m_hLoaderFile = CloseFootageFile(m_hLoaderFile);
}

DWORD WINAPI CBackgroundLoadReader::LoaderThreadProc(LPVOID parameter)
{
    // The static entry point recovers the reader from the thread parameter, which
    // StartLoaderThread sets to this.
    static_cast<CBackgroundLoadReader*>(parameter)->RunLoader();
    return 0;
}
