#include "platform/ui/common_dialogs.h"

#include "platform/ui/controls_internal.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path_map.h"

#include <QFileDialog>

#include <cstdlib>
#include <cstring>
#include <mutex>

// A one-item list: path holds cb bytes, and SHBrowseForFolderA leaves a zero cb after it to end
// the list.
struct _ITEMIDLIST {
    USHORT cb; // the size of the path record that follows, terminator included
    char path[1];
};

namespace platform::ui {
namespace {

// Kept per thread, so one thread's dialog does not change what CommDlgExtendedError reports on
// another; each file dialog resets it at its start.
thread_local DWORD g_dialogError = 0;

constexpr const char* kStandInClass = "ReeloCommonDialogStandIn";

// The stand-in's text is the dialog's field; the folder browser's callback preselects through it.
LRESULT CALLBACK StandInProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A nonzero wParam means lParam is a path string; zero means it is an item list that is turned
    // into a path first.
    if (message == BFFM_SETSELECTIONA) {
        if (wParam != 0) {
            // Stored as the window text, which Field reads back as the preselected folder.
            DefWindowProcA(hwnd, WM_SETTEXT, 0, lParam);
        } else {
            char path[MAX_PATH] = {};
            if (SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path)) {
                DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path));
            }
        }
        return TRUE;
    }
    // Accepted and ignored.
    if (message == BFFM_ENABLEOK) {
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A hidden window standing for the dialog while the responder or the Qt dialog runs.
class StandIn {
public:
    StandIn(const std::string& title, const std::string& field)
    {
        static std::once_flag once;
        std::call_once(once, [] { RegisterWindowClass(kStandInClass, {nullptr, StandInProc}); });
        m_hwnd = CreateWindowExA(0, kStandInClass, title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
        if (m_hwnd != nullptr) {
            // Set through DefWindowProcA, so the field is stored as the window text without
            // passing through StandInProc.
            DefWindowProcA(m_hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(field.c_str()));
        }
    }
    ~StandIn()
    {
        if (m_hwnd != nullptr) {
            DestroyWindow(m_hwnd);
        }
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    HWND Handle() const { return m_hwnd; }
    // Empty when the window could not be created.
    std::string Field() const { return m_hwnd != nullptr ? controls::RecordText(m_hwnd) : std::string(); }

private:
    HWND m_hwnd = nullptr;
};

// The folder part of a path and its last component (either separator).
size_t LastSeparator(const std::string& path)
{
    return path.find_last_of("\\/");
}

std::string FolderOf(const std::string& path)
{
    // For example, "C:\d\a.txt" gives "C:\d", "C:\a.txt" gives "C:\", and "a.txt" gives an empty
    // folder.
    const size_t at = LastSeparator(path);
    if (at == std::string::npos) {
        return std::string();
    }
    // Keep the root's separator ("C:\", "/").
    if (at == 0 || (at == 2 && path.size() > 1 && path[1] == ':')) {
        return path.substr(0, at + 1);
    }
    return path.substr(0, at);
}

std::string NameOf(const std::string& path)
{
    const size_t at = LastSeparator(path);
    // A path without a separator is all name; a path ending in a separator has an empty name.
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string NativeFolder(const std::string& programPath)
{
    if (programPath.empty()) {
        return std::string();
    }
    std::string native;
    // Lexical mapping only; a path that cannot be mapped gives an empty folder, leaving the Qt
    // dialog without a start folder.
    if (!win32::MapPath(programPath.c_str(), native, win32::kMapPathLexical)) {
        return std::string();
    }
    return native;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // The <= lets a text ending in a newline be scanned once more; empty lines are dropped, so
    // "a\r\nb\n" gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// The NUL-separated filter of OPENFILENAME as a list of (name, pattern) text pairs.
std::vector<std::pair<std::string, std::string>> FilterPairs(LPCSTR filter)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (filter == nullptr) {
        return pairs;
    }
    const char* at = filter;
    // The list ends at an empty name, and a name with no pattern after it is dropped.
    while (*at != '\0') {
        std::string name = at;
        at += name.size() + 1;
        if (*at == '\0') {
            break;
        }
        std::string pattern = at;
        at += pattern.size() + 1;
        pairs.emplace_back(std::move(name), std::move(pattern));
    }
    return pairs;
}

std::string QtFilter(const std::string& name, const std::string& patterns)
{
    std::string shown = name;
    // A name that already lists its patterns in parentheses gets them in Qt's form instead.
    const size_t open = shown.rfind('(');
    if (open != std::string::npos && shown.back() == ')') {
        shown = shown.substr(0, open);
        while (!shown.empty() && shown.back() == ' ') {
            shown.pop_back();
        }
    }
    std::string list;
    auto add = [&](const std::string& pattern) {
        // A pattern is skipped when its text already occurs anywhere in the list, except "*".
        if (list.find(pattern) == std::string::npos || pattern == "*") {
            if (!list.empty()) {
                list += ' ';
            }
            list += pattern;
        }
    };
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos) {
            end = patterns.size();
        }
        std::string pattern = patterns.substr(start, end - start);
        while (!pattern.empty() && pattern.front() == ' ') {
            pattern.erase(pattern.begin());
        }
        while (!pattern.empty() && pattern.back() == ' ') {
            pattern.pop_back();
        }
        if (pattern == "*.*") {
            pattern = "*"; // every file, with or without an extension
        }
        if (!pattern.empty()) {
            // Each pattern is listed in both lower and upper case, so that names in either case
            // match where the file system compares them with case.
            std::string lower = pattern;
            std::string upper = pattern;
            for (char& ch : lower) {
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            for (char& ch : upper) {
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            }
            add(lower);
            if (upper != lower) {
                add(upper);
            }
        }
        start = end + 1;
    }
    if (list.empty()) {
        list = "*";
    }
    // For example, "Bitmaps (*.bmp)" with "*.bmp;*.*" gives "Bitmaps (*.bmp *.BMP *)".
    return (shown.empty() ? list : shown) + " (" + list + ")";
}

bool HasExtension(const std::string& path)
{
    const std::string name = NameOf(path);
    const size_t dot = name.rfind('.');
    // A leading dot, as in ".profile", is not an extension.
    return dot != std::string::npos && dot != 0;
}

// Writes the chosen paths into the caller's buffer in the OPENFILENAME form.
bool StoreResult(LPOPENFILENAMEA ofn, const std::vector<std::string>& paths)
{
    std::string block;
    WORD nameOffset = 0;
    // One path is stored whole; several become the folder followed by each name, so "C:\d\a" and
    // "C:\d\b" give "C:\d", "a", "b", each ending in a zero, with nFileOffset 5.
    if (paths.size() == 1) {
        block = paths[0];
        block.push_back('\0');
        // The name's offset is the path length less the name length: "C:\d\a.txt" is 10 long with
        // the 5-character name "a.txt", giving 5.
        nameOffset = static_cast<WORD>(std::min<size_t>(0xFFFF, block.size() - 1 - NameOf(paths[0]).size()));
    } else {
        const std::string folder = FolderOf(paths[0]);
        block = folder;
        block.push_back('\0');
        nameOffset = static_cast<WORD>(std::min<size_t>(0xFFFF, block.size()));
        for (const std::string& path : paths) {
            // Every name must share the first path's folder, since the layout has room for only
            // one folder.
            if (FolderOf(path) != folder) {
                g_dialogError = FNERR_INVALIDFILENAME;
                return false;
            }
            block += NameOf(path);
            block.push_back('\0');
        }
    }
    // This extra zero ends the list.
    block.push_back('\0');
    if (ofn->lpstrFile == nullptr || block.size() > ofn->nMaxFile) {
        // Windows reports the size needed in the buffer's first two bytes.
        if (ofn->lpstrFile != nullptr && ofn->nMaxFile >= 2) {
            const WORD needed = static_cast<WORD>(std::min<size_t>(0xFFFF, block.size()));
            std::memcpy(ofn->lpstrFile, &needed, sizeof(needed));
        }
        g_dialogError = FNERR_BUFFERTOOSMALL;
        return false;
    }
    std::memcpy(ofn->lpstrFile, block.data(), block.size());
    ofn->nFileOffset = nameOffset;
    // nFileExtension is set only for one path, to the character after the name's last dot: 5 + 1 +
    // 1 = 7 for "C:\d\a.txt".
    const std::string first = paths.size() == 1 ? paths[0] : NameOf(paths[0]);
    const std::string name = NameOf(first);
    const size_t dot = name.rfind('.');
    ofn->nFileExtension =
        paths.size() == 1 && dot != std::string::npos ? static_cast<WORD>(nameOffset + dot + 1) : 0;
    if (ofn->lpstrFileTitle != nullptr && ofn->nMaxFileTitle > 0) {
        // The title is the name of the first chosen path.
        controls::CopyText(NameOf(paths[0]), ofn->lpstrFileTitle, static_cast<int>(ofn->nMaxFileTitle));
    }
    return true;
}

BOOL RunFileDialog(LPOPENFILENAMEA ofn, bool save)
{
    g_dialogError = 0;
    // A missing or zero-sized file buffer fails before any dialog is shown.
    if (ofn == nullptr || ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
        g_dialogError = CDERR_INITIALIZATION;
        return FALSE;
    }
    // Multiple selection is honoured only by open dialogs.
    const bool multiple = !save && (ofn->Flags & OFN_ALLOWMULTISELECT) != 0;
    // strnlen keeps the read within nMaxFile even when the buffer holds no zero.
    const std::string initial(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    // An explicit initial folder takes precedence over the folder of the initial file name.
    std::string folder = ofn->lpstrInitialDir != nullptr ? ofn->lpstrInitialDir : FolderOf(initial);
    const std::string initialName = NameOf(initial);
    const std::string title = ofn->lpstrTitle != nullptr ? ofn->lpstrTitle : (save ? "Save As" : "Open");
    std::string defExt = ofn->lpstrDefExt != nullptr ? ofn->lpstrDefExt : "";
    // A leading dot is dropped so that the dot is not doubled when the extension is appended.
    if (!defExt.empty() && defExt.front() == '.') {
        defExt.erase(defExt.begin());
    }
    const auto pairs = FilterPairs(ofn->lpstrFilter);

    std::vector<std::string> chosen;
    int filterIndex = static_cast<int>(ofn->nFilterIndex);
    StandIn standIn(title, initial);
    bool answered = false;
    const int answer = detail::AskResponder(&answered, 1, standIn.Handle(), std::string(), title,
                                            save ? kFileSaveRequest : kFileOpenRequest);
    if (answered) {
        if (answer != IDOK) {
            return FALSE;
        }
        chosen = SplitLines(standIn.Field());
        // A single-selection dialog keeps only the first line.
        if (!multiple && chosen.size() > 1) {
            chosen.resize(1);
        }
        // Only the responder's answer gets the default extension here; the Qt dialog receives it
        // as its default suffix instead.
        if (save && !defExt.empty() && chosen.size() == 1 && !HasExtension(chosen[0])) {
            chosen[0] += "." + defExt;
        }
    } else {
        // Qt widgets may only be shown on the GUI thread; anywhere else the call fails with
        // CDERR_DIALOGFAILURE.
        if (!detail::IsGuiThread()) {
            g_dialogError = CDERR_DIALOGFAILURE;
            return FALSE;
        }
        QFileDialog dialog(WidgetFromHandle(ofn->hwndOwner), controls::FromAnsi(title.c_str()),
                           controls::FromAnsi(NativeFolder(folder).c_str()));
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save       ? QFileDialog::AnyFile
                           : multiple ? QFileDialog::ExistingFiles
                                      : QFileDialog::ExistingFile);
        QStringList filters;
        for (const auto& [name, pattern] : pairs) {
            filters << controls::FromAnsi(QtFilter(name, pattern).c_str());
        }
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            // nFilterIndex is 1-based; a value out of range leaves the filter Qt chose.
            if (filterIndex >= 1 && filterIndex <= filters.size()) {
                dialog.selectNameFilter(filters[filterIndex - 1]);
            }
        }
        if (!defExt.empty()) {
            dialog.setDefaultSuffix(controls::FromAnsi(defExt.c_str()));
        }
        // Windows asks before overwriting only when OFN_OVERWRITEPROMPT is set, so Qt's prompt is
        // switched off without it.
        if ((ofn->Flags & OFN_OVERWRITEPROMPT) == 0) {
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        }
        if (!initialName.empty()) {
            dialog.selectFile(controls::FromAnsi(initialName.c_str()));
        }
        if (dialog.exec() != QDialog::Accepted) {
            return FALSE;
        }
        for (const QString& file : dialog.selectedFiles()) {
            // Qt's native paths are turned back into Windows form.
            chosen.push_back(win32::ToWindowsPath(controls::ToAnsi(file)));
        }
        // The filter is found by its text, which is the same QtFilter string set above; -1 keeps
        // the caller's index.
        const int selectedFilter = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
        if (selectedFilter >= 0) {
            filterIndex = selectedFilter + 1;
        }
    }
    // An empty answer counts as a cancel, with no error set.
    if (chosen.empty()) {
        return FALSE;
    }
    if (!StoreResult(ofn, chosen)) {
        return FALSE;
    }
    // A negative index from the caller is clamped to zero.
    ofn->nFilterIndex = static_cast<DWORD>(std::max(0, filterIndex));
    return TRUE;
}

} // namespace

// Splits fields at separator ('\0' means already split) and appends two zeros to end the list;
// "Text (*.txt)|*.txt||" with '|' gives "Text (*.txt *.TXT)".
std::vector<std::string> ConvertFileFilter(const std::string& filter, char separator)
{
    std::string nulForm = filter;
    if (separator != '\0') {
        for (char& ch : nulForm) {
            if (ch == separator) {
                ch = '\0';
            }
        }
    }
    nulForm.push_back('\0');
    nulForm.push_back('\0');
    std::vector<std::string> result;
    for (const auto& [name, pattern] : FilterPairs(nulForm.c_str())) {
        result.push_back(QtFilter(name, pattern));
    }
    return result;
}

} // namespace platform::ui

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn)
{
    return platform::ui::RunFileDialog(ofn, false);
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn)
{
    return platform::ui::RunFileDialog(ofn, true);
}

// Reports the calling thread's last file-dialog failure, which is zero after a success or a
// cancel.
DWORD CommDlgExtendedError()
{
    return platform::ui::g_dialogError;
}

// Plain malloc, so CoTaskMemFree and ILFree release the same blocks, SHBrowseForFolderA's list
// among them.
void* CoTaskMemAlloc(SIZE_T size)
{
    return std::malloc(size);
}

void CoTaskMemFree(void* block)
{
    std::free(block);
}

void ILFree(LPITEMIDLIST pidl)
{
    std::free(pidl);
}

BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE pidl, LPSTR pszPath)
{
    if (pszPath == nullptr) {
        return FALSE;
    }
    // Emptied first, so that every failure after this point leaves an empty string.
    pszPath[0] = '\0';
    if (pidl == nullptr || pidl->cb < 1) {
        return FALSE;
    }
    const size_t length = strnlen(pidl->path, pidl->cb);
    // cb counts the path and its zero; the zero must lie inside those cb bytes, and the path must
    // fit in MAX_PATH.
    if (length >= MAX_PATH || length == pidl->cb) {
        return FALSE;
    }
    std::memcpy(pszPath, pidl->path, length + 1);
    return TRUE;
}

PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA lpbi)
{
    using namespace platform::ui;
    if (lpbi == nullptr) {
        return nullptr;
    }
    const std::string title = lpbi->lpszTitle != nullptr ? lpbi->lpszTitle : "";
    StandIn standIn(title, std::string());
    if (lpbi->lpfn != nullptr && standIn.Handle() != nullptr) {
        lpbi->lpfn(standIn.Handle(), BFFM_INITIALIZED, 0, lpbi->lParam);
    }
    std::string folder;
    bool answered = false;
    const int answer =
        detail::AskResponder(&answered, 1, standIn.Handle(), std::string(), title, kFolderBrowserRequest);
    if (answered) {
        if (answer != IDOK) {
            return nullptr;
        }
        folder = standIn.Field();
    } else {
        if (!detail::IsGuiThread()) {
            return nullptr;
        }
        // Starts at the folder the callback preselected, if any.
        const QString start = controls::FromAnsi(NativeFolder(standIn.Field()).c_str());
        const QString picked = QFileDialog::getExistingDirectory(WidgetFromHandle(lpbi->hwndOwner),
                                                                 controls::FromAnsi(title.c_str()), start);
        if (picked.isEmpty()) {
            return nullptr;
        }
        folder = platform::win32::ToWindowsPath(controls::ToAnsi(picked));
    }
    if (folder.empty()) {
        return nullptr;
    }
    if (lpbi->pszDisplayName != nullptr) {
        std::string name = NameOf(folder);
        // The display name is the folder's last component, or the whole folder when it ends in a
        // separator, as "C:\" does.
        controls::CopyText(name.empty() ? folder : name, lpbi->pszDisplayName, MAX_PATH);
    }
    const size_t record = folder.size() + 1;
    // Caps the record so that cb and the allocation stay within a USHORT.
    if (record > 0xFFF0) {
        return nullptr;
    }
    // One item holding the path, then the empty item that ends a list.
    auto* list = static_cast<_ITEMIDLIST*>(std::calloc(1, sizeof(USHORT) + record + sizeof(USHORT)));
    if (list == nullptr) {
        return nullptr;
    }
    list->cb = static_cast<USHORT>(record);
    // Copies the terminating zero too; calloc has already zeroed the closing cb.
    std::memcpy(list->path, folder.c_str(), record);
    return list;
}

BOOL PathRemoveFileSpecA(LPSTR pszPath)
{
    // A null or empty path has nothing to remove.
    if (pszPath == nullptr || pszPath[0] == '\0') {
        return FALSE;
    }
    std::string path = pszPath;
    const size_t at = path.find_last_of("\\/");
    std::string result;
    if (at == std::string::npos) {
        // "C:name" keeps its drive; a bare name goes.
        result = path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
    } else if (at == 0 || (at == 1 && (path[0] == '\\' || path[0] == '/'))) {
        result = path.substr(0, at + 1); // "\a" -> "\", "/a" -> "/", "\\a" stays a UNC root
    } else if (at == 2 && path[1] == ':') {
        result = path.substr(0, 3); // "C:\a" -> "C:\"
    } else {
        result = path.substr(0, at);
    }
    // FALSE when nothing changed, as for "C:\" or "\".
    if (result == path) {
        return FALSE;
    }
    std::memcpy(pszPath, result.c_str(), result.size() + 1);
    return TRUE;
}

// CFileDialog

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd, DWORD, BOOL)
    : m_open(bOpenFileDialog), m_file(MAX_PATH, '\0'), m_parent(pParentWnd)
{
    // The converted filter is kept in m_filter, which m_ofn.lpstrFilter points into, so m_filter
    // must not change afterwards.
    if (lpszFilter != nullptr) {
        // "Name|pattern|...||": every '|' ends a text.
        m_filter = lpszFilter;
        for (char& ch : m_filter) {
            if (ch == '|') {
                ch = '\0';
            }
        }
        m_filter.push_back('\0');
        m_filter.push_back('\0');
    }
    if (lpszDefExt != nullptr) {
        m_defExt = lpszDefExt;
    }
    if (lpszFileName != nullptr) {
        // m_file is the MAX_PATH buffer that m_ofn.lpstrFile points into and that the dialog
        // writes its result to.
        platform::ui::controls::CopyText(lpszFileName, m_file.data(), static_cast<int>(m_file.size()));
    }
    m_ofn.lStructSize = sizeof(m_ofn);
    m_ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.c_str();
    m_ofn.nFilterIndex = 1;
    m_ofn.lpstrFile = m_file.data();
    m_ofn.nMaxFile = static_cast<DWORD>(m_file.size());
    m_ofn.lpstrDefExt = m_defExt.empty() ? nullptr : m_defExt.c_str();
    // OFN_EXPLORER and OFN_ENABLESIZING are added to every caller's flags.
    m_ofn.Flags = dwFlags | OFN_EXPLORER | OFN_ENABLESIZING;
}

INT_PTR CFileDialog::DoModal()
{
    // The parent's window is read only now, so a parent created after construction still counts;
    // an owner already set in m_ofn takes precedence.
    if (m_ofn.hwndOwner == nullptr && m_parent != nullptr) {
        m_ofn.hwndOwner = m_parent->m_hWnd;
    }
    const BOOL ok = m_open ? GetOpenFileNameA(&m_ofn) : GetSaveFileNameA(&m_ofn);
    return ok ? IDOK : IDCANCEL;
}

CString CFileDialog::GetPathName() const
{
    return CString(m_ofn.lpstrFile != nullptr ? m_ofn.lpstrFile : "");
}

CString CFileDialog::GetFileName() const
{
    // The offset is checked against nMaxFile so that it cannot point past the buffer.
    if (m_ofn.lpstrFile == nullptr || m_ofn.nFileOffset >= m_ofn.nMaxFile) {
        return CString();
    }
    return CString(m_ofn.lpstrFile + m_ofn.nFileOffset);
}

CString CFileDialog::GetFileExt() const
{
    if (m_ofn.lpstrFile == nullptr || m_ofn.nFileExtension == 0 || m_ofn.nFileExtension >= m_ofn.nMaxFile) {
        return CString();
    }
    return CString(m_ofn.lpstrFile + m_ofn.nFileExtension);
}

CString CFileDialog::GetFileTitle() const
{
    std::string name = GetFileName().GetString();
    const size_t dot = name.rfind('.');
    // The title drops the last extension, unless the dot starts the name.
    if (dot != std::string::npos && dot != 0) {
        name.resize(dot);
    }
    return CString(name.c_str());
}

CString CFileDialog::GetFolderPath() const
{
    if (m_ofn.lpstrFile == nullptr) {
        return CString();
    }
    const char* first = m_ofn.lpstrFile;
    const size_t length = std::strlen(first);
    // A second text after the first zero marks a multiple selection, whose first text is the
    // folder itself.
    if (length + 1 < m_ofn.nMaxFile && first[length + 1] != '\0') {
        return CString(first); // a multiple selection starts with its folder
    }
    return CString(platform::ui::FolderOf(first).c_str());
}

POSITION CFileDialog::GetStartPosition() const
{
    if (m_ofn.lpstrFile == nullptr || m_ofn.lpstrFile[0] == '\0') {
        return nullptr;
    }
    // The position is a pointer into lpstrFile; the buffer's start stands for "before the first
    // name".
    return reinterpret_cast<POSITION>(m_ofn.lpstrFile);
}

CString CFileDialog::GetNextPathName(POSITION& pos) const
{
    const char* buffer = m_ofn.lpstrFile;
    const char* at = reinterpret_cast<const char*>(pos);
    if (buffer == nullptr || at == nullptr) {
        pos = nullptr;
        return CString();
    }
    const size_t folderLength = std::strlen(buffer);
    // A multiple selection needs both the flag and a second text after the first zero; otherwise
    // the whole buffer is one path, returned once.
    const bool multiple = (m_ofn.Flags & OFN_ALLOWMULTISELECT) != 0 && folderLength + 1 < m_ofn.nMaxFile &&
                          buffer[folderLength + 1] != '\0';
    if (!multiple) {
        pos = nullptr;
        return CString(buffer);
    }
    if (at == buffer) {
        at = buffer + folderLength + 1; // the first name after the folder
    }
    const std::string name = at;
    const char* next = at + name.size() + 1;
    // Null once the following text is empty, that is, after the last name.
    pos = *next != '\0' ? reinterpret_cast<POSITION>(const_cast<char*>(next)) : nullptr;
    std::string folder = buffer;
    // The separator follows the folder's own style: a backslash if the folder has one, otherwise a
    // slash.
    const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') {
        folder.push_back(separator);
    }
    return CString((folder + name).c_str());
}
