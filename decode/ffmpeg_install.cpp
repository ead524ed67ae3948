/*
 * Serves the library images linked into the program and writes them into a private folder under
 * the parent folder. GetFFmpegImage looks up the start and end symbols of each image by resource
 * id. The installer makes its folder and writes each image there atomically. Only when both images
 * are in place, written or checked byte for byte, is the folder handed to the binding.
 * ScheduleRemoval takes the folder back from the binding before deleting it, and clears m_folder
 * so the installer holds no folder afterwards.
 */
#include "decode/ffmpeg_install.h"

#include "decode/ffmpeg_binding.h"
#include "platform/win32/atomic_file.h"
#include "platform/win32/last_error.h"
#include "platform/win32/private_folder.h"
#include "platform/win32/system_paths.h"

#include <cstring>
#include <utility>
#include <vector>

// The images, defined by the object that decode/embed_ffmpeg.cmake generates.
extern "C" {
// Each image's size is its end symbol's address minus its start symbol's address.
extern const unsigned char reelo_ffmpeg_avutil_image[];
extern const unsigned char reelo_ffmpeg_avutil_image_end[];
extern const unsigned char reelo_ffmpeg_avcodec_image[];
extern const unsigned char reelo_ffmpeg_avcodec_image_end[];
}

namespace {

struct LibraryFile {
    int resourceId;
    std::string fileName;
};

std::vector<LibraryFile> LibraryFiles()
{
    return {{kFFmpegAvutilResource, GetFFmpegAvutilFileName()},
            {kFFmpegAvcodecResource, GetFFmpegAvcodecFileName()}};
}

// The temporary folder, a native path; empty when it cannot be had.
std::string TemporaryFolder()
{
    char tempPath[MAX_PATH] = {};
    const DWORD length = GetTempPathA(MAX_PATH, tempPath);
    // GetTempPathA returns 0 on failure, and the needed size when the buffer is too small. Either
    // way the result is empty, and Install then returns FALSE.
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    return std::string(tempPath, length);
}

} // namespace

bool GetFFmpegImage(int resourceId, LPCSTR resourceType, const BYTE** data, size_t* size)
{
    // The type is compared by text, so any string spelled like kFFmpegResourceType matches. On a
    // false return the outputs are left untouched.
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

CFFmpegInstaller::CFFmpegInstaller() : m_parentFolder(TemporaryFolder()) {}

CFFmpegInstaller::CFFmpegInstaller(std::string parentFolder) : m_parentFolder(std::move(parentFolder)) {}

BOOL CFFmpegInstaller::Install()
{
    // A non-empty m_folder means an earlier Install made a folder, so a second call never makes
    // another one.
    if (!m_folder.empty() || m_parentFolder.empty()) {
        return FALSE;
    }
    // Folders of copies that crashed; those of running copies are held and stay.
    platform::win32::RemoveAbandonedPrivateFolders(m_parentFolder, kFFmpegFolderPrefix);
    if (!platform::win32::CreatePrivateFolder(m_parentFolder, kFFmpegFolderPrefix, m_folder)) {
        return FALSE;
    }
    BOOL written = TRUE;
    // The loop goes on after a failed write, so both libraries are always tried.
    for (const LibraryFile& library : LibraryFiles()) {
        if (!ExtractResource(library.resourceId, kFFmpegResourceType, m_folder + "/" + library.fileName)) {
            written = FALSE;
        }
    }
    // The folder is registered only when both writes succeeded, so the binding never loads from a
    // half-written folder.
    if (written) {
        RegisterFFmpegFolder(m_folder);
    }
    return written;
}

BOOL CFFmpegInstaller::IsInstalled()
{
    if (m_folder.empty() || !IsPrivateFFmpegFolder(m_folder)) {
        return FALSE;
    }
    BOOL installed = TRUE;
    for (const LibraryFile& library : LibraryFiles()) {
        const std::string path = m_folder + "/" + library.fileName;
        const BYTE* image = nullptr;
        size_t size = 0;
        if (!GetFFmpegImage(library.resourceId, kFFmpegResourceType, &image, &size)) {
            installed = FALSE;
            continue;
        }
        // The short circuit rewrites a library only when its file is missing or differs from the
        // image.
        if (!platform::win32::FileHoldsBytes(path, image, size) &&
            !ExtractResource(library.resourceId, kFFmpegResourceType, path)) {
            installed = FALSE;
        }
    }
    if (installed) {
        RegisterFFmpegFolder(m_folder);
    }
    return installed;
}

BOOL CFFmpegInstaller::ScheduleRemoval()
{
    if (!m_folder.empty()) {
        // The folder is taken back before it is deleted, so GetFFmpegApi no longer picks a folder
        // that is going away.
        UnregisterFFmpegFolder(m_folder);
        // Only the folder this installer made and holds is removed: never a folder of another copy,
        // nor one that took this folder's name after it was gone.
        platform::win32::RemovePrivateFolder(m_folder);
        m_folder.clear();
    }
    return TRUE;
}

BOOL CFFmpegInstaller::ExtractResource(int resourceId, LPCSTR resourceType, const std::string& filePath)
{
    const BYTE* image = nullptr;
    size_t size = 0;
    if (!GetFFmpegImage(resourceId, resourceType, &image, &size)) {
        return FALSE;
    }
    // A write failure's error code is passed on through the last error for the caller to read.
    const DWORD error = platform::win32::ReplaceFileAtomically(filePath, image, size);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL InstallFFmpegLibraries(CFFmpegInstaller& installer)
{
    // From start-up on, FFmpeg's messages go to the event log, not the terminal.
    RouteFFmpegLogToEventLog();
    // When Install made the folder but a write failed, IsInstalled writes the differing library
    // again into that same folder.
    return installer.Install() || installer.IsInstalled();
}
