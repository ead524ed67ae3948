/*
 * Builds the connection strings of the four databases from fixed templates. Each public getter
 * hands its settings record to BuildConnectionString, which picks the password: the template's
 * user name, or the registry value with the built-in fallback. FillConnectionString then puts the
 * loopback address and the registry's SQL Server port in place of the data-source marker, and the
 * quoted password in place of the password marker. Every call reads the registry again; nothing is
 * cached.
 */
#include "link/db_connection_strings.h"

#include "core/settings_key.h"
#include "platform/db/connection_string.h"

#include <cstring>
#include <string>

namespace {

// The recorder root key of the first key-path table.
constexpr int kRecorderRootKeyId = 0;

// One database: its template, the registry value that holds its password, and the password used
// when that value is missing.
struct DatabaseSettings {
    LPCSTR connectionTemplate;
    LPCSTR passwordValue;   // the registry value of the enciphered password
    LPCSTR builtInPassword; // the password when that value is missing
};

constexpr DatabaseSettings kRecorderDatabase = {
    "PROVIDER=SQLOLEDB;Network Library=DBMSSOCN;Data Source=[XXX];Initial Catalog=NOVIK-DVR;User ID=novik;"
    "Password=[YYY]",
    "DBPasswordNovik", "p71w8!hz$q"};
constexpr DatabaseSettings kPosDatabaseSettings = {
    "PROVIDER=SQLOLEDB;Network Library=DBMSSOCN;Data Source=[XXX];Initial Catalog=NOVIK-POS;User ID=zpos;"
    "Password=[YYY]",
    "DBPasswordZPOS", "48t$ub927@"};
constexpr DatabaseSettings kAuditDatabaseSettings = {
    "PROVIDER=SQLOLEDB;Network Library=DBMSSOCN;Data Source=[XXX];Initial Catalog=NOVIK-Audit;User ID=audit;"
    "Password=[YYY]",
    "DBPasswordAudit", "m8!5kswqn#"};
constexpr DatabaseSettings kVideoAnalyticsDatabaseSettings = {
    "PROVIDER=SQLOLEDB;Network Library=DBMSSOCN;Data Source=[XXX];Initial Catalog=NOVIK-VA;User ID=va;"
    "Password=[YYY]",
    "DBPasswordVA", "3$jfh82cwx"};

// The word after "User ID=" up to the next ';'.
CString UserNameOf(LPCSTR connectionTemplate)
{
    static constexpr char kUserItem[] = "User ID=";
    const char* start = std::strstr(connectionTemplate, kUserItem);
    if (start == nullptr) {
        return CString();
    }
    // Steps past the item name itself; sizeof counts the terminating zero, hence the minus one.
    // For "User ID=va;Password=[YYY]" start then points at "va" and end at the ';', giving "va".
    start += sizeof(kUserItem) - 1;
    const char* end = std::strchr(start, ';');
    // Without a following ';' the rest of the template is the name; a template without the item
    // gives an empty name, and so an empty password.
    return end != nullptr ? CString(start, static_cast<int>(end - start)) : CString(start);
}

CString BuildConnectionString(const DatabaseSettings& settings, BOOL passwordFromUserName)
{
    CString password;
    if (passwordFromUserName) {
        password = UserNameOf(settings.connectionTemplate);
    } else {
        // The built-in password of the settings record is what comes back when the registry value
        // is missing.
        CSettingsKey root(kRecorderRootKeyId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        password = root.ReadEncryptedString(settings.passwordValue, settings.builtInPassword);
    }
    return FillConnectionString(settings.connectionTemplate, password);
}

} // namespace

CString GetRecorderDBConnectionString(BOOL passwordFromUserName)
{
    return BuildConnectionString(kRecorderDatabase, passwordFromUserName);
}

CString GetPOSDBConnectionString(BOOL passwordFromUserName)
{
    return BuildConnectionString(kPosDatabaseSettings, passwordFromUserName);
}

CString GetAuditDBConnectionString(BOOL passwordFromUserName)
{
    return BuildConnectionString(kAuditDatabaseSettings, passwordFromUserName);
}

CString GetVADBConnectionString(BOOL passwordFromUserName)
{
    return BuildConnectionString(kVideoAnalyticsDatabaseSettings, passwordFromUserName);
}

CString GetDBConnectionString(int databaseKind, BOOL passwordFromUserName)
{
    switch (databaseKind) {
    case kPosDatabase:
        return GetPOSDBConnectionString(passwordFromUserName);
    case kAuditDatabase:
        return GetAuditDBConnectionString(passwordFromUserName);
    case kVideoAnalyticsDatabase:
        return GetVADBConnectionString(passwordFromUserName);
    // Any kind not listed above, including 0 and negative values, falls to the recorder database.
    default:
        return GetRecorderDBConnectionString(passwordFromUserName);
    }
}

CString GetSQLServerPort()
{
    CSettingsKey key(kRecorderRootKeyId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    key.OpenPath(kSqlServerPortKeyPath, nullptr, 0, KEY_QUERY_VALUE);
    CString port = key.ReadString(kSqlServerPortValue, kDefaultSqlServerPort);
    if (port.IsEmpty()) {
        port = kDefaultSqlServerPort;
    }
    return port;
}

CString FillConnectionString(LPCSTR connectionTemplate, LPCSTR password)
{
    CString dataSource = "127.0.0.1,";
    dataSource += GetSQLServerPort();
    // Quoted before substitution, so a ';' or quote in the password cannot end the attribute
    // early; a null password counts as empty.
    const std::string quoted = platform::db::QuoteOleDbValue(password != nullptr ? password : "");
    CString text(connectionTemplate != nullptr ? connectionTemplate : "");
    // Replace changes every occurrence, so a template may carry either marker more than once.
    text.Replace("[XXX]", dataSource);
    text.Replace("[YYY]", quoted.c_str());
    return text;
}

void EscapeSQLQuotes(CString& text)
{
    // For example it's becomes it''s, which SQL reads back as one quote inside a literal.
    text.Replace("'", "''");
}
