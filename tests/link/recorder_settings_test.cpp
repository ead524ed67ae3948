/*
 * Tests CRecorderSettings and its related free functions against a fresh registry from
 * FreshRegistryTest. Helpers write raw values under the root key and under one Destinations
 * sub-key per destination. Most tests write the values first and then construct the reader. They
 * cover defaults when nothing is set, the sorted destination lists and current roots, per-channel
 * and per-port values with defaults, range-kept caption settings, joined and bounded motion alarm
 * clients, per-board hardware profile tables, and the parsing of the client settings file.
 */
#include "link/recorder_settings.h"

#include "core/settings_key.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/link_registry_data.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// kRoot is the root of every value the tests write. kDestinations holds one sub-key per
// destination.
constexpr char kRoot[] = "SOFTWARE\\QRD Tech\\Novik DVR\\";
constexpr char kDestinations[] = "SOFTWARE\\QRD Tech\\Novik DVR\\Destinations\\";

using reelo::test::DwordData;
using reelo::test::SzData;

// Walks the list head to tail, so the vector keeps list order for comparison.
std::vector<std::string> ToVector(const CStringList& list)
{
    std::vector<std::string> items;
    for (POSITION position = list.GetHeadPosition(); position != nullptr;) {
        items.push_back(list.GetNext(position).ToStdString());
    }
    return items;
}

class RecorderSettingsTest : public reelo::test::FreshRegistryTest {
protected:
    void SetRoot(const char* name, DWORD value)
    {
        SetRawValue(HKEY_LOCAL_MACHINE, kRoot, name, REG_DWORD, DwordData(value));
    }

    // Each destination is a sub-key with a DWORD Type and a string Path. The tests use type 0 for
    // data, 1 for audio and 2 for the position root's destination.
    void AddDestination(const std::string& name, DWORD type, const std::string& path)
    {
        const std::string key = kDestinations + name;
        SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "Type", REG_DWORD, DwordData(type));
        SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "Path", REG_SZ, SzData(path));
    }
};

TEST_F(RecorderSettingsTest, WithoutDestinationsTheDefaultsStandIn)
{
    CRecorderSettings settings;
    // The second argument picks the kind, and each kind has its own default when no destination
    // exists.
    EXPECT_STREQ(settings.GetDestinationPath(1, 0), "F:\\Data\\");
    EXPECT_STREQ(settings.GetDestinationPath(1, 1), "F:\\Audio\\");
    EXPECT_STREQ(settings.GetDestinationPath(1, 2), "C:\\Data\\");
    EXPECT_EQ(settings.CountDestinations(0), 0);
    CStringList audio;
    settings.GetAudioPaths(audio);
    EXPECT_TRUE(audio.IsEmpty());
    // The alarm root is the data root with an ALARM sub-folder.
    EXPECT_STREQ(settings.GetCurrentRootPath(kRootAlarm), "F:\\Data\\ALARM\\");
    EXPECT_STREQ(settings.GetCurrentAudioRootPath(), "F:\\Audio\\");
}

TEST_F(RecorderSettingsTest, DestinationListsAndCurrentRoots)
{
    AddDestination("A1", 1, "e:\\audio");
    AddDestination("A2", 1, "D:\\Audio2\\");
    AddDestination("D1", 0, "c:\\data1");
    AddDestination("D2", 0, "B:\\data2\\");
    AddDestination("K2", 2, "g:\\k2");
    // Hostile entries: an overlong path and a sub-key name beyond any destination's.
    AddDestination("Long", 1, "x:\\" + std::string(400, 'a'));
    AddDestination(std::string(255, 'n'), 1, "z:\\named");
    SetRoot("CurrentRootAlarmPath", 0);
    SetRoot("CurrentRootDataPath", 2);
    SetRoot("CurrentRootPosPath", DWORD(-1));
    SetRoot("CurrentRootAudioPath", 2);

    CRecorderSettings settings;
    CStringList audio;
    settings.GetAudioPaths(audio);
    // Paths come back upper-cased with a trailing backslash and sorted by path, not by sub-key
    // name: A2's D: comes before A1's E:. The entry with the 400-character path is absent.
    EXPECT_EQ(ToVector(audio), (std::vector<std::string>{"D:\\AUDIO2\\", "E:\\AUDIO\\", "Z:\\NAMED\\"}));
    CStringList data;
    settings.GetDataPaths(data);
    EXPECT_EQ(ToVector(data), (std::vector<std::string>{"B:\\DATA2\\", "C:\\DATA1\\"}));
    EXPECT_EQ(settings.CountDestinations(1), 3);

    EXPECT_STREQ(settings.GetCurrentRootPath(kRootData), "C:\\DATA1\\");
    EXPECT_STREQ(settings.GetCurrentRootPath(kRootAlarm), "C:\\DATA1\\ALARM\\");
    EXPECT_STREQ(settings.GetCurrentRootPath(kRootPos), "G:\\K2\\POS\\");
    EXPECT_STREQ(settings.GetCurrentAudioRootPath(), "E:\\AUDIO\\");
    // A position past the list gives the kind's default.
    EXPECT_STREQ(settings.GetDestinationPath(9, 0), "F:\\Data\\");
}

TEST_F(RecorderSettingsTest, ValuesWithDefaultsAndRanges)
{
    // Channel keys are numbered from 1, so GetCameraName(0) reads Channel1.
    const std::string channel1 = std::string(kRoot) + "Channel1\\";
    const std::string channel2 = std::string(kRoot) + "Channel2\\";
    const std::string channel3 = std::string(kRoot) + "Channel3\\";
    SetRawValue(HKEY_LOCAL_MACHINE, channel1.c_str(), "RecordResolution", REG_DWORD, DwordData(1));
    SetRawValue(HKEY_LOCAL_MACHINE, channel2.c_str(), "RecordResolution", REG_DWORD, DwordData(2));
    SetRawValue(HKEY_LOCAL_MACHINE, channel1.c_str(), "CameraName", REG_SZ, SzData("Door"));
    SetRawValue(HKEY_LOCAL_MACHINE, channel1.c_str(), "RecordSpeedMotion", REG_SZ, SzData("7.5"));
    SetRawValue(HKEY_LOCAL_MACHINE, channel1.c_str(), "RecordSpeed", REG_SZ, SzData("2"));
    SetRawValue(HKEY_LOCAL_MACHINE, (std::string(kRoot) + "COMSettings\\").c_str(), "COM3Baud", REG_DWORD,
                DwordData(9600));
    SetRoot("ShowLiveCaptions", 5);

    CRecorderSettings settings;
    // A stored 1 reads as 0 and a stored 2 as 2. Channel3 has no value and gives 3.
    EXPECT_EQ(settings.GetRecordResolution(0), 0u);
    EXPECT_EQ(settings.GetRecordResolution(1), 2u);
    EXPECT_EQ(settings.GetRecordResolution(2), 3u);
    EXPECT_STREQ(settings.GetCameraName(0), "Door");
    // The default name is "Cam" plus the index plus one: 4 gives Cam5, -1 gives Cam0 and 100000
    // gives Cam100001.
    EXPECT_STREQ(settings.GetCameraName(4), "Cam5");
    EXPECT_DOUBLE_EQ(settings.GetRecordSpeed(0, 1), 7.5);
    EXPECT_DOUBLE_EQ(settings.GetRecordSpeed(0, 0), -1.0);
    EXPECT_TRUE(settings.IsRecordSpeedSet(0));
    EXPECT_FALSE(settings.IsRecordSpeedSet(1));
    // Port 3 reads COM3Baud. Port 4 has no value and gets 2400, and the data bit default is 1.
    EXPECT_EQ(settings.GetCOMBaud(3), 9600u);
    EXPECT_EQ(settings.GetCOMBaud(4), 2400u);
    EXPECT_EQ(settings.GetCOMDataBit(3), 1u);
    // Any non-zero stored value, here 5, reads as VARIANT_TRUE.
    EXPECT_EQ(settings.GetShowLiveCaptions(), VARIANT_TRUE);
    // None of these are set, so each returns its default.
    EXPECT_EQ(settings.GetDataPort(), 22801u);
    EXPECT_EQ(settings.GetWebBrowserPort(), 22812u);
    EXPECT_EQ(settings.GetDiagnosticPort(), 22701u);
    EXPECT_STREQ(settings.GetSiteName(), "NOVIK Server");
    EXPECT_STREQ(settings.GetCustomHelpMenuText(), "Custom");
    EXPECT_EQ(GetMaxLockedFootagePercent(), 10u);
    // Channels without a key of their own read as defaults, never as the root's values.
    SetRawValue(HKEY_LOCAL_MACHINE, kRoot, "CameraName", REG_SZ, SzData("root"));
    EXPECT_STREQ(settings.GetCameraName(-1), "Cam0");
    EXPECT_STREQ(settings.GetCameraName(100000), "Cam100001");
    EXPECT_EQ(settings.GetRecordResolution(-5), 3u);
}

TEST_F(RecorderSettingsTest, CaptionSettingsAreKeptInRange)
{
    struct Case {
        LONG offsetX, offsetY, fontSize;
        LONG wantX, wantY, wantFont;
    };
    // Out-of-range values are brought into range: X 50 becomes 21, Y 100 becomes 95 and font 7
    // becomes 2. Negatives become 0, 0 and font 1, and in-range values are kept.
    const Case cases[] = {
        {50, 100, 7, 21, 95, 2},
        {-5, -1, 0, 0, 0, 1},
        {20, 94, 1, 20, 94, 1},
        {3, 80, -9, 3, 80, 1},
    };
    for (const Case& c : cases) {
        // Casting to DWORD stores a negative LONG's bits, so a signed read sees -5 again.
        SetRoot("HikCaptionNameOffsetX", static_cast<DWORD>(c.offsetX));
        SetRoot("HikCaptionTimestampOffsetY", static_cast<DWORD>(c.offsetY));
        SetRoot("HikCaptionFontSize", static_cast<DWORD>(c.fontSize));
        HikCaptionSettings caption;
        LoadHikCaptionSettings(caption);
        EXPECT_EQ(caption.nameOffsetX, c.wantX) << c.offsetX;
        EXPECT_EQ(caption.timestampOffsetY, c.wantY) << c.offsetY;
        EXPECT_EQ(caption.fontSize, c.wantFont) << c.fontSize;
        // Settings not written keep their defaults in every case.
        EXPECT_EQ(caption.nameOffsetY, 84);
        EXPECT_EQ(caption.invertColor, VARIANT_TRUE);
        EXPECT_EQ(caption.showName, VARIANT_FALSE);
    }
}

TEST_F(RecorderSettingsTest, MotionAlarmClientsAreJoinedAndBounded)
{
    const std::string key = std::string(kRoot) + "MotionAlarmClients\\";
    // Count gives how many numbered entries to read. IPAddress_n and DialupEntry_n are numbered
    // from 1.
    SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "Count", REG_DWORD, DwordData(2));
    SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "IPAddress_1", REG_SZ, SzData("10.0.0.1"));
    SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "IPAddress_2", REG_SZ, SzData("10.0.0.2"));
    SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "DialupEntry_2", REG_SZ, SzData("Office"));

    CRecorderSettings settings;
    MotionAlarmClients clients;
    GetMotionAlarmClients(settings, &clients);
    EXPECT_STREQ(clients.addresses.GetNarrow(), "10.0.0.1,10.0.0.2");
    // The missing DialupEntry_1 still takes a slot as an empty item, so the join is ",Office".
    EXPECT_STREQ(clients.dialupEntries.GetNarrow(), ",Office");
    // A null output pointer must be accepted.
    GetMotionAlarmClients(settings, nullptr);

    // A negative count lists nobody; a huge one stops at the limit.
    SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "Count", REG_DWORD, DwordData(DWORD(-3)));
    GetMotionAlarmClients(settings, &clients);
    EXPECT_STREQ(clients.addresses.GetNarrow(), "");
    SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "Count", REG_DWORD, DwordData(0x7FFFFFFF));
    GetMotionAlarmClients(settings, &clients);
    // The count stops at kMaxMotionAlarmClients. Entries past the second are missing and add only
    // their comma, so the length is the two addresses' text plus (limit - 2) commas.
    EXPECT_EQ(std::string(clients.addresses.GetNarrow()).size(),
              std::string("10.0.0.1,10.0.0.2").size() + static_cast<size_t>(kMaxMotionAlarmClients - 2));
}

TEST_F(RecorderSettingsTest, HardwareProfileLayouts)
{
    struct Case {
        LONG board;
        DWORD ntsc;
        int first, second, channelRate, total;
    };
    // Expected layouts and frame rates per board type and video standard. The half total is total
    // / 2, e.g. 960 gives 480, and board types 9 and -1 get zero layouts.
    const Case cases[] = {
        {0, 1, 2, 4, 30, 0},     {7, 0, 4, 4, 25, 0},     {2, 1, 8, 1, 30, 0},   {8, 1, 16, 1, 30, 0},
        {13, 1, 8, 2, 30, 0},    {17, 1, 2, 8, 30, 0},    {11, 1, 4, 8, 30, 0},  {12, 1, 8, 4, 30, 0},
        {15, 1, 4, 8, 120, 0},   {15, 0, 4, 8, 100, 0},   {18, 1, 1, 16, 30, 0}, {14, 1, 32, 0, 30, 0},
        {19, 1, 32, 0, 30, 960}, {19, 0, 32, 0, 25, 800}, {9, 1, 0, 0, 30, 0},   {-1, 0, 0, 0, 25, 0},
    };
    // Written once. The last check reads it back after every Load.
    SetRoot("MaxCameraChannels", 32);
    for (const Case& c : cases) {
        SetRoot("BoardType", static_cast<DWORD>(c.board));
        SetRoot("NTSCCameras", c.ntsc);
        CRecorderHardwareProfile profile;
        // Load fills state that the class-level getters read, so each case must Load before
        // checking.
        profile.Load();
        EXPECT_EQ(CRecorderHardwareProfile::GetLayoutFirst(), c.first) << c.board;
        EXPECT_EQ(CRecorderHardwareProfile::GetLayoutSecond(), c.second) << c.board;
        EXPECT_EQ(CRecorderHardwareProfile::GetChannelFrameRate(), c.channelRate) << c.board;
        EXPECT_EQ(CRecorderHardwareProfile::GetTotalFrameRate(), c.total) << c.board;
        EXPECT_EQ(CRecorderHardwareProfile::GetHalfTotalFrameRate(), c.total / 2) << c.board;
        // Picture lines and block count depend only on the NTSC flag: 240 and 330 for NTSC, 288
        // and 396 otherwise.
        EXPECT_EQ(CRecorderHardwareProfile::GetPictureLines(), c.ntsc ? 240 : 288);
        EXPECT_EQ(CRecorderHardwareProfile::GetBlockCount(), c.ntsc ? 330 : 396);
    }
    EXPECT_EQ(CRecorderHardwareProfile::GetMaxCameraChannels(), 32u);
}

TEST_F(RecorderSettingsTest, ClientSettingsFile)
{
    const fs::path app = fs::path(m_folder) / "app";
    fs::create_directories(app / "Client");
    // AppPath points at the temporary app folder, so the file is looked up in its Client
    // sub-folder.
    SetRawValue(HKEY_LOCAL_MACHINE, kRoot, "AppPath", REG_SZ, SzData(app.string()));
    const fs::path file = app / "Client" / "ClientSettings.dat";

    // Missing file: the default "TRUE".
    EXPECT_TRUE(UseDirectDrawFromClientSettings());

    struct Case {
        std::string content;
        bool expected;
    };
    // Section and key names match regardless of case and surrounding spaces, and quotes around the
    // value are removed. "true" in lower case reads as false. A key outside [Admin], a section
    // header without its closing bracket, or a header after zero bytes leaves the default TRUE.
    const Case cases[] = {
        {"[Admin]\r\nUseDirectDraw=TRUE\r\n", true},
        {"[Admin]\nUseDirectDraw=true\n", false},
        {"[admin]\n  usedirectdraw = FALSE \n", false},
        {"[Admin]\nUseDirectDraw=\"TRUE\"\n", true},
        {"[Other]\nUseDirectDraw=FALSE\n[Admin]\nSomething=1\n", true},
        {"UseDirectDraw=FALSE\n", true},
        {"[Admin\nUseDirectDraw=FALSE\n", true},
        {"[Admin]\nUseDirectDraw=" + std::string(100000, 'F') + "\n", true},
        {"[Admin]\nUseDirectDraw=TRUE" + std::string(300, ' ') + "x\n", false},
        {std::string("\0\xff\xfe[Admin]\0", 9) + "\nUseDirectDraw=FALSE\n", true},
    };
    for (const Case& c : cases) {
        // The temporary stream is flushed and closed at the end of this statement, before the file
        // is read.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(UseDirectDrawFromClientSettings() != FALSE, c.expected) << c.content.substr(0, 60);
    }

    // Values are cut to the buffer, as the profile call does.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << "[Admin]\nName=" << std::string(600, 'v') << "\n";
    // A 256-character buffer holds 255 characters plus the terminating null, so the 600-character
    // value comes back as 255.
    EXPECT_EQ(recorder_settings_detail::ReadProfileString(file.c_str(), "Admin", "Name", "", 256).GetLength(),
              255);
}

} // namespace
