// The two key-path tables of the settings keys.
//
// Every setting of the recorder family lives in a fixed set of registry keys, named by a numeric id
// that indexes one of two constant tables. CSettingsKey uses the first (ids 0 to 312), CRegistryKey
// the second (ids 0 to 294); the two hold largely the same paths under different ids, so an id means
// something only together with its table. Every path is relative to a root key, starts with
// "SOFTWARE\QRD Tech\" and ends with a backslash. ChannelN keys are
// "SOFTWARE\QRD Tech\Novik DVR\ChannelN\" for N = 1 to 264: ids 1 to 264 of the first table and
// ids 3 to 266 of the second.
#pragma once

inline constexpr int kSettingsKeyPathCount = 313;
inline constexpr int kRegistryKeyPathCount = 295;

// The recorder root "SOFTWARE\QRD Tech\Novik DVR\" in each table.
inline constexpr int kSettingsKeyRecorderRootId = 0;
inline constexpr int kRegistryKeyRecorderRootId = 2;

// The path of an id of the first table; the empty string outside 0 to 312. The text is static.
const char* GetSettingsKeyPathById(int id) noexcept;

// The path of an id of the second table; the empty string outside 0 to 294. The text is static.
const char* GetRegistryKeyPathById(int id) noexcept;
