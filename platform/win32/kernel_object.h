// Kernel objects and the process's handle table.
//
// A HANDLE names one entry of the handle table; each entry holds a strong reference to a kernel
// object, so an object lives while any handle (or any wait in progress) still refers to it.
// DuplicateHandle adds a second entry for the same object; CloseHandle removes one entry.
// Handle values are multiples of 4 starting at 4 and are not reused while the process runs
// (a stale handle fails with ERROR_INVALID_HANDLE instead of naming an unrelated object).
#pragma once

#include "platform/win32/win_types.h"

#include <memory>

namespace platform::win32 {

enum class KernelObjectKind {
    Event,
    Mutex,
    Semaphore,
    Thread,
    Process,
    File,
    FindFile,
    FileMapping,
    Other,
};

class KernelObject {
public:
    virtual ~KernelObject() = default;
    virtual KernelObjectKind GetKind() const = 0;
};

// Adds an entry for the object and returns its handle; null when the object is null.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// Sets the last error to ERROR_INVALID_HANDLE.
void SetInvalidHandleError();

// The object a handle names, or null (last error ERROR_INVALID_HANDLE) when the handle is not
// open. The pseudo handles (INVALID_HANDLE_VALUE, null) are never open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object a handle names when it is of the given class, else null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    std::shared_ptr<KernelObject> object = LookupHandle(handle);
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(object);
    if (object && !typed) {
        SetInvalidHandleError();
    }
    return typed;
}

// Removes the entry and returns the object it held (null when the handle was not open).
std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle);

} // namespace platform::win32
