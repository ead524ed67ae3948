#include "decode/ffmpeg_install.h"

#include "decode/ffmpeg_binding.h"
#include "link/delete_jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The images, defined by the object that decode/embed_ffmpeg.cmake generates.
extern "C" {
extern const unsigned char reelo_ffmpeg_avutil_image[];
extern const unsigned char reelo_ffmpeg_avutil_image_end[];
extern const unsigned char reelo_ffmpeg_avcodec_image[];
extern const unsigned char reelo_ffmpeg_avcodec_image_end[];
}

namespace {

bool WriteAll(int fd, const BYTE* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// True when the file at path is a regular file (not a link) of the user holding exactly the
// image's bytes.
bool FileMatchesImage(const std::string& path, const BYTE* image, size_t size)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                static_cast<size_t>(st.st_size) == size;
    std::vector<BYTE> buffer(same ? (1u << 20) : 0);
    size_t offset = 0;
    while (same && offset < size) {
        ssize_t count = read(fd, buffer.data(), std::min(buffer.size(), size - offset));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0 || std::memcmp(buffer.data(), image + offset, static_cast<size_t>(count)) != 0) {
            same = false;
            break;
        }
        offset += static_cast<size_t>(count);
    }
    close(fd);
    return same;
}

// Whether something (of any kind) is at path, without following a link.
bool EntryExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Checks an existing folder before it is used: a real directory owned by the user, narrowed to
// mode 0700.
bool SecureExistingFolder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool usable = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (usable && (st.st_mode & 077) != 0) {
        usable = fchmod(fd, 0700) == 0;
    }
    close(fd);
    return usable && IsPrivateFFmpegFolder(folder);
}

struct LibraryFile {
    int resourceId;
    std::string fileName;
};

std::vector<LibraryFile> LibraryFiles()
{
    return {{kFFmpegAvutilResource, GetFFmpegAvutilFileName()},
            {kFFmpegAvcodecResource, GetFFmpegAvcodecFileName()}};
}

} // namespace

bool GetFFmpegImage(int resourceId, LPCSTR resourceType, const BYTE** data, size_t* size)
{
    if (resourceType == nullptr || std::strcmp(resourceType, kFFmpegResourceType) != 0 || data == nullptr ||
        size == nullptr) {
        return false;
    }
    if (resourceId == kFFmpegAvutilResource) {
        *data = reelo_ffmpeg_avutil_image;
        *size = static_cast<size_t>(reelo_ffmpeg_avutil_image_end - reelo_ffmpeg_avutil_image);
        return true;
    }
    if (resourceId == kFFmpegAvcodecResource) {
        *data = reelo_ffmpeg_avcodec_image;
        *size = static_cast<size_t>(reelo_ffmpeg_avcodec_image_end - reelo_ffmpeg_avcodec_image);
        return true;
    }
    return false;
}

CFFmpegInstaller::CFFmpegInstaller() : m_folder(GetFFmpegFolder()) {}

CFFmpegInstaller::CFFmpegInstaller(std::string folder) : m_folder(std::move(folder)) {}

BOOL CFFmpegInstaller::Install()
{
    if (m_folder.empty() || mkdir(m_folder.c_str(), 0700) != 0) {
        return FALSE;
    }
    for (const LibraryFile& library : LibraryFiles()) {
        ExtractResource(library.resourceId, kFFmpegResourceType, m_folder + "/" + library.fileName);
    }
    return TRUE;
}

BOOL CFFmpegInstaller::IsInstalled()
{
    if (m_folder.empty() || !SecureExistingFolder(m_folder)) {
        return FALSE;
    }
    BOOL installed = TRUE;
    for (const LibraryFile& library : LibraryFiles()) {
        std::string path = m_folder + "/" + library.fileName;
        if (!EntryExists(path)) {
            installed = FALSE;
            continue;
        }
        const BYTE* image = nullptr;
        size_t size = 0;
        if (!GetFFmpegImage(library.resourceId, kFFmpegResourceType, &image, &size)) {
            installed = FALSE;
            continue;
        }
        if (!FileMatchesImage(path, image, size) &&
            !ExtractResource(library.resourceId, kFFmpegResourceType, path)) {
            installed = FALSE;
        }
    }
    return installed;
}

BOOL CFFmpegInstaller::ScheduleRemoval()
{
    // Recursive, the folder itself too, at once on this thread, unthrottled, nothing spared.
    StartDeleteJob(m_folder.c_str(), nullptr, TRUE, FALSE, FALSE, 0, nullptr, 0, nullptr);
    return TRUE;
}

BOOL CFFmpegInstaller::ExtractResource(int resourceId, LPCSTR resourceType, const std::string& filePath)
{
    const BYTE* image = nullptr;
    size_t size = 0;
    if (!GetFFmpegImage(resourceId, resourceType, &image, &size)) {
        return FALSE;
    }
    // Written beside the target and renamed over it: a reader never sees a partial library.
    std::string temporary = filePath + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return FALSE;
    }
    bool written = WriteAll(fd, image, size);
    written = (close(fd) == 0) && written;
    if (!written || rename(temporary.c_str(), filePath.c_str()) != 0) {
        unlink(temporary.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL InstallFFmpegLibraries(CFFmpegInstaller& installer)
{
    return installer.Install() || installer.IsInstalled();
}
