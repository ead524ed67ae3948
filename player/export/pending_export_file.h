// CPendingExportFile: an export's output file, written under a temporary name beside its final
// name and given the final name only when the export is complete. A failed or cancelled export
// deletes the temporary file (or sets it aside under a name that says it is partial), so no export
// ever leaves a partly written file under the name the operator chose, and an earlier file of that
// name stays untouched until the new one is whole.
//
// CPendingExportFiles: the closed files of one export that spans several files (the parts of a
// split AVI file, the sets of a WAV export), held under their temporary names until the export
// ends, and then named, set aside or deleted together.
#pragma once

#include "link/vfs.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <vector>

class CPendingExportFile {
public:
    CPendingExportFile() = default;
    // Discards the file unless it was committed or set aside.
    ~CPendingExportFile();
    CPendingExportFile(const CPendingExportFile&) = delete;
    CPendingExportFile& operator=(const CPendingExportFile&) = delete;

    // Creates a new, empty file for reading and writing beside the file the export replaces,
    // named after it + ".part" and a number that no file has yet. The file replaced is finalPath,
    // or, when finalPath is a symbolic link, the file the link names (the link itself stays).
    // Discards an earlier file of this object first. FALSE when no such file could be made (the
    // last error says why): ERROR_ACCESS_DENIED when the file to replace may not be written by this
    // process, ERROR_PATH_NOT_FOUND for a link into a folder that does not exist.
    BOOL Create(LPCSTR finalPath);

    // The open file, or null.
    CVFSHandle* GetHandle() const { return m_handle; }
    bool IsOpen() const { return m_handle != nullptr; }
    // A file is held under the temporary name (open or closed).
    bool HasFile() const { return !m_temporaryPath.IsEmpty(); }
    const CString& GetFinalPath() const { return m_finalPath; }
    // The file the export replaces (GetFinalPath, or the file its link names).
    const CString& GetTargetPath() const { return m_targetPath; }
    const CString& GetTemporaryPath() const { return m_temporaryPath; }

    // Flushes and closes the file, which stays under its temporary name until Commit, KeepAsPartial
    // or Discard. FALSE (and the file deleted) when the flush or the close failed; TRUE when it was
    // closed already.
    BOOL Close();
    // Closes the file (flushing it to the disk) and renames it over the target, which it replaces
    // with the replaced file's permissions and, where the process may set it, its owner; then the
    // folder is flushed. FALSE when there is no file, the flush or close failed (the file is then
    // deleted), or the target may no longer be written or the rename failed (the whole file is
    // then still held under its temporary name, for KeepAsPartial or Discard).
    BOOL Commit();
    // Closes the file and moves it to the first partial name of the target that no file has
    // (PartialExportFileName), replacing nothing; then the folder is flushed. FALSE (and the file
    // deleted) when there is no file, its close failed or it could not be moved.
    BOOL KeepAsPartial(CString& partialPath);
    // Closes and deletes the temporary file; nothing when there is none.
    void Discard();

private:
    CVFSHandle* m_handle = nullptr;
    CString m_finalPath;
    CString m_targetPath;
    CString m_temporaryPath;
};

class CPendingExportFiles {
public:
    CPendingExportFiles() = default;
    // Discards what is still held.
    ~CPendingExportFiles();
    CPendingExportFiles(const CPendingExportFiles&) = delete;
    CPendingExportFiles& operator=(const CPendingExportFiles&) = delete;
    CPendingExportFiles(CPendingExportFiles&&) noexcept = default;
    CPendingExportFiles& operator=(CPendingExportFiles&& other) noexcept;

    // Takes a file to end with the others (closed by CommitAll at the latest).
    void Add(std::unique_ptr<CPendingExportFile> file);
    bool IsEmpty() const { return m_files.empty(); }
    // The final names of the files held, in the order they were added.
    CStringArray GetFinalPaths() const;

    // Gives every file its final name, the first file added (the name the operator chose) last, so
    // that it is replaced only when every other file is in place. FALSE when a file could not be
    // closed or renamed: the renaming stops there, and the whole files not yet renamed stay held
    // (for KeepAllAsPartial, or deleted with DiscardAll or this object).
    BOOL CommitAll();
    // The files of a cancelled export: each moved to a partial name of its final name (see
    // CPendingExportFile::KeepAsPartial), or every one deleted when the export wrote nothing.
    // kept receives the partial names; returns the number of files deleted.
    int KeepAllAsPartial(bool wroteAnything, CStringArray& kept);
    // Deletes every file.
    void DiscardAll();

private:
    std::vector<std::unique_ptr<CPendingExportFile>> m_files;
};
