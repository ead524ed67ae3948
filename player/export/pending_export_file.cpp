#include "player/export/pending_export_file.h"

#include "player/export/partial_export_files.h"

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
    if (finalPath == nullptr || finalPath[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The file the export replaces: the chosen one, or the file a link of that name points to
    // (the link stays). A file the operator's process may not write is not replaced.
    std::string target;
    if (!ResolveWriteTarget(finalPath, target) || !MayWriteFile(target.c_str())) {
        return FALSE;
    }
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

BOOL CPendingExportFile::Commit()
{
    if (!HasFile()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Close flushes the file to the disk: its bytes are there before it takes the name.
    if (!Close()) {
        return FALSE;
    }
    // The file to replace may have been made read-only while the export ran.
    if (!MayWriteFile(m_targetPath) || !ReplaceFileDurably(m_temporaryPath, m_targetPath)) {
        if (GetFileAttributesA(m_temporaryPath) == INVALID_FILE_ATTRIBUTES) {
            m_temporaryPath.Empty(); // renamed after all (the folder's flush failed)
        }
        return FALSE; // a whole file that did not take its name: still held
    }
    m_temporaryPath.Empty();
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
    // Beside the file it would have replaced, where the temporary file is.
    if (!MoveToPartialExportFileName(m_temporaryPath, m_targetPath, partialPath)) {
        const DWORD error = GetLastError();
        Discard();
        SetLastError(error);
        return FALSE;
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

BOOL CPendingExportFiles::CommitAll()
{
    while (!m_files.empty()) {
        if (!m_files.back()->Commit()) {
            // What was not named stays held: a whole file is the operator's to keep.
            std::erase_if(m_files, [](const auto& file) { return !file->HasFile(); });
            return FALSE;
        }
        m_files.pop_back();
    }
    return TRUE;
}

int CPendingExportFiles::KeepAllAsPartial(bool wroteAnything, CStringArray& kept)
{
    kept.RemoveAll();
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
