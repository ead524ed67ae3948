// The progress popup of long loops and the reporter that loops use.
//
// CProgressPopup is a small topmost window with one text line (control 11), a progress bar
// (control 12) and, optionally, a Cancel button (control 10). Its owner pumps the thread's
// messages between steps (PumpMessages), so that the popup repaints and the operator can cancel
// with the button or Esc. In modal use (BeginModal) the application's main window is disabled
// while the popup exists.
//
// CProgressReporter wraps a popup with the standard texts for index loading, verification and
// exports: Step, Update and IsCancelled are called once per unit of work. Without show, nothing is
// displayed or pumped and the reporter only counts.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/ui/controls.h"
#include "platform/ui/wnd.h"

#include <memory>

// Control ids of the popup.
inline constexpr UINT kProgressCancelId = 10;
inline constexpr UINT kProgressTextId = 11;
inline constexpr UINT kProgressBarId = 12;

// The size of the buffer a text line is formatted into, terminator included.
inline constexpr int kProgressTextBufferSize = 512;

class CProgressPopup : public CWnd {
public:
    CProgressPopup();
    CProgressPopup(CWnd* parent, LPCSTR title, BOOL smooth, BOOL hasCancel, LPCSTR cancelText);
    ~CProgressPopup() override;

    BOOL Create(CWnd* parent, LPCSTR title, BOOL smooth, BOOL hasCancel);
    // Creates the window when needed, disables the main window and enables the popup.
    void BeginModal(LPCSTR title, BOOL smooth);
    // Enables the main window again when modal, then destroys the window.
    BOOL DestroyWindow() override;

    void Show();
    void Hide();
    void Reset();
    void SetRange(int lower, int upper, int step);
    void SetStep(int step);
    void SetPos(int pos);
    void OffsetPos(int offset);
    void StepIt();
    void SetText(LPCSTR format, ...) REELO_PRINTF_FORMAT(2, 3);
    void OnCancel();
    // Dispatches the waiting messages until none is left or the popup is cancelled. Esc typed
    // cancels when escCancels; a click released over the Cancel button cancels while modal.
    void PumpMessages(BOOL escCancels);

    BOOL IsCancelled() const { return m_cancelled; }
    BOOL IsModal() const { return m_modal; }
    int GetPos() const { return m_position; }
    int GetLastPercent() const { return m_lastPercent; }
    int GetStep() const { return m_step; }
    int GetLower() const { return m_lower; }
    int GetUpper() const { return m_upper; }
    // The title without the percentage.
    const CString& GetTitle() const { return m_title; }
    // The text line as last set.
    CString GetText() const;

    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    BOOL OnEraseBkgnd(CDC* dc);
    BOOL OnHelpInfo(HELPINFO* info);

    DECLARE_MESSAGE_MAP()

private:
    void Layout(int lines, int width);
    void CenterOverParent();
    void UpdateTitle();
    // Cancels on Esc (when allowed by the last pump) or on a left-button release over the Cancel
    // button while modal.
    void CheckCancelGesture(const MSG& msg);

    BOOL m_cancelled = FALSE;
    BOOL m_escCancels = FALSE;
    BOOL m_modal = FALSE;
    BOOL m_hasCancel = TRUE;
    int m_position = 0;
    int m_lastPercent = 0;
    int m_step = 1;
    int m_upper = 100;
    int m_lower = 0;
    int m_lines = 4;
    CStatic m_text;
    CProgressCtrl m_bar;
    CButton m_cancelButton;
    CString m_title = "Progress";
    CString m_cancelText = "Cancel";
    CFont m_font;
    CWnd* m_parent = nullptr;
    // The main window disabled by BeginModal (enabled again on destruction).
    HWND m_disabledMain = nullptr;
};

class CProgressReporter {
public:
    // text null or empty: "Now loading index File" (text 10132).
    CProgressReporter(BOOL show, CWnd* parent, LPCSTR title, int count, BOOL smooth, LPCSTR text);
    virtual ~CProgressReporter();
    CProgressReporter(const CProgressReporter&) = delete;
    CProgressReporter& operator=(const CProgressReporter&) = delete;

    void Step();
    // One unit done: grows *total by half when done is beyond it, steps, and shows
    // "text   done / total" (or "text   done ").
    void Update(int done, int* total, BOOL showTotal);
    BOOL IsCancelled() const;
    void SetRange(int lower, int upper, int step);

    // The popup (null without show).
    CProgressPopup* GetPopup() const { return m_popup.get(); }

private:
    std::unique_ptr<CProgressPopup> m_popup;
    BOOL m_show = FALSE;
    CString m_text;
};
