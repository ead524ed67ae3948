/*
 * Checks the relay layer of CNetSocket: how CForwardAddress parses text, the byte layout of
 * RelayHeader, and whole relay sessions against a FakeRelay on loopback. The sessions cover tags,
 * the timeout handed to the relay, enciphered or clear payloads, and the error codes left in
 * GetLastError on each kind of failure. The UDT tests either clear the relay libraries, to check
 * the fallback and the one-time load message, or install recording exports. Those exports turn
 * each UdtConnect into a list of call strings, which is compared against the registry settings in
 * effect.
 */
#include "link/net_relay.h"

#include "core/registry_key.h"
#include "link/block_cipher.h"
#include "link/net_socket.h"
#include "platform/eventlog/eventlog.h"
#include "platform/win32/last_error.h"
#include "tests/support/fake_relay.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // A fresh CForwardAddress for each case, so no field carries over from the case before.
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
    // A default-built header already holds this fixed eight-byte text at its start.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes.data()), 8), "HHHHUKDN");
    header.SetTag("SEND");
    header.SetWord(12, 100);
    // Words are stored little-endian. 100 at offset 12 lands in byte 12, and 0x80000000 at offset
    // 20 puts 0x80 in its highest byte, 20 + 3 = 23.
    header.SetWord(20, 0x80000000u);
    // A 40-character target is cut to 31 characters plus the terminating zero.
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
    // The timeout set before Connect is passed to the relay, which reports it as ReadyTimeout. The
    // socket's own timeout is restored once the handshake ends.
    socket.SetTimeout(4321);
    ASSERT_TRUE(socket.Connect(RelayAddress("[T]", relay).c_str(), 22808));
    EXPECT_TRUE(socket.IsRelayMode());
    EXPECT_EQ(socket.GetTimeout(), 4321u); // restored after the handshake

    // 100 bytes cycling through a to z.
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
    // Two tags from the handshake, then one for each transfer, in order.
    EXPECT_EQ(relay.Tags(), (std::vector<std::string>{"CONT", "CONR", "SEND", "RECV"}));
    EXPECT_EQ(relay.Received(), plain);
    // On the wire: a 72-byte "SEND" header with the count, then 100 enciphered bytes.
    const std::string wire = relay.FirstTransferWire();
    // A 72-byte header plus 100 payload bytes is 172. The count 100 sits in byte 12 of the header.
    ASSERT_EQ(wire.size(), 172u);
    EXPECT_EQ(wire.substr(4, 4), "SEND");
    EXPECT_EQ(static_cast<unsigned char>(wire[12]), 100);
    // The payload on the wire differs from the plain text, so it was enciphered.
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
    // Cipher mode is switched on only after the handshake. Close turns it off again, as checked
    // below.
    socket.SetCipherMode(TRUE);
    EXPECT_TRUE(socket.GetCipherMode());
    ASSERT_EQ(socket.Send("hello", 5, 0), 5);
    std::string reply(9, '\0');
    ASSERT_EQ(socket.Receive(reply.data(), 9, 0), 9);
    EXPECT_EQ(reply, "scrambled");
    socket.Close();
    EXPECT_FALSE(socket.GetCipherMode());
    relay.Join();
    // The relay read the five bytes exactly as sent.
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
        // The socket's timeout is restored even when the relay refuses.
        EXPECT_EQ(socket.GetTimeout(), 2500u);
    }
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("[T]cam7@no-such-host.invalid:9", 1));
    EXPECT_EQ(GetLastError(), kRelayErrorUnresolved);
    // Opening and closing a listener gives a port that was just freed. Connecting through it fails
    // at the relay step, not at name lookup.
    reelo::test::LoopbackListener closed;
    const unsigned short port = closed.Port();
    closed.Close();
    EXPECT_FALSE(socket.Connect(("[T]cam7@127.0.0.1:" + std::to_string(port)).c_str(), 1));
    EXPECT_EQ(GetLastError(), kRelayErrorConnectRelay);
}

TEST(NetRelayTest, WithoutTheUdtLibrariesUdtFallsBackOrFails)
{
    // Clears the relay library state, so this test sees the load attempt and the message it logs.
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
        // Without the library, the [U] request still connects through the TCP relay, while [F]
        // below fails.
        EXPECT_TRUE(socket.Connect(RelayAddress("[U]", relay).c_str(), 7)); // over the TCP relay
        EXPECT_TRUE(socket.IsRelayMode());
        EXPECT_FALSE(socket.IsUdtMode());
    }
    CNetSocket socket;
    EXPECT_FALSE(socket.Connect("[F]cam7@127.0.0.1:9", 7));
    platform::eventlog::SetEventLogSink(nullptr);
    // Two connects needing the library log the load failure only once.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Failed to load UDP.dll"), 1);
    // Without the library, UdtSend sends nothing and returns 0.
    EXPECT_EQ(relay_libraries::UdtSend(5, "x", 1), 0);
    EXPECT_EQ(relay_libraries::GetEverSucceed(CForwardAddress()), 0);
}

// A UDT library that records its calls.
std::vector<std::string> g_udtCalls;
// Returned by the recording connect. -1 makes UdtConnect fail in the case that sets it.
int g_udtConnectResult = 0;

// The name followed by each value after a space, so every call becomes one comparable string, such
// as "close 17".
std::string Joined(const char* name, std::initializer_list<long long> values)
{
    std::string text = name;
    for (long long value : values) {
        text += " " + std::to_string(value);
    }
    return text;
}

// Each export appends its call as text. socket hands out 41 every time, which is why 41 appears in
// every expected call after it.
relay_libraries::UdtExports RecordingUdtLibrary()
{
    relay_libraries::UdtExports e;
    e.socket = [](int family, int type, int protocol) -> LONGLONG {
        g_udtCalls.push_back(Joined("socket", {family, type, protocol}));
        return 41;
    };
    e.connect = [](LONGLONG s, DWORD address, DWORD port) {
        g_udtCalls.push_back(Joined("connect", {s, address, port}));
        return g_udtConnectResult;
    };
    e.bind = [](LONGLONG s, DWORD address, DWORD port) {
        g_udtCalls.push_back(Joined("bind", {s, address, port}));
        return 0;
    };
    e.setsockopt = [](LONGLONG s, int level, int option, const void* value, int length) {
        // The option value is read as an int, so the expected strings hold the value passed as
        // well as its length.
        g_udtCalls.push_back(
            Joined("setsockopt", {s, level, option, *static_cast<const int*>(value), length}));
        return 0;
    };
    e.close = [](LONGLONG s) {
        g_udtCalls.push_back(Joined("close", {s}));
        return 0;
    };
    e.setstopevent = [](LONGLONG s, HANDLE event) {
        // The event pointer differs between runs, so only whether one was passed is recorded.
        g_udtCalls.push_back(Joined("setstopevent", {s, event != nullptr ? 1 : 0}));
        return 0;
    };
    e.setsyncinterval = [](LONGLONG s, int interval) {
        g_udtCalls.push_back(Joined("setsyncinterval", {s, interval}));
        return 0;
    };
    e.setup_blast_params = [](LONGLONG s, double period, double window) {
        g_udtCalls.push_back(Joined("setup_blast_params",
                                    {s, static_cast<long long>(period), static_cast<long long>(window)}));
        return 0;
    };
    e.disable_blast_ccc = [](LONGLONG s, int value) {
        g_udtCalls.push_back(Joined("disable_blast_ccc", {s, value}));
        return 0;
    };
    e.enable_log_output = [](LONGLONG s, int value) {
        g_udtCalls.push_back(Joined("enable_log_output", {s, value}));
        return 0;
    };
    return e;
}

TEST(NetRelayTest, DirectUdtConnectCallSequence)
{
    struct Case {
        const char* name;
        LONGLONG given; // socket passed in
        bool stopEvent;
        DWORD localPort;
        DWORD syncInterval;
        DWORD disableBlastCc, enableOutputLog, blastWndSize; // 0xFFFFFFFF: not stored
        int connectResult;
        std::vector<std::string> calls;
        LONGLONG socketAfter;
    };
    // A setting with this value is deleted from the registry instead of being written.
    const DWORD none = 0xFFFFFFFFu;
    // The three option calls that follow the socket creation (and setstopevent, when an event is
    // given) in every case.
    const std::vector<std::string> options = {"setsockopt 41 0 0 1052 4", "setsockopt 41 0 13 15000 4",
                                              "setsockopt 41 0 14 15000 4"};
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& middle,
                   std::vector<std::string> tail) {
        head.insert(head.end(), middle.begin(), middle.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // A socket already given, 17, is closed before a new one is made. A refused connect closes the
    // new socket and leaves -1. For the three settings, 1, 0 and 100 are passed on, while 2, 7 and
    // 0 produce no calls at all.
    const Case cases[] = {
        {"plain", -1, false, 0, 0, none, none, none, 0,
         with({"socket 2 1 0"}, options, {"connect 41 3232235777 9000"}), 41},
        {"an old socket is closed first", 17, false, 0, 0, none, none, none, 0,
         with({"close 17", "socket 2 1 0"}, options, {"connect 41 3232235777 9000"}), 41},
        {"everything, refused", -1, true, 5000, 10, 1, 0, 100, -1,
         with({"socket 2 1 0", "setstopevent 41 1"}, options,
              {"disable_blast_ccc 41 1", "enable_log_output 41 0", "setup_blast_params 41 -1 100",
               "setsyncinterval 41 10", "setsockopt 41 0 12 1 4", "bind 41 0 5000",
               "connect 41 3232235777 9000", "close 41"}),
         -1},
        {"settings out of range are not passed", -1, false, 0, 0, 2, 7, 0, 0,
         with({"socket 2 1 0"}, options, {"connect 41 3232235777 9000"}), 41},
    };
    relay_libraries::SetUdtExportsForTests(RecordingUdtLibrary());
    for (const Case& c : cases) {
        {
            CRegistryKey root(2);
            const std::pair<const char*, DWORD> settings[] = {{"UdtTestDisableBlastCc", c.disableBlastCc},
                                                              {"UdtTestEnableOutputLog", c.enableOutputLog},
                                                              {"UdtTestBlastWndSize", c.blastWndSize}};
            // Each case writes or deletes all three values, so no setting from an earlier case
            // leaks into the next.
            for (const auto& [name, value] : settings) {
                if (value == none) {
                    root.DeleteValue(name);
                } else {
                    root.WriteDWord(name, value);
                }
            }
        }
        g_udtCalls.clear();
        g_udtConnectResult = c.connectResult;
        LONGLONG socket = c.given;
        int stop = 0;
        // stop is only a local whose address serves as a non-null event handle. The recording
        // export checks only whether it is null.
        const BOOL connected = UdtConnect(&socket, c.stopEvent ? static_cast<HANDLE>(&stop) : nullptr,
                                          0xC0A80101u, 9000, c.localPort, c.syncInterval);
        EXPECT_EQ(connected != FALSE, c.connectResult != -1) << c.name;
        EXPECT_EQ(socket, c.socketAfter) << c.name;
        EXPECT_EQ(g_udtCalls, c.calls) << c.name;
    }
    {
        // The values are removed and the recording exports dropped, so later tests see neither.
        CRegistryKey root(2);
        root.DeleteValue("UdtTestDisableBlastCc");
        root.DeleteValue("UdtTestEnableOutputLog");
        root.DeleteValue("UdtTestBlastWndSize");
    }
    relay_libraries::ResetForTests();
}

TEST(NetRelayTest, DirectUdtConnectWithoutTheLibraryFails)
{
    relay_libraries::ResetForTests();
    std::vector<std::string> logged;
    platform::eventlog::SetEventLogSink([&logged](const platform::eventlog::EventLogRecord& record) {
        logged.push_back(record.text);
        return true;
    });
    // Without the library, a socket that is not yet set and an old one, 17, both end as -1.
    for (LONGLONG given : {LONGLONG{-1}, LONGLONG{17}}) {
        LONGLONG socket = given;
        EXPECT_FALSE(UdtConnect(&socket, nullptr, 0x7F000001u, 9000, 0, 0));
        EXPECT_EQ(socket, -1);
    }
    platform::eventlog::SetEventLogSink(nullptr);
    // Two failed attempts log the load failure once.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Failed to load UDT.dll"), 1);
    relay_libraries::ResetForTests();
}

} // namespace
