// Command messages of the recorder family and their framing on a TCP connection.
//
// A command message is a small table serialised as record-set text (fields end 0x04, rows end
// 0x05, the first row names the columns). Column "Command" names the request; the other columns
// carry its parameters. On the connection every message is framed as
//
//   "[[" + the text's length as ten decimal digits with leading zeros + "]]" + the text
//
// (14 header bytes, no terminator after the text). A compressed message is the frame of a wrapper
// message "CompressedRequest" with "UncompressedLength" and "CompressedLength", followed directly
// by that many zlib-compressed bytes (not counted in the frame's length).
//
// Lengths read from the peer are bounded by kMaxMessageLength before anything is allocated or
// received, and an inflated message must have exactly its stated length.
#pragma once

#include "core/text_record_set.h"
#include "platform/win32/win_types.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CNetSocket;

inline constexpr int kCommandCount = 169;
inline constexpr int kCommandLogin = 0;
inline constexpr int kCommandCompressedRequest = 103;
inline constexpr int kCommandAlarmCustomText = 116;
inline constexpr int kCommandExternalAlarm = 133;

// The largest message text, compressed block or inflated text taken from a peer.
inline constexpr LONGLONG kMaxMessageLength = 64LL * 1024 * 1024;

// The index of a command name (compared case-sensitively); 0 for a name the table lacks.
int GetCommandIndex(LPCSTR name);
// The name of a command index (0 to 168); the empty text outside (and for the reserved 94).
LPCSTR GetCommandName(int index);

class CCommandMessage {
public:
    CCommandMessage() = default;
    virtual ~CCommandMessage();
    CCommandMessage(const CCommandMessage&) = delete;
    CCommandMessage& operator=(const CCommandMessage&) = delete;

    void Reset();
    void SetCommand(int index);
    int GetCommand() const { return m_command; }
    // Rows below 0 become 0 (append mode); a row beyond the last adds a new one.
    int SetCurrentRow(int row);
    int AddRow();
    void SetField(LPCSTR name, LPCSTR value);
    void SetFieldInt(LPCSTR name, int value);
    void SetFieldDouble(LPCSTR name, double value);
    void SetFieldInt64(LPCSTR name, LONGLONG value);
    // The whole content of a file plus one zero byte, base64-encoded or with 0x04/0x05 blanked;
    // a missing or empty file leaves the message unchanged. False when nothing was set.
    BOOL SetFieldFromFile(LPCSTR name, LPCSTR path, BOOL base64);
    // The serialised text (enciphered "QRDB640..." with the encipher flag); the message owns it
    // until the next GetText or Reset. Null when enciphering fails.
    LPCSTR GetText();
    int GetTextLength() const { return m_textLength; }
    BOOL GetEncrypt() const { return m_encrypt; }
    void SetEncrypt(BOOL encrypt) { m_encrypt = encrypt; }

private:
    struct Column {
        std::string name;
        int number = 0;
        int rowCounter = 0;
    };

    std::map<std::string, Column> m_columns;
    std::vector<std::string> m_columnOrder;
    std::map<int, std::map<int, std::string>> m_rows;
    int m_rowCount = 0;
    int m_command = 0;
    int m_currentRow = 0;
    int m_textLength = 0;
    int m_expectedLength = 0;
    std::string m_text;
    BOOL m_encrypt = FALSE;
    std::string m_encipheredText;
};

// The framed block of a text (compressed with zlib at level 1 to 9 when level is above 0 and
// compression succeeds); its size goes to *length. Null when the text is too long to frame.
std::unique_ptr<BYTE[]> BuildMessageFrame(LPCSTR text, int level, DWORD* length);
// BuildMessageFrame, then one Send of the block: the bytes sent, 0 when no frame was built.
int SendMessageText(CNetSocket& socket, LPCSTR text, int level);
int SendCommandMessage(CNetSocket& socket, CCommandMessage& message, int level);
BOOL ReceiveCommandMessage(CNetSocket& socket, CTextRecordSet& recordSet, BOOL receiveFlag);
// Receives one framed message into the record set (a compressed one inflated). True when a
// message was received and parsed; an empty frame (length 0) is true and leaves the set untouched.
BOOL ReceiveCommandMessageEx(CNetSocket& socket, CTextRecordSet& recordSet, BOOL* compressed,
                             BOOL receiveFlag);

// Where framed bytes come from: a connection, or a buffer (tests and fuzzing).
class CMessageByteSource {
public:
    virtual ~CMessageByteSource() = default;
    // True when exactly count bytes were read into buffer.
    virtual bool ReceiveExactly(BYTE* buffer, int count) = 0;
};

class CMemoryByteSource : public CMessageByteSource {
public:
    CMemoryByteSource(const BYTE* data, size_t size) : m_data(data), m_size(size) {}
    bool ReceiveExactly(BYTE* buffer, int count) override;
    size_t GetRemaining() const { return m_size - m_at; }

private:
    const BYTE* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// ReceiveCommandMessageEx over any source of bytes.
BOOL ReadCommandMessage(CMessageByteSource& source, CTextRecordSet& recordSet, BOOL* compressed);

// The parse of a 14-byte frame header: the text's length and how many of the 14 bytes already
// belong to the text (when fewer than ten digits were written). False for a malformed header or
// a length above kMaxMessageLength.
struct MessageFrameHeader {
    LONGLONG length = 0;
    int textBytesInHeader = 0;
};
bool ParseMessageFrameHeader(const BYTE* header14, MessageFrameHeader* header);
