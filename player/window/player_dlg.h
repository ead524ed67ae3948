// CPlayerDlg: the player's main window. It holds up to 16 feeds, each shown in a video window with
// a thin index-loading bar, a one-line status text and a position slider beneath it; a row of
// playback buttons, a frame-number field and a status text at the bottom; and the main menu.
//
// Ownership and shutdown: the window owns, per slot, the video source, the audio player and (in
// slot order) the playback feed that plays them. Closing a slot or the window stops the index
// loaders first, then deletes the feeds (each feed's thread ends inside its destructor, with its
// sends to this window given up at once), and only then the sources and audio players the threads
// used. Every handler runs on the GUI thread; feeds reach the window only through sent messages
// with a time-out, so none of this waits on a thread that waits on the window.
//
// Four steps of the window are free functions over plain values, so that they are tested without a
// window: the menu's texts and the "Max Full FPS Channels" popup (TranslateMenu and
// BuildMaxFullFPSMenu, main_menu.h), the grid of several feeds (ComputeGrid, main_window_layout.h)
// and the copy of footage from removable media (CopyFromRemovableMedia, removable_media_copy.h).
#pragma once

#include "core/rtl_dialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "player/export/removable_media_copy.h"
#include "player/window/control_bar_dlg.h"
#include "player/window/feed_status_text.h"
#include "player/window/main_window_layout.h"
#include "player/window/notify_button.h"
#include "player/window/player_drop_target.h"
#include "player/window/shuttle_button.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAudioPlayer;
class CPlaybackFeed;
class CPOSList;
class CVideoSource;

// The state of one slot; reset when the slot is emptied.
struct FeedSlotState {
    int fileType = 0;
    std::string path;
    int zoomLevelCount = 1;
    int zoomLevel = 0;
    static constexpr std::array<double, 9> kZoomFactors = {0.0625, 0.125, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0};
    std::vector<double> zoomStack;
    int zoomFlag = 0;
    RECT zoomRect{};
    UINT dwellMenuId = 32854;    // "Infinite"
    UINT fontSizeMenuId = 32846; // "Smaller"
    UINT linesMenuId = 32841;    // "8"
    LONG audioChannel = -1;      // silent
    LONG indexLoading = 0;

    void Reset() { *this = FeedSlotState(); }
};

// Makes the source's first video channel current when the current one is not a video channel.
void SelectFirstVideoChannel(CVideoSource& source);

// The menu ids that remember the on-screen text settings a source reports (0: none matches).
UINT FontSizeMenuId(LONG size);
UINT LineCountMenuId(LONG lines);
UINT DwellMenuId(LONG milliseconds);

class CPlayerDlg : public CRTLDialog, public IControlBarOwner {
public:
    explicit CPlayerDlg(CWnd* parent = nullptr);
    ~CPlayerDlg() override;

    // The command line the window opens at start-up (see FormCommandLine).
    void SetCommandLine(const std::string& line) { m_commandLine = line; }

    BOOL OnInitDialog() override;
    BOOL ShouldSkipRTLControl(HWND window) override;
    void OnOK() override {}
    void OnCancel() override;

    // ---- Feeds and slots ----
    int GetFeedCount() const { return static_cast<int>(m_feeds.size()); }
    CPlaybackFeed* GetFeed(int slot) const;
    CPlaybackFeed* GetCurrentFeed() const { return GetFeed(m_currentSlot); }
    CVideoSource* GetSource(int slot) const;
    int GetCurrentSlot() const { return m_currentSlot; }
    // slot -1: the current slot.
    const FeedSlotState& GetSlot(int slot) const;
    BOOL HasCurrentFeed(BOOL ready) const;
    void SelectSlot(int slot);
    bool IsKiosk() const { return m_kiosk; }

    // ---- Opening and closing ----
    void OpenCommandLineFiles(const std::string& line);
    // Start-up without a command line (the program's window): outside kiosk mode the footage of the
    // program's own folder opens, and the Open dialog when there is none.
    void EnableStartupOpening(bool on) { m_startupOpening = on; }
    // Scans the program's folder (adding); true when a feed is open afterwards.
    bool OpenProgramFolderFootage();
    // Why a path of a list is not to be opened (empty: it is opened).
    using PathRefusal = std::function<std::string(const std::string& path)>;
    // Opens the list in order. A path that refusal refuses is named to the operator with its reason
    // at its place in the list, and is neither copied nor opened.
    void OpenFiles(std::vector<std::string> paths, BOOL add, const PathRefusal& refusal = {});
    void ScanFolder(const std::string& folder, BOOL add);
    BOOL OpenFileSet(const std::string& path, BOOL add);
    void CloseFeed(int slot);
    void OnFileClose();
    void OnFileCloseAll();
    CPlaybackFeed* FindSyncReferenceFeed() const;
    // The copy from removable media; tests replace the operations.
    void SetRemovableMediaOperations(std::unique_ptr<CRemovableMediaOperations> operations);
    const std::vector<std::string>& GetTempCopies() const { return m_tempCopies; }
    void DeleteTempCopy(const std::string& path);

    // ---- Layout ----
    void LayoutFeeds(BOOL redraw, BOOL panelCall);
    virtual void EnforceMinimumSize(UINT edge, LPRECT rect);
    void LayoutFullScreen(BOOL on);
    BOOL IsFullScreen() const { return m_bFullScreen; }
    int GetFullScreenTextHeight() const { return m_fullScreenTextHeight; }
    const FeedLayout& GetLastLayout() const { return m_lastLayout; }
    CWnd* GetVideoWindow(int slot) { return &m_video[static_cast<size_t>(slot)]; }
    CStatic* GetStatusText(int slot) { return &m_status[static_cast<size_t>(slot)]; }
    CSliderCtrl* GetSlider(int slot) { return &m_sliders[static_cast<size_t>(slot)]; }

    // ---- Menus and controls ----
    void RefreshControls();
    void EnableFeedControls(BOOL enable);
    void UpdateMenuBar(BOOL enable);
    void UpdateMenus();
    void UpdateSyncMenu();
    void UpdateFPSMenu();
    // Channel buttons shown (5) or not (0); quad 5: the footage has quad cameras.
    void UpdateChannelMenu(int buttonsShown, int quad);
    void UpdateChannelControls();
    HMENU GetMainMenu() const { return m_menu.GetSafeHmenu(); }
    // ---- Field, 360 and FPS menus, icons, minimised painting ----
    void UpdateFieldMenu();
    void Update360Menu();
    void UpdateSyncIcon();
    HICON GetWindowIcon() const { return m_icon; }
    HCURSOR OnQueryDragIcon();
    LRESULT OnDwmCompositionChanged(WPARAM wParam, LPARAM lParam);
    CToolTipCtrl* GetToolTips() const { return m_toolTips.get(); }

    // ---- Point-of-sale list ----
    CPOSList* GetPOSList() const { return m_posList.get(); }

    // ---- Private messages ----
    LRESULT OnShuttleStepMessage(WPARAM wParam, LPARAM lParam);
    void OnShuttleStep(BOOL shuttle, LONG step, DWORD now);

    // ---- Playback commands, keys and the mouse wheel ----
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnRewindFirst();
    void OnForwardEnd();
    void OnRewindFrame();
    void OnForwardFrame();
    void OnMarkers();
    void OnGoto();
    // The action the last Markers command performed (0 after opening files).
    int GetMarkerAction() const { return m_markerAction; }
    std::string GetMarkerMenuText() const;
    void SetSlotSynchronized(int slot, BOOL on);
    void OnSyncButton();
    void OnSyncAll();
    void OnUnsyncAll();
    void OnSyncAndSetTimestamp();
    void OnUnsyncPlayback();
    void OnSyncThisPlayback();
    void OnMaxFullFPS(UINT id);
    void SetMaxFullFPSChannels(int channels);
    void ApplyMaxFullFPS();
    // The repeat rate the shuttle buttons take under the full-rate limit (30 or 1 a second).
    int GetShuttleRepeatRate() const { return m_shuttleRepeatRate; }
    void OnFieldMode(UINT id);
    void OnViewMode(UINT id);
    void OnRotateAnticlockwise();
    void OnRotateClockwise();
    void OnAudioChannel(UINT id);
    // Audio, Manual Alignment: the alignment dialog, which stores the preference.
    void OnAudioAlignment();
    // Snapshots, printing, exports and verification of the current feed.
    void OnSnapshot(UINT id);
    void OnPrint();
    void OnExportAVI();
    void OnExportAuthentic();
    void OnExportFileStream();
    void OnExportAudio();
    void OnAuthenticate();
    void OnStopLoading();
    // The four shuttle buttons: step back, step forward, fast back, fast forward.
    CShuttleButton& GetShuttleButton(int index) { return m_shuttles[static_cast<size_t>(index)]; }
    void StopShuttles();
    // Full screen on or off for the current feed (the check box, Alt+Enter and Esc).
    void OnToggleFullScreen();
    // The full-screen control bar (null outside full screen).
    CControlBarDlg* GetControlBar() const { return m_controlBar.get(); }
    void ShowControlBar(BOOL show);
    // Slider seek: a drag takes the feed off the bus until the left button is released.
    void OnHScroll(UINT code, UINT pos, CScrollBar* scrollBar);
    bool IsSliderDragging() const { return m_sliderDrag; }
    // ---- Popups, frame-rate, verification, motion-track and Data commands, the control bar ----
    void OnExportButton();
    void OnAnalyticsButton();
    void OnAnalyticsItem(UINT id);
    void ShowSyncPopup();
    void OnDefaultSync();
    void OnPlayAtRecordingFPS();
    void OnPlayAtUserFPS();
    void OnRealTimeAuthentication();
    void OnVgaAcceleration();
    void OnVisualTracking();
    void OnVisualTrackingSettings();
    void OnToggleOSD();
    void OnPosColumn(UINT id);
    void OnDwellTime(UINT id);
    void OnLineCount(UINT id);
    void OnFontSize(UINT id);
    void OnExportPosText();
    void OnFrameNumberFocus();
    // The current slot's slider, for the control bar: setting it seeks as a slider move does.
    LONG GetSliderPos() const;
    void SetSliderPos(LONG position, UINT code) override;
    // The left button went down or up on the control bar (up ends a slider drag).
    void NoteControlBarButton(BOOL down) override;
    // The control bar takes the current slot's slider range, marks (selection) and position.
    void CopySliderToControlBar();
    LRESULT OnSetTitleText(WPARAM wParam, LPARAM lParam);
    LRESULT OnDrawStatusText(WPARAM wParam, LPARAM lParam);
    LRESULT OnFrameShown(WPARAM wParam, LPARAM lParam);
    // A feed's status text needs more lines than it was given: the feeds are laid out again.
    LRESULT OnStatusTextRoom(WPARAM wParam, LPARAM lParam);
    LRESULT OnIndexLoading(WPARAM wParam, LPARAM lParam);
    LRESULT OnIndexProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnUserActivity(WPARAM wParam, LPARAM lParam);
    // Frames shown since the window opened (WM_FRAME_SHOWN), for tests and the screenshot run.
    long GetFramesShown() const { return m_framesShown.load(); }
    const std::string& GetWindowTitle() const { return m_title; }
    int GetTitleSetCount() const { return m_titleSets; }

    // Start playing the feeds the start-up opened.
    void SetPlayAtStart(bool play) { m_playAtStart = play; }
    // After start-up, once the feeds have shown frames for playMs, save a picture of the window and
    // close it (the developer's demonstration run; the feeds should play).
    void SetDemonstration(std::string screenshotPath, DWORD playMs);
    // Writes the slots' status lines to this file twice a second while they change (for watching
    // the program from outside).
    void SetStatusFile(std::string path);

    // ---- Zoom mode, the mouse over the feeds and camera selection ----
    // The zoom check box: zoom mode on or off for the current feed.
    void OnZoomCheck();
    void SetZoomMode(BOOL on);
    // On for the current slot (closing its file ends it).
    BOOL IsZoomMode() const;
    // The zoom rectangle last drawn over the current video window (empty when none).
    RECT GetDrawnZoomRect() const { return m_drawnZoomRect; }
    // Pan by dragging over the video outside zoom mode, with the pan timer (2) while the button is down.
    bool IsPanDragging() const { return m_panDragging; }
    POINT GetPanPosition() const { return m_panPosition; }
    void OnPanTimer();
    static constexpr UINT_PTR kPanTimerId = 3;
    BOOL IsCurrentAlone() const { return m_bCurrentAlone; }
    // Over a video window: the slot's popup ("Close File") at the screen point.
    void ShowFeedPopup(int slot, POINT screen);
    BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    // The cursor the window shows over the given window (null: none of its choosing).
    HCURSOR CursorOver(HWND window) const;
    // Channel 1..4 and Channel Quad (1027-1031).
    void OnCameraSelect(UINT id);
    // Slots showing the same file's channels share its source; the slot's own channel.
    bool IsSourceShared(int slot) const;
    int SlotChannel(int slot) const;

protected:
    void DoDataExchange(void* dataExchange) override;
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);
    void OnSizing(UINT edge, LPRECT rect);
    void OnTimer(UINT_PTR id);
    void OnClose();
    void OnPaint();
    void OnSysCommand(UINT id, LPARAM lParam);

    void OnFileOpen();
    void OnFileAdd();
    void OnFileOpenFolder();
    void OnFileAddFolder();
    void OnFileExit();
    void OnHelpAbout();
    void OnStart();
    void OnStop();
    void OnFullScreenButton();
    DECLARE_MESSAGE_MAP()

    void ShowMarkerAction();
    void SeekCurrentToOwnFrame();
    void WheelZoom(short delta);
    void RedrawCurrentFrame();
    void SetupShuttleButtons();
    void EndSliderDrag();
    void SeekFromSlider(LONG position);
    void OnSyncButtonRightClick(NMHDR* header, LRESULT* result);
    void UpdateCommandChecks();
    // The renderer the sources use: hardware acceleration while the DirectDraw flag is on.
    int RendererOption() const;

private:
    // A text setting of the point-of-sale overlay chosen from its menu: the menu item's value, the
    // slot's record of the item, the source's setter and the preference that keeps the value.
    struct PosTextSetting {
        std::optional<LONG> (*valueOf)(UINT id);
        UINT FeedSlotState::*menuId;
        void (CVideoSource::*apply)(LONG value);
        void (*store)(DWORD value);
    };
    // For an item of the setting's menu: the current slot remembers the item, the current source
    // (with point-of-sale data) takes the value and the preference keeps it; the menus follow.
    // False for an id that is no item of that menu.
    bool ChoosePosTextSetting(UINT id, const PosTextSetting& setting);
    void BuildTemplate();
    int FitFullScreenTextHeight();
    void CreateToolTips();
    // "Unable to open the file [path]." and the reason on the next line (none when empty).
    void ReportUnopenedFile(const std::string& path, const std::string& reason);
    void PromptOpenFiles(BOOL add);
    void BrowseForFolder(BOOL add);
    void StartNewFeed(int slot);
    CPlaybackFeed* CreateFeed(int slot, int channel);
    void ApplyCfgSideFile(CVideoSource* source, const std::string& path);
    void PauseAll();
    void ResetSlot(int slot);
    // Closing feeds leaves full screen and its control bar (which points at the full-screen feed).
    void LeaveFullScreenToClose();
    // The slot's slider as without footage: no marks, range 0..0, at 0.
    void ClearSlotSlider(int slot);
    void PaintLoadingBars();
    void PaintEmptyVideoWindows();
    // The green frame around the current slot's video window (two or more feeds).
    void DrawCurrentSlotFrame(BOOL invalidate);
    void SetTitleText(const std::string& text);
    double SlotLoadedFraction(int slot) const;
    int LeftMargin() const;
    // The height the tallest status text to be shown needs in the layout of input (see
    // m_statusTextHeight).
    int StatusTextHeight(const FeedLayoutInput& input);
    bool CurrentIndexComplete() const;
    // Field, 360 and FPS menus, icons, minimised painting.
    bool CurrentFeedInterlaced() const;
    void ApplyFpsMenuRules();
    void SetButtonIcon(UINT control, UINT icon);
    void SetupIcons();
    bool PaintMinimized();
    HICON m_icon = nullptr;
    // Point-of-sale list hooks.
    void CreatePOSList();
    void RequestPOSListRefresh();
    void OnPOSSearch();

    std::string m_commandLine;
    bool m_kiosk = false;
    DWORD m_directDraw = 1;
    DWORD m_motionTrack = 0;
    int m_motionSetting = 35;
    CMenu m_menu;
    std::unique_ptr<CToolTipCtrl> m_toolTips;
    std::string m_title;
    std::string m_lastTitle;
    int m_titleSets = 0;
    int m_currentSlot = 0;
    std::vector<std::string> m_tempCopies;
    std::unique_ptr<CRemovableMediaOperations> m_removable;

    // The point-of-sale list; declared before the sources so that it outlives their row callbacks.
    std::unique_ptr<CPOSList> m_posList;
    // Shared by the slots that show channels of one multi-section file at once.
    std::array<std::shared_ptr<CVideoSource>, kMaxFeeds> m_sources;
    std::array<std::unique_ptr<CAudioPlayer>, kMaxFeeds> m_audio;
    std::vector<std::unique_ptr<CPlaybackFeed>> m_feeds;
    // Feeds made since the window opened (tells whether opening a list started any).
    unsigned m_feedsStarted = 0;
    std::array<FeedSlotState, kMaxFeeds> m_slots;

    std::array<CWnd, kMaxFeeds> m_video;
    std::array<CWnd, kMaxFeeds> m_loadingBars;
    std::array<CFeedStatusText, kMaxFeeds> m_status;
    std::array<CSliderCtrl, kMaxFeeds> m_sliders;

    FeedLayout m_lastLayout;
    // The height the shown status texts needed at the last layouts of the same window size and feed
    // set: it only grows there, so that a text a line shorter for a moment does not move the videos.
    int m_statusTextHeight = 0;
    FeedLayoutInput m_statusTextHeightFor;
    RECT m_lastSlotFrame{};
    int m_minWidth = 0;
    int m_minHeight = 0;
    bool m_lastLoading = false;
    BOOL m_bFullScreen = FALSE;
    RECT m_windowBeforeFullScreen{};
    RECT m_topStrip{0, 0, 1024, 35};
    RECT m_bottomStrip{0, 733, 1024, 768};
    std::unique_ptr<CControlBarDlg> m_controlBar;
    // The bar of the last full screen: hidden at once, deleted at the next full screen or with the
    // window (leaving full screen may be asked from within the bar's own handler).
    std::unique_ptr<CControlBarDlg> m_retiredControlBar;
    int m_fullScreenTextHeight = 12;
    BOOL m_bCurrentAlone = FALSE;
    BOOL m_bInitializing = FALSE;
    DWORD m_lastShuttleTick = 0;
    int m_markerAction = 0;
    int m_shuttleRepeatRate = 30;
    std::array<CShuttleButton, 4> m_shuttles;
    CNotifyButton m_syncButton;
    bool m_leftButtonDown = false;
    bool m_sliderDrag = false;
    BOOL m_syncBeforeDrag = FALSE;
    BOOL m_syncBeforeFullScreen = FALSE;
    std::atomic<long> m_framesShown{0};

    CPlayerDropTarget m_dropTarget{
        [this](std::vector<std::string> paths) { OpenFiles(std::move(paths), TRUE); }};
    void WriteStatusFile();
    std::string m_statusFile;
    std::string m_lastStatusText;
    unsigned m_idleTicks = 0;
    std::string m_screenshotPath;
    DWORD m_demoPlayMs = 0;
    bool m_demoPlaying = false;
    bool m_demoStarted = false;
    DWORD m_demoStartTick = 0;
    bool m_playAtStart = false;
    bool m_startupOpening = false;

    // ---- Zoom mode, the mouse over the feeds and camera selection ----
    bool HandleFeedMouse(const MSG* msg);
    int VideoSlotOf(HWND window) const;
    bool CursorOverCurrentVideo() const;
    void RebuildZoomLevels(int slot);
    void DrawZoomRect(bool repaintFirst);
    void ZoomIntoRect();
    void ResetZoomRect();
    void UpdateZoomCursor();
    void EndPanDrag();
    void DrawPanLine();
    void ToggleCurrentAlone();
    // Gives every feed held off the bus for alone mode its own synchronisation state back.
    void ReleaseAloneHolds();
    void OnSlotSelected();
    bool SelectM430Channels(int command);
    void ReplaceFeed(int slot, int channel);
    void MarkChannelChoice(UINT id);
    BOOL m_zoomMode = FALSE;
    POINT m_zoomCursor{};
    HWND m_cursorWindow = nullptr;
    POINT m_panPosition{50, 50};
    bool m_panDragging = false;
    // A double click was taken: the release of its press selects no slot. A new press forgets it,
    // since the release never comes when the window that got the press was hidden by it.
    bool m_doubleClicked = false;
    RECT m_drawnZoomRect{};
    // Where the feeds are: counts the layouts that moved, showed or hid a video window, so that a
    // double click can tell whether the feeds moved under the cursor between its two presses.
    unsigned m_feedPlacement = 0;
    // The last left-button press over the window: the slot (-1: no video window) and feed under it,
    // and m_feedPlacement then. Forgotten once a double click has been taken.
    struct FeedPress {
        bool seen = false;
        int slot = -1;
        const CPlaybackFeed* feed = nullptr;
        unsigned placement = 0;
    };
    FeedPress m_feedPress;
    void NoteFeedPress(int slot);
    void PressOverFeed(HWND window, bool overCurrent, POINT point, SIZE size);
    // The slot a double click over the slot belongs to: the slot itself when it follows a press on
    // the same feed, the slot of the first press when the feeds moved between the two presses; none
    // when the second press is a click of its own.
    std::optional<int> DoubleClickedSlot(int slot) const;
};
