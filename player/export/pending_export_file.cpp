#include "player/export/pending_export_file.h"

#include "player/export/partial_export_files.h"

#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"

#include <functional>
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
    for (int n = 1; n <= kMaxTemporaryNames; ++n) {
        CString candidate;
        candidate.Format("%s.part%d", finalPath, n);
        // CREATE_NEW: an existing file (another export's, or the operator's) is never reused.
        CVFSHandle* handle = CreateFile(candidate, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != nullptr && handle != reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE)) {
            m_handle = handle;
            m_finalPath = finalPath;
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
    return CloseAndMove(
        [this] { return MoveFileExA(m_temporaryPath, m_finalPath, MOVEFILE_REPLACE_EXISTING); });
}

BOOL CPendingExportFile::KeepAsPartial(CString& partialPath)
{
    partialPath.Empty();
    return CloseAndMove(
        [&] { return MoveToPartialExportFileName(m_temporaryPath, m_finalPath, partialPath); });
}

BOOL CPendingExportFile::CloseAndMove(const std::function<bool()>& move)
{
    if (!HasFile()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!Close()) {
        return FALSE;
    }
    if (!move()) {
        const DWORD error = GetLastError();
        Discard();
        SetLastError(error);
        return FALSE;
    }
    m_temporaryPath.Empty();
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
    BOOL ok = TRUE;
    for (auto file = m_files.rbegin(); file != m_files.rend(); ++file) {
        if (!ok) {
            (*file)->Discard();
        } else if (!(*file)->Commit()) {
            ok = FALSE;
        }
    }
    m_files.clear();
    return ok;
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
