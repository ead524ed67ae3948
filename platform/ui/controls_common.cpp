/*
 * Connects the native-style control layer to Qt widgets: it converts text between the process ANSI
 * code page and QString, copies text into callers' buffers, and mirrors typed text into the window
 * record. It also sends WM_COMMAND and WM_NOTIFY to a control's parent and turns the parent's
 * WM_CTLCOLOR* answers into widget palette colours. A table pairs each control class name with its
 * widget factory and window procedure. RegisterControlClasses registers that table once, whether
 * it is reached from static start-up, InitCommonControls(Ex) or CCommonControl::CreateWithText.
 * CCommonControl finds its factory by looking up its class name in the same table.
 */
#include "platform/ui/controls_internal.h"

#include "platform/gdi/gdi.h"
#include "platform/win32/code_page.h"

#include <QVariant>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::ui::controls {

// A negative length means the text is null-terminated; a null pointer or a zero length gives an
// empty string.
QString FromAnsi(const char* text, int length)
{
    if (text == nullptr || length == 0) {
        return QString();
    }
    // Measured with strlen, so "abc" with the default length -1 becomes length 3.
    if (length < 0) {
        length = static_cast<int>(std::strlen(text));
        if (length == 0) {
            return QString();
        }
    }
    // Two passes: the first call with no buffer only reports how many UTF-16 units are needed, and
    // the second fills a buffer of exactly that size.
    int needed = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    if (needed <= 0) {
        // If the code page cannot convert the bytes, they are read as Latin-1 so the caller still
        // gets text.
        return QString::fromLatin1(text, length);
    }
    std::vector<WCHAR> wide(static_cast<size_t>(needed));
    needed = MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), needed);
    return QString::fromUtf16(wide.data(), needed);
}

// Converts the QString's UTF-16 units with the same two passes as FromAnsi; the result holds no
// terminator beyond std::string's own.
std::string ToAnsi(const QString& text)
{
    if (text.isEmpty()) {
        return std::string();
    }
    const auto* wide = reinterpret_cast<LPCWSTR>(text.utf16());
    const int length = static_cast<int>(text.size());
    // The length is passed explicitly, so the first pass counts only the bytes for the text
    // itself.
    int needed = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        // Falls back to Latin-1 when the code page conversion fails.
        return text.toLatin1().toStdString();
    }
    std::string result(static_cast<size_t>(needed), '\0');
    needed = WideCharToMultiByte(CP_ACP, 0, wide, length, result.data(), needed, nullptr, nullptr);
    // Trimmed to what the second pass wrote, so a failing second pass leaves an empty string.
    result.resize(static_cast<size_t>(std::max(0, needed)));
    return result;
}

int CopyText(const std::string& text, LPSTR buffer, int max)
{
    if (buffer == nullptr || max <= 0) {
        return 0;
    }
    // One slot is kept for the terminator: with max 5 and "hello world", 4 bytes are copied, the
    // buffer holds "hell" followed by a terminator, and 4 is returned.
    const int count = std::min(max - 1, static_cast<int>(text.size()));
    std::memcpy(buffer, text.data(), static_cast<size_t>(count));
    buffer[count] = '\0';
    return count;
}

DWORD StyleOf(HWND hwnd)
{
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

std::string RecordText(HWND hwnd)
{
    const int length = GetWindowTextLengthA(hwnd);
    // One extra byte for the terminator that GetWindowTextA writes; a negative length is treated
    // as zero.
    std::string text(static_cast<size_t>(std::max(0, length)) + 1, '\0');
    const int copied = GetWindowTextA(hwnd, text.data(), length + 1);
    // Shrunk to the characters actually copied, so the terminator and any unused bytes are not
    // part of the returned string.
    text.resize(static_cast<size_t>(std::max(0, copied)));
    return text;
}

void StoreRecordText(HWND hwnd, const QString& text)
{
    const std::string ansi = ToAnsi(text);
    // Calls DefWindowProcA directly rather than sending WM_SETTEXT. This way the control's own
    // procedure, which for an edit would push the text back into the widget and raise EN_CHANGE
    // again, is not re-entered.
    DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(ansi.c_str()));
}

// Does nothing for a control without a parent; the parent receives the control ID and code in
// wParam and the control handle in lParam.
void NotifyCommand(HWND control, UINT code)
{
    HWND parent = GetParent(control);
    if (parent == nullptr) {
        return;
    }
    const int id = GetDlgCtrlID(control);
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// Fills the sender fields of the caller's header before sending, so callers only set their own
// payload; returns the parent's answer, or 0 when there is no parent.
LRESULT NotifyParent(HWND control, NMHDR& header, UINT code)
{
    HWND parent = GetParent(control);
    if (parent == nullptr) {
        return 0;
    }
    header.hwndFrom = control;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    header.code = code;
    return SendMessageA(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

namespace {

// COLORREF carries no alpha, so the result is always opaque.
QColor ToQColor(COLORREF color)
{
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

// The palette the widget had before its parent first coloured it.
constexpr const char* kOwnPalette = "reeloOwnPalette";

} // namespace

// Only the Disabled colour group is changed; the active and inactive text colours are left as they
// were.
void UseGrayTextWhenDisabled(QWidget* widget)
{
    QPalette palette = widget->palette();
    const QColor gray = ToQColor(GetSysColor(COLOR_GRAYTEXT));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, gray);
    }
    widget->setPalette(palette);
}

bool ApplyParentColors(HWND control, QWidget* widget, UINT message,
                       std::initializer_list<QPalette::ColorRole> backgroundRoles,
                       std::initializer_list<QPalette::ColorRole> textRoles)
{
    HWND parent = GetParent(control);
    if (widget == nullptr || parent == nullptr) {
        return false;
    }
    // The DC starts with the text colour the control would use by itself, so a handler that leaves
    // it alone changes nothing. A memory DC is enough: the handler only sets colours on it.
    const bool field = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    // The default text colour depends on the message: edit and list-box fields use window text,
    // and everything else uses button text.
    const COLORREF defaultText = GetSysColor(field ? COLOR_WINDOWTEXT : COLOR_BTNTEXT);
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        return false;
    }
    SetTextColor(dc, defaultText);
    // The parent's handler may change the DC's text colour and returns a brush. Reading the DC
    // back afterwards is how a text colour set by the handler is detected.
    const auto brush = reinterpret_cast<HBRUSH>(
        SendMessageA(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
    const COLORREF textColor = GetTextColor(dc);
    DeleteDC(dc);

    // The dialog face brush is what the default handling gives back: the control keeps its look.
    std::optional<QColor> background;
    LOGBRUSH log{};
    // Only a solid brush other than the button-face brush counts as a background of the parent's
    // own; a patterned brush or the default brush leaves the widget's background alone.
    if (brush != nullptr && brush != GetSysColorBrush(COLOR_BTNFACE) &&
        GetObjectA(brush, sizeof(log), &log) == static_cast<int>(sizeof(log)) && log.lbStyle == BS_SOLID) {
        background = ToQColor(log.lbColor);
    }
    std::optional<QColor> text;
    if (textColor != defaultText) {
        text = ToQColor(textColor);
    }

    // The palette saved before the first colouring is the base of every later call. If the parent
    // stops colouring, roles it no longer sets go back to the widget's own colours instead of
    // keeping stale ones.
    QVariant own = widget->property(kOwnPalette);
    if (!own.isValid()) {
        if (!background && !text) {
            return false; // never coloured: nothing to put back
        }
        // Saved only once, at the first call where the parent supplies a colour.
        own = QVariant::fromValue(widget->palette());
        widget->setProperty(kOwnPalette, own);
    }
    QPalette palette = own.value<QPalette>();
    if (background) {
        for (QPalette::ColorRole role : backgroundRoles) {
            palette.setColor(role, *background);
        }
    }
    if (text) {
        // Disabled controls keep their greyed text.
        for (QPalette::ColorRole role : textRoles) {
            palette.setColor(QPalette::Active, role, *text);
            palette.setColor(QPalette::Inactive, role, *text);
        }
    }
    // Set only on a real change, which avoids an extra palette-change cycle on every paint.
    if (palette != widget->palette()) {
        widget->setPalette(palette);
    }
    return background.has_value();
}

} // namespace platform::ui::controls

namespace platform::ui {
namespace {

// The control classes: their names, widgets and procedures.
struct ControlClass {
    LPCSTR name;
    WidgetFactory widgets;
    WNDPROC proc;
};

// Order does not matter: both registration and factory lookup scan the whole table.
const ControlClass kControlClasses[] = {
    {WC_BUTTONA, {controls::MakeButtonWidget}, controls::ButtonProc},
    {WC_STATICA, {controls::MakeStaticWidget}, controls::StaticProc},
    {WC_EDITA, {controls::MakeEditWidget}, controls::EditProc},
    {WC_COMBOBOXA, {controls::MakeComboWidget}, controls::ComboProc},
    {WC_LISTVIEWA, {controls::MakeListWidget}, controls::ListProc},
    {TRACKBAR_CLASSA, {controls::MakeSliderWidget}, controls::SliderProc},
    {PROGRESS_CLASSA, {controls::MakeProgressWidget}, controls::ProgressProc},
    {DATETIMEPICK_CLASSA, {controls::MakeDateTimeWidget}, controls::DateTimeProc},
    {TOOLTIPS_CLASSA, {controls::MakeToolTipWidget}, controls::ToolTipProc},
};

} // namespace

// call_once makes repeated or concurrent calls from the start-up initializer,
// InitCommonControls(Ex) and CreateWithText register each class only once.
void RegisterControlClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const ControlClass& control : kControlClasses) {
            RegisterWindowClass(control.name, {control.widgets.make, control.proc});
        }
    });
}

} // namespace platform::ui

void InitCommonControls()
{
    platform::ui::RegisterControlClasses();
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce)
{
    // A null pointer or a wrong dwSize gives FALSE without registering anything in this call.
    if (picce == nullptr || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        return FALSE;
    }
    platform::ui::RegisterControlClasses();
    return TRUE;
}

namespace {
// Dialog templates name these classes without going through a wrapper: register at start-up too.
const bool g_controlClassesRegistered = (platform::ui::RegisterControlClasses(), true);
} // namespace

// Linear search by exact, case-sensitive name. The returned pointer refers into the static table,
// so it stays valid for the life of the program; an unknown class name gives null.
const platform::ui::WidgetFactory* CCommonControl::GetWidgetFactory() const
{
    for (const platform::ui::ControlClass& control : platform::ui::kControlClasses) {
        if (std::strcmp(control.name, m_className) == 0) {
            return &control.widgets;
        }
    }
    return nullptr;
}

BOOL CCommonControl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateWithText("", style, rect, parent, id);
}

BOOL CCommonControl::CreateWithText(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    // Registers first so that creating a window of m_className finds its class even before any
    // other registration path has run.
    platform::ui::RegisterControlClasses();
    return CWnd::Create(m_className, text, style, rect, parent, id);
}
