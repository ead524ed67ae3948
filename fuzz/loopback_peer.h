// The far end of the link's fuzz targets: a listening socket on the loopback address, and a
// CNetSocket whose every TCP connection (direct, to a relay or to a file server, whatever address
// it was given) reaches that socket, where the fuzz input's bytes are sent to it in full, followed
// by the end of the peer's sending. Every read the socket makes then ends at once, with bytes or at
// the end of the stream: no second thread, no time-out waited out.
#pragma once

#include "link/net_socket.h"
#include "platform/net/winsock.h"

#include <cstddef>
#include <cstdint>

namespace reelo::fuzz {

// Inputs are kept this small: the connection's buffers hold them whole without a reader.
inline constexpr size_t kMaxPeerBytes = 64 * 1024;

// The listening socket, made once for the process; its port in *port. INVALID_SOCKET when none
// could be made.
inline SOCKET LoopbackListener(USHORT* port)
{
    static USHORT listenPort = 0;
    static const SOCKET listener = [] {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) {
            return s;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            closesocket(s);
            return static_cast<SOCKET>(INVALID_SOCKET);
        }
        listenPort = ntohs(address.sin_port);
        return s;
    }();
    *port = listenPort;
    return listener;
}

inline bool SendAll(SOCKET s, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const int sent = send(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// A client socket fed from the input: each connection it makes gets the peer bytes given (at
// most kMaxPeerBytes), then the end of the stream. The peer's side of the last connection is
// closed with the socket.
class FedSocket : public CNetSocket {
public:
    FedSocket(const uint8_t* peerBytes, size_t size)
        : m_bytes(peerBytes), m_size(size < kMaxPeerBytes ? size : kMaxPeerBytes)
    {
        SetPumpMessages(FALSE);
        SetTimeout(2000);
    }
    ~FedSocket() override
    {
        Close();
        ClosePeer();
    }

    int GetConnectionCount() const { return m_connections; }

protected:
    BOOL ConnectTcp(LPCSTR, DWORD) override
    {
        USHORT port = 0;
        const SOCKET listener = LoopbackListener(&port);
        if (listener == INVALID_SOCKET || !CNetSocket::ConnectTcp("127.0.0.1", port)) {
            return FALSE;
        }
        // The connection is complete (the listener's queue holds it): this accept does not wait.
        ClosePeer();
        m_peer = accept(listener, nullptr, nullptr);
        if (m_peer == INVALID_SOCKET) {
            Close();
            return FALSE;
        }
        ++m_connections;
        SendAll(m_peer, m_bytes, m_size);
        shutdown(m_peer, SD_SEND);
        return TRUE;
    }

private:
    void ClosePeer()
    {
        if (m_peer != INVALID_SOCKET) {
            closesocket(m_peer);
            m_peer = INVALID_SOCKET;
        }
    }

    const uint8_t* m_bytes;
    size_t m_size;
    SOCKET m_peer = INVALID_SOCKET;
    int m_connections = 0;
};

} // namespace reelo::fuzz
