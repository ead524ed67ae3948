// Control colours from the parent: WM_CTLCOLOR* answers become the controls' background and text
// colours, and WM_CTLCOLORDLG the dialog's background.
#include "platform/gdi/gdi.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/wnd.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

using reelo::test::PumpUntil;

// Control ids numbered upward from 100: kLabel is 100 and kPush is 107.
enum : UINT {
    kLabel = 100,
    kEdit,
    kReadOnly,
    kCheck,
    kGroup,
    kCombo,
    kList,
    kPush,
};

// A modeless dialog whose colour answers the test sets: a brush and a text colour, or the default
// handling when no answer is set. It remembers which message each control asked with.
class ColourDialog : public CDialog {
public:
    // brush becomes the LRESULT of the colour message; text is set on the control's DC first.
    struct Answer {
        HBRUSH brush = nullptr;
        COLORREF text = 0;
    };
    // Empty means no answer: the message goes to CDialog's default handling instead.
    std::optional<Answer> controls;
    std::optional<Answer> background;
    // Only the latest message per control is kept, because a repeated ask overwrites the entry.
    std::map<UINT, UINT> asked; // control id -> WM_CTLCOLOR* message
    // Counts only WM_CTLCOLORDLG asks sent for the dialog itself.
    int dialogAsks = 0;

    // Builds a template of the eight controls, creates the dialog without a parent as a modeless
    // window and shows it; returns false if creation fails.
    bool Make()
    {
        platform::ui::DialogTemplate t;
        t.caption = "colours";
        t.style = WS_POPUP | WS_CAPTION;
        t.cx = 400;
        t.cy = 300;
        auto item = [&](const char* cls, const char* text, UINT id, DWORD style, RECT rect) {
            // Every item is made a visible child regardless of the style passed in.
            t.items.push_back({cls, text, id, WS_CHILD | WS_VISIBLE | style, 0, rect});
        };
        item(WC_STATICA, "MMMM HHHH", kLabel, SS_LEFT, RECT{10, 10, 150, 40});
        item(WC_EDITA, "edit", kEdit, 0, RECT{10, 50, 150, 74});
        item(WC_EDITA, "fixed", kReadOnly, ES_READONLY, RECT{10, 80, 150, 104});
        item(WC_BUTTONA, "Zoom", kCheck, BS_AUTOCHECKBOX, RECT{10, 110, 150, 130});
        item(WC_BUTTONA, "Group", kGroup, BS_GROUPBOX, RECT{200, 10, 390, 100});
        item(WC_COMBOBOXA, "", kCombo, CBS_DROPDOWNLIST, RECT{10, 140, 150, 240});
        item(WC_LISTVIEWA, "", kList, LVS_REPORT, RECT{200, 140, 390, 240});
        item(WC_BUTTONA, "Push", kPush, BS_PUSHBUTTON, RECT{10, 250, 100, 275});
        SetTemplate(t);
        if (!Create(0u, nullptr)) {
            return false;
        }
        ShowWindow(SW_SHOW);
        return true;
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // WM_CTLCOLORMSGBOX through WM_CTLCOLORSTATIC is the contiguous block of all WM_CTLCOLOR*
        // messages.
        if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
            auto hdc = reinterpret_cast<HDC>(wParam);
            // lParam is the window asking; for the dialog's own background it is the dialog
            // itself.
            const bool self = reinterpret_cast<HWND>(lParam) == m_hWnd;
            if (message == WM_CTLCOLORDLG && self) {
                ++dialogAsks;
                if (background) {
                    return reinterpret_cast<LRESULT>(background->brush);
                }
            } else {
                // The control and its message kind are recorded before any answer, so asks are
                // logged even when the dialog falls back to the default handling.
                asked[static_cast<UINT>(::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)))] = message;
                if (controls) {
                    // A transparent background mode lets the answered brush show behind the text,
                    // and the text takes the answered colour.
                    SetBkMode(hdc, TRANSPARENT);
                    SetTextColor(hdc, controls->text);
                    return reinterpret_cast<LRESULT>(controls->brush);
                }
            }
        }
        // Without an answer the message falls through to CDialog's default handling.
        return CDialog::WindowProc(message, wParam, lParam);
    }
};

// Masks off alpha so a pixel can be compared with a plain 0xRRGGBB value.
QRgb Rgb(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFFu;
}

// True as soon as any pixel has all three channels above level; with level 200 this finds white
// text drawn on black.
bool HasPixelBrighterThan(const QImage& image, int level)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            if (c.red() > level && c.green() > level && c.blue() > level) {
                return true;
            }
        }
    }
    return false;
}

class CtlColorTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    // The dialog is destroyed before the brushes that its colour answers return are deleted.
    void TearDown() override
    {
        if (dialog.m_hWnd) {
            dialog.DestroyWindow();
        }
        DeleteObject(black);
        DeleteObject(blue);
    }

    QWidget* Control(UINT id) { return platform::ui::WidgetFromHandle(dialog.GetDlgItem(id)->m_hWnd); }

    ColourDialog dialog;
    // Each test gets its own pair of brushes, created with the fixture and deleted in TearDown.
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
};

TEST_F(CtlColorTest, ControlsAskTheirParentWithTheirKindOfMessage)
{
    ASSERT_TRUE(dialog.Make());
    struct Case {
        UINT id;
        UINT message; // 0: never asks
    };
    // kPush is expected never to ask for a colour.
    const Case cases[] = {
        {kLabel, WM_CTLCOLORSTATIC},    {kEdit, WM_CTLCOLOREDIT},
        {kReadOnly, WM_CTLCOLORSTATIC}, {kCheck, WM_CTLCOLORSTATIC},
        {kGroup, WM_CTLCOLORSTATIC},    {kCombo, WM_CTLCOLORLISTBOX},
        {kList, WM_CTLCOLORLISTBOX},    {kPush, 0},
    };
    // Waits for the seven controls that do ask, then pumps once more so that a late ask from the
    // push button would also be recorded.
    ASSERT_TRUE(PumpUntil([&] { return dialog.asked.size() >= 7; }));
    platform::ui::PumpPendingMessages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto found = dialog.asked.find(c.id);
        if (c.message == 0) {
            EXPECT_EQ(found, dialog.asked.end());
        } else {
            ASSERT_NE(found, dialog.asked.end());
            EXPECT_EQ(found->second, c.message);
        }
    }
}

TEST_F(CtlColorTest, ParentColoursShowInTheControlAndGoWhenTheParentStops)
{
    // The answer is set before Make so that the first paint already uses it.
    dialog.controls = ColourDialog::Answer{black, RGB(255, 255, 255)};
    ASSERT_TRUE(dialog.Make());
    QWidget* label = Control(kLabel);
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return dialog.asked.count(kLabel) == 1 && dialog.asked.count(kEdit) == 1; }));
    platform::ui::PumpPendingMessages();

    // White text on black in the static as it is drawn.
    QImage image = label->grab().toImage();
    ASSERT_FALSE(image.isNull());
    // Two pixels in from the bottom-right corner lies background, not text, so it shows the black
    // brush.
    EXPECT_EQ(Rgb(image, image.width() - 2, image.height() - 2), 0x000000u);
    EXPECT_TRUE(HasPixelBrighterThan(image, 200));

    // Palette roles of the other kinds.
    struct Case {
        UINT id;
        QPalette::ColorRole background;
        QPalette::ColorRole text;
    };
    const Case cases[] = {
        {kEdit, QPalette::Base, QPalette::Text},          {kReadOnly, QPalette::Base, QPalette::Text},
        {kCheck, QPalette::Button, QPalette::WindowText}, {kCombo, QPalette::Base, QPalette::Text},
        {kList, QPalette::Base, QPalette::Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* widget = Control(c.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->palette().color(c.background), QColor(0, 0, 0));
        EXPECT_EQ(widget->palette().color(QPalette::Active, c.text), QColor(255, 255, 255));
    }
    // The check box fills its background from the Button role, so its grab shows black beside the
    // box.
    EXPECT_TRUE(Control(kCheck)->autoFillBackground());
    QImage check = Control(kCheck)->grab().toImage();
    EXPECT_EQ(Rgb(check, check.width() - 2, check.height() / 2), 0x000000u);

    // The parent goes back to the default handling: invalidating asks again and the own colours return.
    const QColor ownBase = QWidget().palette().color(QPalette::Base);
    // Without an answer, invalidating the controls makes them ask again and receive the default
    // handling.
    dialog.controls.reset();
    InvalidateRect(dialog.GetDlgItem(kLabel)->m_hWnd, nullptr, TRUE);
    InvalidateRect(dialog.GetDlgItem(kEdit)->m_hWnd, nullptr, TRUE);
    InvalidateRect(dialog.GetDlgItem(kCheck)->m_hWnd, nullptr, TRUE);
    // Waits until the edit's Base is no longer black and the check box stops filling its
    // background.
    ASSERT_TRUE(PumpUntil([&] {
        return Control(kEdit)->palette().color(QPalette::Base) != QColor(0, 0, 0) &&
               !Control(kCheck)->autoFillBackground();
    }));
    platform::ui::PumpPendingMessages();
    // A fresh QWidget gives the Base colour that the control had before any answer.
    EXPECT_EQ(Control(kEdit)->palette().color(QPalette::Base), ownBase);
    image = label->grab().toImage();
    EXPECT_NE(Rgb(image, image.width() - 2, image.height() - 2), 0x000000u);
}

TEST_F(CtlColorTest, DialogBackgroundComesFromItsColourAnswer)
{
    // Only the brush matters for the dialog's own background; the text colour is not used.
    dialog.background = ColourDialog::Answer{blue, 0};
    ASSERT_TRUE(dialog.Make());
    // An empty spot of the client area, away from every control.
    ASSERT_TRUE(
        PumpUntil([&] { return Rgb(platform::ui::GrabWindowImage(dialog.m_hWnd), 180, 290) == 0x0000FFu; }));
    // The blue shown at that spot came through WM_CTLCOLORDLG.
    EXPECT_GT(dialog.dialogAsks, 0);

    // Without an answer the dialog face colour comes back.
    dialog.background.reset();
    // After the answer is dropped, the whole dialog is invalidated so that it repaints and asks
    // again.
    InvalidateRect(dialog.m_hWnd, nullptr, TRUE);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // Converts the system face colour to an alpha-free QRgb to match what Rgb returns.
    const QRgb faceRgb = qRgb(GetRValue(face), GetGValue(face), GetBValue(face)) & 0xFFFFFFu;
    ASSERT_TRUE(
        PumpUntil([&] { return Rgb(platform::ui::GrabWindowImage(dialog.m_hWnd), 180, 290) == faceRgb; }));
}

} // namespace
