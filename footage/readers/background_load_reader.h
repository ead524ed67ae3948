// CBackgroundLoadReader: the base of readers that index the first frames on the opening thread and
// leave the rest to a loader thread of their own, which reads a second handle of the footage file
// (the loader file) into the index the opening filled.
//
// The loader thread object, the loader file and the index it fills are guarded by the source lock.
// The thread is started and waited for outside the lock: the loader takes it per record or batch.
#pragma once

#include "core/nthread.h"
#include "footage/source/video_source.h"
#include "platform/win32/win_types.h"

#include <memory>

class CBackgroundLoadReader : public CVideoSource {
public:
    // True while the loader file is open.
    BOOL IsIndexLoading() override;

protected:
    CBackgroundLoadReader();
    ~CBackgroundLoadReader() override;

    // The loader's work, run on the loader thread.
    virtual void RunLoader() = 0;

    // One loader at a time: stops an earlier one before its file and index are replaced.
    void StopEarlierLoader();
    BOOL HasLoaderThread() const;
    // Makes the loader thread object, not started yet; the caller holds the source lock.
    void MakeLoaderThread();
    // Starts the thread MakeLoaderThread made on RunLoader, below normal priority. FALSE (the thread
    // object dropped) when it does not start.
    BOOL StartLoaderThread();
    // The loader thread, taken out of the reader (null when there is none), for the caller to stop.
    std::unique_ptr<NThread> TakeLoaderThread();
    // For RunLoader: the thread's stop event (null without a thread) and the index to fill. The
    // thread object lives until RunLoader has returned (StopIndexLoad waits for it).
    void GetLoaderWork(HANDLE* stopEvent, CVideoIndex** index);
    // Closes the loader file (invalid handle afterwards).
    virtual void CloseLoaderFile();

    // Guarded by the source lock.
    CVFSHandle* m_hLoaderFile;
    CVideoIndex* m_pLoaderIndex = nullptr;

private:
    static DWORD WINAPI LoaderThreadProc(LPVOID parameter);

    std::unique_ptr<NThread> m_pLoaderThread;
};
