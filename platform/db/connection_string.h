// Connection strings: the OLE DB form of the SQL Server provider and its translation to the
// FreeTDS ODBC driver, and the quoting rules of both forms.
//
// OLE DB form: "key=value;key=value". A value may be enclosed in double or single quotes, the
// enclosing quote doubled inside; an unquoted value runs to the next ';' and loses surrounding
// blanks; "==" in a key stands for one '='. Keys ignore case.
//
// ODBC form: the same pairs, where a value holding ';', '{', '}', '=' or surrounding blanks is
// enclosed in braces with every '}' doubled.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform::db {

using ConnectionPairs = std::vector<std::pair<std::string, std::string>>;

// Splits an OLE DB connection string; false (pairs undefined) for an unterminated quote or text
// after a closing quote.
bool ParseOleDbConnectionString(const std::string& text, ConnectionPairs& pairs);

// The value as it must stand after "key=" in an OLE DB string so that it reads back unchanged:
// as it is when it holds no ';', quote, or surrounding blank, else in double quotes.
std::string QuoteOleDbValue(const std::string& value);

// The value as it must stand after "key=" in an ODBC string so that it reads back unchanged.
std::string QuoteOdbcValue(const std::string& value);

// True for a string naming the SQL Server OLE DB provider ("Provider=SQLOLEDB", any case).
bool IsSqlServerOleDbString(const std::string& text);

// The FreeTDS ODBC string of an SQL Server OLE DB string: "Data Source" (host, or host,port) gives
// SERVER and PORT, "Initial Catalog" DATABASE, "User ID" UID, "Password" PWD; the provider and
// network-library items are dropped. driver is the DRIVER value (a library path or a driver name).
// False when the string cannot be parsed.
bool TranslateToFreeTds(const std::string& oleDbText, const std::string& driver, std::string& odbcText);

// The ODBC string to connect with: an SQL Server OLE DB string translated for FreeTDS (the driver
// library when it is installed, else the registered name "FreeTDS"), any other string as it is.
// False when an OLE DB string cannot be parsed.
bool ToOdbcConnectionString(const std::string& text, std::string& odbcText);

// The full path of an installed ODBC driver library ("libtdsodbc.so"), searched in the system's
// ODBC driver folders; empty when it is not installed.
std::string FindOdbcDriverLibrary(const std::string& fileName);

} // namespace platform::db
