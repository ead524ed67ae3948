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

int SetAsidePartialExportFiles(const CStringArray& paths, bool wroteAnything, CStringArray& kept)
{
    kept.RemoveAll();
    int deleted = 0;
    for (INT_PTR i = 0; i < paths.GetSize(); ++i) {
        const CString& path = paths[i];
        if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
            continue; // an output that failed is gone already
        }
        bool moved = false;
        for (int attempt = 1; wroteAnything && !moved && attempt <= kPartialNameAttempts; ++attempt) {
            const CString partial = PartialExportFileName(path, attempt);
            if (MoveFileExA(path, partial, 0)) {
                kept.Add(partial);
                moved = true;
            } else if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
                break;
            }
        }
        if (!moved) {
            DeleteFileA(path);
            ++deleted;
        }
    }
    return deleted;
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
