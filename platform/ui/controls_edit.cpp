// EDIT: single-line (QLineEdit) and multi-line (QPlainTextEdit) edits.
#include "platform/ui/controls_internal.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTextBlock>

#include <algorithm>
#include <climits>
#include <cstring>

namespace platform::ui::controls {
namespace {

// The text limit both edit kinds start with. A line edit enforces it through setMaxLength, and a
// multi-line edit by truncating in OnTextChanged.
constexpr int kDefaultLimit = 30000;

// Per-control data that EditProc reaches by a dynamic_cast from the widget. This works because
// each edit widget also derives from EditState.
class EditState {
public:
    explicit EditState(HWND hwnd) : m_hwnd(hwnd) {}
    virtual ~EditState() = default;
    HWND m_hwnd;
    int m_limit = kDefaultLimit;
    // Set by every text change, cleared by WM_SETTEXT after its own change, and read and written
    // through EM_GETMODIFY and EM_SETMODIFY.
    bool m_modified = false;
};

// A Qt edit that tells its parent of focus changes (EN_SETFOCUS, EN_KILLFOCUS).
template <class QtEdit> class FocusReportingEdit : public QtEdit, public EditState {
public:
    // QtEdit is QLineEdit or QPlainTextEdit; both uses share the same EditState handling.
    FocusReportingEdit(HWND hwnd, QWidget* parent) : QtEdit(parent), EditState(hwnd) {}

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // Qt updates its focus state first, so a parent reacting to the notification sees the edit
        // already focused or unfocused.
        QtEdit::focusInEvent(event);
        NotifyCommand(m_hwnd, EN_SETFOCUS);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QtEdit::focusOutEvent(event);
        NotifyCommand(m_hwnd, EN_KILLFOCUS);
    }
};

using LineEdit = FocusReportingEdit<QLineEdit>;
using TextEdit = FocusReportingEdit<QPlainTextEdit>;

// Returns the text in the form a Windows program reads; for a multi-line edit, "a\nb" becomes
// "a\r\nb", 4 characters.
QString TextOf(QWidget* widget)
{
    if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
        return line->text();
    }
    if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
        // Lines of a multi-line edit end in CR LF.
        return text->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    }
    return QString();
}

// Reverses TextOf's line-end conversion for a multi-line edit; any other widget is left untouched.
void SetTextOf(QWidget* widget, const QString& value)
{
    if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
        line->setText(value);
    } else if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
        QString plain = value;
        text->setPlainText(plain.replace(QLatin1String("\r\n"), QLatin1String("\n")));
    }
}

void GetSelection(QWidget* widget, int& start, int& end)
{
    if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
        if (line->hasSelectedText()) {
            start = line->selectionStart();
            // Qt reports only the lower end and the length of a selection, so start is never
            // greater than end here whichever way the selection was made.
            end = start + static_cast<int>(line->selectedText().size());
        } else {
            start = end = line->cursorPosition();
        }
    } else if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
        const QTextCursor cursor = text->textCursor();
        start = cursor.selectionStart();
        end = cursor.selectionEnd();
    } else {
        start = end = 0;
    }
}

// EM_SETSEL: start -1 removes the selection; end -1 (or past the end) runs to the end of the text.
void SetSelection(QWidget* widget, int start, int end)
{
    // Length in TextOf units, so CR LF counts as two characters in a multi-line edit.
    const int length = static_cast<int>(TextOf(widget).size());
    // With start -1, the selection collapses at the current selection start; for example, a
    // selection of 2..5 becomes a caret at 2.
    if (start < 0) {
        int current;
        int ignored;
        GetSelection(widget, current, ignored);
        start = end = current;
    }
    // With 10 characters, (2, -1) and (2, 50) both select 2..10.
    if (end < 0 || end > length) {
        end = length;
    }
    start = std::min(start, length);
    if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
        if (start == end) {
            line->deselect();
            line->setCursorPosition(start);
        } else if (start < end) {
            line->setSelection(start, end - start);
        } else {
            line->setSelection(start, end - start); // the caret at end, as Windows leaves it
        }
    } else if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
        QTextCursor cursor = text->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        text->setTextCursor(cursor);
    }
}

QString LineText(QWidget* widget, int line)
{
    if (auto* edit = dynamic_cast<QLineEdit*>(widget)) {
        return line == 0 ? edit->text() : QString();
    }
    if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
        const QTextBlock block = text->document()->findBlockByNumber(line);
        return block.isValid() ? block.text() : QString();
    }
    return QString();
}

// A single-line edit always counts as one line, and an empty document still counts as one.
int LineCount(QWidget* widget)
{
    if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
        return std::max(1, text->document()->blockCount());
    }
    return 1;
}

// The line holding a character position (-1: the caret's line).
int LineOfPosition(QWidget* widget, int position)
{
    auto* text = dynamic_cast<QPlainTextEdit*>(widget);
    if (text == nullptr) {
        return 0;
    }
    if (position < 0) {
        return text->textCursor().blockNumber();
    }
    const QTextBlock block = text->document()->findBlock(position);
    // A position past the end of the text falls on the last line.
    return block.isValid() ? block.blockNumber() : LineCount(widget) - 1;
}

int LineStart(QWidget* widget, int line)
{
    auto* text = dynamic_cast<QPlainTextEdit*>(widget);
    if (text == nullptr) {
        return line <= 0 ? 0 : -1;
    }
    if (line < 0) {
        line = text->textCursor().blockNumber();
    }
    const QTextBlock block = text->document()->findBlockByNumber(line);
    // Positions count CR LF as two characters, as the text the program reads does.
    return block.isValid() ? block.position() + line : -1;
}

// Runs on each Qt text change. It enforces the limit on a multi-line edit, marks the edit
// modified, mirrors the text into the window record and sends EN_CHANGE, in that order.
void OnTextChanged(HWND hwnd, QWidget* widget, EditState* state)
{
    QString value = TextOf(widget);
    if (dynamic_cast<QPlainTextEdit*>(widget) != nullptr && value.size() > state->m_limit) {
        value.truncate(state->m_limit);
        // The signal blocker stops the truncating SetTextOf from re-entering this handler.
        const QSignalBlocker blocker(widget);
        SetTextOf(widget, value);
    }
    state->m_modified = true;
    // The stored text is the CR LF form from TextOf, so GetWindowText sees the same text that
    // WM_GETTEXTLENGTH counts.
    StoreRecordText(hwnd, value);
    NotifyCommand(hwnd, EN_CHANGE);
}

} // namespace

QWidget* MakeEditWidget(HWND hwnd, QWidget* parent)
{
    const DWORD style = StyleOf(hwnd);
    // The text the window was created with is already in the record, so it seeds the widget.
    const QString initial = FromAnsi(RecordText(hwnd).c_str());
    if ((style & ES_MULTILINE) != 0) {
        auto* edit = new TextEdit(hwnd, parent);
        edit->setPlainText(QString(initial).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        edit->setReadOnly((style & ES_READONLY) != 0);
        // ES_AUTOHSCROLL turns off wrapping; without it, lines wrap at the widget width.
        edit->setLineWrapMode((style & ES_AUTOHSCROLL) != 0 ? QPlainTextEdit::NoWrap
                                                            : QPlainTextEdit::WidgetWidth);
        // Without ES_WANTRETURN, Tab moves focus instead of being typed into the text.
        edit->setTabChangesFocus((style & ES_WANTRETURN) == 0);
        // The edit is passed twice: once as the widget and once as its EditState.
        QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                         [hwnd, edit] { OnTextChanged(hwnd, edit, edit); });
        return edit;
    }
    auto* edit = new LineEdit(hwnd, parent);
    edit->setText(initial);
    edit->setMaxLength(kDefaultLimit);
    edit->setReadOnly((style & ES_READONLY) != 0);
    edit->setFrame(true);
    if ((style & ES_PASSWORD) != 0) {
        edit->setEchoMode(QLineEdit::Password);
    }
    // Only digits 0 to 9 can be entered; the validator is parented to the edit, which deletes it.
    if ((style & ES_NUMBER) != 0) {
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    const UINT align = style & (ES_CENTER | ES_RIGHT);
    edit->setAlignment(align == ES_CENTER  ? Qt::AlignHCenter
                       : align == ES_RIGHT ? Qt::AlignRight
                                           : Qt::AlignLeft);
    QObject::connect(edit, &QLineEdit::textChanged, edit, [hwnd, edit] { OnTextChanged(hwnd, edit, edit); });
    return edit;
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    QWidget* widget = WidgetFromHandle(hwnd);
    // Messages reaching a window whose widget is not an edit, or is not made yet, go to default
    // handling.
    auto* state = dynamic_cast<EditState*>(widget);
    if (state == nullptr) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    switch (message) {
    case WM_PAINT: {
        // A read-only or disabled edit is coloured as a static.
        const bool asStatic = (StyleOf(hwnd) & ES_READONLY) != 0 || !IsWindowEnabled(hwnd);
        // Colours are fetched on every paint, so a parent that changes its WM_CTLCOLOR* answer is
        // picked up on the next repaint.
        ApplyParentColors(hwnd, widget, asStatic ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, {QPalette::Base},
                          {QPalette::Text});
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    case WM_SETTEXT: {
        LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
        // Setting the text notifies EN_CHANGE, as an edit does.
        SetTextOf(widget, FromAnsi(reinterpret_cast<LPCSTR>(lParam)));
        // The SetTextOf above goes through OnTextChanged, which sets the flag; it is cleared
        // afterwards so text set by the program does not count as modified.
        state->m_modified = false;
        return result;
    }
    case EM_GETSEL: {
        int start;
        int end;
        GetSelection(widget, start, end);
        if (wParam != 0) {
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
        }
        if (lParam != 0) {
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
        }
        // Both ends are packed into 16 bits each, with start in the low word: start 3 and end 7
        // give 0x00070003. Ends beyond 0xFFFF make the packed result -1, and the pointers then
        // carry the full values.
        return (start > 0xFFFF || end > 0xFFFF) ? -1 : MAKELRESULT(start, end);
    }
    case EM_SETSEL:
        // wParam goes through INT_PTR so that -1 survives as a negative start.
        SetSelection(widget, static_cast<int>(static_cast<INT_PTR>(wParam)), static_cast<int>(lParam));
        return 0;
    case EM_SCROLLCARET:
        // A line edit keeps its caret in view by itself.
        if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
            text->ensureCursorVisible();
        }
        return TRUE;
    case EM_LIMITTEXT: {
        // 0 lifts the limit to the largest a single-line edit takes.
        const int limit =
            wParam == 0 || wParam > static_cast<WPARAM>(INT_MAX - 1) ? INT_MAX - 1 : static_cast<int>(wParam);
        // For a multi-line edit, the new limit takes effect at the next text change, which
        // truncates the text.
        state->m_limit = limit;
        if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
            line->setMaxLength(limit);
        }
        return 0;
    }
    case EM_GETLIMITTEXT:
        return state->m_limit;
    case EM_GETLINECOUNT:
        return LineCount(widget);
    case EM_LINEINDEX:
        return LineStart(widget, static_cast<int>(static_cast<INT_PTR>(wParam)));
    // wParam is a character position, and the line containing it is measured; -1 measures the
    // caret's line.
    case EM_LINELENGTH:
        return LineText(widget, LineOfPosition(widget, static_cast<int>(static_cast<INT_PTR>(wParam))))
            .size();
    case EM_GETLINE: {
        // The first WORD of the buffer holds its size; the line is copied without a terminator.
        auto* buffer = reinterpret_cast<LPSTR>(lParam);
        if (buffer == nullptr) {
            return 0;
        }
        // The buffer's first WORD holds its capacity in characters; copying the line overwrites
        // it.
        WORD size = 0;
        std::memcpy(&size, buffer, sizeof(size));
        const std::string line = ToAnsi(LineText(widget, static_cast<int>(wParam)));
        // With a capacity of 4 and the line "hello", "hell" is copied and 4 is returned; nothing
        // is terminated.
        const size_t count = std::min<size_t>(size, line.size());
        std::memcpy(buffer, line.data(), count);
        return static_cast<LRESULT>(count);
    }
    case EM_REPLACESEL: {
        const QString value = FromAnsi(reinterpret_cast<LPCSTR>(lParam));
        if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
            // Replaces the selection, or inserts at the caret; the resulting text change sends
            // EN_CHANGE through OnTextChanged.
            line->insert(value);
        } else if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
            text->insertPlainText(QString(value).replace(QLatin1String("\r\n"), QLatin1String("\n")));
        }
        return 0;
    }
    case EM_SETREADONLY: {
        const DWORD style = StyleOf(hwnd);
        // The style bit is kept in step with the widget, because WM_PAINT reads ES_READONLY to
        // pick static colouring.
        SetWindowLongA(hwnd, GWL_STYLE,
                       static_cast<LONG>(wParam != 0 ? (style | ES_READONLY) : (style & ~ES_READONLY)));
        if (auto* line = dynamic_cast<QLineEdit*>(widget)) {
            line->setReadOnly(wParam != 0);
        } else if (auto* text = dynamic_cast<QPlainTextEdit*>(widget)) {
            text->setReadOnly(wParam != 0);
        }
        return TRUE;
    }
    case EM_GETMODIFY:
        return state->m_modified ? TRUE : FALSE;
    case EM_SETMODIFY:
        state->m_modified = wParam != 0;
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace platform::ui::controls

using namespace platform::ui::controls;

void CEdit::SetSel(int start, int end, BOOL noScroll)
{
    ::SendMessageA(m_hWnd, EM_SETSEL, static_cast<WPARAM>(start), end);
    // Without noScroll, the caret is then brought into view; a line edit does this by itself.
    if (!noScroll) {
        ::SendMessageA(m_hWnd, EM_SCROLLCARET, 0, 0);
    }
}

void CEdit::SetSel(DWORD selection, BOOL noScroll)
{
    // The words are cast to short so 0xFFFF becomes -1; 0xFFFF0000 gives (0, -1), which selects
    // all the text.
    SetSel(static_cast<short>(LOWORD(selection)), static_cast<short>(HIWORD(selection)), noScroll);
}

// Reads the ends through the pointers, so values above 0xFFFF are returned whole, unlike the
// packed form.
void CEdit::GetSel(int& start, int& end) const
{
    DWORD first = 0;
    DWORD last = 0;
    ::SendMessageA(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&first), reinterpret_cast<LPARAM>(&last));
    start = static_cast<int>(first);
    end = static_cast<int>(last);
}

// The packed form: start in the low word and end in the high word, or 0xFFFFFFFF when either end
// is beyond 0xFFFF.
DWORD CEdit::GetSel() const
{
    return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_GETSEL, 0, 0));
}

void CEdit::ReplaceSel(LPCSTR text, BOOL canUndo)
{
    ::SendMessageA(m_hWnd, EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text));
}

void CEdit::SetLimitText(UINT max)
{
    ::SendMessageA(m_hWnd, EM_LIMITTEXT, max, 0);
}

void CEdit::LimitText(int chars)
{
    ::SendMessageA(m_hWnd, EM_LIMITTEXT, static_cast<WPARAM>(chars), 0);
}

UINT CEdit::GetLimitText() const
{
    return static_cast<UINT>(::SendMessageA(m_hWnd, EM_GETLIMITTEXT, 0, 0));
}

int CEdit::GetLine(int index, LPSTR buffer, int maxLength) const
{
    if (buffer == nullptr || maxLength < static_cast<int>(sizeof(WORD))) {
        return 0;
    }
    // The capacity is written into the buffer's first WORD before sending, as EM_GETLINE expects.
    // It is capped at 0xFFFF to fit, and a buffer smaller than a WORD gets 0 without a message
    // being sent.
    const WORD size = static_cast<WORD>(std::min(maxLength, 0xFFFF));
    std::memcpy(buffer, &size, sizeof(size));
    return static_cast<int>(
        ::SendMessageA(m_hWnd, EM_GETLINE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}

int CEdit::GetLineCount() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, EM_GETLINECOUNT, 0, 0));
}

int CEdit::LineLength(int line) const
{
    return static_cast<int>(::SendMessageA(m_hWnd, EM_LINELENGTH, static_cast<WPARAM>(line), 0));
}

int CEdit::LineIndex(int line) const
{
    return static_cast<int>(::SendMessageA(m_hWnd, EM_LINEINDEX, static_cast<WPARAM>(line), 0));
}

BOOL CEdit::SetReadOnly(BOOL readOnly)
{
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_SETREADONLY, static_cast<WPARAM>(readOnly), 0));
}

BOOL CEdit::GetModify() const
{
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_GETMODIFY, 0, 0));
}

void CEdit::SetModify(BOOL modified)
{
    ::SendMessageA(m_hWnd, EM_SETMODIFY, static_cast<WPARAM>(modified), 0);
}
