/*
 * Implements a small Winsock subset (IPv4 TCP only) on top of the POSIX layer in
 * socket_posix_internal.h. Each entry point turns its SOCKET into a descriptor, checks its
 * arguments and sets a WSAE* last error itself when they are refused, then converts between
 * sockaddr structures and the network-order address and port the lower layer takes. When a lower
 * call fails, that call has already set the last error, so these wrappers only return SOCKET_ERROR
 * or INVALID_SOCKET. Events are the sync layer's manual-reset events, signalled by the watcher in
 * socket_posix.cpp and reset by WSAEnumNetworkEvents. WSAStartup and WSACleanup only keep a count,
 * which no socket call here checks.
 */
#include "platform/net/winsock.h"

#include "platform/net/socket_posix_internal.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

namespace detail = platform::net::detail;

// Startups not yet matched by a WSACleanup; only WSAStartup and WSACleanup read or change it.
std::atomic<int> g_startups{0};

// SOCKET values are descriptors; anything that cannot be one is refused as not a socket.
int ToDescriptor(SOCKET s)
{
    // A SOCKET is accepted only if it fits in a non-negative int; 0x80000000, for example, is
    // refused here rather than being truncated into some other descriptor.
    if (s == INVALID_SOCKET || s > 0x7fffffff) {
        return -1;
    }
    return static_cast<int>(s);
}

bool ReadIPv4(const sockaddr* name, int nameLength, ULONG* address, USHORT* port)
{
    // The caller's buffer is copied into a local sockaddr_in instead of being cast, so a buffer
    // with looser alignment is still read correctly; a length shorter than sockaddr_in is refused
    // before any byte is read.
    if (name == nullptr || nameLength < static_cast<int>(sizeof(sockaddr_in))) {
        SetLastError(WSAEFAULT);
        return false;
    }
    sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != AF_INET) {
        SetLastError(WSAEAFNOSUPPORT);
        return false;
    }
    *address = in.sin_addr.s_addr;
    *port = in.sin_port;
    return true;
}

int WriteIPv4(ULONG address, USHORT port, sockaddr* name, int* nameLength)
{
    // *nameLength is the buffer size on entry and the written size (sizeof(sockaddr_in)) on
    // success; on failure it is left unchanged.
    if (name == nullptr || nameLength == nullptr || *nameLength < static_cast<int>(sizeof(sockaddr_in))) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = port;
    in.sin_addr.s_addr = address;
    std::memcpy(name, &in, sizeof in);
    *nameLength = sizeof in;
    return 0;
}

// Declares fd in the caller's scope and returns SOCKET_ERROR with WSAENOTSOCK from the caller when
// the SOCKET cannot be a descriptor, so it may only be used in functions that return int.
#define REQUIRE_SOCKET(s, fd)                                                                                \
    int fd = ToDescriptor(s);                                                                                \
    if (fd < 0) {                                                                                            \
        SetLastError(WSAENOTSOCK);                                                                           \
        return SOCKET_ERROR;                                                                                 \
    }

bool ToOption(int level, int name, detail::Option* option)
{
    // Only these five level and name pairs are supported; any other pair fails with WSAENOPROTOOPT
    // before the value buffer is looked at.
    if (level == SOL_SOCKET && name == SO_RCVBUF) {
        *option = detail::Option::ReceiveBuffer;
    } else if (level == SOL_SOCKET && name == SO_SNDBUF) {
        *option = detail::Option::SendBuffer;
    } else if (level == SOL_SOCKET && name == SO_RCVLOWAT) {
        *option = detail::Option::ReceiveLowWater;
    } else if (level == SOL_SOCKET && name == SO_ERROR) {
        *option = detail::Option::Error;
    } else if (level == IPPROTO_TCP && name == TCP_NODELAY) {
        *option = detail::Option::NoDelay;
    } else {
        SetLastError(WSAENOPROTOOPT);
        return false;
    }
    return true;
}

// connect and bind: the call on the socket's descriptor with the IPv4 address and port given.
int WithIPv4Address(int fd, const sockaddr* name, int nameLength, int (*call)(int, ULONG, USHORT))
{
    ULONG address = 0;
    USHORT port = 0;
    if (!ReadIPv4(name, nameLength, &address, &port)) {
        return SOCKET_ERROR;
    }
    // A negative result means the lower call has already set the last error, so only SOCKET_ERROR
    // is returned here.
    return call(fd, address, port) < 0 ? SOCKET_ERROR : 0;
}

// getpeername and getsockname: the address the call reads from the socket's descriptor.
int ReportIPv4Address(int fd, sockaddr* name, int* nameLength, int (*call)(int, ULONG*, USHORT*))
{
    ULONG address = 0;
    USHORT port = 0;
    if (call(fd, &address, &port) < 0) {
        return SOCKET_ERROR;
    }
    return WriteIPv4(address, port, name, nameLength);
}

} // namespace

int WSAStartup(WORD versionRequested, LPWSADATA data)
{
    // A null data pointer is reported through the return value, not the last error, like every
    // other result of this call.
    if (data == nullptr) {
        return WSAEFAULT;
    }
    std::memset(data, 0, sizeof *data);
    // The granted version is capped at 2.2: a request for 0x0101 is granted 0x0101, while 0x0203
    // is granted 0x0202.
    data->wVersion = versionRequested < 0x0202 ? versionRequested : 0x0202;
    data->wHighVersion = 0x0202;
    std::snprintf(data->szDescription, sizeof data->szDescription, "POSIX sockets");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    ++g_startups;
    return 0;
}

int WSACleanup()
{
    int expected = g_startups.load();
    // Decrements only while the count is positive; compare_exchange_weak reloads expected when it
    // fails, so a concurrent change is retried. A cleanup with no matching startup leaves the
    // count at zero and fails.
    while (expected > 0 && !g_startups.compare_exchange_weak(expected, expected - 1)) {
    }
    if (expected <= 0) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError()
{
    return static_cast<int>(GetLastError());
}

void WSASetLastError(int error)
{
    SetLastError(static_cast<DWORD>(error));
}

SOCKET socket(int af, int type, int protocol)
{
    // Only IPv4 stream sockets exist here; protocol 0 means the default, which is TCP.
    if (af != AF_INET) {
        SetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP)) {
        SetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    int fd = detail::CreateTcpSocket();
    return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const sockaddr* name, int nameLength)
{
    REQUIRE_SOCKET(s, fd);
    return WithIPv4Address(fd, name, nameLength, detail::Connect);
}

int bind(SOCKET s, const sockaddr* name, int nameLength)
{
    REQUIRE_SOCKET(s, fd);
    return WithIPv4Address(fd, name, nameLength, detail::Bind);
}

int listen(SOCKET s, int backlog)
{
    REQUIRE_SOCKET(s, fd);
    return detail::Listen(fd, backlog) < 0 ? SOCKET_ERROR : 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* addressLength)
{
    int fd = ToDescriptor(s);
    if (fd < 0) {
        SetLastError(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    ULONG peer = 0;
    USHORT port = 0;
    int accepted = detail::Accept(fd, &peer, &port);
    if (accepted < 0) {
        return INVALID_SOCKET;
    }
    // If the caller's address buffer is too small, the new connection is closed again so that no
    // descriptor stays open without a SOCKET being handed out.
    if (address != nullptr && WriteIPv4(peer, port, address, addressLength) != 0) {
        detail::Close(accepted);
        SetLastError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(accepted);
}

int send(SOCKET s, const char* buffer, int length, int flags)
{
    REQUIRE_SOCKET(s, fd);
    // No send flags are supported.
    if (flags != 0) {
        SetLastError(WSAEOPNOTSUPP);
        return SOCKET_ERROR;
    }
    if (length < 0 || (buffer == nullptr && length > 0)) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    return detail::Send(fd, buffer, length);
}

int recv(SOCKET s, char* buffer, int length, int flags)
{
    REQUIRE_SOCKET(s, fd);
    // MSG_PEEK is the only recv flag passed through; any other bit is refused.
    if ((flags & ~MSG_PEEK) != 0) {
        SetLastError(WSAEOPNOTSUPP);
        return SOCKET_ERROR;
    }
    if (length < 0 || (buffer == nullptr && length > 0)) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    return detail::Receive(fd, buffer, length, (flags & MSG_PEEK) != 0);
}

int shutdown(SOCKET s, int how)
{
    REQUIRE_SOCKET(s, fd);
    // how must be SD_RECEIVE, SD_SEND or SD_BOTH; ShutdownSend maps 0, 1 and 2 to the POSIX
    // values.
    if (how < SD_RECEIVE || how > SD_BOTH) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return detail::ShutdownSend(fd, how) < 0 ? SOCKET_ERROR : 0;
}

int closesocket(SOCKET s)
{
    REQUIRE_SOCKET(s, fd);
    return detail::Close(fd) < 0 ? SOCKET_ERROR : 0;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length)
{
    REQUIRE_SOCKET(s, fd);
    detail::Option option;
    if (!ToOption(level, name, &option)) {
        return SOCKET_ERROR;
    }
    if (value == nullptr || length < 1) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    int number = 0;
    // An int-sized or larger value is read as an int. A shorter one is read as a single unsigned
    // byte, so a length of 1 holding 0x01 sets 1.
    if (length >= static_cast<int>(sizeof(int))) {
        std::memcpy(&number, value, sizeof number);
    } else {
        number = static_cast<unsigned char>(value[0]); // a one-byte BOOL
    }
    return detail::SetOption(fd, option, number) < 0 ? SOCKET_ERROR : 0;
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length)
{
    REQUIRE_SOCKET(s, fd);
    detail::Option option;
    if (!ToOption(level, name, &option)) {
        return SOCKET_ERROR;
    }
    // The result is always an int, so the buffer must hold at least sizeof(int); *length is then
    // set to exactly that size.
    if (value == nullptr || length == nullptr || *length < static_cast<int>(sizeof(int))) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    int number = 0;
    if (detail::GetOption(fd, option, &number) < 0) {
        return SOCKET_ERROR;
    }
    std::memcpy(value, &number, sizeof number);
    *length = sizeof number;
    return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* nameLength)
{
    REQUIRE_SOCKET(s, fd);
    return ReportIPv4Address(fd, name, nameLength, detail::GetPeerAddress);
}

int getsockname(SOCKET s, sockaddr* name, int* nameLength)
{
    REQUIRE_SOCKET(s, fd);
    return ReportIPv4Address(fd, name, nameLength, detail::GetLocalAddress);
}

int ioctlsocket(SOCKET s, LONG command, ULONG* argument)
{
    REQUIRE_SOCKET(s, fd);
    if (command != FIONBIO || argument == nullptr) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return detail::SetNonBlocking(fd, *argument != 0) < 0 ? SOCKET_ERROR : 0;
}

WSAEVENT WSACreateEvent()
{
    // Manual reset and initially unsignalled: the event stays set once the watcher sets it, until
    // WSAEnumNetworkEvents or WSAResetEvent clears it.
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

BOOL WSACloseEvent(WSAEVENT event)
{
    return CloseHandle(event);
}

BOOL WSASetEvent(WSAEVENT event)
{
    return SetEvent(event);
}

BOOL WSAResetEvent(WSAEVENT event)
{
    return ResetEvent(event);
}

int WSAEventSelect(SOCKET s, WSAEVENT event, LONG networkEvents)
{
    REQUIRE_SOCKET(s, fd);
    return detail::EventSelect(fd, event, networkEvents) < 0 ? SOCKET_ERROR : 0;
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS networkEvents)
{
    REQUIRE_SOCKET(s, fd);
    if (networkEvents == nullptr) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // Cleared first, so the error slot of any event that was not recorded reads 0, and so do all
    // slots when the socket has no selection.
    std::memset(networkEvents, 0, sizeof *networkEvents);
    LONG events = 0;
    if (detail::EnumNetworkEvents(fd, event, &events, networkEvents->iErrorCode) < 0) {
        return SOCKET_ERROR;
    }
    networkEvents->lNetworkEvents = events;
    return 0;
}

namespace platform::net {

bool ResolveHostAddress(LPCSTR host, ULONG* addressNetworkOrder)
{
    // A null or empty host is refused here with WSAHOST_NOT_FOUND before the resolver is asked.
    if (host == nullptr || host[0] == '\0' || addressNetworkOrder == nullptr) {
        SetLastError(WSAHOST_NOT_FOUND);
        return false;
    }
    return detail::Resolve(host, addressNetworkOrder);
}

int PollSocket(SOCKET s, LONG events, DWORD milliseconds)
{
    const int fd = ToDescriptor(s);
    if (fd < 0) {
        SetLastError(WSAENOTSOCK);
        return -1;
    }
    // Any wait above INT_MAX, 0xFFFFFFFF included, becomes -1, which makes poll wait with no time
    // limit.
    const int ms = milliseconds > 0x7fffffffu ? -1 : static_cast<int>(milliseconds);
    // Returns 1 when ready, 0 on timeout and -1 on failure; FD_CLOSE also makes a peer's shutdown
    // count as ready.
    return detail::Poll(fd, (events & FD_READ) != 0, (events & FD_WRITE) != 0, (events & FD_CLOSE) != 0, ms);
}

void FormatDottedAddress(ULONG addressNetworkOrder, char* out)
{
    const ULONG host = ntohl(addressNetworkOrder);
    std::snprintf(out, 16, "%lu.%lu.%lu.%lu", static_cast<unsigned long>((host >> 24) & 0xff),
                  static_cast<unsigned long>((host >> 16) & 0xff),
                  static_cast<unsigned long>((host >> 8) & 0xff), static_cast<unsigned long>(host & 0xff));
}

} // namespace platform::net
