/*
 * Keeps the process-wide handle table: each handle value maps to a shared reference to its kernel
 * object, and registering, looking up and unregistering all take the table's single mutex.
 */
#include "platform/win32/kernel_object.h"

#include "platform/win32/last_error.h"

#include <mutex>
#include <unordered_map>

namespace platform::win32 {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;
    // Values go 4, 8, 12 and so on, so null never names an entry and this counter does not hand a
    // closed handle's value out again.
    uintptr_t next = 4;
};

HandleTable& Table()
{
    static HandleTable* table = new HandleTable; // lives for the whole process, also during exit
    return *table;
}

} // namespace

void SetInvalidHandleError()
{
    SetLastError(ERROR_INVALID_HANDLE);
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object)
{
    if (!object) {
        return nullptr;
    }
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    uintptr_t value = table.next;
    table.next += 4;
    table.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    HandleTable& table = Table();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.entries.find(value);
        if (it != table.entries.end()) {
            // A copy of the reference: the object outlives a CloseHandle on another thread while
            // the caller still uses it.
            return it->second;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

std::shared_ptr<KernelObject> UnregisterHandle(HANDLE handle)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    HandleTable& table = Table();
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.entries.find(value);
        if (it != table.entries.end()) {
            // Moving the reference out before erase means the object's destructor cannot run while
            // the lock is held.
            object = std::move(it->second);
            table.entries.erase(it);
        }
    }
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object; // destroyed by the caller outside the table lock
}

} // namespace platform::win32
