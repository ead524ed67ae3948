// CPendingExportFile: an export's output file, written under a temporary name beside its final
// name and given the final name only when the export is complete. A failed or cancelled export
// deletes the temporary file, so no export ever leaves a partly written file under the name the
// operator chose, and an earlier file of that name stays untouched until the new one is whole.
#pragma once

#include "link/vfs.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

class CPendingExportFile {
public:
    CPendingExportFile() = default;
    // Discards the file unless it was committed.
    ~CPendingExportFile();
    CPendingExportFile(const CPendingExportFile&) = delete;
    CPendingExportFile& operator=(const CPendingExportFile&) = delete;

    // Creates a new, empty file for reading and writing in finalPath's folder, named finalPath +
    // ".part" and a number that no file has yet. Discards an earlier file of this object first.
    // FALSE when no such file could be made (the last error says why).
    BOOL Create(LPCSTR finalPath);

    // The open file, or null.
    CVFSHandle* GetHandle() const { return m_handle; }
    bool IsOpen() const { return m_handle != nullptr; }
    const CString& GetFinalPath() const { return m_finalPath; }
    const CString& GetTemporaryPath() const { return m_temporaryPath; }

    // Closes the file and renames it to the final path, replacing a file of that name. FALSE (and
    // the temporary file deleted) when the close or the rename failed or no file is open.
    BOOL Commit();
    // Closes and deletes the temporary file; nothing when none is open.
    void Discard();

private:
    CVFSHandle* m_handle = nullptr;
    CString m_finalPath;
    CString m_temporaryPath;
};
