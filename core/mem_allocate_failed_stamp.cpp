#include "core/mem_allocate_failed_stamp.h"

#include "core/heap.h"
#include "core/key_path_tables.h"
#include "core/registry_key.h"

namespace {

// Set while this thread writes the stamp, so that a failure inside the write cannot stamp again.
thread_local bool t_writingStamp = false;

// The key, the value and the registry calls beneath them allocate no heap block; anything they
// throw (out of memory) is swallowed: the stamp is a best-effort record.
void WriteStamp(DWORD tickCount) noexcept
{
    if (t_writingStamp) {
        return;
    }
    t_writingStamp = true;
    try {
        CRegistryKey key(kRegistryKeyRecorderRootId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        key.WriteDWord(kMemAllocateFailedValue, tickCount);
    } catch (...) {
    }
    t_writingStamp = false;
}

DWORD ReadStamp() noexcept
{
    try {
        CRegistryKey key(kRegistryKeyRecorderRootId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        return key.ReadDWord(kMemAllocateFailedValue, 0);
    } catch (...) {
        return 0;
    }
}

void ClearStamp() noexcept
{
    WriteStamp(0);
}

} // namespace

void InstallMemAllocateFailedStamp()
{
    SetMemAllocateFailedHooks(&WriteStamp, &ReadStamp, &ClearStamp);
}
