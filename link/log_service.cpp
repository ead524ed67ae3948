/*
 * Keeps one process-wide factory for the logging sink and wraps every call to a sink, so that
 * failures come back as HRESULT values. LogServiceConnect copies the factory out under its mutex,
 * calls it outside the lock, and names the source. The report functions then use the holder's sink
 * and do nothing when it is empty; LogServiceReport turns a message id into text first.
 */
#include "link/log_service.h"

#include "core/language_module.h"
#include "platform/eventlog/eventlog.h"
#include "platform/win32/last_error.h"

#include <mutex>

namespace {

constexpr HRESULT kPointerError = static_cast<HRESULT>(0x80004003L); // E_POINTER
constexpr HRESULT kFalse = 1;                                        // S_FALSE

// The factory of the logging component. Made on first use and never destroyed: the cache writer
// reports through it, also while the process ends.
struct FactorySlot {
    std::mutex lock;
    LogServiceFactory factory;
};

FactorySlot& Factory()
{
    static auto* slot = new FactorySlot;
    return *slot;
}

LPCSTR Text(LPCSTR text)
{
    return text != nullptr ? text : "";
}

} // namespace

void SetLogServiceFactory(LogServiceFactory factory)
{
    FactorySlot& slot = Factory();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.factory = std::move(factory);
}

BOOL LogServiceConnect(CLogServiceHolder& holder, LPCSTR sourceName)
{
    // Emptied first, so every failure path below leaves the holder empty.
    holder.m_pService.reset();
    LogServiceFactory factory;
    {
        FactorySlot& slot = Factory();
        std::lock_guard<std::mutex> guard(slot.lock);
        // Copied out so that the factory runs without the mutex held; a SetLogServiceFactory on
        // another thread cannot replace it mid-call.
        factory = slot.factory;
    }
    if (!factory) {
        return FALSE;
    }
    // A throwing factory counts the same as no component.
    try {
        holder.m_pService = factory();
    } catch (...) {
        holder.m_pService.reset();
    }
    if (!holder.m_pService) {
        return FALSE;
    }
    // Only a negative HRESULT counts as failure; S_FALSE and other success codes keep the sink.
    if (LogServiceSetSource(*holder.m_pService, sourceName) < 0) {
        holder.m_pService.reset();
        return FALSE;
    }
    return TRUE;
}

HRESULT LogServiceSetSource(ILogService& service, LPCSTR name)
{
    try {
        // A null name becomes an empty text, and anything the sink throws becomes E_FAIL.
        return service.SetSource(Text(name));
    } catch (...) {
        return static_cast<HRESULT>(0x80004005L); // E_FAIL
    }
}

HRESULT LogServiceWrite(ILogService& service, LPCSTR message, LONG level, LPCSTR sourceFunction,
                        LPCSTR detail, LONG errorCode, LPCSTR extra1, LPCSTR extra2, BOOL flag)
{
    try {
        return service.Write(Text(message), level, Text(sourceFunction), Text(detail), errorCode,
                             Text(extra1), Text(extra2), flag ? TRUE : FALSE);
    } catch (...) {
        return static_cast<HRESULT>(0x80004005L); // E_FAIL
    }
}

HRESULT LogServiceReportText(CLogServiceHolder& holder, LPCSTR message, LONG level, LPCSTR sourceFunction,
                             LPCSTR detail, LONG errorCode, LPCSTR extra1, LPCSTR extra2, BOOL flag)
{
    if (!holder.m_pService) {
        // S_FALSE tells the caller that nothing was written, yet it is still a success code.
        return kFalse;
    }
    return LogServiceWrite(*holder.m_pService, message, level, sourceFunction, detail, errorCode, extra1,
                           extra2, flag);
}

HRESULT LogServiceReport(CLogServiceHolder& holder, UINT messageId, LONG level, LPCSTR sourceFunction,
                         LPCSTR detail, LONG errorCode, LPCSTR extra1, LPCSTR extra2, BOOL flag)
{
    if (!holder.m_pService) {
        return kFalse;
    }
    // The language text is loaded only once a sink is known to exist.
    const CString message = LoadLangString(messageId);
    return LogServiceReportText(holder, message, level, sourceFunction, detail, errorCode, extra1, extra2,
                                flag);
}

ILogService* LogServiceCheck(CLogServiceHolder& holder)
{
    if (!holder.m_pService) {
        // The HRESULT value itself is stored as the thread's last error.
        SetLastError(static_cast<DWORD>(kPointerError));
        return nullptr;
    }
    return holder.m_pService.get();
}

CString FormatSystemMessage(DWORD code)
{
    // The buffer starts zeroed and has one spare byte beyond the 256 handed to FormatMessageA.
    char text[257] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 256,
                   nullptr);
    return CString(text);
}
