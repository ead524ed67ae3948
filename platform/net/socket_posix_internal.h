// The POSIX side of the socket layer, in plain types, so that winsock.cpp never sees the POSIX
// socket headers (whose names and constants clash with the Winsock ones). Every call returns -1 and
// sets the last error to a WSAE* code on failure.
#pragma once

#include "platform/win32/win_types.h"

namespace platform::net::detail {

enum class Option { ReceiveBuffer, SendBuffer, NoDelay, Error, ReceiveLowWater };

int CreateTcpSocket();
int Connect(int fd, ULONG addressNetworkOrder, USHORT portNetworkOrder);
int Bind(int fd, ULONG addressNetworkOrder, USHORT portNetworkOrder);
int Listen(int fd, int backlog);
int Accept(int fd, ULONG* addressNetworkOrder, USHORT* portNetworkOrder);
int Send(int fd, const void* buffer, int length);
int Receive(int fd, void* buffer, int length, bool peek);
int ShutdownSend(int fd, int how);
int Close(int fd);
int SetOption(int fd, Option option, int value);
int GetOption(int fd, Option option, int* value);
int GetPeerAddress(int fd, ULONG* addressNetworkOrder, USHORT* portNetworkOrder);
int GetLocalAddress(int fd, ULONG* addressNetworkOrder, USHORT* portNetworkOrder);
bool Resolve(const char* host, ULONG* addressNetworkOrder);
// hangUp: also ready when the peer has shut its side.
int Poll(int fd, bool read, bool write, bool hangUp, int milliseconds);
int SetNonBlocking(int fd, bool nonBlocking);

// The event selection (see winsock.h).
int EventSelect(int fd, HANDLE event, LONG mask);
int EnumNetworkEvents(int fd, HANDLE event, LONG* events, int* errors);

} // namespace platform::net::detail
