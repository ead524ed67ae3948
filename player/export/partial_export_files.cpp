#include "player/export/partial_export_files.h"

#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"

#include <algorithm>

namespace {

constexpr int kPartialNameAttempts = 100;

constexpr const char* kPartialKeptText = "What was exported so far was kept in a partial file:";
constexpr const char* kPartialDeletedText = "The partly exported file was deleted.";

} // namespace

CString PartialExportFileName(const CString& path, int attempt)
{
    const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
    const int dot = path.ReverseFind('.');
    const int cut = dot > slash ? dot : path.GetLength();
    CString name;
    if (attempt == 1) {
        name.Format("%s (partial)%s", path.Left(cut).GetString(), path.Mid(cut).GetString());
    } else {
        name.Format("%s (partial %d)%s", path.Left(cut).GetString(), attempt, path.Mid(cut).GetString());
    }
    return name;
}

bool MoveToPartialExportFileName(const CString& file, const CString& namedAfter, CString& partial)
{
    partial.Empty();
    for (int attempt = 1; attempt <= kPartialNameAttempts; ++attempt) {
        const CString candidate = PartialExportFileName(namedAfter, attempt);
        if (MoveFileExA(file, candidate, 0)) {
            partial = candidate;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

CString DescribePartialExportFiles(const CStringArray& kept, int deleted)
{
    CString text;
    if (kept.GetSize() > 0) {
        text += "\n\n";
        text += kPartialKeptText;
        for (INT_PTR i = 0; i < kept.GetSize(); ++i) {
            text += "\n";
            text += kept[i];
        }
    } else if (deleted > 0) {
        text += "\n\n";
        text += kPartialDeletedText;
    }
    return text;
}
