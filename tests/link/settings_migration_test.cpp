/*
 * Checks the registry migration against a fresh registry whose hive is saved to a file. Each test
 * writes old-style values under the product key, runs the migration, and reads back destination
 * sub-keys, moved port and camera values, and the flags under the Migration key. MigrateTwice
 * compares the hive file byte for byte after a second run. The port and camera tests also delete a
 * flag and call the single step again to show that converted values are left alone.
 */
#include "link/settings_migration.h"

#include "core/registry_key.h"
#include "link/recorder_settings.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/link_registry_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The product root holds the old values; the migration writes its flags under Migration and one
// sub-key per destination under Destinations.
constexpr char kMigrationProductRoot[] = "SOFTWARE\\QRD Tech\\Novik DVR\\";
constexpr char kMigration[] = "SOFTWARE\\QRD Tech\\Novik DVR\\Migration\\";
constexpr char kMigrationDestinations[] = "SOFTWARE\\QRD Tech\\Novik DVR\\Destinations\\";

using reelo::test::DwordData;
using reelo::test::SzData;

class SettingsMigrationTest : public reelo::test::FreshRegistryTest {
protected:
    std::string ReadHive() const
    {
        std::ifstream in(HiveFile("HKEY_LOCAL_MACHINE"), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A value's text (REG_SZ with or without its zero) or number, as the migration wrote it.
    static std::string Text(const std::string& path, const char* name)
    {
        DWORD type = 0;
        std::string data;
        // A value that cannot be read gives "<missing>"; a REG_DWORD such as 9600 reads as the
        // text 9600.
        if (!RawValue(HKEY_LOCAL_MACHINE, path.c_str(), name, type, data)) {
            return "<missing>";
        }
        if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data.data(), sizeof(number));
            return std::to_string(number);
        }
        return data.substr(0, data.find('\0'));
    }

    static std::string Destination(const std::string& name, const char* value)
    {
        // For example, Data01 reads from Destinations\Data01\.
        return Text(kMigrationDestinations + name + "\\", value);
    }

    // Runs the migration twice: the second run must not change the hive.
    void MigrateTwice()
    {
        MigrateRegistrySettings();
        const std::string after = ReadHive();
        MigrateRegistrySettings();
        EXPECT_EQ(ReadHive(), after);
    }
};

TEST_F(SettingsMigrationTest, FreshInstallationGetsTheDefaultDestinations)
{
    MigrateTwice();

    // With no old values the migration writes the two default destinations, Data01 and Audio01,
    // and sets all three flags.
    EXPECT_EQ(Destination("Data01", "Path"), "F:\\Data\\");
    EXPECT_EQ(Destination("Data01", "Type"), "0");
    EXPECT_EQ(Destination("Data01", "RootPath"), "F:\\");
    EXPECT_EQ(Destination("Data01", "DriveType"), "0");
    EXPECT_EQ(Destination("Data01", "IncludeFilePaths"), "");
    EXPECT_EQ(Destination("Audio01", "Path"), "F:\\Audio\\");
    EXPECT_EQ(Destination("Audio01", "Type"), "1");
    EXPECT_EQ(Text(kMigration, "MigrateDestinations"), "3");
    EXPECT_EQ(Text(kMigration, "MigrateCommPorts"), "1");
    EXPECT_EQ(Text(kMigration, "MigrateIPCameraStreamType"), "1");

    // The recorder settings read what the migration wrote.
    CRecorderSettings settings;
    CStringList audio;
    settings.GetAudioPaths(audio);
    ASSERT_EQ(audio.GetCount(), 1);
    EXPECT_STREQ(audio.GetHead(), "F:\\AUDIO\\");
}

TEST_F(SettingsMigrationTest, RootPathListsBecomeDestinations)
{
    // The backup count is 1 while its only value is numbered 3; the expected keys follow the
    // numbers in the value names: Data1, Data2 and BackupData3.
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "RootDataPaths", REG_SZ, SzData("2"));
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "RootDataPath1", REG_SZ, SzData("D:\\Video"));
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "RootDataPath2", REG_SZ, SzData("E:\\Video"));
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "BackupDataPaths", REG_SZ, SzData("1"));
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "BackupDataPath3", REG_SZ, SzData("G:\\Backup"));

    MigrateTwice();

    EXPECT_EQ(Destination("Data1", "Path"), "D:\\Video");
    // RootPath is the drive root of the path, so D:\Video gives D:\.
    EXPECT_EQ(Destination("Data1", "RootPath"), "D:\\");
    EXPECT_EQ(Destination("Data2", "RootPath"), "E:\\");
    EXPECT_EQ(Destination("BackupData3", "Path"), "G:\\Backup");
    EXPECT_EQ(Destination("BackupData3", "Type"), "0");
    for (const char* old :
         {"RootDataPaths", "RootDataPath1", "RootDataPath2", "BackupDataPaths", "BackupDataPath3"}) {
        EXPECT_EQ(Text(kMigrationProductRoot, old), "<missing>") << old;
    }
    // Once old lists were converted, the default destinations are not written.
    EXPECT_EQ(Destination("Data01", "Path"), "<missing>");
}

TEST_F(SettingsMigrationTest, FlagOfAnOlderVersionMovesAndItsFlatValuesConvert)
{
    // A flag of 1 under the product root is where the test places an older version's flag; the
    // migration removes it there and ends with 3 under Migration.
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "MigrateDestinations", REG_SZ, SzData("1"));
    // Burn's IncludeFilePaths is built from this folder.
    SetRawValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", REG_SZ,
                SzData("C:\\Program Files"));
    struct Flat {
        std::string name, value, drive;
        DWORD type, mediaType, includeDV, isDefault, vis;
    };
    const std::vector<Flat> flats = {
        {"Local", "D:\\Video", "", 0, 0, 0, 0, 0},
        {"Share", "\\\\server\\share", "Z:\\mapped", 0, 0, 0, 0, 0},
        {"Rec", "||rec\\D:\\Rec", "", 0, 0, 0, 0, 0},
        {"Rec2", "||rec\\E:\\Data\\Sub", "", 1, 0, 0, 0, 0},
        {"Nas", "\\\\nas\\archive", "", 2, 0, 0, 0, 0},
        {"Burn", "H:\\Burn", "", 2, 1, 1, 1, 1},
        {"Hidden", "K:\\Hidden", "", 2, 0, 0, 1, 0},
        {"RecAudio", "||rec\\F:\\Audio\\x", "", 3, 0, 0, 0, 0},
        {"Audio", "F:\\Audio", "", 3, 0, 0, 0, 0},
        {"Odd\\Name", "Q:\\Odd", "", 9, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < flats.size(); ++i) {
        char prefix[48];
        // %02zu numbers from 01, so the first set of values is Destination_01Name,
        // Destination_01Value and so on.
        std::snprintf(prefix, sizeof(prefix), "Destination_%02zu", i + 1);
        const Flat& f = flats[i];
        auto text = [&](const char* field, const std::string& value) {
            SetRawValue(HKEY_LOCAL_MACHINE, kMigrationDestinations, (prefix + std::string(field)).c_str(),
                        REG_SZ, SzData(value));
        };
        auto number = [&](const char* field, DWORD value) {
            SetRawValue(HKEY_LOCAL_MACHINE, kMigrationDestinations, (prefix + std::string(field)).c_str(),
                        REG_DWORD, DwordData(value));
        };
        text("Name", f.name);
        text("Value", f.value);
        number("Type", f.type);
        number("MediaType", f.mediaType);
        number("IncludeDV", f.includeDV);
        number("Default", f.isDefault);
        number("Vis", f.vis);
        text("User", "operator");
        text("Passwd", "secret");
        text("Drive", f.drive);
    }

    MigrateTwice();

    struct Expected {
        std::string key, type, path, root, drive;
    };
    const Expected expected[] = {
        {"Local", "0", "D:\\Video", "D:\\", "0"},
        {"Share", "0", "Z:\\mapped", "Z:\\", "0"},
        {"Rec", "0", "||rec\\D:\\Rec\\Data\\", "||rec\\D:\\Rec", "1"},
        {"Rec2", "2", "||rec\\E:\\Data\\Sub", "||rec\\E:\\", "1"},
        {"Nas", "4", "\\\\nas\\archive", "\\\\nas\\archive", "2"},
        {"Burn", "5", "H:\\Burn", "H:\\", "4"},
        {"Hidden", "6", "K:\\Hidden", "K:\\", "0"},
        {"RecAudio", "1", "||rec\\F:\\Audio\\x", "||rec\\F:\\", "1"},
        {"Audio", "1", "F:\\Audio", "F:\\", "0"},
        {"Odd/Name", "0", "Q:\\Odd", "", "0"},
    };
    for (const Expected& e : expected) {
        EXPECT_EQ(Destination(e.key, "Type"), e.type) << e.key;
        EXPECT_EQ(Destination(e.key, "Path"), e.path) << e.key;
        EXPECT_EQ(Destination(e.key, "RootPath"), e.root) << e.key;
        EXPECT_EQ(Destination(e.key, "DriveType"), e.drive) << e.key;
    }
    // Only Burn, with MediaType, IncludeDV, Default and Vis all 1, gets a program path; Hidden,
    // with only Default set, gets none.
    EXPECT_EQ(Destination("Burn", "IncludeFilePaths"),
              "C:\\Program Files\\Novik\\Software\\Reelo Player.exe;");
    EXPECT_EQ(Destination("Hidden", "IncludeFilePaths"), "");
    // All flat values of a converted destination are deleted, credential fields included.
    EXPECT_EQ(Text(kMigrationDestinations, "Destination_01Name"), "<missing>");
    EXPECT_EQ(Text(kMigrationDestinations, "Destination_06Passwd"), "<missing>");
    EXPECT_EQ(Text(kMigrationProductRoot, "MigrateDestinations"), "<missing>");
    EXPECT_EQ(Text(kMigration, "MigrateDestinations"), "3");
}

TEST_F(SettingsMigrationTest, FailedWritesKeepTheOldValuesAndTheFlagUnset)
{
    // The flag is already 1 under Migration and must stay 1 when the conversion cannot finish.
    SetRawValue(HKEY_LOCAL_MACHINE, kMigration, "MigrateDestinations", REG_SZ, SzData("1"));
    const char* fields[] = {"Name",    "Value", "Type", "MediaType", "IncludeDV",
                            "Default", "Vis",   "User", "Passwd",    "Drive"};
    for (const char* field : fields) {
        // A destination without a name cannot be written as a sub-key.
        SetRawValue(HKEY_LOCAL_MACHINE, kMigrationDestinations,
                    (std::string("Destination_01") + field).c_str(), REG_SZ,
                    SzData(std::string(field) == "Value" ? "D:\\Keep" : ""));
    }

    MigrateTwice();

    EXPECT_EQ(Text(kMigrationDestinations, "Destination_01Value"), "D:\\Keep");
    EXPECT_EQ(Text(kMigration, "MigrateDestinations"), "1");
}

TEST_F(SettingsMigrationTest, CommPortsMoveFromPortZeroOnTheBoardsThatNeedIt)
{
    const std::string com = std::string(kMigrationProductRoot) + "COMSettings\\";
    // On board type 12 the COM0 values are renamed to COM-1.
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "BoardType", REG_DWORD, DwordData(12));
    SetRawValue(HKEY_LOCAL_MACHINE, com.c_str(), "COM0Baud", REG_DWORD, DwordData(9600));
    SetRawValue(HKEY_LOCAL_MACHINE, com.c_str(), "COM0FlowControl", REG_DWORD, DwordData(2));

    MigrateTwice();

    // Baud moves and a COM-1DataBit of 1 is added, while flow control stays on COM0 with no COM-1
    // copy.
    EXPECT_EQ(Text(com, "COM-1Baud"), "9600");
    EXPECT_EQ(Text(com, "COM0Baud"), "<missing>");
    EXPECT_EQ(Text(com, "COM-1DataBit"), "1");
    EXPECT_EQ(Text(com, "COM0FlowControl"), "2");
    EXPECT_EQ(Text(com, "COM-1FlowControl"), "<missing>");

    // With the flag lost, a second conversion leaves the moved values as they are.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMigration, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueA(key, "MigrateCommPorts");
    RegCloseKey(key);
    // COM-1Baud keeps 9600 because no COM0Baud is left to copy; the flag is written again.
    MigrateCommPorts();
    EXPECT_EQ(Text(com, "COM-1Baud"), "9600");
    EXPECT_EQ(Text(kMigration, "MigrateCommPorts"), "1");
}

TEST_F(SettingsMigrationTest, OtherBoardsKeepTheirPorts)
{
    const std::string com = std::string(kMigrationProductRoot) + "COMSettings\\";
    // Board type 3 keeps COM0, yet the flag is still set to 1.
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "BoardType", REG_DWORD, DwordData(3));
    SetRawValue(HKEY_LOCAL_MACHINE, com.c_str(), "COM0Baud", REG_DWORD, DwordData(9600));
    MigrateTwice();
    EXPECT_EQ(Text(com, "COM0Baud"), "9600");
    EXPECT_EQ(Text(com, "COM-1Baud"), "<missing>");
    EXPECT_EQ(Text(kMigration, "MigrateCommPorts"), "1");
}

TEST_F(SettingsMigrationTest, StreamTypesOfEnabledCamerasConvertOnce)
{
    struct Case {
        DWORD enabled, cameraType, streamType, expected;
    };
    // Each case is one channel, Channel1 to Channel10. Stream types known for a camera type are
    // replaced, e.g. type 22 with stream 0 becomes 0x20000000; unknown ones such as 22 with 5
    // stay, and the disabled camera is not touched.
    const Case cases[] = {
        {1, 22, 0, 0x20000000}, {1, 22, 1, 0x20000001}, {1, 22, 5, 5},         {1, 2, 1, 0x10000000},
        {1, 2, 0, 0x10000002},  {1, 3, 1, 0x10000000},  {1, 7, 2, 0x30000000}, {1, 7, 3, 0x10000001},
        {1, 7, 9, 9},           {0, 22, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string channel =
            std::string(kMigrationProductRoot) + "Channel" + std::to_string(i + 1) + "\\";
        SetRawValue(HKEY_LOCAL_MACHINE, channel.c_str(), "IPCameraEnabled", REG_DWORD,
                    DwordData(cases[i].enabled));
        SetRawValue(HKEY_LOCAL_MACHINE, channel.c_str(), "IPCameraType", REG_DWORD,
                    DwordData(cases[i].cameraType));
        SetRawValue(HKEY_LOCAL_MACHINE, channel.c_str(), "IPCameraStreamType", REG_DWORD,
                    DwordData(cases[i].streamType));
    }

    MigrateTwice();
    // Converting again after the flag is lost changes nothing either.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMigration, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueA(key, "MigrateIPCameraStreamType");
    RegCloseKey(key);
    // The converted numbers are not converted a second time, so every expected value holds after
    // this rerun.
    MigrateIPCameraStreamTypes();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string channel =
            std::string(kMigrationProductRoot) + "Channel" + std::to_string(i + 1) + "\\";
        EXPECT_EQ(Text(channel, "IPCameraStreamType"), std::to_string(cases[i].expected)) << i;
    }
}

TEST_F(SettingsMigrationTest, ConcurrentStartsMigrateOnce)
{
    // Four threads start the whole migration together: the list converts once, and no thread
    // writes the defaults after another has deleted the old values.
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "RootDataPaths", REG_SZ, SzData("1"));
    SetRawValue(HKEY_LOCAL_MACHINE, kMigrationProductRoot, "RootDataPath1", REG_SZ, SzData("D:\\Video"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] { MigrateRegistrySettings(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Destination("Data1", "Path"), "D:\\Video");
    EXPECT_EQ(Destination("Data01", "Path"), "<missing>");
    EXPECT_EQ(Text(kMigrationProductRoot, "RootDataPath1"), "<missing>");
}

} // namespace
