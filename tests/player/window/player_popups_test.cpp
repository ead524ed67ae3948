// The run-time popups of the main window (the Export button's and the sync button's) and the
// values of the Data menu's on-screen text commands.
#include "player/window/player_popups.h"

#include "core/language_module.h"
#include "footage/readers/footage_file_type.h"
#include "platform/ui/menu.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The popup as the operator sees it: text, and "-" for a greyed item; "|" for a separator.
std::vector<std::string> ShownItems(HMENU menu)
{
    std::vector<std::string> shown;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        platform::ui::MenuItemView item;
        // A failed read is reported, but the item is still added, so the list keeps one entry per
        // position.
        EXPECT_TRUE(platform::ui::GetMenuItemView(menu, i, item));
        if (item.flags & MF_SEPARATOR) {
            shown.emplace_back("|");
            continue;
        }
        // A greyed item gets a trailing "-", as in "Audio-".
        shown.push_back(std::string(item.text) + ((item.flags & MF_GRAYED) ? "-" : ""));
    }
    return shown;
}

// Separators carry command 0, as the expected command lists show.
std::vector<UINT> Commands(const std::vector<PopupItem>& items)
{
    std::vector<UINT> commands;
    for (const PopupItem& item : items) {
        commands.push_back(item.command);
    }
    return commands;
}

// A type with audio and one without, both outside the program-stream types; and a program-stream one.
int TypeWith(bool audio, bool programStream)
{
    // Returns the first type from 1 to 13 matching both wishes, or 0 when none does; the test
    // asserts against 0.
    for (int type = 1; type <= 13; ++type) {
        if ((FileTypeHasAudio(type) != FALSE) == audio && (FileTypeIsQjx(type) != FALSE) == programStream) {
            return type;
        }
    }
    return 0;
}

TEST(ExportPopupTest, ItemsAndGreyingFollowTheTypeTheMainMenuAndTheAudioChannel)
{
    // Unloads the language module, so the texts compared are the ones shown with no language
    // module loaded.
    UnloadLanguageModule();
    const int withAudio = TypeWith(true, false);
    const int withoutAudio = TypeWith(false, false);
    // Prefers a program-stream type without audio, and falls back to one with audio.
    const int programStream = TypeWith(false, true) ? TypeWith(false, true) : TypeWith(true, true);
    ASSERT_NE(withAudio, 0);
    ASSERT_NE(withoutAudio, 0);
    ASSERT_NE(programStream, 0);
    const std::vector<std::string> stills = {"BMP Full Image", "BMP Current Image", "JPG Full Image",
                                             "JPG Current Image", "|"};
    struct Case {
        int type;
        bool authentic;
        LONG audioChannel;
        std::vector<std::string> tail; // AVI, Authentic Video, File Stream, Audio
    };
    // Audio is greyed when the channel is -1 or the type lacks audio. Authentic Video is greyed
    // when not authentic. AVI and File Stream are greyed for program-stream types.
    const Case cases[] = {
        {withAudio, true, 0, {"AVI", "Authentic Video", "File Stream", "Audio"}},
        {withAudio, true, -1, {"AVI", "Authentic Video", "File Stream", "Audio-"}},
        {withAudio, false, 3, {"AVI", "Authentic Video-", "File Stream", "Audio"}},
        {withoutAudio, true, 0, {"AVI", "Authentic Video", "File Stream", "Audio-"}},
        {programStream, true, -1, {"AVI-", "Authentic Video", "File Stream-", "Audio-"}},
        {programStream, false, -1, {"AVI-", "Authentic Video-", "File Stream-", "Audio-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << c.type << " authentic " << c.authentic << " audio " << c.audioChannel);
        const std::vector<PopupItem> items = MakeExportPopupItems(c.type, c.authentic, c.audioChannel);
        // The commands are the same in every case: greying changes only flags, never which items
        // are present.
        EXPECT_EQ(Commands(items),
                  (std::vector<UINT>{ID_EXPORT_BMP_FULL, ID_EXPORT_BMP_CURRENT, ID_EXPORT_JPG_FULL,
                                     ID_EXPORT_JPG_CURRENT, 0, ID_EXPORT_AVI, ID_EXPORT_AUTHENTIC,
                                     ID_EXPORT_FILE_STREAM, ID_EXPORT_AUDIO}));
        // The caller owns the built menu and destroys it after each case.
        HMENU menu = BuildPopupMenu(items);
        std::vector<std::string> expected = stills;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(ShownItems(menu), expected);
        DestroyMenu(menu);
    }
}

TEST(SyncPopupTest, EachCommandIsEnabledAsTheSyncMenuEnablesIt)
{
    UnloadLanguageModule();
    struct Case {
        std::vector<bool> synchronized;
        int current;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        // Both synchronised: only the two unsync commands.
        {{true, true},
         0,
         {"Unsync Playback", "Unsync All Playbacks", "|", "Sync this Playback-",
          "Sync this Playback and Set Camera Timestamp-", "Sync All Playbacks and Set Camera Timestamp-"}},
        // None synchronised: joining is all there is; with no reference, setting the time is not offered.
        {{false, false},
         1,
         {"Unsync Playback-", "Unsync All Playbacks-", "|", "Sync this Playback",
          "Sync this Playback and Set Camera Timestamp-", "Sync All Playbacks and Set Camera Timestamp"}},
        // The current one alone is off the bus.
        {{false, true, true},
         0,
         {"Unsync Playback-", "Unsync All Playbacks", "|", "Sync this Playback",
          "Sync this Playback and Set Camera Timestamp", "Sync All Playbacks and Set Camera Timestamp-"}},
        // The current one alone is on the bus.
        {{true, false},
         0,
         {"Unsync Playback", "Unsync All Playbacks-", "|", "Sync this Playback-",
          "Sync this Playback and Set Camera Timestamp-", "Sync All Playbacks and Set Camera Timestamp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "current " << c.current << " of " << c.synchronized.size());
        const SyncMenuState state = ComputeSyncMenuState(c.synchronized, c.current, false);
        const std::vector<PopupItem> items = MakeSyncPopupItems(state);
        // As with Export, every case yields the same six entries, with a separator second after
        // the unsync pair.
        EXPECT_EQ(Commands(items),
                  (std::vector<UINT>{ID_UNSYNC_PLAYBACK, ID_UNSYNC_ALL, 0, ID_SYNC_THIS_PLAYBACK,
                                     ID_SYNC_AND_SET_TIMESTAMP, ID_SYNC_ALL}));
        HMENU menu = BuildPopupMenu(items);
        EXPECT_EQ(ShownItems(menu), c.shown);
        DestroyMenu(menu);
    }
}

TEST(DataMenuValuesTest, EachCommandGivesItsValueAndTheValueItsCommand)
{
    struct Case {
        UINT first;
        std::vector<LONG> values;
        std::optional<LONG> (*value)(UINT);
        UINT (*menuId)(LONG);
    };
    const Case cases[] = {
        {ID_DWELL_FIRST, {2000, 5000, 10000, 20000, 2147483647}, DwellForMenuId, DwellMenuId},
        {ID_LINES_FIRST, {1, 8, 15, 25, 50}, LineCountForMenuId, LineCountMenuId},
        {ID_FONT_SIZE_FIRST, {6, 8, 10, 12, 14}, FontSizeForMenuId, FontSizeMenuId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        for (UINT i = 0; i < c.values.size(); ++i) {
            // Each command maps to its value and back; the five commands are consecutive from the
            // first one.
            EXPECT_EQ(c.value(c.first + i), c.values[i]);
            EXPECT_EQ(c.menuId(c.values[i]), c.first + i);
        }
        // The neighbours of the popup are none of its commands.
        EXPECT_FALSE(c.value(c.first - 1).has_value());
        // The IDs just before and just after the five give no value.
        EXPECT_FALSE(c.value(c.first + 5).has_value());
    }
}

} // namespace
