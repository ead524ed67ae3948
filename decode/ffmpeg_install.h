// Installation of the FFmpeg libraries the program carries.
//
// The images of libavutil and libavcodec are embedded in the program at build time. At start the
// player writes them into the folder "FFMPEG" under the temporary folder, from which the FFmpeg
// binding (decode/ffmpeg_binding.h) loads them by name, and removes the folder again at exit.
//
// The temporary folder is shared with every other user of the machine, and whatever lies in the
// FFmpeg folder runs inside the player. So the folder is created private to the user (mode 0700),
// a folder that exists already is used only when it is a real directory owned by the user (its
// mode is then narrowed to 0700), and each library found in it is compared with the embedded
// image and rewritten when it differs, before anything is loaded from it. A library is written to
// a temporary file in the folder and renamed over the old one, so that a second running copy that
// has the old file mapped keeps an intact image.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <string>

// The start-up failure shown when the libraries cannot be provided (caption "Error", warning icon).
inline constexpr char kFFmpegInstallFailedText[] =
    "Failed to install FFMPEG DLL files. The Windows Temp folder may be full. Delete some files from the "
    "Windows Temp folder before running Reelo Player again.";
inline constexpr char kFFmpegInstallFailedCaption[] = "Error";

// The embedded images, by their resource ids, of the resource type "FFMPEG".
inline constexpr int kFFmpegAvutilResource = 216;
inline constexpr int kFFmpegAvcodecResource = 217;
inline constexpr char kFFmpegResourceType[] = "FFMPEG";

// The embedded image of a resource; false for an unknown id or type.
bool GetFFmpegImage(int resourceId, LPCSTR resourceType, const BYTE** data, size_t* size);

class CFFmpegInstaller {
public:
    // The folder is "FFMPEG" in the temporary folder (GetFFmpegFolder).
    CFFmpegInstaller();
    // Installs into another folder (a native path).
    explicit CFFmpegInstaller(std::string folder);

    // Creates the folder (mode 0700). Only when it was created now are both libraries written into
    // it. TRUE when the folder is new; FALSE when it existed already or could not be created. A
    // failed write does not change the result (the binding then fails to load the libraries).
    BOOL Install();

    // TRUE when the folder is private to the user and both libraries are in it; a library whose
    // bytes differ from the embedded image is rewritten first (FALSE when that fails). Both
    // libraries are always examined. A folder that is a symbolic link or owned by another user is
    // not used: FALSE, nothing written.
    BOOL IsInstalled();

    // Removes the folder and everything in it, on the calling thread. Returns TRUE.
    BOOL ScheduleRemoval();

    // Writes the embedded image of a resource as the file at filePath (replacing any file there).
    // TRUE when the whole image was written.
    BOOL ExtractResource(int resourceId, LPCSTR resourceType, const std::string& filePath);

    const std::string& GetFolder() const { return m_folder; }

private:
    std::string m_folder;
};

// The installation step of start-up: Install, else IsInstalled. TRUE when the libraries are there
// (a new folder, whatever its writes achieved, or an existing folder holding both libraries); on
// FALSE the caller shows kFFmpegInstallFailedText, removes the folder and ends.
BOOL InstallFFmpegLibraries(CFFmpegInstaller& installer);
