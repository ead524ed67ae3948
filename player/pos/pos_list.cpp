// The point-of-sale transaction list beside the feeds.
#include "player/pos/pos_list.h"

#include "footage/source/video_source.h"
#include "platform/mfc/ole_date_time.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/pos/pos_search_dlg.h"

#include <algorithm>
#include <cstring>

namespace {

// This is the combo's first entry. Its item data, -1, stands for no register filter:
// OnSelChangeRegister turns it into showing every row.
constexpr const char* kAllRegisters = "<All Registers>";

// Only spaces are trimmed here. The search file's Trimmed also strips tabs and line ends. For
// example, "  Item " becomes "Item", and a name of only spaces becomes "".
std::string TrimmedName(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The fixed index of a column name (the search dialog's and the stored widths' numbering); -1 for
// a name without one.
int FixedColumnIndex(const std::string& name)
{
    // The order of these names is the fixed numbering, from Quantity at 0 to Connection at 9. It
    // is the same order as the table in MapPOSHeaderColumns.
    static const char* const kNames[] = {
        kPOSColumnQuantity, kPOSColumnItem,    kPOSColumnAmount,    kPOSColumnCode, kPOSColumnRegister,
        kPOSColumnCashier,  kPOSColumnReceipt, kPOSColumnTimestamp, kPOSColumnIdx,  kPOSColumnConnection};
    const std::string trimmed = TrimmedName(name);
    for (int i = 0; i < 10; ++i) {
        if (trimmed == kNames[i]) {
            return i;
        }
    }
    return -1;
}

DWORD DefaultColumnWidth(const std::string& name, bool rawGroup)
{
    // A raw-time source gives every column 150 pixels. Otherwise Item and Timestamp get 180,
    // Quantity gets 40, and every other name gets 55.
    if (rawGroup) {
        return 150;
    }
    const std::string trimmed = TrimmedName(name);
    if (trimmed == kPOSColumnItem || trimmed == kPOSColumnTimestamp) {
        return 180;
    }
    return trimmed == kPOSColumnQuantity ? 40 : 55;
}

} // namespace

// ---- Controls ----

BEGIN_MESSAGE_MAP(CPOSListCtrl, CListCtrl)
ON_NOTIFY_REFLECT(NM_CLICK, OnClick)
ON_NOTIFY_REFLECT(HDN_ITEMCHANGED, OnHeaderItemChanged)
ON_MESSAGE(CPOSList::kPendingMessage, OnPending)
END_MESSAGE_MAP()

void CPOSListCtrl::OnClick(NMHDR*, LRESULT* result)
{
    // The CPOSList destructor clears m_owner, so a notification that arrives afterwards does
    // nothing.
    if (m_owner) {
        m_owner->OnClickPOSList();
    }
    *result = 0;
}

void CPOSListCtrl::OnHeaderItemChanged(NMHDR*, LRESULT* result)
{
    if (m_owner) {
        m_owner->OnPOSHeaderItemChanged();
    }
    *result = 0;
}

// kPendingMessage arrives through the list window's message queue, so RunPending always runs on
// the GUI thread, whichever thread posted it.
LRESULT CPOSListCtrl::OnPending(WPARAM, LPARAM)
{
    if (m_owner) {
        m_owner->RunPending();
    }
    return 0;
}

BEGIN_MESSAGE_MAP(CPOSRegisterCombo, CComboBox)
ON_CONTROL_REFLECT(CBN_SELCHANGE, OnSelChange)
END_MESSAGE_MAP()

void CPOSRegisterCombo::OnSelChange()
{
    if (m_owner) {
        m_owner->OnSelChangeRegister();
    }
}

// ---- The list ----

CPOSList::CPOSList()
{
    // These links send the controls' notifications back to this object. The destructor clears them
    // again.
    m_list.m_owner = this;
    m_register.m_owner = this;
}

CPOSList::~CPOSList()
{
    m_list.m_owner = nullptr;
    m_register.m_owner = nullptr;
}

BOOL CPOSList::Create(CWnd* parent, Host host)
{
    m_parent = parent;
    m_host = std::move(host);
    // This is only the starting rectangle: left 15, top 10, bottom 300, and 2 pixels narrower than
    // the panel. Layout moves the list later.
    const RECT box{15, 10, 15 + kPanelWidth - 2, 300};
    // The panel first, so that the list lies over it.
    if (!m_panel.Create(parent,
                        [this] {
                            // The panel reports a drag-resize to the host, which lays out again
                            // with panelCall set, so the panel itself is not moved.
                            if (m_host.panelResized) {
                                m_host.panelResized();
                            }
                        }) ||
        !m_label.Create("Register:", WS_CHILD, RECT{15, 10, 75, 26}, parent, kRegisterLabelId) ||
        !m_register.Create(WS_CHILD | WS_VSCROLL | CBS_DROPDOWNLIST, RECT{90, 8, 15 + kPanelWidth - 2, 200},
                           parent, kRegisterId) ||
        !m_list.Create(WS_CHILD | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, box, parent,
                       kListId)) {
        // The controls are created without WS_VISIBLE. ShowPanel and Layout are what show them.
        return FALSE;
    }
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    m_register.AddString(kAllRegisters);
    // Item data -1 marks the "All Registers" entry, as RefreshPOSList also does when it rebuilds
    // the combo.
    m_register.SetItemData(0, static_cast<DWORD_PTR>(-1));
    m_register.SetCurSel(0);
    return TRUE;
}

void CPOSList::PostPending()
{
    // One message at a time is enough: RunPending takes everything pending when it runs.
    if (!m_messagePosted.exchange(true) && m_list.GetSafeHwnd()) {
        // If the post fails, the flag is cleared so that a later request can try posting again.
        if (!::PostMessageA(m_list.GetSafeHwnd(), kPendingMessage, 0, 0)) {
            m_messagePosted = false;
        }
    }
}

void CPOSList::RequestRefresh()
{
    // The flag is set before the post. RunPending, which runs after the message arrives, then
    // finds it set.
    m_refreshPending = true;
    PostPending();
}

void CPOSList::SelectPOSRow(void* owner, DWORD sourceId, LONG row)
{
    auto* list = static_cast<CPOSList*>(owner);
    if (!list || row < 0) {
        return;
    }
    // The source id goes in the high 32 bits and the row in the low 32 bits. For source 3 and row
    // 5 the word is 0x0000000300000005, written in one atomic store.
    list->m_reported = (static_cast<unsigned long long>(sourceId) << 32) | static_cast<DWORD>(row);
    // The flag is set only after the word is stored. When RunPending sees the flag, it reads this
    // report or a later one.
    list->m_selectPending = true;
    list->PostPending();
}

void CPOSList::RunPending()
{
    // This flag is cleared first, so a request arriving while this runs posts a new message
    // instead of being lost.
    m_messagePosted = false;
    // The refresh runs before the selection, so the selection searches the rows just rebuilt.
    if (m_refreshPending.exchange(false)) {
        RefreshPOSList();
    }
    if (m_selectPending.exchange(false)) {
        const unsigned long long reported = m_reported.load();
        const auto sourceId = static_cast<LONG>(reported >> 32);
        const auto row = static_cast<LONG>(reported & 0xFFFFFFFFu);
        // A report from a source other than the current slot's is dropped.
        if (m_host.currentSlot && sourceId == m_host.currentSlot()) {
            // The source reports a 0-based row, while the list's item data are 1-based record
            // numbers; hence the +1.
            SelectRecord(row + 1);
        }
    }
}

bool CPOSList::LoadTable()
{
    // The table is emptied first, so a failure below leaves it empty.
    m_table = POSRecordTable();
    CVideoSource* source = m_host.currentSource ? m_host.currentSource() : nullptr;
    if (!source || !source->HasPosData()) {
        return false;
    }
    // The row callback is registered again on every load, with this object as its owner pointer.
    source->SetPosRowCallback(this, &CPOSList::SelectPOSRow);
    // Raw time hides the register combo (ShowPanel) and selects which set of stored widths is
    // used.
    m_timeRaw = source->IsPosTimeRaw() != FALSE;
    return source->CopyPosRecords(&m_table.columns, &m_table.visible, &m_table.rows) != FALSE;
}

void CPOSList::ShowPanel(bool shown, bool registerShown)
{
    // The host is asked for a new layout only when visibility actually changed.
    const bool changed = shown != m_shown || registerShown != m_registerShown;
    m_shown = shown;
    m_registerShown = registerShown;
    m_panel.ShowWindow(shown ? SW_SHOW : SW_HIDE);
    m_list.ShowWindow(shown ? SW_SHOW : SW_HIDE);
    m_register.ShowWindow(shown && registerShown ? SW_SHOW : SW_HIDE);
    m_label.ShowWindow(shown && registerShown ? SW_SHOW : SW_HIDE);
    if (changed && m_host.relayout) {
        m_host.relayout();
    }
}

void CPOSList::Layout(int feedBottom, BOOL panelCall)
{
    if (!m_shown || !m_list.GetSafeHwnd()) {
        return;
    }
    // Shown again on every layout: leaving full screen brings back what entering it hid.
    m_panel.ShowWindow(SW_SHOW);
    m_list.ShowWindow(SW_SHOW);
    m_register.ShowWindow(m_registerShown ? SW_SHOW : SW_HIDE);
    m_label.ShowWindow(m_registerShown ? SW_SHOW : SW_HIDE);
    // The list takes the panel's current width, which the operator may have dragged wider.
    const int listWidth = m_panel.GetListWidth();
    int top = 18;
    if (m_registerShown) {
        RECT label{};
        ::GetWindowRect(m_label.GetSafeHwnd(), &label);
        // The label is kept at least 60 by 16 pixels, even when its window rectangle reports less.
        const int labelWidth = std::max<int>(60, label.right - label.left);
        const int labelHeight = std::max<int>(16, label.bottom - label.top);
        m_label.MoveWindow(15, 10, labelWidth, labelHeight);
        // The combo starts 10 pixels right of the label, which sits at 15. For a list width of 200
        // and a label width of 60, the combo is at 85 and 130 wide, and never narrower than 40.
        // 200 is its dropped-down height.
        m_register.MoveWindow(labelWidth + 25, 8, std::max(40, listWidth - labelWidth - 10), 200);
        // With a 16-pixel label, the list starts at 34.
        top += labelHeight;
    }
    // For feedBottom 500 and top 34, the height is 497. It is never less than 20.
    const int listHeight = std::max(20, feedBottom - top + 31);
    m_list.MoveWindow(15, top, listWidth, listHeight);
    // Alignment is redone after the move, because the client width decides which column runs past
    // the right edge.
    AlignPOSListColumns();
    if (!panelCall) {
        m_panel.MoveWindow(15, top, m_panel.GetPanelWidth(), listHeight);
    }
}

void CPOSList::RefreshPOSList()
{
    // The combo is rebuilt from scratch. m_lastRegister is reset to -1 so that the "All Registers"
    // entry counts as already applied and does not trigger a refill.
    m_register.ResetContent();
    m_register.AddString(kAllRegisters);
    m_register.SetItemData(0, static_cast<DWORD_PTR>(-1));
    m_register.SetCurSel(0);
    m_lastRegister = -1;
    if (!LoadTable()) {
        m_list.DeleteAllItems();
        // DeleteColumn(0) fails once no column is left, so this loop empties the header.
        while (m_list.DeleteColumn(0)) {
        }
        m_rowRecords.clear();
        m_listColumns.clear();
        ShowPanel(false, false);
        return;
    }
    SetupPOSListColumns();
    // The record indexes 0 to n-1, in ascending order.
    std::vector<int> all(m_table.rows.size());
    for (size_t r = 0; r < all.size(); ++r) {
        all[r] = static_cast<int>(r);
    }
    ShowRows(all);
    // Registers are added in the order they first appear in the rows.
    for (LONG reg : CollectPOSRegisters(m_table)) {
        const int index = m_register.AddString(std::to_string(reg).c_str());
        m_register.SetItemData(index, static_cast<DWORD_PTR>(reg));
    }
    ShowPanel(true, !m_timeRaw);
}

void CPOSList::SetupPOSListColumns()
{
    while (m_list.DeleteColumn(0)) {
    }
    m_listColumns.clear();
    std::vector<std::string> titles;
    for (size_t c = 0; c < m_table.columns.size(); ++c) {
        // visible may be shorter than columns; a column without an entry counts as hidden.
        if (c < m_table.visible.size() && m_table.visible[c]) {
            m_listColumns.push_back(c);
            titles.push_back(TrimmedName(m_table.columns[c]));
        }
    }
    // Widths are stored by the source's column index (as the on-screen text stores them).
    for (size_t i = 0; i < titles.size(); ++i) {
        // A stored width is looked up by source column index and raw-time flag. The default above
        // is used when no width is stored.
        const DWORD width = GetOSDColumnWidth(static_cast<int>(m_listColumns[i]),
                                              DefaultColumnWidth(titles[i], m_timeRaw), m_timeRaw);
        m_list.InsertColumn(static_cast<int>(i), titles[i].c_str(), LVCFMT_CENTER, static_cast<int>(width));
    }
    AlignPOSListColumns();
}

void CPOSList::AlignPOSListColumns()
{
    if (!m_list.GetSafeHwnd()) {
        return;
    }
    RECT client{};
    ::GetClientRect(m_list.GetSafeHwnd(), &client);
    const int count = m_list.GetHeaderCtrl() ? m_list.GetHeaderCtrl()->GetItemCount() : 0;
    int left = 0;
    for (int i = 0; i < count; ++i) {
        // 64 characters plus the terminator, the same 64 that MapPOSHeaderColumns keeps of a
        // title.
        char title[65] = {};
        LVCOLUMN column{};
        column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
        column.pszText = title;
        column.cchTextMax = sizeof title;
        if (!m_list.GetColumn(i, &column)) {
            break;
        }
        const int right = left + column.cx;
        // Only a column that straddles the client's right edge is left-aligned. With the right
        // edge at 300, a column from 250 to 400 is left-aligned, while one starting at 400 stays
        // centred.
        const int format = left < client.right && right > client.right ? LVCFMT_LEFT : LVCFMT_CENTER;
        if ((column.fmt & LVCFMT_JUSTIFYMASK) != format) {
            // Title and format together, so that the title follows the new alignment.
            column.mask = LVCF_FMT | LVCF_TEXT;
            column.fmt = format;
            m_list.SetColumn(i, &column);
        }
        left = right;
    }
}

void CPOSList::ShowRows(const std::vector<int>& records)
{
    m_list.DeleteAllItems();
    std::vector<bool> separators;
    // separators runs parallel to m_rowRecords. A separator row repeats the record number of the
    // row it follows.
    m_rowRecords = BuildPOSListRows(m_table, records, &separators);
    for (size_t i = 0; i < m_rowRecords.size(); ++i) {
        LVITEM item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        // The item data are 1-based, so one is subtracted to index the table.
        const size_t record = static_cast<size_t>(m_rowRecords[i] - 1);
        std::string first =
            separators[i] || m_listColumns.empty() ? std::string() : m_table.Value(record, m_listColumns[0]);
        item.pszText = first.data();
        item.lParam = m_rowRecords[i];
        const int index = m_list.InsertItem(&item);
        // InsertItem returns -1 on failure; in that case, and for separators, no subitem text is
        // set.
        if (separators[i] || index < 0) {
            continue;
        }
        for (size_t c = 1; c < m_listColumns.size(); ++c) {
            m_list.SetItemText(index, static_cast<int>(c), m_table.Value(record, m_listColumns[c]).c_str());
        }
    }
}

void CPOSList::FillPOSList(BOOL all, LONG reg)
{
    if (!LoadTable()) {
        return;
    }
    ShowRows(FilterPOSRecords(m_table, all, reg));
}

void CPOSList::RunPOSSearch(const POSSearchCriteria& criteria)
{
    if (!LoadTable()) {
        return;
    }
    ShowRows(::RunPOSSearch(m_table, criteria));
}

void CPOSList::SelectRecord(LONG record)
{
    // Every record list passed to ShowRows is in ascending order, so m_rowRecords is sorted.
    // lower_bound lands on the first of two equal entries, which is the record's own row and not
    // the separator after it.
    const auto found = std::lower_bound(m_rowRecords.begin(), m_rowRecords.end(), static_cast<int>(record));
    if (found == m_rowRecords.end() || *found != record) {
        return;
    }
    const int index = static_cast<int>(found - m_rowRecords.begin());
    // The keyboard cursor goes with the selection: otherwise the list, when it next takes the focus,
    // puts it on the first row, and the arrow keys move on from there instead of from the row the
    // picture shows.
    m_list.SetItemState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // The selection mark follows as well, so a shift-extended selection would start from this row.
    m_list.SetSelectionMark(index);
    m_list.EnsureVisible(index, FALSE);
}

void CPOSList::OnSelChangeRegister()
{
    const int selection = m_register.GetCurSel();
    // -1 means either no selection or the "All Registers" entry.
    const LONG reg = selection < 0 ? -1 : static_cast<LONG>(m_register.GetItemData(selection));
    // Picking the same register again does not refill the list.
    if (reg == m_lastRegister) {
        return;
    }
    m_lastRegister = reg;
    FillPOSList(reg == -1 ? TRUE : FALSE, reg);
}

void CPOSList::OnClickPOSList()
{
    // A null position means nothing is selected.
    void* position = m_list.GetFirstSelectedItemPosition();
    if (!position) {
        return;
    }
    const int index = m_list.GetNextSelectedItem(position);
    if (index < 0 || static_cast<size_t>(index) >= m_rowRecords.size()) {
        return;
    }
    CPlaybackFeed* feed = m_host.readyFeed ? m_host.readyFeed() : nullptr;
    CVideoSource* source = m_host.currentSource ? m_host.currentSource() : nullptr;
    if (!feed || !source) {
        return;
    }
    if (feed->IsPlaying()) {
        // A playing feed is paused first; the seek below follows only if a time can be read.
        feed->Pause();
    }
    // The time column comes from the source, not from the headings; a negative value means there
    // is none.
    const int timeColumn = source->GetPosTimeColumn();
    if (timeColumn < 0) {
        return;
    }
    // A separator row carries its record's number, so clicking it seeks to that record's time.
    const CDateTimeMs time = ReadPOSTime(m_table.Value(
        static_cast<size_t>(m_rowRecords[static_cast<size_t>(index)] - 1), static_cast<size_t>(timeColumn)));
    // An unparsable time leaves the feed where it is.
    if (time.GetStatus() == COleDateTime::valid) {
        feed->SeekToListRecord(time);
    }
}

void CPOSList::OnPOSHeaderItemChanged()
{
    const int count = m_list.GetHeaderCtrl() ? m_list.GetHeaderCtrl()->GetItemCount() : 0;
    std::vector<std::string> titles;
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) {
        char text[65] = {};
        LVCOLUMN column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = text;
        column.cchTextMax = sizeof text;
        if (!m_list.GetColumn(i, &column)) {
            break;
        }
        titles.emplace_back(text);
        widths.push_back(column.cx);
    }
    // Header titles are turned into fixed indexes, and each width is stored under its fixed index.
    const std::vector<int> fixed = MapPOSHeaderColumns(titles);
    for (size_t i = 0; i < fixed.size(); ++i) {
        // A negative width is stored as 0.
        SetOSDColumnWidth(fixed[i], static_cast<DWORD>(std::max(0, widths[i])), m_timeRaw);
    }
    SetCFGFileSettings(0);
}

void CPOSList::OnPOSSearch()
{
    if (!m_host.readyFeed || !m_host.readyFeed()) {
        return;
    }
    // The list is refilled with every record first, so the time range offered below spans them
    // all.
    FillPOSList(TRUE, -1);
    CDateTimeMs from;
    CDateTimeMs to;
    from.SetStatus(COleDateTime::invalid);
    to.SetStatus(COleDateTime::invalid);
    // The search looks only among the first kPOSListColumns headings. With no Timestamp column,
    // columns.size() is returned; Value then yields an empty string and ReadPOSTime an invalid
    // time.
    const size_t timestamp = [this] {
        for (size_t c = 0; c < m_table.columns.size() && c < kPOSListColumns; ++c) {
            if (TrimmedName(m_table.columns[c]) == kPOSColumnTimestamp) {
                return c;
            }
        }
        return m_table.columns.size();
    }();
    // from and to are the times of the first and last rows. With no rows, both stay invalid.
    if (!m_rowRecords.empty()) {
        from = ReadPOSTime(m_table.Value(static_cast<size_t>(m_rowRecords.front() - 1), timestamp));
        to = ReadPOSTime(m_table.Value(static_cast<size_t>(m_rowRecords.back() - 1), timestamp));
    }
    BOOL flags[CPOSSearchDlg::kColumnCount] = {};
    // Flags are indexed by the fixed numbering. Only visible columns whose name has a fixed index
    // are set.
    for (size_t c = 0; c < m_table.columns.size() && c < kPOSListColumns; ++c) {
        const int fixed = FixedColumnIndex(m_table.columns[c]);
        if (fixed >= 0 && c < m_table.visible.size() && m_table.visible[c]) {
            flags[fixed] = TRUE;
        }
    }
    CPOSSearchDlg dialog(m_parent);
    dialog.SetColumnVisibility(flags, CPOSSearchDlg::kColumnCount);
    dialog.SetTimeRange(from, to);
    // On Cancel the list keeps showing every record.
    if (dialog.DoModal() == IDOK) {
        RunPOSSearch(dialog.GetCriteria());
    }
}
