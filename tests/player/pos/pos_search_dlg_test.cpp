// The POS/ATM Search dialog's enabling rules and criteria, and the currency edit's input rules and
// "$" form.
#include "player/pos/pos_search_dlg.h"

#include "platform/ui/icons.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_class_internal.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/qt_app.h"
#include "tests/support/window_text_fit.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Each case asks whether the character c, typed at index caret of text, is accepted when decimals
// digits may follow the dot and a minus sign is or is not allowed. For example, "12.34" with the
// caret at 5 and two decimals already has both digits after the dot, so '5' is refused; "12.3"
// with the caret at 3 has one decimal and room for another, so '5' is accepted.
TEST(CurrencyEditTest, ValidCharacters)
{
    const struct {
        const char* text;
        int caret;
        // The character code as the edit receives it, so it can also be a virtual-key code such as
        // VK_BACK.
        UINT c;
        int decimals;
        BOOL minusAllowed;
        BOOL valid;
    } cases[] = {
        {"", 0, '5', 2, TRUE, TRUE},
        {"", 0, 'a', 2, TRUE, FALSE},
        {"", 0, '$', 2, TRUE, FALSE},
        {"", 0, '.', 2, TRUE, TRUE}, // an empty edit takes any candidate
        {"", 0, '-', 2, FALSE, FALSE},
        {"12", 0, '-', 2, TRUE, TRUE},
        {"12", 1, '-', 2, TRUE, FALSE}, // a minus sign only first
        {"-12", 0, '-', 2, TRUE, FALSE},
        {"12", 2, '.', 2, TRUE, TRUE},
        {"12", 0, '.', 2, TRUE, FALSE}, // not at the start
        {"1.2", 3, '.', 2, TRUE, FALSE},
        {"12", 2, '.', 0, TRUE, FALSE}, // no decimals, no dot
        {"12.3", 4, '4', 2, TRUE, TRUE},
        {"12.34", 5, '5', 2, TRUE, FALSE}, // the third decimal
        {"12.34", 4, '5', 2, TRUE, FALSE}, // inside full decimals
        {"12.3", 3, '5', 2, TRUE, TRUE},   // inside, room left
        {"12.34", 1, '5', 2, TRUE, TRUE},  // before the dot
        {"12.34", 5, VK_BACK, 2, TRUE, TRUE},
        {"12.345", 6, VK_BACK, 2, TRUE, TRUE},
        {"12.34", 5, '\r', 2, TRUE, FALSE}, // other control characters follow the decimal rule
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CCurrencyEdit::IsValidCurrencyChar(c.text, c.caret, c.c, c.decimals, c.minusAllowed),
                  c.valid)
            << "\"" << c.text << "\" caret " << c.caret << " char " << c.c;
    }
}

// A default-constructed edit already shows the zero value. FormatValue rounds to two decimals and
// puts the minus sign in front of the dollar sign. For example, 12.346 becomes "$12.35", and
// -0.004 rounds to zero but keeps its sign, giving "-$0.00"; a million is written out without
// thousands separators.
TEST(CurrencyEditTest, FormatValue)
{
    CCurrencyEdit edit;
    EXPECT_STREQ(edit.GetText().GetString(), "$0.00");
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {7.0, "$7.00"}, {-2.5, "-$2.50"}, {12.346, "$12.35"}, {-0.004, "-$0.00"}, {1e6, "$1000000.00"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(edit.FormatValue(c.value).GetString(), c.text) << c.value;
    }
    // With these arguments the edit's own text changes to a negative value shown with no decimal
    // part at all.
    edit.Configure(-3.0, 0, TRUE);
    EXPECT_STREQ(edit.GetText().GetString(), "-$3");
}

// Builds a modeless search dialog owned by a small popup window. Each test calls Open with the
// columns its imagined source has, then drives the controls by sending the notifications a real
// click or selection would send.
class POSSearchDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The controls are Qt widgets behind window handles (TypingIntoAnAmount casts one to a
        // QLineEdit), so a Qt application must exist before any window is created.
        reelo::test::EnsureQtApp();
        // A popup without WS_VISIBLE, so the owner never shows on screen.
        m_parent.CreateEx(0, "STATIC", "owner", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
    }
    void TearDown() override
    {
        // The dialog is only destroyed if Create gave it a handle, and it goes before its owner.
        if (m_dialog.m_hWnd != nullptr) {
            m_dialog.DestroyWindow();
        }
        m_parent.DestroyWindow();
    }

    // The column flags and the time range are given before Create, and the tests read the
    // resulting control states right after it returns.
    void Open(std::initializer_list<int> columns)
    {
        // Zero-initialised, so every column not listed stays hidden; each listed value must be one
        // of the kColumn indexes below kColumnCount.
        BOOL flags[CPOSSearchDlg::kColumnCount] = {};
        for (int c : columns) {
            flags[c] = TRUE;
        }
        m_dialog.SetColumnVisibility(flags, CPOSSearchDlg::kColumnCount);
        // SearchHandsOutTheTickedCriteria expects exactly these two moments back as the criteria's
        // fromTime and toTime when the pickers are left untouched.
        m_dialog.SetTimeRange(CDateTimeMs(2024, 3, 5, 9, 0, 0, 0), CDateTimeMs(2024, 3, 5, 17, 30, 15, 0));
        ASSERT_TRUE(m_dialog.Create(CPOSSearchDlg::kTemplateId, &m_parent));
    }

    BOOL Enabled(UINT id) { return m_dialog.GetDlgItem(static_cast<int>(id))->IsWindowEnabled(); }

    // A click on a check box or radio button, as the control reports it.
    void Click(UINT id, bool tick)
    {
        // A BN_CLICKED sent as a message does not change a check box by itself, so its state is
        // set first and the dialog's handler then reads it. The And and Or radio buttons are left
        // to the handler, which sets both of them, so tick has no effect for those two.
        if (id != CPOSSearchDlg::kAnd && id != CPOSSearchDlg::kOr) {
            m_dialog.CheckDlgButton(static_cast<int>(id), tick ? BST_CHECKED : BST_UNCHECKED);
        }
        // The notification carries the control id and BN_CLICKED in wParam and the control's
        // handle in lParam, as a real click would.
        m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(m_dialog.GetDlgItem(static_cast<int>(id))->m_hWnd));
    }

    void Choose(UINT combo, int index)
    {
        // CB_SETCURSEL selects the item without notifying the owner, so CBN_SELCHANGE is sent next
        // to make the dialog update the controls that depend on the operator.
        m_dialog.SendDlgItemMessage(static_cast<int>(combo), CB_SETCURSEL, static_cast<WPARAM>(index));
        m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(combo, CBN_SELCHANGE),
                             reinterpret_cast<LPARAM>(m_dialog.GetDlgItem(static_cast<int>(combo))->m_hWnd));
    }

    CWnd m_parent;
    // A member rather than a local, so that TearDown can still destroy the window after a failed
    // assertion.
    CPOSSearchDlg m_dialog;
};

// Boxes whose column the source lacks start disabled. Every box starts unticked, so every
// criterion field is disabled too, even those whose column exists. The fields hold their reset
// values, and "match all" is preselected.
TEST_F(POSSearchDialogTest, ResetEnablesTheBoxesOfTheSourcesColumns)
{
    // A source without a cashier or connection column.
    Open({CPOSSearchDlg::kColumnQuantity, CPOSSearchDlg::kColumnItem, CPOSSearchDlg::kColumnValue,
          CPOSSearchDlg::kColumnCode, CPOSSearchDlg::kColumnRegister});
    const struct {
        UINT id;
        BOOL enabled;
    } boxes[] = {
        {CPOSSearchDlg::kItemCheck, TRUE},     {CPOSSearchDlg::kQuantityCheck, TRUE},
        {CPOSSearchDlg::kCashierCheck, FALSE}, {CPOSSearchDlg::kConnectionCheck, FALSE},
        {CPOSSearchDlg::kValueCheck, TRUE},    {CPOSSearchDlg::kCodeCheck, TRUE},
        {CPOSSearchDlg::kRegisterCheck, TRUE},
    };
    for (const auto& box : boxes) {
        EXPECT_EQ(Enabled(box.id), box.enabled) << box.id;
        EXPECT_EQ(m_dialog.IsDlgButtonChecked(static_cast<int>(box.id)), BST_UNCHECKED) << box.id;
    }
    // All of these fields are disabled although their columns exist, because none of their boxes
    // is ticked yet.
    for (UINT id : {CPOSSearchDlg::kQuantityOperator, CPOSSearchDlg::kQuantityEdit, CPOSSearchDlg::kItemEdit,
                    CPOSSearchDlg::kPriceOperator, CPOSSearchDlg::kFirstAmount, CPOSSearchDlg::kSecondAmount,
                    CPOSSearchDlg::kCodeEdit, CPOSSearchDlg::kRegisterEdit, CPOSSearchDlg::kCashierEdit}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    CString text;
    m_dialog.GetDlgItemText(CPOSSearchDlg::kFirstAmount, text);
    EXPECT_STREQ(text.GetString(), "$0.00");
    m_dialog.GetDlgItemText(CPOSSearchDlg::kQuantityEdit, text);
    EXPECT_STREQ(text.GetString(), "0");
    EXPECT_EQ(m_dialog.IsDlgButtonChecked(CPOSSearchDlg::kAnd), BST_CHECKED);
    EXPECT_EQ(m_dialog.IsDlgButtonChecked(CPOSSearchDlg::kOr), BST_UNCHECKED);
}

TEST_F(POSSearchDialogTest, IconIsTheSearchIconBigAndSmall)
{
    Open({CPOSSearchDlg::kColumnItem});
    for (BOOL big : {TRUE, FALSE}) {
        const HICON icon = m_dialog.GetIcon(big);
        ASSERT_NE(icon, nullptr) << big;
        UINT id = 0;
        int cx = 0;
        int cy = 0;
        ASSERT_TRUE(platform::ui::IconHandleInfo(icon, id, cx, cy));
        EXPECT_EQ(id, CPOSSearchDlg::kIconId);
    }
    EXPECT_EQ(CPOSSearchDlg::kIconId, 237u);
}

TEST_F(POSSearchDialogTest, EnablingRules)
{
    // With all seven columns shown, every box can be ticked, so each rule below depends only on
    // the boxes and operators.
    Open({CPOSSearchDlg::kColumnQuantity, CPOSSearchDlg::kColumnItem, CPOSSearchDlg::kColumnValue,
          CPOSSearchDlg::kColumnCode, CPOSSearchDlg::kColumnRegister, CPOSSearchDlg::kColumnCashier,
          CPOSSearchDlg::kColumnConnection});
    // Text criteria follow their boxes.
    const std::pair<UINT, UINT> texts[] = {
        {CPOSSearchDlg::kItemCheck, CPOSSearchDlg::kItemEdit},
        {CPOSSearchDlg::kCashierCheck, CPOSSearchDlg::kCashierEdit},
        {CPOSSearchDlg::kConnectionCheck, CPOSSearchDlg::kConnectionEdit},
        {CPOSSearchDlg::kCodeCheck, CPOSSearchDlg::kCodeEdit},
        {CPOSSearchDlg::kRegisterCheck, CPOSSearchDlg::kRegisterEdit},
    };
    // Each box is ticked and then unticked again, so every pair starts from the reset state.
    for (const auto& [box, field] : texts) {
        Click(box, true);
        EXPECT_TRUE(Enabled(field)) << field;
        Click(box, false);
        EXPECT_FALSE(Enabled(field)) << field;
    }

    // Quantity: the edit only with an operator other than "Any Quantity".
    Click(CPOSSearchDlg::kQuantityCheck, true);
    EXPECT_TRUE(Enabled(CPOSSearchDlg::kQuantityOperator));
    EXPECT_FALSE(Enabled(CPOSSearchDlg::kQuantityEdit));
    // Index 0 is "Any Quantity"; any other index, here 2, needs a number and so enables the edit.
    Choose(CPOSSearchDlg::kQuantityOperator, 2);
    EXPECT_TRUE(Enabled(CPOSSearchDlg::kQuantityEdit));
    Choose(CPOSSearchDlg::kQuantityOperator, 0);
    EXPECT_FALSE(Enabled(CPOSSearchDlg::kQuantityEdit));
    // Left at an operator that would enable the edit, so the two checks below show that unticking
    // disables the edit whatever the operator is.
    Choose(CPOSSearchDlg::kQuantityOperator, 5);
    Click(CPOSSearchDlg::kQuantityCheck, false);
    EXPECT_FALSE(Enabled(CPOSSearchDlg::kQuantityOperator));
    EXPECT_FALSE(Enabled(CPOSSearchDlg::kQuantityEdit));

    // Value: both amounts with "Between", the first alone with "Equal To".
    Click(CPOSSearchDlg::kValueCheck, true);
    EXPECT_TRUE(Enabled(CPOSSearchDlg::kPriceOperator));
    EXPECT_TRUE(Enabled(CPOSSearchDlg::kFirstAmount));
    EXPECT_FALSE(Enabled(CPOSSearchDlg::kSecondAmount));
    Choose(CPOSSearchDlg::kPriceOperator, CPOSSearchDlg::kBetweenOperator);
    EXPECT_TRUE(Enabled(CPOSSearchDlg::kFirstAmount));
    EXPECT_TRUE(Enabled(CPOSSearchDlg::kSecondAmount));
    // Index 3 is "Equal To", which needs only the first amount.
    Choose(CPOSSearchDlg::kPriceOperator, 3);
    EXPECT_TRUE(Enabled(CPOSSearchDlg::kFirstAmount));
    EXPECT_FALSE(Enabled(CPOSSearchDlg::kSecondAmount));
    // Between is chosen again before unticking, so the check shows that unticking disables the
    // second amount even under the operator that enables it.
    Choose(CPOSSearchDlg::kPriceOperator, CPOSSearchDlg::kBetweenOperator);
    Click(CPOSSearchDlg::kValueCheck, false);
    EXPECT_FALSE(Enabled(CPOSSearchDlg::kSecondAmount));

    // The radio buttons: a click inverts the one clicked, the other takes the opposite state.
    Click(CPOSSearchDlg::kOr, true);
    EXPECT_EQ(m_dialog.IsDlgButtonChecked(CPOSSearchDlg::kOr), BST_CHECKED);
    EXPECT_EQ(m_dialog.IsDlgButtonChecked(CPOSSearchDlg::kAnd), BST_UNCHECKED);
    Click(CPOSSearchDlg::kAnd, true);
    EXPECT_EQ(m_dialog.IsDlgButtonChecked(CPOSSearchDlg::kAnd), BST_CHECKED);
    EXPECT_EQ(m_dialog.IsDlgButtonChecked(CPOSSearchDlg::kOr), BST_UNCHECKED);
}

// Only ticked boxes hand out their text. The item text comes back in lower case, a field that was
// typed into and then unticked comes back empty, and the untouched amounts keep their "$0.00"
// form. Choosing Or sets anyCriterion and clears allCriteria.
TEST_F(POSSearchDialogTest, SearchHandsOutTheTickedCriteria)
{
    Open({CPOSSearchDlg::kColumnQuantity, CPOSSearchDlg::kColumnItem, CPOSSearchDlg::kColumnValue,
          CPOSSearchDlg::kColumnCashier});
    Click(CPOSSearchDlg::kItemCheck, true);
    m_dialog.SetDlgItemText(CPOSSearchDlg::kItemEdit, "Large COFFEE");
    Click(CPOSSearchDlg::kQuantityCheck, true);
    Choose(CPOSSearchDlg::kQuantityOperator, 2);
    m_dialog.SetDlgItemText(CPOSSearchDlg::kQuantityEdit, "3");
    // A field typed into and then unticked hands out nothing.
    Click(CPOSSearchDlg::kCashierCheck, true);
    m_dialog.SetDlgItemText(CPOSSearchDlg::kCashierEdit, "ann");
    Click(CPOSSearchDlg::kCashierCheck, false);
    Click(CPOSSearchDlg::kValueCheck, true);
    Choose(CPOSSearchDlg::kPriceOperator, CPOSSearchDlg::kBetweenOperator);
    Click(CPOSSearchDlg::kOr, true);

    // Records every message box raised while it lives; staying empty here means the criteria
    // passed the dialog's checks.
    reelo::test::ModalRecorder boxes;
    m_dialog.OnOK();
    EXPECT_TRUE(boxes.empty());
    const POSSearchCriteria& criteria = m_dialog.GetCriteria();
    // Lower-cased, consistent with the search's case-insensitive item match in
    // RecordsAgainstCriteria.
    EXPECT_STREQ(criteria.item.GetString(), "large coffee");
    EXPECT_EQ(criteria.quantityOperator, 2);
    EXPECT_STREQ(criteria.quantity.GetString(), "3");
    EXPECT_TRUE(criteria.cashier.IsEmpty());
    EXPECT_EQ(criteria.priceOperator, CPOSSearchDlg::kBetweenOperator);
    // Amounts are handed out in their displayed "$" form; the search strips the currency sign when
    // it compares them.
    EXPECT_STREQ(criteria.firstAmount.GetString(), "$0.00");
    EXPECT_STREQ(criteria.secondAmount.GetString(), "$0.00");
    EXPECT_EQ(criteria.allCriteria, 0);
    EXPECT_EQ(criteria.anyCriterion, 1);
    EXPECT_EQ(criteria.fromTime, CDateTimeMs(2024, 3, 5, 9, 0, 0, 0));
    EXPECT_EQ(criteria.toTime, CDateTimeMs(2024, 3, 5, 17, 30, 15, 0));
}

// A From moment later than To raises an information box and leaves the dialog open. The window is
// shown first so that IsWindowVisible can tell whether OnOK closed it.
TEST_F(POSSearchDialogTest, FromLaterThanToKeepsTheDialogOpen)
{
    Open({CPOSSearchDlg::kColumnItem});
    m_dialog.ShowWindow(SW_SHOW);
    SYSTEMTIME later{};
    CDateTimeMs(2024, 3, 6, 9, 0, 0, 0).GetAsSystemTime(later);
    // Only the From date picker changes, so From moves to the day after To.
    m_dialog.SendDlgItemMessage(CPOSSearchDlg::kFromDate, DTM_SETSYSTEMTIME, GDT_VALID,
                                reinterpret_cast<LPARAM>(&later));
    reelo::test::ModalRecorder boxes;
    m_dialog.OnOK();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text,
              "Please enter a later 'date-to' value than the 'date-from' value specified before searching.");
    EXPECT_NE(boxes.Boxes()[0].type & MB_ICONINFORMATION, 0u);
    EXPECT_TRUE(m_dialog.IsWindowVisible());

    // From equal to to is a search.
    SYSTEMTIME same{};
    CDateTimeMs(2024, 3, 5, 17, 30, 15, 0).GetAsSystemTime(same);
    // Both the From date and the From time are set to the To moment, so the two bounds are equal,
    // and equal bounds are accepted.
    m_dialog.SendDlgItemMessage(CPOSSearchDlg::kFromDate, DTM_SETSYSTEMTIME, GDT_VALID,
                                reinterpret_cast<LPARAM>(&same));
    m_dialog.SendDlgItemMessage(CPOSSearchDlg::kFromTime, DTM_SETSYSTEMTIME, GDT_VALID,
                                reinterpret_cast<LPARAM>(&same));
    // Clears the box recorded by the first OnOK, so that the next check sees only what the second
    // call raises.
    boxes.clear();
    m_dialog.OnOK();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(m_dialog.GetCriteria().fromTime, m_dialog.GetCriteria().toTime);
}

TEST_F(POSSearchDialogTest, TypingIntoAnAmount)
{
    Open({CPOSSearchDlg::kColumnValue});
    Click(CPOSSearchDlg::kValueCheck, true);
    CWnd* amount = m_dialog.GetDlgItem(CPOSSearchDlg::kFirstAmount);
    // The key events go to the QLineEdit behind the handle, so the edit's own character filter
    // runs as it does for real typing. A control of any other kind gives null and stops the test.
    auto* widget = dynamic_cast<QLineEdit*>(platform::ui::WidgetFromHandle(amount->m_hWnd));
    ASSERT_NE(widget, nullptr);
    auto type = [&](const std::string& keys) {
        for (char ch : keys) {
            // Only digits, '.' and '-' map to their keys, so the strings typed below use no other
            // characters.
            const int key = ch == '.' ? Qt::Key_Period : ch == '-' ? Qt::Key_Minus : Qt::Key_0 + (ch - '0');
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(ch)));
            QCoreApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(QChar(ch)));
            QCoreApplication::sendEvent(widget, &release);
        }
    };
    auto shown = [&] {
        CString text;
        amount->GetWindowText(text);
        return std::string(text.GetString());
    };

    // Entering empties the field; the third decimal and a minus sign after the first character
    // are refused.
    m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(CPOSSearchDlg::kFirstAmount, EN_SETFOCUS),
                         reinterpret_cast<LPARAM>(amount->m_hWnd));
    // EN_SETFOCUS, sent by hand as the edit would send it, clears the "$0.00" shown so that typing
    // starts on an empty field.
    EXPECT_EQ(shown(), "");
    type("12.345");
    // The '5' would be a third decimal, so the edit keeps "12.34".
    EXPECT_EQ(shown(), "12.34");
    type("-");
    // The caret is at the end of the text, not at the start, so the minus sign is refused.
    EXPECT_EQ(shown(), "12.34");
    // Leaving shows the dollar sign and two decimals.
    m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(CPOSSearchDlg::kFirstAmount, EN_KILLFOCUS),
                         reinterpret_cast<LPARAM>(amount->m_hWnd));
    EXPECT_EQ(shown(), "$12.34");

    m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(CPOSSearchDlg::kFirstAmount, EN_SETFOCUS),
                         reinterpret_cast<LPARAM>(amount->m_hWnd));
    // On the emptied field the caret is at index 0, so the minus sign is accepted and "7" follows
    // it.
    type("-7");
    m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(CPOSSearchDlg::kFirstAmount, EN_KILLFOCUS),
                         reinterpret_cast<LPARAM>(amount->m_hWnd));
    EXPECT_EQ(shown(), "-$7.00");

    // Left empty: "$0.00".
    m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(CPOSSearchDlg::kFirstAmount, EN_SETFOCUS),
                         reinterpret_cast<LPARAM>(amount->m_hWnd));
    // The focus leaves without any typing, so the empty text is formatted as the zero value.
    m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(CPOSSearchDlg::kFirstAmount, EN_KILLFOCUS),
                         reinterpret_cast<LPARAM>(amount->m_hWnd));
    EXPECT_EQ(shown(), "$0.00");
}

// The pixels of a control's label that stand out from the colour most of it shows (the face it sits
// on): those that differ from it by more than a faint shade in some channel. The label lies right
// of the control's box.
int LabelInkPixels(const platform::ui::WindowPicture& picture, const RECT& control, int labelLeft)
{
    // Counts each colour over the control's full height, from labelLeft pixels past its left edge
    // to its right edge, which skips the box glyph. A rectangle no wider than labelLeft, or with
    // no height, gives no colours and so returns 0.
    std::map<uint32_t, int> colours;
    for (int y = control.top; y < control.bottom; ++y) {
        for (int x = control.left + labelLeft; x < control.right; ++x) {
            ++colours[picture.At(x, y)];
        }
    }
    if (colours.empty()) {
        return 0;
    }
    // The most frequent colour is taken as the face; on a tie, std::max_element keeps the first,
    // which is the lowest colour value in the map's order.
    const uint32_t face = std::max_element(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
                              return a.second < b.second;
                          })->first;
    // Picks one 8-bit channel; shifts 0, 8 and 16 cover the three colour bytes, and the top byte
    // is never compared.
    auto channel = [](uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); };
    int ink = 0;
    for (const auto& [colour, count] : colours) {
        for (int shift : {0, 8, 16}) {
            // A colour counts as ink when any channel differs from the face by more than 48. For
            // example, on a face of 0xF0F0F0, grey text of 0x6D6D6D differs by 131 per channel and
            // counts, while a faint 0xE0E0E0 edge differs by only 16 and does not. The break adds
            // each colour's pixels once, not once per channel.
            if (std::abs(channel(colour, shift) - channel(face, shift)) > 48) {
                ink += count;
                break;
            }
        }
    }
    return ink;
}

// A box the source has no column for is disabled and still reads as what it is: its label is
// drawn, greyed, beside the box, as the labels of the boxes that can be ticked are.
TEST_F(POSSearchDialogTest, DisabledBoxesShowTheirLabels)
{
    // The columns of the sample tills: item, value and register; no quantity, cashier, connection
    // or code.
    Open({CPOSSearchDlg::kColumnItem, CPOSSearchDlg::kColumnValue, CPOSSearchDlg::kColumnRegister});
    m_dialog.ShowWindow(SW_SHOW);
    // Lets the dialog and its controls paint before the picture is taken.
    platform::ui::PumpPendingMessages();
    const platform::ui::WindowPicture picture = platform::ui::GrabWindowPicture(m_dialog.m_hWnd);
    ASSERT_GT(picture.width, 0);
    // Kept only for looking at by eye; nothing checks the saved file.
    reelo::test::SaveWindowScreenshot(m_dialog.m_hWnd, "pos_search_disabled_boxes");
    // The picture holds the client area under any menu bar: the dialog has none.
    const struct {
        UINT id;
        BOOL enabled;
    } boxes[] = {
        {CPOSSearchDlg::kItemCheck, TRUE},     {CPOSSearchDlg::kQuantityCheck, FALSE},
        {CPOSSearchDlg::kCashierCheck, FALSE}, {CPOSSearchDlg::kConnectionCheck, FALSE},
        {CPOSSearchDlg::kValueCheck, TRUE},    {CPOSSearchDlg::kCodeCheck, FALSE},
        {CPOSSearchDlg::kRegisterCheck, TRUE},
    };
    for (const auto& box : boxes) {
        CWnd* control = m_dialog.GetDlgItem(static_cast<int>(box.id));
        ASSERT_NE(control, nullptr);
        // Enabled only for the three columns passed to Open; disabled boxes are still expected to
        // show ink in their labels.
        EXPECT_EQ(control->IsWindowEnabled(), box.enabled) << box.id;
        RECT rect{};
        control->GetWindowRect(&rect);
        // Converted to client coordinates because the picture covers the client area; the two
        // bounds checks keep LabelInkPixels reading inside it.
        m_dialog.ScreenToClient(&rect);
        ASSERT_LE(rect.right, picture.width);
        ASSERT_LE(rect.bottom, picture.height);
        // A label of a few letters in an 8-point font inks well over 20 pixels.
        EXPECT_GT(LabelInkPixels(picture, rect, 20), 20) << "box " << box.id << " shows no label";
    }
}

} // namespace
