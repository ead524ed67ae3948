// BUTTON: push buttons, check boxes, radio buttons and group boxes.
#include "platform/ui/controls_internal.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include <memory>

namespace platform::ui::controls {
namespace {

// What every kind of button keeps beside its Qt widget.
class ButtonState {
public:
    // The handle is kept so Qt signal handlers and the message procedure can reach the window's
    // style, text and notifications from the widget.
    explicit ButtonState(HWND hwnd) : m_hwnd(hwnd) {}
    // The virtual destructor makes the type polymorphic, which is what lets ButtonProc and
    // ApplyLabel dynamic_cast a plain QWidget* across to ButtonState.
    virtual ~ButtonState() = default;
    HWND m_hwnd;
    // Set only by BM_SETIMAGE and handed back by BM_GETIMAGE; when it is non-null and the style
    // has BS_ICON, ApplyLabel hides the text.
    HICON m_icon = nullptr;
};

// Joins a Qt widget class with ButtonState in one object, so a single widget pointer can be cast
// to either side.
template <class Base> class ButtonWidget : public Base, public ButtonState {
public:
    ButtonWidget(HWND hwnd, QWidget* parent) : Base(parent), ButtonState(hwnd) {}
};

UINT TypeOf(HWND hwnd)
{
    return StyleOf(hwnd) & BS_TYPEMASK;
}

bool IsCheckType(UINT type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}

bool IsRadioType(UINT type)
{
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// Only a QCheckBox reports BST_INDETERMINATE; push-like check boxes and radio buttons report two
// states, and a non-checkable push button always reads as unchecked.
int CheckOf(QAbstractButton* button)
{
    if (auto* box = dynamic_cast<QCheckBox*>(button)) {
        switch (box->checkState()) {
        case Qt::Checked:
            return BST_CHECKED;
        case Qt::PartiallyChecked:
            return BST_INDETERMINATE;
        default:
            return BST_UNCHECKED;
        }
    }
    return button->isCheckable() && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void SetCheckOf(QAbstractButton* button, int check)
{
    // The blocker keeps the widget's state-change signals from firing while the program sets the
    // state.
    const QSignalBlocker blocker(button);
    if (auto* box = dynamic_cast<QCheckBox*>(button)) {
        // BST_INDETERMINATE on a two-state box becomes Qt::Checked, and any value other than
        // BST_CHECKED or BST_INDETERMINATE becomes Qt::Unchecked.
        box->setCheckState(check == BST_CHECKED ? Qt::Checked
                           : check == BST_INDETERMINATE
                               ? (box->isTristate() ? Qt::PartiallyChecked : Qt::Checked)
                               : Qt::Unchecked);
        return;
    }
    // Plain push buttons are not checkable, so a check sent to them is ignored.
    if (button->isCheckable()) {
        button->setChecked(check == BST_CHECKED);
    }
}

// The label shown: icon buttons (BS_ICON) show their icon alone.
void ApplyLabel(HWND hwnd, QWidget* widget)
{
    const QString text = FromAnsi(RecordText(hwnd).c_str());
    if (auto* group = dynamic_cast<QGroupBox*>(widget)) {
        group->setTitle(text);
        return;
    }
    auto* button = dynamic_cast<QAbstractButton*>(widget);
    auto* state = dynamic_cast<ButtonState*>(widget);
    // A widget made elsewhere without ButtonState gets no label here.
    if (button == nullptr || state == nullptr) {
        return;
    }
    const bool iconOnly = (StyleOf(hwnd) & BS_ICON) != 0 && state->m_icon != nullptr;
    button->setText(iconOnly ? QString() : text);
}

// An automatic radio button unchecks the other radio buttons of its group: its siblings from
// the nearest one with WS_GROUP (itself included) to the next one with WS_GROUP.
void UncheckGroupSiblings(HWND hwnd)
{
    HWND first = hwnd;
    // Walk back to the group's first member; with no WS_GROUP before it, the walk stops at the
    // first sibling.
    while ((StyleOf(first) & WS_GROUP) == 0) {
        HWND previous = GetWindow(first, GW_HWNDPREV);
        if (previous == nullptr) {
            break;
        }
        first = previous;
    }
    // Example: siblings A (WS_GROUP), B, C, D (WS_GROUP); clicking C unchecks the radio buttons A
    // and B and stops at D. Non-radio siblings in the range are left alone.
    for (HWND sibling = first; sibling != nullptr; sibling = GetWindow(sibling, GW_HWNDNEXT)) {
        if (sibling != first && (StyleOf(sibling) & WS_GROUP) != 0) {
            break;
        }
        if (sibling != hwnd && IsRadioType(TypeOf(sibling))) {
            if (auto* other = WidgetAs<QAbstractButton>(sibling)) {
                SetCheckOf(other, BST_UNCHECKED);
            }
        }
    }
}

// before is the check state taken when the press began, so Qt's own toggle can be undone or
// overridden here.
void OnClicked(HWND hwnd, QAbstractButton* button, int before)
{
    const UINT type = TypeOf(hwnd);
    if (IsCheckType(type) || IsRadioType(type)) {
        const bool automatic = type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
        if (!automatic) {
            // Plain check boxes and radio buttons change only when the program says so.
            SetCheckOf(button, before);
        } else if (type == BS_AUTORADIOBUTTON) {
            // Auto-exclusion is off in Qt, so a click on a checked radio button would uncheck it;
            // forcing BST_CHECKED keeps it on as a Windows radio button stays.
            SetCheckOf(button, BST_CHECKED);
            UncheckGroupSiblings(hwnd);
        }
    }
    // BN_CLICKED goes out for every kind of button, after the state has been settled.
    NotifyCommand(hwnd, BN_CLICKED);
}

} // namespace

QWidget* MakeButtonWidget(HWND hwnd, QWidget* parent)
{
    const DWORD style = StyleOf(hwnd);
    const UINT type = style & BS_TYPEMASK;
    QWidget* widget = nullptr;
    QAbstractButton* button = nullptr;
    // A group box is not a QAbstractButton: button stays null, so no click handling is connected
    // and the check messages treat it as unchecked.
    if (type == BS_GROUPBOX) {
        auto* group = new ButtonWidget<QGroupBox>(hwnd, parent);
        // Controls drawn over a group box are its siblings; the box itself takes no input.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        group->setFocusPolicy(Qt::NoFocus);
        widget = group;
    } else if (IsCheckType(type) && (style & BS_PUSHLIKE) != 0) {
        // A check box that looks like a push button: pressed in while checked.
        auto* push = new ButtonWidget<QPushButton>(hwnd, parent);
        push->setAutoDefault(false);
        // A checkable QPushButton reports only checked or unchecked, even for BS_3STATE and
        // BS_AUTO3STATE.
        push->setCheckable(true);
        push->setFlat((style & BS_FLAT) != 0);
        button = push;
    } else if (IsCheckType(type)) {
        auto* box = new ButtonWidget<QCheckBox>(hwnd, parent);
        box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
        button = box;
    } else if (IsRadioType(type)) {
        auto* radio = new ButtonWidget<QRadioButton>(hwnd, parent);
        radio->setAutoExclusive(false); // groups follow WS_GROUP, not the Qt parent
        button = radio;
    } else {
        auto* push = new ButtonWidget<QPushButton>(hwnd, parent);
        push->setAutoDefault(false); // Enter is the dialog's business
        push->setDefault(type == BS_DEFPUSHBUTTON);
        push->setFlat((style & BS_FLAT) != 0);
        button = push;
    }
    if (button != nullptr) {
        widget = button;
        // The state before Qt toggles it, for buttons that must not toggle by themselves.
        auto before = std::make_shared<int>(BST_UNCHECKED);
        QObject::connect(button, &QAbstractButton::pressed, button,
                         [button, before] { *before = CheckOf(button); });
        // The state is read again after OnClicked so before matches what OnClicked settled on.
        QObject::connect(button, &QAbstractButton::clicked, button, [hwnd, button, before] {
            OnClicked(hwnd, button, *before);
            *before = CheckOf(button);
        });
    }
    // Push buttons and push-like check boxes are left out.
    if (type == BS_GROUPBOX || ((IsCheckType(type) || IsRadioType(type)) && (style & BS_PUSHLIKE) == 0)) {
        UseGrayTextWhenDisabled(widget);
    }
    // The label is applied last, after the kind of widget is settled.
    ApplyLabel(hwnd, widget);
    return widget;
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    QWidget* widget = WidgetFromHandle(hwnd);
    auto* button = dynamic_cast<QAbstractButton*>(widget);
    auto* state = dynamic_cast<ButtonState*>(widget);
    switch (message) {
    case WM_PAINT: {
        // Check boxes, radio buttons and group boxes take their colours from the parent, as
        // statics do; a push button draws its own face.
        const UINT type = TypeOf(hwnd);
        // ApplyParentColors' result decides whether the widget paints its own background.
        if (widget != nullptr && (IsCheckType(type) || IsRadioType(type) || type == BS_GROUPBOX)) {
            widget->setAutoFillBackground(ApplyParentColors(
                hwnd, widget, WM_CTLCOLORSTATIC, {widget->backgroundRole()}, {QPalette::WindowText}));
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    case WM_SETTEXT: {
        // The default handling runs first so ApplyLabel, which reads the recorded text, picks up
        // the new text.
        LRESULT result = DefWindowProcA(hwnd, message, wParam, lParam);
        ApplyLabel(hwnd, widget);
        return result;
    }
    case BM_GETCHECK:
        return button != nullptr ? CheckOf(button) : BST_UNCHECKED;
    case BM_SETCHECK:
        if (button != nullptr) {
            SetCheckOf(button, static_cast<int>(wParam));
        }
        return 0;
    case BM_GETSTATE: {
        if (button == nullptr) {
            return 0;
        }
        // The check state goes in the low bits, with BST_PUSHED and BST_FOCUS added on top.
        LRESULT result = CheckOf(button);
        if (button->isDown()) {
            result |= BST_PUSHED;
        }
        if (button->hasFocus()) {
            result |= BST_FOCUS;
        }
        return result;
    }
    case BM_SETSTATE:
        if (button != nullptr) {
            button->setDown(wParam != 0);
        }
        return 0;
    case BM_SETSTYLE: {
        // Only the low word (the button styles) is replaced; the high word keeps the window
        // styles. Example: 0x50010000 with wParam BS_DEFPUSHBUTTON gives 0x50010001. The widget
        // stays the kind it was made as; only a push button's default look follows the new type.
        const DWORD style = (StyleOf(hwnd) & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFFu);
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
        if (auto* push = dynamic_cast<QPushButton*>(widget)) {
            push->setDefault((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        }
        return 0;
    }
    case BM_CLICK:
        // A disabled button ignores BM_CLICK, so it sends no BN_CLICKED.
        if (button != nullptr && button->isEnabled()) {
            button->click();
        }
        return 0;
    case BM_GETIMAGE:
        return state != nullptr && wParam == IMAGE_ICON ? reinterpret_cast<LRESULT>(state->m_icon) : 0;
    case BM_SETIMAGE: {
        if (state == nullptr || button == nullptr || wParam != IMAGE_ICON) {
            return 0;
        }
        // The previous handle is returned to the caller.
        HICON previous = state->m_icon;
        HICON icon = reinterpret_cast<HICON>(lParam);
        state->m_icon = icon;
        UINT id = 0;
        int cx = 0;
        int cy = 0;
        // A handle IconHandleInfo cannot read leaves the button with no Qt icon, but m_icon still
        // holds it.
        if (IconHandleInfo(icon, id, cx, cy)) {
            button->setIcon(IconFromHandle(icon));
            button->setIconSize(QSize(cx, cy));
        } else {
            button->setIcon(QIcon());
        }
        // The label is applied again because whether the text is hidden depends on m_icon.
        ApplyLabel(hwnd, widget);
        return reinterpret_cast<LRESULT>(previous);
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace platform::ui::controls

using namespace platform::ui::controls;

BOOL CButton::Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CreateWithText(caption, style, rect, parent, id);
}

int CButton::GetCheck() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0));
}

void CButton::SetCheck(int check)
{
    ::SendMessageA(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0);
}

UINT CButton::GetState() const
{
    return static_cast<UINT>(::SendMessageA(m_hWnd, BM_GETSTATE, 0, 0));
}

void CButton::SetState(BOOL highlight)
{
    ::SendMessageA(m_hWnd, BM_SETSTATE, static_cast<WPARAM>(highlight), 0);
}

UINT CButton::GetButtonStyle() const
{
    // Only the low word of the window style is reported as the button style.
    return StyleOf(m_hWnd) & 0xFFFFu;
}

void CButton::SetButtonStyle(UINT style, BOOL redraw)
{
    ::SendMessageA(m_hWnd, BM_SETSTYLE, style, redraw);
}

// Returns the icon that was set before, or null.
HICON CButton::SetIcon(HICON icon)
{
    return reinterpret_cast<HICON>(
        ::SendMessageA(m_hWnd, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
}

HICON CButton::GetIcon() const
{
    return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, BM_GETIMAGE, IMAGE_ICON, 0));
}

void CButton::Click()
{
    ::SendMessageA(m_hWnd, BM_CLICK, 0, 0);
}
