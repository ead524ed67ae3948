#include "analytics/external/va_external_protocol.h"

#include "core/setting_cipher.h"
#include "core/string_tokenizer.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kFrameHeaderLength = 14;
constexpr char kEncipheredTag[] = "QRDB640";
constexpr size_t kEncipheredTagLength = sizeof kEncipheredTag - 1;

// An upper bound of the grid (rows x columns) that the record-set parser makes of a plain text:
// every row separator ends a row, the most fields of a row are its field separators and one.
unsigned long long CountGridCells(const char* text, size_t length)
{
    unsigned long long rows = 1;
    unsigned long long fields = 1;
    unsigned long long columns = 1;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == CTextRecordSet::kFieldSeparator) {
            ++fields;
        } else if (text[i] == CTextRecordSet::kRowSeparator) {
            columns = std::max(columns, fields);
            fields = 1;
            ++rows;
        }
    }
    return rows * std::max(columns, fields);
}

// The text the record-set parser reads of a received text: up to its first zero byte, deciphered
// when it is enciphered.
std::string ParsedText(const char* text, size_t length)
{
    length = strnlen(text, length);
    if (length >= kEncipheredTagLength && std::memcmp(text, kEncipheredTag, kEncipheredTagLength) == 0) {
        CSettingCipher cipher;
        const CString plain = cipher.Decrypt(std::string(text, length).c_str(), GetBuiltInCipherPassPhrase());
        return std::string(plain.GetString(), static_cast<size_t>(plain.GetLength()));
    }
    return std::string(text, length);
}

// Whether the grid of a plain text stays within one cell per byte of the text and
// kExternalRequestCellSlack cells more.
bool GridFitsText(const std::string& plain)
{
    return CountGridCells(plain.data(), plain.size()) <= plain.size() + kExternalRequestCellSlack;
}

// Holds the rule's objects lock for a batch of rows.
class ObjectsBatch {
public:
    explicit ObjectsBatch(CVAExternalRule& rule) : m_rule(rule) { m_rule.LockObjects(); }
    ~ObjectsBatch() { m_rule.UnlockObjects(); }
    ObjectsBatch(const ObjectsBatch&) = delete;
    ObjectsBatch& operator=(const ObjectsBatch&) = delete;

private:
    CVAExternalRule& m_rule;
};

// The leading decimal number of a text (as atol reads it), kept inside the int range; 0 for a
// text that does not start with one.
int LeadingNumber(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

CString Text(CTextRecordSet& recordSet, const char* column)
{
    CString value;
    recordSet.GetValueByName(column, value);
    return value;
}

int Integer(CTextRecordSet& recordSet, const char* column)
{
    return static_cast<int>(recordSet.GetLong(column, 0));
}

constexpr const char* kObjectColumns[] = {"ObjectID", "ObjectClass", "Left",        "Top",  "Right",
                                          "Bottom",   "ScaleWidth",  "ScaleHeight", "Trail"};

// A row that carries none of an object's columns (the common columns of a request without
// objects) describes no object.
bool HasObjectColumns(CTextRecordSet& recordSet)
{
    for (const char* column : kObjectColumns) {
        if (recordSet.GetValue(column, nullptr, 0) > 1) {
            return true;
        }
    }
    return false;
}

// One object per row, from the current row on, each added through add.
template <typename Add> void ReadObjectRows(CTextRecordSet& recordSet, Add add)
{
    for (int row = 0; !recordSet.IsEOF() && row < CVAExternalRule::kMaxObjects; ++row) {
        if (!HasObjectColumns(recordSet)) {
            recordSet.MoveNext();
            continue;
        }
        const RECT box = {Integer(recordSet, "Left"), Integer(recordSet, "Top"), Integer(recordSet, "Right"),
                          Integer(recordSet, "Bottom")};
        auto object = std::make_unique<CExternalObject>(
            Text(recordSet, "ObjectID"), Integer(recordSet, "ObjectClass"), box,
            Integer(recordSet, "ScaleWidth"), Integer(recordSet, "ScaleHeight"));
        AddExternalTrail(*object, Text(recordSet, "Trail"));
        add(std::move(object));
        recordSet.MoveNext();
    }
}

// A byte source that refuses what is larger than a request may be: the frame header's length,
// for a compressed request the stated packed and inflated sizes (read from the wrapper text
// before the packed block is asked for), and a text (the inflated one too) whose grid of cells
// would be out of proportion to its size.
class BoundedRequestSource : public CMessageByteSource {
public:
    explicit BoundedRequestSource(CMessageByteSource& source) : m_source(source) {}

    bool ReceiveExactly(BYTE* buffer, int count) override
    {
        if (count < 0 || count > kMaxExternalMessageLength) {
            return false;
        }
        switch (m_step++) {
        case 0:
            return ReceiveHeader(buffer, count);
        case 1:
            return ReceiveText(buffer, count);
        default:
            return ReceivePacked(buffer, count);
        }
    }

private:
    bool ReceiveHeader(BYTE* buffer, int count)
    {
        if (count != kFrameHeaderLength || !m_source.ReceiveExactly(buffer, count)) {
            return false;
        }
        MessageFrameHeader header;
        if (!ParseMessageFrameHeader(buffer, &header) || header.length > kMaxExternalMessageLength) {
            return false;
        }
        m_text.assign(reinterpret_cast<const char*>(buffer) + kFrameHeaderLength - header.textBytesInHeader,
                      static_cast<size_t>(header.textBytesInHeader));
        return true;
    }

    // The rest of the text; a compressed request's sizes are checked here.
    bool ReceiveText(BYTE* buffer, int count)
    {
        if (!m_source.ReceiveExactly(buffer, count)) {
            return false;
        }
        m_text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
        const std::string plain = ParsedText(m_text.data(), m_text.size());
        if (!GridFitsText(plain)) {
            return false;
        }
        if (plain.find("CompressedRequest") == std::string::npos) {
            return true;
        }
        CTextRecordSet wrapper;
        if (std::memchr(m_text.data(), 0, m_text.size()) != nullptr || !wrapper.SetText(m_text.c_str()) ||
            !wrapper.Parse()) {
            return true; // the reader fails on it the same way
        }
        wrapper.MoveFirst();
        const LONGLONG packed = wrapper.GetInt64("CompressedLength", 0);
        const LONGLONG inflated = wrapper.GetInt64("UncompressedLength", 0);
        m_refused = packed > kMaxExternalMessageLength || inflated > kMaxExternalMessageLength;
        m_inflatedLength = inflated;
        return true;
    }

    // The packed block of a compressed request, whose inflated text is measured as well.
    bool ReceivePacked(BYTE* buffer, int count)
    {
        if (m_refused || !m_source.ReceiveExactly(buffer, count)) {
            return false;
        }
        if (m_inflatedLength <= 0) {
            return true; // the reader refuses it
        }
        std::vector<char> inflated(static_cast<size_t>(m_inflatedLength) + 1, 0);
        uLongf inflatedLength = static_cast<uLongf>(m_inflatedLength) + 1;
        if (uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedLength, buffer,
                       static_cast<uLong>(count)) != Z_OK) {
            return true; // the reader refuses it
        }
        return GridFitsText(ParsedText(inflated.data(), static_cast<size_t>(inflatedLength)));
    }

    CMessageByteSource& m_source;
    int m_step = 0;
    bool m_refused = false;
    LONGLONG m_inflatedLength = 0;
    std::string m_text;
};

} // namespace

void AddExternalTrail(CExternalObject& object, const CString& trail)
{
    CStringTokenizer tokens(trail, ";", FALSE);
    for (int count = 0; count < CVAExternalRule::kMaxTrailPoints && tokens.HasMoreTokens(); ++count) {
        const CString token = tokens.NextToken();
        const char* text = token.GetString();
        const char* comma = std::strchr(text, ',');
        if (comma == nullptr) {
            object.AddTrailPoint(0, LeadingNumber(text));
        } else {
            object.AddTrailPoint(LeadingNumber(text), LeadingNumber(comma + 1));
        }
    }
}

void HandleAlarmEvent(CTextRecordSet& recordSet, CVAExternalRule& rule)
{
    const CString description = Text(recordSet, "Description");
    const CString details = Text(recordSet, "Details");
    const BOOL silent = recordSet.GetBool("Silent", FALSE);
    const BOOL alarmed = recordSet.GetBool("Alarmed", FALSE);
    rule.OnAlarmEvent(alarmed, description, silent, details);
}

void HandleVideoMeta(CTextRecordSet& recordSet, CVAExternalRule& rule)
{
    ObjectsBatch batch(rule);
    rule.ClearMetaObjects();
    ReadObjectRows(recordSet, [&rule](std::unique_ptr<CExternalObject> object) {
        rule.AddMetaObject(std::move(object));
    });
}

void HandleRuleSettings(CTextRecordSet& recordSet, CVAExternalRule& rule)
{
    ObjectsBatch batch(rule);
    rule.ClearSettingsObjects();
    ReadObjectRows(recordSet, [&rule](std::unique_ptr<CExternalObject> object) {
        rule.AddSettingsObject(std::move(object));
    });
}

void HandleCustomText(CTextRecordSet& recordSet, CVAExternalRule& rule)
{
    ObjectsBatch batch(rule);
    if (recordSet.GetBool("ClearAll", FALSE)) {
        rule.ClearCustomTexts();
    }
    // Each row sets or removes one key, so a request may carry a removal for every text kept
    // besides the texts it sets.
    for (int row = 0; !recordSet.IsEOF() && row < 2 * CVAExternalRule::kMaxCustomTexts; ++row) {
        rule.SetCustomText(Text(recordSet, "Key"), Text(recordSet, "Value"));
        recordSet.MoveNext();
    }
}

BOOL ReadExternalRequestTarget(CTextRecordSet& recordSet, ExternalRequestTarget& target)
{
    recordSet.MoveFirst();
    if (std::strcmp(Text(recordSet, "Command").GetString(), kExternalAlarmCommand) != 0) {
        return FALSE;
    }
    target.operation = Text(recordSet, "Operation");
    target.ruleId = Text(recordSet, "RuleID");
    target.hasChannel = recordSet.GetValueByName("Channel", target.channel);
    return TRUE;
}

BOOL ApplyExternalOperation(const CString& operation, CTextRecordSet& recordSet, CVAExternalRule& rule)
{
    const char* name = operation.GetString();
    if (std::strcmp(name, "AlarmEvent") == 0) {
        HandleAlarmEvent(recordSet, rule);
    } else if (std::strcmp(name, "VideoMeta") == 0) {
        HandleVideoMeta(recordSet, rule);
    } else if (std::strcmp(name, "CustomText") == 0) {
        HandleCustomText(recordSet, rule);
    } else if (std::strcmp(name, "RuleSettings") == 0) {
        HandleRuleSettings(recordSet, rule);
    } else {
        return FALSE;
    }
    return TRUE;
}

BOOL ReadExternalRequest(CMessageByteSource& source, CTextRecordSet& recordSet)
{
    BoundedRequestSource bounded(source);
    return ReadCommandMessage(bounded, recordSet, nullptr);
}

void MakeExternalAnswer(CCommandMessage& answer)
{
    answer.Reset();
    answer.SetCommand(kCommandExternalAlarm);
}
