/*
 * Converts between hive trees and the text of .reg files in the "Windows Registry Editor Version
 * 5.00" layout. ParseRegText splits text into sections, each a key path with its values; BuildTree
 * places those sections into a CRegNode tree below a root path; WriteRegText prints a tree back,
 * each key's section before those of its subkeys. Key and value names compare case-insensitively
 * by folding only ASCII a-z, and subkeys are stored under their folded name while keeping the
 * spelling first given. Values keep file order; only quoted text, dword: and hex forms are read,
 * and deletion entries are refused.
 */
#include "platform/registry/reg_file.h"

#include "platform/win32/hex_digit.h"

#include <cstdio>

namespace platform::registry {
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr DWORD kRegSz = 1;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
// Length at which a hex value line is broken with a backslash continuation.
constexpr size_t kHexLineLimit = 77;

// Only ASCII letters change; bytes of non-ASCII text are left alone, so such names compare
// exactly.
char FoldChar(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Parses 1 to 8 hex digits.
bool ParseHexNumber(std::string_view s, DWORD& number)
{
    // At most 8 digits, so the result always fits a DWORD without overflow; "ffffffff" is the
    // largest.
    if (s.empty() || s.size() > 8) {
        return false;
    }
    number = 0;
    for (char c : s) {
        int d = HexDigitValue(c);
        if (d < 0) {
            return false;
        }
        number = (number << 4) | static_cast<DWORD>(d);
    }
    return true;
}

// Parses comma-separated hex bytes ("01,a2, ff"); an empty list is no bytes.
bool ParseHexBytes(std::string_view s, std::vector<BYTE>& bytes, std::string& error)
{
    s = TrimBlanks(s);
    if (s.empty()) {
        return true;
    }
    while (true) {
        size_t comma = s.find(',');
        std::string_view item = TrimBlanks(s.substr(0, comma));
        DWORD number = 0;
        // Each item has one or two digits: "1" is 0x01, "100" is rejected, and an empty item as in
        // "01,,02" or a trailing comma fails because ParseHexNumber refuses empty text.
        if (item.size() > 2 || !ParseHexNumber(item, number)) {
            error = "bad hex byte \"" + std::string(item) + "\"";
            return false;
        }
        bytes.push_back(static_cast<BYTE>(number));
        if (comma == std::string_view::npos) {
            return true;
        }
        s.remove_prefix(comma + 1);
    }
}

// Reads a quoted string at the start of s (which begins with '"'), undoing the \\ and \" escapes.
// On success s is left after the closing quote.
bool ParseQuoted(std::string_view& s, std::string& out, std::string& error)
{
    size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
                error = "unknown escape in quoted text (write a backslash as \\\\ and a quote as \\\")";
                return false;
            }
            out.push_back(s[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    error = "quoted text is not closed";
    return false;
}

// Quoted text becomes type 1 with a NUL appended, so "ab" stores 3 bytes; dword:12345678 stores
// 78,56,34,12; hex: is type 3 and hex(N): takes N as the type. The dword: and hex prefixes match
// in any case.
bool ParseValueData(std::string_view data, CRegValue& value, std::string& error)
{
    data = TrimBlanks(data);
    if (!data.empty() && data.front() == '"') {
        std::string text;
        if (!ParseQuoted(data, text, error)) {
            return false;
        }
        if (!TrimBlanks(data).empty()) {
            error = "unexpected text after the quoted value";
            return false;
        }
        value.type = kRegSz;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return true;
    }
    if (data == "-") {
        error = "deletion entries are not supported";
        return false;
    }
    constexpr std::string_view kDword = "dword:";
    constexpr std::string_view kHex = "hex";
    if (data.size() >= kDword.size() && NamesEqual(data.substr(0, kDword.size()), kDword)) {
        DWORD number = 0;
        if (!ParseHexNumber(TrimBlanks(data.substr(kDword.size())), number)) {
            error = "bad dword value (1 to 8 hex digits expected)";
            return false;
        }
        value.type = kRegDword;
        value.data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                      static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
        return true;
    }
    if (data.size() >= kHex.size() && NamesEqual(data.substr(0, kHex.size()), kHex)) {
        std::string_view rest = data.substr(kHex.size());
        value.type = kRegBinary;
        if (!rest.empty() && rest.front() == '(') {
            size_t close = rest.find(')');
            // The text between the parentheses is the type; for "hex(7):01" it is "7". close is at
            // least 1 because rest starts with '('.
            if (close == std::string_view::npos || !ParseHexNumber(rest.substr(1, close - 1), value.type)) {
                error = "bad type in hex(N): (1 to 8 hex digits expected)";
                return false;
            }
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest.front() != ':') {
            error = "':' expected after hex";
            return false;
        }
        return ParseHexBytes(rest.substr(1), value.data, error);
    }
    error = "unknown value data (expected \"text\", dword:, hex: or hex(N):)";
    return false;
}

void AppendQuoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

// Decides whether a value can be written as quoted text: it must end in a NUL and have no control
// byte or DEL before it, which also rules out an embedded NUL and line breaks the line-based
// format could not hold.
bool IsPlainText(const std::vector<BYTE>& data)
{
    if (data.empty() || data.back() != 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            return false;
        }
    }
    return true;
}

void AppendValue(std::string& out, const CRegValue& value)
{
    // Start of the current output line, used to decide where long hex data wraps.
    size_t lineStart = out.size();
    if (value.name.empty()) {
        out.push_back('@');
    } else {
        AppendQuoted(out, value.name);
    }
    out.push_back('=');
    // The trailing NUL is left out of the quoted text, since the parser adds it back.
    if (value.type == kRegSz && IsPlainText(value.data)) {
        AppendQuoted(
            out, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
        out.push_back('\n');
        return;
    }
    char buffer[32];
    // Written as dword: only when the data is exactly 4 bytes, read low byte first; other sizes
    // fall through to hex(4): so every byte is kept.
    if (value.type == kRegDword && value.data.size() == 4) {
        DWORD number = value.data[0] | (static_cast<DWORD>(value.data[1]) << 8) |
                       (static_cast<DWORD>(value.data[2]) << 16) | (static_cast<DWORD>(value.data[3]) << 24);
        std::snprintf(buffer, sizeof(buffer), "dword:%08x\n", static_cast<unsigned>(number));
        out += buffer;
        return;
    }
    if (value.type == kRegBinary) {
        out += "hex:";
    } else {
        // Other types, including text that is not plain, are written as hex(N) with N in lowercase
        // hex and no leading zeros, e.g. "hex(1):", which ParseValueData reads back.
        std::snprintf(buffer, sizeof(buffer), "hex(%x):", static_cast<unsigned>(value.type));
        out += buffer;
    }
    for (size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(buffer, sizeof(buffer), "%02x", static_cast<unsigned>(value.data[i]));
        out += buffer;
        if (i + 1 < value.data.size()) {
            out.push_back(',');
            // After a comma, once the line reaches 77 characters a backslash, newline and
            // two-space indent follow; lineStart is set 2 back so the indent counts toward the new
            // line. The parser trims the indent and joins the lines again.
            if (out.size() - lineStart >= kHexLineLimit) {
                out += "\\\n  ";
                lineStart = out.size() - 2;
            }
        }
    }
    out.push_back('\n');
}

// Each section ends with a blank line; a child's path is the parent's path, a backslash and the
// child's stored spelling.
void AppendSection(std::string& out, const CRegNode& node, const std::string& path)
{
    out.push_back('[');
    out += path;
    out += "]\n";
    for (const CRegValue& value : node.values) {
        AppendValue(out, value);
    }
    out.push_back('\n');
    for (const auto& [folded, child] : node.subKeys) {
        AppendSection(out, *child, path + "\\" + child->name);
    }
}

std::string LinePrefix(size_t line)
{
    return "line " + std::to_string(line) + ": ";
}

} // namespace

CRegValue* CRegNode::FindValue(std::string_view valueName)
{
    for (CRegValue& value : values) {
        if (NamesEqual(value.name, valueName)) {
            return &value;
        }
    }
    return nullptr;
}

const CRegValue* CRegNode::FindValue(std::string_view valueName) const
{
    // Reuses the non-const search; nothing is changed through the cast.
    return const_cast<CRegNode*>(this)->FindValue(valueName);
}

// Looked up by folded name, so any spelling in any case finds the key.
CRegNode* CRegNode::FindSubKey(std::string_view keyName) const
{
    auto it = subKeys.find(FoldName(keyName));
    return it == subKeys.end() ? nullptr : it->second.get();
}

// Deep copy that keeps every serial, so the clone's keys keep the identities of the original keys.
std::unique_ptr<CRegNode> CRegNode::Clone() const
{
    auto copy = std::make_unique<CRegNode>();
    copy->name = name;
    copy->serial = serial;
    copy->values = values;
    for (const auto& [folded, child] : subKeys) {
        copy->subKeys.emplace(folded, child->Clone());
    }
    return copy;
}

std::string FoldName(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) {
        c = FoldChar(c);
    }
    return folded;
}

bool NamesEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldChar(a[i]) != FoldChar(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsStorableName(std::string_view name)
{
    // CR, LF and NUL are refused because such a name would not survive the line-based text format.
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// An empty path gives no components and succeeds; one trailing backslash is dropped, so "A\B\"
// gives {"A", "B"}, while "\" alone or an empty component as in "A\\B" fails, as does a name over
// kMaxKeyNameLength.
bool SplitKeyPath(std::string_view path, std::vector<std::string>& components)
{
    components.clear();
    if (path.empty()) {
        return true;
    }
    if (path.back() == '\\') {
        path.remove_suffix(1);
        if (path.empty()) {
            return false;
        }
    }
    while (true) {
        size_t slash = path.find('\\');
        std::string_view part = path.substr(0, slash);
        if (part.empty() || part.size() > kMaxKeyNameLength || !IsStorableName(part)) {
            return false;
        }
        components.emplace_back(part);
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

bool ParseRegText(std::string_view text, std::vector<CRegSection>& sections, std::string& error)
{
    sections.clear();
    // A UTF-8 byte order mark at the start is skipped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    size_t lineNumber = 0;
    bool headerSeen = false;
    // Hands out one line at a time, LF or CRLF ended, counting lines for the error messages;
    // continued hex values call it too.
    auto nextLine = [&](std::string_view& line) {
        if (text.empty()) {
            return false;
        }
        size_t end = text.find('\n');
        line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        ++lineNumber;
        return true;
    };
    std::string_view line;
    while (nextLine(line)) {
        std::string_view trimmed = TrimBlanks(line);
        // Blank lines may come before the header; the first other line must be one of the two
        // headers.
        if (!headerSeen) {
            if (trimmed.empty()) {
                continue;
            }
            if (trimmed != kHeader5 && trimmed != kHeader4) {
                error = LinePrefix(lineNumber) + "not a registry file (the first line must be \"" +
                        std::string(kHeader5) + "\")";
                return false;
            }
            headerSeen = true;
            continue;
        }
        if (trimmed.empty() || trimmed.front() == ';') {
            continue;
        }
        if (trimmed.front() == '[') {
            // The closing bracket must be the last character; rfind lets brackets appear inside a
            // key name, while "[A]x" is rejected.
            size_t close = trimmed.rfind(']');
            if (close == std::string_view::npos || close != trimmed.size() - 1) {
                error = LinePrefix(lineNumber) + "key line without a closing ']'";
                return false;
            }
            CRegSection section;
            section.path = std::string(trimmed.substr(1, close - 1));
            section.line = lineNumber;
            if (section.path.empty() || section.path.front() == '-') {
                error = LinePrefix(lineNumber) +
                        (section.path.empty() ? "empty key name" : "key deletion entries are not supported");
                return false;
            }
            sections.push_back(std::move(section));
            continue;
        }
        if (sections.empty()) {
            error = LinePrefix(lineNumber) + "value outside of a key section";
            return false;
        }
        // Kept because joining continued hex lines advances lineNumber; errors about the value
        // cite its first line, and an unexpected end of file cites the last one read.
        size_t valueLine = lineNumber;
        CRegValue value;
        std::string_view rest = trimmed;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (rest.front() == '"') {
            if (!ParseQuoted(rest, value.name, error)) {
                error = LinePrefix(valueLine) + error;
                return false;
            }
            if (value.name.empty()) {
                error = LinePrefix(valueLine) + "empty value name (write the default value as @=)";
                return false;
            }
        } else {
            error = LinePrefix(valueLine) + "expected a [key], a \"name\"= or @= line";
            return false;
        }
        rest = TrimBlanks(rest);
        if (rest.empty() || rest.front() != '=') {
            error = LinePrefix(valueLine) + "'=' expected after the value name";
            return false;
        }
        rest.remove_prefix(1);
        rest = TrimBlanks(rest);
        // Hex data may continue over several lines, each but the last ending in a backslash.
        std::string joined;
        // Only data starting with h or H is joined over lines, so a quoted string ending in a
        // backslash is not; "hex:01,\" followed by "  02" becomes "hex:01,02".
        if (!rest.empty() && (rest.front() == 'h' || rest.front() == 'H')) {
            joined = std::string(rest);
            while (!joined.empty() && joined.back() == '\\') {
                joined.pop_back();
                std::string_view more;
                if (!nextLine(more)) {
                    error = LinePrefix(lineNumber) + "the file ends inside a continued value";
                    return false;
                }
                joined += TrimBlanks(more);
            }
            rest = joined;
        }
        if (!ParseValueData(rest, value, error)) {
            error = LinePrefix(valueLine) + error;
            return false;
        }
        // The name length is checked only after its data has parsed.
        if (value.name.size() > kMaxValueNameLength) {
            error = LinePrefix(valueLine) + "value name too long";
            return false;
        }
        sections.back().values.push_back(std::move(value));
    }
    if (!headerSeen) {
        error = "not a registry file (empty)";
        return false;
    }
    return true;
}

// An empty rootPath takes the first section's path as the base. Each section must be the base or
// lie below it after a backslash, compared case-insensitively; with base "R", "[R\A\B]" creates A
// and B as needed, while "[RX]" and "[R\]" are rejected.
bool BuildTree(const std::vector<CRegSection>& sections, std::string_view rootPath, CRegNode& root,
               std::string& error)
{
    std::string base(rootPath.empty() && !sections.empty() ? std::string_view(sections.front().path)
                                                           : rootPath);
    if (base.empty()) {
        error = "no key in the file";
        return false;
    }
    for (const CRegSection& section : sections) {
        std::string_view path = section.path;
        std::string_view relative;
        if (NamesEqual(path, base)) {
            relative = {};
        } else if (path.size() > base.size() + 1 && path[base.size()] == '\\' &&
                   NamesEqual(path.substr(0, base.size()), base)) {
            relative = path.substr(base.size() + 1);
        } else {
            error = LinePrefix(section.line) + "key [" + section.path + "] is not below " + base;
            return false;
        }
        std::vector<std::string> components;
        // A trailing backslash is refused here because SplitKeyPath would drop it silently.
        if (!relative.empty() && (relative.back() == '\\' || !SplitKeyPath(relative, components))) {
            error = LinePrefix(section.line) + "bad key path [" + section.path +
                    "] (empty or over-long name component)";
            return false;
        }
        CRegNode* node = &root;
        for (const std::string& component : components) {
            // Keys missing on the way are created with the spelling first seen; a repeated section
            // reaches the same node and adds to its values.
            auto [it, inserted] = node->subKeys.try_emplace(FoldName(component));
            if (inserted) {
                it->second = std::make_unique<CRegNode>();
                it->second->name = component;
            }
            node = it->second.get();
        }
        for (const CRegValue& value : section.values) {
            // Values with the same name in any case are an error, including across two sections of
            // the same key.
            if (node->FindValue(value.name) != nullptr) {
                error = LinePrefix(section.line) + "value " +
                        (value.name.empty() ? std::string("@") : "\"" + value.name + "\"") + " of key [" +
                        section.path + "] is given twice";
                return false;
            }
            node->values.push_back(value);
        }
    }
    return true;
}

std::string WriteRegText(const CRegNode& root, std::string_view rootPath)
{
    // The header, a blank line, then the root's section named by rootPath and those of all keys
    // below it.
    std::string out(kHeader5);
    out += "\n\n";
    AppendSection(out, root, std::string(rootPath));
    return out;
}

} // namespace platform::registry
