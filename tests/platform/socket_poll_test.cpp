// Sockets used without an event selection: ioctlsocket(FIONBIO) switches a socket between blocking
// and non-blocking, and PollSocket tells data, the peer's close and writability apart.
#include "platform/net/winsock.h"

#include "platform/win32/last_error.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using reelo::test::LoopbackListener;
using reelo::test::SendAllBytes;

// A connected pair over loopback: the client side (never event-selected) and the accepted side.
struct PollPair {
    SOCKET client = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;

    ~PollPair()
    {
        if (client != INVALID_SOCKET) {
            closesocket(client);
        }
        if (peer != INVALID_SOCKET) {
            closesocket(peer);
        }
    }
};

bool ConnectPollPair(LoopbackListener& listener, PollPair* pair)
{
    pair->client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::thread accepter([&] { pair->peer = listener.Accept(); });
    const int connected = connect(pair->client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    accepter.join();
    return connected == 0 && pair->peer != INVALID_SOCKET;
}

TEST(SocketPollTest, NonBlockingModeAndWaitsWithoutASelection)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.IsListening());
    PollPair pair;
    ASSERT_TRUE(ConnectPollPair(listener, &pair));

    ULONG on = 1;
    ASSERT_EQ(ioctlsocket(pair.client, FIONBIO, &on), 0);
    char byte = 0;
    EXPECT_EQ(recv(pair.client, &byte, 1, 0), SOCKET_ERROR); // nothing there: it would block
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(platform::net::PollSocket(pair.client, FD_READ, 0), 0);
    EXPECT_EQ(platform::net::PollSocket(pair.client, FD_WRITE, 10000), 1);

    // With a low-water mark, a wait for data ends only when that much is there.
    const int lowWater = 4;
    ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVLOWAT, reinterpret_cast<const char*>(&lowWater),
                         sizeof lowWater),
              0);
    ASSERT_TRUE(SendAllBytes(pair.peer, std::string("abc")));
    EXPECT_EQ(platform::net::PollSocket(pair.client, FD_READ, 50), 0);
    ASSERT_TRUE(SendAllBytes(pair.peer, std::string("d")));
    EXPECT_EQ(platform::net::PollSocket(pair.client, FD_READ, 10000), 1);
    char four[4] = {};
    EXPECT_EQ(recv(pair.client, four, 4, 0), 4);
    const int one = 1;
    ASSERT_EQ(
        setsockopt(pair.client, SOL_SOCKET, SO_RCVLOWAT, reinterpret_cast<const char*>(&one), sizeof one), 0);

    // Data makes the socket readable, not closed.
    ASSERT_TRUE(SendAllBytes(pair.peer, std::string("x")));
    EXPECT_EQ(platform::net::PollSocket(pair.client, FD_READ, 10000), 1);
    EXPECT_EQ(platform::net::PollSocket(pair.client, FD_CLOSE, 0), 0);

    // The peer's close is told while its last byte still waits.
    ASSERT_EQ(shutdown(pair.peer, SD_SEND), 0);
    EXPECT_EQ(platform::net::PollSocket(pair.client, FD_CLOSE, 10000), 1);
    EXPECT_EQ(recv(pair.client, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(recv(pair.client, &byte, 1, 0), 0);

    ULONG off = 0;
    EXPECT_EQ(ioctlsocket(pair.client, FIONBIO, &off), 0);
    EXPECT_EQ(ioctlsocket(pair.client, 0x4004667F, &on), SOCKET_ERROR); // only FIONBIO
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(ioctlsocket(INVALID_SOCKET, FIONBIO, &on), SOCKET_ERROR);
}

} // namespace
