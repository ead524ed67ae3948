// Standard and common controls: buttons, statics, edits, combo boxes, list views (report view),
// trackbars, progress bars, date-time pickers and tool tips.
//
// Each control kind is a window class ("BUTTON", "STATIC", "EDIT", "COMBOBOX", "SysListView32",
// "msctls_trackbar32", "msctls_progress32", "SysDateTimePick32", "tooltips_class32") whose widget is
// one Qt widget and whose procedure answers the control's messages (BM_*, STM_*, EM_*, CB_*, LVM_*,
// TBM_*, PBM_*, DTM_*, TTM_*). All state lives in the window, so the MFC wrappers below only send
// messages and work from any thread (messages to a control are handled on the GUI thread).
//
// Controls notify their parent as Windows controls do: WM_COMMAND with the control id and a
// notification code (BN_CLICKED, EN_CHANGE, CBN_SELCHANGE ...), WM_NOTIFY with an NMHDR-headed
// record (LVN_ITEMCHANGED, NM_CLICK, NM_DBLCLK, DTN_DATETIMECHANGE, HDN_ITEMCHANGED), and
// WM_HSCROLL/WM_VSCROLL with the request code for trackbars. Notifications come from what the
// operator does; setting a value by message does not notify, except where Windows does so
// (LVN_ITEMCHANGED follows every item state change).
//
// A trackbar moved by the operator sends, as Windows does: TB_THUMBTRACK for every position while
// the thumb is dragged, then TB_THUMBPOSITION and TB_ENDTRACK on release; TB_LINEUP/TB_LINEDOWN,
// TB_PAGEUP/TB_PAGEDOWN, TB_TOP/TB_BOTTOM for keys and clicks beside the thumb, then TB_ENDTRACK.
// TBM_SETPOS never notifies: a program that wants the seek of a scroll request sends WM_HSCROLL
// itself after setting the position.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/ui/icons.h"
#include "platform/ui/wnd.h"

// ---------------------------------------------------------------------------------------------
// Class names

#define WC_BUTTONA "BUTTON"
#define WC_STATICA "STATIC"
#define WC_EDITA "EDIT"
#define WC_COMBOBOXA "COMBOBOX"
#define WC_LISTVIEWA "SysListView32"
#define TRACKBAR_CLASSA "msctls_trackbar32"
#define PROGRESS_CLASSA "msctls_progress32"
#define DATETIMEPICK_CLASSA "SysDateTimePick32"
#define TOOLTIPS_CLASSA "tooltips_class32"
#define WC_LISTVIEW WC_LISTVIEWA
#define TRACKBAR_CLASS TRACKBAR_CLASSA
#define PROGRESS_CLASS PROGRESS_CLASSA
#define DATETIMEPICK_CLASS DATETIMEPICK_CLASSA
#define TOOLTIPS_CLASS TOOLTIPS_CLASSA

// ---------------------------------------------------------------------------------------------
// Buttons

#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_CHECKBOX 0x2u
#define BS_AUTOCHECKBOX 0x3u
#define BS_RADIOBUTTON 0x4u
#define BS_3STATE 0x5u
#define BS_AUTO3STATE 0x6u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
#define BS_TYPEMASK 0xFu
#define BS_ICON 0x40u
#define BS_BITMAP 0x80u
#define BS_LEFT 0x100u
#define BS_RIGHT 0x200u
#define BS_CENTER 0x300u
#define BS_PUSHLIKE 0x1000u
#define BS_MULTILINE 0x2000u
#define BS_NOTIFY 0x4000u
#define BS_FLAT 0x8000u

#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_GETSTATE 0x00F2u
#define BM_SETSTATE 0x00F3u
#define BM_SETSTYLE 0x00F4u
#define BM_CLICK 0x00F5u
#define BM_GETIMAGE 0x00F6u
#define BM_SETIMAGE 0x00F7u

#define BST_UNCHECKED 0x0u
#define BST_CHECKED 0x1u
#define BST_INDETERMINATE 0x2u
#define BST_PUSHED 0x4u
#define BST_FOCUS 0x8u

#define BN_CLICKED 0u
#define BN_DOUBLECLICKED 5u

// ---------------------------------------------------------------------------------------------
// Statics

#define SS_LEFT 0x0u
#define SS_CENTER 0x1u
#define SS_RIGHT 0x2u
#define SS_ICON 0x3u
#define SS_BLACKRECT 0x4u
#define SS_GRAYRECT 0x5u
#define SS_WHITERECT 0x6u
#define SS_BLACKFRAME 0x7u
#define SS_SIMPLE 0xBu
#define SS_LEFTNOWORDWRAP 0xCu
#define SS_OWNERDRAW 0xDu
#define SS_BITMAP 0xEu
#define SS_ETCHEDHORZ 0x10u
#define SS_ETCHEDVERT 0x11u
#define SS_ETCHEDFRAME 0x12u
#define SS_TYPEMASK 0x1Fu
#define SS_NOPREFIX 0x80u
#define SS_NOTIFY 0x100u
#define SS_CENTERIMAGE 0x200u
#define SS_SUNKEN 0x1000u

#define STM_SETICON 0x0170u
#define STM_GETICON 0x0171u
#define STM_SETIMAGE 0x0172u
#define STM_GETIMAGE 0x0173u
#define STN_CLICKED 0u

// ---------------------------------------------------------------------------------------------
// Edits

#define ES_LEFT 0x0000u
#define ES_CENTER 0x0001u
#define ES_RIGHT 0x0002u
#define ES_MULTILINE 0x0004u
#define ES_UPPERCASE 0x0008u
#define ES_LOWERCASE 0x0010u
#define ES_PASSWORD 0x0020u
#define ES_AUTOVSCROLL 0x0040u
#define ES_AUTOHSCROLL 0x0080u
#define ES_NOHIDESEL 0x0100u
#define ES_READONLY 0x0800u
#define ES_WANTRETURN 0x1000u
#define ES_NUMBER 0x2000u

#define EM_GETSEL 0x00B0u
#define EM_SETSEL 0x00B1u
#define EM_SCROLLCARET 0x00B7u
#define EM_GETMODIFY 0x00B8u
#define EM_SETMODIFY 0x00B9u
#define EM_GETLINECOUNT 0x00BAu
#define EM_LINEINDEX 0x00BBu
#define EM_LINELENGTH 0x00C1u
#define EM_REPLACESEL 0x00C2u
#define EM_GETLINE 0x00C4u
#define EM_LIMITTEXT 0x00C5u
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETREADONLY 0x00CFu
#define EM_GETLIMITTEXT 0x00D5u

#define EN_SETFOCUS 0x0100u
#define EN_KILLFOCUS 0x0200u
#define EN_CHANGE 0x0300u
#define EN_UPDATE 0x0400u
#define EN_MAXTEXT 0x0501u

// ---------------------------------------------------------------------------------------------
// Combo boxes

#define CBS_SIMPLE 0x0001u
#define CBS_DROPDOWN 0x0002u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_AUTOHSCROLL 0x0040u
#define CBS_SORT 0x0100u
#define CBS_HASSTRINGS 0x0200u

#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CB_ADDSTRING 0x0143u
#define CB_DELETESTRING 0x0144u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_INSERTSTRING 0x014Au
#define CB_RESETCONTENT 0x014Bu
#define CB_FINDSTRING 0x014Cu
#define CB_SELECTSTRING 0x014Du
#define CB_SETCURSEL 0x014Eu
#define CB_SHOWDROPDOWN 0x014Fu
#define CB_GETITEMDATA 0x0150u
#define CB_SETITEMDATA 0x0151u
#define CB_GETDROPPEDSTATE 0x0157u
#define CB_FINDSTRINGEXACT 0x0158u

#define CBN_SELCHANGE 1u
#define CBN_DBLCLK 2u
#define CBN_SETFOCUS 3u
#define CBN_KILLFOCUS 4u
#define CBN_EDITCHANGE 5u
#define CBN_DROPDOWN 7u
#define CBN_CLOSEUP 8u

// ---------------------------------------------------------------------------------------------
// List views (report view)

#define LVS_ICON 0x0000u
#define LVS_REPORT 0x0001u
#define LVS_SMALLICON 0x0002u
#define LVS_LIST 0x0003u
#define LVS_TYPEMASK 0x0003u
#define LVS_SINGLESEL 0x0004u
#define LVS_SHOWSELALWAYS 0x0008u
#define LVS_NOCOLUMNHEADER 0x4000u
#define LVS_NOSORTHEADER 0x8000u

#define LVS_EX_GRIDLINES 0x00000001u
#define LVS_EX_HEADERDRAGDROP 0x00000010u
#define LVS_EX_FULLROWSELECT 0x00000020u

#define LVM_FIRST 0x1000u
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_SCROLL (LVM_FIRST + 20)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_SETITEMTEXTA (LVM_FIRST + 46)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)

#define LVIF_TEXT 0x0001u
#define LVIF_IMAGE 0x0002u
#define LVIF_PARAM 0x0004u
#define LVIF_STATE 0x0008u
#define LVIS_FOCUSED 0x0001u
#define LVIS_SELECTED 0x0002u
#define LVNI_ALL 0x0000u
#define LVNI_FOCUSED 0x0001u
#define LVNI_SELECTED 0x0002u
#define LVIR_BOUNDS 0
#define LVIR_LABEL 2
#define LVCF_FMT 0x0001u
#define LVCF_WIDTH 0x0002u
#define LVCF_TEXT 0x0004u
#define LVCF_SUBITEM 0x0008u
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVCFMT_JUSTIFYMASK 0x0003
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)

#define LVN_FIRST (0u - 100u)
#define LVN_ITEMCHANGING (LVN_FIRST - 0u)
#define LVN_ITEMCHANGED (LVN_FIRST - 1u)
#define LVN_COLUMNCLICK (LVN_FIRST - 8u)
#define HDN_FIRST (0u - 300u)
#define HDN_ITEMCHANGINGA (HDN_FIRST - 0u)
#define HDN_ITEMCHANGEDA (HDN_FIRST - 1u)
#define HDN_ITEMCHANGED HDN_ITEMCHANGEDA
#define HDM_FIRST 0x1200u
#define HDM_GETITEMCOUNT (HDM_FIRST + 0)
#define HDM_GETITEMA (HDM_FIRST + 3)
#define HDI_WIDTH 0x0001u
#define HDI_TEXT 0x0002u
#define HDI_FORMAT 0x0004u

typedef struct tagLVITEMA {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
} LVITEMA, LVITEM, *LPLVITEMA, *LPLVITEM;

typedef struct tagLVCOLUMNA {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
} LVCOLUMNA, LVCOLUMN, *LPLVCOLUMNA, *LPLVCOLUMN;

typedef struct tagNMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;

typedef struct tagNMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;

typedef struct tagHDITEMA {
    UINT mask;
    int cxy;
    LPSTR pszText;
    HBITMAP hbm;
    int cchTextMax;
    int fmt;
    LPARAM lParam;
    int iImage;
    int iOrder;
} HDITEMA, HDITEM, *LPHDITEMA, *LPHDITEM;

typedef struct tagNMHEADERA {
    NMHDR hdr;
    int iItem;
    int iButton;
    HDITEMA* pitem;
} NMHEADERA, NMHEADER, *LPNMHEADERA, *LPNMHEADER;

// ---------------------------------------------------------------------------------------------
// Trackbars

#define TBS_AUTOTICKS 0x0001u
#define TBS_VERT 0x0002u
#define TBS_HORZ 0x0000u
#define TBS_TOP 0x0004u
#define TBS_BOTTOM 0x0000u
#define TBS_BOTH 0x0008u
#define TBS_NOTICKS 0x0010u
#define TBS_ENABLESELRANGE 0x0020u
#define TBS_FIXEDLENGTH 0x0040u
#define TBS_NOTHUMB 0x0080u

#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETTIC (WM_USER + 4)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_CLEARTICS (WM_USER + 9)
#define TBM_SETSEL (WM_USER + 10)
#define TBM_SETSELSTART (WM_USER + 11)
#define TBM_SETSELEND (WM_USER + 12)
#define TBM_GETSELSTART (WM_USER + 17)
#define TBM_GETSELEND (WM_USER + 18)
#define TBM_CLEARSEL (WM_USER + 19)
#define TBM_SETTICFREQ (WM_USER + 20)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)

// ---------------------------------------------------------------------------------------------
// Progress bars

#define PBS_SMOOTH 0x01u
#define PBS_VERTICAL 0x04u

#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

typedef struct {
    int iLow;
    int iHigh;
} PBRANGE, *PPBRANGE;

// ---------------------------------------------------------------------------------------------
// Date-time pickers

#define DTS_SHORTDATEFORMAT 0x0000u
#define DTS_UPDOWN 0x0001u
#define DTS_SHOWNONE 0x0002u
#define DTS_LONGDATEFORMAT 0x0004u
#define DTS_TIMEFORMAT 0x0009u

#define DTM_FIRST 0x1000u
#define DTM_GETSYSTEMTIME (DTM_FIRST + 1)
#define DTM_SETSYSTEMTIME (DTM_FIRST + 2)
#define DTM_SETFORMATA (DTM_FIRST + 5)
#define DTM_SETFORMAT DTM_SETFORMATA

#define GDT_ERROR (-1)
#define GDT_VALID 0
#define GDT_NONE 1

#define DTN_FIRST (0u - 760u)
#define DTN_DATETIMECHANGE (DTN_FIRST + 1u)

typedef struct tagNMDATETIMECHANGE {
    NMHDR nmhdr;
    DWORD dwFlags;
    SYSTEMTIME st;
} NMDATETIMECHANGE, *LPNMDATETIMECHANGE;

// ---------------------------------------------------------------------------------------------
// Tool tips

#define TTS_ALWAYSTIP 0x01u
#define TTS_NOPREFIX 0x02u
#define TTF_IDISHWND 0x0001u
#define TTF_SUBCLASS 0x0010u

#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_DELTOOLA (WM_USER + 5)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTEXTA (WM_USER + 11)
#define TTM_UPDATETIPTEXTA (WM_USER + 12)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_SETDELAYTIME (WM_USER + 3)

typedef struct tagTOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
} TOOLINFOA, TTTOOLINFOA, *LPTOOLINFOA;

// Common-control initialisation: registers the control classes (they are also registered when
// the first control of this layer is made).
typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
#define ICC_WIN95_CLASSES 0x000000FFu
#define ICC_DATE_CLASSES 0x00000100u
#define ICC_STANDARD_CLASSES 0x00004000u
void InitCommonControls();
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

namespace platform::ui {

// Registers the window classes above (idempotent).
void RegisterControlClasses();

// The height in pixels that a text static's text takes when its lines are broken at width pixels,
// in the control's font and with the line breaking it draws with (0 for an empty text or a window
// that is not a static). Lets a window give a wrapping label the lines its text needs.
int StaticTextHeight(HWND window, int width);

} // namespace platform::ui

// ---------------------------------------------------------------------------------------------
// MFC wrappers: every call is a message to the control. To use one on a control made from a
// dialog template, attach it with SubclassDlgItem (a CWnd from GetDlgItem is not of these classes).

// The wrappers' common part: the control class a wrapper's window is made of, whose widget the
// window gets.
class CCommonControl : public CWnd {
public:
    const platform::ui::WidgetFactory* GetWidgetFactory() const override;
    // Makes the control's window with no text.
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

protected:
    explicit CCommonControl(LPCSTR className) : m_className(className) {}
    BOOL CreateWithText(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);

private:
    LPCSTR m_className;
};

class CButton : public CCommonControl {
public:
    CButton() : CCommonControl(WC_BUTTONA) {}
    BOOL Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetCheck() const;
    void SetCheck(int check);
    UINT GetState() const;
    void SetState(BOOL highlight);
    UINT GetButtonStyle() const;
    void SetButtonStyle(UINT style, BOOL redraw = TRUE);
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;
    void Click();
};

class CStatic : public CCommonControl {
public:
    CStatic() : CCommonControl(WC_STATICA) {}
    BOOL Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;
};

class CEdit : public CCommonControl {
public:
    CEdit() : CCommonControl(WC_EDITA) {}
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void SetSel(DWORD selection, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    DWORD GetSel() const;
    void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE);
    void SetLimitText(UINT max);
    void LimitText(int chars = 0);
    UINT GetLimitText() const;
    int GetLine(int index, LPSTR buffer, int maxLength) const;
    int GetLineCount() const;
    int LineLength(int line = -1) const;
    int LineIndex(int line = -1) const;
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    BOOL GetModify() const;
    void SetModify(BOOL modified = TRUE);
};

class CComboBox : public CCommonControl {
public:
    CComboBox() : CCommonControl(WC_COMBOBOXA) {}
    int AddString(LPCSTR text);
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int select);
    int GetLBText(int index, LPSTR text) const;
    void GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    int FindStringExact(int startAfter, LPCSTR text) const;
    int SelectString(int startAfter, LPCSTR text);
};

// The header of a report view, as far as its columns are read through it (HDM_GETITEMCOUNT,
// HDM_GETITEMA sent to the list).
class CHeaderCtrl {
public:
    explicit CHeaderCtrl(HWND list = nullptr) : m_hWnd(list) {}
    HWND m_hWnd;
    int GetItemCount() const;
    BOOL GetItem(int index, HDITEM* item) const;
};

class CListCtrl : public CCommonControl {
public:
    CListCtrl() : CCommonControl(WC_LISTVIEWA) {}
    DWORD SetExtendedStyle(DWORD exStyle);
    DWORD GetExtendedStyle() const;
    int InsertColumn(int column, const LVCOLUMN* info);
    int InsertColumn(int column, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int column);
    BOOL GetColumn(int column, LVCOLUMN* info) const;
    BOOL SetColumn(int column, const LVCOLUMN* info);
    int GetColumnWidth(int column) const;
    BOOL SetColumnWidth(int column, int cx);
    // The report view's header.
    CHeaderCtrl* GetHeaderCtrl() const;
    int InsertItem(const LVITEM* item);
    int InsertItem(int index, LPCSTR text);
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    BOOL GetItem(LVITEM* item) const;
    BOOL SetItem(const LVITEM* item);
    BOOL SetItemText(int item, int subItem, LPCSTR text);
    CString GetItemText(int item, int subItem) const;
    int GetItemText(int item, int subItem, LPSTR text, int length) const;
    DWORD_PTR GetItemData(int item) const;
    BOOL SetItemData(int item, DWORD_PTR data);
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    int GetNextItem(int item, int flags) const;
    int GetSelectedCount() const;
    int GetSelectionMark() const;
    int SetSelectionMark(int index);
    BOOL GetItemRect(int item, LPRECT rect, UINT code) const;
    BOOL EnsureVisible(int item, BOOL partialOK);
    BOOL Scroll(int dx, int dy);
    int GetTopIndex() const;
    int GetCountPerPage() const;
    // The first selected item's position (index + 1, null for none) and the iteration.
    void* GetFirstSelectedItemPosition() const;
    int GetNextSelectedItem(void*& position) const;

private:
    mutable CHeaderCtrl m_header;
};

class CSliderCtrl : public CCommonControl {
public:
    CSliderCtrl() : CCommonControl(TRACKBAR_CLASSA) {}
    int GetPos() const;
    void SetPos(int pos);
    int GetRangeMin() const;
    int GetRangeMax() const;
    void GetRange(int& min, int& max) const;
    void SetRange(int min, int max, BOOL redraw = FALSE);
    void SetRangeMin(int min, BOOL redraw = FALSE);
    void SetRangeMax(int max, BOOL redraw = FALSE);
    void SetSelection(int min, int max);
    void GetSelection(int& min, int& max) const;
    void ClearSel(BOOL redraw = FALSE);
    int SetPageSize(int size);
    int GetPageSize() const;
    int SetLineSize(int size);
    int GetLineSize() const;
    void SetTicFreq(int freq);
    void ClearTics(BOOL redraw = FALSE);
};

class CProgressCtrl : public CCommonControl {
public:
    CProgressCtrl() : CCommonControl(PROGRESS_CLASSA) {}
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    int GetPos() const;
    int SetPos(int pos);
    int OffsetPos(int pos);
    int SetStep(int step);
    int StepIt();
};

class CDateTimeCtrl : public CCommonControl {
public:
    CDateTimeCtrl() : CCommonControl(DATETIMEPICK_CLASSA) {}
    // Windows picture strings: d dd ddd dddd M MM MMM MMMM yy yyyy h hh H HH m mm s ss t tt and
    // quoted literals.
    BOOL SetFormat(LPCSTR format);
    DWORD GetTime(LPSYSTEMTIME time) const;
    BOOL SetTime(const SYSTEMTIME* time);
};

// Tool tips for controls. The tips are the Qt tool tips of the tool windows; relaying mouse
// messages is not needed and accepted for compatibility.
class CToolTipCtrl : public CCommonControl {
public:
    CToolTipCtrl() : CCommonControl(TOOLTIPS_CLASSA) {}
    BOOL Create(CWnd* parent, DWORD style = 0);
    BOOL AddTool(CWnd* wnd, LPCSTR text, LPCRECT toolRect = nullptr, UINT_PTR toolId = 0);
    void DelTool(CWnd* wnd, UINT_PTR toolId = 0);
    void UpdateTipText(LPCSTR text, CWnd* wnd, UINT_PTR toolId = 0);
    void GetText(CString& text, CWnd* wnd, UINT_PTR toolId = 0) const;
    int GetToolCount() const;
    void RelayEvent(LPMSG msg);
    void Activate(BOOL activate);
    int SetMaxTipWidth(int width);
    void SetDelayTime(UINT delay);
};
