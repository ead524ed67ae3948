// Common dialogs: opening and saving files, browsing for a folder.
//
// The dialogs are Qt's file dialogs. Filters come in the Windows forms ("Name|*.a;*.b|...||" for
// CFileDialog, NUL-separated pairs for OPENFILENAME) and match names without regard to case, as
// footage on discs often has upper-case names. Paths come back as the program writes them: a path
// below a drive folder of the prefix as "X:\...", any other as the native absolute path.
//
// Headless runs answer through the modal responder (ModalRequest::Kind::Dialog). The request's type
// is kFileOpenRequest, kFileSaveRequest or kFolderBrowserRequest and its window a stand-in for the
// dialog whose window text is the dialog's field: the proposed file name (or, for the folder
// browser, the folder selected so far). The responder sets that text and answers IDOK, or answers
// IDCANCEL. For a multiple selection the text holds one path per line.
#pragma once

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/ui/wnd.h"

#include <string>
#include <vector>

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter; // pairs of NUL-terminated name and pattern texts, ending with an empty one
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex; // 1-based
    LPSTR lpstrFile;    // in: the initial name; out: the path, or folder NUL name NUL ... NUL
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
} OPENFILENAMEA, OPENFILENAME, *LPOPENFILENAMEA, *LPOPENFILENAME;

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_ENABLEHOOK 0x00000020u
#define OFN_NOVALIDATE 0x00000100u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_EXTENSIONDIFFERENT 0x00000400u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_CREATEPROMPT 0x00002000u
#define OFN_NOREADONLYRETURN 0x00008000u
#define OFN_EXPLORER 0x00080000u
#define OFN_ENABLESIZING 0x00800000u

// CommDlgExtendedError codes.
#define CDERR_DIALOGFAILURE 0xFFFFu
#define CDERR_INITIALIZATION 0x0002u
#define FNERR_SUBCLASSFAILURE 0x3001u
#define FNERR_INVALIDFILENAME 0x3002u
#define FNERR_BUFFERTOOSMALL 0x3003u

// Both return FALSE when the operator cancels (CommDlgExtendedError 0) or on an error (its code).
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);
DWORD CommDlgExtendedError();
#define GetOpenFileName GetOpenFileNameA
#define GetSaveFileName GetSaveFileNameA

// Folder browsing.
typedef struct _ITEMIDLIST ITEMIDLIST, *LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef int(CALLBACK* BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

typedef struct _browseinfoA {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPSTR pszDisplayName; // MAX_PATH characters: the chosen folder's name
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
} BROWSEINFOA, BROWSEINFO, *LPBROWSEINFOA, *LPBROWSEINFO;

#define BIF_RETURNONLYFSDIRS 0x00000001u
#define BIF_EDITBOX 0x00000010u
#define BIF_NEWDIALOGSTYLE 0x00000040u
#define BIF_USENEWUI (BIF_NEWDIALOGSTYLE | BIF_EDITBOX)

// Messages to the browser's callback, and from the callback to the browser window.
#define BFFM_INITIALIZED 1u
#define BFFM_SELCHANGED 2u
#define BFFM_SETSELECTIONA (WM_USER + 102)
#define BFFM_SETSELECTION BFFM_SETSELECTIONA
#define BFFM_ENABLEOK (WM_USER + 101)

// The chosen folder as an item list (free it with CoTaskMemFree or ILFree), or null when the
// operator cancelled. The callback gets BFFM_INITIALIZED before the dialog shows and may preselect
// a folder with BFFM_SETSELECTIONA (wParam TRUE: lParam is a path).
PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA lpbi);
// Copies the folder path (at most MAX_PATH characters with the terminator); FALSE for a bad list.
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE pidl, LPSTR pszPath);
void ILFree(LPITEMIDLIST pidl);
void* CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(void* block);
#define SHBrowseForFolder SHBrowseForFolderA
#define SHGetPathFromIDList SHGetPathFromIDListA

// Removes the last component and its separator ("C:\a\b" -> "C:\a", "C:\a" -> "C:\", "/a" -> "/").
// FALSE when nothing was removed.
BOOL PathRemoveFileSpecA(LPSTR pszPath);
#define PathRemoveFileSpec PathRemoveFileSpecA

namespace platform::ui {

// ModalRequest::type of the common dialogs' requests to the modal responder.
constexpr UINT kFileOpenRequest = 0x7F02;
constexpr UINT kFileSaveRequest = 0x7F03;
constexpr UINT kFolderBrowserRequest = 0x7F04;

// A Windows filter ("Name|*.a;*.b|" or NUL-separated) as Qt name filters, patterns in both cases.
std::vector<std::string> ConvertFileFilter(const std::string& filter, char separator);

} // namespace platform::ui

// The MFC file dialog. m_ofn may be adjusted between construction and DoModal (the name buffer,
// the title). With OFN_ALLOWMULTISELECT the names are read with GetStartPosition/GetNextPathName.
class CFileDialog {
public:
    CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR lpszFilter = nullptr,
                CWnd* pParentWnd = nullptr, DWORD dwSize = 0, BOOL bVistaStyle = TRUE);
    virtual ~CFileDialog() = default;
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    OPENFILENAMEA m_ofn{};

    // IDOK or IDCANCEL.
    virtual INT_PTR DoModal();
    CString GetPathName() const;
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;
    CString GetFolderPath() const;
    POSITION GetStartPosition() const;
    CString GetNextPathName(POSITION& pos) const;
    BOOL GetReadOnlyPref() const { return (m_ofn.Flags & OFN_READONLY) != 0; }

private:
    BOOL m_open;
    std::string m_filter; // NUL-separated, as m_ofn.lpstrFilter points to it
    std::string m_defExt;
    std::string m_title;
    std::vector<char> m_file; // the default name buffer (m_ofn.lpstrFile unless the caller sets one)
    CWnd* m_parent;
};
