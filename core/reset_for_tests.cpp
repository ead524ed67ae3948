/*
 * Puts each core service's process-wide state back to what a fresh process starts with, through
 * that service's own reset or testing setters, one call after another.
 */
#include "core/reset_for_tests.h"

#include "core/event_log.h"
#include "core/heap.h"
#include "core/language_module.h"

namespace core {

void ResetForTests()
{
    SetEventLogClock(nullptr);
    ForgetRecentEvents();
    UnloadLanguageModule();
    language_module_detail::SetModuleFolderForTesting(CString());
    language_module_detail::ResetLanguageIdForTesting();
    SetMemAllocateFailedHooks(nullptr, nullptr, nullptr);
}

} // namespace core
