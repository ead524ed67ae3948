// Player preferences: defaults on an empty store, stored values, column groups, the column reset
// and the machine's values (kiosk mode, the multimedia timer).
#include "player/playback/player_preferences.h"

#include "core/registry_key.h"
#include "platform/registry/registry.h"
#include "player/playback/pace_timer.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <functional>
#include <string>

namespace {

// Points the registry at empty hives of a folder of its own: a fresh user profile on a fresh machine.
class FreshRegistry {
public:
    // The previous REELO_REGISTRY_DIR is saved, or an empty string if it is unset, so the
    // destructor can put it back. A unique scratch folder gives every fixture empty hives.
    FreshRegistry()
    {
        const char* previous = std::getenv("REELO_REGISTRY_DIR");
        m_previous = previous ? previous : "";
        Use(reelo::test::UniqueScratchSubfolder("prefs-registry-"));
    }
    ~FreshRegistry() { Use(m_previous); }
    // Copying is deleted so only one object restores the variable.
    FreshRegistry(const FreshRegistry&) = delete;
    FreshRegistry& operator=(const FreshRegistry&) = delete;

private:
    // The third argument 1 makes setenv overwrite an existing value. ForgetCachedHives follows so
    // that hives loaded from the earlier folder are not reused.
    static void Use(const std::string& folder)
    {
        setenv("REELO_REGISTRY_DIR", folder.c_str(), 1);
        platform::registry::ForgetCachedHives();
    }
    std::string m_previous;
};

// Deletes the player's subkey in HKEY_CURRENT_USER, so a row that runs after it starts with no
// stored preferences.
void ClearPreferenceStores()
{
    CRegistryKey vendor("SOFTWARE\\QRD Tech", KEY_ALL_ACCESS, HKEY_CURRENT_USER);
    vendor.DeleteKey("Reelo Player");
}

// Opens the machine key with KEY_READ through RegOpenKeyExA, which does not create it. The check
// therefore cannot make the key it looks for, and the handle is closed only when opening
// succeeded.
bool MachineKeyExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CRegistryKey::GetKeyPath(2).GetString(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// As a member, FreshRegistry is built before each test body and torn down after it.
class PlayerPreferencesTest : public ::testing::Test {
protected:
    FreshRegistry m_registry;
};

// std::function lets plain getters and lambdas around the indexed column getters share one table.
// A column width with nothing stored returns the caller's fallback (77). OSDDwell defaults to
// 2147483647, the largest signed 32-bit value.
TEST_F(PlayerPreferencesTest, EveryGetterGivesItsDefaultOnAnEmptyStore)
{
    const struct {
        const char* name;
        std::function<DWORD()> get;
        DWORD expected;
    } cases[] = {
        {"OSDEnabled", GetOSDEnabled, 1},
        {"OSDFontSize", GetOSDFontSize, 8},
        {"OSDNumLines", GetOSDNumLines, 8},
        {"OSDDwell", GetOSDDwell, 2147483647u},
        {"OSDColumnVisible0", [] { return GetOSDColumnVisible(0, FALSE); }, 1},
        {"OSDColumnVisibleQuillon9", [] { return GetOSDColumnVisible(9, TRUE); }, 1},
        {"OSDColumnWidth3", [] { return GetOSDColumnWidth(3, 77, FALSE); }, 77},
        {"CFGFileSettings", GetCFGFileSettings, 0},
        {"RealTimeAuthEnabled", GetRealTimeAuthEnabled, 1},
        {"DirectDrawEnabled", GetDirectDrawEnabled, 1},
        {"MotionTrackEnabled", GetMotionTrackEnabled, 0},
        {"DefaultSynchronizedPlayback", GetDefaultSynchronizedPlayback, 1},
        {"MaxFullFPSMultiscreenChannels", GetMaxFullFPSMultiscreenChannels, 1},
        {"AllowStaleMode", GetAllowStaleMode, 1},
        {"KioskModeEnabled", [] { return static_cast<DWORD>(IsKioskModeEnabled()); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.get(), c.expected);
    }
    // The alignment default is the text "0", which GetAudioAlignmentMs turns into 0 ms.
    EXPECT_STREQ(GetLastOpenFolder().GetString(), "");
    EXPECT_STREQ(GetAudioAlignmentMilliSec().GetString(), "0");
    EXPECT_EQ(GetAudioAlignmentMs(), 0);
    EXPECT_FALSE(HasStoredOSDColumnSettings(FALSE));
    EXPECT_FALSE(HasStoredOSDColumnSettings(TRUE));
}

// Values are checked through their getters and again straight from kPlayerSettingsKey, so the
// stored value names are pinned too. The alignment is stored as the text "-500", and
// GetAudioAlignmentMs parses it to -500.
TEST_F(PlayerPreferencesTest, SettersStoreUnderTheirNamesAndGettersReadThemBack)
{
    SetOSDEnabled(0);
    SetOSDFontSize(14);
    SetOSDNumLines(50);
    SetOSDDwell(5000);
    SetCFGFileSettings(1);
    SetRealTimeAuthEnabled(0);
    SetDirectDrawEnabled(0);
    SetMotionTrackEnabled(1);
    SetDefaultSynchronizedPlayback(0);
    SetMaxFullFPSMultiscreenChannels(16);
    SetLastOpenFolder("C:\\Footage\\Day 1");
    SetAudioAlignmentMilliSec("-500");
    EXPECT_EQ(GetOSDEnabled(), 0u);
    EXPECT_EQ(GetOSDFontSize(), 14u);
    EXPECT_EQ(GetOSDNumLines(), 50u);
    EXPECT_EQ(GetOSDDwell(), 5000u);
    EXPECT_EQ(GetCFGFileSettings(), 1u);
    EXPECT_EQ(GetRealTimeAuthEnabled(), 0u);
    EXPECT_EQ(GetDirectDrawEnabled(), 0u);
    EXPECT_EQ(GetMotionTrackEnabled(), 1u);
    EXPECT_EQ(GetDefaultSynchronizedPlayback(), 0u);
    EXPECT_EQ(GetMaxFullFPSMultiscreenChannels(), 16u);
    EXPECT_STREQ(GetLastOpenFolder().GetString(), "C:\\Footage\\Day 1");
    EXPECT_EQ(GetAudioAlignmentMs(), -500);
    // The values are where other programs and the next start look for them.
    CRegistryKey key(kPlayerSettingsKey, KEY_READ, HKEY_CURRENT_USER);
    EXPECT_EQ(key.ReadDWord("OSDFontSize", 0), 14u);
    EXPECT_STREQ(key.ReadNString("AudioAlignmentMilliSec", "").GetString(), "-500");
}

// 260 characters come back whole.
TEST_F(PlayerPreferencesTest, StringsOfUpTo260CharactersAreRead)
{
    const std::string longest(260, 'f');
    SetLastOpenFolder(longest.c_str());
    EXPECT_EQ(GetLastOpenFolder().GetLength(), 260);
    // A longer text does not fit: the default is read, never a part of the text.
    SetAudioAlignmentMilliSec(std::string(261, '1').c_str());
    EXPECT_STREQ(GetAudioAlignmentMilliSec().GetString(), "0");
}

// The two groups are stored under different names: "OSDColumnVisible2" and
// "OSDColumnWidthQuillon2". The fallback 9 in ReadDWord would show up if a name were missing. The
// reset puts the non-Quillon columns back to their defaults (visible 1, the caller's width 5) and
// CFGFileSettings back to 0.
TEST_F(PlayerPreferencesTest, ColumnGroupsKeepSeparateValuesAndSurviveTheReset)
{
    SetOSDColumnVisible(2, 0, FALSE);
    SetOSDColumnWidth(2, 120, FALSE);
    SetOSDColumnVisible(2, 1, TRUE);
    SetOSDColumnWidth(2, 64, TRUE);
    SetCFGFileSettings(1);
    CRegistryKey key(kPlayerSettingsKey, KEY_READ, HKEY_CURRENT_USER);
    EXPECT_EQ(key.ReadDWord("OSDColumnVisible2", 9), 0u);
    EXPECT_EQ(key.ReadDWord("OSDColumnWidthQuillon2", 9), 64u);
    EXPECT_EQ(GetOSDColumnWidth(2, 5, FALSE), 120u);
    EXPECT_EQ(GetOSDColumnWidth(2, 5, TRUE), 64u);

    ResetOSDColumnSettings();
    EXPECT_EQ(GetOSDColumnVisible(2, FALSE), 1u);
    EXPECT_EQ(GetOSDColumnWidth(2, 5, FALSE), 5u);
    EXPECT_EQ(GetCFGFileSettings(), 0u);
    // The group's own settings stay.
    EXPECT_EQ(GetOSDColumnWidth(2, 5, TRUE), 64u);
    EXPECT_TRUE(HasStoredOSDColumnSettings(TRUE));
    EXPECT_FALSE(HasStoredOSDColumnSettings(FALSE));
}

// Each row clears the store first, so column 7 holds the only value. A stored 100 reads as nothing
// stored, while 0, 1 and 99 count.
TEST_F(PlayerPreferencesTest, AStoredHundredCountsAsNotStored)
{
    const struct {
        DWORD value;
        BOOL stored;
    } cases[] = {{100, FALSE}, {1, TRUE}, {0, TRUE}, {99, TRUE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ClearPreferenceStores();
        SetOSDColumnVisible(7, c.value, FALSE);
        EXPECT_EQ(HasStoredOSDColumnSettings(FALSE), c.stored);
    }
}

// The ASSERT stops the test if the key exists already, since the later checks would then prove
// nothing.
TEST_F(PlayerPreferencesTest, MachineValuesAreReadWithoutCreatingOrChangingTheMachineKey)
{
    // A read of a missing value leaves the machine's settings as they are.
    ASSERT_FALSE(MachineKeyExists());
    EXPECT_FALSE(IsKioskModeEnabled());
    EXPECT_FALSE(MachineKeyExists());
    // So is the recorder setting a pacing timer reads ("UseMMTimer", default on).
    {
        // The 2 is the same index passed to CRegistryKey::GetKeyPath below; the timer's
        // constructor reads "UseMMTimer" and defaults to the multimedia timer when it finds
        // nothing.
        CPaceTimer timer(2);
        EXPECT_TRUE(timer.UsesMultimediaTimer());
    }
    EXPECT_FALSE(MachineKeyExists());

    // Writing 1 under that machine key turns the getter on, which shows this is the key it reads.
    CRegistryKey(CRegistryKey::GetKeyPath(2).GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE)
        .WriteDWord("KioskModeEnabled", 1);
    EXPECT_TRUE(IsKioskModeEnabled());
}

} // namespace
