// COMBOBOX: drop-down lists (CBS_DROPDOWNLIST) and drop-down combos with an edit (CBS_DROPDOWN).
#include "platform/ui/controls_internal.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

namespace platform::ui::controls {
namespace {

class ComboWidget : public QComboBox {
public:
    ComboWidget(HWND hwnd, QWidget* parent) : QComboBox(parent), m_hwnd(hwnd) {}
    HWND m_hwnd;
    // Set by Programmatic while the program changes the items or the selection; the index-change
    // handler reads it to keep CBN_SELCHANGE from being sent.
    bool m_programmatic = false; // a change the program made: no CBN_SELCHANGE

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // The base handling runs first, then the parent hears of the focus change.
        QComboBox::focusInEvent(event);
        NotifyCommand(m_hwnd, CBN_SETFOCUS);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QComboBox::focusOutEvent(event);
        NotifyCommand(m_hwnd, CBN_KILLFOCUS);
    }
};

// Runs a change of the program's without the notifications of an operator's change.
template <class Fn> void Programmatic(ComboWidget* combo, Fn fn)
{
    // The old value is restored rather than cleared, so a nested Programmatic call does not end
    // the outer one's silence early.
    const bool previous = combo->m_programmatic;
    combo->m_programmatic = true;
    fn();
    combo->m_programmatic = previous;
}

bool ValidIndex(ComboWidget* combo, WPARAM index)
{
    // Casting to INT_PTR turns a WPARAM of (WPARAM)-1 back into -1, so it fails the check instead
    // of reading as a huge index.
    return static_cast<INT_PTR>(index) >= 0 && static_cast<INT_PTR>(index) < combo->count();
}

// The window text of a drop-down list is its selected item's text.
void StoreSelectionText(ComboWidget* combo)
{
    // An editable combo's text comes from its line edit, so only drop-down lists store the
    // selection as the window text.
    if (!combo->isEditable()) {
        StoreRecordText(combo->m_hwnd, combo->currentIndex() >= 0 ? combo->currentText() : QString());
    }
}

int FindString(ComboWidget* combo, WPARAM startAfter, LPCSTR text, bool exact)
{
    if (text == nullptr) {
        return CB_ERR;
    }
    const QString wanted = FromAnsi(text);
    const int count = combo->count();
    // The search starts just after startAfter and wraps round once; -1 starts at item 0. Example:
    // 5 items with startAfter 3 tries 4, 0, 1, 2, 3. With no items the loop never runs and CB_ERR
    // is returned.
    const int start = static_cast<INT_PTR>(startAfter) < 0 ? 0 : static_cast<int>(startAfter) + 1;
    for (int n = 0; n < count; ++n) {
        const int i = (start + n) % count;
        const QString item = combo->itemText(i);
        const bool match = exact ? item.compare(wanted, Qt::CaseInsensitive) == 0
                                 : item.startsWith(wanted, Qt::CaseInsensitive);
        if (match) {
            return i;
        }
    }
    return CB_ERR;
}

int InsertAt(ComboWidget* combo, int index, LPCSTR text)
{
    const QString value = FromAnsi(text != nullptr ? text : "");
    // An index outside 0..count, -1 included, appends.
    if (index < 0 || index > combo->count()) {
        index = combo->count();
    }
    // With CBS_SORT the given index is ignored and the item goes after every item that compares
    // less than or equal, ignoring case. Example: "apple", "Cherry" plus "banana" gives index 1;
    // an equal item lands after the existing ones.
    if ((StyleOf(combo->m_hwnd) & CBS_SORT) != 0) {
        index = 0;
        while (index < combo->count() && combo->itemText(index).compare(value, Qt::CaseInsensitive) <= 0) {
            ++index;
        }
    }
    Programmatic(combo, [&] {
        const int selected = combo->currentIndex();
        // New items start with item data 0.
        combo->insertItem(index, value, QVariant::fromValue<qulonglong>(0));
        // Inserting never selects: a list without a selection keeps none.
        if (selected < 0) {
            combo->setCurrentIndex(-1);
        }
    });
    // Returns the index where the item went in.
    return index;
}

} // namespace

QWidget* MakeComboWidget(HWND hwnd, QWidget* parent)
{
    auto* combo = new ComboWidget(hwnd, parent);
    // The low two bits pick the kind: CBS_SIMPLE and CBS_DROPDOWN get a line edit,
    // CBS_DROPDOWNLIST does not.
    const DWORD type = StyleOf(hwnd) & 0x3u;
    combo->setEditable(type == CBS_DROPDOWN || type == CBS_SIMPLE);
    combo->setCurrentIndex(-1);
    combo->setMaxVisibleItems(16);
    // The window text follows every index change, the program's included; only the operator's
    // changes send CBN_SELCHANGE.
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo](int) {
        StoreSelectionText(combo);
        if (!combo->m_programmatic) {
            NotifyCommand(combo->m_hwnd, CBN_SELCHANGE);
        }
    });
    if (combo->lineEdit() != nullptr) {
        // textEdited fires for typing only, not for setText, so WM_SETTEXT does not send
        // CBN_EDITCHANGE.
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [combo](const QString& value) {
            StoreRecordText(combo->m_hwnd, value);
            NotifyCommand(combo->m_hwnd, CBN_EDITCHANGE);
        });
    }
    return combo;
}

LRESULT CALLBACK ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* combo = WidgetAs<ComboWidget>(hwnd);
    if (combo == nullptr) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case WM_PAINT:
        // The edit field of a drop-down asks as an edit; a drop-down list as its list.
        ApplyParentColors(hwnd, combo, combo->lineEdit() != nullptr ? WM_CTLCOLOREDIT : WM_CTLCOLORLISTBOX,
                          {QPalette::Base}, {QPalette::Text});
        return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_SETTEXT: {
        LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
        if (combo->lineEdit() != nullptr) {
            // Signals are blocked so the program's text does not come back as an edit
            // notification.
            const QSignalBlocker blocker(combo->lineEdit());
            combo->lineEdit()->setText(FromAnsi(reinterpret_cast<LPCSTR>(lParam)));
        }
        return result;
    }
    case WM_SIZE: {
        // The window is as high as the closed box; the height a template gives includes the list.
        const int wanted = combo->sizeHint().height();
        // Example: a template height of 100 with a size hint of 22 resizes the window to 22 and
        // keeps the width; the WM_SIZE this causes already has height 22, so it does not resize
        // again.
        if (static_cast<int>(HIWORD(lParam)) != wanted) {
            SetWindowPos(hwnd, nullptr, 0, 0, LOWORD(lParam), wanted,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    case CB_ADDSTRING:
        return InsertAt(combo, -1, reinterpret_cast<LPCSTR>(lParam));
    case CB_INSERTSTRING:
        // A WPARAM of -1 arrives as index -1, which InsertAt treats as an append.
        return InsertAt(combo, static_cast<int>(static_cast<INT_PTR>(wParam)),
                        reinterpret_cast<LPCSTR>(lParam));
    case CB_DELETESTRING:
        if (!ValidIndex(combo, wParam)) {
            return CB_ERR;
        }
        Programmatic(combo, [&] { combo->removeItem(static_cast<int>(wParam)); });
        // Returns the number of items left.
        return combo->count();
    case CB_RESETCONTENT:
        Programmatic(combo, [&] { combo->clear(); });
        // Called again here because clearing a list that already had no selection changes no index
        // and so does not update the window text.
        StoreSelectionText(combo);
        return CB_OKAY;
    case CB_GETCOUNT:
        return combo->count();
    case CB_GETCURSEL:
        return combo->currentIndex();
    case CB_SETCURSEL:
        if (!ValidIndex(combo, wParam)) {
            // Any index out of range, -1 included, clears the selection and still returns CB_ERR.
            Programmatic(combo, [&] { combo->setCurrentIndex(-1); });
            return CB_ERR;
        }
        Programmatic(combo, [&] { combo->setCurrentIndex(static_cast<int>(wParam)); });
        return static_cast<LRESULT>(wParam);
    case CB_GETLBTEXT: {
        if (!ValidIndex(combo, wParam) || lParam == 0) {
            return CB_ERR;
        }
        // The caller's buffer holds at least CB_GETLBTEXTLEN + 1 bytes.
        const std::string text = ToAnsi(combo->itemText(static_cast<int>(wParam)));
        // The size passed counts the terminator.
        return CopyText(text, reinterpret_cast<LPSTR>(lParam), static_cast<int>(text.size()) + 1);
    }
    case CB_GETLBTEXTLEN:
        if (!ValidIndex(combo, wParam)) {
            return CB_ERR;
        }
        return static_cast<LRESULT>(ToAnsi(combo->itemText(static_cast<int>(wParam))).size());
    case CB_GETITEMDATA:
        if (!ValidIndex(combo, wParam)) {
            return CB_ERR;
        }
        return static_cast<LRESULT>(combo->itemData(static_cast<int>(wParam)).toULongLong());
    case CB_SETITEMDATA:
        if (!ValidIndex(combo, wParam)) {
            return CB_ERR;
        }
        combo->setItemData(static_cast<int>(wParam),
                           QVariant::fromValue<qulonglong>(static_cast<ULONG_PTR>(lParam)));
        return CB_OKAY;
    case CB_FINDSTRING:
        return FindString(combo, wParam, reinterpret_cast<LPCSTR>(lParam), false);
    case CB_FINDSTRINGEXACT:
        return FindString(combo, wParam, reinterpret_cast<LPCSTR>(lParam), true);
    case CB_SELECTSTRING: {
        // A prefix match, ignoring case, searched as CB_FINDSTRING does; when nothing matches the
        // selection stays as it was.
        const int found = FindString(combo, wParam, reinterpret_cast<LPCSTR>(lParam), false);
        if (found != CB_ERR) {
            Programmatic(combo, [&] { combo->setCurrentIndex(found); });
        }
        return found;
    }
    case CB_SHOWDROPDOWN:
        if (wParam != 0) {
            combo->showPopup();
        } else {
            combo->hidePopup();
        }
        // TRUE is returned whether the popup was shown or hidden.
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return FALSE;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace platform::ui::controls

using namespace platform::ui::controls;

int CComboBox::AddString(LPCSTR text)
{
    return static_cast<int>(::SendMessageA(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int CComboBox::InsertString(int index, LPCSTR text)
{
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

int CComboBox::DeleteString(UINT index)
{
    return static_cast<int>(::SendMessageA(m_hWnd, CB_DELETESTRING, index, 0));
}

void CComboBox::ResetContent()
{
    ::SendMessageA(m_hWnd, CB_RESETCONTENT, 0, 0);
}

int CComboBox::GetCount() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCOUNT, 0, 0));
}

int CComboBox::GetCurSel() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0));
}

int CComboBox::SetCurSel(int select)
{
    return static_cast<int>(::SendMessageA(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(select), 0));
}

int CComboBox::GetLBText(int index, LPSTR text) const
{
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

void CComboBox::GetLBText(int index, CString& text) const
{
    const int length = GetLBTextLen(index);
    // A negative length is CB_ERR from an invalid index, so the string is emptied.
    if (length < 0) {
        text.Empty();
        return;
    }
    // One more byte than the length for the terminator.
    std::string buffer(static_cast<size_t>(length) + 1, '\0');
    GetLBText(index, buffer.data());
    text = buffer.c_str();
}

int CComboBox::GetLBTextLen(int index) const
{
    return static_cast<int>(::SendMessageA(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0));
}

DWORD_PTR CComboBox::GetItemData(int index) const
{
    return static_cast<DWORD_PTR>(::SendMessageA(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}

int CComboBox::FindStringExact(int startAfter, LPCSTR text) const
{
    return static_cast<int>(::SendMessageA(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter),
                                           reinterpret_cast<LPARAM>(text)));
}

int CComboBox::SelectString(int startAfter, LPCSTR text)
{
    return static_cast<int>(::SendMessageA(m_hWnd, CB_SELECTSTRING, static_cast<WPARAM>(startAfter),
                                           reinterpret_cast<LPARAM>(text)));
}
