// Windows Sockets 2: the subset the recorder link calls, with event-driven sockets.
//
// SOCKET values are the descriptors of non-blocking-capable POSIX TCP sockets. Errors go to the
// calling thread's one last-error slot (WSAGetLastError is GetLastError) as WSAE* codes.
//
// WSAEventSelect makes a socket non-blocking and ties it to an event object (an ordinary manual-reset
// event of platform/win32, so that it can be waited on together with any other kernel object). A
// process-wide watcher thread polls the selected sockets and records network events, signalling the
// event, with the Winsock re-enabling rules: FD_READ fires once until the next recv, FD_WRITE once
// until a send would block, FD_CONNECT once when a pending connect completes, FD_CLOSE once when
// the peer has closed its side (bytes it sent before may still be waiting to be read).
// WSAEnumNetworkEvents returns the recorded events, clears them and resets the event.
//
// Host names are resolved with getaddrinfo (IPv4), which is safe on any thread.
#pragma once

#include "platform/win32/win_types.h"

typedef UINT_PTR SOCKET;
typedef HANDLE WSAEVENT;

// Windows Sockets codes beyond the common ones of win_types.h.
#define WSAENOPROTOOPT 10042L
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEOPNOTSUPP 10045L
#define WSAEAFNOSUPPORT 10047L
#define WSANOTINITIALISED 10093L
#define WSATRY_AGAIN 11002L
#define WSANO_DATA 11004L

#define INVALID_SOCKET (~static_cast<SOCKET>(0))
#define SOCKET_ERROR (-1)
#define WSA_INVALID_EVENT (static_cast<WSAEVENT>(nullptr))

#define AF_INET 2
#define SOCK_STREAM 1
#define IPPROTO_TCP 6
#define SOL_SOCKET 0xffff
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_RCVLOWAT 0x1004
#define SO_ERROR 0x1007
#define TCP_NODELAY 0x0001
#define MSG_PEEK 0x2
#define FIONBIO static_cast<LONG>(0x8004667Eu)
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2
#define INADDR_ANY 0x00000000UL
#define INADDR_LOOPBACK 0x7f000001UL
#define SOMAXCONN 0x7fffffff

#define FD_READ_BIT 0
#define FD_WRITE_BIT 1
#define FD_OOB_BIT 2
#define FD_ACCEPT_BIT 3
#define FD_CONNECT_BIT 4
#define FD_CLOSE_BIT 5
#define FD_MAX_EVENTS 10
#define FD_READ (1 << FD_READ_BIT)
#define FD_WRITE (1 << FD_WRITE_BIT)
#define FD_OOB (1 << FD_OOB_BIT)
#define FD_ACCEPT (1 << FD_ACCEPT_BIT)
#define FD_CONNECT (1 << FD_CONNECT_BIT)
#define FD_CLOSE (1 << FD_CLOSE_BIT)

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};
typedef WSADATA* LPWSADATA;

struct WSANETWORKEVENTS {
    LONG lNetworkEvents;
    int iErrorCode[FD_MAX_EVENTS];
};
typedef WSANETWORKEVENTS* LPWSANETWORKEVENTS;

// IPv4 addresses and ports in network byte order, as on the wire.
struct in_addr {
    ULONG s_addr;
};
struct sockaddr {
    USHORT sa_family;
    char sa_data[14];
};
struct sockaddr_in {
    SHORT sin_family;
    USHORT sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
typedef sockaddr SOCKADDR;
typedef sockaddr_in SOCKADDR_IN;

inline USHORT htons(USHORT value)
{
    return static_cast<USHORT>((value >> 8) | (value << 8));
}
inline USHORT ntohs(USHORT value)
{
    return htons(value);
}
inline ULONG htonl(ULONG value)
{
    return ((value & 0xffu) << 24) | ((value & 0xff00u) << 8) | ((value >> 8) & 0xff00u) | (value >> 24);
}
inline ULONG ntohl(ULONG value)
{
    return htonl(value);
}

int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int connect(SOCKET s, const sockaddr* name, int nameLength);
int bind(SOCKET s, const sockaddr* name, int nameLength);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* addressLength);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);
int getpeername(SOCKET s, sockaddr* name, int* nameLength);
int getsockname(SOCKET s, sockaddr* name, int* nameLength);
// FIONBIO only: *argument non-zero makes the socket non-blocking, zero blocking again.
int ioctlsocket(SOCKET s, LONG command, ULONG* argument);

WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT event);
BOOL WSASetEvent(WSAEVENT event);
BOOL WSAResetEvent(WSAEVENT event);
int WSAEventSelect(SOCKET s, WSAEVENT event, LONG networkEvents);
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS networkEvents);

namespace platform::net {

// In place of gethostbyname: the first IPv4 address of a host name or dotted address, in network
// byte order. False with WSAHOST_NOT_FOUND (or the resolver's error) when there is none.
bool ResolveHostAddress(LPCSTR host, ULONG* addressNetworkOrder);

// Waits up to milliseconds for the socket to be readable (FD_READ, also at the end of the stream
// or on an error), writable (FD_WRITE) or closed by the peer (FD_CLOSE: its side shut, bytes it sent
// before may still be waiting; also on an error), without going through its event selection. 1 when
// ready, 0 when the time ran out, -1 on failure.
int PollSocket(SOCKET s, LONG events, DWORD milliseconds);

// The dotted form of an IPv4 address given in network byte order ("a.b.c.d"); out holds 16 bytes.
void FormatDottedAddress(ULONG addressNetworkOrder, char* out);

} // namespace platform::net
