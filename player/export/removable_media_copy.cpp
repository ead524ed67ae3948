/*
 * Offers to copy footage into the temporary folder when the first path lies on removable media,
 * and on success swaps the caller's paths for the copies. CopyFromRemovableMedia works only
 * through a CRemovableMediaOperations, so the file system and the message boxes can be replaced by
 * fakes. It asks the operator, then for each path makes a unique temporary file and renames it to
 * end in .mjp. It fills the source and target lists, checks free space and copies; on any failure
 * it deletes every target and its side file. CFileSystemMediaOperations does the real work with
 * Win32 calls and a progress popup whose Cancel button stops the copy.
 */
#include "platform/win32/sync.h"
#include "player/export/removable_media_copy.h"

#include "core/language_texts.h"
#include "core/progress_reporter.h"
#include "platform/ui/window_api.h"
#include "platform/win32/file_api.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/removable_drives.h"
#include "platform/win32/system_paths.h"
#include "player/app/footage_paths.h"

#include <cmath>
#include <cstdio>

namespace {

// Loads a language text by id and copies it into a std::string for the message boxes.
std::string Text(TextId id)
{
    return std::string(static_cast<LPCSTR>(LoadLangStringDefault(id)));
}

} // namespace

bool CCopyList::Add(const std::string& path)
{
    // Each path costs its length plus its own terminator, and m_bytes starts at 1 for the list's
    // final terminator: an empty list given a 10-character path uses 1 + 11 = 12 bytes. An empty
    // path is refused because in a double-null-terminated list it would end the list early.
    const size_t need = path.size() + 1;
    if (path.empty() || m_bytes + need > kCapacity) {
        return false;
    }
    m_paths.push_back(path);
    m_bytes += need;
    return true;
}

bool CopyFromRemovableMedia(std::vector<std::string>& paths, CRemovableMediaOperations& ops,
                            std::vector<std::string>& tempCopies)
{
    // Only the first path decides whether anything is offered or copied.
    if (paths.empty() || !ops.IsRemovableMedia(paths.front())) {
        return false;
    }
    if (ops.Ask(Text(TextId::CopyFromDiscQuestion), Text(TextId::CopyFromDiscCaption),
                MB_ICONQUESTION | MB_YESNO) != IDYES) {
        return false;
    }
    CCopyList from;
    CCopyList to;
    std::vector<std::string> sources;
    std::vector<std::string> targets;
    bool failed = false;
    for (const std::string& path : paths) {
        std::string temp;
        if (!ops.MakeTempFile(temp)) {
            ops.Ask(Text(TextId::TempFolderFull), Text(TextId::ErrorCaption), MB_ICONWARNING | MB_OK);
            failed = true;
            break;
        }
        // MoveFile does not replace an existing file, so a taken .mjp name fails the rename and
        // the empty temporary file is deleted instead.
        const std::string target = temp + ".mjp";
        if (!ops.RenameFile(temp, target)) {
            ops.DeleteFile(temp);
            failed = true;
            break;
        }
        // The target is recorded before the list check, so a target that was made but refused by a
        // full list is still deleted in the cleanup below.
        targets.push_back(target);
        sources.push_back(path);
        // Lists that would overflow fail the copy instead.
        if (!from.Add(path) || !to.Add(target)) {
            failed = true;
            break;
        }
        // The side file is listed only when it exists beside the source, and its copy's name is
        // derived from the target in the same way.
        const std::string side = SideFileOfCopy(path);
        if (!side.empty() && ops.FileExists(side)) {
            if (!from.Add(side) || !to.Add(SideFileOfCopy(target))) {
                failed = true;
                break;
            }
        }
    }
    if (!failed) {
        // Only the footage files are counted, not their side files: 300 MiB of footage with 100
        // MiB free reports (300 - 100) MiB, shown as 200 MB after rounding.
        ULONGLONG total = 0;
        for (const std::string& source : sources) {
            total += ops.FileSize(source);
        }
        const ULONGLONG free = ops.FreeBytes();
        if (total <= free) {
            failed = !ops.CopyFiles(from.Paths(), to.Paths());
        } else {
            const double missingMb = static_cast<double>(total - free) / 1048576.0;
            char text[256];
            std::snprintf(text, sizeof text, Text(TextId::NotEnoughSpace).c_str(), ops.TempDriveLetter(),
                          static_cast<int>(std::lround(missingMb)));
            ops.Ask(text, Text(TextId::NotEnoughSpaceCaption), MB_ICONWARNING | MB_OK);
            failed = true;
        }
    }
    if (failed) {
        ops.Ask(Text(TextId::FilesNotCopied), Text(TextId::FilesNotCopiedCaption), MB_ICONWARNING | MB_OK);
        // Every target that was made is deleted, whether or not it was copied, together with its
        // side file when one was written.
        for (const std::string& target : targets) {
            ops.DeleteFile(target);
            const std::string side = SideFileOfCopy(target);
            if (ops.FileExists(side)) {
                ops.DeleteFile(side);
            }
        }
        return false;
    }
    // On success the caller's list now names the copies, and the same names are appended to
    // tempCopies; the copies are not deleted here.
    paths = targets;
    tempCopies.insert(tempCopies.end(), targets.begin(), targets.end());
    return true;
}

// ---- On the file system ----

bool CFileSystemMediaOperations::IsRemovableMedia(const std::string& path)
{
    return platform::win32::IsOnRemovableMedia(path);
}

int CFileSystemMediaOperations::Ask(const std::string& text, const std::string& caption, UINT type)
{
    return MessageBoxA(m_owner, text.c_str(), caption.c_str(), type);
}

bool CFileSystemMediaOperations::MakeTempFile(std::string& path)
{
    char folder[MAX_PATH] = {};
    // A return of 0 means the call failed, and MAX_PATH or more means the buffer was too short for
    // the folder's name.
    const DWORD length = GetTempPathA(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    char name[MAX_PATH] = {};
    // With a unique number of 0, GetTempFileNameA creates the empty file itself with the "qrd"
    // prefix, so the name stays taken until it is renamed.
    if (GetTempFileNameA(folder, "qrd", 0, name) == 0) {
        return false;
    }
    path = name;
    return true;
}

bool CFileSystemMediaOperations::RenameFile(const std::string& from, const std::string& to)
{
    return MoveFileA(from.c_str(), to.c_str()) != FALSE;
}

bool CFileSystemMediaOperations::FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

ULONGLONG CFileSystemMediaOperations::FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    // The two 32-bit halves form the 64-bit size; a file whose attributes cannot be read counts as
    // 0 bytes.
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

ULONGLONG CFileSystemMediaOperations::FreeBytes()
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    ULARGE_INTEGER available{};
    // The bytes available to this user on the temporary folder's volume; 0 when the query fails.
    if (!GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) {
        return 0;
    }
    return available.QuadPart;
}

char CFileSystemMediaOperations::TempDriveLetter()
{
    return 'C';
}

bool CFileSystemMediaOperations::CopyFiles(const std::vector<std::string>& from,
                                           const std::vector<std::string>& to)
{
    // Lists of different lengths copy nothing.
    if (from.size() != to.size()) {
        return false;
    }
    ULONGLONG total = 0;
    for (const std::string& source : from) {
        total += FileSize(source);
    }
    // The progress in per-mille of the bytes, with a Cancel button; a cancelled copy fails.
    CProgressPopup progress(CWnd::FromHandle(m_owner), Text(TextId::CopyFromDiscCaption).c_str(), TRUE, TRUE,
                            static_cast<LPCSTR>(LoadLangStringDefault(TextId::Cancel)));
    progress.SetRange(0, 1000, 1);
    progress.Show();
    ULONGLONG done = 0;
    // One 1 MiB buffer serves every file in turn.
    std::vector<char> buffer(1 << 20);
    for (size_t i = 0; i < from.size(); ++i) {
        progress.SetText("%s", from[i].c_str());
        HANDLE in = CreateFileA(from[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (in == INVALID_HANDLE_VALUE) {
            return false;
        }
        // CREATE_ALWAYS overwrites whatever the target already holds, such as the empty file
        // renamed to .mjp earlier.
        HANDLE out = CreateFileA(to[i].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            CloseHandle(in);
            return false;
        }
        bool ok = true;
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
                ok = false;
                break;
            }
            if (read == 0) {
                break;
            }
            DWORD written = 0;
            if (!WriteFile(out, buffer.data(), read, &written, nullptr) || written != read) {
                ok = false;
                break;
            }
            done += read;
            // For example, 250 MiB done of 1000 MiB shows 250; a total of 0 shows 1000 at once.
            progress.SetPos(total ? static_cast<int>(done * 1000 / total) : 1000);
            // Messages are pumped after every block so that a press of Cancel is seen before the
            // next read.
            progress.PumpMessages(TRUE);
            if (progress.IsCancelled()) {
                ok = false;
                break;
            }
        }
        CloseHandle(in);
        CloseHandle(out);
        // A failure stops at this file; files already written stay for the caller to delete.
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The global scope operator reaches the Win32 function rather than this member, and its result is
// ignored.
void CFileSystemMediaOperations::DeleteFile(const std::string& path)
{
    ::DeleteFileA(path.c_str());
}
