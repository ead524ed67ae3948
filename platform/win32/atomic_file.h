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

// Writes a file of the user's own into the program's data folder (PrefixFolder(): $REELO_PREFIX,
// else $XDG_DATA_HOME/reelo-player, else ~/.local/share/reelo-player), replacing it atomically as
// ReplaceFileAtomically does. A missing data folder is made with mode 0700; an existing one must be
// a real folder (not a link) of this user, and is given mode 0700 when it is open to others. fileName is a
// plain name without '/'. Returns ERROR_SUCCESS with the file's path in *writtenPath (when given), or the
// Win32 error (ERROR_INVALID_NAME for a name with a '/', ERROR_ACCESS_DENIED for a folder that is a link or
// another user's) with nothing written.
DWORD WriteUserDataFile(const std::string& fileName, const void* data, size_t size, std::string* writtenPath);

} // namespace platform::win32
