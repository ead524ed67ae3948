// Controls: the messages a program sends them and the notifications their parent gets for what the
// operator does.
#include "platform/ui/controls.h"
#include "platform/ui/controls_internal.h"
#include "platform/ui/window_class_internal.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/tick.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using reelo::test::PumpUntil;

// One record per message the sink kept; fields that a message kind does not fill are set to 0 when
// the record is built.
struct Notification {
    UINT message;
    UINT code;  // WM_COMMAND: HIWORD(wParam); WM_NOTIFY: NMHDR::code; WM_HSCROLL: LOWORD(wParam)
    int id;     // control id (WM_HSCROLL: the control's id)
    int item;   // list notifications: iItem
    UINT state; // LVN_ITEMCHANGED: uNewState
    int pos;    // WM_HSCROLL: HIWORD(wParam)
};

// A parent window that records the notifications of its children.
class Sink : public CWnd {
public:
    // Grows in arrival order until Take clears it; a test can also clear it directly to drop
    // notifications it does not want to check.
    std::vector<Notification> seen;

    // Creates a visible top-level popup of 480x360 at the screen origin with no parent; returns
    // whether CreateEx succeeded, so SetUp can fail the test early.
    bool Make()
    {
        return CreateEx(0, "ReeloTestSink", "sink", WS_POPUP | WS_VISIBLE, 0, 0, 480, 360, nullptr,
                        nullptr) != FALSE;
    }

    // Returns the records of one message kind in arrival order and then clears all of seen, so
    // records of other kinds are dropped too: with a WM_COMMAND and a WM_NOTIFY kept,
    // Take(WM_NOTIFY) returns one record and the WM_COMMAND is gone.
    std::vector<Notification> Take(UINT message)
    {
        std::vector<Notification> result;
        for (const Notification& n : seen) {
            if (n.message == message) {
                result.push_back(n);
            }
        }
        seen.clear();
        return result;
    }

protected:
    // Only records; every message, recorded or not, still goes on to CWnd::WindowProc so the
    // default handling runs as for any window.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND) {
            // For WM_COMMAND the notification code is in the high word of wParam and the control
            // id in the low word.
            seen.push_back({message, HIWORD(wParam), LOWORD(wParam), 0, 0, 0});
        } else if (message == WM_NOTIFY) {
            // lParam points to an NMHDR at the start of a larger structure; the cast to NMLISTVIEW
            // or NMITEMACTIVATE is made only after the code says which one it is.
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            Notification n{message, header->code, static_cast<int>(header->idFrom), 0, 0, 0};
            if (header->code == LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
                n.item = change->iItem;
                n.state = change->uNewState;
            } else if (header->code == NM_CLICK || header->code == NM_DBLCLK) {
                n.item = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
            }
            seen.push_back(n);
        } else if (message == WM_HSCROLL) {
            // For WM_HSCROLL, lParam is the trackbar's handle, so the id is looked up from it; the
            // high word of wParam carries the position.
            seen.push_back({message, LOWORD(wParam), ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)), 0, 0,
                            static_cast<int>(HIWORD(wParam))});
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// Each test creates its controls as children of the sink, which SetUp makes only after the Qt
// application exists.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        ASSERT_TRUE(sink.Make());
    }

    // Press and release report the left button as the one that changed; a move reports no button
    // but still carries the held buttons. The global position is mapped from the widget position,
    // and sendEvent delivers the event before returning.
    void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }

    // Sends a press and then a release with the same key and text; both are delivered
    // synchronously.
    void Key(QWidget* target, int key, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &release);
    }

    Sink sink;
};

// Keeps only the codes, in order, so a whole sequence of notifications can be compared in one
// expectation.
std::vector<UINT> Codes(const std::vector<Notification>& list)
{
    std::vector<UINT> codes;
    for (const Notification& n : list) {
        codes.push_back(n.code);
    }
    return codes;
}

// Range, position and selection set through messages send no WM_HSCROLL; only the operator's drag
// and keys do.
TEST_F(ControlsTest, TrackbarDragAndKeysSendScrollRequestsButSettingThePositionIsSilent)
{
    CSliderCtrl slider;
    ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE | TBS_HORZ | TBS_ENABLESELRANGE, RECT{10, 10, 410, 40},
                              &sink, 1009));
    slider.SetRange(0, 1000, TRUE);
    slider.SetPos(250);
    slider.SetSelection(100, 600);
    // Pumps before reading the sink so that any notification posted rather than sent would be
    // seen.
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(slider.GetPos(), 250);
    EXPECT_EQ(slider.GetRangeMax(), 1000);
    int selStart = 0;
    int selEnd = 0;
    slider.GetSelection(selStart, selEnd);
    EXPECT_EQ(selStart, 100);
    EXPECT_EQ(selEnd, 600);
    // The playback thread sets the position every frame: that must never look like a seek.
    EXPECT_TRUE(sink.Take(WM_HSCROLL).empty());

    // Reaches the Qt slider behind the handle; the dynamic_cast yields null if the control is
    // backed by another widget kind.
    auto* widget = dynamic_cast<QSlider*>(platform::ui::WidgetFromHandle(slider.m_hWnd));
    ASSERT_NE(widget, nullptr);
    // The style option copies the slider's own state so that the style returns the handle
    // rectangle where it is actually drawn, and the press lands on the thumb.
    QStyleOptionSlider option;
    option.initFrom(widget);
    option.orientation = Qt::Horizontal;
    option.minimum = widget->minimum();
    option.maximum = widget->maximum();
    option.sliderPosition = widget->sliderPosition();
    option.sliderValue = widget->value();
    const QRect handle =
        widget->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, widget);
    const QPoint from = handle.center();
    // A press on the thumb, two moves to the right (60 and 120 pixels) and a release: a drag of
    // the thumb.
    Mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(widget, QEvent::MouseMove, from + QPoint(60, 0), Qt::LeftButton);
    Mouse(widget, QEvent::MouseMove, from + QPoint(120, 0), Qt::LeftButton);
    Mouse(widget, QEvent::MouseButtonRelease, from + QPoint(120, 0), Qt::NoButton);
    platform::ui::PumpPendingMessages();

    const std::vector<Notification> drag = sink.Take(WM_HSCROLL);
    // Two moves give at least two track requests, followed by the final position and the end of
    // tracking, so at least four records.
    ASSERT_GE(drag.size(), 4u);
    // Every record except the last two must be a thumb-track request from the trackbar with id
    // 1009.
    for (size_t i = 0; i + 2 < drag.size(); ++i) {
        EXPECT_EQ(drag[i].code, TB_THUMBTRACK) << "request " << i;
        EXPECT_EQ(drag[i].id, 1009);
    }
    // The drag goes right from position 250, so the first tracked position is above 250.
    EXPECT_GT(drag.front().pos, 250);
    // drag[size - 3] is the last track request; it must lie further right than the first.
    EXPECT_GT(drag[drag.size() - 3].pos, drag.front().pos);
    EXPECT_EQ(drag[drag.size() - 2].code, TB_THUMBPOSITION);
    // TB_THUMBPOSITION reports the position the thumb was released at, which is where the slider
    // stays.
    EXPECT_EQ(drag[drag.size() - 2].pos, slider.GetPos());
    EXPECT_EQ(drag.back().code, TB_ENDTRACK);

    // Keys: one request for the step, then the end of the tracking on release.
    const int before = slider.GetPos();
    // Each key gives its step request and then TB_ENDTRACK from the key release: PageDown gives
    // TB_PAGEDOWN, Left on a horizontal bar gives TB_LINEUP, and Home gives TB_TOP.
    Key(widget, Qt::Key_PageDown);
    Key(widget, Qt::Key_Left);
    Key(widget, Qt::Key_Home);
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(Codes(sink.Take(WM_HSCROLL)),
              (std::vector<UINT>{TB_PAGEDOWN, TB_ENDTRACK, TB_LINEUP, TB_ENDTRACK, TB_TOP, TB_ENDTRACK}));
    // Home sends the thumb to the minimum, 0.
    EXPECT_EQ(slider.GetPos(), 0);
    // The position was not 0 before the keys, so reaching 0 shows that the keys moved it.
    EXPECT_NE(before, 0);

    // Positions outside the range are clamped; clearing the selection empties it.
    slider.SetPos(5000);
    // 5000 lies above the maximum and is clamped to 1000.
    EXPECT_EQ(slider.GetPos(), 1000);
    // Clearing the selection leaves both ends at 0, and like SetPos it sends no scroll request.
    slider.ClearSel(TRUE);
    slider.GetSelection(selStart, selEnd);
    EXPECT_EQ(selStart, 0);
    EXPECT_EQ(selEnd, 0);
    EXPECT_TRUE(sink.Take(WM_HSCROLL).empty());
}

// Selection and content changes made by the program are silent; only the widget's own change of
// index sends CBN_SELCHANGE.
TEST_F(ControlsTest, ComboBoxNotifiesOnlyTheOperatorsSelection)
{
    CComboBox combo;
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, RECT{10, 10, 200, 200}, &sink, 1080));
    EXPECT_EQ(combo.AddString("All"), 0);
    EXPECT_EQ(combo.AddString("Register 1"), 1);
    EXPECT_EQ(combo.AddString("Register 2"), 2);
    // -1 is stored as an unsigned item value and read back as LONG_PTR -1 further down.
    EXPECT_EQ(combo.SetItemData(0, static_cast<DWORD_PTR>(-1)), CB_OKAY);
    combo.SetItemData(2, 7);
    // A new list has no selection, so GetCurSel returns CB_ERR.
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(combo.SetCurSel(1), 1);
    // Index 9 is past the three entries: the call returns CB_ERR and also clears the selection, as
    // the next line checks.
    EXPECT_EQ(combo.SetCurSel(9), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(combo.SetCurSel(1), 1);
    // None of the AddString, SetItemData or SetCurSel calls produced a WM_COMMAND.
    EXPECT_TRUE(sink.Take(WM_COMMAND).empty());

    auto* widget = dynamic_cast<QComboBox*>(platform::ui::WidgetFromHandle(combo.m_hWnd));
    ASSERT_NE(widget, nullptr);
    // Changing the widget's index directly counts as a change by the operator, so exactly one
    // CBN_SELCHANGE reaches the parent.
    widget->setCurrentIndex(2); // as the operator picks it from the list
    const auto commands = sink.Take(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].code, CBN_SELCHANGE);
    EXPECT_EQ(commands[0].id, 1080);
    EXPECT_EQ(combo.GetCurSel(), 2);
    EXPECT_EQ(combo.GetItemData(2), 7u);
    EXPECT_EQ(static_cast<LONG_PTR>(combo.GetItemData(0)), -1);
    CString text;
    combo.GetLBText(1, text);
    EXPECT_STREQ(text.GetString(), "Register 1");
    char buffer[32] = {};
    // Index 5 does not exist, so nothing is copied and CB_ERR comes back.
    EXPECT_EQ(combo.GetLBText(5, buffer), CB_ERR);
    // The window text of a drop-down list is the selected entry.
    combo.GetWindowText(text);
    EXPECT_STREQ(text.GetString(), "Register 2");

    // Clearing the entries also drops the selection, and sends no notification.
    combo.ResetContent();
    EXPECT_EQ(combo.GetCount(), 0);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_TRUE(sink.Take(WM_COMMAND).empty());
}

// Unlike a combo box selection, setting the text from the program does send EN_CHANGE.
TEST_F(ControlsTest, EditKeepsTextSelectionAndLimit)
{
    CEdit edit;
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, RECT{10, 10, 200, 32}, &sink, 1037));
    edit.SetWindowText("640");
    auto changes = sink.Take(WM_COMMAND);
    ASSERT_FALSE(changes.empty());
    // Other commands may come before it, so only the last one is checked.
    EXPECT_EQ(changes.back().code, EN_CHANGE);
    EXPECT_EQ(changes.back().id, 1037);

    edit.SetSel(1, 3);
    int start = -1;
    int end = -1;
    edit.GetSel(start, end);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 3);
    // An end of -1 selects the whole text; the packed result holds the start in the low word and
    // the end in the high word, which for "640" is MAKELONG(0, 3).
    edit.SetSel(0, -1);
    EXPECT_EQ(edit.GetSel(), static_cast<DWORD>(MAKELONG(0, 3)));

    // Typed text reaches the window text (read from any thread) and notifies; the limit holds.
    edit.LimitText(4);
    // The limit set here caps the text at four characters.
    EXPECT_EQ(edit.GetLimitText(), 4u);
    auto* widget = dynamic_cast<QLineEdit*>(platform::ui::WidgetFromHandle(edit.m_hWnd));
    ASSERT_NE(widget, nullptr);
    // The widget takes focus and the caret is placed after the last character, so typed digits are
    // appended.
    widget->setFocus();
    edit.SetSel(3, 3);
    // Three digits are typed, but with the limit of 4 only the first fits: "640" plus "0" gives
    // "6400", and "1" and "2" are dropped.
    for (const char* ch : {"0", "1", "2"}) {
        // Qt::Key_0 plus the digit's value is the key code; the text carries the character itself.
        Key(widget, Qt::Key_0 + (ch[0] - '0'), QString::fromLatin1(ch));
    }
    platform::ui::PumpPendingMessages();
    CString text;
    edit.GetWindowText(text);
    EXPECT_STREQ(text.GetString(), "6400");
    changes = sink.Take(WM_COMMAND);
    bool sawChange = false;
    for (const Notification& n : changes) {
        sawChange = sawChange || n.code == EN_CHANGE;
    }
    EXPECT_TRUE(sawChange);

    char line[8] = {};
    // A buffer size of 5 holds all four characters, so 4 is returned.
    EXPECT_EQ(edit.GetLine(0, line, 5), 4);
    EXPECT_STREQ(line, "6400");
    EXPECT_EQ(edit.GetLine(0, line, 3), 3); // the buffer's size bounds the copy
}

// Columns, items, item data and selection are set through messages; a click on the Qt table
// selects a row and notifies the parent.
TEST_F(ControlsTest, ListViewItemsSelectionAndClicks)
{
    CListCtrl list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, RECT{0, 0, 400, 300},
                            &sink, 1079));
    list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    EXPECT_EQ(list.InsertColumn(0, "Time", LVCFMT_CENTER, 120), 0);
    EXPECT_EQ(list.InsertColumn(1, "Item", LVCFMT_CENTER, 90), 1);
    EXPECT_EQ(list.GetHeaderCtrl()->GetItemCount(), 2);
    char title[64] = {};
    LVCOLUMN column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = title;
    // The text capacity is the whole 64-char buffer.
    column.cchTextMax = sizeof(title);
    ASSERT_TRUE(list.GetColumn(1, &column));
    EXPECT_STREQ(title, "Item");
    EXPECT_EQ(column.cx, 90);

    for (int i = 0; i < 5; ++i) {
        // Rows get times "12:00:00" to "12:00:04", with text in column 1 and item data of i + 1,
        // so row 4 holds 5.
        const std::string time = "12:00:0" + std::to_string(i);
        EXPECT_EQ(list.InsertItem(i, time.c_str()), i);
        EXPECT_TRUE(list.SetItemText(i, 1, ("item " + std::to_string(i)).c_str()));
        EXPECT_TRUE(list.SetItemData(i, static_cast<DWORD_PTR>(i + 1)));
    }
    EXPECT_EQ(list.GetItemCount(), 5);
    EXPECT_STREQ(list.GetItemText(3, 1).GetString(), "item 3");
    EXPECT_EQ(list.GetItemData(4), 5u);
    // Row 9 does not exist, so setting its text fails.
    EXPECT_FALSE(list.SetItemText(9, 0, "none"));
    // Nothing is selected after the inserts, so the search from -1 finds no item.
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), -1);
    // Drops whatever the inserts sent, so the next Take sees only the selection change.
    sink.seen.clear();

    // Selecting by message reports the change, as a list view does.
    EXPECT_TRUE(list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED));
    auto notes = sink.Take(WM_NOTIFY);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, LVN_ITEMCHANGED);
    EXPECT_EQ(notes[0].item, 1);
    EXPECT_TRUE((notes[0].state & LVIS_SELECTED) != 0);
    // The position walk yields index 1 and then sets the position to null, because only one item
    // is selected.
    void* position = list.GetFirstSelectedItemPosition();
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(list.GetNextSelectedItem(position), 1);
    EXPECT_EQ(position, nullptr);

    // A click on a row selects it and reports NM_CLICK after the selection changed.
    auto* widget = dynamic_cast<QTableWidget*>(platform::ui::WidgetFromHandle(list.m_hWnd));
    ASSERT_NE(widget, nullptr);
    // Row 3 is scrolled into view so that the centre of its column-1 cell is a point inside the
    // viewport to click.
    widget->scrollToItem(widget->item(3, 0));
    const QPoint at = widget->visualItemRect(widget->item(3, 1)).center();
    Mouse(widget->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(widget->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    platform::ui::PumpPendingMessages();
    notes = sink.Take(WM_NOTIFY);
    ASSERT_FALSE(notes.empty());
    // The selection change comes first; NM_CLICK for row 3 is the last notification.
    EXPECT_EQ(notes.back().code, NM_CLICK);
    EXPECT_EQ(notes.back().item, 3);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 3);
    // The click replaced the earlier selection of row 1, leaving one selected row.
    EXPECT_EQ(list.GetSelectedCount(), 1);
    RECT rect{};
    EXPECT_TRUE(list.GetItemRect(3, &rect, LVIR_BOUNDS));
    EXPECT_GT(rect.bottom, rect.top);
    EXPECT_TRUE(list.EnsureVisible(4, FALSE));

    // Removing a column shrinks the header to one section; DeleteAllItems empties the rows.
    EXPECT_TRUE(list.DeleteColumn(1));
    EXPECT_EQ(list.GetHeaderCtrl()->GetItemCount(), 1);
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
}

TEST_F(ControlsTest, SingleSelectionListViewSelectsOneItemByMessage)
{
    // Selecting by message in a single-selection list deselects the item selected before; in a
    // list that allows several, the selection grows.
    for (const bool single : {true, false}) {
        // Tags failures with the mode of the current pass.
        SCOPED_TRACE(single ? "LVS_SINGLESEL" : "several");
        CListCtrl list;
        // Both passes use id 1079; the list of the first pass is destroyed at the end of its loop
        // body before the second is made.
        ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | (single ? LVS_SINGLESEL : 0u),
                                RECT{0, 0, 300, 200}, &sink, 1079));
        list.InsertColumn(0, "Item", LVCFMT_LEFT, 100);
        for (int i = 0; i < 4; ++i) {
            list.InsertItem(i, ("item " + std::to_string(i)).c_str());
        }
        EXPECT_TRUE(list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED));
        EXPECT_TRUE(list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED));
        // Selecting rows 1 and 3 leaves one selected row in single mode and two otherwise.
        EXPECT_EQ(list.GetSelectedCount(), single ? 1 : 2);
        // In single mode row 1 lost its selection when row 3 was selected, so the first selected
        // row is 3; otherwise it is still 1.
        EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), single ? 3 : 1);
        EXPECT_EQ((list.GetItemState(3, LVIS_SELECTED) & LVIS_SELECTED) != 0, true);
        // Deselecting leaves the others as they are.
        EXPECT_TRUE(list.SetItemState(3, 0, LVIS_SELECTED));
        EXPECT_EQ(list.GetSelectedCount(), single ? 0 : 1);
        list.DestroyWindow();
    }
}

// Two threads append rows at the same time; the test thread keeps pumping messages until both are
// done.
TEST_F(ControlsTest, ListViewFilledFromWorkerThreads)
{
    CListCtrl list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 300, 200}, &sink, 1079));
    list.InsertColumn(0, "Value", LVCFMT_LEFT, 100);
    constexpr int kRows = 40;
    std::atomic<int> finished{0};
    // Each worker takes every second value from its start: one gets 0, 2, ..., 38 and the other 1,
    // 3, ..., 39, twenty rows each.
    auto worker = [&](int first) {
        for (int i = first; i < kRows; i += 2) {
            const std::string text = std::to_string(i);
            LVITEM item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = 0x7FFFFFFF; // appended
            // pszText is a non-const pointer in LVITEM, so the const_cast is needed to pass the
            // string.
            item.pszText = const_cast<LPSTR>(text.c_str());
            item.lParam = i;
            // InsertItem returns the new row's index, or a negative value when it fails.
            EXPECT_GE(list.InsertItem(&item), 0);
        }
        ++finished;
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    // The test thread pumps messages while it waits instead of blocking in join; done records
    // whether both workers reported before PumpUntil gave up.
    const bool done = PumpUntil([&] { return finished.load() == 2; });
    a.join();
    b.join();
    ASSERT_TRUE(done);
    ASSERT_EQ(list.GetItemCount(), kRows);
    // Each stored lParam 0 to 39 must appear: the count reaches 40 only if no row was lost or
    // written twice.
    std::vector<bool> seen(kRows, false);
    for (int row = 0; row < kRows; ++row) {
        const auto data = static_cast<int>(list.GetItemData(row));
        ASSERT_GE(data, 0);
        ASSERT_LT(data, kRows);
        seen[static_cast<size_t>(data)] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRows);
}

TEST_F(ControlsTest, ButtonsCheckClickAndIcons)
{
    CButton automatic;
    CButton manual;
    CButton radioA;
    CButton radioB;
    CButton push;
    ASSERT_TRUE(
        automatic.Create("Zoom", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, RECT{0, 0, 100, 20}, &sink, 1055));
    ASSERT_TRUE(
        manual.Create("Full", WS_CHILD | WS_VISIBLE | BS_CHECKBOX, RECT{0, 20, 100, 40}, &sink, 1024));
    ASSERT_TRUE(radioA.Create("A", WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON,
                              RECT{0, 40, 100, 60}, &sink, 1034));
    ASSERT_TRUE(
        radioB.Create("B", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, RECT{0, 60, 100, 80}, &sink, 1036));
    ASSERT_TRUE(
        push.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_ICON, RECT{0, 80, 40, 120}, &sink, 1000));

    // Both clicks send BN_CLICKED, but only the auto check box changes its own check state.
    automatic.Click();
    manual.Click();
    EXPECT_EQ(automatic.GetCheck(), BST_CHECKED);
    EXPECT_EQ(manual.GetCheck(), BST_UNCHECKED); // a plain check box waits for the program
    manual.SetCheck(BST_CHECKED);
    EXPECT_EQ(manual.GetCheck(), BST_CHECKED);
    // Exactly two commands arrive, in click order; SetCheck sent none.
    const auto clicks = sink.Take(WM_COMMAND);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].id, 1055);
    EXPECT_EQ(clicks[0].code, BN_CLICKED);
    EXPECT_EQ(clicks[1].id, 1024);

    // WS_GROUP on radioA starts a group that radioB belongs to, so checking B unchecks A.
    radioA.Click();
    radioB.Click();
    EXPECT_EQ(radioA.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(radioB.GetCheck(), BST_CHECKED);
    EXPECT_EQ(automatic.GetCheck(), BST_CHECKED); // outside the radio group

    HICON play = LoadIconA(nullptr, MAKEINTRESOURCEA(139));
    HICON stop = LoadIconA(nullptr, MAKEINTRESOURCEA(150));
    ASSERT_NE(play, nullptr);
    // SetIcon returns the icon it replaces: null the first time, then the play icon.
    EXPECT_EQ(push.SetIcon(play), nullptr);
    EXPECT_EQ(push.SetIcon(stop), play);
    EXPECT_EQ(push.GetIcon(), stop);
    auto* widget = dynamic_cast<QAbstractButton*>(platform::ui::WidgetFromHandle(push.m_hWnd));
    ASSERT_NE(widget, nullptr);
    // Setting an icon gives the Qt button a non-null QIcon.
    EXPECT_FALSE(widget->icon().isNull());
    // An id with no icon behind it gives null.
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(9999)), nullptr);
}

TEST_F(ControlsTest, ProgressBarRangeStepAndPosition)
{
    CProgressCtrl bar;
    ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE | PBS_SMOOTH, RECT{0, 0, 200, 16}, &sink, 1009));
    bar.SetRange32(0, 10);
    // SetStep returns the step it replaces, which is 10 here.
    EXPECT_EQ(bar.SetStep(3), 10);
    struct Step {
        int before;
        int after;
    };
    // Past the upper end the bar starts over from the beginning.
    for (const Step& step : {Step{0, 3}, Step{3, 6}, Step{6, 9}, Step{9, 2}}) {
        // StepIt returns the position before the step; at 9, 9 + 3 = 12 passes the upper end of 10
        // and comes out as 2.
        EXPECT_EQ(bar.StepIt(), step.before);
        EXPECT_EQ(bar.GetPos(), step.after);
    }
    // SetPos returns the old position, 2, and clamps 50 to the upper end, 10.
    EXPECT_EQ(bar.SetPos(50), 2);
    EXPECT_EQ(bar.GetPos(), 10);
    int low = -1;
    int high = -1;
    bar.GetRange(low, high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 10);
    bar.SetRange32(0, 0); // an empty range is an empty bar, not a busy one
    // After the empty range is set, the position reads 0.
    EXPECT_EQ(bar.GetPos(), 0);
}

TEST_F(ControlsTest, DateTimePickerFormatsTimesAndNotifies)
{
    CDateTimeCtrl picker;
    ASSERT_TRUE(picker.Create(WS_CHILD | WS_VISIBLE | DTS_TIMEFORMAT, RECT{0, 0, 160, 24}, &sink, 1087));
    // The "tt" marker for AM/PM becomes Qt's "AP", while the hours, minutes and seconds keep their
    // letters.
    EXPECT_TRUE(picker.SetFormat("hh:mm:ss tt"));
    auto* widget = dynamic_cast<QDateTimeEdit*>(platform::ui::WidgetFromHandle(picker.m_hWnd));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->displayFormat(), QStringLiteral("hh:mm:ss AP"));
    // Fields in SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
    // milliseconds. The day of week is given as 0 and is worked out again on read.
    SYSTEMTIME set{2026, 3, 0, 14, 15, 4, 5, 0};
    EXPECT_TRUE(picker.SetTime(&set));
    SYSTEMTIME got{};
    EXPECT_EQ(picker.GetTime(&got), static_cast<DWORD>(GDT_VALID));
    EXPECT_EQ(got.wYear, 2026);
    EXPECT_EQ(got.wMonth, 3);
    EXPECT_EQ(got.wDay, 14);
    EXPECT_EQ(got.wHour, 15);
    EXPECT_EQ(got.wMinute, 4);
    EXPECT_EQ(got.wSecond, 5);
    EXPECT_EQ(got.wDayOfWeek, 6); // a Saturday
    // Month 13 and day 40 do not form a date, so the call fails.
    SYSTEMTIME bad{2026, 13, 0, 40, 0, 0, 0, 0};
    EXPECT_FALSE(picker.SetTime(&bad));
    // SetTime from the program sent no DTN_DATETIMECHANGE.
    EXPECT_TRUE(sink.Take(WM_NOTIFY).empty());

    // Changing the Qt widget directly counts as the operator's change and sends one
    // DTN_DATETIMECHANGE.
    widget->setTime(QTime(16, 0, 0)); // as the operator changes it
    const auto notes = sink.Take(WM_NOTIFY);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].code, DTN_DATETIMECHANGE);
    EXPECT_EQ(notes[0].id, 1087);
    // Quoted text is left alone; a lone "t" outside quotes becomes Qt's "A".
    EXPECT_EQ(platform::ui::controls::ConvertDateTimeFormat(QStringLiteral("dd/MM/yyyy 'at' t")),
              QStringLiteral("dd/MM/yyyy 'at' A"));
}

TEST_F(ControlsTest, StaticIconAndToolTips)
{
    CStatic label;
    ASSERT_TRUE(label.Create("Frame &number", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP, RECT{0, 0, 120, 20},
                             &sink, 1006));
    label.SetWindowText("Loaded");
    CString text;
    label.GetWindowText(text);
    EXPECT_STREQ(text.GetString(), "Loaded");
    HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(128));
    // A static with no icon yet returns null as its previous icon.
    EXPECT_EQ(label.SetIcon(icon), nullptr);
    EXPECT_EQ(label.GetIcon(), icon);

    CButton markers;
    // The style carries no BS_ type bits, which is BS_PUSHBUTTON (0).
    ASSERT_TRUE(markers.Create("Markers", WS_CHILD | WS_VISIBLE, RECT{0, 30, 80, 60}, &sink, 1019));
    CToolTipCtrl tips;
    ASSERT_TRUE(tips.Create(&sink));
    // Adding a tool sets the tooltip on the button's widget and counts as one tool.
    EXPECT_TRUE(tips.AddTool(&markers, "Start Range"));
    EXPECT_EQ(tips.GetToolCount(), 1);
    QWidget* widget = platform::ui::WidgetFromHandle(markers.m_hWnd);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->toolTip(), QStringLiteral("Start Range"));
    // Updating the tip replaces the widget's tooltip, and GetText reads it back from there.
    tips.UpdateTipText("End Range", &markers);
    EXPECT_EQ(widget->toolTip(), QStringLiteral("End Range"));
    tips.GetText(text, &markers);
    EXPECT_STREQ(text.GetString(), "End Range");
}

} // namespace
