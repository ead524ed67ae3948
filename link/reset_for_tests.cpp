#include "link/reset_for_tests.h"

#include "link/bandwidth_limiter.h"
#include "link/delete_jobs.h"
#include "link/log_service.h"
#include "link/net_relay.h"
#include "link/vfs.h"
#include "link/vfs_remote.h"
#include "platform/win32/module.h"

namespace recorder_link {

void ResetForTests()
{
    delete_jobs_detail::SetThrottleWaitFunction(nullptr);
    // The recorder link: no logging component, no known hosts, no bandwidth limits.
    SetLogServiceFactory(nullptr);
    vfs_remote::ClearReachableHosts();
    vfs_remote::SetReadAheadClockForTests(nullptr);
    SetSendBandwidthLimit(0);
    SetReceiveBandwidthLimit(0);
    relay_libraries::ResetForTests();
    // The entry the file system looks up at its first seek.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC entry = kernel != nullptr ? GetProcAddress(kernel, "SetFilePointerEx") : nullptr;
    vfs_detail::SetSeekEntry(
        reinterpret_cast<vfs_detail::SetFilePointerExProc>(reinterpret_cast<void*>(entry)));
}

} // namespace recorder_link
