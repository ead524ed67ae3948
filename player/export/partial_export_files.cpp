/*
 * Builds the names and operator texts for the files an export leaves behind. PartialExportFileName
 * derives a partial name from a path, MoveToPartialExportFileName tries those names in turn
 * without replacing any file, and the two Describe functions turn kept partial files and
 * CExportFileNotes into paragraphs to append to a message, each one starting with a blank line.
 */
#include "player/export/partial_export_files.h"

#include "platform/win32/durable_file.h"
#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <string>

namespace {

constexpr int kPartialNameAttempts = 100;

constexpr const char* kPartialKeptText = "What was exported so far was kept in a partial file:";
constexpr const char* kPartialDeletedText = "The partly exported file was deleted.";
constexpr const char* kNotRegularFileText =
    "The export did not replace %s: it is not a regular file (it is a "
    "folder, a device, a pipe or a socket), and it was left as it was.";
constexpr const char* kLinkedFileText = "%s (a link to %s)";
constexpr const char* kUnconfirmedText = "The export was written and replaced the file, but the system could "
                                         "not confirm that it is on the disk:";

} // namespace

CString PartialExportFileName(const CString& path, int attempt)
{
    const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
    const int dot = path.ReverseFind('.');
    // A dot counts as an extension only after the last separator. So "C:\a.b\clip" is cut at its
    // end and gives "C:\a.b\clip (partial)", while "clip.exp" on attempt 2 gives "clip (partial
    // 2).exp".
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
        // With flags 0 the move never replaces an existing file. A taken name fails with one of
        // the two "exists" errors, and the next attempt is tried; any other error ends the search
        // at once.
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
    // Kept files are listed whenever there are any; deleted files are mentioned only when none
    // were kept.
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

CString DescribeExportFileNotes(const CExportFileNotes& notes)
{
    CString text;
    for (INT_PTR i = 0; i < notes.refused.GetSize(); ++i) {
        const CString& chosen = notes.refused[i];
        CString named = chosen;
        std::string target;
        // A name whose write target resolves to a different path is shown with that target; when
        // resolution fails, the name is shown as chosen.
        if (ResolveWriteTarget(chosen, target) && target != chosen.GetString()) {
            named.Format(kLinkedFileText, chosen.GetString(), target.c_str());
        }
        CString line;
        line.Format(kNotRegularFileText, named.GetString());
        text += "\n\n";
        text += line;
    }
    if (notes.unconfirmed.GetSize() > 0) {
        text += "\n\n";
        text += kUnconfirmedText;
        for (INT_PTR i = 0; i < notes.unconfirmed.GetSize(); ++i) {
            text += "\n";
            text += notes.unconfirmed[i];
        }
    }
    return text;
}

void CExportFileNotes::Append(const CExportFileNotes& other)
{
    refused.Append(other.refused);
    unconfirmed.Append(other.unconfirmed);
}

void CExportFileNotes::Clear()
{
    refused.RemoveAll();
    unconfirmed.RemoveAll();
}
