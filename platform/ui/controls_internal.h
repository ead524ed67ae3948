// Helpers shared by the control classes of this layer (not for use outside platform/ui/).
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/icons_internal.h"
#include "platform/ui/window_class_internal.h"

#include <QPalette>
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <string>

namespace platform::ui::controls {

// Text of the process's ANSI code page to and from Qt.
QString FromAnsi(const char* text, int length = -1);
std::string ToAnsi(const QString& text);

// Copies text into a caller's buffer of max characters (terminator included); returns the
// characters copied. Nothing is written for a null buffer or max <= 0.
int CopyText(const std::string& text, LPSTR buffer, int max);

DWORD StyleOf(HWND hwnd);

// The record's text, and storing the text the operator typed into the record (so that
// GetWindowText from any thread sees it) without going back to the widget.
std::string RecordText(HWND hwnd);
void StoreRecordText(HWND hwnd, const QString& text);

// Notifications to the parent: WM_COMMAND with (id, code), and WM_NOTIFY with the header filled.
void NotifyCommand(HWND control, UINT code);
LRESULT NotifyParent(HWND control, NMHDR& header, UINT code);

// Asks the control's parent for its colours (message: WM_CTLCOLORSTATIC, WM_CTLCOLOREDIT,
// WM_CTLCOLORBTN or WM_CTLCOLORLISTBOX, with a DC in wParam and the control in lParam) and puts
// them into the widget's palette: the returned brush's colour into backgroundRoles, the DC's text
// colour into textRoles. What the parent leaves at the default (the default brush, the text colour
// untouched) keeps the widget's own colours. True when the parent gave a background of its own.
// GUI thread; called as the control is about to paint (WM_PAINT: shown or invalidated).
bool ApplyParentColors(HWND control, QWidget* widget, UINT message,
                       std::initializer_list<QPalette::ColorRole> backgroundRoles,
                       std::initializer_list<QPalette::ColorRole> textRoles);

// Controls that show their text straight on their parent's face (statics, check boxes, radio
// buttons, group boxes) draw it while disabled in the system's grey text colour (COLOR_GRAYTEXT),
// which stands out from the dialog face as on Windows; the toolkit's own disabled shade is made
// for its lighter face and all but vanishes on this one.
void UseGrayTextWhenDisabled(QWidget* widget);

// The control's widget of the given kind (GUI thread), or null.
template <class W> W* WidgetAs(HWND hwnd)
{
    return dynamic_cast<W*>(WidgetFromHandle(hwnd));
}

// Windows date-time picture strings to Qt display formats.
QString ConvertDateTimeFormat(const QString& format);

// Makes the widget of each class (used by the class and by the MFC wrappers' GetWidgetFactory).
QWidget* MakeButtonWidget(HWND hwnd, QWidget* parent);
QWidget* MakeStaticWidget(HWND hwnd, QWidget* parent);
QWidget* MakeEditWidget(HWND hwnd, QWidget* parent);
QWidget* MakeComboWidget(HWND hwnd, QWidget* parent);
QWidget* MakeListWidget(HWND hwnd, QWidget* parent);
QWidget* MakeSliderWidget(HWND hwnd, QWidget* parent);
QWidget* MakeProgressWidget(HWND hwnd, QWidget* parent);
QWidget* MakeDateTimeWidget(HWND hwnd, QWidget* parent);
QWidget* MakeToolTipWidget(HWND hwnd, QWidget* parent);

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SliderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DateTimeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ToolTipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::ui::controls
