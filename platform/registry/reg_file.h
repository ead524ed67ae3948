// The in-memory key tree of a hive and its text form.
//
// A hive is kept as a registry-editor export file (".reg", version 5.00 syntax) in 8-bit text:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vendor]
//   @="default value"
//   "Name"="text"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,03
//   "List"=hex(7):61,00,62,00,00,00
//
// Each key is one section; values follow in their creation order. The quoted form is used only for
// a REG_SZ whose data is printable text followed by exactly one terminating zero, and the dword
// form only for a REG_DWORD of exactly four bytes; every other value is written as typed hex bytes
// ("hex:" for REG_BINARY, "hex(N):" with N the type in hex otherwise), so that every value reads
// back byte for byte with its type and size. Long hex lines are continued with a trailing "\".
#pragma once

#include "platform/win32/win_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Longest key name component and value name accepted, in bytes.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

struct CRegValue {
    std::string name; // "" is the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct CRegNode {
    std::string name;              // as first created (names compare without regard to case)
    uint64_t serial = 0;           // tells a key from a later key of the same path
    std::vector<CRegValue> values; // in creation order
    std::map<std::string, std::unique_ptr<CRegNode>> subKeys; // by FoldName, so in case-insensitive order

    CRegValue* FindValue(std::string_view valueName);
    const CRegValue* FindValue(std::string_view valueName) const;
    CRegNode* FindSubKey(std::string_view keyName) const;
    std::unique_ptr<CRegNode> Clone() const;
};

// The comparison form of a key or value name: ASCII letters in upper case, other bytes as they are.
std::string FoldName(std::string_view name);
bool NamesEqual(std::string_view a, std::string_view b);

// Whether a name can be stored (it must fit on one line of the file).
bool IsStorableName(std::string_view name);

// One section of a file as read: the key path as written and its values.
struct CRegSection {
    std::string path;
    size_t line = 0;
    std::vector<CRegValue> values;
};

// Reads a whole file. On failure returns false and sets error to "line N: reason".
bool ParseRegText(std::string_view text, std::vector<CRegSection>& sections, std::string& error);

// Builds a key tree from parsed sections. Every section path must be rootPath itself or lie below
// it (compared without regard to case); with an empty rootPath the first section's path is the root.
// Keys between the root and a section are created as needed; a value given twice is an error.
// The nodes get no serials.
bool BuildTree(const std::vector<CRegSection>& sections, std::string_view rootPath, CRegNode& root,
               std::string& error);

// Writes the file text of a key and its whole subtree, the key's section named rootPath.
std::string WriteRegText(const CRegNode& root, std::string_view rootPath);

// Splits a sub-key path at backslashes. A single trailing backslash is allowed; an empty
// component, a name longer than kMaxKeyNameLength or an unstorable name fails (false).
bool SplitKeyPath(std::string_view path, std::vector<std::string>& components);

} // namespace platform::registry
