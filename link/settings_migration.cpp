/*
 * Moves older registry layouts of the recorder's settings to the current one. Destination lists
 * become one sub-key per destination, serial port values move from port 0 to port -1, and IP
 * camera stream type codes take their current form. Each conversion takes the lock of the shared
 * MigrationState, skips its work once its flag under the migration key says it is done, and closes
 * the shared keys at the end. New values are written and read back before the flag is set, and
 * before any old values are deleted, so a failed run is simply repeated on the next call.
 * MigrateRegistrySettings runs all three in a fixed order.
 */
#include "link/settings_migration.h"

#include "core/byte_order.h"
#include "core/general_utilities.h"
#include "core/nstring.h"
#include "core/registry_key.h"
#include "core/scoped_lock.h"
#include "platform/registry/registry.h"
#include "platform/win32/sync.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Ids of the second key-path table.
constexpr int kRecorderRootId = 2;
// Channel ids are consecutive: channel 1 is id 3 and channel 32 is id 34.
constexpr int kFirstChannelId = 3; // "Channel1\"; channel n is id n + 2
constexpr int kCOMSettingsId = 267;
constexpr int kDestinationsId = 273;
constexpr int kMigrationId = 289;

constexpr int kStreamTypeChannels = 32;

// A root-path list longer than any recorder could have had is read no further.
constexpr long kMaxRootPaths = 1000;

// Flat destination values: 12 characters, the destination number, then the field name.
constexpr size_t kFlatNumberOffset = 12;
// A name shorter than 14 characters cannot hold both a destination number and a field after the
// 12-character prefix; the prefix's own characters are never checked.
constexpr size_t kFlatMinimumNameLength = 14;
// Ten values are expected per destination, one for each entry of kFlatFields.
constexpr DWORD kFlatFieldsPerDestination = 10;

// The process-wide key objects of the conversions and the lock that serialises their use.
struct MigrationState {
    // The critical section is initialised once, together with the state, and is never deleted
    // because the state is never destroyed.
    MigrationState() : recorderRoot(-1), migration(-1), destinations(-1) { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    CRegistryKey recorderRoot;
    CRegistryKey migration;
    CRegistryKey destinations;
};

// Never destroyed: another thread may still be starting the file system at exit.
MigrationState& State()
{
    // Created on first use; a function-local static is initialised once even when several threads
    // call at the same time.
    static MigrationState* state = new MigrationState;
    return *state;
}

bool OpenGlobal(CRegistryKey& key, int id)
{
    // Full access is needed because the conversions write and delete values through these keys.
    return key.OpenById(id, nullptr, "", 0, KEY_ALL_ACCESS) != FALSE;
}

bool ValueExists(HKEY key, const char* name)
{
    // Only asks whether the value exists; a null key counts as having no value.
    return key != nullptr && RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Writes a number and reads it back.
bool WriteNumberChecked(CRegistryKey& key, const char* name, DWORD value)
{
    if (key.GetKey() == nullptr || key.WriteDWord(name, value) != ERROR_SUCCESS) {
        return false;
    }
    // The read-back default is the complement of the written value, so a read that falls back to
    // its default can never match: writing 1 reads with default 0xFFFFFFFE.
    return ValueExists(key.GetKey(), name) && key.ReadDWord(name, ~value) == value;
}

// Writes a text and reads it back.
bool WriteTextChecked(CRegistryKey& key, const char* name, const char* text)
{
    if (key.GetKey() == nullptr || key.WriteString(name, text) != ERROR_SUCCESS) {
        return false;
    }
    // The value must exist as well as compare equal; that matters for an empty text, which would
    // otherwise match the read's empty default.
    return ValueExists(key.GetKey(), name) && key.ReadNString(name, "") == NString(text);
}

NString FormatName(const char* format, long number)
{
    NString name;
    name.Format(format, number);
    return name;
}

// "X:\" from the first character of a path.
NString DriveRootOf(const NString& path)
{
    NString first = path.Left(1);
    NString root;
    // "E:\Video" gives "E:\"; an empty path gives ":\".
    root.Format("%s:\\", first.GetString() != nullptr ? first.GetString() : "");
    return root;
}

// The path up to its last occurrence of the word (ignoring case), or the whole path without one.
NString UpToLast(const NString& path, const char* word)
{
    // With "||R1\Data\" and "Data" the result is "||R1\".
    const int at = ReverseFindNoCase(path.GetString(), word);
    return at >= 0 ? path.Left(at) : path;
}

struct DestinationRecord {
    LONG type = 0;
    LONG driveType = 0;
    NString includedFiles;
    NString name;
    NString path;
    NString rootPath;
};

std::vector<DestinationRecord> DefaultRecords()
{
    // The two destinations written when there is nothing to convert: video data (type 0) and audio
    // (type 1), both rooted at F:.
    std::vector<DestinationRecord> records(2);
    records[0].type = 0;
    records[0].name = "Data01";
    records[0].path = "F:\\Data\\";
    records[1].type = 1;
    records[1].name = "Audio01";
    records[1].path = "F:\\Audio\\";
    for (DestinationRecord& record : records) {
        record.rootPath = "F:\\";
        record.includedFiles = "";
    }
    return records;
}

// Writes one record into its sub-key and reads every value back. A name that cannot be a key
// name (empty, or only separators) fails.
bool WriteRecord(const DestinationRecord& record)
{
    std::string name(record.name.GetString() != nullptr ? record.name.GetString() : "");
    // Backslashes become slashes, so the name forms one sub-key instead of a path of several.
    for (char& ch : name) {
        if (ch == '\\') {
            ch = '/';
        }
    }
    if (name.empty()) {
        return false;
    }
    const std::string path = "Software\\QRD Tech\\Novik DVR\\Destinations\\" + name;
    CRegistryKey key(-1);
    if (!key.Open(path.c_str(), nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE)) {
        return false;
    }
    const char* included =
        record.includedFiles.GetString() != nullptr ? record.includedFiles.GetString() : "";
    const char* destPath = record.path.GetString() != nullptr ? record.path.GetString() : "";
    const char* rootPath = record.rootPath.GetString() != nullptr ? record.rootPath.GetString() : "";
    // Each value is attempted even after an earlier one fails, because the call comes before "&&
    // ok"; the result is false if any of them failed.
    bool ok = WriteNumberChecked(key, "DriveType", static_cast<DWORD>(record.driveType));
    ok = WriteTextChecked(key, "IncludeFilePaths", included) && ok;
    ok = WriteTextChecked(key, "Path", destPath) && ok;
    ok = WriteTextChecked(key, "RootPath", rootPath) && ok;
    ok = WriteNumberChecked(key, "Type", static_cast<DWORD>(record.type)) && ok;
    return ok;
}

bool WriteRecords(const std::vector<DestinationRecord>& records)
{
    bool ok = true;
    for (const DestinationRecord& record : records) {
        // Every record is written even after a failure; one failed record makes the whole result
        // false.
        ok = WriteRecord(record) && ok;
    }
    return ok;
}

// Destinations from "RootDataPaths"/"RootDataPath%ld" and "BackupDataPaths"/"BackupDataPath%ld"
// of the recorder root; the names of the values read are added to consumed.
std::vector<DestinationRecord> RecordsFromRootPathLists(CRegistryKey& root, std::vector<NString>& consumed)
{
    // A missing "RootDataPaths" reads as -1. A zero, negative or non-numeric count gives the two
    // default destinations and consumes no values.
    long count = std::atol(root.ReadNString("RootDataPaths", "-1").GetString());
    if (count <= 0) {
        return DefaultRecords();
    }
    long backups = std::atol(root.ReadNString("BackupDataPaths", "0").GetString());
    backups = backups < 0 ? 0 : backups;
    // Both counts are capped at 1000, so a corrupt count cannot make the loop run on and on.
    count = count > kMaxRootPaths ? kMaxRootPaths : count;
    backups = backups > kMaxRootPaths ? kMaxRootPaths : backups;

    std::vector<DestinationRecord> records;
    // The index runs across both lists. With 2 data paths and 1 backup, i = 1 and 2 read
    // RootDataPath1 and RootDataPath2 as Data1 and Data2, and i = 3 reads BackupDataPath3 as
    // BackupData3.
    for (long i = 1; i <= count + backups; ++i) {
        const bool backup = i > count;
        const NString valueName = FormatName(backup ? "BackupDataPath%ld" : "RootDataPath%ld", i);
        DestinationRecord record;
        record.name = FormatName(backup ? "BackupData%ld" : "Data%ld", i);
        record.path = root.ReadNString(valueName.GetString(), "");
        record.rootPath = DriveRootOf(record.path);
        record.includedFiles = "";
        records.push_back(record);
        consumed.push_back(valueName);
    }
    // The two count values are consumed as well, so a successful migration leaves none of the
    // list's values behind.
    consumed.emplace_back("RootDataPaths");
    consumed.emplace_back("BackupDataPaths");
    return records;
}

// One destination of the flat values, field by field.
struct FlatDestination {
    // Set when any field of this destination was read; destinations without values produce no
    // record.
    bool any = false;
    std::map<std::string, NString> texts;
    std::map<std::string, DWORD> numbers;

    NString Text(const char* field) const
    {
        auto it = texts.find(field);
        return it != texts.end() ? it->second : NString("");
    }
    DWORD Number(const char* field) const
    {
        auto it = numbers.find(field);
        return it != numbers.end() ? it->second : 0;
    }
};

// The ten field names that may follow the destination number in a flat value name.
const char* const kFlatFields[] = {"Name",    "Value", "Type", "MediaType", "IncludeDV",
                                   "Default", "Vis",   "User", "Passwd",    "Drive"};

// The field's canonical name, or null for a name that is none of the ten.
const char* CanonicalField(const char* text)
{
    for (const char* field : kFlatFields) {
        // The table's own spelling is returned, so a field stored as "name" is later found by
        // Text("Name").
        if (strcasecmp(field, text) == 0) {
            return field;
        }
    }
    return nullptr;
}

NString ProgramFilesFolder()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return NString("");
    }
    char buffer[1000] = {};
    // One byte is held back so the zeroed buffer stays terminated even when the data fills the
    // size passed in.
    DWORD size = sizeof(buffer) - 1;
    DWORD type = 0;
    NString folder("");
    if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        folder = buffer;
    }
    RegCloseKey(key);
    return folder;
}

DestinationRecord ConvertFlatDestination(const FlatDestination& old)
{
    DestinationRecord record;
    record.name = old.Text("Name");
    const NString value = old.Text("Value");
    record.path = value;
    record.includedFiles = "";
    // A value beginning with "||" is taken as a recorder path, and one beginning with two
    // backslashes as a network share.
    const bool recorderPath = value.Left(2) == NString("||");
    const bool networkPath = value.Left(2) == NString("\\\\");
    // A destination on a drive of this machine or a share: the share's path is the value "Drive".
    auto takeDrivePath = [&] {
        if (networkPath) {
            record.path = old.Text("Drive");
        }
        record.rootPath = DriveRootOf(record.path);
    };
    // Old type 0 becomes 0, 1 becomes 2, 2 becomes 4, 5 or 6, and 3 becomes 1. Any other type
    // keeps type 0 and gets an empty root.
    switch (old.Number("Type")) {
    case 0:
        record.type = 0;
        if (recorderPath) {
            // A recorder path is its own root, and the data folder lies below it: "||R1" gives the
            // path "||R1\Data\". The backslash is added only when it is missing.
            record.rootPath = value;
            NString path = value;
            if (path.IsEmpty() || path.Right(1) != NString("\\")) {
                path += "\\";
            }
            record.path = path + "Data\\";
            record.driveType = 1;
        } else {
            takeDrivePath();
        }
        break;
    case 1:
        record.type = 2;
        if (recorderPath) {
            record.rootPath = UpToLast(value, "Data");
            record.driveType = 1;
        } else {
            takeDrivePath();
        }
        break;
    case 2:
        // Default 0 gives 4; otherwise a non-zero Vis gives 5 and a zero Vis gives 6.
        record.type = old.Number("Default") == 0 ? 4 : (old.Number("Vis") != 0 ? 5 : 6);
        if (networkPath) {
            record.rootPath = value;
            record.driveType = 2;
        } else {
            record.rootPath = DriveRootOf(value);
            // MediaType 1 gives drive type 4, any other gives 0; shares take 2.
            record.driveType = old.Number("MediaType") == 1 ? 4 : 0;
        }
        if (old.Number("IncludeDV") != 0) {
            // A non-zero IncludeDV lists a program under the program files folder as an included
            // file, ending in a semicolon.
            record.includedFiles.Format("%s\\Novik\\Software\\Reelo Player.exe;",
                                        ProgramFilesFolder().GetString());
        }
        break;
    case 3:
        record.type = 1;
        if (recorderPath) {
            record.rootPath = UpToLast(value, "Audio");
            record.driveType = 1;
        } else {
            record.rootPath = DriveRootOf(value);
        }
        break;
    default:
        record.rootPath = "";
        break;
    }
    return record;
}

// Destinations from the flat values of "Destinations\"; the names of the values read are added to
// consumed.
std::vector<DestinationRecord> RecordsFromFlatValues(CRegistryKey& destinations,
                                                     std::vector<NString>& consumed)
{
    std::vector<DestinationRecord> records;
    DWORD valueCount = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    // When the key's counts cannot be read, or no value name is long enough, nothing is converted
    // and no value is consumed.
    if (RegQueryInfoKeyA(destinations.GetKey(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &valueCount, &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS ||
        longestName < kFlatMinimumNameLength) {
        return records;
    }
    // The number of destinations comes from the value count: 25 values give 2 destinations, so
    // destination numbers above 2 are dropped.
    const DWORD destinationCount = valueCount / kFlatFieldsPerDestination;
    std::vector<FlatDestination> old(destinationCount);
    std::vector<char> name(longestName + 1);
    std::vector<BYTE> data(longestData + 1);
    for (DWORD index = 0; index < valueCount; ++index) {
        // Reset each round because RegEnumValueA overwrites it with the length it returned.
        DWORD nameChars = static_cast<DWORD>(name.size());
        // One data byte is held back and the buffer is zeroed each round, so text data always ends
        // in a zero even when it was stored without one.
        DWORD dataBytes = static_cast<DWORD>(data.size() - 1);
        DWORD type = 0;
        std::fill(data.begin(), data.end(), 0);
        if (RegEnumValueA(destinations.GetKey(), index, name.data(), &nameChars, nullptr, &type, data.data(),
                          &dataBytes) != ERROR_SUCCESS) {
            continue;
        }
        const std::string valueName(name.data(), nameChars);
        // Every value name read is consumed, including names that match no destination or field,
        // so all of them are deleted once the migration succeeds.
        consumed.emplace_back(valueName.c_str());
        if (valueName.size() < kFlatMinimumNameLength) {
            continue;
        }
        const char* number = valueName.c_str() + kFlatNumberOffset;
        // The number starts at the offset and its digits are skipped to reach the field: when the
        // characters from offset 12 are "3Drive", the name is destination 3, field Drive.
        const long destination = std::atol(number);
        size_t fieldAt = kFlatNumberOffset;
        while (fieldAt < valueName.size() && valueName[fieldAt] >= '0' && valueName[fieldAt] <= '9') {
            ++fieldAt;
        }
        const char* field = CanonicalField(valueName.c_str() + fieldAt);
        // Only numbers from 1 to destinationCount with a known field are kept; the others have
        // already been consumed.
        if (destination < 1 || static_cast<DWORD>(destination) > destinationCount || field == nullptr) {
            continue;
        }
        FlatDestination& target = old[static_cast<size_t>(destination - 1)];
        target.any = true;
        // A four-byte number is also kept as its decimal text, and a text as its atol number, so
        // both Text and Number answer for any field.
        if (type == REG_DWORD && dataBytes == 4) {
            const DWORD numeric = LoadUInt32LE(data.data());
            target.numbers[field] = numeric;
            target.texts[field] = FormatName("%ld", static_cast<long>(numeric));
        } else {
            // Text data ends at its first zero (the buffer holds one behind the data).
            const NString text(reinterpret_cast<const char*>(data.data()));
            target.texts[field] = text;
            target.numbers[field] =
                static_cast<DWORD>(std::atol(text.GetString() != nullptr ? text.GetString() : ""));
        }
    }
    // Records come out in destination-number order, not in the order the values were read.
    for (const FlatDestination& destination : old) {
        if (destination.any) {
            records.push_back(ConvertFlatDestination(destination));
        }
    }
    return records;
}

bool HasValues(CRegistryKey& key)
{
    DWORD valueCount = 0;
    return key.GetKey() != nullptr &&
           RegQueryInfoKeyA(key.GetKey(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount,
                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           valueCount > 0;
}

bool IsVistaProper()
{
    return IsWindowsVistaOrLater() && !IsWindows7OrLater();
}

// The current stream type of an old code; values of the current form pass unchanged, so that a
// second conversion changes nothing.
DWORD ConvertStreamType(DWORD cameraType, DWORD streamType)
{
    // Codes at or above 0x10000000 are already converted, so running the conversion again changes
    // nothing.
    if (streamType >= 0x10000000u) {
        return streamType;
    }
    // Camera type 2 maps 1 to 0x10000000 and every other code to 0x10000002. Type 22 maps 1 and 0
    // and keeps other codes. Other cameras map 1, 2 and 3 and keep other codes.
    if (cameraType == 2) {
        return streamType == 1 ? 0x10000000u : 0x10000002u;
    }
    if (cameraType == 22) {
        return streamType == 1 ? 0x20000001u : (streamType == 0 ? 0x20000000u : streamType);
    }
    switch (streamType) {
    case 1:
        return 0x10000000u;
    case 2:
        return 0x30000000u;
    case 3:
        return 0x10000001u;
    default:
        return streamType;
    }
}

} // namespace

void MigrateDestinations()
{
    MigrationState& state = State();
    CScopedLock lock(&state.lock);
    // Only the migration key's open decides whether anything runs; if another open fails, the
    // reads and writes through that key fail.
    const bool migrationOpen = OpenGlobal(state.migration, kMigrationId);
    OpenGlobal(state.destinations, kDestinationsId);
    OpenGlobal(state.recorderRoot, kRecorderRootId);
    if (migrationOpen) {
        NString flag = state.migration.ReadNString("MigrateDestinations", "-1");
        // "3" marks the destinations as done; "-1" means no flag is set.
        if (flag != NString("3")) {
            // A flag left in the recorder root moves here as "1", and it is deleted from the root
            // only after the copy has been checked, so it is never lost between the two steps.
            if (flag == NString("-1") &&
                state.recorderRoot.ReadNString("MigrateDestinations", "-1") != NString("-1")) {
                // The flag of an older version moves here; it leaves the root only once it is here.
                if (WriteTextChecked(state.migration, "MigrateDestinations", "1")) {
                    state.recorderRoot.DeleteValue("MigrateDestinations");
                    flag = "1";
                }
            }
            std::vector<NString> consumedRootValues;
            std::vector<NString> consumedDestinationValues;
            std::vector<DestinationRecord> records;
            // No flag: convert the root path lists. A flag but no values under the destinations
            // key: write the defaults. Otherwise convert the flat values.
            if (flag == NString("-1")) {
                records = RecordsFromRootPathLists(state.recorderRoot, consumedRootValues);
            } else if (!HasValues(state.destinations)) {
                records = DefaultRecords();
            } else {
                records = RecordsFromFlatValues(state.destinations, consumedDestinationValues);
            }
            // The old values go only once every new one is in place and the flag is set.
            if (WriteRecords(records) && WriteTextChecked(state.migration, "MigrateDestinations", "3")) {
                for (const NString& name : consumedRootValues) {
                    state.recorderRoot.DeleteValue(name.GetString());
                }
                for (const NString& name : consumedDestinationValues) {
                    state.destinations.DeleteValue(name.GetString());
                }
            }
        }
    }
    // Closed on every path, so the shared key objects hold no open key between conversions.
    state.migration.Close();
    state.destinations.Close();
    state.recorderRoot.Close();
}

void MigrateCommPorts()
{
    MigrationState& state = State();
    CScopedLock lock(&state.lock);
    const bool migrationOpen = OpenGlobal(state.migration, kMigrationId);
    OpenGlobal(state.recorderRoot, kRecorderRootId);
    // A flag of 1 marks the serial ports as done; a missing flag reads as -1.
    if (migrationOpen && state.migration.ReadDWord("MigrateCommPorts", DWORD(-1)) != 1) {
        const LONG boardType = static_cast<LONG>(state.recorderRoot.ReadDWord("BoardType", DWORD(-1)));
        bool ok = true;
        // Only these board types have port values moved; for any other board type the flag is set
        // without touching a value.
        if (boardType == 8 || boardType == 11 || boardType == 12 || boardType == 13) {
            // The root key object is reopened on the serial port key, so the reads, writes and
            // deletes below go there.
            ok = OpenGlobal(state.recorderRoot, kCOMSettingsId);
            struct PortValue {
                const char* format;
                DWORD defaultValue;
            };
            const PortValue values[] = {
                {"COM%ldBaud", 2400}, {"COM%ldDataBit", 1}, {"COM%ldStopBits", 0}, {"COM%ldParity", 0}};
            for (const PortValue& value : values) {
                if (!ok) {
                    break;
                }
                const NString portZero = FormatName(value.format, 0);
                const NString portMinusOne = FormatName(value.format, -1);
                const HKEY key = state.recorderRoot.GetKey();
                // A value found at port -1 with none left at port 0 was moved by an earlier,
                // interrupted run, so it is skipped.
                if (!ValueExists(key, portZero.GetString()) && ValueExists(key, portMinusOne.GetString())) {
                    continue; // moved already
                }
                // A missing port 0 value is written at port -1 as its default; baud gets 2400.
                const DWORD number = state.recorderRoot.ReadDWord(portZero.GetString(), value.defaultValue);
                if (!WriteNumberChecked(state.recorderRoot, portMinusOne.GetString(), number)) {
                    ok = false;
                    break;
                }
                // The port 0 value is deleted only after its copy has been checked; a failed
                // delete leaves the flag unset.
                if (ValueExists(key, portZero.GetString())) {
                    ok = state.recorderRoot.DeleteValue(portZero.GetString()) != FALSE;
                }
            }
        }
        if (ok) {
            WriteNumberChecked(state.migration, "MigrateCommPorts", 1);
        }
    }
    state.migration.Close();
    state.recorderRoot.Close();
}

void MigrateIPCameraStreamTypes()
{
    MigrationState& state = State();
    CScopedLock lock(&state.lock);
    const bool migrationOpen = OpenGlobal(state.migration, kMigrationId);
    if (migrationOpen && state.migration.ReadDWord("MigrateIPCameraStreamType", DWORD(-1)) != 1) {
        bool ok = true;
        // Channels 1 to 32. A channel whose key cannot be opened leaves the flag unset, but the
        // remaining channels are still converted.
        for (int channel = 1; channel <= kStreamTypeChannels; ++channel) {
            CRegistryKey key(-1);
            if (!key.OpenById(kFirstChannelId + channel - 1, nullptr, "", 0, KEY_ALL_ACCESS)) {
                ok = false;
                continue;
            }
            // Channels with IP cameras turned off are left untouched.
            if (key.ReadDWord("IPCameraEnabled", 0) == 0) {
                continue;
            }
            // A missing camera type reads as 3, and a missing stream type as 0.
            const DWORD cameraType = key.ReadDWord("IPCameraType", 3);
            const DWORD streamType = key.ReadDWord("IPCameraStreamType", 0);
            const DWORD converted = ConvertStreamType(cameraType, streamType);
            // Writes a changed code, or writes the code when the value is missing, so that a
            // stored code exists after the run.
            if (converted != streamType || !ValueExists(key.GetKey(), "IPCameraStreamType")) {
                ok = WriteNumberChecked(key, "IPCameraStreamType", converted) && ok;
            }
        }
        if (ok) {
            WriteNumberChecked(state.migration, "MigrateIPCameraStreamType", 1);
        }
    }
    state.migration.Close();
    state.destinations.Close();
    state.recorderRoot.Close();
}

void MigrateRegistrySettings()
{
    // Nothing is converted on Vista itself: Vista or later, but earlier than Windows 7.
    if (IsVistaProper()) {
        return;
    }
    // Destinations, then serial ports, then stream types; each has its own flag, so one failing
    // conversion does not stop the others.
    MigrateDestinations();
    MigrateCommPorts();
    MigrateIPCameraStreamTypes();
}
