/*
 * Tests CNetSocket against a real loopback TCP peer. The fixture connects the socket under test to
 * a LoopbackListener while a second thread accepts, and leaves the raw accepted SOCKET in m_peer
 * so each test can write to it, read from it or close it. Each test drives one path: peer and
 * state queries, large echoed transfers, short reads when the peer closes, time-outs and the stop
 * event, keep-alive filtering, terminator-bounded reads, Close against a flooding peer, connect
 * failures and a re-entrant transfer. Failures are checked through GetLastError and through
 * GetSocket returning INVALID_SOCKET.
 */
#include "link/net_socket.h"

#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::LoopbackListener;
using reelo::test::ReceiveAllBytes;
using reelo::test::SendAllBytes;

// Copies sizeof kKeepAliveMessage bytes, which is the array's full size and not a strlen length,
// so any zero bytes in the array are part of the string.
std::string KeepAlive()
{
    return std::string(kKeepAliveMessage, sizeof kKeepAliveMessage);
}

class NetSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Accept blocks, so it runs on its own thread while Connect runs here. The 10 s time-out
        // bounds the connect.
        ASSERT_TRUE(m_listener.IsListening());
        std::thread accepter([this] { m_peer = m_listener.Accept(); });
        m_socket.SetTimeout(10000);
        const BOOL connected = m_socket.Connect("127.0.0.1", m_listener.Port());
        accepter.join();
        // The asserts come after the join, so a failed connect never leaves a joinable std::thread
        // behind; destroying one would terminate the process.
        ASSERT_TRUE(connected);
        ASSERT_NE(m_peer, INVALID_SOCKET);
    }

    void TearDown() override
    {
        // Tests that close the peer themselves reset m_peer to INVALID_SOCKET, so the handle is
        // not closed twice.
        if (m_peer != INVALID_SOCKET) {
            closesocket(m_peer);
        }
    }

    LoopbackListener m_listener;
    SOCKET m_peer = INVALID_SOCKET;
    CNetSocket m_socket;
};

TEST_F(NetSocketTest, ConnectedStateAndPeer)
{
    EXPECT_STREQ(m_socket.GetPeerName(), "127.0.0.1");
    EXPECT_EQ(m_socket.GetPeerPort(), m_listener.Port());
    EXPECT_TRUE(m_socket.IsLoopbackPeer());
    EXPECT_FALSE(m_socket.IsNagleEnabled());
    EXPECT_EQ(m_socket.GetIdleTime(), -1);                                     // nothing moved yet
    // With TRUE the connection itself is probed. An idle but open peer still counts as connected.
    EXPECT_TRUE(m_socket.IsConnectedTo("127.0.0.1", m_listener.Port(), TRUE)); // idle peer: would block
    // A different host with port 0, or no host with a different port, must both report not
    // connected.
    EXPECT_FALSE(m_socket.IsConnectedTo("127.0.0.2", 0, FALSE));
    EXPECT_FALSE(m_socket.IsConnectedTo(nullptr, m_listener.Port() + 1, FALSE));
    EXPECT_FALSE(m_socket.NeedsReconnect("127.0.0.1", m_listener.Port()));
    // A different host name asks for a reconnect even when the port is the same.
    EXPECT_TRUE(m_socket.NeedsReconnect("otherhost", m_listener.Port()));

    // The peer closes: the live test fails.
    closesocket(m_peer);
    m_peer = INVALID_SOCKET;
    char byte;
    // After the peer's orderly close, a one-byte receive returns 0 and sets the peer-closed state,
    // which the live test then sees.
    EXPECT_EQ(m_socket.Receive(&byte, 1, 0), 0);
    EXPECT_TRUE(m_socket.IsPeerClosed());
    EXPECT_FALSE(m_socket.IsConnectedTo(nullptr, 0, TRUE));
}

TEST_F(NetSocketTest, LargeTransfersBothWays)
{
    // The extra 17 bytes leave a tail that is no power-of-two block. The fill makes bytes depend
    // on position, e.g. i = 2048 gives 2048*31 + 1 = 63489, stored as 1.
    std::vector<BYTE> out(3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<BYTE>(i * 31 + (i >> 11));
    }
    std::vector<BYTE> echoed(out.size());
    // The peer drains the whole buffer while Send runs. Without a concurrent reader, a 3 MiB send
    // could fill the socket buffers and block forever.
    std::thread peer([&] {
        std::vector<BYTE> in(out.size());
        if (ReceiveAllBytes(m_peer, in.data(), in.size())) {
            SendAllBytes(m_peer, in.data(), in.size());
        }
    });
    EXPECT_EQ(m_socket.Send(out.data(), static_cast<int>(out.size()), 0), static_cast<int>(out.size()));
    EXPECT_EQ(m_socket.Receive(echoed.data(), static_cast<int>(echoed.size()), 0),
              static_cast<int>(echoed.size()));
    peer.join();
    EXPECT_EQ(echoed, out);
    EXPECT_GE(m_socket.GetIdleTime(), 0);
}

TEST_F(NetSocketTest, APartialTransferClosesAndReturnsTheShortCount)
{
    ASSERT_TRUE(SendAllBytes(m_peer, std::string("12345")));
    closesocket(m_peer);
    m_peer = INVALID_SOCKET;
    char buffer[10] = {};
    // Ten bytes are asked for and five arrive before the close. Receive returns the short count,
    // closes its socket and leaves a non-zero last error.
    EXPECT_EQ(m_socket.Receive(buffer, 10, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    EXPECT_TRUE(m_socket.IsPeerClosed());
    EXPECT_EQ(m_socket.GetSocket(), INVALID_SOCKET);
    EXPECT_NE(GetLastError(), 0u);
}

TEST_F(NetSocketTest, TimeOutAndStopEventEndAReceive)
{
    // Nothing arrives: the time-out ends the wait.
    m_socket.SetTimeout(50);
    char buffer[4];
    // With a 50 ms limit and no data, Receive returns 0, reports WSAETIMEDOUT, marks itself timed
    // out and drops its socket.
    EXPECT_EQ(m_socket.Receive(buffer, 4, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
    EXPECT_TRUE(m_socket.IsTimedOut());
    EXPECT_EQ(m_socket.GetSocket(), INVALID_SOCKET);

    // A new connection; the stop event (signalled from another thread) ends a wait without limit.
    std::thread accepter([this] {
        // The old peer is closed and a fresh connection is accepted, so the same CNetSocket object
        // reconnects.
        closesocket(m_peer);
        m_peer = m_listener.Accept();
    });
    m_socket.SetTimeout(10000);
    ASSERT_TRUE(m_socket.Connect("127.0.0.1", m_listener.Port()));
    accepter.join();
    EXPECT_FALSE(m_socket.IsTimedOut()); // cleared by the new socket
    m_socket.SetTimeout(0);
    // A manual-reset event, initially unsignalled, stays signalled once SetEvent runs, whichever
    // thread gets there first.
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(m_socket.SetStopEvent(stop));
    std::thread stopper([stop] { SetEvent(stop); });
    // An ending caused by the stop event is reported like a time-out: it returns 0 with
    // WSAETIMEDOUT.
    EXPECT_EQ(m_socket.Receive(buffer, 4, 0), 0);
    stopper.join();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
    EXPECT_TRUE(m_socket.IsTimedOut());
    CloseHandle(stop);
}

TEST_F(NetSocketTest, KeepAlivesAreDroppedHoweverTheyArrive)
{
    struct Case {
        const char* what;
        std::vector<std::string> writes; // each one send call of the peer
        // The number of keep-alive messages that lead this case's bytes and must be dropped from
        // the data.
        int keepAlives;
    };
    const std::string k = KeepAlive();
    // In "split" the keep-alive arrives over three sends and the data over two. The last case is
    // expected back whole, with no keep-alive counted.
    const Case cases[] = {
        {"alone", {k, "[[hello]]"}, 1},
        {"joined with the data", {k + "[[hello]]"}, 1},
        {"two joined", {k + k + "[[hello]]"}, 2},
        {"split", {k.substr(0, 3), k.substr(3, 6), k.substr(9) + "[[hel", "lo]]"}, 1},
        {"data that starts like one", {"$KEEP", "ALIVE"}, 0},
    };
    for (const Case& c : cases) {
        std::string expected;
        for (const std::string& piece : c.writes) {
            expected += piece;
        }
        // Keep-alives always lead the bytes, so erasing k.size() bytes from the front once per
        // keep-alive gives the data. For "two joined" only "[[hello]]" remains.
        for (int i = 0; i < c.keepAlives; ++i) {
            expected.erase(0, k.size());
        }
        std::thread peer([&] {
            for (const std::string& piece : c.writes) {
                SendAllBytes(m_peer, piece);
            }
        });
        // The count is reset per case, so it reflects only this case's messages.
        m_socket.SetKeepAliveCount(0);
        // Asking for exactly the expected length lets Receive return as soon as the data is in.
        std::string got(expected.size(), '\0');
        EXPECT_EQ(m_socket.Receive(got.data(), static_cast<int>(got.size()), 0), static_cast<int>(got.size()))
            << c.what;
        peer.join();
        EXPECT_EQ(got, expected) << c.what;
        EXPECT_EQ(m_socket.GetKeepAliveCount(), c.keepAlives) << c.what;
    }
}

TEST_F(NetSocketTest, ReceiveUntilATerminator)
{
    ASSERT_TRUE(SendAllBytes(m_peer, std::string("HTTP/1.0 200\r\n\r\n")));
    char buffer[64] = {};
    int received = 0;
    // Bytes are read up to and including the terminator, and their count is stored in received.
    ASSERT_TRUE(m_socket.ReceiveUntil("\r\n\r\n", buffer, sizeof buffer, 0, &received));
    EXPECT_EQ(std::string(buffer, received), "HTTP/1.0 200\r\n\r\n");

    // The buffer fills before the terminator comes.
    ASSERT_TRUE(SendAllBytes(m_peer, std::string("0123456789")));
    char small[4];
    // Ten bytes with no "\n" fill the four-byte buffer. The read then fails with WSAECONNABORTED
    // and the socket is closed.
    EXPECT_FALSE(m_socket.ReceiveUntilByByte("\n", small, sizeof small, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAECONNABORTED));
    EXPECT_EQ(m_socket.GetSocket(), INVALID_SOCKET);
}

TEST_F(NetSocketTest, CloseOfAPeerThatKeepsSendingEnds)
{
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        std::string chunk(4096, 'z');
        // The peer writes 4 KiB chunks until told to stop or until a send fails.
        while (!stop && SendAllBytes(m_peer, chunk)) {
        }
    });
    m_socket.SetTimeout(100);
    char first;
    EXPECT_EQ(m_socket.Receive(&first, 1, 0), 1);
    // Close must return even though data keeps arriving.
    m_socket.Close(); // returns although the peer never stops
    EXPECT_EQ(m_socket.GetSocket(), INVALID_SOCKET);
    // The flag ends the loop between sends. shutdown is there for a send already in progress, so
    // join returns.
    stop = true;
    shutdown(m_peer, SD_BOTH);
    peer.join();
}

TEST(NetSocketConnectTest, FailuresCloseTheSocket)
{
    // A port where nothing listens: refused at once.
    LoopbackListener listener;
    // The listener's port is taken and then closed, so nothing listens there and the connect is
    // refused at once.
    const unsigned short port = listener.Port();
    listener.Close();
    CNetSocket socket;
    socket.SetTimeout(5000);
    EXPECT_FALSE(socket.Connect("127.0.0.1", port));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAECONNREFUSED));
    EXPECT_EQ(socket.GetSocket(), INVALID_SOCKET);
    // After a failed connect the peer name is empty.
    EXPECT_STREQ(socket.GetPeerName(), "");

    // The reserved .invalid domain never resolves. A null host fails as well.
    EXPECT_FALSE(socket.Connect("no-such-host.invalid", 80));
    EXPECT_EQ(socket.GetSocket(), INVALID_SOCKET);
    EXPECT_FALSE(socket.Connect(nullptr, 80));

    // A relay address whose relay host does not resolve.
    EXPECT_FALSE(socket.Connect("[T]cam7@no-such-host.invalid", 443));
    EXPECT_EQ(GetLastError(), kRelayErrorUnresolved);
}

TEST(NetSocketConnectTest, AReentrantTransferFailsInProgress)
{
    // A message dispatched while a receive waits runs a send on the same socket.
    class ReentrantSocket : public CNetSocket {
    public:
        bool armed = false;
        int inner = -1;
        DWORD innerError = 0;

    protected:
        DWORD WaitForEvents(DWORD milliseconds) override
        {
            if (!armed) {
                return CNetSocket::WaitForEvents(milliseconds);
            }
            if (inner == -1) {
                inner = Send("x", 1, 0);
                innerError = GetLastError();
            }
            return WAIT_OBJECT_0; // the stop event
        }
    };
    LoopbackListener listener;
    SOCKET peer = INVALID_SOCKET;
    std::thread accepter([&] { peer = listener.Accept(); });
    ReentrantSocket socket;
    socket.SetTimeout(5000);
    const BOOL connected = socket.Connect("127.0.0.1", listener.Port());
    accepter.join();
    ASSERT_TRUE(connected);
    // Arming only after Connect lets the connect's own waits use the base implementation.
    socket.armed = true;
    char byte;
    EXPECT_EQ(socket.Receive(&byte, 1, 0), 0);
    // The nested Send is refused with 0 and WSAEINPROGRESS, and the outer Receive ends with 0.
    EXPECT_EQ(socket.inner, 0);
    EXPECT_EQ(socket.innerError, static_cast<DWORD>(WSAEINPROGRESS));
    closesocket(peer);
}

} // namespace
