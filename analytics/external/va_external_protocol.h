// The messages of the external-analytics link: an outside analytics client drives the external
// rules of the recorder over TCP.
//
// Every message in both directions is one framed command message (link/command_message.h), its
// text a record set whose first row names the columns. A request's first data row carries
//   "Command"    "ExternalAlarm" (exactly; any other request is dropped without an answer)
//   "Operation"  "AlarmEvent", "VideoMeta", "CustomText" or "RuleSettings" (exactly)
//   "RuleID"     the rule ID as "%d" text ("5", never "05" or " 5")
//   "Channel"    optional: the channel as "%d" text. Without it the request goes to the rule of
//                that ID when exactly one channel has one.
// and the operation's columns:
//   "AlarmEvent"    first row: flags "Alarmed", "Silent"; texts "Description", "Details"
//   "VideoMeta",    one row per object: text "ObjectID"; integers "Left", "Top", "Right",
//   "RuleSettings"  "Bottom", "ScaleWidth", "ScaleHeight", "ObjectClass"; text "Trail" of points
//                   "x,y" separated by ";" (a token without "," is the point (0, token))
//   "CustomText"    first row: flag "ClearAll"; every row: texts "Key", "Value" (an empty value
//                   removes the key)
// A missing column reads as 0, false or empty; a "VideoMeta" or "RuleSettings" row without any
// of the object columns describes no object, so that a request of the common columns alone empties
// the list. Every "ExternalAlarm" request is answered with the
// message of command 133, whose one column "Command" holds "ExternalAlarm", whether or not a rule
// took it.
//
// What one request may carry is bounded: its text (and, compressed, its packed and inflated
// sizes) by kMaxExternalMessageLength, the grid of cells its text asks the parser for by the text's
// size (one cell per byte and kExternalRequestCellSlack more: a row that names every column costs a
// byte per cell), the object rows and text rows applied by the rule's limits
// (CVAExternalRule::kMaxObjects, kMaxCustomTexts) and the points of a trail by kMaxTrailPoints.
// Rows and points beyond are ignored; a request beyond the other bounds ends the connection.
#pragma once

#include "analytics/external/va_external_rule.h"
#include "core/text_record_set.h"
#include "link/command_message.h"
#include "platform/mfc/cstring.h"

inline constexpr char kExternalAlarmCommand[] = "ExternalAlarm";
inline constexpr LONGLONG kMaxExternalMessageLength = 1024 * 1024;
inline constexpr unsigned long long kExternalRequestCellSlack = 4096;

// Appends the points of a "Trail" text to the object, up to the rule's point limit.
void AddExternalTrail(CExternalObject& object, const CString& trail);

// Where a request goes: its operation, rule ID and (when it has the column) channel.
struct ExternalRequestTarget {
    CString operation;
    CString ruleId;
    CString channel;
    BOOL hasChannel = FALSE;
};
// Reads the target of an "ExternalAlarm" request from its first row; false (nothing read) for a
// request of any other command, which is dropped without an answer.
BOOL ReadExternalRequestTarget(CTextRecordSet& recordSet, ExternalRequestTarget& target);

// The operations, each reading the record set from its current row on.
void HandleAlarmEvent(CTextRecordSet& recordSet, CVAExternalRule& rule);
void HandleVideoMeta(CTextRecordSet& recordSet, CVAExternalRule& rule);
void HandleRuleSettings(CTextRecordSet& recordSet, CVAExternalRule& rule);
void HandleCustomText(CTextRecordSet& recordSet, CVAExternalRule& rule);
// The operation named by the text applied to the rule; false for an unknown operation.
BOOL ApplyExternalOperation(const CString& operation, CTextRecordSet& recordSet, CVAExternalRule& rule);

// Receives one framed request from the source as ReadCommandMessage does, refusing (false) a
// text, packed block or inflated text longer than kMaxExternalMessageLength before it is received
// or allocated, and a text (plain, deciphered or inflated) whose grid of cells would exceed its
// length and kExternalRequestCellSlack before the grid is made.
BOOL ReadExternalRequest(CMessageByteSource& source, CTextRecordSet& recordSet);

// The answer to every "ExternalAlarm" request.
void MakeExternalAnswer(CCommandMessage& answer);
