/*
 * Checks the OLE DB connection strings built for each database from the registry. The data source
 * is the loopback address with the registry's port or a default. Each kind has its own catalog,
 * user and password value name. The password is deciphered from the registry, falls back to a
 * built-in one when missing, or is the user name on request. It also checks that any password
 * stays one attribute in both the OLE DB form and its FreeTDS ODBC translation, and that single
 * quotes are doubled for SQL literals.
 */
#include "link/db_connection_strings.h"

#include "core/settings_key.h"
#include "platform/db/connection_string.h"
#include "tests/link/database_test_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::db::ConnectionPairs;

class DbConnectionStrings : public reelo::test::DatabaseTest {
protected:
    // Writes the port value under the SQL Server port key. A fatal assertion in this static helper
    // only returns from the helper, not from the test.
    static void SetPort(const char* port)
    {
        CSettingsKey key(0);
        ASSERT_TRUE(key.OpenPath(kSqlServerPortKeyPath, nullptr, 0, KEY_ALL_ACCESS));
        ASSERT_EQ(key.WriteString(kSqlServerPortValue, port), ERROR_SUCCESS);
    }

    // Parses the whole string and returns the first value whose name matches exactly. "<missing>"
    // stands for an absent key, so a comparison with it fails visibly.
    static std::string ValueOf(const CString& text, const char* key)
    {
        ConnectionPairs pairs;
        EXPECT_TRUE(platform::db::ParseOleDbConnectionString(text.ToStdString(), pairs)) << text.GetString();
        for (const auto& [name, value] : pairs) {
            if (name == key) {
                return value;
            }
        }
        return "<missing>";
    }
};

TEST_F(DbConnectionStrings, DataSourceIsTheLoopbackAndTheRegistryPort)
{
    struct Case {
        const char* port; // null: value missing
        const char* dataSource;
    };
    const Case cases[] = {{nullptr, "127.0.0.1,2025"}, {"", "127.0.0.1,2025"}, {"1433", "127.0.0.1,1433"}};
    for (const Case& c : cases) {
        if (c.port != nullptr) {
            SetPort(c.port);
        }
        EXPECT_EQ(std::string(GetSQLServerPort().GetString()), std::string(c.dataSource).substr(10));
        EXPECT_EQ(ValueOf(GetRecorderDBConnectionString(TRUE), "Data Source"), c.dataSource);
    }
}

TEST_F(DbConnectionStrings, EachDatabaseHasItsCatalogUserAndPassword)
{
    struct Case {
        int kind;
        CString (*function)(BOOL);
        const char* catalog;
        const char* user;
        const char* valueName;
        const char* builtIn;
    };
    const Case cases[] = {
        {0, &GetRecorderDBConnectionString, "NOVIK-DVR", "novik", "DBPasswordNovik", "p71w8!hz$q"},
        {kPosDatabase, &GetPOSDBConnectionString, "NOVIK-POS", "zpos", "DBPasswordZPOS", "48t$ub927@"},
        {kAuditDatabase, &GetAuditDBConnectionString, "NOVIK-Audit", "audit", "DBPasswordAudit",
         "m8!5kswqn#"},
        {kVideoAnalyticsDatabase, &GetVADBConnectionString, "NOVIK-VA", "va", "DBPasswordVA", "3$jfh82cwx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalog);
        // FALSE asks for the real password, and the text must match the generic builder called
        // with the kind's number.
        CString missing = c.function(FALSE);
        EXPECT_EQ(missing, GetDBConnectionString(c.kind, FALSE));
        EXPECT_EQ(ValueOf(missing, "PROVIDER"), "SQLOLEDB");
        EXPECT_EQ(ValueOf(missing, "Network Library"), "DBMSSOCN");
        EXPECT_EQ(ValueOf(missing, "Initial Catalog"), c.catalog);
        EXPECT_EQ(ValueOf(missing, "User ID"), c.user);
        EXPECT_EQ(ValueOf(missing, "Password"), c.builtIn) << "built-in password when the value is missing";
        // TRUE puts the user name in the password field, whatever the registry holds.
        EXPECT_EQ(ValueOf(c.function(TRUE), "Password"), c.user) << "the user name on request";

        CSettingsKey root(0);
        // The password is stored enciphered, and the builder must decipher it into the string.
        ASSERT_EQ(root.WriteEncryptedString(c.valueName, "Secret1"), ERROR_SUCCESS);
        EXPECT_EQ(ValueOf(c.function(FALSE), "Password"), "Secret1") << "the registry's deciphered password";
        EXPECT_EQ(ValueOf(c.function(TRUE), "Password"), c.user);
    }
    // An unknown kind number falls back to the recorder's string.
    EXPECT_EQ(GetDBConnectionString(77, TRUE), GetRecorderDBConnectionString(TRUE));
}

// Whatever the password holds, it stays one attribute, in the provider's form and in the driver's.
TEST_F(DbConnectionStrings, PasswordCannotAddAttributes)
{
    // Each password carries separators, quotes, braces or spaces that would split or reshape an
    // unquoted attribute list.
    const char* const passwords[] = {"x;Initial Catalog=master", "a\"b;c", "it's;", " spaced ", "p}w;{"};
    for (const char* password : passwords) {
        CSettingsKey root(0);
        ASSERT_EQ(root.WriteEncryptedString("DBPasswordVA", password), ERROR_SUCCESS);
        CString text = GetVADBConnectionString(FALSE);
        ConnectionPairs pairs;
        ASSERT_TRUE(platform::db::ParseOleDbConnectionString(text.ToStdString(), pairs)) << text.GetString();
        // Six pairs: provider, network library, data source, catalog, user and password, with none
        // added by the password.
        EXPECT_EQ(pairs.size(), 6u) << text.GetString();
        EXPECT_EQ(ValueOf(text, "Password"), password);
        EXPECT_EQ(ValueOf(text, "Initial Catalog"), "NOVIK-VA");

        std::string odbc;
        // The ODBC form must carry the password through QuoteOdbcValue, last, after UID.
        ASSERT_TRUE(platform::db::TranslateToFreeTds(text.ToStdString(), "FreeTDS", odbc));
        EXPECT_EQ(odbc, "DRIVER=FreeTDS;SERVER=127.0.0.1;PORT=2025;DATABASE=NOVIK-VA;UID=va;PWD=" +
                            platform::db::QuoteOdbcValue(password));
    }
    // Every [XXX] becomes the data source and [YYY] becomes the password, and a password holding a
    // semicolon is wrapped in double quotes.
    EXPECT_EQ(FillConnectionString("Password=[YYY];Data Source=[XXX];Again=[XXX]", "a;b"),
              CString("Password=\"a;b\";Data Source=127.0.0.1,2025;Again=127.0.0.1,2025"));
}

TEST_F(DbConnectionStrings, TheRecorderStringTranslatesForFreeTds)
{
    SetPort("1433");
    std::string odbc;
    // The driver path is passed through as DRIVER, and the registry port 1433 becomes its own PORT
    // attribute.
    ASSERT_TRUE(platform::db::TranslateToFreeTds(GetRecorderDBConnectionString(FALSE).ToStdString(),
                                                 "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", odbc));
    EXPECT_EQ(odbc, "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so;SERVER=127.0.0.1;PORT=1433;"
                    "DATABASE=NOVIK-DVR;UID=novik;PWD=p71w8!hz$q");
}

TEST(EscapeSQLQuotes, DoublesEverySingleQuote)
{
    // Each single quote becomes two. Empty and quote-only inputs cover the edges.
    const std::pair<const char*, const char*> cases[] = {
        {"O'Brien", "O''Brien"}, {"plain", "plain"},  {"", ""}, {"'", "''"},
        {"''", "''''"},          {"a'b'c", "a''b''c"}};
    for (const auto& [text, quoted] : cases) {
        CString value(text);
        EscapeSQLQuotes(value);
        EXPECT_EQ(value, CString(quoted)) << text;
    }
}

} // namespace
