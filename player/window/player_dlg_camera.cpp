// The main window's camera choice: Channel 1..4 and Channel Quad.
//
// Footage with quad cameras in one picture shows one quarter or all four. A multi-section recorder
// file (file type 11) holds its cameras as separate channels instead: "Channel n" shows its n-th
// video channel in the file's own slot, and "Channel Quad" shows every video channel at once, each
// in a slot of its own. Those slots share the file's one source (each channel has its own view,
// decoder and play state in it), but every one has its own slot record, audio object and feed, so
// every rule of the window (selection, commands, closing, zoom) holds for it as for any slot. The
// first channel stays in the file's own slot; the others take the free slots after the open feeds,
// never a slot in use. Closing one of them closes that view only; the source, its loading and its
// file go with the last slot that shows it.
#include "core/language_texts.h"
#include "core/scoped_lock.h"
#include "footage/audio/audio_player.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/video_source.h"
#include "player/playback/playback_feed.h"
#include "player/window/feed_mouse_rules.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"

#include <algorithm>

namespace {

constexpr UINT kFirstChannelCommand = 1027;
constexpr UINT kChannelQuadCommand = 1031;
constexpr int kQuadChoice = 5;

std::vector<LONG> ChannelKinds(CVideoSource& source)
{
    std::vector<LONG> kinds;
    for (int c = 0; c < source.GetChannelCount(); ++c) {
        const SourceChannelInfo* info = source.GetChannelInfo(c);
        kinds.push_back(info ? info->kind : CVideoSource::kChannelAudio);
    }
    return kinds;
}

} // namespace

void SelectFirstVideoChannel(CVideoSource& source)
{
    const SourceChannelInfo* current = source.GetCurrentChannelInfo();
    if (current && current->kind == CVideoSource::kChannelVideo) {
        return;
    }
    const int first = NthVideoChannel(ChannelKinds(source), 1);
    if (first >= 0) {
        source.SetCurrentChannel(first);
    }
}

void CPlayerDlg::OnCameraSelect(UINT id)
{
    if (id < kFirstChannelCommand || id > kChannelQuadCommand || !HasCurrentFeed(TRUE)) {
        return;
    }
    const int type = m_slots[static_cast<size_t>(m_currentSlot)].fileType;
    if (!FileTypeHasQuadCameras(type)) {
        return;
    }
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    const int choice = static_cast<int>(id - kFirstChannelCommand) + 1;
    if (type == 11) {
        if (!SelectM430Channels(choice)) {
            return;
        }
    } else {
        CVideoSource* source = GetSource(m_currentSlot);
        source->SelectQuadCameraAndPaint(choice == kQuadChoice ? 4 : choice - 1, source->GetCurrentChannel());
    }
    RefreshControls();
    MarkChannelChoice(id);
}

void CPlayerDlg::MarkChannelChoice(UINT id)
{
    if (HMENU menu = m_menu.GetSafeHmenu()) {
        for (UINT item : kChannelButtonIds) {
            CheckMenuItem(menu, item, MF_BYCOMMAND | (item == id ? MF_CHECKED : MF_UNCHECKED));
        }
    }
    CVideoSource* source = GetSource(m_currentSlot);
    const SourceChannelInfo* info = source ? source->GetCurrentChannelInfo() : nullptr;
    const LONG camera = info ? std::min<LONG>(info->quadCamera, 15) : -1;
    for (size_t i = 0; i < kChannelButtonIds.size(); ++i) {
        SendDlgItemMessage(static_cast<int>(kChannelButtonIds[i]), BM_SETSTATE,
                           static_cast<LONG>(i) == camera ? TRUE : FALSE, 0);
    }
}

bool CPlayerDlg::SelectM430Channels(int choice)
{
    std::shared_ptr<CVideoSource> source = m_sources[static_cast<size_t>(m_currentSlot)];
    if (!source) {
        return false;
    }
    const std::vector<LONG> kinds = ChannelKinds(*source);
    const std::vector<int> channels = VideoChannels(kinds);
    // "Channel n" is the n-th video channel, wherever the file lists its audio section.
    const int single = choice == kQuadChoice ? -1 : NthVideoChannel(kinds, choice);
    if (channels.empty() || (choice != kQuadChoice && single < 0)) {
        return false;
    }
    if (CPlaybackFeed* feed = GetCurrentFeed()) {
        feed->Pause();
    }
    // Where the channel the file's own slot will show stands now: its new feed is shown there, not
    // wherever its thread has got to with the jump to the start every new feed is given.
    const int ownChannel = choice == kQuadChoice ? channels.front() : single;
    LONG stand = 0;
    if (ChannelPlayState* state = source->GetChannelState(ownChannel)) {
        CScopedLock sourceLock(source->GetLock());
        stand = state->currentFrame;
    }
    // The file's own slot: the first that shows it.
    int own = m_currentSlot;
    for (int i = 0; i < m_currentSlot; ++i) {
        if (m_sources[static_cast<size_t>(i)] == source) {
            own = i;
            break;
        }
    }
    // The file's further slots go; its own slot keeps the source.
    for (int i = GetFeedCount() - 1; i > own; --i) {
        if (m_sources[static_cast<size_t>(i)] == source) {
            CloseFeed(i);
        }
    }
    const size_t ownIndex = static_cast<size_t>(own);
    if (choice != kQuadChoice) {
        source->SetChannelView(&m_video[ownIndex], &m_sliders[ownIndex], CVideoSource::kRendererDefault,
                               single);
        source->SetCurrentChannel(single);
        ReplaceFeed(own, single);
    } else {
        // All channels at once: the audio is silent.
        if (m_audio[ownIndex]) {
            m_audio[ownIndex]->Stop();
        }
        const std::vector<int> slots =
            PlanChannelSlots(own, GetFeedCount(), static_cast<int>(channels.size()), kMaxFeeds);
        for (size_t i = 0; i < slots.size(); ++i) {
            const int slot = slots[i];
            const size_t s = static_cast<size_t>(slot);
            const int channel = channels[i];
            if (slot != own) {
                // A slot of its own: record, audio object, view and feed.
                const FeedSlotState& ownState = m_slots[ownIndex];
                m_slots[s].Reset();
                m_slots[s].fileType = ownState.fileType;
                m_slots[s].path = ownState.path;
                m_slots[s].dwellMenuId = ownState.dwellMenuId;
                m_slots[s].fontSizeMenuId = ownState.fontSizeMenuId;
                m_slots[s].linesMenuId = ownState.linesMenuId;
                auto audio = std::make_unique<CAudioPlayer>();
                audio->Initialize(m_video[s].GetSafeHwnd());
                m_audio[s] = std::move(audio);
                m_sources[s] = source;
            }
            source->SetChannelView(&m_video[s], &m_sliders[s], CVideoSource::kRendererDefault, channel);
            // The new feed's slider takes the current channel's frame count.
            source->SetCurrentChannel(channel);
            ReplaceFeed(slot, channel);
        }
        if (slots.size() < channels.size()) {
            ::MessageBoxA(m_hWnd, static_cast<LPCSTR>(LoadLangStringDefault(TextId::MaxFeedsReached)),
                          kPlayerProductCaption, MB_OK);
        }
    }
    // The file's own slot is selected again and its feed shown where it stands.
    m_currentSlot = -1;
    SelectSlot(own);
    LayoutFeeds(TRUE, FALSE);
    if (CPlaybackFeed* feed = GetCurrentFeed()) {
        feed->SeekToFrame(stand);
        m_sliders[ownIndex].SetPos(feed->GetCurrentFrame());
    }
    return true;
}

void CPlayerDlg::ReplaceFeed(int slot, int channel)
{
    const size_t s = static_cast<size_t>(slot);
    if (slot < GetFeedCount()) {
        // The old feed's thread ends before the new feed plays the same channel records.
        std::unique_ptr<CPlaybackFeed> old = std::move(m_feeds[s]);
        m_feeds.erase(m_feeds.begin() + slot);
        old.reset();
    }
    CPlaybackFeed* feed = CreateFeed(slot, channel);
    // CreateFeed appends; the feed goes to its slot's place.
    std::rotate(m_feeds.begin() + slot, m_feeds.end() - 1, m_feeds.end());
    const double rate = m_sources[s]->GetFrameRate(channel);
    feed->SetUserFPS(rate > 0.0 ? rate : 30.0);
    feed->GoToRangeStart();
}
