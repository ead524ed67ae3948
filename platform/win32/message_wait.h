// Waiting for window messages together with kernel objects.
//
// MsgWaitForMultipleObjects also returns when the calling thread has a message waiting. Message
// queues belong to the window system, which installs a hook here: it tells whether the calling
// thread has a message of the kinds asked for, removes and dispatches one, and calls
// NotifyMessageArrived whenever it queues a message for a thread, so that a waiting thread wakes.
// Without a hook no thread has messages.
#pragma once

#include "platform/win32/win_types.h"

#include <memory>

// Queue status bits: the kinds of message a message wait wakes for.
#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_RAWINPUT 0x0400u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY | QS_RAWINPUT)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)

// Waits for the handles (any one of them; with waitAll, all of them) or for a message of a kind in
// wakeMask on the calling thread's queue. Returns WAIT_OBJECT_0 + i for a handle (the lowest index
// signalled, or WAIT_OBJECT_0 when all are), WAIT_OBJECT_0 + count when a message is waiting,
// WAIT_TIMEOUT, or WAIT_FAILED with the last error set. A message already in the queue counts, not
// only one that arrived since the queue was last looked at, so a loop that handles one message per
// wake-up never stalls with messages left. count may be 0 (a wait for messages only) and at most
// MAXIMUM_WAIT_OBJECTS - 1.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

namespace platform::win32 {

class MessageWaitHook {
public:
    virtual ~MessageWaitHook() = default;

    // Whether the calling thread's queue holds a message of a kind in the QS_* mask. Called
    // without any lock of this layer held; it must not wait.
    virtual bool HasMessages(DWORD wakeMask) = 0;

    // Removes one message from the calling thread's queue, translates and dispatches it; false
    // when there was none. A queue for which HasMessages reported a message must yield one here.
    virtual bool DispatchOneMessage() = 0;
};

// Installs the process's hook (null removes it). Waits in progress keep the hook they started with.
void SetMessageWaitHook(std::shared_ptr<MessageWaitHook> hook);

// The installed hook, or null.
std::shared_ptr<MessageWaitHook> GetMessageWaitHook();

// Wakes the message waits of the thread whose wake mask shares a bit with queueStatus. The window
// system calls it after queueing a message, without holding its queue's lock.
void NotifyMessageArrived(DWORD threadId, DWORD queueStatus);

} // namespace platform::win32
