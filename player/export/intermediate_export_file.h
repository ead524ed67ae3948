// The intermediate file of an AVI export with an audio alignment: the range is first written as a
// footage copy with the audio shifted, into a private folder of the temporary folder made for the
// one export and removed with everything in it when the export ends, whether it succeeded or not.
#pragma once

#include "platform/win32/win_types.h"

#include <string>

// Whether an AVI export goes through an intermediate footage copy: for any alignment but 0, so
// that a negative alignment shifts the audio as a positive one does.
inline bool ExportNeedsIntermediateCopy(LONG alignmentMs)
{
    return alignmentMs != 0;
}

// The intermediate file of one export: "tmpExportFile.tmp" in a private folder (mode 0700, a
// unique name) of the temporary folder. The folder and everything in it are removed when the
// object goes, however the export ended.
class CIntermediateExportFile {
public:
    CIntermediateExportFile();
    ~CIntermediateExportFile();
    CIntermediateExportFile(const CIntermediateExportFile&) = delete;
    CIntermediateExportFile& operator=(const CIntermediateExportFile&) = delete;

    // False when no private folder could be made.
    bool IsValid() const { return !m_folder.empty(); }
    const std::string& GetFolder() const { return m_folder; }
    const std::string& GetPath() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};
