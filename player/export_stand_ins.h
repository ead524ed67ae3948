// The snapshot, printing and export functions the playback feed starts, as far as this build has
// them: each tells the operator that the function is not available yet, writes nothing and
// reports failure.
//
// Also the intermediate file of an AVI export with an audio alignment: it lives in a private folder
// of the temporary folder, made for the one export and removed with everything in it when the
// export ends, whether it succeeded or not.
#pragma once

#include "core/date_time_ms.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <string>

class CAudioDataReader;
class CAudioIndex;
class CVideoSource;

// Saves (or prints) the channel's current picture. Not available: FALSE.
BOOL SaveFrameSnapshot(CVideoSource* source, LPCSTR filter, BOOL print, int channel, LPCSTR defaultName,
                       BOOL scaled);

// Writes frames of a source as a verifiable footage copy.
class CFootageExporter {
public:
    CFootageExporter() = default;
    virtual ~CFootageExporter() = default;
    CFootageExporter(const CFootageExporter&) = delete;
    CFootageExporter& operator=(const CFootageExporter&) = delete;

    // Frames first..last of the source, with the audio clips of the index when given, shifted by
    // alignmentMs (either sign). outputPath: where to write; empty: ask the operator, starting from
    // defaultName. Not available: FALSE, nothing written.
    virtual BOOL Export(CVideoSource* source, LONG first, LONG last, CAudioIndex* audioIndex,
                        CAudioDataReader* audioReader, LPCSTR audioChannelName, int streamMode,
                        double frameRate, LPCSTR defaultName, BOOL quiet, LONG alignmentMs,
                        LPCSTR outputPath);
    // The path written by the last successful Export.
    CString GetExportedPath() const { return m_exportedPath; }

protected:
    CString m_exportedPath;
};

// Writes audio clips into WAV files. Not available: Open fails.
class CWAVExporter {
public:
    CWAVExporter() = default;
    virtual ~CWAVExporter() = default;
    CWAVExporter(const CWAVExporter&) = delete;
    CWAVExporter& operator=(const CWAVExporter&) = delete;

    virtual BOOL Open(LPCSTR path);
};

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
