#include "platform/win32/message_wait.h"

#include <mutex>

// MsgWaitForMultipleObjects and NotifyMessageArrived live with the other waits in sync.cpp.

namespace platform::win32 {
namespace {

struct HookSlot {
    std::mutex lock;
    std::shared_ptr<MessageWaitHook> hook;
};

HookSlot& Slot()
{
    static HookSlot* slot = new HookSlot; // lives for the whole process, also during exit
    return *slot;
}

} // namespace

void SetMessageWaitHook(std::shared_ptr<MessageWaitHook> hook)
{
    HookSlot& slot = Slot();
    std::shared_ptr<MessageWaitHook> old;
    {
        std::lock_guard<std::mutex> guard(slot.lock);
        old = std::move(slot.hook);
        slot.hook = std::move(hook);
    }
    // the old hook is released outside the lock
}

std::shared_ptr<MessageWaitHook> GetMessageWaitHook()
{
    HookSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.hook;
}

} // namespace platform::win32
