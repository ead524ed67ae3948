#include "player/export/pending_export_file.h"

#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"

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

BOOL CPendingExportFile::Commit()
{
    if (m_handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const BOOL flushed = FlushFileBuffers(m_handle);
    const BOOL closed = CloseHandle(m_handle);
    m_handle = nullptr;
    if (!flushed || !closed || !MoveFileExA(m_temporaryPath, m_finalPath, MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        DeleteFile(m_temporaryPath);
        m_temporaryPath.Empty();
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
