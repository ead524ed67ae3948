// CPendingExportFile: an export's output file, written under a temporary name beside its final
// name and given the final name only when the export is complete. A failed or cancelled export
// deletes the temporary file (or sets it aside under a name that says it is partial, or keeps its
// temporary name when no such name can be had), so no export ever leaves a partly written file
// under the name the operator chose, and an earlier file of that name stays untouched until the new
// one is whole. Only a regular file is replaced: a name that is a folder, a device, a pipe or a
// socket (or a link to one) is refused.
//
// CPendingExportFiles: the closed files of one export that spans several files (the parts of a
// split AVI file, the sets of a WAV export), held under their temporary names until the export
// ends, and then named, set aside or deleted together; an earlier file is replaced only when every
// file takes its name.
#pragma once

#include "link/vfs.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"
#include "player/export/partial_export_files.h"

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
    // process, ERROR_PATH_NOT_FOUND for a link into a folder that does not exist,
    // ERROR_BAD_FILE_TYPE (or ERROR_ACCESS_DENIED for a folder) when the file to replace is not a
    // regular file (GetRefusedPath then names it).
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
    // The chosen name whose file Create or Commit refused to replace because it is not a regular
    // file; empty when none was.
    const CString& GetRefusedPath() const { return m_refusedPath; }
    // After a Commit that succeeded: whether the folder's flush confirmed the new name on the disk.
    bool IsConfirmedOnDisk() const { return m_confirmedOnDisk; }
    // Whether a file was at the target when Create ran (the operator chose to replace it).
    bool ReplacesEarlierFile() const { return m_replacesEarlier; }

    // Flushes and closes the file, which stays under its temporary name until Commit, KeepAsPartial
    // or Discard. FALSE (and the file deleted) when the flush or the close failed; TRUE when it was
    // closed already.
    BOOL Close();
    // Closes the file (flushing it to the disk) and renames it over the target, which it replaces
    // with the replaced file's permissions and, where the process may set them, its owner and
    // group; then the folder is flushed. TRUE once the file has its name (IsConfirmedOnDisk says
    // whether the folder's flush confirmed it). FALSE when there is no file, the flush or close
    // failed (the file is then deleted), or the target may no longer be written, is no longer a
    // regular file or the rename failed (the whole file is then still held under its temporary
    // name, for KeepAsPartial or Discard).
    BOOL Commit();
    // Closes the file and moves it to the first partial name of the target that no file has
    // (PartialExportFileName), replacing nothing; then the folder is flushed. When no partial name
    // can be had (too long for the file system, or every one taken), the file is kept under its
    // temporary name: a whole file is never deleted here. partialPath receives the name it is kept
    // under. FALSE when there is no file or its close failed (the file is then deleted).
    BOOL KeepAsPartial(CString& partialPath);
    // Closes and deletes the temporary file; nothing when there is none.
    void Discard();

private:
    friend class CPendingExportFiles;
    // The checks Commit makes before the rename: the target may be written and is a regular file
    // (or none), and a target that had no file when Create ran still has none (CommitAll names such
    // a file without replacing anything). FALSE with the last error otherwise.
    BOOL CheckTarget(bool noneExpected);
    // Gives the closed file its name when no file has it, replacing nothing (as Commit otherwise).
    BOOL CommitWithoutReplacing();
    // Commit (replacing) or CommitWithoutReplacing.
    BOOL TakeName(bool replacing);
    // Moves a file that took its name back to its temporary name, held again. FALSE when it could
    // not be (it keeps its name then).
    BOOL TakeBack();

    CVFSHandle* m_handle = nullptr;
    CString m_finalPath;
    CString m_targetPath;
    CString m_temporaryPath;
    CString m_refusedPath;
    CString m_committedTemporaryPath; // after a Commit: the temporary name the file had
    bool m_confirmedOnDisk = false;
    bool m_replacesEarlier = false;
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

    // Gives every file its final name, so that an earlier file is replaced only when every file of
    // the export takes its name. First every target is checked (it may be written, is a regular
    // file or none, and a name that was free when its file was made is still free): when one is
    // not, nothing is renamed. Then the files that replace nothing are named (none replaced, each
    // can be moved back), and last the files that replace an earlier one (the name the operator
    // chose), the first added last. When a rename fails, the files named before it that replaced
    // nothing are moved back to their temporary names, and every whole file not named stays held
    // (for KeepAllAsPartial, or deleted with DiscardAll or this object); a file that could not be
    // moved back keeps its name and is listed by GetNamedOnFailure. FALSE then. GetNotes lists the
    // names refused and the names taken whose folder flush failed.
    BOOL CommitAll();
    // The notes of the last CommitAll (and of NoteRefused).
    const CExportFileNotes& GetNotes() const { return m_notes; }
    // Notes a chosen name that was not replaced because it is not a regular file.
    void NoteRefused(const CString& path);
    // The files of a failed CommitAll that kept their final names (they could not be moved back).
    const CStringArray& GetNamedOnFailure() const { return m_namedOnFailure; }
    // The files of a cancelled export: each moved to a partial name of its final name (see
    // CPendingExportFile::KeepAsPartial), or every one deleted when the export wrote nothing.
    // kept receives the names the files are kept under (with those a failed CommitAll left under
    // their final names); returns the number of files deleted.
    int KeepAllAsPartial(bool wroteAnything, CStringArray& kept);
    // Deletes every file.
    void DiscardAll();

private:
    std::vector<std::unique_ptr<CPendingExportFile>> m_files;
    CExportFileNotes m_notes;
    CStringArray m_namedOnFailure;
};
