#include "player/export/pending_export_file.h"

#include "platform/win32/durable_file.h"
#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"

#include <string>
#include <utility>

namespace {

// Enough attempts for any number of exports running side by side into one folder.
constexpr int kMaxTemporaryNames = 10000;

} // namespace

CPendingExportFile::~CPendingExportFile()
{
    Discard();
}

BOOL CPendingExportFile::Create(LPCSTR finalPath)
{
    Discard();
    m_refusedPath.Empty();
    m_confirmedOnDisk = false;
    if (finalPath == nullptr || finalPath[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The file the export replaces: the chosen one, or the file a link of that name points to
    // (the link stays). A file the operator's process may not write is not replaced, nor anything
    // that is not a regular file.
    std::string target;
    if (!ResolveWriteTarget(finalPath, target)) {
        return FALSE;
    }
    if (!MayReplaceFile(target.c_str())) {
        m_refusedPath = finalPath;
        return FALSE;
    }
    if (!MayWriteFile(target.c_str())) {
        return FALSE;
    }
    m_replacesEarlier = GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    for (int n = 1; n <= kMaxTemporaryNames; ++n) {
        // Beside the file it replaces: the rename stays within one file system.
        CString candidate;
        candidate.Format("%s.part%d", target.c_str(), n);
        // CREATE_NEW: an existing file (another export's, or the operator's) is never reused.
        CVFSHandle* handle = CreateFile(candidate, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != nullptr && handle != reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE)) {
            m_handle = handle;
            m_finalPath = finalPath;
            m_targetPath = target.c_str();
            m_temporaryPath = candidate;
            return TRUE;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return FALSE;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
}

BOOL CPendingExportFile::Close()
{
    if (m_handle == nullptr) {
        return TRUE;
    }
    const BOOL flushed = FlushFileBuffers(m_handle);
    const BOOL closed = CloseHandle(m_handle);
    m_handle = nullptr;
    if (!flushed || !closed) {
        const DWORD error = GetLastError();
        Discard();
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CPendingExportFile::CheckTarget(bool noneExpected)
{
    m_refusedPath.Empty();
    if (!MayReplaceFile(m_targetPath)) {
        m_refusedPath = m_finalPath;
        return FALSE;
    }
    // The file to replace may have been made read-only while the export ran.
    if (!MayWriteFile(m_targetPath)) {
        return FALSE;
    }
    if (noneExpected && GetFileAttributesA(m_targetPath) != INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    return TRUE;
}

BOOL CPendingExportFile::Commit()
{
    return TakeName(true);
}

BOOL CPendingExportFile::CommitWithoutReplacing()
{
    return TakeName(false);
}

BOOL CPendingExportFile::TakeName(bool replacing)
{
    if (!HasFile()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Close flushes the file to the disk: its bytes are there before it takes the name.
    if (!Close()) {
        return FALSE;
    }
    m_confirmedOnDisk = false;
    BOOL flushed = FALSE;
    if (!CheckTarget(!replacing) || !(replacing ? ReplaceFileDurably(m_temporaryPath, m_targetPath, &flushed)
                                                : NameFileDurably(m_temporaryPath, m_targetPath, &flushed))) {
        return FALSE; // a whole file that did not take its name: still held
    }
    m_confirmedOnDisk = flushed != FALSE;
    m_committedTemporaryPath = m_temporaryPath;
    m_temporaryPath.Empty();
    return TRUE;
}

BOOL CPendingExportFile::TakeBack()
{
    if (HasFile() || m_committedTemporaryPath.IsEmpty() ||
        !NameFileDurably(m_targetPath, m_committedTemporaryPath)) {
        return FALSE;
    }
    m_temporaryPath = m_committedTemporaryPath;
    m_committedTemporaryPath.Empty();
    return TRUE;
}

BOOL CPendingExportFile::KeepAsPartial(CString& partialPath)
{
    partialPath.Empty();
    if (!HasFile()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!Close()) {
        return FALSE;
    }
    // Beside the file it would have replaced, where the temporary file is. When no partial name
    // can be had, the temporary name is kept: it ends in ".part<n>", so it is never taken for a
    // complete export either, and the work is not lost.
    CString partial;
    if (MoveToPartialExportFileName(m_temporaryPath, m_targetPath, partial)) {
        partialPath = partial;
    } else {
        partialPath = m_temporaryPath;
    }
    m_temporaryPath.Empty();
    FlushFolderOf(partialPath);
    return TRUE;
}

void CPendingExportFile::Discard()
{
    if (m_handle != nullptr) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
    if (!m_temporaryPath.IsEmpty()) {
        DeleteFile(m_temporaryPath);
        m_temporaryPath.Empty();
    }
}

CPendingExportFiles::~CPendingExportFiles()
{
    DiscardAll();
}

CPendingExportFiles& CPendingExportFiles::operator=(CPendingExportFiles&& other) noexcept
{
    if (this != &other) {
        DiscardAll();
        m_files = std::move(other.m_files);
        m_notes = std::move(other.m_notes);
        m_namedOnFailure = std::move(other.m_namedOnFailure);
    }
    return *this;
}

void CPendingExportFiles::Add(std::unique_ptr<CPendingExportFile> file)
{
    if (file != nullptr && file->HasFile()) {
        m_files.push_back(std::move(file));
    }
}

CStringArray CPendingExportFiles::GetFinalPaths() const
{
    CStringArray paths;
    for (const auto& file : m_files) {
        paths.Add(file->GetFinalPath());
    }
    return paths;
}

void CPendingExportFiles::NoteRefused(const CString& path)
{
    m_notes.refused.Add(path);
}

BOOL CPendingExportFiles::CommitAll()
{
    m_namedOnFailure.RemoveAll();
    // Every target first: a name that cannot be taken is found before any file is renamed.
    for (const auto& file : m_files) {
        if (!file->Close() || !file->CheckTarget(!file->ReplacesEarlierFile())) {
            if (!file->GetRefusedPath().IsEmpty()) {
                m_notes.refused.Add(file->GetRefusedPath());
            }
            std::erase_if(m_files, [](const auto& held) { return !held->HasFile(); });
            return FALSE;
        }
    }
    // The order of the renames: those that replace nothing (each can be undone) from the last file
    // added, then those that replace an earlier file, the first file added (the chosen name) last.
    std::vector<CPendingExportFile*> order;
    for (size_t i = m_files.size(); i-- > 0;) {
        if (!m_files[i]->ReplacesEarlierFile()) {
            order.push_back(m_files[i].get());
        }
    }
    for (size_t i = m_files.size(); i-- > 0;) {
        if (m_files[i]->ReplacesEarlierFile()) {
            order.push_back(m_files[i].get());
        }
    }
    std::vector<CPendingExportFile*> named;
    for (CPendingExportFile* file : order) {
        const BOOL committed = file->ReplacesEarlierFile() ? file->Commit() : file->CommitWithoutReplacing();
        if (!committed) {
            const DWORD error = GetLastError();
            if (!file->GetRefusedPath().IsEmpty()) {
                m_notes.refused.Add(file->GetRefusedPath());
            }
            // The files named so far go back to their temporary names, to be kept with the rest;
            // one that cannot keeps its name, and the operator is told so.
            for (auto it = named.rbegin(); it != named.rend(); ++it) {
                CPendingExportFile* back = *it;
                if (!back->ReplacesEarlierFile() && back->TakeBack()) {
                    continue;
                }
                m_namedOnFailure.Add(back->GetTargetPath());
                if (!back->IsConfirmedOnDisk()) {
                    m_notes.unconfirmed.Add(back->GetTargetPath());
                }
            }
            std::erase_if(m_files, [](const auto& held) { return !held->HasFile(); });
            SetLastError(error);
            return FALSE;
        }
        named.push_back(file);
    }
    for (const auto& file : m_files) {
        if (!file->IsConfirmedOnDisk()) {
            m_notes.unconfirmed.Add(file->GetTargetPath());
        }
    }
    m_files.clear();
    return TRUE;
}

int CPendingExportFiles::KeepAllAsPartial(bool wroteAnything, CStringArray& kept)
{
    kept.RemoveAll();
    // Files a failed CommitAll could not move back are kept under their names.
    kept.Append(m_namedOnFailure);
    m_namedOnFailure.RemoveAll();
    int deleted = 0;
    for (auto& file : m_files) {
        CString partial;
        if (wroteAnything && file->KeepAsPartial(partial)) {
            kept.Add(partial);
        } else {
            file->Discard();
            ++deleted;
        }
    }
    m_files.clear();
    return deleted;
}

void CPendingExportFiles::DiscardAll()
{
    for (auto& file : m_files) {
        file->Discard();
    }
    m_files.clear();
}
