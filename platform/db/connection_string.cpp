/*
 * Parses OLE DB "key=value" connection strings into ordered pairs, quotes values for the OLE DB
 * and ODBC forms, and turns an SQL Server provider string into a FreeTDS ODBC string.
 * ToOdbcConnectionString is the entry point: IsSqlServerOleDbString decides whether to translate,
 * FindOdbcDriverLibrary picks the DRIVER value, and TranslateToFreeTds parses the text again and
 * maps the keys it knows. The functions share no state, and each call parses its input afresh.
 */
#include "platform/db/connection_string.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace platform::db {

namespace {

// Only space, tab, CR and LF count as blanks, so other whitespace such as a vertical tab stays
// part of a key or value.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An empty or all-blank string gives an empty result.
std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Folds ASCII case through tolower on unsigned char. The strings are equal only when both end at
// the same index, so "Provider" matches neither "Provide" nor "Providers".
bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

// An empty value has no surrounding blank, so both quoting functions return it unquoted.
bool HasSurroundingBlank(const std::string& value)
{
    return !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
}

} // namespace

bool ParseOleDbConnectionString(const std::string& text, ConnectionPairs& pairs)
{
    // Cleared first, so after a failed parse the vector holds only the pairs read before the
    // failure.
    pairs.clear();
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Skips blanks and empty items, so ";; a=1" reads like "a=1".
        while (i < n && (IsBlank(text[i]) || text[i] == ';')) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string key;
        // The key ends at the first single '=' or at ';'. For "a==b=c" the key is "a=b" and the
        // value is "c".
        for (; i < n; ++i) {
            if (text[i] == '=') {
                if (i + 1 < n && text[i + 1] == '=') {
                    key += '=';
                    ++i;
                    continue;
                }
                break;
            }
            if (text[i] == ';') {
                break;
            }
            key += text[i];
        }
        // A bare item such as "Trusted;" is dropped. The ';' it stopped at is consumed by the skip
        // loop at the top.
        if (i >= n || text[i] != '=') {
            // A key without a value is ignored, as the provider ignores it.
            continue;
        }
        ++i;
        while (i < n && IsBlank(text[i])) {
            ++i;
        }
        std::string value;
        // The enclosing quote doubled inside stands for itself: 'it''s' gives it's. The other kind
        // of quote is literal.
        if (i < n && (text[i] == '"' || text[i] == '\'')) {
            const char quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed) {
                return false;
            }
            while (i < n && IsBlank(text[i])) {
                ++i;
            }
            // Only blanks may follow the closing quote before ';' or the end, so 'a'b fails the
            // whole parse.
            if (i < n && text[i] != ';') {
                return false;
            }
        } else {
            size_t start = i;
            while (i < n && text[i] != ';') {
                ++i;
            }
            // An unquoted value runs to the next ';', so a quote inside it, as in ab"c, is kept
            // literally.
            value = Trim(text.substr(start, i - start));
        }
        // Duplicate keys are all kept, in their order. Callers decide which one counts.
        pairs.emplace_back(Trim(key), value);
    }
    return true;
}

std::string QuoteOleDbValue(const std::string& value)
{
    // For example, a;b becomes "a;b" and say "hi" becomes "say ""hi""", which the parser's
    // doubled-quote rule reads back unchanged.
    if (value.find_first_of(";\"'") == std::string::npos && !HasSurroundingBlank(value)) {
        return value;
    }
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string QuoteOdbcValue(const std::string& value)
{
    // For example, p}w becomes {p}}w}. A '{' inside the braces is not doubled.
    if (value.find_first_of(";{}=") == std::string::npos && !HasSurroundingBlank(value)) {
        return value;
    }
    std::string quoted = "{";
    for (char c : value) {
        if (c == '}') {
            quoted += '}';
        }
        quoted += c;
    }
    quoted += '}';
    return quoted;
}

bool IsSqlServerOleDbString(const std::string& text)
{
    ConnectionPairs pairs;
    if (!ParseOleDbConnectionString(text, pairs)) {
        // An unparsable string that names the provider is still meant for it (and then fails).
        for (size_t i = 0; i + 8 <= text.size(); ++i) {
            if (EqualsIgnoringCase(text.substr(i, 8), "SQLOLEDB")) {
                return true;
            }
        }
        return false;
    }
    // The first Provider key decides. Any later Provider items are not looked at.
    for (const auto& [key, value] : pairs) {
        if (EqualsIgnoringCase(key, "Provider")) {
            return EqualsIgnoringCase(value, "SQLOLEDB") || EqualsIgnoringCase(value, "SQLOLEDB.1");
        }
    }
    return false;
}

bool TranslateToFreeTds(const std::string& oleDbText, const std::string& driver, std::string& odbcText)
{
    ConnectionPairs pairs;
    if (!ParseOleDbConnectionString(oleDbText, pairs)) {
        return false;
    }
    std::string server, port, database, user, password;
    bool hasUser = false, hasPassword = false;
    for (const auto& [key, value] : pairs) {
        // A later item for the same field overwrites an earlier one. The last comma splits host
        // and port: "db1,1433" gives SERVER db1 and PORT 1433, and a later "db2" without a comma
        // clears the port.
        if (EqualsIgnoringCase(key, "Data Source") || EqualsIgnoringCase(key, "Server") ||
            EqualsIgnoringCase(key, "Address") || EqualsIgnoringCase(key, "Addr")) {
            size_t comma = value.rfind(',');
            if (comma != std::string::npos) {
                server = Trim(value.substr(0, comma));
                port = Trim(value.substr(comma + 1));
            } else {
                server = value;
                port.clear();
            }
        } else if (EqualsIgnoringCase(key, "Initial Catalog") || EqualsIgnoringCase(key, "Database")) {
            database = value;
        } else if (EqualsIgnoringCase(key, "User ID") || EqualsIgnoringCase(key, "UID")) {
            user = value;
            hasUser = true;
        } else if (EqualsIgnoringCase(key, "Password") || EqualsIgnoringCase(key, "PWD")) {
            password = value;
            hasPassword = true;
        }
    }
    // DRIVER always comes first. Empty server, port and database are left out, but UID and PWD are
    // written whenever their key appeared, even with an empty value.
    odbcText = "DRIVER=" + QuoteOdbcValue(driver);
    if (!server.empty()) {
        odbcText += ";SERVER=" + QuoteOdbcValue(server);
    }
    if (!port.empty()) {
        odbcText += ";PORT=" + QuoteOdbcValue(port);
    }
    if (!database.empty()) {
        odbcText += ";DATABASE=" + QuoteOdbcValue(database);
    }
    if (hasUser) {
        odbcText += ";UID=" + QuoteOdbcValue(user);
    }
    if (hasPassword) {
        odbcText += ";PWD=" + QuoteOdbcValue(password);
    }
    return true;
}

bool ToOdbcConnectionString(const std::string& text, std::string& odbcText)
{
    if (!IsSqlServerOleDbString(text)) {
        odbcText = text;
        return true;
    }
    // Uses the full library path when the file exists, else the driver name registered with
    // unixODBC.
    std::string driver = FindOdbcDriverLibrary("libtdsodbc.so");
    if (driver.empty()) {
        driver = "FreeTDS";
    }
    return TranslateToFreeTds(text, driver, odbcText);
}

std::string FindOdbcDriverLibrary(const std::string& fileName)
{
    // Accepts only a bare file name. An empty name or one with a '/' returns empty without
    // touching the file system.
    if (fileName.empty() || fileName.find('/') != std::string::npos) {
        return {};
    }
    // The folders are searched in this order, architecture-specific ones first, and the first
    // regular file found wins.
    static const char* const kFolders[] = {
#if defined(__x86_64__)
        "/usr/lib/x86_64-linux-gnu/odbc",
        "/usr/lib/x86_64-linux-gnu",
#elif defined(__aarch64__)
        "/usr/lib/aarch64-linux-gnu/odbc",
        "/usr/lib/aarch64-linux-gnu",
#endif
        "/usr/lib64/odbc",
        "/usr/lib64",
        "/usr/lib/odbc",
        "/usr/lib",
        "/usr/local/lib/odbc",
        "/usr/local/lib",
    };
    for (const char* folder : kFolders) {
        std::filesystem::path path = std::filesystem::path(folder) / fileName;
        // The error_code overload makes an unreadable folder count as "not found" instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            return path.string();
        }
    }
    return {};
}

} // namespace platform::db
