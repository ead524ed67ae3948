// CPOSSearchDlg: the "POS/ATM Search" dialog and its enabling rules.
#include "player/pos/pos_search_dlg.h"

#include "core/language_texts.h"
#include "core/ui_helpers.h"
#include "platform/ui/icons.h"
#include "platform/ui/win_app.h"
#include "platform/ui/window_api.h"
#include "platform/ui/window_dc.h"
#include "player/dialogs/dialog_items.h"

#include <string>
#include <utility>

namespace {

// The combo box index chosen here is stored as criteria.quantityOperator unchanged, so the order
// must follow POSSearchOperator 0 to 5; there is no "Between" entry for quantity.
constexpr const char* kQuantityOperators[] = {
    "Any Quantity", "Greater Than",          "Greater Than Or Equal To",
    "Equal To",     "Less Than Or Equal To", "Less Than",
};
// Same order as the quantity texts, plus "Between" at index 6 (kBetweenOperator), the only choice
// that enables the second amount.
constexpr const char* kPriceOperators[] = {
    "Any Price", "Greater Than", "Greater Than Or Equal To", "Equal To", "Less Than Or Equal To",
    "Less Than", "Between",
};
// Set on the pickers only when both preset times are valid; "tt" shows AM/PM, so the time picker
// reads as a 12-hour clock.
constexpr char kDateFormat[] = "dd/MM/yyyy";
constexpr char kTimeFormat[] = "hh:mm:ss tt";

// Each control built here is a tab stop, whatever style the caller passes.
platform::ui::DialogItem Item(const char* className, const char* text, UINT id, DWORD style, RECT rect)
{
    return MakeDialogItem(className, text, id, WS_TABSTOP | style, rect);
}

// The layout of dialog 233, in client pixels.
platform::ui::DialogTemplate SearchTemplate()
{
    // The dialog is 430 by 330; the Search button is the default, so Enter runs OnOK.
    platform::ui::DialogTemplate t;
    t.caption = "POS/ATM Search";
    t.cx = 430;
    t.cy = 330;
    t.defaultButton = IDOK;
    auto& items = t.items;
    items.push_back(Item("STATIC", "From:", 0, 0, {10, 12, 60, 30}));
    items.push_back(Item(DATETIMEPICK_CLASS, "", CPOSSearchDlg::kFromDate, 0, {70, 10, 200, 32}));
    items.push_back(
        Item(DATETIMEPICK_CLASS, "", CPOSSearchDlg::kFromTime, DTS_TIMEFORMAT, {210, 10, 340, 32}));
    items.push_back(Item("STATIC", "To:", 0, 0, {10, 42, 60, 60}));
    items.push_back(Item(DATETIMEPICK_CLASS, "", CPOSSearchDlg::kToDate, 0, {70, 40, 200, 62}));
    items.push_back(Item(DATETIMEPICK_CLASS, "", CPOSSearchDlg::kToTime, DTS_TIMEFORMAT, {210, 40, 340, 62}));
    items.push_back(
        Item("BUTTON", "AND - Match All Selected", CPOSSearchDlg::kAnd, BS_RADIOBUTTON, {10, 72, 200, 92}));
    items.push_back(
        Item("BUTTON", "OR - Match Any Selected", CPOSSearchDlg::kOr, BS_RADIOBUTTON, {210, 72, 410, 92}));
    const struct {
        const char* text;
        UINT check;
    } rows[] = {
        {"Item", CPOSSearchDlg::kItemCheck},         {"Quantity", CPOSSearchDlg::kQuantityCheck},
        {"Cashier", CPOSSearchDlg::kCashierCheck},   {"Connection", CPOSSearchDlg::kConnectionCheck},
        {"Value", CPOSSearchDlg::kValueCheck},       {"Code", CPOSSearchDlg::kCodeCheck},
        {"Register", CPOSSearchDlg::kRegisterCheck},
    };
    // Check boxes start at y 102 and sit 28 pixels apart, and field() uses the same 102 + row *
    // 28, so each input lines up with its box when both use the same row order (Value is row 4:
    // top 214, bottom 236).
    int y = 102;
    for (const auto& row : rows) {
        items.push_back(Item("BUTTON", row.text, row.check, BS_AUTOCHECKBOX, {10, y, 100, y + 22}));
        y += 28;
    }
    // Places an input of the given row between left and right, 22 pixels high; an edit with
    // horizontal scrolling unless a class and style are passed.
    auto field = [&](UINT id, int row, int left, int right, const char* className = "EDIT",
                     DWORD style = ES_AUTOHSCROLL) {
        const int top = 102 + row * 28;
        items.push_back(Item(className, "", id, style, {left, top, right, top + 22}));
    };
    field(CPOSSearchDlg::kItemEdit, 0, 110, 410);
    // The quantity row holds the operator combo (110 to 300) and the number edit (310 to 410).
    field(CPOSSearchDlg::kQuantityOperator, 1, 110, 300, "COMBOBOX", CBS_DROPDOWNLIST);
    field(CPOSSearchDlg::kQuantityEdit, 1, 310, 410);
    field(CPOSSearchDlg::kCashierEdit, 2, 110, 410);
    field(CPOSSearchDlg::kConnectionEdit, 3, 110, 410);
    // The value row holds three controls: the operator combo, then the first and second amount
    // edits that OnInitDialog subclasses as currency edits.
    field(CPOSSearchDlg::kPriceOperator, 4, 110, 230, "COMBOBOX", CBS_DROPDOWNLIST);
    field(CPOSSearchDlg::kFirstAmount, 4, 240, 320);
    field(CPOSSearchDlg::kSecondAmount, 4, 330, 410);
    field(CPOSSearchDlg::kCodeEdit, 5, 110, 410);
    field(CPOSSearchDlg::kRegisterEdit, 6, 110, 410);
    items.push_back(Item("BUTTON", "Reset", CPOSSearchDlg::kReset, BS_PUSHBUTTON, {230, 296, 320, 322}));
    items.push_back(Item("BUTTON", "Search", IDOK, BS_DEFPUSHBUTTON, {330, 296, 420, 322}));
    return t;
}

} // namespace

BEGIN_MESSAGE_MAP(CPOSSearchDlg, CDialog)
ON_BN_CLICKED(kReset, OnReset)
ON_BN_CLICKED(kItemCheck, OnItem)
ON_BN_CLICKED(kQuantityCheck, OnQuantity)
ON_BN_CLICKED(kCashierCheck, OnCashier)
ON_BN_CLICKED(kConnectionCheck, OnConnection)
ON_BN_CLICKED(kValueCheck, OnValue)
ON_BN_CLICKED(kCodeCheck, OnCode)
ON_BN_CLICKED(kRegisterCheck, OnRegister)
ON_BN_CLICKED(kAnd, OnAnd)
ON_BN_CLICKED(kOr, OnOr)
ON_CBN_SELCHANGE(kQuantityOperator, OnQuantityOperatorChange)
ON_CBN_SELCHANGE(kPriceOperator, OnPriceOperatorChange)
ON_WM_HELPINFO()
ON_WM_PAINT()
END_MESSAGE_MAP()

CPOSSearchDlg::CPOSSearchDlg(CWnd* parent) : CDialog(kTemplateId, parent)
{
    // Both presets start invalid, so InitDateTimePickers leaves the pickers untouched unless
    // SetTimeRange was called before the dialog runs.
    SetTemplate(SearchTemplate());
    m_presetFrom.SetStatus(COleDateTime::invalid);
    m_presetTo.SetStatus(COleDateTime::invalid);
}

CPOSSearchDlg::~CPOSSearchDlg() = default;

// A flag missing from the input reads FALSE: with count 5, columns 5 to 9 are unavailable, so the
// Cashier and Connection boxes stay disabled. Must be called before the dialog runs, since
// OnInitDialog's OnReset reads m_available.
void CPOSSearchDlg::SetColumnVisibility(const BOOL* flags, int count)
{
    for (int i = 0; i < kColumnCount; ++i) {
        m_available[i] = flags != nullptr && i < count ? flags[i] : FALSE;
    }
}

void CPOSSearchDlg::SetTimeRange(const CDateTimeMs& from, const CDateTimeMs& to)
{
    m_presetFrom = from;
    m_presetTo = to;
}

// The amount edits are subclassed and the combo texts added before OnReset, because OnReset sets
// the amounts through the currency edits and selects index 0 in both combos.
BOOL CPOSSearchDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_hIcon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(kIconId));
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    m_firstAmount.SubclassDlgItem(kFirstAmount, this);
    m_secondAmount.SubclassDlgItem(kSecondAmount, this);
    for (const char* text : kQuantityOperators) {
        SendDlgItemMessage(kQuantityOperator, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    for (const char* text : kPriceOperators) {
        SendDlgItemMessage(kPriceOperator, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // OnReset sets the controls and InitDateTimePickers then sets the pickers; returning TRUE
    // leaves the focus choice to the system.
    OnReset();
    InitDateTimePickers();
    return TRUE;
}

void CPOSSearchDlg::OnPaint()
{
    // The icon is drawn by hand only while minimised and only when it was loaded; otherwise the
    // default painting runs.
    if (!IsIconic() || m_hIcon == nullptr) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int size = 32;
    // Centres a 32-pixel icon; for a 100-pixel-wide client area x is (100 - 32 + 1) / 2 = 34.
    DrawIconEx(dc.GetSafeHdc(), (client.right - client.left - size + 1) / 2,
               (client.bottom - client.top - size + 1) / 2, m_hIcon, size, size, 0, nullptr, DI_NORMAL);
}

void CPOSSearchDlg::InitDateTimePickers()
{
    // Both presets must be valid; with only one set, neither picker is touched.
    if (m_presetFrom.GetStatus() != COleDateTime::valid || m_presetTo.GetStatus() != COleDateTime::valid) {
        return;
    }
    SYSTEMTIME from{};
    SYSTEMTIME to{};
    m_presetFrom.GetAsSystemTime(from);
    m_presetTo.GetAsSystemTime(to);
    // Each preset goes to both its date picker and its time picker; PickerTime later takes only
    // the date fields from one and the clock fields from the other.
    const std::pair<UINT, const SYSTEMTIME*> pickers[] = {
        {kFromDate, &from}, {kFromTime, &from}, {kToDate, &to}, {kToTime, &to}};
    for (const auto& [id, time] : pickers) {
        const bool datePicker = id == kFromDate || id == kToDate;
        SendDlgItemMessage(static_cast<int>(id), DTM_SETFORMAT, 0,
                           reinterpret_cast<LPARAM>(datePicker ? kDateFormat : kTimeFormat));
        SendDlgItemMessage(static_cast<int>(id), DTM_SETSYSTEMTIME, GDT_VALID,
                           reinterpret_cast<LPARAM>(time));
    }
}

void CPOSSearchDlg::OnReset()
{
    // Pairs each criterion's check box with its fixed column index in m_available.
    const std::pair<UINT, int> boxes[] = {
        {kItemCheck, kColumnItem},         {kQuantityCheck, kColumnQuantity},
        {kCashierCheck, kColumnCashier},   {kConnectionCheck, kColumnConnection},
        {kValueCheck, kColumnValue},       {kCodeCheck, kColumnCode},
        {kRegisterCheck, kColumnRegister},
    };
    for (const auto& [id, column] : boxes) {
        CheckDlgButton(static_cast<int>(id), BST_UNCHECKED);
        // Every box is cleared, and it is enabled only when the source has that column.
        Enable(id, m_available[column]);
    }
    // Index 0 is "Any Quantity" and "Any Price".
    SendDlgItemMessage(kQuantityOperator, CB_SETCURSEL, 0);
    SendDlgItemMessage(kPriceOperator, CB_SETCURSEL, 0);
    Enable(kQuantityOperator, FALSE);
    Enable(kPriceOperator, FALSE);
    m_firstAmount.SetValue(0.0);
    m_secondAmount.SetValue(0.0);
    Enable(kFirstAmount, FALSE);
    Enable(kSecondAmount, FALSE);
    // The quantity edit shows "0", so an operator picked without typing compares against zero.
    SetDlgItemText(kQuantityEdit, "0");
    Enable(kQuantityEdit, FALSE);
    for (UINT id : {kItemEdit, kCashierEdit, kConnectionEdit, kCodeEdit, kRegisterEdit}) {
        SetDlgItemText(static_cast<int>(id), "");
        Enable(id, FALSE);
    }
    // The radio buttons are not automatic, so the AND choice is set here by hand.
    CheckDlgButton(kAnd, BST_CHECKED);
    CheckDlgButton(kOr, BST_UNCHECKED);
    // Forces a repaint after the many state changes.
    Invalidate();
}

void CPOSSearchDlg::OnItem()
{
    Enable(kItemEdit, IsChecked(kItemCheck));
}

void CPOSSearchDlg::OnQuantity()
{
    // OnQuantityOperatorChange runs next, so the number edit follows both the box and the
    // operator; clearing the box disables it too.
    const BOOL on = IsChecked(kQuantityCheck);
    Enable(kQuantityOperator, on);
    OnQuantityOperatorChange();
}

void CPOSSearchDlg::OnCashier()
{
    Enable(kCashierEdit, IsChecked(kCashierCheck));
}

void CPOSSearchDlg::OnConnection()
{
    Enable(kConnectionEdit, IsChecked(kConnectionCheck));
}

void CPOSSearchDlg::OnValue()
{
    // The first amount follows the box directly; the second depends on the operator and is left to
    // OnPriceOperatorChange.
    const BOOL on = IsChecked(kValueCheck);
    Enable(kPriceOperator, on);
    Enable(kFirstAmount, on);
    OnPriceOperatorChange();
}

void CPOSSearchDlg::OnCode()
{
    Enable(kCodeEdit, IsChecked(kCodeCheck));
}

void CPOSSearchDlg::OnRegister()
{
    Enable(kRegisterEdit, IsChecked(kRegisterCheck));
}

void CPOSSearchDlg::OnQuantityOperatorChange()
{
    const LRESULT op = SendDlgItemMessage(kQuantityOperator, CB_GETCURSEL);
    // The edit is enabled only when the box is ticked and an operator other than "Any" (0) is
    // selected; CB_ERR covers a combo with no selection.
    Enable(kQuantityEdit, IsChecked(kQuantityCheck) && op != 0 && op != CB_ERR);
}

void CPOSSearchDlg::OnPriceOperatorChange()
{
    const LRESULT op = SendDlgItemMessage(kPriceOperator, CB_GETCURSEL);
    // Enabled only for "Between" (6) with the box ticked; choosing "Equal To" (3) disables it
    // again.
    Enable(kSecondAmount, IsChecked(kValueCheck) && op == kBetweenOperator);
}

void CPOSSearchDlg::OnAnd()
{
    // Clicking AND flips it: when it was checked it becomes unchecked and OR becomes checked, so
    // exactly one of the two stays checked.
    const BOOL on = IsChecked(kAnd) ? FALSE : TRUE;
    CheckDlgButton(kAnd, on ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(kOr, on ? BST_UNCHECKED : BST_CHECKED);
}

void CPOSSearchDlg::OnOr()
{
    // Same flip as OnAnd, with the roles of OR and AND swapped.
    const BOOL on = IsChecked(kOr) ? FALSE : TRUE;
    CheckDlgButton(kOr, on ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(kAnd, on ? BST_UNCHECKED : BST_CHECKED);
}

// The F1 request is reported as handled and nothing is shown.
BOOL CPOSSearchDlg::OnHelpInfo(HELPINFO* info)
{
    (void)info;
    return TRUE;
}

void CPOSSearchDlg::OnOK()
{
    // Each end combines its date picker's day with its time picker's clock, at whole seconds.
    const CDateTimeMs from = PickerTime(kFromDate, kFromTime);
    const CDateTimeMs to = PickerTime(kToDate, kToTime);
    // A from time later than the to time shows a message and leaves the dialog open for
    // correction; equal times pass.
    if (from > to) {
        AppMessageBox(LoadLangStringDefault(TextId::LaterDateToNeeded).GetString(),
                      LoadLangStringDefault(TextId::PosSearchCaption).GetString(), MB_ICONINFORMATION);
        return;
    }
    POSSearchCriteria criteria;
    criteria.fromTime = from;
    criteria.toTime = to;
    // FieldText returns empty for an unticked box, and an empty text is not tested, so only the
    // ticked criteria take part.
    criteria.reg = FieldText(kRegisterCheck, kRegisterEdit);
    criteria.cashier = FieldText(kCashierCheck, kCashierEdit);
    criteria.connection = FieldText(kConnectionCheck, kConnectionEdit);
    criteria.item = FieldText(kItemCheck, kItemEdit);
    // Lower-cased here so that the item test can match regardless of case.
    criteria.item.MakeLower();
    criteria.code = FieldText(kCodeCheck, kCodeEdit);
    // Unticked, the quantity keeps operator 0 ("any") and an empty text.
    if (IsChecked(kQuantityCheck)) {
        criteria.quantityOperator = static_cast<int>(SendDlgItemMessage(kQuantityOperator, CB_GETCURSEL));
        criteria.quantity = FieldText(kQuantityCheck, kQuantityEdit);
    }
    if (IsChecked(kValueCheck)) {
        criteria.priceOperator = static_cast<int>(SendDlgItemMessage(kPriceOperator, CB_GETCURSEL));
        // The texts are taken as the currency edit shows them (e.g. "$10.00"); the second amount
        // is read even when the operator is not "Between".
        criteria.firstAmount = m_firstAmount.GetText();
        criteria.secondAmount = m_secondAmount.GetText();
    }
    // The two flags come from the radio buttons, so exactly one of them is 1.
    criteria.allCriteria = IsChecked(kAnd) ? 1 : 0;
    criteria.anyCriterion = IsChecked(kOr) ? 1 : 0;
    // Stored before the dialog ends so that GetCriteria returns it after the dialog closes; the
    // failed time check above never reaches here, leaving the earlier criteria in place.
    m_criteria = criteria;
    CDialog::OnOK();
}

BOOL CPOSSearchDlg::IsChecked(UINT id) const
{
    // Only BST_CHECKED counts; an indeterminate state reads as FALSE.
    return IsDlgButtonChecked(static_cast<int>(id)) == BST_CHECKED ? TRUE : FALSE;
}

void CPOSSearchDlg::Enable(UINT id, BOOL on)
{
    // An id with no control is skipped.
    if (CWnd* control = GetDlgItem(static_cast<int>(id))) {
        control->EnableWindow(on);
    }
}

CString CPOSSearchDlg::FieldText(UINT checkId, UINT editId) const
{
    if (!IsChecked(checkId)) {
        return CString();
    }
    CString text;
    GetDlgItemText(static_cast<int>(editId), text);
    // Text longer than kMaxFieldText is cut to its first 64 characters.
    return text.Left(kMaxFieldText);
}

CDateTimeMs CPOSSearchDlg::PickerTime(UINT dateId, UINT timeId) const
{
    SYSTEMTIME date{};
    SYSTEMTIME time{};
    // const_cast is needed because SendDlgItemMessage is not const; the structs start zeroed.
    const_cast<CPOSSearchDlg*>(this)->SendDlgItemMessage(static_cast<int>(dateId), DTM_GETSYSTEMTIME, 0,
                                                         reinterpret_cast<LPARAM>(&date));
    const_cast<CPOSSearchDlg*>(this)->SendDlgItemMessage(static_cast<int>(timeId), DTM_GETSYSTEMTIME, 0,
                                                         reinterpret_cast<LPARAM>(&time));
    CDateTimeMs result;
    // Milliseconds are always 0.
    result.SetDateTime(date.wYear, date.wMonth, date.wDay, time.wHour, time.wMinute, time.wSecond, 0);
    return result;
}
