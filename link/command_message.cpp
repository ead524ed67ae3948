/*
 * Builds, frames, sends and receives the text messages of the recorder link. CCommandMessage
 * collects named columns and numbered rows of values, and GetText joins them into one text, with
 * the header row of column names first, optionally enciphered with the built-in pass phrase.
 * BuildMessageFrame puts a 14-byte length header in front of the text; when compression is asked
 * for, it sends a small CompressedRequest message followed by the zlib-packed text instead.
 * ReadCommandMessage reverses this from any byte source: it reads the header, the text and, for a
 * CompressedRequest, the packed bytes that follow, and leaves the parsed rows in a CTextRecordSet.
 */
#include "link/command_message.h"

#include "core/base64_codec.h"
#include "core/setting_cipher.h"
#include "link/net_socket.h"
#include "link/vfs.h"
#include "platform/win32/last_error.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace {

// A command's number is its position in this table, so entries must not be moved or removed. The
// empty entry keeps the later numbers in place and never matches a name.
const char* const kCommandNames[kCommandCount] = {
    "Login",                        // 0
    "CheckServer",                  // 1
    "GetServerSettings",            // 2
    "SetServerSettings",            // 3
    "StartStopChannelRecording",    // 4
    "GetCameraNames",               // 5
    "GetCameraNamesForSearch",      // 6
    "GetCameraNamesForService",     // 7
    "SearchFootage",                // 8
    "GetPlaybackIndexList",         // 9
    "GetPlaybackFrame",             // 10
    "SystemReboot",                 // 11
    "GetUserList",                  // 12
    "SetUserList",                  // 13
    "SearchPOS",                    // 14
    "LivePOS",                      // 15
    "POSSearchCriteriaRegisters",   // 16
    "POSSearchCriteriaItems",       // 17
    "POSSearchCriteriaValues",      // 18
    "FindFrameFromTime",            // 19
    "AdjustClientQuality",          // 20
    "AdjustClientSize",             // 21
    "GetInfoforZJonitor",           // 22
    "ZJGetServerList",              // 23
    "ZJSetServerList",              // 24
    "ZJGetUserList",                // 25
    "ZJSetUserList",                // 26
    "ZJLogin",                      // 27
    "ZJGetEmailList",               // 28
    "ZJSetEmailList",               // 29
    "ZJGetSettings",                // 30
    "ZJSetSettings",                // 31
    "ZJGetCurrentData",             // 32
    "AdjustRecordingToMaxIPS",      // 33
    "AdjustRecordingToDefaultIPS",  // 34
    "GetCameraInfo",                // 35
    "SetCameraInfo",                // 36
    "ZJGetServerLog",               // 37
    "EnhanceImage",                 // 38
    "GetPatternNames",              // 39
    "GetPresetNames",               // 40
    "GotoPreset",                   // 41
    "RunPattern",                   // 42
    "SendMenuCommand",              // 43
    "SetPreset",                    // 44
    "StartPattern",                 // 45
    "StartPTZIF",                   // 46
    "StopPattern",                  // 47
    "StopPTZIF",                    // 48
    "GetCameraType",                // 49
    "ServerAlarm",                  // 50
    "StartSequence",                // 51
    "ModifySequence",               // 52
    "StopSequence",                 // 53
    "RunSequence",                  // 54
    "GetSequenceNames",             // 55
    "ProcessSchedule",              // 56
    "AnalogOutput",                 // 57
    "AccessControl",                // 58
    "OSD",                          // 59
    "GetRegisterInfo",              // 60
    "SetRegisterInfo",              // 61
    "IntegrityCommand",             // 62
    "POSGetActiveRegisters",        // 63
    "AutoLoginAuth",                // 64
    "GetPortSettings",              // 65
    "eSelectLayout",                // 66
    "eSelectPage",                  // 67
    "SendKeypadCommand",            // 68
    "GotoMatrixCamera",             // 69
    "ZJGetServerSettings",          // 70
    "HardwareInfo",                 // 71
    "GetRelayStatus",               // 72
    "SetRelay",                     // 73
    "UnRegisterModule",             // 74
    "GetPTZTourPresets",            // 75
    "SetPTZTour",                   // 76
    "GetPTZTourDwells",             // 77
    "GetNumPTZTourPresets",         // 78
    "RunPTZTour",                   // 79
    "StopPTZTour",                  // 80
    "ZJComPorts",                   // 81
    "ZJExecuteMatrixFailover",      // 82
    "ZJRestoreMatrixFailover",      // 83
    "ZJIgnoreMatrixFailover",       // 84
    "RemotePlaybackCommand",        // 85
    "ZJClientAckDvrErr",            // 86
    "SearchAudio",                  // 87
    "ZJTestEmailSettings",          // 88
    "GetAudioInfo",                 // 89
    "ExportAuditingRequired",       // 90
    "RemoteExportAudit",            // 91
    "FindFile",                     // 92
    "ServerMotionTrigger",          // 93
    "",                             // 94 (reserved)
    "ZJTurnAlertsOnOff",            // 95
    "ZJGetAlertsOnOff",             // 96
    "ZJMatrixPing",                 // 97
    "GetTimeStamp",                 // 98
    "GetPOSPriorityCameras",        // 99
    "SyncTime",                     // 100
    "ZJPollDVR",                    // 101
    "GetPTZState",                  // 102
    "CompressedRequest",            // 103
    "RunJob",                       // 104
    "KillJob",                      // 105
    "GetJobs",                      // 106
    "OpenNotificationChannel",      // 107
    "AcknowledgeJob",               // 108
    "GetQueries",                   // 109
    "GetQueryColumns",              // 110
    "ExecuteQuery",                 // 111
    "CloseChannelFile",             // 112
    "AnalogMux",                    // 113
    "GetPeopleCountInfo",           // 114
    "ServerLoiteringAlarm",         // 115
    "AlarmCustomText",              // 116
    "ForceRecord",                  // 117
    "ForceAudioRecord",             // 118
    "GetStatisticsInfo",            // 119
    "GetAlarmsInfo",                // 120
    "GetCameraFromRegister",        // 121
    "TestAnalyticsServer",          // 122
    "GetVASettings",                // 123
    "GetPOSMappings",               // 124
    "GetKZWUserGroup",              // 125
    "SetKZWUserGroup",              // 126
    "KQDCommon",                    // 127
    "ZPOSCommon",                   // 128
    "SetDVRAnalytics",              // 129
    "GetIPCameraSettings",          // 130
    "GetPOSInfo",                   // 131
    "GetSettingsChangeTime",        // 132
    "ExternalAlarm",                // 133
    "SrvAlarmCommon",               // 134
    "SetAux",                       // 135
    "ClearAux",                     // 136
    "KZWCommand",                   // 137
    "TandrelCommand",               // 138
    "ExecuteLocalDatabaseQuery",    // 139
    "ClearAcknowledgeableErrors",   // 140
    "TimeLine",                     // 141
    "GetCameraControlCapabilities", // 142
    "TagFootageCommand",            // 143
    "UserAuditCommand",             // 144
    "ExportCommand",                // 145
    "GetFaceInfo",                  // 146
    "ZVNUpdateCheck",               // 147
    "GetPOSData",                   // 148
    "GetIPCameraList",              // 149
    "GetOtherData",                 // 150
    "ExitApp",                      // 151
    "GetExportDataSizeIndex",       // 152
    "BandwidthTest",                // 153
    "GetInstalledProductList",      // 154
    "ExternalAnalytics",            // 155
    "WebBrowser",                   // 156
    "GetMultiView",                 // 157
    "CloseMultiView",               // 158
    "GetMotionAlarmedCams",         // 159
    "GetAuxCmdNames",               // 160
    "SetAuxEx",                     // 161
    "EmailCommand",                 // 162
    "MarkedFootageCommand",         // 163
    "AudioStreaming",               // 164
    "SetAudioSensitivity",          // 165
    "AuditLogCommand",              // 166
    "PingServer",                   // 167
    "InvalidRequest",               // 168
};

// Separator characters inside a value become spaces, so a value can never end a field or a row of
// the text early.
std::string Blanked(const char* value, size_t length)
{
    std::string copy(value, length);
    for (char& c : copy) {
        if (c == CTextRecordSet::kFieldSeparator || c == CTextRecordSet::kRowSeparator) {
            c = ' ';
        }
    }
    return copy;
}

constexpr char kFrameOpen[] = "[[";
constexpr char kFrameClose[] = "]]";
// Two opening brackets, ten digits and two closing brackets.
constexpr int kFrameHeaderLength = 14;

} // namespace

// A linear search. A null or unknown name gives 0, the same number as the first entry.
int GetCommandIndex(LPCSTR name)
{
    if (name == nullptr) {
        return 0;
    }
    for (int i = 0; i < kCommandCount; ++i) {
        if (kCommandNames[i][0] != '\0' && std::strcmp(kCommandNames[i], name) == 0) {
            return i;
        }
    }
    return 0;
}

// An index out of range gives the empty string, as the reserved slot does.
LPCSTR GetCommandName(int index)
{
    if (index < 0 || index >= kCommandCount) {
        return "";
    }
    return kCommandNames[index];
}

CCommandMessage::~CCommandMessage()
{
    Reset();
}

// Clears every column, row and text and releases the text's memory; m_encrypt is left as it is.
void CCommandMessage::Reset()
{
    m_columns.clear();
    m_columnOrder.clear();
    m_rows.clear();
    m_rowCount = 0;
    m_command = 0;
    m_currentRow = 0;
    m_textLength = 0;
    m_expectedLength = 0;
    m_text.clear();
    m_text.shrink_to_fit();
    m_encipheredText.clear();
}

// Because it resets first, SetCommand must come before the other fields, and anything set earlier
// is lost. The command name lands in column 1 of row 1.
void CCommandMessage::SetCommand(int index)
{
    Reset();
    m_command = index;
    SetField("Command", GetCommandName(index));
}

int CCommandMessage::AddRow()
{
    ++m_rowCount;
    // The empty row is created here, so the row-by-row walk in GetText does not stop at it.
    m_rows[m_rowCount];
    m_currentRow = m_rowCount;
    return m_currentRow;
}

// A row beyond the last adds just one new row, whatever number was asked for: with 2 rows,
// SetCurrentRow(7) makes row 3 current. Negative rows become 0.
int CCommandMessage::SetCurrentRow(int row)
{
    if (row < 0) {
        row = 0;
    }
    if (row > m_rowCount) {
        return AddRow();
    }
    m_currentRow = row;
    return m_currentRow;
}

void CCommandMessage::SetField(LPCSTR name, LPCSTR value)
{
    if (name == nullptr) {
        return;
    }
    if (value == nullptr) {
        value = "";
    }
    auto found = m_columns.find(name);
    // A new name becomes the next column, numbered from 1, and its length counts toward the length
    // estimate.
    if (found == m_columns.end()) {
        Column column;
        column.name = name;
        column.number = static_cast<int>(m_columnOrder.size()) + 1;
        found = m_columns.emplace(column.name, column).first;
        m_columnOrder.push_back(column.name);
        m_expectedLength += static_cast<int>(std::strlen(name));
    }
    Column& column = found->second;
    // With current row 0, each call for a name moves that column to its next row, so repeated
    // calls fill rows 1, 2 and 3 of it in turn; otherwise the value goes into the current row.
    // Example: after SetCommand, SetField("X","a") and then SetField("X","b") put "a" in row 1 and
    // "b" in row 2 of column 2.
    if (m_currentRow == 0) {
        ++column.rowCounter;
        ++m_expectedLength;
    } else {
        column.rowCounter = m_currentRow;
    }
    const int row = column.rowCounter;
    m_rows[row][column.number] = Blanked(value, std::strlen(value));
    if (row > m_rowCount) {
        m_rowCount = row;
    }
    // m_expectedLength only sizes the reservation in GetText; each value adds its length plus one
    // separator.
    m_expectedLength += static_cast<int>(std::strlen(value)) + 1;
}

void CCommandMessage::SetFieldInt(LPCSTR name, int value)
{
    char text[260];
    std::snprintf(text, sizeof text, "%d", value);
    SetField(name, text);
}

void CCommandMessage::SetFieldDouble(LPCSTR name, double value)
{
    char text[260];
    // Four decimals, so 2.5 becomes "2.5000".
    std::snprintf(text, sizeof text, "%0.4f", value);
    SetField(name, text);
}

void CCommandMessage::SetFieldInt64(LPCSTR name, LONGLONG value)
{
    char text[260];
    std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(value));
    SetField(name, text);
}

BOOL CCommandMessage::SetFieldFromFile(LPCSTR name, LPCSTR path, BOOL base64)
{
    // The VFS CreateFile returns a CVFSHandle pointer, and both INVALID_HANDLE_VALUE and null
    // count as failure.
    CVFSHandle* file = ::CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE) || file == nullptr) {
        return FALSE;
    }
    LARGE_INTEGER size{};
    // Empty files and files larger than kMaxMessageLength are refused before any buffer is made.
    if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > kMaxMessageLength) {
        ::CloseHandle(file);
        return FALSE;
    }
    // One spare byte holds the terminating zero after the data.
    std::vector<BYTE> content(static_cast<size_t>(size.QuadPart) + 1, 0);
    DWORD read = 0;
    const BOOL ok = ::ReadFile(file, content.data(), static_cast<DWORD>(size.QuadPart), &read, nullptr);
    ::CloseHandle(file);
    if (!ok || read == 0) {
        return FALSE;
    }
    content.resize(read + 1);
    content[read] = 0;
    if (base64) {
        CBase64Codec codec;
        if (!codec.Encode(content.data(), static_cast<DWORD>(content.size()), 0) ||
            codec.GetEncoded() == nullptr) {
            return FALSE;
        }
        SetField(name, codec.GetEncoded());
        return TRUE;
    }
    // The value ends at its first zero byte, as every text value does.
    SetField(name, Blanked(reinterpret_cast<const char*>(content.data()), read).c_str());
    return TRUE;
}

LPCSTR CCommandMessage::GetText()
{
    m_text.clear();
    // The estimate from SetField plus 2,048 bytes is reserved up front; the text still grows past
    // that if it needs to.
    m_text.reserve(static_cast<size_t>(m_expectedLength) + 2048);
    // The header row lists the column names in order, separated by the field separator and closed
    // by the row separator.
    for (size_t i = 0; i < m_columnOrder.size(); ++i) {
        m_text += m_columnOrder[i];
        m_text +=
            i + 1 == m_columnOrder.size() ? CTextRecordSet::kRowSeparator : CTextRecordSet::kFieldSeparator;
    }
    // Rows are written from 1 upward, and the walk stops at the first missing row number; an empty
    // row is skipped without writing a separator.
    for (int row = 1;; ++row) {
        auto found = m_rows.find(row);
        if (found == m_rows.end()) {
            break;
        }
        const std::map<int, std::string>& cells = found->second;
        if (cells.empty()) {
            continue;
        }
        // Each row runs to its highest filled column, leaving empty fields for unset ones: cells
        // {1:"a", 3:"c"} give a, separator, an empty field, separator, c, row separator.
        const int last = cells.rbegin()->first;
        for (int column = 1; column <= last; ++column) {
            auto cell = cells.find(column);
            if (cell != cells.end()) {
                m_text += cell->second;
            }
            m_text += column == last ? CTextRecordSet::kRowSeparator : CTextRecordSet::kFieldSeparator;
        }
    }
    // m_textLength is the length of the plain text, also when the returned text is enciphered.
    m_textLength = static_cast<int>(m_text.size());
    if (!m_encrypt) {
        return m_text.c_str();
    }
    CSettingCipher cipher;
    // An empty result from the cipher is taken as failure and gives null. The returned pointer
    // belongs to this message and holds until the next GetText or Reset.
    CString enciphered = cipher.Encrypt(m_text.c_str(), GetBuiltInCipherPassPhrase(), TRUE);
    if (enciphered.IsEmpty()) {
        return nullptr;
    }
    m_encipheredText = static_cast<LPCSTR>(enciphered);
    return m_encipheredText.c_str();
}

// The frame is two opening brackets, the framed length as ten zero-padded digits, two closing
// brackets and then the text, so a 42-byte text gets "[[0000000042]]" in front. *length receives
// the whole block size, or 0 on failure.
std::unique_ptr<BYTE[]> BuildMessageFrame(LPCSTR text, int level, DWORD* length)
{
    if (length != nullptr) {
        *length = 0;
    }
    if (text == nullptr) {
        return nullptr;
    }
    const size_t n = std::strlen(text);
    if (static_cast<LONGLONG>(n) > kMaxMessageLength) {
        return nullptr;
    }
    std::string framed;
    std::vector<BYTE> compressed;
    if (level > 0) {
        // compressedLength starts as the buffer's capacity, and compress2 replaces it with the
        // number of bytes written. Levels above 9 are clamped to 9.
        uLongf compressedLength = static_cast<uLongf>((n * 1026 + 13335) / 1024);
        compressed.resize(compressedLength);
        if (compress2(compressed.data(), &compressedLength, reinterpret_cast<const Bytef*>(text),
                      static_cast<uLong>(n), level > 9 ? 9 : level) == Z_OK) {
            compressed.resize(compressedLength);
            // The wrapper is a CompressedRequest message giving both lengths. The header counts
            // only the wrapper text, and the packed bytes follow outside that count, where
            // ReadCommandMessage expects them.
            CCommandMessage wrapper;
            wrapper.SetCommand(kCommandCompressedRequest);
            char number[32];
            std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(n));
            wrapper.SetField("UncompressedLength", number);
            std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(compressedLength));
            wrapper.SetField("CompressedLength", number);
            framed = wrapper.GetText();
        } else {
            // If compression fails, the text goes out plain.
            compressed.clear();
        }
    }
    if (compressed.empty()) {
        framed.assign(text, n);
    }
    const size_t total = kFrameHeaderLength + framed.size() + compressed.size();
    auto block = std::make_unique<BYTE[]>(total);
    char header[kFrameHeaderLength + 1];
    // The 14 characters plus the terminating zero fill the 15-byte buffer, and only the 14
    // characters are copied into the block.
    std::snprintf(header, sizeof header, "[[%010lu]]", static_cast<unsigned long>(framed.size()));
    std::memcpy(block.get(), header, kFrameHeaderLength);
    std::memcpy(block.get() + kFrameHeaderLength, framed.data(), framed.size());
    if (!compressed.empty()) {
        std::memcpy(block.get() + kFrameHeaderLength + framed.size(), compressed.data(), compressed.size());
    }
    if (length != nullptr) {
        *length = static_cast<DWORD>(total);
    }
    return block;
}

int SendMessageText(CNetSocket& socket, LPCSTR text, int level)
{
    DWORD length = 0;
    std::unique_ptr<BYTE[]> block = BuildMessageFrame(text, level, &length);
    if (!block) {
        return 0;
    }
    // Returns whatever Send returns, or 0 when no frame could be built.
    return socket.Send(block.get(), static_cast<int>(length), 0);
}

int SendCommandMessage(CNetSocket& socket, CCommandMessage& message, int level)
{
    LPCSTR text = message.GetText();
    // A null text, which GetText gives when enciphering fails, sends nothing and returns 0.
    return text != nullptr ? SendMessageText(socket, text, level) : 0;
}

// Reads exactly 14 bytes. Fewer than ten digits are allowed, and the bytes after the closing
// brackets are already the start of the text. Example: "[[12]]" takes 6 bytes, so 8 text bytes are
// in the header and 4 more must be read; a length below those 8, other than 0, is rejected. With
// ten digits none of the text is in the header.
bool ParseMessageFrameHeader(const BYTE* header14, MessageFrameHeader* header)
{
    if (header14[0] != '[' || header14[1] != '[') {
        return false;
    }
    int digits = 0;
    LONGLONG length = 0;
    while (digits < 10 && header14[2 + digits] >= '0' && header14[2 + digits] <= '9') {
        length = length * 10 + (header14[2 + digits] - '0');
        ++digits;
    }
    if (header14[2 + digits] != ']' || header14[3 + digits] != ']') {
        return false;
    }
    if (length > kMaxMessageLength) {
        return false;
    }
    header->length = length;
    header->textBytesInHeader = kFrameHeaderLength - (4 + digits);
    // Text bytes already taken with the header belong to the text, which must be that long.
    return length == 0 || length >= header->textBytesInHeader;
}

BOOL ReceiveCommandMessage(CNetSocket& socket, CTextRecordSet& recordSet, BOOL receiveFlag)
{
    return ReceiveCommandMessageEx(socket, recordSet, nullptr, receiveFlag);
}

namespace {

class SocketByteSource : public CMessageByteSource {
public:
    // ReceiveExactly succeeds only when Receive returns the full count; a short or failed receive
    // counts as failure.
    SocketByteSource(CNetSocket& socket, BOOL receiveFlag) : m_socket(socket), m_receiveFlag(receiveFlag) {}
    bool ReceiveExactly(BYTE* buffer, int count) override
    {
        return m_socket.Receive(buffer, count, 0, m_receiveFlag) == count;
    }

private:
    CNetSocket& m_socket;
    BOOL m_receiveFlag;
};

} // namespace

bool CMemoryByteSource::ReceiveExactly(BYTE* buffer, int count)
{
    // A negative or overlong request fails and also moves to the end, so every later read fails
    // too. m_at never passes m_size, which keeps the subtraction from wrapping. A count of 0
    // succeeds without copying.
    if (count < 0 || static_cast<size_t>(count) > m_size - m_at) {
        m_at = m_size;
        return false;
    }
    if (count > 0) {
        std::memcpy(buffer, m_data + m_at, static_cast<size_t>(count));
    }
    m_at += static_cast<size_t>(count);
    return true;
}

BOOL ReceiveCommandMessageEx(CNetSocket& socket, CTextRecordSet& recordSet, BOOL* compressed,
                             BOOL receiveFlag)
{
    if (compressed != nullptr) {
        *compressed = FALSE;
    }
    // A socket that is invalid or not connected fails before anything is read.
    if (socket.GetSocket() == INVALID_SOCKET || !socket.IsConnectedTo(nullptr, 0, FALSE)) {
        return FALSE;
    }
    SocketByteSource source(socket, receiveFlag);
    return ReadCommandMessage(source, recordSet, compressed);
}

BOOL ReadCommandMessage(CMessageByteSource& source, CTextRecordSet& recordSet, BOOL* compressed)
{
    if (compressed != nullptr) {
        *compressed = FALSE;
    }
    BYTE header[kFrameHeaderLength];
    if (!source.ReceiveExactly(header, kFrameHeaderLength)) {
        return FALSE;
    }
    MessageFrameHeader parsed;
    if (!ParseMessageFrameHeader(header, &parsed)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // A zero length returns TRUE without touching the record set, which keeps whatever it held
    // before.
    if (parsed.length <= 0) {
        return TRUE;
    }
    const int length = static_cast<int>(parsed.length);
    std::vector<char> text(static_cast<size_t>(length) + 1, 0);
    // The text bytes that arrived with the header go first and the rest is read in after them; the
    // buffer's extra zero byte ends the text for SetText.
    std::memcpy(text.data(), header + kFrameHeaderLength - parsed.textBytesInHeader,
                static_cast<size_t>(parsed.textBytesInHeader));
    const int rest = length - parsed.textBytesInHeader;
    if (rest > 0 &&
        !source.ReceiveExactly(reinterpret_cast<BYTE*>(text.data()) + parsed.textBytesInHeader, rest)) {
        return FALSE;
    }
    recordSet.Clear();
    if (!recordSet.SetText(text.data()) || !recordSet.Parse()) {
        return FALSE;
    }
    recordSet.MoveFirst();
    CString command;
    // Any message other than a CompressedRequest is returned as parsed; its Command is taken from
    // the first row.
    if (!recordSet.GetValueByName("Command", command) || std::strcmp(command, "CompressedRequest") != 0) {
        return TRUE;
    }
    // *compressed is set before the packed bytes are checked, so it can be TRUE on a failed read.
    if (compressed != nullptr) {
        *compressed = TRUE;
    }
    const LONGLONG c = recordSet.GetInt64("CompressedLength", 0);
    const LONGLONG u = recordSet.GetInt64("UncompressedLength", 0);
    if (c <= 0 || u <= 0 || c > kMaxMessageLength || u > kMaxMessageLength) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Both lengths are bounded, so the buffers stay within kMaxMessageLength plus one byte; the
    // packed bytes are read straight after the wrapper text.
    std::vector<BYTE> packed(static_cast<size_t>(c));
    if (!source.ReceiveExactly(packed.data(), static_cast<int>(c))) {
        return FALSE;
    }
    std::vector<char> inflated(static_cast<size_t>(u) + 1, 0);
    // The one byte of room beyond u means an inflated text of u+1 bytes still returns Z_OK and is
    // caught by the length check, while a longer one fails inside uncompress.
    uLongf inflatedLength = static_cast<uLongf>(u) + 1;
    // The inflated text must have exactly the stated length.
    if (uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedLength, packed.data(),
                   static_cast<uLong>(c)) != Z_OK ||
        inflatedLength != static_cast<uLongf>(u)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    inflated[static_cast<size_t>(u)] = 0;
    // The wrapper's rows are replaced by the rows of the inflated text.
    recordSet.Clear();
    if (!recordSet.SetText(inflated.data()) || !recordSet.Parse()) {
        return FALSE;
    }
    recordSet.MoveFirst();
    return TRUE;
}
