// CNetSocket: the one TCP connection class of the recorder link.
//
// An event-driven socket: every wait watches the socket's network event together with a stop
// event, may dispatch the thread's window messages, and ends after the time-out without progress.
// A socket that dispatches no messages, checks for no abort and runs no link check (the request
// and reply connections of worker threads) waits on the socket itself instead, looking at the stop
// event between short slices, and is not watched for network events at all until one of those
// settings asks for it: its transfers then cost no round through the process's socket watcher.
// Transfers loop until everything has moved or the connection fails; a transfer that does not move
// everything closes the socket and returns the short count. Every transfer passes through the
// process-wide bandwidth limiters of its direction. Errors are the Winsock codes in the last-error
// slot: WSAETIMEDOUT (time-out or stop event), WSAECONNABORTED (link check, ReceiveUntil),
// WSAEINPROGRESS (a transfer re-entered from a message handler) and the socket's own.
//
// A peer may send a keep-alive between messages: the 12 bytes "$KEEPALIVE$" and a zero byte. Every
// Receive call drops the keep-alives that stand at the start of what it receives, however the
// bytes were split or joined on the way, and counts them.
//
// Addresses beginning "[T]", "[U]" or "[F]" go through a relay (net_relay.h).
#pragma once

#include "platform/net/winsock.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <string>

#include "link/block_cipher.h"
#include "link/net_relay.h"

inline constexpr DWORD kNetSocketDefaultTimeout = 30000;
// The relay transport's error codes.
inline constexpr DWORD kRelayErrorRefused = 20000;      // the relay could not reach the target
inline constexpr DWORD kRelayErrorSendHeader = 20001;   // the connect header could not be sent
inline constexpr DWORD kRelayErrorConnectRelay = 20002; // no TCP connection to the relay
inline constexpr DWORD kRelayErrorUnresolved = 20003;   // the relay's host name did not resolve
inline constexpr char kKeepAliveMessage[12] = {'$', 'K', 'E', 'E', 'P', 'A', 'L', 'I', 'V', 'E', '$', '\0'};

class CNetSocket {
public:
    CNetSocket();
    virtual ~CNetSocket();
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    virtual void Initialize();
    virtual void Cleanup();

    DWORD GetTimeout() const { return m_timeout; }
    void SetTimeout(DWORD milliseconds) { m_timeout = milliseconds; }
    BOOL GetCheckAbort() const { return m_checkAbort; }
    void SetCheckAbort(BOOL check) { m_checkAbort = check; }
    BOOL GetPumpMessages() const { return m_pumpMessages; }
    void SetPumpMessages(BOOL pump) { m_pumpMessages = pump; }
    HANDLE GetStopEvent() const { return m_stopEvent; }
    HANDLE GetNetworkEvent() const { return m_networkEvent; }
    // Keeps a duplicate of the given event as the stop event (null: a new unsignalled one).
    BOOL SetStopEvent(HANDLE event);

    int GetReceiveBufferSize();
    BOOL SetReceiveBufferSize(int size);
    int GetSendBufferSize();
    BOOL SetSendBufferSize(int size);
    // The bytes that must be waiting before a wait for received data ends (1 by default; the
    // system may cap it at half the receive buffer). False when the socket refuses.
    BOOL SetReceiveLowWater(int bytes);
    BOOL IsNagleEnabled();
    BOOL EnableNagle(BOOL on);

    BOOL IsTimedOut() const { return m_timedOut; }
    BOOL IsLoopbackPeer() const { return m_peerAddress == INADDR_LOOPBACK; }
    BOOL IsPeerClosed() const { return m_peerClosed; }

    // Scramble mode of a relay connection (see net_relay.h).
    virtual void SetCipherMode(BOOL on);
    virtual BOOL GetCipherMode() const { return m_scrambleMode; }
    BOOL IsRelayMode() const { return m_relayMode; }
    BOOL IsUdtMode() const { return m_udtMode; }

    virtual BOOL Connect(LPCSTR address, DWORD port);
    virtual BOOL Attach(SOCKET socket, BOOL readPeer);
    virtual SOCKET Detach();
    // The number of bytes moved (short on failure: the socket is then closed).
    virtual int Send(const void* bytes, int count, int flags);
    virtual int Receive(void* buffer, int count, int flags, BOOL headerFlag = FALSE);
    // One receive of what is waiting: the count (> 0), 0 when nothing is waiting, -1 when the
    // connection failed (peer closed, socket closed).
    virtual int ReceiveAvailable(void* buffer, int capacity, int flags);
    // Receives until the bytes received so far end with the terminator; the count goes to
    // *received when given. False (WSAECONNABORTED, socket closed) when the buffer fills first,
    // the connection fails or the time runs out.
    virtual BOOL ReceiveUntil(LPCSTR terminator, char* buffer, int capacity, int flags,
                              int* received = nullptr);
    // The same one byte at a time, also ending when the stop event is signalled.
    virtual BOOL ReceiveUntilByByte(LPCSTR terminator, char* buffer, int capacity, int flags,
                                    int* received = nullptr);
    virtual void Close();
    // Host (case-insensitive) and port match when given; with liveTest the connection must also
    // be alive: a one-byte peek finds data or would block.
    virtual BOOL IsConnectedTo(LPCSTR host, DWORD port, BOOL liveTest);
    LPCSTR GetPeerName() const { return m_peerName.c_str(); }
    DWORD GetPeerPort() const { return m_peerPort; }
    LONG GetKeepAliveCount() const { return m_keepAliveCount; }
    void SetKeepAliveCount(LONG count) { m_keepAliveCount = count; }
    // -1 before anything moved, else milliseconds since the last transfer that moved bytes.
    LONG GetIdleTime() const;
    // A byte is waiting to be received (read ahead or on the socket).
    BOOL HasPendingData();
    // The connection is alive and nothing waits to be received: a one-byte peek would block.
    BOOL IsAliveAndQuiet();
    // Waits (as a transfer does) until bytes can be received, the peer has closed or the connection
    // failed; false when the time ran out or the stop event was signalled.
    BOOL WaitForReceive();
    BOOL NeedsReconnect(LPCSTR address, DWORD port);
    void SetLinkCheck(BOOL enabled, DWORD intervalMs, DWORD failureLimit);
    SOCKET GetSocket() const { return m_socket; }

    // Bounds of Close: its wait for the peer's close and its draining of what the peer still
    // sends (bytes and milliseconds each).
    static constexpr int kMaxDrainBytes = 1024 * 1024;
    static constexpr DWORD kMaxDrainMs = 1000;

protected:
    virtual BOOL ConnectTcp(LPCSTR host, DWORD port);
    virtual BOOL CreateSocket();
    virtual int Transfer(bool send, BYTE* buffer, int count, int flags, bool withHeaders = false,
                         bool headerFlag = false);
    virtual int TransferLimited(bool send, BYTE* buffer, int count, int flags, bool withoutLimit);
    virtual int RawTransfer(bool send, BYTE* buffer, int count, int flags);
    virtual BOOL IsAbortRequested() { return FALSE; }
    virtual BOOL WaitForNetworkEvent(int eventBit);
    virtual DWORD WaitForEvents(DWORD milliseconds);
    virtual BOOL CheckNetworkEvent(int eventBit, DWORD waitResult);
    static BOOL IsUdtAddress(LPCSTR address);
    static BOOL IsTcpRelayAddress(LPCSTR address);
    static BOOL IsUdtOnlyAddress(LPCSTR address);
    virtual BOOL ConnectUdt(LPCSTR address, DWORD port);
    virtual BOOL ConnectForward(LPCSTR address, DWORD port);
    virtual int UdtSend(const BYTE* buffer, int count);
    virtual int UdtReceive(BYTE* buffer, int count);
    virtual int UdtSendAll(const BYTE* buffer, int count);
    virtual int UdtReceiveAll(BYTE* buffer, int count);
    virtual void CloseUdt(LPCSTR target);
    void MakeSessionKey();
    void CreateCiphers();

private:
    // Receives the keep-alives standing at the start of the stream into the read-ahead and drops
    // them. Bytes that only begin like one end the search once they cover the count asked for and
    // nothing more is waiting. False when the connection failed or the time ran out.
    bool DropLeadingKeepAlives(int count);
    // The data loop of Transfer: moves count bytes (or fails), with the keep-alive search on
    // plain receives.
    int MoveAll(bool send, BYTE* buffer, int count, int flags);
    RelayHeader MakeTransferHeader(const char* tag, int count, bool headerFlag) const;
    void SelectEvents();
    // Non-blocking, and watched for network events only when a wait needs them (see above).
    void PrepareSocket();
    bool WaitsOnSocket() const;
    BOOL PollForNetworkEvent(int eventBit);
    void NoteProgress();
    bool LinkCheckDue(DWORD& lastTest);

    SOCKET m_socket = INVALID_SOCKET;
    DWORD m_timeout = kNetSocketDefaultTimeout;
    bool m_busy = false;
    BOOL m_checkAbort = FALSE;
    BOOL m_pumpMessages = TRUE;
    HANDLE m_stopEvent = nullptr;
    BOOL m_timedOut = FALSE;
    WSAEVENT m_networkEvent = nullptr;
    bool m_eventsSelected = false;
    std::string m_peerName;
    ULONG m_peerAddress = 0; // host order
    DWORD m_peerPort = 0;
    BOOL m_peerClosed = FALSE;
    LONG m_keepAliveCount = 0;
    DWORD m_lastIO = 0;
    bool m_anyIO = false;
    BOOL m_linkCheck = FALSE;
    DWORD m_linkCheckInterval = 15000;
    DWORD m_linkFailureLimit = 3;
    DWORD m_linkFailures = 0;
    BOOL m_linkFailed = FALSE;
    // Bytes received ahead of the caller while looking for keep-alives.
    BYTE m_readAhead[sizeof kKeepAliveMessage] = {};
    int m_readAheadCount = 0;
    // Relay and UDT.
    BOOL m_udtConnected = FALSE;
    BOOL m_udtMode = FALSE;
    BOOL m_relayMode = FALSE;
    LONGLONG m_udtSocket = -1;
    std::string m_relayTarget;
    BOOL m_scrambleMode = FALSE;
    int m_relayPeerVersion = 0;
    int m_relayStatistics = 0;
    std::unique_ptr<CAESEncryptor> m_encryptor;
    std::unique_ptr<CAESDecryptor> m_decryptor;
    BYTE m_sessionKey[16] = {};
    BYTE m_scrambledKey[16] = {};
};

// Starts Windows Sockets 2.2 for the process once (idempotent).
void NetSocketStartup();

// A direct UDT connection to an IPv4 address and port (host order), without a relay. A UDT socket
// already in *udtSocket is closed first; the new one is left there when connected, and -1 when
// not. A local port makes it a rendezvous connection bound to that port; a non-zero sync interval
// is passed to the library. The stop event (or null) ends a connect under way.
BOOL UdtConnect(LONGLONG* udtSocket, HANDLE stopEvent, DWORD address, DWORD port, DWORD localPort,
                DWORD syncInterval);
