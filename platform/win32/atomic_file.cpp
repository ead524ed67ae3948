#include "platform/win32/atomic_file.h"

#include "platform/win32/last_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::win32 {
namespace {

bool WriteAll(int fd, const BYTE* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string AtomicReplaceTemporaryPrefix(const std::string& fileName)
{
    return fileName + ".tmp.";
}

DWORD ReplaceFileAtomically(const std::string& nativePath, const void* data, size_t size, int* keptDescriptor)
{
    if (keptDescriptor != nullptr) {
        *keptDescriptor = -1;
    }
    if (nativePath.empty() || (data == nullptr && size > 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string temporary = AtomicReplaceTemporaryPrefix(nativePath) + "XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // created with mode 0600
    if (fd < 0) {
        return Win32ErrorFromErrno(errno);
    }
    if (!WriteAll(fd, static_cast<const BYTE*>(data), size) || fsync(fd) != 0 ||
        rename(temporary.c_str(), nativePath.c_str()) != 0) {
        const int err = errno;
        close(fd);
        unlink(temporary.c_str());
        return Win32ErrorFromErrno(err);
    }
    // The rename itself reaches the disk only with the folder.
    const int folder = open(FolderOf(nativePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    if (keptDescriptor != nullptr) {
        *keptDescriptor = fd;
    } else {
        close(fd);
    }
    return ERROR_SUCCESS;
}

} // namespace platform::win32
