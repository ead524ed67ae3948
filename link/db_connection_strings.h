// The connection strings of the four recorder databases, and the quoting of SQL text literals.
//
// Each database has a template in the SQL Server OLE DB provider's form with "[XXX]" for the data
// source and "[YYY]" for the password. The data source is the local machine's loopback address and
// the SQL Server port of the registry ("TcpPort", default 2025). The password is the registry's
// enciphered value of the database, or the database's built-in default password when the value is
// missing, or (on request) the user name itself. A password is put in quoted by the provider's
// rules when it holds ';', a quote or surrounding blanks, so that it can never add attributes.
//
// SQL text: outside text (names, descriptions, anything an operator or a device supplies) goes
// into statements as parameters (CDBConnection::Execute with parameters); EscapeSQLQuotes is for
// the literals the code builds itself.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

// The registry value of the SQL Server port and its key under HKEY_LOCAL_MACHINE.
inline constexpr char kSqlServerPortKeyPath[] =
    "SOFTWARE\\Microsoft\\Microsoft SQL Server\\NOVIK\\MSSQLServer\\SuperSocketNetLib\\Tcp";
inline constexpr char kSqlServerPortValue[] = "TcpPort";
inline constexpr char kDefaultSqlServerPort[] = "2025";

// Database kinds of CDBConnection; any other kind is the recorder database.
inline constexpr int kPosDatabase = 1;
inline constexpr int kAuditDatabase = 2;
inline constexpr int kVideoAnalyticsDatabase = 3;

// The filled template of each database. passwordFromUserName: the password is the template's user
// name, else the registry's (deciphered) or the built-in one.
CString GetRecorderDBConnectionString(BOOL passwordFromUserName);
CString GetPOSDBConnectionString(BOOL passwordFromUserName);
CString GetAuditDBConnectionString(BOOL passwordFromUserName);
CString GetVADBConnectionString(BOOL passwordFromUserName);

// The connection string of a database kind (1 point of sale, 2 audit, 3 video analytics, any
// other the recorder database).
CString GetDBConnectionString(int databaseKind, BOOL passwordFromUserName);

// "TcpPort" of the SQL Server key, or "2025" when it is missing or empty.
CString GetSQLServerPort();

// The template with every "[XXX]" replaced by "127.0.0.1,<port>" and every "[YYY]" by the
// password, quoted when it needs to be.
CString FillConnectionString(LPCSTR connectionTemplate, LPCSTR password);

// Doubles every single quote of the text in place, for use inside an SQL string literal.
void EscapeSQLQuotes(CString& text);
