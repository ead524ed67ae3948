// Installation of the FFmpeg libraries the program carries.
//
// The images of libavutil and libavcodec are embedded in the program at build time. At start the
// player writes them into a folder of its own under the temporary folder, from which the FFmpeg
// binding (decode/ffmpeg_binding.h) loads them by name, and removes the folder again at exit.
//
// The temporary folder is shared with every other user of the machine and with every other
// running copy of the player, and whatever lies in the FFmpeg folder runs inside the player. So
// each running copy makes a folder of its own with a new unique name (kFFmpegFolderPrefix and six
// random characters), private to the user (mode 0700) and held by the copy while it runs
// (platform/win32/private_folder.h):
// - nothing another user, or anyone, has put under the temporary folder can take the folder's
//   place or keep it from being made;
// - a copy removes only its own folder at exit, never the libraries another copy is using;
// - a folder left by a copy of the same user that ended without removing it (a crash) is held by
//   no one, and the next start removes it; the folders of running copies are kept.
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

// The name of a copy's FFmpeg folder is this prefix followed by six random letters and digits.
inline constexpr char kFFmpegFolderPrefix[] = "reelo-player-FFMPEG-";

class CFFmpegInstaller {
public:
    // Installs under the temporary folder (GetTempPathA).
    CFFmpegInstaller();
    // Installs under another parent folder (a native path).
    explicit CFFmpegInstaller(std::string parentFolder);

    // Removes the folders that copies which ended without removing theirs left in the parent
    // folder, makes this copy's own folder and writes both libraries into it. TRUE when the
    // folder was made now and both libraries were written whole: the folder is then the one the
    // binding loads from. FALSE when this installer made its folder before, when no folder could
    // be made, or when a library could not be written (the folder then stays for IsInstalled and
    // ScheduleRemoval).
    BOOL Install();

    // TRUE when this installer's folder is private to the user and holds both libraries, each
    // byte for byte the embedded image; a library that differs (or is missing) is written again
    // first, and FALSE when that fails. The folder is then the one the binding loads from. Both
    // libraries are always examined. FALSE before Install has made a folder.
    BOOL IsInstalled();

    // Removes this installer's folder and everything in it, on the calling thread, after taking it
    // back from the binding (libraries already loaded from it stay loaded). No other folder is
    // touched. Returns TRUE.
    BOOL ScheduleRemoval();

    // Writes the embedded image of a resource as the file at filePath (replacing any file or link
    // there, never following a link). TRUE when the whole image was written.
    BOOL ExtractResource(int resourceId, LPCSTR resourceType, const std::string& filePath);

    // The folder this installer made; empty before Install and after ScheduleRemoval.
    const std::string& GetFolder() const { return m_folder; }
    // The folder its FFmpeg folder is made in.
    const std::string& GetParentFolder() const { return m_parentFolder; }

private:
    std::string m_parentFolder;
    std::string m_folder;
};

// The installation step of start-up: Install, else IsInstalled. TRUE when the libraries are there;
// on FALSE the caller shows kFFmpegInstallFailedText, removes the folder (ScheduleRemoval) and
// ends.
BOOL InstallFFmpegLibraries(CFFmpegInstaller& installer);
