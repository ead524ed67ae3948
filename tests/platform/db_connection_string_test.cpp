/*
 * Tests cover splitting OLE DB connection strings into ordered key/value pairs, quoting values for
 * OLE DB and for ODBC, and mapping SQLOLEDB strings to FreeTDS ODBC strings.
 * ParseOleDbConnectionString fills ConnectionPairs and returns false on malformed quoting. Each
 * quoted value must parse back to itself. TranslateToFreeTds and ToOdbcConnectionString rewrite an
 * SQLOLEDB string as a DRIVER= string and pass other strings through unchanged.
 */
#include "platform/db/connection_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::db::ConnectionPairs;

TEST(DbConnectionString, ParsesOleDbPairsWithQuotesAndBlanks)
{
    struct Case {
        const char* text;
        ConnectionPairs pairs;
    };
    // Blanks around keys and values are trimmed, empty segments are skipped, and "c=" gives an
    // empty value. A doubled quote inside quotes becomes one quote, and ';' inside quotes is data.
    // "==" in a key stands for '=', so "a==b=c" gives key "a=b". A segment without '=' is dropped.
    const Case cases[] = {
        {"Provider=SQLOLEDB;Data Source=127.0.0.1,2025",
         {{"Provider", "SQLOLEDB"}, {"Data Source", "127.0.0.1,2025"}}},
        {" a = b ; ;c=", {{"a", "b"}, {"c", ""}}},
        {"Password=\"x;y\"\"z\";User ID=u", {{"Password", "x;y\"z"}, {"User ID", "u"}}},
        {"Password='it''s';x=1", {{"Password", "it's"}, {"x", "1"}}},
        {"a==b=c", {{"a=b", "c"}}},
        {"lonely;k=v", {{"k", "v"}}},
    };
    for (const Case& c : cases) {
        ConnectionPairs pairs;
        ASSERT_TRUE(platform::db::ParseOleDbConnectionString(c.text, pairs)) << c.text;
        EXPECT_EQ(pairs, c.pairs) << c.text;
    }
    ConnectionPairs pairs;
    // Both an unterminated quote and text after a closing quote are rejected.
    EXPECT_FALSE(platform::db::ParseOleDbConnectionString("Password=\"open", pairs));
    EXPECT_FALSE(platform::db::ParseOleDbConnectionString("Password=\"a\"b;x=1", pairs));
}

// Whatever a value holds, quoting it and reading the string back gives the value, and no other
// attribute appears.
TEST(DbConnectionString, QuotedValuesReadBackUnchanged)
{
    const std::string values[] = {"p71w8!hz$q", "a;Database=master", "x\"y",        "it's", " padded ",
                                  "",           "{braces}",          "semi;\"both'"};
    for (const std::string& value : values) {
        ConnectionPairs pairs;
        std::string text = "Password=" + platform::db::QuoteOleDbValue(value) + ";User ID=u";
        ASSERT_TRUE(platform::db::ParseOleDbConnectionString(text, pairs)) << text;
        // Exactly two pairs means the quoted value added no attribute of its own.
        ASSERT_EQ(pairs.size(), 2u) << text;
        EXPECT_EQ(pairs[0].second, value) << text;
    }
    EXPECT_EQ(platform::db::QuoteOleDbValue("p71w8!hz$q"), "p71w8!hz$q");
    EXPECT_EQ(platform::db::QuoteOdbcValue("p71w8!hz$q"), "p71w8!hz$q");
    // ODBC values with ';', '=' or '}' are wrapped in braces, and any '}' inside is doubled:
    // "a}b;" becomes "{a}}b;}".
    EXPECT_EQ(platform::db::QuoteOdbcValue("a;b"), "{a;b}");
    EXPECT_EQ(platform::db::QuoteOdbcValue("a}b;"), "{a}}b;}");
    EXPECT_EQ(platform::db::QuoteOdbcValue("x=y"), "{x=y}");
}

TEST(DbConnectionString, TranslatesTheSqlServerProviderForFreeTds)
{
    struct Case {
        const char* oleDb;
        const char* odbc;
    };
    // "host,port" in Data Source splits into SERVER and PORT. Initial Catalog becomes DATABASE,
    // User ID becomes UID and Password becomes PWD, while Provider and Network Library are
    // dropped. A braced PWD keeps "DATABASE=master" inside the password.
    const Case cases[] = {
        {"PROVIDER=SQLOLEDB;Network Library=DBMSSOCN;Data Source=127.0.0.1,2025;Initial Catalog=NOVIK-DVR;"
         "User ID=novik;Password=p71w8!hz$q",
         "DRIVER=FreeTDS;SERVER=127.0.0.1;PORT=2025;DATABASE=NOVIK-DVR;UID=novik;PWD=p71w8!hz$q"},
        {"Provider=SQLOLEDB;Data Source=dbhost;Initial Catalog=NOVIK-VA;User "
         "ID=va;Password=\"a;DATABASE=master\"",
         "DRIVER=FreeTDS;SERVER=dbhost;DATABASE=NOVIK-VA;UID=va;PWD={a;DATABASE=master}"},
        {"Provider=SQLOLEDB;Data Source=127.0.0.1,2025;User ID=audit;Password=\"x}y\"",
         "DRIVER=FreeTDS;SERVER=127.0.0.1;PORT=2025;UID=audit;PWD={x}}y}"},
    };
    for (const Case& c : cases) {
        std::string odbc;
        ASSERT_TRUE(platform::db::TranslateToFreeTds(c.oleDb, "FreeTDS", odbc)) << c.oleDb;
        EXPECT_EQ(odbc, c.odbc);
    }
    std::string odbc;
    // The second argument becomes the DRIVER value, as a name or a library path; with only
    // Provider given, DRIVER is all that remains.
    EXPECT_TRUE(platform::db::TranslateToFreeTds("Provider=SQLOLEDB", "/usr/lib/odbc/libtdsodbc.so", odbc));
    EXPECT_EQ(odbc, "DRIVER=/usr/lib/odbc/libtdsodbc.so");
}

TEST(DbConnectionString, PassesOtherOdbcStringsThrough)
{
    const char* const passed[] = {"DSN=recorder;UID=a;PWD=b", "DRIVER={SQLite3};Database=/tmp/x.db",
                                  "Provider=MSDASQL;DSN=x"};
    for (const char* text : passed) {
        EXPECT_FALSE(platform::db::IsSqlServerOleDbString(text)) << text;
        std::string odbc;
        ASSERT_TRUE(platform::db::ToOdbcConnectionString(text, odbc));
        EXPECT_EQ(odbc, text);
    }
    // The provider name is matched without regard to case.
    EXPECT_TRUE(platform::db::IsSqlServerOleDbString("provider=sqloledb;Data Source=x"));
    std::string odbc;
    ASSERT_TRUE(platform::db::ToOdbcConnectionString("PROVIDER=SQLOLEDB;Data Source=h,1;Password=p", odbc));
    EXPECT_NE(odbc.find(";SERVER=h;PORT=1;PWD=p"), std::string::npos) << odbc;
    EXPECT_EQ(odbc.rfind("DRIVER=", 0), 0u) << odbc;
    EXPECT_EQ(odbc.find("PROVIDER"), std::string::npos) << odbc;
}

} // namespace
