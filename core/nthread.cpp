#include "core/nthread.h"

#include "platform/ui/window_api.h"

#include "core/message_pump.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace {

// Appends the line that records a thread that could not be created.
void LogCreateThreadFailure(DWORD error)
{
    std::string path = platform::win32::ToNativePath("C:\\NThread.log");
    if (path.empty()) {
        return;
    }
    FILE* file = std::fopen(path.c_str(), "ab+");
    if (file == nullptr) {
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[160];
    int length = std::snprintf(
        line, sizeof(line), "%04ld-%02ld-%02ld %02ld:%02ld:%02ld\tCreateThread Failed\tError = %lu\r\n",
        static_cast<long>(local.tm_year + 1900), static_cast<long>(local.tm_mon + 1),
        static_cast<long>(local.tm_mday), static_cast<long>(local.tm_hour), static_cast<long>(local.tm_min),
        static_cast<long>(local.tm_sec), static_cast<unsigned long>(error));
    if (length > 0) {
        std::fwrite(line, 1, std::min(static_cast<size_t>(length), sizeof(line) - 1), file);
    }
    std::fclose(file);
}

} // namespace

NThread::NThread(HANDLE stopEvent) : m_threadId(0), m_thread(nullptr), m_stopEvent(nullptr)
{
    InitializeCriticalSection(&m_lock);
    if (stopEvent != nullptr) {
        // The duplicate names the caller's event: signalling either handle stops every object
        // that shares it.
        if (!DuplicateHandle(GetCurrentProcess(), stopEvent, GetCurrentProcess(), &m_stopEvent, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            m_stopEvent = nullptr;
        }
    } else {
        m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
}

NThread::~NThread()
{
    NThread::Stop(FALSE);
    if (m_stopEvent != nullptr) {
        CloseHandle(m_stopEvent);
    }
    DeleteLock(&m_lock);
}

namespace {

struct ThreadStart {
    LPTHREAD_START_ROUTINE procedure;
    LPVOID parameter;
    HANDLE stopEvent;
};

// Runs the caller's procedure with the object's stop event registered as the thread's stop event,
// so that messages the worker sends to windows give up once it is told to stop (the window's
// thread may be waiting for this worker to end).
DWORD WINAPI RunWithStopEvent(LPVOID context)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(context));
    platform::ui::SetThreadStopEvent(start->stopEvent);
    DWORD result = start->procedure(start->parameter);
    platform::ui::SetThreadStopEvent(nullptr);
    return result;
}

} // namespace

BOOL NThread::Start(LPTHREAD_START_ROUTINE procedure, LPVOID parameter, int priority)
{
    CScopedLock lock(&m_lock);
    if (!IsRunning()) {
        // Reap a thread that ended on its own (Stop closes its handle).
        lock.LeaveForWait();
        Stop(FALSE);
        lock.EnterAgain();
    }
    if (m_thread == nullptr) {
        ResetEvent(m_stopEvent);
        // Created suspended so that the id is stored before the thread can look at it.
        DWORD threadId = 0;
        auto* start = new ThreadStart{procedure, parameter, m_stopEvent};
        m_thread = CreateThread(nullptr, 0, &RunWithStopEvent, start, CREATE_SUSPENDED, &threadId);
        if (m_thread == nullptr) {
            delete start;
        }
        if (m_thread != nullptr) {
            m_threadId = threadId;
            SetThreadPriority(m_thread, priority);
            ResumeThread(m_thread);
        } else {
            LogCreateThreadFailure(GetLastError());
        }
    }
    return IsRunning();
}

void NThread::Stop(BOOL pumpMessages)
{
    CScopedLock lock(&m_lock);
    HANDLE thread = m_thread;
    if (thread == nullptr) {
        return;
    }
    SetEvent(m_stopEvent);
    if (GetCurrentThreadId() != m_threadId) {
        lock.LeaveForWait();
        // A failed wait counts as the thread having ended.
        if (pumpMessages) {
            WaitWithMessagePump(&thread, 1, INFINITE);
        } else {
            WaitForSingleObject(thread, INFINITE);
        }
        lock.EnterAgain();
    }
    // Another caller may have reaped this thread and started the next one meanwhile: only the
    // handle waited for is closed.
    if (m_thread == thread) {
        CloseHandle(m_thread);
        m_threadId = 0;
        m_thread = nullptr;
    }
}

HANDLE NThread::GetStopEvent()
{
    return m_stopEvent;
}

HANDLE* NThread::GetStopEventAddress()
{
    return &m_stopEvent;
}

BOOL NThread::WaitForStop(DWORD milliseconds)
{
    return WaitForSingleObject(m_stopEvent, milliseconds) != WAIT_TIMEOUT;
}

HANDLE NThread::GetHandle()
{
    CScopedLock lock(&m_lock);
    return m_thread;
}

BOOL NThread::IsRunning()
{
    CScopedLock lock(&m_lock);
    return m_thread != nullptr && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
}

CScopedLock& NThread::Lock(CScopedLock& lock)
{
    lock.Enter(&m_lock);
    return lock;
}

DWORD NThread::GetThreadId()
{
    CScopedLock lock(&m_lock);
    return m_threadId;
}
