#include "link/net_relay.h"

#include "link/block_cipher.h"
#include "link/net_socket.h"
#include "platform/eventlog/eventlog.h"
#include "tests/support/fake_relay.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using reelo::test::FakeRelay;

std::string RelayAddress(const std::string& prefix, const FakeRelay& relay)
{
    return prefix + "cam7@127.0.0.1:" + std::to_string(relay.Port());
}

TEST(NetRelayTest, ForwardAddresses)
{
    struct Case {
        const char* text;
        const char* target;
        DWORD address;
        DWORD port;
    };
    const Case cases[] = {
        {"cam7@127.0.0.1:8443", "cam7", 0x7f000001, 8443},
        {"cam7@@127.0.0.1::99", "cam7", 0x7f000001, 99}, // runs of separators count as one
        {"cam7", "cam7", 0, kRelayDefaultPort},          // no relay server is configured
        {"cam7@no-such-host.invalid", "cam7", 0, kRelayDefaultPort},
        {"", "", 0, kRelayDefaultPort},
    };
    for (const Case& c : cases) {
        CForwardAddress address;
        address.Parse(c.text);
        EXPECT_STREQ(address.m_szTarget, c.target) << c.text;
        EXPECT_EQ(address.m_dwRelayAddress, c.address) << c.text;
        EXPECT_EQ(address.m_dwRelayPort, c.port) << c.text;
    }
}

TEST(NetRelayTest, HeadersAreLittleEndianWords)
{
    RelayHeader header;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes.data()), 8), "HHHHUKDN");
    header.SetTag("SEND");
    header.SetWord(12, 100);
    header.SetWord(20, 0x80000000u);
    header.SetTarget(std::string(40, 'x').c_str());
    EXPECT_EQ(header.GetTag(), "SEND");
    EXPECT_EQ(header.bytes[12], 100);
    EXPECT_EQ(header.bytes[23], 0x80);
    EXPECT_EQ(header.GetTarget(), std::string(31, 'x')); // at most 31 characters and a zero
}

TEST(NetRelayTest, RelayHandshakeAndEncipheredTransfers)
{
    FakeRelay relay;
    relay.SetReplyText("reply from the recorder, forty bytes....");
    CNetSocket socket;
    socket.SetTimeout(4321);
    ASSERT_TRUE(socket.Connect(RelayAddress("[T]", relay).c_str(), 22808));
    EXPECT_TRUE(socket.IsRelayMode());
    EXPECT_EQ(socket.GetTimeout(), 4321u); // restored after the handshake

    std::string plain(100, '\0');
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>('a' + i % 26);
    }
    ASSERT_EQ(socket.Send(plain.data(), 100, 0), 100);
    std::string reply(40, '\0');
    ASSERT_EQ(socket.Receive(reply.data(), 40, 0), 40);
    EXPECT_EQ(reply, "reply from the recorder, forty bytes....");
    socket.Close();
    relay.Join();

    EXPECT_EQ(relay.Target(), "cam7");
    EXPECT_EQ(relay.ConnectPort(), 22808u);
    EXPECT_EQ(relay.ReadyTimeout(), 4321u);
    EXPECT_EQ(relay.Tags(), (std::vector<std::string>{"CONT", "CONR", "SEND", "RECV"}));
    EXPECT_EQ(relay.Received(), plain);
    // On the wire: a 72-byte "SEND" header with the count, then 100 enciphered bytes.
    const std::string wire = relay.FirstTransferWire();
    ASSERT_EQ(wire.size(), 172u);
    EXPECT_EQ(wire.substr(4, 4), "SEND");
    EXPECT_EQ(static_cast<unsigned char>(wire[12]), 100);
    EXPECT_NE(wire.substr(72), plain);
}

TEST(NetRelayTest, ScrambleModeSendsInClear)
{
    FakeRelay relay;
    relay.SetReplyText("scrambled");
    relay.SetScrambledExchange(5);
    CNetSocket socket;
    socket.SetTimeout(5000);
    ASSERT_TRUE(socket.Connect(RelayAddress("[T]", relay).c_str(), 1));
    socket.SetCipherMode(TRUE);
    EXPECT_TRUE(socket.GetCipherMode());
    ASSERT_EQ(socket.Send("hello", 5, 0), 5);
    std::string reply(9, '\0');
    ASSERT_EQ(socket.Receive(reply.data(), 9, 0), 9);
    EXPECT_EQ(reply, "scrambled");
    socket.Close();
    EXPECT_FALSE(socket.GetCipherMode());
    relay.Join();
    EXPECT_EQ(relay.ScrambledReceived(), "hello");
}

TEST(NetRelayTest, RelayFailures)
{
    {
        FakeRelay refusing(true);
        CNetSocket socket;
        socket.SetTimeout(2500);
        EXPECT_FALSE(socket.Connect(RelayAddress("[T]", refusing).c_str(), 1));
        EXPECT_EQ(GetLastError(), kRelayErrorRefused);
        EXPECT_EQ(socket.GetTimeout(), 2500u);
    }
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("[T]cam7@no-such-host.invalid:9", 1));
    EXPECT_EQ(GetLastError(), kRelayErrorUnresolved);
    reelo::test::LoopbackListener closed;
    const unsigned short port = closed.Port();
    closed.Close();
    EXPECT_FALSE(socket.Connect(("[T]cam7@127.0.0.1:" + std::to_string(port)).c_str(), 1));
    EXPECT_EQ(GetLastError(), kRelayErrorConnectRelay);
}

TEST(NetRelayTest, WithoutTheUdtLibrariesUdtFallsBackOrFails)
{
    relay_libraries::ResetForTests();
    std::vector<std::string> logged;
    platform::eventlog::SetEventLogSink([&logged](const platform::eventlog::EventLogRecord& record) {
        logged.push_back(record.text);
        return true;
    });
    {
        FakeRelay relay;
        CNetSocket socket;
        socket.SetTimeout(5000);
        EXPECT_TRUE(socket.Connect(RelayAddress("[U]", relay).c_str(), 7)); // over the TCP relay
        EXPECT_TRUE(socket.IsRelayMode());
        EXPECT_FALSE(socket.IsUdtMode());
    }
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("[F]cam7@127.0.0.1:9", 7));
    platform::eventlog::SetEventLogSink(nullptr);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Failed to load UDP.dll"), 1);
    EXPECT_EQ(relay_libraries::UdtSend(5, "x", 1), 0);
    EXPECT_EQ(relay_libraries::GetEverSucceed(CForwardAddress()), 0);
}

} // namespace
