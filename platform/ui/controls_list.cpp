// SysListView32: list views in report view over QTableWidget (columns, items and sub-items,
// selection, item data, full-row select and grid lines).
#include "platform/ui/controls_internal.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>
#include <vector>

namespace platform::ui::controls {
namespace {

constexpr int kDataRole = Qt::UserRole + 1;

// Qt table that adds the list-view state Qt lacks: the window handle used for notifications,
// extended style bits, the selection mark, the column formats and the last-reported item states.
// Rows are items and columns are sub-items. Column 0 holds each item's text and its data.
class ListWidget : public QTableWidget {
public:
    ListWidget(HWND hwnd, QWidget* parent) : QTableWidget(parent), m_hwnd(hwnd) {}
    HWND m_hwnd;
    // LVS_EX_* bits as last set by LVM_SETEXTENDEDLISTVIEWSTYLE; ApplyExtendedStyle acts on
    // LVS_EX_GRIDLINES only.
    DWORD m_exStyle = 0;
    // Only stored and handed back by the selection-mark messages; -1 means none, and
    // LVM_DELETEALLITEMS resets it to that.
    int m_selectionMark = -1;
    // While set, the sectionResized handler sends no HDN_ITEMCHANGED; ListProc sets it around
    // column insertion and deletion.
    bool m_quiet = false;           // header changes made by the program itself
    // One entry per row: InsertItem inserts a 0 at the new row and LVM_DELETEITEM erases the row's
    // entry. A row whose entry is 0 and that is already selected is reported on the next pass.
    std::vector<UINT> m_lastStates; // item states as last reported, for LVN_ITEMCHANGED
    // Indexed directly by column number in GetColumn, SetColumn and HDM_GETITEMA, so its length
    // must match columnCount(); LVM_INSERTCOLUMNA and LVM_DELETECOLUMN keep the two in step.
    std::vector<int> m_formats;     // LVCFMT_* of every column

    // Returns the cell, creating it on first use so setters never handle a null item. New cells
    // are enabled and selectable but not editable, and are aligned from the column's stored
    // format, or left when the column has none. The table takes ownership through setItem.
    QTableWidgetItem* Cell(int row, int column)
    {
        QTableWidgetItem* cell = item(row, column);
        if (cell == nullptr) {
            cell = new QTableWidgetItem();
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            const int format = column < static_cast<int>(m_formats.size()) ? m_formats[column] : LVCFMT_LEFT;
            cell->setTextAlignment(Alignment(format));
            setItem(row, column, cell);
        }
        return cell;
    }

    // Only the justify bits count: LVCFMT_CENTER gives centred, LVCFMT_RIGHT gives right and
    // vertically centred, and any other value, LVCFMT_LEFT included, gives left.
    static Qt::Alignment Alignment(int format)
    {
        switch (format & LVCFMT_JUSTIFYMASK) {
        case LVCFMT_CENTER:
            return Qt::AlignCenter;
        case LVCFMT_RIGHT:
            return Qt::AlignRight | Qt::AlignVCenter;
        default:
            return Qt::AlignLeft | Qt::AlignVCenter;
        }
    }

    // State is derived from Qt's selection model rather than stored: LVIS_SELECTED if the whole
    // row is selected, LVIS_FOCUSED if it is the current row. No other bit is ever set, so queries
    // can report only these two.
    UINT StateOf(int row) const
    {
        UINT state = 0;
        if (selectionModel() != nullptr && selectionModel()->isRowSelected(row, QModelIndex())) {
            state |= LVIS_SELECTED;
        }
        if (currentRow() == row) {
            state |= LVIS_FOCUSED;
        }
        return state;
    }

    // Item data lives on the column-0 cell; a missing cell gives 0, and so does a cell without
    // data, since an invalid QVariant converts to 0.
    LPARAM DataOf(int row) const
    {
        const QTableWidgetItem* cell = item(row, 0);
        return cell != nullptr ? static_cast<LPARAM>(cell->data(kDataRole).toLongLong()) : 0;
    }

    // LVN_ITEMCHANGED for every item whose state differs from what was last reported.
    void ReportStateChanges()
    {
        // The new state is recorded before the notification is sent, so a nested call, started
        // when the parent's handler changes the selection, sees this change as already reported.
        const int rows = rowCount();
        // Resizing pads new rows with 0 and drops entries past the last row.
        m_lastStates.resize(static_cast<size_t>(rows), 0);
        for (int row = 0; row < rows; ++row) {
            const UINT state = StateOf(row);
            const UINT old = m_lastStates[static_cast<size_t>(row)];
            if (state == old) {
                continue;
            }
            m_lastStates[static_cast<size_t>(row)] = state;
            // Clicking row 2 while row 0 is selected and current sends two notifications: row 0
            // goes from LVIS_SELECTED|LVIS_FOCUSED to 0, and row 2 goes from 0 to
            // LVIS_SELECTED|LVIS_FOCUSED.
            NMLISTVIEW change{};
            change.iItem = row;
            change.uNewState = state;
            change.uOldState = old;
            change.uChanged = LVIF_STATE;
            change.lParam = DataOf(row);
            NotifyParent(m_hwnd, change.hdr, LVN_ITEMCHANGED);
        }
    }

    // Hit-tests a point given in viewport coordinates. A point off every item gives iItem -1 and
    // iSubItem 0.
    void NotifyClick(UINT code, const QPoint& at)
    {
        const QModelIndex index = indexAt(at);
        NMITEMACTIVATE click{};
        click.iItem = index.isValid() ? index.row() : -1;
        click.iSubItem = index.isValid() ? index.column() : 0;
        // ptAction is in widget coordinates, which are offset from the viewport by the header.
        const QPoint client = viewport()->mapTo(this, at);
        click.ptAction = POINT{client.x(), client.y()};
        NotifyParent(m_hwnd, click.hdr, code);
    }

protected:
    // The base handler runs first, so Qt has finished handling the release before the parent gets
    // NM_CLICK or NM_RCLICK.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QTableWidget::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton) {
            NotifyClick(NM_CLICK, event->position().toPoint());
        } else if (event->button() == Qt::RightButton) {
            NotifyClick(NM_RCLICK, event->position().toPoint());
        }
    }
    // Only a left double click sends NM_DBLCLK; the release events around it still send NM_CLICK.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        QTableWidget::mouseDoubleClickEvent(event);
        if (event->button() == Qt::LeftButton) {
            NotifyClick(NM_DBLCLK, event->position().toPoint());
        }
    }
};

// Called at creation and after every LVM_SETEXTENDEDLISTVIEWSTYLE.
void ApplyExtendedStyle(ListWidget* list)
{
    list->setShowGrid((list->m_exStyle & LVS_EX_GRIDLINES) != 0);
    // Without full-row select a click still selects the whole item (its row), as a report view does.
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
}

// Returns the row actually used, or -1 when the caller tries to insert a sub-item.
int InsertItem(ListWidget* list, const LVITEMA& item)
{
    if (item.iSubItem != 0) {
        return -1;
    }
    // Clamping appends or prepends instead of failing: iItem 99 with 3 rows gives row 3, and -5
    // gives row 0.
    const int row = std::clamp(item.iItem, 0, list->rowCount());
    {
        // With selection signals blocked, ReportStateChanges cannot run while m_lastStates still
        // lacks the new row's entry.
        const QSignalBlocker blocker(list->selectionModel());
        list->insertRow(row);
    }
    // The 0 goes at the same position, so later entries stay aligned with their shifted rows.
    list->m_lastStates.insert(list->m_lastStates.begin() + std::min<size_t>(row, list->m_lastStates.size()),
                              0);
    QTableWidgetItem* cell = list->Cell(row, 0);
    if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr) {
        cell->setText(FromAnsi(item.pszText));
    }
    if ((item.mask & LVIF_PARAM) != 0) {
        cell->setData(kDataRole, QVariant::fromValue<qlonglong>(item.lParam));
    }
    // The item is selected only when LVIS_SELECTED is set in both stateMask and state; selectRow
    // follows the list's selection mode.
    if ((item.mask & LVIF_STATE) != 0 && (item.stateMask & item.state & LVIS_SELECTED) != 0) {
        list->selectRow(row);
    }
    // Runs once m_lastStates is aligned, so a selected new row is reported exactly once.
    list->ReportStateChanges();
    return row;
}

// Out-of-range item or sub-item returns FALSE and changes nothing. LVIF_TEXT with null text clears
// the cell. LVIF_PARAM applies only to sub-item 0. State is left to the caller, which applies it
// through SetState.
BOOL SetItem(ListWidget* list, const LVITEMA& item)
{
    if (item.iItem < 0 || item.iItem >= list->rowCount() || item.iSubItem < 0 ||
        item.iSubItem >= list->columnCount()) {
        return FALSE;
    }
    QTableWidgetItem* cell = list->Cell(item.iItem, item.iSubItem);
    if ((item.mask & LVIF_TEXT) != 0) {
        cell->setText(item.pszText != nullptr ? FromAnsi(item.pszText) : QString());
    }
    if ((item.mask & LVIF_PARAM) != 0 && item.iSubItem == 0) {
        cell->setData(kDataRole, QVariant::fromValue<qlonglong>(item.lParam));
    }
    return TRUE;
}

// Acts only on the LVIS_SELECTED and LVIS_FOCUSED bits of the mask. Focus can be given but is
// never removed here. Changes go through the selection model, whose signals send LVN_ITEMCHANGED.
void SetState(ListWidget* list, int row, UINT state, UINT mask)
{
    QItemSelectionModel* selection = list->selectionModel();
    const QModelIndex index = list->model()->index(row, 0);
    if ((mask & LVIS_SELECTED) != 0) {
        // A single-selection list (LVS_SINGLESEL) holds one selected item at most: selecting one by
        // message deselects the one selected before, as clicking does.
        const bool single = list->selectionMode() == QAbstractItemView::SingleSelection;
        // Rows widens the column-0 index to the whole row. For example, a mask of LVIS_SELECTED
        // with state 0 gives Deselect; the same mask with the state bit set gives ClearAndSelect
        // in single mode and Select otherwise.
        const auto flags =
            QItemSelectionModel::Rows | ((state & LVIS_SELECTED) == 0 ? QItemSelectionModel::Deselect
                                         : single                     ? QItemSelectionModel::ClearAndSelect
                                                                      : QItemSelectionModel::Select);
        selection->select(index, flags);
    }
    if ((mask & LVIS_FOCUSED) != 0 && (state & LVIS_FOCUSED) != 0) {
        // NoUpdate moves the current row without touching the selection.
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
}

// Searches forward only, from the row after start, so start -1 begins at row 0. LVNI_SELECTED and
// LVNI_FOCUSED must both hold when both are given. With neither, it returns start + 1 if that row
// exists. Other flag bits are ignored.
int NextItem(ListWidget* list, int start, UINT flags)
{
    for (int row = std::max(0, start + 1); row < list->rowCount(); ++row) {
        const UINT state = list->StateOf(row);
        if ((flags & LVNI_SELECTED) != 0 && (state & LVIS_SELECTED) == 0) {
            continue;
        }
        if ((flags & LVNI_FOCUSED) != 0 && (state & LVIS_FOCUSED) == 0) {
            continue;
        }
        return row;
    }
    return -1;
}

// Fills only the fields the mask asks for. A column without a header item gives empty text.
// LVCF_SUBITEM reports the column index itself.
BOOL GetColumn(ListWidget* list, int column, LVCOLUMNA& info)
{
    if (column < 0 || column >= list->columnCount()) {
        return FALSE;
    }
    if ((info.mask & LVCF_FMT) != 0) {
        info.fmt = list->m_formats[static_cast<size_t>(column)];
    }
    if ((info.mask & LVCF_WIDTH) != 0) {
        info.cx = list->columnWidth(column);
    }
    if ((info.mask & LVCF_TEXT) != 0 && info.pszText != nullptr) {
        const QTableWidgetItem* header = list->horizontalHeaderItem(column);
        CopyText(ToAnsi(header != nullptr ? header->text() : QString()), info.pszText, info.cchTextMax);
    }
    if ((info.mask & LVCF_SUBITEM) != 0) {
        info.iSubItem = column;
    }
    return TRUE;
}

// The caller must pass a column in range. When a mask has both LVCF_FMT and LVCF_TEXT, the format
// is stored first, so the new header takes the new alignment.
void SetColumn(ListWidget* list, int column, const LVCOLUMNA& info)
{
    if ((info.mask & LVCF_FMT) != 0) {
        list->m_formats[static_cast<size_t>(column)] = info.fmt;
        // Only existing cells are realigned here; cells created later get the format through Cell.
        for (int row = 0; row < list->rowCount(); ++row) {
            if (QTableWidgetItem* cell = list->item(row, column)) {
                cell->setTextAlignment(ListWidget::Alignment(info.fmt));
            }
        }
    }
    if ((info.mask & LVCF_TEXT) != 0) {
        // The new header item replaces the previous one, and the table owns it.
        auto* header = new QTableWidgetItem(FromAnsi(info.pszText));
        header->setTextAlignment(ListWidget::Alignment(list->m_formats[static_cast<size_t>(column)]));
        list->setHorizontalHeaderItem(column, header);
    }
    // A negative width is ignored.
    if ((info.mask & LVCF_WIDTH) != 0 && info.cx >= 0) {
        list->setColumnWidth(column, info.cx);
    }
}

} // namespace

// Window styles are read once here; changes made to them later are not picked up by this function.
QWidget* MakeListWidget(HWND hwnd, QWidget* parent)
{
    auto* list = new ListWidget(hwnd, parent);
    const DWORD style = StyleOf(hwnd);
    list->verticalHeader()->hide();
    // Rows are the font height plus 6 pixels. LVM_SCROLL and LVM_GETCOUNTPERPAGE divide by this
    // default size, so rows are expected to keep it.
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    list->horizontalHeader()->setHighlightSections(false);
    list->horizontalHeader()->setStretchLastSection(false);
    list->horizontalHeader()->setVisible((style & LVS_NOCOLUMNHEADER) == 0);
    // A header whose sections are not clickable does not respond to single clicks, so
    // LVS_NOSORTHEADER keeps LVN_COLUMNCLICK from being sent.
    list->horizontalHeader()->setSectionsClickable((style & LVS_NOSORTHEADER) == 0);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // ExtendedSelection gives Ctrl and Shift multiple selection.
    list->setSelectionMode((style & LVS_SINGLESEL) != 0 ? QAbstractItemView::SingleSelection
                                                        : QAbstractItemView::ExtendedSelection);
    // Per-item scrolling makes the vertical scroll bar count rows, which LVM_SCROLL relies on when
    // it adds a row count to its value.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    list->setWordWrap(false);
    // Tab leaves a list view for the next control; it never walks the list's cells. (An item view
    // that walks them also does so when it is hidden with the focus, which is taken as a Tab, and
    // would select the first row and scroll to its next column.)
    list->setTabKeyNavigation(false);
    ApplyExtendedStyle(list);
    // Both signals feed ReportStateChanges, which sends only the differences, so a change seen
    // through both signals is reported once.
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, list,
                     [list] { list->ReportStateChanges(); });
    QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, list,
                     [list] { list->ReportStateChanges(); });
    // A column resized by the operator (or by the program's LVM_SETCOLUMNWIDTH) is reported as the
    // header's HDN_ITEMCHANGED, from the header (control id 0) through the list's parent.
    QObject::connect(list->horizontalHeader(), &QHeaderView::sectionResized, list,
                     [list](int column, int, int width) {
                         // Sections move or resize as a side effect of column insertion or
                         // deletion; m_quiet keeps those changes from being reported.
                         if (list->m_quiet) {
                             return;
                         }
                         // The HDITEMA lives on the stack and stays valid only for the synchronous
                         // SendMessageA below.
                         HDITEMA item{};
                         item.mask = HDI_WIDTH;
                         item.cxy = width;
                         NMHEADERA header{};
                         header.iItem = column;
                         header.pitem = &item;
                         // hwndFrom is the list itself and idFrom is 0; with no parent window,
                         // nothing is sent.
                         HWND parent = GetParent(list->m_hwnd);
                         if (parent != nullptr) {
                             header.hdr.hwndFrom = list->m_hwnd;
                             header.hdr.idFrom = 0;
                             header.hdr.code = HDN_ITEMCHANGEDA;
                             SendMessageA(parent, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
                         }
                     });
    QObject::connect(list->horizontalHeader(), &QHeaderView::sectionClicked, list, [list](int column) {
        // A column click concerns no item, so iItem is -1 and iSubItem is the clicked column.
        NMLISTVIEW click{};
        click.iItem = -1;
        click.iSubItem = column;
        NotifyParent(list->m_hwnd, click.hdr, LVN_COLUMNCLICK);
    });
    return list;
}

// Messages that arrive before the widget exists fall through to DefWindowProcA. wParam is read as
// a signed index, so a wParam of (WPARAM)-1 becomes -1.
LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* list = WidgetAs<ListWidget>(hwnd);
    if (list == nullptr) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
    case WM_PAINT:
        // Applies the parent's WM_CTLCOLORLISTBOX colours to the Base and Text roles, then paints
        // as usual.
        ApplyParentColors(hwnd, list, WM_CTLCOLORLISTBOX, {QPalette::Base}, {QPalette::Text});
        return DefWindowProcA(hwnd, message, wParam, lParam);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD previous = list->m_exStyle;
        // wParam 0 means every bit. With previous 0x1, wParam 0 and lParam 0x4, the result is 0x4;
        // with wParam 0x1 and lParam 0, only bit 0 is cleared.
        const DWORD mask = wParam != 0 ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        list->m_exStyle = (previous & ~mask) | (static_cast<DWORD>(lParam) & mask);
        ApplyExtendedStyle(list);
        return previous;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return list->m_exStyle;
    case LVM_INSERTCOLUMNA: {
        const auto* info = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (info == nullptr || index < 0) {
            return -1;
        }
        // An index past the end appends: index 10 with 2 columns gives column 2. The format entry
        // goes in at the same place before SetColumn reads it.
        const int column = std::min(index, list->columnCount());
        list->m_quiet = true;
        list->insertColumn(column);
        list->m_formats.insert(list->m_formats.begin() + column, LVCFMT_LEFT);
        LVCOLUMNA settings = *info;
        // LVCF_TEXT is forced, so each column gets a header item aligned by its format, with empty
        // text when the caller gave none.
        settings.mask |= LVCF_TEXT;
        if ((info->mask & LVCF_TEXT) == 0) {
            settings.pszText = const_cast<LPSTR>("");
        }
        SetColumn(list, column, settings);
        list->m_quiet = false;
        return column;
    }
    case LVM_DELETECOLUMN:
        if (index < 0 || index >= list->columnCount()) {
            return FALSE;
        }
        list->m_quiet = true;
        list->removeColumn(index);
        list->m_formats.erase(list->m_formats.begin() + index);
        list->m_quiet = false;
        return TRUE;
    case LVM_GETCOLUMNA: {
        auto* info = reinterpret_cast<LVCOLUMNA*>(lParam);
        return info != nullptr ? GetColumn(list, index, *info) : FALSE;
    }
    case LVM_SETCOLUMNA: {
        const auto* info = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (info == nullptr || index < 0 || index >= list->columnCount()) {
            return FALSE;
        }
        SetColumn(list, index, *info);
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
        // An out-of-range column reports width 0.
        return index >= 0 && index < list->columnCount() ? list->columnWidth(index) : 0;
    case LVM_SETCOLUMNWIDTH: {
        if (index < 0 || index >= list->columnCount()) {
            return FALSE;
        }
        // The low word is taken as a signed short, so LVSCW_AUTOSIZE (-1) and
        // LVSCW_AUTOSIZE_USEHEADER (-2) survive MAKELPARAM; both size the column to its contents.
        // Other negative widths become 0.
        int width = static_cast<int>(static_cast<short>(LOWORD(lParam)));
        if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
            list->resizeColumnToContents(index);
        } else {
            list->setColumnWidth(index, std::max(0, width));
        }
        return TRUE;
    }
    // Header messages are answered here because GetHeaderCtrl gives the header the list's own
    // HWND.
    case HDM_GETITEMCOUNT:
        return list->columnCount();
    case HDM_GETITEMA: {
        auto* item = reinterpret_cast<HDITEMA*>(lParam);
        if (item == nullptr || index < 0 || index >= list->columnCount()) {
            return FALSE;
        }
        if ((item->mask & HDI_WIDTH) != 0) {
            item->cxy = list->columnWidth(index);
        }
        if ((item->mask & HDI_FORMAT) != 0) {
            item->fmt = list->m_formats[static_cast<size_t>(index)];
        }
        if ((item->mask & HDI_TEXT) != 0 && item->pszText != nullptr) {
            const QTableWidgetItem* header = list->horizontalHeaderItem(index);
            CopyText(ToAnsi(header != nullptr ? header->text() : QString()), item->pszText, item->cchTextMax);
        }
        return TRUE;
    }
    case LVM_GETITEMCOUNT:
        return list->rowCount();
    case LVM_INSERTITEMA: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        return item != nullptr ? InsertItem(list, *item) : -1;
    }
    case LVM_DELETEITEM:
        if (index < 0 || index >= list->rowCount()) {
            return FALSE;
        }
        list->removeRow(index);
        // Erasing the entry keeps the following entries aligned with their shifted rows.
        if (static_cast<size_t>(index) < list->m_lastStates.size()) {
            list->m_lastStates.erase(list->m_lastStates.begin() + index);
        }
        return TRUE;
    case LVM_DELETEALLITEMS: {
        // Clearing everything sends no LVN_ITEMCHANGED, and the cleared m_lastStates leaves no
        // stale entries.
        const QSignalBlocker blocker(list->selectionModel());
        list->setRowCount(0);
        list->m_lastStates.clear();
        list->m_selectionMark = -1;
        return TRUE;
    }
    case LVM_SETITEMA: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (item == nullptr || !SetItem(list, *item)) {
            return FALSE;
        }
        // State is applied only after SetItem accepted the item and sub-item.
        if ((item->mask & LVIF_STATE) != 0) {
            SetState(list, item->iItem, item->state, item->stateMask);
        }
        return TRUE;
    }
    case LVM_GETITEMA: {
        auto* item = reinterpret_cast<LVITEMA*>(lParam);
        // The sub-item limit is at least 1, so sub-item 0 is valid even in a list without columns.
        if (item == nullptr || item->iItem < 0 || item->iItem >= list->rowCount() || item->iSubItem < 0 ||
            item->iSubItem >= std::max(1, list->columnCount())) {
            return FALSE;
        }
        if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr) {
            const QTableWidgetItem* cell = list->item(item->iItem, item->iSubItem);
            CopyText(ToAnsi(cell != nullptr ? cell->text() : QString()), item->pszText, item->cchTextMax);
        }
        if ((item->mask & LVIF_PARAM) != 0) {
            item->lParam = list->DataOf(item->iItem);
        }
        if ((item->mask & LVIF_STATE) != 0) {
            // Only LVIS_SELECTED and LVIS_FOCUSED can come back, masked by stateMask.
            item->state = list->StateOf(item->iItem) & item->stateMask;
        }
        return TRUE;
    }
    case LVM_SETITEMTEXTA: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (item == nullptr) {
            return FALSE;
        }
        // Works on a copy so the caller's struct is untouched; the item comes from wParam and only
        // the text is set.
        LVITEMA text = *item;
        text.iItem = index;
        text.mask = LVIF_TEXT;
        return SetItem(list, text);
    }
    case LVM_GETITEMTEXTA: {
        auto* item = reinterpret_cast<LVITEMA*>(lParam);
        if (item == nullptr || index < 0 || index >= list->rowCount() || item->pszText == nullptr) {
            return 0;
        }
        const QTableWidgetItem* cell = list->item(index, item->iSubItem);
        // Returns CopyText's result, which CListCtrl::GetItemText uses to judge whether the text
        // fit.
        return CopyText(ToAnsi(cell != nullptr ? cell->text() : QString()), item->pszText, item->cchTextMax);
    }
    case LVM_SETITEMSTATE: {
        const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (item == nullptr || index >= list->rowCount()) {
            return FALSE;
        }
        // An index of -1 applies the state to every row: state 0 with mask LVIS_SELECTED deselects
        // them all.
        if (index < 0) {
            for (int row = 0; row < list->rowCount(); ++row) {
                SetState(list, row, item->state, item->stateMask);
            }
        } else {
            SetState(list, index, item->state, item->stateMask);
        }
        return TRUE;
    }
    case LVM_GETITEMSTATE:
        // lParam carries the mask of the state bits wanted.
        return index >= 0 && index < list->rowCount() ? (list->StateOf(index) & static_cast<UINT>(lParam))
                                                      : 0;
    case LVM_GETNEXTITEM:
        return NextItem(list, index, static_cast<UINT>(LOWORD(lParam)));
    case LVM_GETSELECTEDCOUNT:
        // selectedRows counts only rows whose every column is selected.
        return static_cast<LRESULT>(list->selectionModel()->selectedRows().size());
    case LVM_GETSELECTIONMARK:
        return list->m_selectionMark;
    case LVM_SETSELECTIONMARK: {
        const int previous = list->m_selectionMark;
        // The new mark is not checked against the row count.
        list->m_selectionMark = static_cast<int>(lParam);
        return previous;
    }
    case LVM_GETITEMRECT: {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (rect == nullptr || index < 0 || index >= list->rowCount()) {
            return FALSE;
        }
        const QModelIndex first = list->model()->index(index, 0);
        QRect area = list->visualRect(first);
        // On input, rect->left carries the LVIR code. Any code but LVIR_LABEL spans all columns of
        // the row; LVIR_LABEL covers column 0 only.
        if (rect->left != LVIR_LABEL && list->columnCount() > 1) {
            area = area.united(list->visualRect(list->model()->index(index, list->columnCount() - 1)));
        }
        // Maps from viewport to widget coordinates. QRect's right and bottom are inclusive and
        // RECT's are exclusive: a cell at x 0 with width 100 has right() 99, which becomes 100.
        area.translate(list->viewport()->mapTo(list, QPoint(0, 0)));
        *rect = RECT{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
        return TRUE;
    }
    case LVM_ENSUREVISIBLE:
        if (index < 0 || index >= list->rowCount()) {
            return FALSE;
        }
        // Cell creates the column-0 cell if it is missing, so scrollToItem always gets an item.
        list->scrollToItem(list->Cell(index, 0), QAbstractItemView::EnsureVisible);
        return TRUE;
    case LVM_SCROLL: {
        // Report view scrolls vertically by whole rows of the given pixel distance.
        const int rowHeight = std::max(1, list->verticalHeader()->defaultSectionSize());
        QScrollBar* vertical = list->verticalScrollBar();
        // Integer division truncates toward zero: dy 45 with 20-pixel rows scrolls 2 rows, and -45
        // scrolls back 2. dx is added to the horizontal scroll bar value unchanged.
        vertical->setValue(vertical->value() + static_cast<int>(lParam) / rowHeight);
        QScrollBar* horizontal = list->horizontalScrollBar();
        horizontal->setValue(horizontal->value() + index);
        return TRUE;
    }
    case LVM_GETTOPINDEX: {
        // rowAt gives -1 for an empty list or blank space at the top, reported as 0.
        const int row = list->rowAt(0);
        return row < 0 ? 0 : row;
    }
    case LVM_GETCOUNTPERPAGE: {
        const int rowHeight = std::max(1, list->verticalHeader()->defaultSectionSize());
        // Counts whole rows only: a viewport of 205 pixels with 20-pixel rows holds 10.
        return list->viewport()->height() / rowHeight;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace platform::ui::controls

using namespace platform::ui::controls;

DWORD CListCtrl::SetExtendedStyle(DWORD exStyle)
{
    // wParam 0 makes the style replace every bit; the previous style comes back.
    return static_cast<DWORD>(
        ::SendMessageA(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(exStyle)));
}

DWORD CListCtrl::GetExtendedStyle() const
{
    return static_cast<DWORD>(::SendMessageA(m_hWnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}

int CListCtrl::InsertColumn(int column, const LVCOLUMN* info)
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_INSERTCOLUMNA, static_cast<WPARAM>(column),
                                           reinterpret_cast<LPARAM>(info)));
}

// A width or subItem of -1 leaves that field out of the mask; LVCF_FMT is always set, so the given
// format applies.
int CListCtrl::InsertColumn(int column, LPCSTR heading, int format, int width, int subItem)
{
    LVCOLUMN info{};
    info.mask = LVCF_TEXT | LVCF_FMT;
    info.fmt = format;
    info.pszText = const_cast<LPSTR>(heading);
    if (width != -1) {
        info.mask |= LVCF_WIDTH;
        info.cx = width;
    }
    if (subItem != -1) {
        info.mask |= LVCF_SUBITEM;
        info.iSubItem = subItem;
    }
    return InsertColumn(column, &info);
}

BOOL CListCtrl::DeleteColumn(int column)
{
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETECOLUMN, static_cast<WPARAM>(column), 0));
}

BOOL CListCtrl::GetColumn(int column, LVCOLUMN* info) const
{
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, LVM_GETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
}

BOOL CListCtrl::SetColumn(int column, const LVCOLUMN* info)
{
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, LVM_SETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
}

int CListCtrl::GetColumnWidth(int column) const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

BOOL CListCtrl::SetColumnWidth(int column, int cx)
{
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(cx, 0)));
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const
{
    // The header shares the list's HWND, so header messages reach ListProc; the handle is
    // refreshed on every call.
    m_header.m_hWnd = m_hWnd;
    return m_hWnd != nullptr ? &m_header : nullptr;
}

int CHeaderCtrl::GetItemCount() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, HDM_GETITEMCOUNT, 0, 0));
}

BOOL CHeaderCtrl::GetItem(int index, HDITEM* item) const
{
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, HDM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
}

int CListCtrl::InsertItem(const LVITEM* item)
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

int CListCtrl::InsertItem(int index, LPCSTR text)
{
    LVITEM item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<LPSTR>(text);
    return InsertItem(&item);
}

BOOL CListCtrl::DeleteItem(int index)
{
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETEITEM, static_cast<WPARAM>(index), 0));
}

BOOL CListCtrl::DeleteAllItems()
{
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_DELETEALLITEMS, 0, 0));
}

int CListCtrl::GetItemCount() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETITEMCOUNT, 0, 0));
}

BOOL CListCtrl::GetItem(LVITEM* item) const
{
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CListCtrl::SetItem(const LVITEM* item)
{
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

// The item index travels in wParam and the sub-item in the struct.
BOOL CListCtrl::SetItemText(int item, int subItem, LPCSTR text)
{
    LVITEM info{};
    info.iSubItem = subItem;
    info.pszText = const_cast<LPSTR>(text);
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&info)));
}

int CListCtrl::GetItemText(int item, int subItem, LPSTR text, int length) const
{
    LVITEM info{};
    info.iSubItem = subItem;
    info.pszText = text;
    info.cchTextMax = length;
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&info)));
}

CString CListCtrl::GetItemText(int item, int subItem) const
{
    // Grows the buffer until the text fits, as the MFC wrapper does.
    for (int size = 256;; size *= 4) {
        std::string buffer(static_cast<size_t>(size), '\0');
        const int copied = GetItemText(item, subItem, buffer.data(), size);
        // A result of size - 1 or more is taken as possibly cut, so the loop retries with four
        // times the buffer (256, 1024, 4096 and so on). It stops at 1 << 24 = 16777216 bytes
        // whatever the result.
        if (copied < size - 1 || size >= (1 << 24)) {
            return CString(buffer.c_str());
        }
    }
}

DWORD_PTR CListCtrl::GetItemData(int item) const
{
    LVITEM info{};
    info.mask = LVIF_PARAM;
    info.iItem = item;
    // An out-of-range item gives 0, the same as an item without data.
    return GetItem(&info) ? static_cast<DWORD_PTR>(info.lParam) : 0;
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data)
{
    LVITEM info{};
    info.mask = LVIF_PARAM;
    info.iItem = item;
    info.lParam = static_cast<LPARAM>(data);
    return SetItem(&info);
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask)
{
    LVITEM info{};
    info.state = state;
    info.stateMask = mask;
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&info)));
}

UINT CListCtrl::GetItemState(int item, UINT mask) const
{
    return static_cast<UINT>(::SendMessageA(m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(item), mask));
}

int CListCtrl::GetNextItem(int item, int flags) const
{
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(item), MAKELPARAM(flags, 0)));
}

int CListCtrl::GetSelectedCount() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0));
}

int CListCtrl::GetSelectionMark() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETSELECTIONMARK, 0, 0));
}

int CListCtrl::SetSelectionMark(int index)
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_SETSELECTIONMARK, 0, index));
}

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT code) const
{
    if (rect == nullptr) {
        return FALSE;
    }
    // The LVIR code travels in rect->left, where LVM_GETITEMRECT reads it.
    rect->left = static_cast<LONG>(code);
    return static_cast<BOOL>(
        ::SendMessageA(m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(rect)));
}

BOOL CListCtrl::EnsureVisible(int item, BOOL partialOK)
{
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), partialOK));
}

BOOL CListCtrl::Scroll(int dx, int dy)
{
    // dx goes in wParam and dy in lParam.
    return static_cast<BOOL>(::SendMessageA(m_hWnd, LVM_SCROLL, static_cast<WPARAM>(dx), dy));
}

int CListCtrl::GetTopIndex() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETTOPINDEX, 0, 0));
}

int CListCtrl::GetCountPerPage() const
{
    return static_cast<int>(::SendMessageA(m_hWnd, LVM_GETCOUNTPERPAGE, 0, 0));
}

void* CListCtrl::GetFirstSelectedItemPosition() const
{
    const int first = GetNextItem(-1, LVNI_SELECTED);
    // Positions are index + 1, so row 0 still gives a non-null position and null means none left.
    return first < 0 ? nullptr : reinterpret_cast<void*>(static_cast<INT_PTR>(first) + 1);
}

int CListCtrl::GetNextSelectedItem(void*& position) const
{
    // Returns the item the position names and moves the position to the next selected item. With
    // rows 1 and 4 selected, the first position is 2; the first call returns 1 and sets 5, and the
    // next returns 4 and sets null.
    const int current = static_cast<int>(reinterpret_cast<INT_PTR>(position)) - 1;
    const int next = GetNextItem(current, LVNI_SELECTED);
    position = next < 0 ? nullptr : reinterpret_cast<void*>(static_cast<INT_PTR>(next) + 1);
    return current;
}
