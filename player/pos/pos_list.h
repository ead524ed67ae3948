// CPOSList: the point-of-sale transaction list beside the feeds. When the current feed's footage
// carries point-of-sale text, the main window shows one row per transaction line (list 1079), a
// register filter above it ("Register:" 1081, combo 1080), follows playback by selecting the row of
// the line being shown, moves the feed to a row's time when the operator clicks it, and narrows the
// rows with the POS/ATM Search dialog.
//
// The main window keeps the list in this class: RefreshPOSList, SetupPOSListColumns, FillPOSList,
// RunPOSSearch, SelectPOSRow and the handlers OnPOSSearch, OnClickPOSList, OnSelChangeRegister and
// OnPOSHeaderItemChanged are the window's list operations, and CPlayerDlg::OnPOSSearch hands the
// command to OnPOSSearch.
//
// Threads: there is no refresh thread and no select thread waiting on events. Both would drive the
// list's controls from outside the GUI thread, through sends that block until the window answers,
// and would walk the source's record set while the playback thread moves its cursor. Here the list
// is built and changed only on the GUI thread, and requests from elsewhere are asynchronous:
// RequestRefresh (in place of setting the refresh event) and the source's row callback
// (SelectPOSRow, which runs on the playback thread of the source that shows the line, in place of
// setting the select event) only store what they were told and post kPendingMessage to the list;
// RunPending then does on the GUI thread what the two threads did: the refresh first, then the
// selection of the reported row. No thread ever waits on the window, and nothing is left to stop
// when the window closes. The rows come from a copy of the source's point-of-sale text taken under
// the source's lock (CVideoSource::CopyPosRecords); the source's record set, whose cursor the
// playback thread moves, is never walked here.
#pragma once

#include "core/date_time_ms.h"
#include "platform/ui/controls.h"
#include "player/pos/pos_search.h"
#include "player/window/side_panel_dlg.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CPlaybackFeed;
class CVideoSource;

// The list view 1079: it reflects its own notifications and the list's private message to CPOSList.
class CPOSListCtrl : public CListCtrl {
public:
    class CPOSList* m_owner = nullptr;

protected:
    void OnClick(NMHDR* header, LRESULT* result);
    void OnHeaderItemChanged(NMHDR* header, LRESULT* result);
    LRESULT OnPending(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

// The register combo 1080.
class CPOSRegisterCombo : public CComboBox {
public:
    class CPOSList* m_owner = nullptr;

protected:
    void OnSelChange();
    DECLARE_MESSAGE_MAP()
};

class CPOSList {
public:
    static constexpr UINT kListId = 1079;
    static constexpr UINT kRegisterId = 1080;
    static constexpr UINT kRegisterLabelId = 1081;
    // The side panel's width at the start (the operator may drag it wider, CSidePanelDlg).
    static constexpr int kPanelWidth = CSidePanelDlg::kMinTrackWidth;
    // The private message posted to the list when a refresh or a selection is pending.
    static constexpr UINT kPendingMessage = WM_USER + 106;

    // What the list needs of the main window, all called on the GUI thread: the current slot, its
    // source (null: none), its feed when that is ready (null: none), a new layout after the panel
    // was shown or hidden, and a new layout that leaves the side panel where it is after the
    // operator resized it.
    struct Host {
        std::function<int()> currentSlot;
        std::function<CVideoSource*()> currentSource;
        std::function<CPlaybackFeed*()> readyFeed;
        std::function<void()> relayout;
        std::function<void()> panelResized;
    };

    CPOSList();
    ~CPOSList();
    CPOSList(const CPOSList&) = delete;
    CPOSList& operator=(const CPOSList&) = delete;

    // Creates the side panel and the three controls over it, hidden, as children of parent.
    BOOL Create(CWnd* parent, Host host);

    // Any thread: asks for the list to be rebuilt for the current source.
    void RequestRefresh();
    // The source's row callback (any thread): stores the source id and row (0-based record
    // position) and asks for that row to be selected.
    static void SelectPOSRow(void* owner, DWORD sourceId, LONG row);

    // Whether the panel is shown (the current source has point-of-sale text).
    bool IsShown() const { return m_shown; }
    // Places the panel at the left of the parent's client area, its list ending at feedBottom + 31;
    // the side panel itself stays where it is when it asked for the layout (panelCall).
    void Layout(int feedBottom, BOOL panelCall = FALSE);
    // The side panel's width (the feeds start 18 pixels right of it).
    int GetPanelWidth() const { return m_panel.GetPanelWidth(); }
    CSidePanelDlg& GetSidePanel() { return m_panel; }

    // ---- GUI thread ----
    // Runs what is pending on the GUI thread: the refresh (RefreshPOSList), then the selection of
    // the reported row when it comes from the current slot (SelectRecord).
    void RunPending();
    void RefreshPOSList();
    void SetupPOSListColumns();
    void FillPOSList(BOOL all, LONG reg);
    void RunPOSSearch(const POSSearchCriteria& criteria);
    // The POS/ATM Search command (button 1077, menu 32887).
    void OnPOSSearch();
    void OnClickPOSList();
    void OnSelChangeRegister();
    void OnPOSHeaderItemChanged();

    // For the window's tests and commands.
    CPOSListCtrl& GetList() { return m_list; }
    CPOSRegisterCombo& GetRegisterCombo() { return m_register; }
    // The record (1-based position, the item data) of each list row; separators repeat it.
    const std::vector<int>& GetRowRecords() const { return m_rowRecords; }
    const POSRecordTable& GetTable() const { return m_table; }

private:
    // Copies the current source's rows; false (table emptied) without point-of-sale text.
    bool LoadTable();
    void ShowRows(const std::vector<int>& records);
    // Centres each column's title and values, but a column that runs past the list's right edge
    // shows them from its left edge: centred, they would lie in the part the list cannot show, and
    // the column would read as one without a title.
    void AlignPOSListColumns();
    // Selects the row of the record (1-based position, the item data; binary search of the rows)
    // and scrolls it into view.
    void SelectRecord(LONG record);
    void ShowPanel(bool shown, bool registerShown);

    Host m_host;
    CWnd* m_parent = nullptr;
    CSidePanelDlg m_panel;
    CPOSListCtrl m_list;
    CPOSRegisterCombo m_register;
    CStatic m_label;
    POSRecordTable m_table;
    std::vector<int> m_rowRecords;
    std::vector<size_t> m_listColumns; // table column of each list column
    LONG m_lastRegister = -1;
    bool m_shown = false;
    bool m_registerShown = false;
    bool m_timeRaw = false;

    // Set by other threads, taken by RunPending.
    std::atomic<bool> m_refreshPending{false};
    std::atomic<bool> m_selectPending{false};
    std::atomic<bool> m_messagePosted{false};
    // The last reported source id (high half) and row (low half); one word, so a reader never sees
    // one report's source with another's row.
    std::atomic<unsigned long long> m_reported{~0ull};
    void PostPending();
};
