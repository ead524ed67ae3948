/*
 * Checks the socket layer in three ways: which network events an event selection reports on a
 * loopback TCP connection, and when each one is reported again; the error codes and socket options
 * of single calls; and the helpers for names and addresses. NextNetworkEvents waits for the
 * selection's event and then takes all the events recorded so far. The tests call it in loops and
 * OR the results together, because the events they wait for can come in several signals.
 */
#include "platform/net/winsock.h"

#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using reelo::test::LoopbackListener;
using reelo::test::SendAllBytes;

// Waits (generously) for the event and returns the events recorded since the last call.
LONG NextNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS* events)
{
    // A timeout or a failed wait gives -1 and a failed enumeration gives -2, so a caller can tell
    // a failure from an event mask with ASSERT_GE(next, 0).
    if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) {
        return -1;
    }
    if (WSAEnumNetworkEvents(s, event, events) != 0) {
        return -2;
    }
    return events->lNetworkEvents;
}

TEST(WinsockTest, EventSelectionFollowsTheReenablingRules)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.IsListening());
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(client, INVALID_SOCKET);
    WSAEVENT event = WSACreateEvent();
    ASSERT_EQ(WSAEventSelect(client, event, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // nothing before the connect

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SOCKET peer = INVALID_SOCKET;
    // Accept runs on its own thread and is joined before peer is read, so the write to peer is
    // seen here and the connect never has to wait for the accept.
    std::thread accepter([&] { peer = listener.Accept(); });
    const int connected = connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    accepter.join();
    ASSERT_NE(peer, INVALID_SOCKET);
    WSANETWORKEVENTS events{};
    // A connect that returns 0 has already completed, so there is no FD_CONNECT to wait for.
    if (connected != 0) {
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK); // non-blocking: the connect completes later
        ASSERT_EQ(NextNetworkEvents(client, event, &events) & FD_CONNECT, FD_CONNECT);
        EXPECT_EQ(events.iErrorCode[FD_CONNECT_BIT], 0);
    }

    // FD_READ once, until the next recv.
    ASSERT_TRUE(SendAllBytes(peer, std::string("abc")));
    LONG seen = 0;
    // FD_WRITE, and FD_CONNECT, can be signalled before FD_READ, so the bits are gathered until
    // FD_READ is among them.
    while ((seen & FD_READ) == 0) {
        const LONG next = NextNetworkEvents(client, event, &events);
        ASSERT_GE(next, 0);
        seen |= next;
    }
    ASSERT_TRUE(SendAllBytes(peer, std::string("def")));
    // After FD_READ has been reported, the second send must not signal the event again until recv
    // is called, so this 50 ms wait must time out.
    EXPECT_EQ(WaitForSingleObject(event, 50), static_cast<DWORD>(WAIT_TIMEOUT)); // not re-enabled yet
    char buffer[8] = {};
    // A peek of 2 bytes leaves the queue as it was. The next recv then returns all 6 bytes of both
    // sends, and a third recv on the empty non-blocking socket fails.
    EXPECT_EQ(recv(client, buffer, 2, MSG_PEEK), 2);
    EXPECT_EQ(recv(client, buffer, 8, 0), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(recv(client, buffer, 8, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // The peer's close is told once, with the bytes it sent before still there to be read.
    ASSERT_TRUE(SendAllBytes(peer, std::string("xy")));
    // FD_CLOSE may come in the same signal as FD_READ for "xy", or after it, so the loop gathers
    // bits until FD_CLOSE is seen.
    closesocket(peer);
    seen = 0;
    while ((seen & FD_CLOSE) == 0) {
        const LONG next = NextNetworkEvents(client, event, &events);
        ASSERT_GE(next, 0);
        seen |= next;
    }
    EXPECT_EQ(events.iErrorCode[FD_CLOSE_BIT], 0);
    EXPECT_EQ(recv(client, buffer, 8, 0), 2);
    EXPECT_EQ(std::string(buffer, 2), "xy");
    // Once the 2 bytes are read, recv returns 0 for the peer's orderly close.
    EXPECT_EQ(recv(client, buffer, 8, 0), 0);

    // A null event with mask 0 cancels the selection before the socket is closed.
    EXPECT_EQ(WSAEventSelect(client, nullptr, 0), 0);
    EXPECT_EQ(closesocket(client), 0);
    WSACloseEvent(event);
}

TEST(WinsockTest, ErrorsAndOptions)
{
    char byte = 0;
    EXPECT_EQ(send(INVALID_SOCKET, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAENOTSOCK)); // one slot
    // A family one past AF_INET is not supported, so socket fails with WSAEAFNOSUPPORT.
    EXPECT_EQ(socket(AF_INET + 1, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    int value = 1;
    EXPECT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value),
              0);
    int length = sizeof value;
    value = 0;
    EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_NE(value, 0);
    value = 32767;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&value), sizeof value), 0);
    // The layer does not know this option number, so it rejects it with WSAENOPROTOOPT.
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&value), sizeof value),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);

    // Refused connect of a blocking socket.
    LoopbackListener listener;
    // The port is taken from a listener that is then closed, so the blocking connect is expected
    // to be refused.
    const unsigned short port = listener.Port();
    listener.Close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(closesocket(s), 0);
}

TEST(WinsockTest, NamesAndAddresses)
{
    ULONG address = 0;
    ASSERT_TRUE(platform::net::ResolveHostAddress("127.0.0.1", &address));
    EXPECT_EQ(ntohl(address), static_cast<ULONG>(INADDR_LOOPBACK));
    char dotted[16];
    // Each byte of 0xC0A80A01 gives one part of the dotted form: C0=192, A8=168, 0A=10, 01=1.
    platform::net::FormatDottedAddress(htonl(0xC0A80A01), dotted);
    EXPECT_STREQ(dotted, "192.168.10.1");
    EXPECT_FALSE(platform::net::ResolveHostAddress("no-such-host.invalid", &address));
    // The failed lookup leaves its error in the slot that GetLastError reads.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAHOST_NOT_FOUND));
    EXPECT_FALSE(platform::net::ResolveHostAddress("", &address));
    // These byte swaps are what a little-endian host gives.
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(htonl(0x11223344u), 0x44332211u);
}

} // namespace
