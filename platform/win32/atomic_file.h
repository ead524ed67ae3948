// Replacing a file so that a reader sees the old contents or the new, never a part of either.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <string>

namespace platform::win32 {

// Writes size bytes of data to a new file beside nativePath (named nativePath + ".tmp." and six
// random characters, mode 0600), flushes it to disk, renames it over nativePath and flushes the
// folder. Returns ERROR_SUCCESS, or the Win32 error of the step that failed; on failure the
// temporary file is removed and nativePath is left as it was. When keptDescriptor is not null and
// the replace succeeded, it receives the new file's open descriptor, which the caller closes.
DWORD ReplaceFileAtomically(const std::string& nativePath, const void* data, size_t size,
                            int* keptDescriptor = nullptr);

// The prefix of the temporary names ReplaceFileAtomically uses for nativePath's file name (a writer
// that died may leave one behind).
std::string AtomicReplaceTemporaryPrefix(const std::string& fileName);

} // namespace platform::win32
