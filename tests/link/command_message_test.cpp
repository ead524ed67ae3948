/*
 * Exercises the text command message and its wire framing. It checks how fields are laid out as a
 * row of column names followed by value rows, how numbers are formatted, enciphered text, the
 * command-name table, and the parsing and building of the 14-byte bracketed length header,
 * including zlib compression behind a wrapper message. A socket fixture then sends real frames
 * over loopback between the program's socket class and a raw accepted socket. It checks round
 * trips, short headers, empty frames, and each kind of malformed or truncated frame.
 */
#include "link/command_message.h"

#include "core/setting_cipher.h"
#include "link/net_socket.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <zlib.h>

namespace {

using reelo::test::LoopbackListener;
using reelo::test::SendAllBytes;

TEST(CommandMessageTest, SerialisesTheHeaderAndRows)
{
    CCommandMessage message;
    // SetCommand(0) adds a Command column holding entry 0's name. The expected text shows \x04
    // between fields and \x05 at the end of each row, with the column names as the first row.
    message.SetCommand(0);
    message.SetField("Function", "CloseHandle");
    message.SetFieldInt("hObject", 5);
    EXPECT_EQ(std::string(message.GetText()), std::string("Command\x04"
                                                          "Function\x04hObject\x05Login\x04"
                                                          "CloseHandle\x04"
                                                          "5\x05"));

    // Append mode: repeated values of one column fill rows 1, 2, ...; a row ends after its last value.
    CCommandMessage append;
    // Trace: a1 fills row 1 of A, the second A value opens row 2, and b1 goes to row 1 of B. Row 2
    // ends after a2, because B has no value there.
    append.SetField("A", "a1");
    append.SetField("A", "a2");
    append.SetField("B", "b1");
    EXPECT_EQ(std::string(append.GetText()), std::string("A\x04"
                                                         "B\x05"
                                                         "a1\x04"
                                                         "b1\x05"
                                                         "a2\x05"));

    // Explicit rows: a gap before a later value is an empty field; trailing columns are not written.
    CCommandMessage rows;
    // Row 1 holds three empty values. Row 2 has only C, so its A and B come out as empty fields.
    // Row 3 has only A, so its B and C are not written.
    rows.SetField("A", "");
    rows.SetField("B", "");
    rows.SetField("C", "");
    rows.SetCurrentRow(2);
    rows.SetField("C", "c2");
    rows.SetCurrentRow(3);
    // Separator bytes inside a value become spaces, so a value cannot break the row layout.
    rows.SetField("A", "a3\x04x\x05y");
    EXPECT_EQ(std::string(rows.GetText()), std::string("A\x04"
                                                       "B\x04"
                                                       "C\x05\x04\x04\x05\x04\x04"
                                                       "c2\x05"
                                                       "a3 x y\x05"));
    // A negative row number yields 0.
    EXPECT_EQ(rows.SetCurrentRow(-4), 0);
}

TEST(CommandMessageTest, NumbersAreFormattedAsTheRecordersWriteThem)
{
    CCommandMessage message;
    // The expected text shows doubles with four decimals and 64-bit values in full, sign included.
    message.SetFieldInt("i", -12);
    message.SetFieldDouble("d", 2.5);
    message.SetFieldInt64("l", -9000000000LL);
    EXPECT_EQ(std::string(message.GetText()), std::string("i\x04"
                                                          "d\x04l\x05-12\x04"
                                                          "2.5000\x04-9000000000\x05"));
}

TEST(CommandMessageTest, EncipheredTextDeciphersBack)
{
    CCommandMessage message;
    message.SetCommand(kCommandAlarmCustomText);
    message.SetFieldInt("RuleID", 3);
    const std::string plain = message.GetText();
    // With SetEncrypt on, GetText returns ciphertext that starts with a fixed marker. Deciphering
    // it with the built-in pass phrase must give back the plain text captured before.
    message.SetEncrypt(TRUE);
    LPCSTR sealed = message.GetText();
    ASSERT_NE(sealed, nullptr);
    ASSERT_EQ(std::string(sealed).rfind("QRDB640", 0), 0u);
    CSettingCipher cipher;
    EXPECT_EQ(std::string(static_cast<LPCSTR>(cipher.Decrypt(sealed, GetBuiltInCipherPassPhrase()))), plain);
}

TEST(CommandMessageTest, CommandTable)
{
    struct Case {
        int index;
        const char* name;
    };
    // Index 94 is a gap in the table and 168 is the last entry, so 94, 169 and negative indexes
    // all yield an empty name.
    const Case cases[] = {{0, "Login"},
                          {1, "CheckServer"},
                          {93, "ServerMotionTrigger"},
                          {95, "ZJTurnAlertsOnOff"},
                          {103, "CompressedRequest"},
                          {116, "AlarmCustomText"},
                          {133, "ExternalAlarm"},
                          {168, "InvalidRequest"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(GetCommandName(c.index), c.name);
        EXPECT_EQ(GetCommandIndex(c.name), c.index);
    }
    // An unknown name maps to 0, the same index as Login, so a caller cannot tell a miss from a
    // match by the result alone.
    EXPECT_EQ(GetCommandIndex("login"), 0); // case-sensitive: not found
    EXPECT_EQ(GetCommandIndex("NoSuchCommand"), 0);
    EXPECT_EQ(GetCommandIndex(""), 0); // the reserved entry is never found
    EXPECT_STREQ(GetCommandName(94), "");
    EXPECT_STREQ(GetCommandName(169), "");
    EXPECT_STREQ(GetCommandName(-1), "");
}

TEST(CommandMessageTest, FrameHeaders)
{
    struct Case {
        const char* header; // 14 bytes
        bool ok;
        LONGLONG length;
        int textBytes;
    };
    // Trace of "[[20]]abcdefgh": six bytes of brackets and digits leave the last 8 of the 14 as
    // the start of the text. "[[5]]abcdefghi" fails because its 9 text bytes already exceed the
    // stated 5. The cap is 67108864 bytes: that value is accepted and one more is rejected.
    const Case cases[] = {
        {"[[0000000020]]", true, 20, 0},       {"[[0000000000]]", true, 0, 0},
        {"[[20]]abcdefgh", true, 20, 8}, // two digits: the header's last 8 bytes are text
        {"[[5]]abcdefghi", false, 5, 9}, // text shorter than what the header already holds
        {"[[]]abcdefghij", true, 0, 10}, // no digits: an empty message
        {"[0000000020]]x", false, 0, 0}, // one bracket
        {"[[0000000020]x", false, 0, 0}, // closing bracket missing
        {"[[00000000a0]]", false, 0, 0}, // not a digit
        {"[[9999999999]]", false, 0, 0}, // ten digits overflow 32 bits: above the cap
        {"[[0067108865]]", false, 0, 0}, // one byte above the cap
        {"[[0067108864]]", true, 67108864, 0},
    };
    for (const Case& c : cases) {
        MessageFrameHeader header;
        // Only a successful parse is relied on to fill length and textBytesInHeader, so the fields
        // are read only when ok is true.
        const bool ok = ParseMessageFrameHeader(reinterpret_cast<const BYTE*>(c.header), &header);
        EXPECT_EQ(ok, c.ok) << c.header;
        if (ok) {
            EXPECT_EQ(header.length, c.length) << c.header;
            EXPECT_EQ(header.textBytesInHeader, c.textBytes) << c.header;
        }
    }
}

TEST(CommandMessageTest, FramesAreTheTextBehindTenDigits)
{
    DWORD length = 0;
    // Level 0 builds a plain frame: ten zero-padded digits of the text's length, then the text.
    // The total size of the block comes back through length.
    auto block = BuildMessageFrame("abc", 0, &length);
    ASSERT_TRUE(block);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.get()), length), "[[0000000003]]abc");

    // Compressed: the wrapper's frame, then the compressed bytes (not counted in the frame).
    const std::string text(5000, 'x');
    // Level 6 compresses the text. The frame's digits count only the wrapper message, whose row
    // carries the uncompressed and compressed lengths. The raw compressed bytes follow outside
    // that count.
    block = BuildMessageFrame(text.c_str(), 6, &length);
    ASSERT_TRUE(block);
    const std::string framed(reinterpret_cast<const char*>(block.get()), length);
    // The digits sit at offsets 2 to 11, and the wrapper starts at 14, right after the closing
    // brackets.
    const size_t wrapperLength = std::stoul(framed.substr(2, 10));
    const std::string wrapper = framed.substr(14, wrapperLength);
    EXPECT_EQ(wrapper.rfind("Command\x04UncompressedLength\x04"
                            "CompressedLength\x05"
                            "CompressedRequest\x04"
                            "5000\x04",
                            0),
              0u);
    std::string inflated(5000, '\0');
    uLongf inflatedLength = 5000;
    // Inflating what follows the header and wrapper must give back exactly the 5000 bytes.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedLength,
                         reinterpret_cast<const Bytef*>(framed.data() + 14 + wrapperLength),
                         static_cast<uLong>(length - 14 - wrapperLength)),
              Z_OK);
    EXPECT_EQ(inflated, text);
}

// A connected pair: the program's socket class on one end, a blocking socket on the other.
class FramingTest : public ::testing::Test {
protected:
    // The accept runs on its own thread so that Accept and Connect can both proceed. It is joined
    // before the asserts so m_peer is set. Message pumping is off and timeouts are 5 s, so a
    // broken step fails instead of hanging.
    void SetUp() override
    {
        ASSERT_TRUE(m_listener.IsListening());
        std::thread accepter([this] { m_peer = m_listener.Accept(); });
        m_socket.SetTimeout(5000);
        m_socket.SetPumpMessages(FALSE);
        const bool connected = m_socket.Connect("127.0.0.1", m_listener.Port());
        accepter.join();
        ASSERT_TRUE(connected);
        ASSERT_NE(m_peer, INVALID_SOCKET);
        m_receiver.SetTimeout(5000);
        // The accepted raw socket also gets a class wrapper, so tests can write raw bytes on
        // m_peer or receive through m_receiver.
        m_receiver.Attach(m_peer, TRUE);
    }

    void TearDown() override
    {
        // Neither end closes by itself: short waits for the other's close.
        m_socket.SetTimeout(50);
        m_receiver.SetTimeout(50);
        m_socket.Close();
        m_receiver.Close();
    }

    LoopbackListener m_listener;
    SOCKET m_peer = INVALID_SOCKET;
    CNetSocket m_socket;
    CNetSocket m_receiver; // the accepted end, attached
};

TEST_F(FramingTest, MessagesRoundTripPlainAndCompressed)
{
    // Level 0 sends plain text, while 1 and 9 compress, and the receiver must report compression
    // for exactly those.
    for (int level : {0, 1, 9}) {
        CCommandMessage message;
        message.SetCommand(kCommandAlarmCustomText);
        message.SetFieldInt("RuleID", level);
        message.SetField("Description", std::string(3000, 'd').c_str());
        ASSERT_GT(SendCommandMessage(m_socket, message, level), 0) << level;
        CTextRecordSet received;
        // Starts as TRUE, so the level-0 receive must clear it.
        BOOL compressed = TRUE;
        ASSERT_TRUE(ReceiveCommandMessageEx(m_receiver, received, &compressed, FALSE)) << level;
        EXPECT_EQ(compressed != FALSE, level > 0);
        EXPECT_EQ(std::string(received.GetValuePointer("Command")), "AlarmCustomText");
        EXPECT_EQ(received.GetLong("RuleID", -1), level);
        EXPECT_EQ(std::string(received.GetValuePointer("Description")), std::string(3000, 'd'));
    }
}

TEST_F(FramingTest, EmptyAndShortHeaderFrames)
{
    CTextRecordSet received;
    // Seeds the record set with a row, so the test can see that the empty frame leaves it
    // untouched while still counting as success.
    ASSERT_TRUE(received.SetText("Command\x05Old\x05") && received.Parse());
    ASSERT_TRUE(SendAllBytes(m_peer, std::string("[[0000000000]]")));
    EXPECT_TRUE(ReceiveCommandMessage(m_socket, received, FALSE));
    received.MoveFirst();
    EXPECT_STREQ(received.GetValuePointer("Command"), "Old"); // untouched

    // "[[22]]" and a 22-byte text: 8 text bytes travel inside the 14-byte header.
    const std::string text = std::string("Command\x05") + "ExternalAlarm" + "\x05";
    // The text is 8 + 13 + 1 = 22 bytes, so "[[22]]" takes 6 header bytes and the rest of the 14
    // holds text.
    const std::string shortFrame = "[[" + std::to_string(text.size()) + "]]" + text;
    ASSERT_TRUE(SendAllBytes(m_peer, shortFrame));
    ASSERT_TRUE(ReceiveCommandMessage(m_socket, received, FALSE));
    EXPECT_STREQ(received.GetValuePointer("Command"), "ExternalAlarm");
}

TEST_F(FramingTest, MalformedFramesFail)
{
    // Builds a compressed frame by hand so that each stated length can be wrong. A negative
    // statedCompressed means the real packed size, and sendCompressed limits how many packed bytes
    // are actually sent.
    auto compressedFrame = [](const std::string& inner, long statedUncompressed, long statedCompressed,
                              size_t sendCompressed) {
        std::string packed(compressBound(inner.size()), '\0');
        uLongf packedLength = packed.size();
        compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLength,
                  reinterpret_cast<const Bytef*>(inner.data()), inner.size(), 6);
        packed.resize(packedLength);
        const std::string wrapper =
            "Command\x04UncompressedLength\x04"
            "CompressedLength\x05"
            "CompressedRequest\x04" +
            std::to_string(statedUncompressed) + "\x04" +
            std::to_string(statedCompressed < 0 ? static_cast<long>(packedLength) : statedCompressed) +
            "\x05";
        char header[16];
        // %010zu writes the wrapper size as ten zero-padded digits. Only the first 14 bytes are
        // kept, dropping the terminator.
        std::snprintf(header, sizeof header, "[[%010zu]]", wrapper.size());
        return std::string(header, 14) + wrapper + packed.substr(0, std::min(sendCompressed, packed.size()));
    };
    const std::string inner = std::string("Command\x05") + "ExternalAlarm\x05";
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Stating the uncompressed length one too high, one too low, or as 0 must fail even with
    // complete compressed data. A stated compressed length above the cap must fail with no
    // compressed bytes sent at all.
    const Case cases[] = {
        {"bad brackets", "{[0000000005]]hello"},
        {"length above the cap", "[[9999999999]]"},
        {"inflates shorter than stated",
         compressedFrame(inner, static_cast<long>(inner.size()) + 1, -1, 1000)},
        {"inflates longer than stated",
         compressedFrame(inner, static_cast<long>(inner.size()) - 1, -1, 1000)},
        {"no stated length", compressedFrame(inner, 0, -1, 1000)},
        {"stated compressed length above the cap", compressedFrame(inner, 21, 100000000, 0)},
    };
    for (const Case& c : cases) {
        // Each case on a fresh connection: a failed frame leaves the stream out of step.
        LoopbackListener listener;
        SOCKET peer = INVALID_SOCKET;
        std::thread accepter([&] { peer = listener.Accept(); });
        CNetSocket socket;
        socket.SetTimeout(5000);
        ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port()));
        accepter.join();
        ASSERT_TRUE(SendAllBytes(peer, c.bytes));
        CTextRecordSet received;
        EXPECT_FALSE(ReceiveCommandMessage(socket, received, FALSE)) << c.what;
        closesocket(peer);
    }
}

TEST_F(FramingTest, ATruncatedFrameFailsWhenThePeerCloses)
{
    // The header promises 50 bytes but only 9 follow. Shutting down the send side makes the
    // receiver meet end of stream mid-frame. After that the socket reports the peer closed and has
    // given up its handle.
    ASSERT_TRUE(SendAllBytes(m_peer, std::string("[[0000000050]]only part")));
    shutdown(m_peer, SD_SEND);
    CTextRecordSet received;
    EXPECT_FALSE(ReceiveCommandMessage(m_socket, received, FALSE));
    EXPECT_TRUE(m_socket.IsPeerClosed());
    EXPECT_EQ(m_socket.GetSocket(), INVALID_SOCKET);
}

} // namespace
