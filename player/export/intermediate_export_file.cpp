/*
 * Makes a private folder in the system temporary folder for each object and names the intermediate
 * file inside it; the destructor removes only a folder that was made.
 */
#include "player/export/intermediate_export_file.h"

#include "platform/ui/window_api.h"
#include "platform/win32/private_folder.h"
#include "platform/win32/system_paths.h"

#include <cstring>

namespace {

constexpr const char* kIntermediateFolderPrefix = "reelo-export-";
constexpr const char* kIntermediateFileName = "tmpExportFile.tmp";

std::string TemporaryFolder()
{
    char buffer[MAX_PATH + 1] = {};
    // Zero, or a length not below the buffer size (the path did not fit), means no usable path, so
    // "/tmp" is taken.
    const DWORD length = GetTempPathA(sizeof(buffer), buffer);
    std::string folder =
        length > 0 && length < sizeof(buffer) ? std::string(buffer, length) : std::string("/tmp");
    // Trailing separators are dropped so that "/" is joined only once; a lone "/" is kept.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
        folder.pop_back();
    }
    return folder;
}

} // namespace

CIntermediateExportFile::CIntermediateExportFile()
{
    std::string folder;
    if (platform::win32::CreatePrivateFolder(TemporaryFolder(), kIntermediateFolderPrefix, folder)) {
        m_folder = folder;
        m_path = folder + "/" + kIntermediateFileName;
    }
}

CIntermediateExportFile::~CIntermediateExportFile()
{
    if (!m_folder.empty()) {
        platform::win32::RemovePrivateFolder(m_folder);
    }
}
