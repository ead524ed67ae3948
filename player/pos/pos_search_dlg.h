// CPOSSearchDlg: the "POS/ATM Search" dialog (233). It collects the criteria with which the
// transaction list is filtered: a time frame, which fields to test and how, and whether all or any
// of the chosen criteria must match (POSSearchCriteria, player/pos_search.h). A criterion's check
// box is enabled only when the source has its column.
#pragma once

#include "core/date_time_ms.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "player/pos/currency_edit.h"
#include "player/pos/pos_search.h"

class CPOSSearchDlg : public CDialog {
public:
    static constexpr UINT kTemplateId = 233;
    // The dialog's big and small icon.
    static constexpr UINT kIconId = 237;
    // Controls.
    static constexpr UINT kFromDate = 1099;
    static constexpr UINT kFromTime = 1087;
    static constexpr UINT kToDate = 1088;
    static constexpr UINT kToTime = 1089;
    static constexpr UINT kAnd = 1090;
    static constexpr UINT kOr = 1091;
    static constexpr UINT kItemCheck = 1092;
    static constexpr UINT kQuantityCheck = 1093;
    static constexpr UINT kCashierCheck = 1094;
    static constexpr UINT kConnectionCheck = 1095;
    static constexpr UINT kValueCheck = 1096;
    static constexpr UINT kCodeCheck = 1097;
    static constexpr UINT kRegisterCheck = 1098;
    static constexpr UINT kQuantityOperator = 1100;
    static constexpr UINT kQuantityEdit = 1101;
    static constexpr UINT kItemEdit = 1103;
    static constexpr UINT kCashierEdit = 1104;
    static constexpr UINT kConnectionEdit = 1105;
    static constexpr UINT kPriceOperator = 1106;
    static constexpr UINT kFirstAmount = 1107;
    static constexpr UINT kSecondAmount = 1108;
    static constexpr UINT kCodeEdit = 1109;
    static constexpr UINT kRegisterEdit = 1110;
    static constexpr UINT kReset = 1085;
    // The price operator that uses the second amount ("Between").
    static constexpr int kBetweenOperator = 6;
    // Longest text read from a criterion's field.
    static constexpr int kMaxFieldText = 64;
    // The list's fixed column indexes of the criteria (availability flags).
    static constexpr int kColumnQuantity = 0;
    static constexpr int kColumnItem = 1;
    static constexpr int kColumnValue = 2;
    static constexpr int kColumnCode = 3;
    static constexpr int kColumnRegister = 4;
    static constexpr int kColumnCashier = 5;
    static constexpr int kColumnConnection = 9;
    static constexpr int kColumnCount = 10;

    explicit CPOSSearchDlg(CWnd* parent = nullptr);
    ~CPOSSearchDlg() override;

    // Before the dialog runs: which of the fixed columns the source has (count flags), and the
    // time frame shown at first.
    void SetColumnVisibility(const BOOL* flags, int count);
    void SetTimeRange(const CDateTimeMs& from, const CDateTimeMs& to);
    // The criteria of the last Search.
    const POSSearchCriteria& GetCriteria() const { return m_criteria; }

    BOOL OnInitDialog() override;
    // Search: the time frame checked (from not later than to), the ticked criteria read.
    void OnOK() override;
    // Sets the date pickers to "dd/MM/yyyy", the time pickers to "hh:mm:ss tt", all four to the
    // preset times; nothing when a preset time is not valid.
    void InitDateTimePickers();
    // Every criterion cleared and disabled, its box enabled when its column is there; both
    // operators "any", amounts "$0.00", quantity "0", texts empty; AND chosen.
    void OnReset();
    void OnItem();
    void OnQuantity();
    void OnCashier();
    void OnConnection();
    void OnValue();
    void OnCode();
    void OnRegister();
    void OnQuantityOperatorChange();
    void OnPriceOperatorChange();
    void OnAnd();
    void OnOr();
    BOOL OnHelpInfo(HELPINFO* info);
    // While minimised the icon is drawn centred in the client area.
    void OnPaint();

protected:
    DECLARE_MESSAGE_MAP()

private:
    BOOL IsChecked(UINT id) const;
    void Enable(UINT id, BOOL on);
    // The text of a criterion's field (at most 64 characters), empty when its box is clear.
    CString FieldText(UINT checkId, UINT editId) const;
    CDateTimeMs PickerTime(UINT dateId, UINT timeId) const;

    CCurrencyEdit m_firstAmount;
    CCurrencyEdit m_secondAmount;
    BOOL m_available[kColumnCount] = {};
    CDateTimeMs m_presetFrom;
    CDateTimeMs m_presetTo;
    POSSearchCriteria m_criteria;
    HICON m_hIcon = nullptr;
};
