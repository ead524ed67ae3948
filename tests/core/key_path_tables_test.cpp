/*
 * Checks two tables that map integer ids to registry key paths, using both the free lookup
 * functions and the static GetKeyPath of CSettingsKey and CRegistryKey. Named ids are compared
 * with literal spellings, the channel range is generated from its arithmetic, and ids outside each
 * table must give empty text. Every path must start with kBase, end in one backslash, contain no
 * doubled separator and appear once. The registry-backed test then opens every id and writes a
 * value through each named id. It reads the value back by literal path, proving that the id and
 * the spelled path reach the same key.
 */
#include "core/key_path_tables.h"
#include "core/registry_key.h"
#include "core/settings_key.h"
#include "tests/core/fresh_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using reelo::test::FreshRegistryTest;

// Common prefix of every path in both tables; the well-formedness test checks it with rfind at
// position 0.
const std::string kBase = "SOFTWARE\\QRD Tech\\";
const std::string kRoot = kBase + "Novik DVR\\";

// Expected channel key path, so the lists need not spell all 264 channels; Channel(3) gives kRoot
// + "Channel3\\".
std::string Channel(int n)
{
    return kRoot + "Channel" + std::to_string(n) + "\\";
}

// Every id of the first table that is not a channel key in the middle of the range, as it is stored.
const std::vector<std::pair<int, std::string>> kSettingsPaths = {
    {0, "SOFTWARE\\QRD Tech\\Novik DVR\\"},
    {1, "SOFTWARE\\QRD Tech\\Novik DVR\\Channel1\\"},
    {256, "SOFTWARE\\QRD Tech\\Novik DVR\\Channel256\\"},
    {257, "SOFTWARE\\QRD Tech\\Novik DVR\\Channel257\\"},
    {264, "SOFTWARE\\QRD Tech\\Novik DVR\\Channel264\\"},
    {265, "SOFTWARE\\QRD Tech\\Novik DVR\\COMSettings\\"},
    {266, "SOFTWARE\\QRD Tech\\Novik DVR\\LiveLayouts\\"},
    {267, "SOFTWARE\\QRD Tech\\Novik DVR\\POSSettings\\"},
    {268, "SOFTWARE\\QRD Tech\\Novik DVR\\OffsiteAlarmSettings\\"},
    {269, "SOFTWARE\\QRD Tech\\Novik DVR\\Sequencer\\"},
    {270, "SOFTWARE\\QRD Tech\\Novik DVR\\IPPorts\\"},
    {271, "SOFTWARE\\QRD Tech\\Novik DVR\\Destinations\\"},
    {272, "SOFTWARE\\QRD Tech\\Novik DVR\\OSDSettings\\"},
    {273, "SOFTWARE\\QRD Tech\\Novik DVR\\CustomHelp\\"},
    {274, "SOFTWARE\\QRD Tech\\Novik DVR\\POSEmulator\\"},
    {275, "SOFTWARE\\QRD Tech\\Novik DVR\\POSCollector\\"},
    {276, "SOFTWARE\\QRD Tech\\Novik DVR\\POSEmail\\"},
    {277, "SOFTWARE\\QRD Tech\\Novik DVR\\VFSMountPoints\\"},
    {278, "SOFTWARE\\QRD Tech\\Novik DVR\\VFSMountPoints\\Subscriptions\\"},
    {279, "SOFTWARE\\QRD Tech\\Novik DVR\\MotionAlarmClients\\"},
    {280, "SOFTWARE\\QRD Tech\\Novik DVR\\MonitorOut\\"},
    {281, "SOFTWARE\\QRD Tech\\Novik DVR\\Migration\\"},
    {282, "SOFTWARE\\QRD Tech\\Novik DVR\\ZoomFactors\\"},
    {283, "SOFTWARE\\QRD Tech\\Novik DVR\\Sequencer\\Monitor0\\"},
    {284, "SOFTWARE\\QRD Tech\\Novik DVR\\Sequencer\\Monitor1\\"},
    {285, "SOFTWARE\\QRD Tech\\Novik POS\\"},
    {286, "SOFTWARE\\QRD Tech\\Novik Welkin\\"},
    {287, "SOFTWARE\\QRD Tech\\Novik Welkin\\DVR\\"},
    {288, "SOFTWARE\\QRD Tech\\Novik Welkin\\User\\"},
    {289, "SOFTWARE\\QRD Tech\\Novik Welkin\\Email\\"},
    {290, "SOFTWARE\\QRD Tech\\Novik DVR\\AnalogOutMultiplexer\\"},
    {291, "SOFTWARE\\QRD Tech\\TimeSync\\"},
    {292, "SOFTWARE\\QRD Tech\\Novik DA Dovive\\"},
    {293, "SOFTWARE\\QRD Tech\\Novik DA Dovive\\Streams\\"},
    {294, "SOFTWARE\\QRD Tech\\Novik DA Dovive\\Monitors\\"},
    {295, "SOFTWARE\\QRD Tech\\Novik DVR\\Arecont\\"},
    {296, "SOFTWARE\\QRD Tech\\Novik DVR\\InputDevice\\"},
    {297, "SOFTWARE\\QRD Tech\\Novik KZW\\"},
    {298, "SOFTWARE\\QRD Tech\\Novik Client\\"},
    {299, "SOFTWARE\\QRD Tech\\Novik Update\\"},
    {300, "SOFTWARE\\QRD Tech\\Novik DVR\\AllAlarmClients\\"},
    {301, "SOFTWARE\\QRD Tech\\Novik DVR\\ONVIFTempSettings\\"},
    {302, "SOFTWARE\\QRD Tech\\Novik DVR\\XKJTempSettings\\"},
    {303, "SOFTWARE\\QRD Tech\\Novik DVR\\DIO\\"},
    {304, "SOFTWARE\\QRD Tech\\ExternalAnalytics\\"},
    {305, "SOFTWARE\\QRD Tech\\Novik DVR\\ActiveDirectory\\"},
    {306, "SOFTWARE\\QRD Tech\\Novik DVR\\Tandrel\\"},
    {307, "SOFTWARE\\QRD Tech\\Novik DVR\\DBConnection\\"},
    {308, "SOFTWARE\\QRD Tech\\Novik DVR\\SUP\\"},
    {309, "SOFTWARE\\QRD Tech\\Novik DVR\\ArchiveSchedule\\"},
    {310, "SOFTWARE\\QRD Tech\\Novik DVR\\ArchiveTempDir\\"},
    {311, "SOFTWARE\\QRD Tech\\Languages\\"},
    {312, "SOFTWARE\\QRD Tech\\Novik DVR\\UserPWsUpdate\\"},
};

// The second table starts two ids later than the first: id 0 is kBase itself and id 2 is kRoot, so
// channel n sits at id n + 2 (Channel1 at 3, Channel264 at 266). Its named keys after the channels
// follow a different order than the first table's.
const std::vector<std::pair<int, std::string>> kRegistryPaths = {
    {0, "SOFTWARE\\QRD Tech\\"},
    {1, "SOFTWARE\\QRD Tech\\Novik Update\\"},
    {2, "SOFTWARE\\QRD Tech\\Novik DVR\\"},
    {3, "SOFTWARE\\QRD Tech\\Novik DVR\\Channel1\\"},
    {266, "SOFTWARE\\QRD Tech\\Novik DVR\\Channel264\\"},
    {267, "SOFTWARE\\QRD Tech\\Novik DVR\\COMSettings\\"},
    {268, "SOFTWARE\\QRD Tech\\Novik DVR\\LiveLayouts\\"},
    {269, "SOFTWARE\\QRD Tech\\Novik DVR\\POSSettings\\"},
    {270, "SOFTWARE\\QRD Tech\\Novik DVR\\OffsiteAlarmSettings\\"},
    {271, "SOFTWARE\\QRD Tech\\Novik DVR\\Sequencer\\"},
    {272, "SOFTWARE\\QRD Tech\\Novik DVR\\IPPorts\\"},
    {273, "SOFTWARE\\QRD Tech\\Novik DVR\\Destinations\\"},
    {274, "SOFTWARE\\QRD Tech\\Novik DVR\\OSDSettings\\"},
    {275, "SOFTWARE\\QRD Tech\\Novik DVR\\CustomHelp\\"},
    {276, "SOFTWARE\\QRD Tech\\Novik DVR\\POSEmulator\\"},
    {277, "SOFTWARE\\QRD Tech\\Novik DVR\\POSCollector\\"},
    {278, "SOFTWARE\\QRD Tech\\Novik DVR\\POSEmail\\"},
    {279, "SOFTWARE\\QRD Tech\\Novik DVR\\VFSMountPoints\\"},
    {280, "SOFTWARE\\QRD Tech\\Novik DVR\\VFSMountPoints\\Subscriptions\\"},
    {281, "SOFTWARE\\QRD Tech\\Novik DVR\\MotionTriggerClients\\"},
    {282, "SOFTWARE\\QRD Tech\\Novik DVR\\MonitorOut\\"},
    {283, "SOFTWARE\\QRD Tech\\Novik POS\\"},
    {284, "SOFTWARE\\QRD Tech\\Novik Welkin\\"},
    {285, "SOFTWARE\\QRD Tech\\Novik Welkin\\DVR\\"},
    {286, "SOFTWARE\\QRD Tech\\Novik Welkin\\User\\"},
    {287, "SOFTWARE\\QRD Tech\\Novik Welkin\\Email\\"},
    {288, "SOFTWARE\\QRD Tech\\Novik DVR\\AnalogOutMultiplexer\\"},
    {289, "SOFTWARE\\QRD Tech\\Novik DVR\\Migration\\"},
    {290, "SOFTWARE\\QRD Tech\\TimeSync\\"},
    {291, "SOFTWARE\\QRD Tech\\Novik DA Dovive\\"},
    {292, "SOFTWARE\\QRD Tech\\Novik DVR\\Arecont\\"},
    {293, "SOFTWARE\\QRD Tech\\Novik DVR\\VATest\\"},
    {294, "SOFTWARE\\QRD Tech\\Novik DVR\\Tandrel\\"},
};

// The first table is read through CSettingsKey and the second through CRegistryKey, so both class
// entry points are covered, not just the free functions.
TEST(KeyPathTables, NamedIdsAreSpelledExactly)
{
    for (const auto& [id, path] : kSettingsPaths) {
        EXPECT_EQ(std::string(CSettingsKey::GetKeyPath(id).GetString()), path) << "first table id " << id;
    }
    for (const auto& [id, path] : kRegistryPaths) {
        const NString text = CRegistryKey::GetKeyPath(id);
        // Building a std::string from a null pointer is undefined, so the ASSERT stops the test
        // before the conversion.
        ASSERT_NE(text.GetString(), nullptr) << "second table id " << id;
        EXPECT_EQ(std::string(text.GetString()), path) << "second table id " << id;
    }
}

// Together with the literal lists this covers every channel id of both tables; for n = 5 the first
// table's id 5 and the second table's id 7 must both give kRoot + "Channel5\\".
TEST(KeyPathTables, ChannelKeysFollowTheirIds)
{
    for (int n = 1; n <= 264; ++n) {
        EXPECT_EQ(std::string(GetSettingsKeyPathById(n)), Channel(n)) << "first table id " << n;
        EXPECT_EQ(std::string(GetRegistryKeyPathById(n + 2)), Channel(n)) << "second table id " << n + 2;
    }
}

TEST(KeyPathTables, IdsOutsideTheTablesAreEmpty)
{
    // -2147483647 - 1 spells the smallest int without overflow, because the literal 2147483648
    // does not fit in an int. -1 and 313 sit just outside the first table, whose last id is 312.
    for (int id : {-1, 313, 1000, -2147483647 - 1}) {
        // EXPECT_STREQ treats a null pointer as different from "", so the lookup must return an
        // empty string rather than null.
        EXPECT_STREQ(GetSettingsKeyPathById(id), "") << id;
        EXPECT_TRUE(CSettingsKey::GetKeyPath(id).IsEmpty()) << id;
    }
    // 295 is one past the second table's last id, 294.
    for (int id : {-1, 295, 313}) {
        EXPECT_STREQ(GetRegistryKeyPathById(id), "") << id;
        EXPECT_TRUE(CRegistryKey::GetKeyPath(id).IsEmpty()) << id;
    }
    // These checks from the inside make the out-of-range sets start exactly at the tables' ends.
    EXPECT_STRNE(GetSettingsKeyPathById(312), "");
    EXPECT_STRNE(GetRegistryKeyPathById(294), "");
}

TEST(KeyPathTables, EveryPathIsDistinctAndWellFormed)
{
    // Pairs each lookup function with its id count, so one loop checks both tables. The noexcept
    // in the pointer type requires both lookup functions to be declared noexcept.
    struct Table {
        const char* (*path)(int) noexcept;
        int count;
    };
    for (const Table& table : {Table{&GetSettingsKeyPathById, kSettingsKeyPathCount},
                               Table{&GetRegistryKeyPathById, kRegistryKeyPathCount}}) {
        std::set<std::string> seen;
        for (int id = 0; id < table.count; ++id) {
            const std::string path = table.path(id);
            // rfind(kBase, 0) only matches at the start and is 0 only when the path begins with
            // kBase.
            EXPECT_EQ(path.rfind(kBase, 0), 0u) << path;
            // The ASSERT guards back() on the next line, which is undefined on an empty string.
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(path.back(), '\\') << path;
            // A doubled backslash would appear if two joined pieces each carried their own
            // separator.
            EXPECT_EQ(path.find("\\\\"), std::string::npos) << path;
            // insert returns false in second when the path was already in the set.
            EXPECT_TRUE(seen.insert(path).second) << "duplicate " << path;
        }
    }
}

// Runs the opening tests under FreshRegistryTest, which also supplies KeyExists.
class KeyPathTablesOpen : public FreshRegistryTest {};

TEST_F(KeyPathTablesOpen, EveryIdOfBothTablesOpensItsPath)
{
    for (int id = 0; id < kSettingsKeyPathCount; ++id) {
        // Constructing a key from an id must leave the path existing afterwards, as the KeyExists
        // check shows.
        CSettingsKey key(id);
        ASSERT_NE(key.GetKey(), nullptr) << "first table id " << id;
        // Only ids 1 to 256 count as channel keys; ids 257 to 264 spell Channel257 to Channel264
        // yet must report false.
        EXPECT_EQ(key.IsChannelKey(), id >= 1 && id <= 256) << id;
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, GetSettingsKeyPathById(id))) << id;
    }
    for (int id = 0; id < kRegistryKeyPathCount; ++id) {
        CRegistryKey key(id);
        ASSERT_NE(key.GetKey(), nullptr) << "second table id " << id;
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, GetRegistryKeyPathById(id))) << id;
    }
    // A value written through an id lands at the path the id names.
    for (const auto& [id, path] : kSettingsPaths) {
        // The temporary key writes and is destroyed at the end of the statement. A separate key
        // then reopens the literal path with query access only. The default 0xFFFFFFFF cannot
        // equal any id, so a missing value fails the comparison.
        CSettingsKey(id).WriteDWord("Id", static_cast<DWORD>(id));
        CSettingsKey check(0);
        ASSERT_TRUE(check.OpenExisting(path.c_str(), 0, KEY_QUERY_VALUE)) << path;
        EXPECT_EQ(check.ReadDWord("Id", 0xFFFFFFFFu), static_cast<DWORD>(id)) << path;
    }
    for (const auto& [id, path] : kRegistryPaths) {
        CRegistryKey(id).WriteDWord("SecondId", static_cast<DWORD>(id));
        // The check uses CSettingsKey even for the second table, showing that both classes reach
        // the same registry keys.
        CSettingsKey check(0);
        ASSERT_TRUE(check.OpenExisting(path.c_str(), 0, KEY_QUERY_VALUE)) << path;
        EXPECT_EQ(check.ReadDWord("SecondId", 0xFFFFFFFFu), static_cast<DWORD>(id)) << path;
    }
}

} // namespace
