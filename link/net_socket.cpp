/*
 * Wraps one TCP socket, or one UDT connection made through the relay libraries, behind calls that
 * move whole buffers within a time-out, while a stop event, message pumping, an abort check and a
 * periodic link probe can each cut a wait short. Send and Receive go through Transfer, which adds
 * the 72-byte relay headers and the AES or substitution step, then MoveAll, which loops
 * TransferLimited (bandwidth limiter, one readiness wait) over RawTransfer until the count is
 * reached or the connection is given up. On plain connections incoming keep-alives are filtered
 * through a small read-ahead buffer, which every receive helper empties first. A short transfer
 * closes the socket and leaves a definite last error, and Close keeps the caller's last error
 * while it shuts down, drains and releases the socket and any UDT connection.
 */
#include "link/net_socket.h"

#include "core/registry_key.h"
#include "link/bandwidth_limiter.h"
#include "platform/win32/guid.h"
#include "platform/win32/last_error.h"
#include "platform/win32/message_wait.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// The read-ahead compares whole keep-alives of this many bytes; sizeof takes the full size of the
// declared message array.
constexpr int kKeepAliveLength = static_cast<int>(sizeof kKeepAliveMessage);
// How long a receive whose bytes so far could begin a keep-alive waits for the rest of it.
constexpr DWORD kSplitKeepAliveWaitMs = 250;
// The short poll that WaitForNetworkEvent tries before the full event wait on sockets that pump no
// messages and check no abort; a smaller non-zero time-out caps it.
constexpr DWORD kQuickWaitMs = 5;

// A null host never matches; otherwise the stored peer name is compared without regard to case.
bool EqualsNoCase(const std::string& a, LPCSTR b)
{
    return b != nullptr && ::strcasecmp(a.c_str(), b) == 0;
}

// Null text never matches; an empty prefix matches any non-null text.
bool StartsWith(LPCSTR text, LPCSTR prefix)
{
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Restores the last error on leaving a scope (Close runs socket calls that would overwrite it).
class LastErrorKeeper {
public:
    // The error is captured on construction and the destructor puts it back, whatever socket calls
    // ran in between.
    LastErrorKeeper() : m_error(GetLastError()) {}
    ~LastErrorKeeper() { SetLastError(m_error); }
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

private:
    DWORD m_error;
};

// True when the bytes received so far end with the terminator.
bool EndsWith(const char* buffer, int count, LPCSTR terminator, int terminatorLength)
{
    // Only the tail of the gathered bytes is compared after each read, so a terminator split
    // across reads is found once its last byte arrives; fewer bytes than the terminator never
    // match.
    return count >= terminatorLength && std::memcmp(buffer + count - terminatorLength, terminator,
                                                    static_cast<size_t>(terminatorLength)) == 0;
}

// The end of a receive up to a terminator: without the terminator the connection is given up.
BOOL EndReceiveUntil(CNetSocket& socket, bool found, int count, int* received)
{
    // The count is reported whether or not the terminator came, so the caller sees how many bytes
    // were consumed before the connection was closed.
    if (received != nullptr) {
        *received = count;
    }
    if (found) {
        return TRUE;
    }
    // Close restores the last error it found, so the abort code set next is what the caller reads.
    socket.Close();
    SetLastError(WSAECONNABORTED);
    return FALSE;
}

// A socket option held in an int (buffer sizes, TCP_NODELAY).
bool GetIntOption(SOCKET socket, int level, int name, int& value)
{
    // getsockopt takes the length in and out; callers start value at 0 and report 0 or FALSE when
    // this fails.
    int length = sizeof value;
    return getsockopt(socket, level, name, reinterpret_cast<char*>(&value), &length) == 0;
}

BOOL SetIntOption(SOCKET socket, int level, int name, int value)
{
    return setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

} // namespace

void NetSocketStartup()
{
    // WSAStartup for version 2.2 runs once per process, thread-safely under the language's rules
    // for local statics; later calls return at once and the result is not consulted again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(0x0202, &data) == 0;
    }();
    (void)started;
}

// Every instance starts the socket layer before Initialize creates its events.
CNetSocket::CNetSocket()
{
    NetSocketStartup();
    Initialize();
}

CNetSocket::~CNetSocket()
{
    Cleanup();
}

void CNetSocket::Initialize()
{
    m_socket = INVALID_SOCKET;
    m_timeout = kNetSocketDefaultTimeout;
    m_busy = false;
    m_checkAbort = FALSE;
    m_pumpMessages = TRUE;
    // A manual-reset event, not signalled; SetStopEvent may replace it, and the waits and polling
    // loops check it to end a wait early.
    m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_timedOut = FALSE;
    // The event that WSAEventSelect signals; WaitForEvents waits on it beside the stop event.
    m_networkEvent = WSACreateEvent();
    m_peerName.clear();
    m_peerAddress = 0;
    m_peerPort = 0;
    m_peerClosed = FALSE;
    m_keepAliveCount = 0;
    m_lastIO = 0;
    m_anyIO = false;
    m_linkCheck = FALSE;
    // Link probe defaults: one probe every 15 s, and the third failure in a row marks the link
    // failed; SetLinkCheck replaces all three values.
    m_linkCheckInterval = 15000;
    m_linkFailureLimit = 3;
    m_linkFailures = 0;
    m_linkFailed = FALSE;
    m_readAheadCount = 0;
}

void CNetSocket::Cleanup()
{
    // Close runs first, while the events it may still wait on exist.
    Close();
    if (m_stopEvent != nullptr) {
        CloseHandle(m_stopEvent);
        m_stopEvent = nullptr;
    }
    if (m_networkEvent != nullptr) {
        WSACloseEvent(m_networkEvent);
        m_networkEvent = nullptr;
    }
    m_peerName.clear();
}

BOOL CNetSocket::SetStopEvent(HANDLE event)
{
    HANDLE replacement = nullptr;
    // With no event given a new private one is made; otherwise the caller's handle is duplicated,
    // so caller and socket each close their own handle.
    if (event == nullptr) {
        replacement = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    } else if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &replacement, 0, FALSE,
                                DUPLICATE_SAME_ACCESS)) {
        return FALSE;
    }
    if (replacement == nullptr) {
        return FALSE;
    }
    // The old event is closed only after the new one exists, so a failure leaves the previous stop
    // event in place.
    if (m_stopEvent != nullptr) {
        CloseHandle(m_stopEvent);
    }
    m_stopEvent = replacement;
    return TRUE;
}

// 0 also stands for a failed query, such as on a closed socket.
int CNetSocket::GetReceiveBufferSize()
{
    int size = 0;
    return GetIntOption(m_socket, SOL_SOCKET, SO_RCVBUF, size) ? size : 0;
}

BOOL CNetSocket::SetReceiveBufferSize(int size)
{
    return SetIntOption(m_socket, SOL_SOCKET, SO_RCVBUF, size);
}

int CNetSocket::GetSendBufferSize()
{
    int size = 0;
    return GetIntOption(m_socket, SOL_SOCKET, SO_SNDBUF, size) ? size : 0;
}

BOOL CNetSocket::SetSendBufferSize(int size)
{
    return SetIntOption(m_socket, SOL_SOCKET, SO_SNDBUF, size);
}

// The low-water mark is at least one byte; 0 or a negative request becomes 1.
BOOL CNetSocket::SetReceiveLowWater(int bytes)
{
    return SetIntOption(m_socket, SOL_SOCKET, SO_RCVLOWAT, std::max(bytes, 1));
}

// Nagle is on when TCP_NODELAY reads 0; a failed query reports it as off.
BOOL CNetSocket::IsNagleEnabled()
{
    int noDelay = 0;
    if (!GetIntOption(m_socket, IPPROTO_TCP, TCP_NODELAY, noDelay)) {
        return FALSE;
    }
    return noDelay == 0;
}

// TCP_NODELAY is the inverse of Nagle: on writes 0, off writes 1.
BOOL CNetSocket::EnableNagle(BOOL on)
{
    return SetIntOption(m_socket, IPPROTO_TCP, TCP_NODELAY, on ? 0 : 1);
}

// [U] and [F] both go over UDT; only [U] may fall back to the TCP relay in Connect.
BOOL CNetSocket::IsUdtAddress(LPCSTR address)
{
    return StartsWith(address, "[U]") || StartsWith(address, "[F]");
}

BOOL CNetSocket::IsTcpRelayAddress(LPCSTR address)
{
    return StartsWith(address, "[T]");
}

BOOL CNetSocket::IsUdtOnlyAddress(LPCSTR address)
{
    return StartsWith(address, "[F]");
}

void CNetSocket::SelectEvents()
{
    // Resetting first keeps a signal left from an earlier socket from waking the next wait.
    ResetEvent(m_networkEvent);
    // Event selection also makes the socket non-blocking; m_eventsSelected tells Close and Detach
    // to undo the selection.
    WSAEventSelect(m_socket, m_networkEvent, FD_CLOSE | FD_CONNECT | FD_WRITE | FD_READ);
    m_eventsSelected = true;
}

// Only a socket that pumps no messages, checks no abort, probes no link and is not UDT waits by
// polling the socket itself; every other case waits on the event pair in WaitForEvents.
bool CNetSocket::WaitsOnSocket() const
{
    return !m_pumpMessages && !m_checkAbort && !m_linkCheck && !m_udtMode;
}

// Both branches leave sends and receives non-blocking, which the would-block retries in
// TransferLimited and MoveAll depend on.
void CNetSocket::PrepareSocket()
{
    m_eventsSelected = false;
    if (!WaitsOnSocket()) {
        SelectEvents();
        return;
    }
    ULONG nonBlocking = 1;
    if (ioctlsocket(m_socket, FIONBIO, &nonBlocking) != 0) {
        SelectEvents(); // a selected socket is non-blocking as well
    }
}

BOOL CNetSocket::CreateSocket()
{
    // An existing socket is reused as it is; only a new one has its per-connection state reset.
    if (m_socket == INVALID_SOCKET) {
        m_timedOut = FALSE;
        m_peerClosed = FALSE;
        m_linkFailed = FALSE;
        m_linkFailures = 0;
        m_keepAliveCount = 0;
        m_readAheadCount = 0;
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket != INVALID_SOCKET) {
            PrepareSocket();
            // New sockets start with Nagle off, so small relay headers go out at once.
            EnableNagle(FALSE);
        }
    }
    return m_socket != INVALID_SOCKET;
}

BOOL CNetSocket::Connect(LPCSTR address, DWORD port)
{
    if (address == nullptr) {
        SetLastError(WSAEINVAL);
        return FALSE;
    }
    // The prefix picks the transport: [U] or [F] for UDT, [T] for the TCP relay, anything else a
    // direct TCP connect to address and port.
    m_udtMode = IsUdtAddress(address);
    m_relayMode = IsTcpRelayAddress(address);
    // A TCP socket is made even for UDT, since a [U] address may fall back to the relay over TCP.
    if (!CreateSocket()) {
        return FALSE;
    }
    if (!m_udtMode && !m_relayMode) {
        return ConnectTcp(address, port);
    }
    // Skipping the three-character prefix leaves target@relay:port for CForwardAddress::Parse.
    const char* rest = address + 3;
    bool fellBack = false;
    if (m_udtMode) {
        m_udtConnected = ConnectUdt(rest, port);
        if (m_udtConnected) {
            return TRUE;
        }
        if (IsUdtOnlyAddress(address)) {
            return FALSE;
        }
        // After a fall-back the socket is in relay mode, so later transfers take the TCP relay
        // path with its headers and ciphers.
        m_udtMode = FALSE;
        m_relayMode = TRUE;
        fellBack = true;
    }
    const BOOL connected = ConnectForward(rest, port);
    // A fall-back is counted in the relay library only when SetupUDPConnection reported a non-zero
    // statistics flag.
    if (connected && fellBack && m_relayStatistics != 0) {
        CForwardAddress parsed;
        parsed.Parse(rest);
        relay_libraries::AddConnectTimes(parsed);
    }
    return connected;
}

BOOL CNetSocket::ConnectTcp(LPCSTR host, DWORD port)
{
    // The time-out counts from the start of the whole connect, name resolution included.
    const DWORD start = GetTickCount();
    if (!CreateSocket()) {
        return FALSE;
    }
    ULONG address = 0;
    bool connected = false;
    DWORD error = 0;
    // The host is resolved first; on failure the resolver's error is kept for the caller.
    if (!platform::net::ResolveHostAddress(host, &address)) {
        error = GetLastError();
    } else {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<USHORT>(port));
        target.sin_addr.s_addr = address;
        // On a non-blocking socket connect usually reports WSAEWOULDBLOCK and completes later; an
        // immediate success is taken as it is.
        if (connect(m_socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
            connected = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            while (!m_timedOut && !m_peerClosed) {
                // With m_timeout 0 this check never ends the loop, and only the waits themselves
                // bound it.
                if (m_timeout != 0 && GetTickCount() - start >= m_timeout) {
                    m_timedOut = TRUE;
                    SetLastError(WSAETIMEDOUT);
                    break;
                }
                if (WaitForNetworkEvent(FD_CONNECT_BIT)) {
                    connected = true;
                    break;
                }
                // A connect that completed with an error (refused, unreachable) is over.
                if (GetLastError() != WSAEWOULDBLOCK) {
                    break;
                }
            }
        }
        // The error is captured here and set again after Close, so it is the one the caller reads.
        error = connected ? 0 : GetLastError();
    }
    if (connected) {
        m_peerName = host;
        // The peer address is kept in host order, as CForwardAddress keeps the relay address.
        m_peerAddress = ntohl(address);
        m_peerPort = port;
        return TRUE;
    }
    m_peerName.clear();
    m_peerAddress = 0;
    m_peerPort = 0;
    Close();
    if (error != 0) {
        SetLastError(error);
    }
    return FALSE;
}

// Takes over a socket made elsewhere, closing any current one first, and prepares it for the
// current wait settings.
BOOL CNetSocket::Attach(SOCKET socket, BOOL readPeer)
{
    Close();
    m_socket = socket;
    m_udtMode = FALSE;
    m_relayMode = FALSE;
    m_timedOut = FALSE;
    m_peerClosed = FALSE;
    m_linkFailed = FALSE;
    m_readAheadCount = 0;
    PrepareSocket();
    // Peer details come from getpeername only on request; the name is then the dotted address,
    // which is the text that NeedsReconnect and IsConnectedTo compare against.
    if (readPeer) {
        sockaddr_in peer{};
        int length = sizeof peer;
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            char dotted[16];
            platform::net::FormatDottedAddress(peer.sin_addr.s_addr, dotted);
            m_peerName = dotted;
            m_peerAddress = ntohl(peer.sin_addr.s_addr);
            m_peerPort = ntohs(peer.sin_port);
        }
    }
    return TRUE;
}

// The selection is removed before the socket is handed back, or the socket would go on signalling
// this object's event; with m_socket already invalid, the Close that follows only resets state and
// any UDT connection.
SOCKET CNetSocket::Detach()
{
    SOCKET socket = m_socket;
    if (socket != INVALID_SOCKET && m_eventsSelected) {
        WSAEventSelect(socket, nullptr, 0);
    }
    m_eventsSelected = false;
    m_socket = INVALID_SOCKET;
    Close();
    return socket;
}

// const is cast away only because Transfer takes one buffer type for both directions; the send
// path only reads it, and enciphers into a separate buffer.
int CNetSocket::Send(const void* bytes, int count, int flags)
{
    return Transfer(true, static_cast<BYTE*>(const_cast<void*>(bytes)), count, flags, true, false);
}

// headerFlag sets the top bit of the word at offset 20 in the header that announces a relay or UDT
// transfer.
int CNetSocket::Receive(void* buffer, int count, int flags, BOOL headerFlag)
{
    return Transfer(false, static_cast<BYTE*>(buffer), count, flags, true, headerFlag != FALSE);
}

// GetIdleTime measures from this moment.
void CNetSocket::NoteProgress()
{
    m_lastIO = GetTickCount();
    m_anyIO = true;
}

// -1 means nothing has moved since the socket was made or closed; unsigned subtraction stays right
// across a tick-count wrap, and the cap keeps the cast to LONG positive.
LONG CNetSocket::GetIdleTime() const
{
    if (!m_anyIO) {
        return -1;
    }
    return static_cast<LONG>(std::min<DWORD>(GetTickCount() - m_lastIO, 0x7fffffff));
}

// Reads ahead until the buffered bytes cannot begin a keep-alive, counting and dropping every
// complete keep-alive found on the way, so MoveAll never hands keep-alive bytes to the caller;
// false means a time-out or a closed peer.
bool CNetSocket::DropLeadingKeepAlives(int count)
{
    DWORD lastProgress = GetTickCount();
    for (;;) {
        // The inner loop runs while the buffered bytes are still a prefix of a keep-alive; an
        // empty buffer is such a prefix, so at least one read happens.
        while (m_readAheadCount < kKeepAliveLength &&
               std::memcmp(m_readAhead, kKeepAliveMessage, static_cast<size_t>(m_readAheadCount)) == 0) {
            if (m_timedOut) {
                return false;
            }
            // Example: a caller wants 4 bytes and 4 arrived that match the keep-alive's first 4;
            // instead of a blocking read, a poll of at most 250 ms decides whether they turn out
            // to be a keep-alive.
            if (m_readAheadCount > 0 && m_readAheadCount >= count) {
                // Enough for the caller, but what came so far may be the start of a keep-alive
                // whose rest is still on the way (a peer's send can arrive in pieces). Give the rest
                // a short while; what does not complete a keep-alive by then is the caller's data.
                if (platform::net::PollSocket(m_socket, FD_READ, kSplitKeepAliveWaitMs) <= 0) {
                    return true;
                }
                // Only the bytes still missing from one keep-alive are read, so data behind it
                // stay in the socket.
                const int more = RawTransfer(false, m_readAhead + m_readAheadCount,
                                             kKeepAliveLength - m_readAheadCount, 0);
                if (more <= 0) {
                    return true;
                }
                m_readAheadCount += more;
                continue;
            }
            // The read is capped at one keep-alive's length and goes through the bandwidth limiter
            // like any other read.
            int got = TransferLimited(false, m_readAhead + m_readAheadCount,
                                      kKeepAliveLength - m_readAheadCount, 0, false);
            if (got < 1) {
                const int error = WSAGetLastError();
                // 0 (an orderly close) or a real error ends the read-ahead; -1 with WSAEWOULDBLOCK
                // or no error means nothing has arrived yet, and unless the link probe failed, the
                // failure counts as the peer going away.
                if (got != -1 || (error != 0 && error != WSAEWOULDBLOCK)) {
                    if (!m_linkFailed) {
                        m_peerClosed = TRUE;
                    }
                    return false;
                }
                Sleep(1);
            } else {
                m_readAheadCount += got;
                lastProgress = GetTickCount();
            }
            // The time-out measures silence: each received piece restarts it.
            if (m_timeout != 0 && GetTickCount() - lastProgress >= m_timeout) {
                m_timedOut = TRUE;
                SetLastError(WSAETIMEDOUT);
                return false;
            }
        }
        // A complete keep-alive is counted and dropped, and the scan starts over, since several
        // may arrive in a row.
        if (m_readAheadCount == kKeepAliveLength &&
            std::memcmp(m_readAhead, kKeepAliveMessage, kKeepAliveLength) == 0) {
            ++m_keepAliveCount;
            m_readAheadCount = 0;
            continue;
        }
        // The buffered bytes differ somewhere from a keep-alive, so they are the caller's data.
        return true;
    }
}

// One transfer's header: the byte count at offset 12, 1 at offset 16, the flag bit at offset 20
// and the substituted session key from offset 24.
RelayHeader CNetSocket::MakeTransferHeader(const char* tag, int count, bool headerFlag) const
{
    RelayHeader header;
    header.SetTag(tag);
    header.SetWord(12, static_cast<DWORD>(count));
    header.SetWord(16, 1);
    header.SetWord(20, headerFlag ? 0x80000000u : 0);
    header.SetKey(m_scrambledKey);
    return header;
}

int CNetSocket::Transfer(bool send, BYTE* buffer, int count, int flags, bool withHeaders, bool headerFlag)
{
    // m_busy turns away a nested call, such as one from a message dispatched during a wait; that
    // call moves nothing and reports WSAEINPROGRESS.
    if (m_busy) {
        SetLastError(WSAEINPROGRESS);
        return 0;
    }
    if (count < 1) {
        return 0;
    }
    // Over UDT both directions are announced: a header with the byte count goes to the other end
    // before any data move.
    if (m_udtMode && !m_scrambleMode) {
        // Every UDT transfer is announced.
        RelayHeader header = MakeTransferHeader(send ? "SEND" : "RECV", count, headerFlag);
        if (UdtSendAll(header.bytes.data(), kRelayHeaderSize) != kRelayHeaderSize) {
            return 0;
        }
    }
    // Over the TCP relay the header also goes out for both directions, through MoveAll and
    // unenciphered.
    if (m_relayMode && withHeaders && !m_scrambleMode) {
        RelayHeader header = MakeTransferHeader(send ? "SEND" : "RECV", count, headerFlag);
        if (MoveAll(true, header.bytes.data(), kRelayHeaderSize, 0) != kRelayHeaderSize) {
            return 0;
        }
    }
    // Outgoing relay data are enciphered into a separate buffer, leaving the caller's bytes
    // unchanged.
    if (m_relayMode && withHeaders && send && !m_scrambleMode && m_encryptor) {
        std::vector<BYTE> sealed(static_cast<size_t>(count));
        m_encryptor->EncryptBuffer(sealed.data(), buffer, static_cast<size_t>(count));
        return MoveAll(true, sealed.data(), count, flags);
    }
    // Scramble-mode sends and all UDT data move unchanged; the steps below touch only relay
    // receives.
    const int moved = MoveAll(send, buffer, count, flags);
    if (m_relayMode && withHeaders && !send) {
        if (m_scrambleMode) {
            // In scramble mode each received byte is mapped through the second table.
            const std::array<BYTE, 256>& table = GetRelayScrambleTable();
            for (int i = 0; i < moved; ++i) {
                buffer[i] = table[buffer[i]];
            }
        } else if (m_decryptor) {
            // The full requested count is deciphered in place.
            m_decryptor->DecryptBuffer(buffer, static_cast<size_t>(count));
        }
    }
    return moved;
}

// Moves exactly count bytes or gives up; a short result always closes the socket and leaves a last
// error set.
int CNetSocket::MoveAll(bool send, BYTE* buffer, int count, int flags)
{
    if (count < 1) {
        return 0;
    }
    m_busy = true;
    int moved = 0;
    bool failed = false;
    // Keep-alives travel on plain connections only.
    if (!send && (flags & MSG_PEEK) == 0 && !m_relayMode && !m_udtMode) {
        // A peek skips this step and with it the read-ahead buffer.
        if (!DropLeadingKeepAlives(count)) {
            failed = true;
        } else if (m_readAheadCount > 0) {
            // Read-ahead bytes are the oldest data, so they go out before anything new is read,
            // and the rest shift to the front.
            const int taken = std::min(m_readAheadCount, count);
            std::memcpy(buffer, m_readAhead, static_cast<size_t>(taken));
            std::memmove(m_readAhead, m_readAhead + taken, static_cast<size_t>(m_readAheadCount - taken));
            m_readAheadCount -= taken;
            moved = taken;
        }
    }
    DWORD lastProgress = GetTickCount();
    // The loop also ends when a wait inside TransferLimited has set m_timedOut.
    while (!failed && moved < count && !m_timedOut) {
        const int result = TransferLimited(send, buffer + moved, count - moved, flags, false);
        if (result < 1) {
            const int error = WSAGetLastError();
            // 0 or a real error ends the transfer; -1 with WSAEWOULDBLOCK or no error is retried
            // after a 1 ms sleep, so the retry does not spin.
            if (result != -1 || (error != 0 && error != WSAEWOULDBLOCK)) {
                if (!m_linkFailed) {
                    m_peerClosed = TRUE;
                }
                break;
            }
            Sleep(1);
        } else {
            moved += result;
            lastProgress = GetTickCount();
        }
        // Each piece that moves restarts the time-out: with m_timeout at 30000, a transfer that
        // gets a byte every 10 s keeps going.
        if (moved < count && m_timeout != 0 && GetTickCount() - lastProgress >= m_timeout) {
            m_timedOut = TRUE;
            SetLastError(WSAETIMEDOUT);
            break;
        }
    }
    if (moved < count) {
        // When the last error is 0 or WSAEWOULDBLOCK it becomes WSAECONNRESET if the peer was seen
        // closing and WSAETIMEDOUT otherwise, so the caller never sees a harmless code.
        DWORD error = m_timedOut ? static_cast<DWORD>(WSAETIMEDOUT) : GetLastError();
        Close();
        if (error == 0 || error == WSAEWOULDBLOCK) {
            error = m_peerClosed ? static_cast<DWORD>(WSAECONNRESET) : static_cast<DWORD>(WSAETIMEDOUT);
        }
        SetLastError(error);
    }
    // m_busy is cleared only here, so a nested Transfer is refused for the whole move.
    m_busy = false;
    return moved;
}

int CNetSocket::TransferLimited(bool send, BYTE* buffer, int count, int flags, bool withoutLimit)
{
    CBandwidthLimiter& limiter = send ? GetSendLimiter() : GetReceiveLimiter();
    // UDT transfers skip the bandwidth limiter and the readiness wait.
    if (m_udtMode) {
        const int result = RawTransfer(send, buffer, count, flags);
        if (result > 0) {
            NoteProgress();
        }
        return result;
    }
    if (!withoutLimit) {
        // The limiter may shrink the count, or return 0 or less to skip this round.
        count = limiter.Acquire(m_socket, count, m_stopEvent);
    }
    if (count <= 0) {
        return 0;
    }
    int result = RawTransfer(send, buffer, count, flags);
    if (result > 0) {
        NoteProgress();
    } else if (result == -1 && WSAGetLastError() == WSAEWOULDBLOCK) {
        WaitForNetworkEvent(send ? FD_WRITE_BIT : FD_READ_BIT);
        if (!m_linkFailed) {
            result = RawTransfer(send, buffer, count, flags);
            if (result > 0) {
                // A successful retry clears a time-out the wait may have set, since bytes did
                // move.
                m_timedOut = FALSE;
                NoteProgress();
            }
        }
    }
    if (!withoutLimit) {
        // The limiter gets the actual result, after any retry.
        limiter.Release(m_socket, result);
    }
    return result;
}

int CNetSocket::RawTransfer(bool send, BYTE* buffer, int count, int flags)
{
    if (m_udtMode) {
        return send ? UdtSend(buffer, count) : UdtReceive(buffer, count);
    }
    if (m_socket == INVALID_SOCKET) {
        SetLastError(WSAENOTSOCK);
        return -1;
    }
    if (send) {
        // MSG_PEEK is dropped, as it has no meaning for a send.
        return ::send(m_socket, reinterpret_cast<const char*>(buffer), count, flags & ~MSG_PEEK);
    }
    return ::recv(m_socket, reinterpret_cast<char*>(buffer), count, flags);
}

// Returns WAIT_OBJECT_0 for the stop event, WAIT_OBJECT_0 + 1 for network activity, WAIT_OBJECT_0
// + 2 for pending input (message waits only) or WAIT_TIMEOUT.
DWORD CNetSocket::WaitForEvents(DWORD milliseconds)
{
    HANDLE handles[2] = {m_stopEvent, m_networkEvent};
    if (m_pumpMessages || m_checkAbort) {
        return MsgWaitForMultipleObjects(2, handles, FALSE, milliseconds, QS_ALLINPUT);
    }
    return WaitForMultipleObjects(2, handles, FALSE, milliseconds);
}

bool CNetSocket::LinkCheckDue(DWORD& lastTest)
{
    // A probe is due at most once per interval; lastTest moves forward, so the next probe waits a
    // full interval.
    if (!m_linkCheck || GetTickCount() - lastTest < m_linkCheckInterval) {
        return false;
    }
    lastTest = GetTickCount();
    return true;
}

// Waits in slices of at most 20 ms, checking the stop event before each slice and bounding the
// whole wait by m_timeout; the stop event and the time-out both end it as a time-out.
BOOL CNetSocket::PollForNetworkEvent(int eventBit)
{
    // How often a wait on the socket looks at the stop event.
    constexpr DWORD kStopCheckMs = 20;
    LONG events = 1 << eventBit;
    if (eventBit == FD_CONNECT_BIT) {
        // A non-blocking connect is over when the socket turns writable, so FD_CONNECT is polled
        // as FD_WRITE and its result is read from SO_ERROR.
        events = FD_WRITE; // a connect under way ends writable, whether it succeeded or not
    }
    const DWORD start = GetTickCount();
    for (;;) {
        if (WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0) {
            break;
        }
        DWORD slice = kStopCheckMs;
        if (m_timeout != 0) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= m_timeout) {
                break;
            }
            // Example: with m_timeout 50 and 45 ms gone, the last slice is 5 ms, not 20.
            slice = std::min(slice, m_timeout - elapsed);
        }
        const int ready = platform::net::PollSocket(m_socket, events, slice);
        // A negative poll result ends the wait at once without setting m_timedOut.
        if (ready < 0) {
            return FALSE;
        }
        if (ready == 0) {
            continue;
        }
        if (eventBit == FD_CONNECT_BIT) {
            int error = 0;
            int length = sizeof error;
            if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
                return FALSE;
            }
            if (error != 0) {
                SetLastError(static_cast<DWORD>(error));
                return FALSE;
            }
        } else if (eventBit == FD_CLOSE_BIT) {
            // An FD_CLOSE wait is answered by readability, which is taken as the peer closing.
            m_peerClosed = TRUE;
        }
        return TRUE;
    }
    m_timedOut = TRUE;
    SetLastError(WSAETIMEDOUT);
    return FALSE;
}

BOOL CNetSocket::WaitForNetworkEvent(int eventBit)
{
    // Once the link probe has failed, every wait fails at once.
    if (m_linkFailed) {
        return FALSE;
    }
    if (WaitsOnSocket() && m_socket != INVALID_SOCKET) {
        return PollForNetworkEvent(eventBit);
    }
    if (!m_eventsSelected && m_socket != INVALID_SOCKET) {
        SelectEvents(); // the settings have changed since the socket was made
    }
    // A socket that pumps no messages first waits a little on the socket itself: data that is
    // about to arrive is taken without a round through the event selection. The stop event is
    // looked at before, and the full wait below follows when nothing came.
    if (!m_pumpMessages && !m_checkAbort && (eventBit == FD_READ_BIT || eventBit == FD_WRITE_BIT) &&
        WaitForSingleObject(m_stopEvent, 0) != WAIT_OBJECT_0 &&
        platform::net::PollSocket(m_socket, 1 << eventBit,
                                  std::min<DWORD>(kQuickWaitMs, m_timeout != 0 ? m_timeout : kQuickWaitMs)) >
            0) {
        return TRUE;
    }
    const DWORD start = GetTickCount();
    // A 0 time-out waits without limit.
    DWORD wait = m_timeout != 0 ? m_timeout : INFINITE;
    DWORD lastLinkTest = start;
    // Cleared so that the checks after the wait see only errors it set.
    SetLastError(0);
    DWORD result = WaitForEvents(wait);
    // Pending input is handled and the wait resumes with the rest of the time-out; any other
    // result ends the loop.
    while (result == WAIT_OBJECT_0 + 2) {
        if (m_timeout != 0) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= m_timeout) {
                break;
            }
            wait = m_timeout - elapsed;
        }
        // The abort check runs only when input wakes the wait, which is possible because
        // m_checkAbort makes WaitForEvents wait for messages too.
        if (m_checkAbort && IsAbortRequested()) {
            SetLastError(WSAECONNABORTED);
            return FALSE;
        }
        if (m_pumpMessages) {
            if (auto hook = platform::win32::GetMessageWaitHook()) {
                hook->DispatchOneMessage();
            }
        }
        if (LinkCheckDue(lastLinkTest)) {
            // The probe is a separate socket that connects again to the same peer name and port
            // without pumping messages and closes when it leaves scope; with the defaults, three
            // failed probes in a row, at least 15 s apart, end the wait with WSAECONNABORTED.
            CNetSocket probe;
            probe.SetTimeout(15000);
            probe.SetPumpMessages(FALSE);
            if (probe.Connect(m_peerName.c_str(), m_peerPort)) {
                m_linkFailures = 0;
            } else if (++m_linkFailures >= m_linkFailureLimit) {
                m_linkFailed = TRUE;
                m_timedOut = TRUE;
                SetLastError(WSAECONNABORTED);
                return FALSE;
            }
        }
        result = WaitForEvents(wait);
    }
    return CheckNetworkEvent(eventBit, result);
}

BOOL CNetSocket::CheckNetworkEvent(int eventBit, DWORD waitResult)
{
    // Anything but network activity, including input that arrived as the time ran out, is reported
    // as a time-out.
    if (waitResult != WAIT_OBJECT_0 + 1) {
        m_timedOut = TRUE;
        SetLastError(WSAETIMEDOUT);
        return FALSE;
    }
    WSANETWORKEVENTS events{};
    // WSAEnumNetworkEvents reads and clears the recorded events and resets the event object.
    if (WSAEnumNetworkEvents(m_socket, m_networkEvent, &events) != 0) {
        return FALSE;
    }
    // A signal with nothing recorded is handed back as a would-block, so the caller retries.
    if (events.lNetworkEvents == 0) {
        SetLastError(WSAEWOULDBLOCK);
        return FALSE;
    }
    // A close is noted whichever event was awaited, so MoveAll and Close see that the peer has
    // gone.
    if ((events.lNetworkEvents & FD_CLOSE) != 0) {
        m_peerClosed = TRUE;
    }
    if ((events.lNetworkEvents & (1 << eventBit)) != 0) {
        // iErrorCode is indexed by the event's bit number, such as FD_READ_BIT for a read.
        const int error = events.iErrorCode[eventBit];
        if (error == 0) {
            return TRUE;
        }
        SetLastError(static_cast<DWORD>(error));
        return FALSE;
    }
    // Some other event fired, such as FD_WRITE during a read wait, so the caller retries.
    SetLastError(WSAEWOULDBLOCK);
    return FALSE;
}

// Returns what is available without waiting for a full count: read-ahead bytes first, otherwise
// one limited read. 0 means nothing yet; -1 means the connection was closed, with WSAECONNRESET
// when the read returned 0.
int CNetSocket::ReceiveAvailable(void* buffer, int capacity, int flags)
{
    if (capacity < 1) {
        return 0;
    }
    if (m_readAheadCount > 0) {
        const int taken = std::min(m_readAheadCount, capacity);
        std::memcpy(buffer, m_readAhead, static_cast<size_t>(taken));
        std::memmove(m_readAhead, m_readAhead + taken, static_cast<size_t>(m_readAheadCount - taken));
        m_readAheadCount -= taken;
        return taken;
    }
    const int result = TransferLimited(false, static_cast<BYTE*>(buffer), capacity, flags, false);
    if (result > 0) {
        return result;
    }
    if (result == -1 && WSAGetLastError() == WSAEWOULDBLOCK) {
        return 0;
    }
    const DWORD error = result == 0 ? static_cast<DWORD>(WSAECONNRESET) : GetLastError();
    m_peerClosed = TRUE;
    Close();
    SetLastError(error);
    return -1;
}

// Reads in chunks of up to the remaining capacity until the gathered bytes end with the
// terminator; a null or empty terminator, or no room, reads nothing and closes the connection.
BOOL CNetSocket::ReceiveUntil(LPCSTR terminator, char* buffer, int capacity, int flags, int* received)
{
    const int terminatorLength = terminator != nullptr ? static_cast<int>(std::strlen(terminator)) : 0;
    int count = 0;
    bool found = false;
    while (!m_timedOut && count < capacity && terminatorLength > 0) {
        int result;
        if (m_readAheadCount > 0) {
            result = ReceiveAvailable(buffer + count, capacity - count, flags);
        } else {
            result = TransferLimited(false, reinterpret_cast<BYTE*>(buffer + count), capacity - count, flags,
                                     false);
        }
        if (result < 1) {
            if (result == -1 && WSAGetLastError() == WSAEWOULDBLOCK) {
                Sleep(1);
                continue;
            }
            m_peerClosed = TRUE;
            break;
        }
        count += result;
        if (EndsWith(buffer, count, terminator, terminatorLength)) {
            found = true;
            break;
        }
    }
    return EndReceiveUntil(*this, found, count, received);
}

// Each byte goes through Receive, so keep-alives are filtered and relay headers and ciphers apply
// per byte; stopping right at the terminator leaves what follows unread, and a set stop event ends
// the read unterminated, which closes the connection.
BOOL CNetSocket::ReceiveUntilByByte(LPCSTR terminator, char* buffer, int capacity, int flags, int* received)
{
    const int terminatorLength = terminator != nullptr ? static_cast<int>(std::strlen(terminator)) : 0;
    int count = 0;
    bool found = false;
    while (count < capacity && terminatorLength > 0) {
        if (WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0) {
            break;
        }
        if (Receive(buffer + count, 1, flags) != 1) {
            break;
        }
        ++count;
        if (EndsWith(buffer, count, terminator, terminatorLength)) {
            found = true;
            break;
        }
    }
    return EndReceiveUntil(*this, found, count, received);
}

void CNetSocket::Close()
{
    // Keeps the caller's last error through the shutdown, waits and close below.
    LastErrorKeeper keeper;
    if (m_socket != INVALID_SOCKET) {
        // The wait for the peer's close is bounded like the draining after it.
        const DWORD timeout = m_timeout;
        // Example: with m_timeout 0 (no limit), the wait for the peer's close still takes at most
        // kMaxDrainMs.
        m_timeout = timeout == 0 ? kMaxDrainMs : std::min(timeout, kMaxDrainMs);
        // UDT sockets skip the graceful part; for TCP, the send side is shut and the peer's close
        // is awaited unless it was already seen.
        const bool peerClosing = !m_udtMode && shutdown(m_socket, SD_SEND) == 0 &&
                                 (m_peerClosed || WaitForNetworkEvent(FD_CLOSE_BIT));
        m_timeout = timeout;
        if (peerClosing) {
            // Read and drop what the peer still sends, within a bound: a peer that keeps sending
            // must not keep the close going.
            BYTE drain[8192];
            const DWORD start = GetTickCount();
            int drained = 0;
            for (;;) {
                // The socket is non-blocking, so a read that finds nothing ends the drain instead
                // of waiting.
                const int got = RawTransfer(false, drain, sizeof drain, 0);
                if (got < 1) {
                    break;
                }
                drained += got;
                if (drained >= kMaxDrainBytes || GetTickCount() - start >= kMaxDrainMs) {
                    break;
                }
                Sleep(1);
            }
        }
        if (m_eventsSelected) {
            WSAEventSelect(m_socket, nullptr, 0);
            m_eventsSelected = false;
        }
        // The limiters drop the socket before its handle is closed.
        GetSendLimiter().Remove(m_socket);
        GetReceiveLimiter().Remove(m_socket);
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    if (m_networkEvent != nullptr) {
        WSAResetEvent(m_networkEvent);
    }
    // A UDT connection is released with its relay target, except in scramble mode, where no target
    // is passed; without a UDT socket, CloseUdt only clears m_udtConnected.
    CloseUdt(m_scrambleMode ? nullptr : m_relayTarget.c_str());
    m_relayTarget.clear();
    // Scramble mode ends with the connection, so the next connection starts without it.
    m_scrambleMode = FALSE;
    m_peerName.clear();
    m_peerAddress = 0;
    m_lastIO = 0;
    m_anyIO = false;
    m_readAheadCount = 0;
}

// Empty host or port 0 match anything; with liveTest, a one-byte peek also confirms the TCP
// connection is still open.
BOOL CNetSocket::IsConnectedTo(LPCSTR host, DWORD port, BOOL liveTest)
{
    if (m_udtMode) {
        return m_udtConnected;
    }
    // For a relay connection the given address is parsed down to its relay part and compared with
    // the relay actually reached: relayhost:8443 matches when relayhost resolves to the dotted
    // peer name and the peer port is 8443.
    if (m_relayMode && host != nullptr && host[0] != '\0') {
        CForwardAddress relay;
        relay.Parse(host + (IsTcpRelayAddress(host) || IsUdtAddress(host) ? 3 : 0));
        char dotted[16];
        platform::net::FormatDottedAddress(htonl(relay.m_dwRelayAddress), dotted);
        if (m_peerName != dotted || (relay.m_dwRelayPort != 0 && relay.m_dwRelayPort != m_peerPort)) {
            return FALSE;
        }
        // Once the relay matches, the host and port checks below are skipped.
        host = nullptr;
        port = 0;
    }
    if (host != nullptr && host[0] != '\0' && !EqualsNoCase(m_peerName, host)) {
        return FALSE;
    }
    if (port != 0 && port != m_peerPort) {
        return FALSE;
    }
    if (!liveTest) {
        return TRUE;
    }
    if (m_socket == INVALID_SOCKET) {
        return FALSE;
    }
    // Bytes already read ahead show the connection was alive.
    if (m_readAheadCount > 0) {
        return TRUE;
    }
    char byte;
    const int result = recv(m_socket, &byte, 1, MSG_PEEK);
    // A peeked byte or a would-block means alive; 0 (the peer closed) or any other error means
    // not.
    return result == 1 || (result == -1 && WSAGetLastError() == WSAEWOULDBLOCK);
}

// The peek does not filter keep-alives, so one waiting in the socket counts as pending data.
BOOL CNetSocket::HasPendingData()
{
    if (m_readAheadCount > 0) {
        return TRUE;
    }
    if (m_socket == INVALID_SOCKET) {
        return FALSE;
    }
    char byte;
    return recv(m_socket, &byte, 1, MSG_PEEK) == 1;
}

// True only for a live TCP socket with nothing to read, where the peek must would-block;
// read-ahead data mean not quiet, and for UDT the connected flag answers on its own.
BOOL CNetSocket::IsAliveAndQuiet()
{
    if (m_udtMode || m_socket == INVALID_SOCKET || m_readAheadCount > 0) {
        return m_udtMode ? m_udtConnected : FALSE;
    }
    char byte;
    return recv(m_socket, &byte, 1, MSG_PEEK) == -1 && WSAGetLastError() == WSAEWOULDBLOCK;
}

// UDT and read-ahead data report ready at once; otherwise this waits for readability under the
// usual wait rules.
BOOL CNetSocket::WaitForReceive()
{
    if (m_readAheadCount > 0 || m_udtMode) {
        return TRUE;
    }
    if (m_socket == INVALID_SOCKET) {
        SetLastError(WSAENOTSOCK);
        return FALSE;
    }
    return WaitForNetworkEvent(FD_READ_BIT);
}

// An empty peer name means not connected; with no address or port to compare, a connected socket
// is kept; otherwise the name must match without regard to case and the port exactly.
BOOL CNetSocket::NeedsReconnect(LPCSTR address, DWORD port)
{
    if (m_peerName.empty()) {
        return TRUE;
    }
    if (address == nullptr || port == 0) {
        return FALSE;
    }
    return !(EqualsNoCase(m_peerName, address) && port == m_peerPort);
}

// Enabling the check makes WaitsOnSocket false, so a socket prepared for polling gets its event
// selection on the next WaitForNetworkEvent.
void CNetSocket::SetLinkCheck(BOOL enabled, DWORD intervalMs, DWORD failureLimit)
{
    m_linkCheck = enabled;
    m_linkCheckInterval = intervalMs;
    m_linkFailureLimit = failureLimit;
}

// A new GUID from CoCreateGuid is the connection's 16-byte key; headers carry only its
// substitution through the key table, while the ciphers use the key itself.
void CNetSocket::MakeSessionKey()
{
    GUID guid{};
    CoCreateGuid(&guid);
    static_assert(sizeof guid == 16, "a GUID is the 16-byte session key");
    std::memcpy(m_sessionKey, &guid, 16);
    const std::array<BYTE, 256>& table = GetRelayKeyTable();
    for (int i = 0; i < 16; ++i) {
        m_scrambledKey[i] = table[m_sessionKey[i]];
    }
}

// Both directions use the same 16-byte key, so this must follow MakeSessionKey.
void CNetSocket::CreateCiphers()
{
    m_encryptor = std::make_unique<CAESEncryptor>(m_sessionKey, 16);
    m_decryptor = std::make_unique<CAESDecryptor>(m_sessionKey, 16);
}

// The TCP relay handshake: connect to the relay, send CONT with the port and target, read the
// relay's 72-byte answer, and on CONA confirm with CONR.
BOOL CNetSocket::ConnectForward(LPCSTR address, DWORD port)
{
    CForwardAddress relay;
    relay.Parse(address);
    RelayHeader header;
    const DWORD timeout = m_timeout;
    // The handshake runs under its own 15-second time-out; on the paths that reach the end, the
    // caller's value is restored, and CONR carries it to the relay.
    m_timeout = 15000;
    if (relay.m_dwRelayAddress == 0) {
        SetLastError(kRelayErrorUnresolved);
        return FALSE;
    }
    char dotted[16];
    // The relay is reached by its dotted address, so m_peerName becomes that text, which
    // IsConnectedTo compares.
    platform::net::FormatDottedAddress(htonl(relay.m_dwRelayAddress), dotted);
    if (!ConnectTcp(dotted, relay.m_dwRelayPort)) {
        SetLastError(kRelayErrorConnectRelay);
        return FALSE;
    }
    header.SetTag("CONT");
    header.SetWord(12, port);
    header.SetTarget(relay.m_szTarget);
    // The key and ciphers are ready before any data move; the handshake headers go straight
    // through MoveAll, not Transfer, so they are sent as they are.
    MakeSessionKey();
    CreateCiphers();
    if (MoveAll(true, header.bytes.data(), kRelayHeaderSize, 0) != kRelayHeaderSize) {
        SetLastError(kRelayErrorSendHeader);
        return FALSE;
    }
    // The answer is read into the same header object, replacing what was sent.
    if (MoveAll(false, header.bytes.data(), kRelayHeaderSize, 0) != kRelayHeaderSize) {
        return FALSE;
    }
    const std::string tag = header.GetTag();
    BOOL connected = FALSE;
    // CONA accepts; CONN sets a refusal code; any other answer fails with the last error as it
    // stands.
    if (tag == "CONA") {
        header.SetTag("CONR");
        header.SetWord(12, port);
        header.SetWord(16, timeout);
        connected = MoveAll(true, header.bytes.data(), kRelayHeaderSize, 0) == kRelayHeaderSize;
        if (connected) {
            m_relayTarget = relay.m_szTarget;
        }
    } else if (tag == "CONN") {
        SetLastError(kRelayErrorRefused);
    }
    m_timeout = timeout;
    return connected;
}

// The UDP relay library builds the UDT connection to the target through the relay and reports the
// peer's version and the statistics flag; a CONR header with the port and the caller's time-out
// then completes the handshake.
BOOL CNetSocket::ConnectUdt(LPCSTR address, DWORD port)
{
    CForwardAddress relay;
    relay.Parse(address);
    const DWORD timeout = m_timeout;
    // 10 s while connecting; the caller's time-out is restored afterwards and goes into the
    // header.
    m_timeout = 10000;
    m_peerName.clear();
    m_peerPort = 0;
    m_udtSocket =
        relay_libraries::SetupUDPConnection(relay.m_dwRelayAddress, relay.m_dwRelayPort, relay.m_szTarget,
                                            m_stopEvent, &m_relayPeerVersion, &m_relayStatistics);
    BOOL connected = FALSE;
    if (m_udtSocket != -1) {
        m_relayTarget = relay.m_szTarget;
        RelayHeader header;
        header.SetTag("CONR");
        header.SetWord(12, port);
        header.SetWord(16, timeout);
        connected = UdtSendAll(header.bytes.data(), kRelayHeaderSize) == kRelayHeaderSize;
        if (connected) {
            // The peer name keeps the [U] prefix and the relay part, so it never equals a plain
            // host name.
            m_peerName = std::string("[U]") + address;
            m_peerPort = port;
        }
    }
    m_timeout = timeout;
    return connected;
}

int CNetSocket::UdtSend(const BYTE* buffer, int count)
{
    // A failed library call releases the UDT connection at once, without a target, and marks it
    // disconnected.
    const int result = relay_libraries::UdtSend(m_udtSocket, reinterpret_cast<const char*>(buffer), count);
    if (result == -1) {
        CloseUdt(nullptr);
    }
    return result;
}

int CNetSocket::UdtReceive(BYTE* buffer, int count)
{
    const int result = relay_libraries::UdtReceive(m_udtSocket, reinterpret_cast<char*>(buffer), count);
    if (result == -1) {
        CloseUdt(nullptr);
    }
    return result;
}

// Loops until every byte has gone; a zero or failed send gives -1, without reporting partial
// progress.
int CNetSocket::UdtSendAll(const BYTE* buffer, int count)
{
    int moved = 0;
    while (moved < count) {
        const int result = UdtSend(buffer + moved, count - moved);
        if (result <= 0) {
            return -1;
        }
        moved += result;
    }
    return moved;
}

int CNetSocket::UdtReceiveAll(BYTE* buffer, int count)
{
    int moved = 0;
    while (moved < count) {
        const int result = UdtReceive(buffer + moved, count - moved);
        if (result <= 0) {
            return -1;
        }
        moved += result;
    }
    return moved;
}

// The target goes to the library with the release; the failure and scramble paths pass null.
void CNetSocket::CloseUdt(LPCSTR target)
{
    if (m_udtSocket != -1) {
        relay_libraries::ReleaseUDPConnection(m_udtSocket, target);
        m_udtSocket = -1;
    }
    m_udtConnected = FALSE;
}

// Turning scramble mode on over a relay tells the other end with a CERC header carrying the
// substituted key; over UDT only peers of version 5 or later are told, and for older peers the
// mode stays off. Turning it off, or any change on a plain connection, only sets the flag.
void CNetSocket::SetCipherMode(BOOL on)
{
    m_scrambleMode = on;
    if (!on || (!m_relayMode && !m_udtMode)) {
        return;
    }
    RelayHeader header;
    header.SetTag("CERC");
    header.SetWord(16, 1);
    header.SetKey(m_scrambledKey);
    if (m_relayMode) {
        // The CERC header goes through MoveAll, not Transfer, so no transfer header precedes it.
        MoveAll(true, header.bytes.data(), kRelayHeaderSize, 0);
    } else if (m_relayPeerVersion >= 5) {
        UdtSendAll(header.bytes.data(), kRelayHeaderSize);
    } else {
        m_scrambleMode = FALSE;
    }
}

// A direct UDT connection: any socket in *udtSocket is closed, and a new one gets its options,
// optional registry test settings, a sync interval and, for a non-zero local port, rendezvous
// binding before it connects; on any failure *udtSocket is -1.
BOOL UdtConnect(LONGLONG* udtSocket, HANDLE stopEvent, DWORD address, DWORD port, DWORD localPort,
                DWORD syncInterval)
{
    if (udtSocket == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (*udtSocket != -1) {
        relay_libraries::UdtClose(*udtSocket);
    }
    *udtSocket = relay_libraries::UdtSocket(AF_INET, SOCK_STREAM, 0);
    // Without a socket (the library missing) nothing further can succeed.
    if (*udtSocket == -1) {
        return FALSE;
    }
    const LONGLONG s = *udtSocket;
    if (stopEvent != nullptr) {
        relay_libraries::UdtSetStopEvent(s, stopEvent);
    }
    // Each option is written as a 4-byte int at level 0.
    auto setOption = [s](int option, int value) { relay_libraries::UdtSetOption(s, 0, option, &value, 4); };
    setOption(0, 1052);   // maximum segment size
    setOption(13, 15000); // send time-out, ms
    setOption(14, 15000); // receive time-out, ms

    // Test settings of the transport, each -1 when absent.
    CRegistryKey root(2, KEY_READ);
    // An absent value reads as 0xFFFFFFFF, which the cast makes -1, so the checks below skip it.
    const LONG disableBlastCc = static_cast<LONG>(root.ReadDWord("UdtTestDisableBlastCc", 0xFFFFFFFFu));
    const LONG enableOutputLog = static_cast<LONG>(root.ReadDWord("UdtTestEnableOutputLog", 0xFFFFFFFFu));
    const LONG blastWindowSize = static_cast<LONG>(root.ReadDWord("UdtTestBlastWndSize", 0xFFFFFFFFu));
    const LONG blastSendPeriod = static_cast<LONG>(root.ReadDWord("UdtTestBlastSendPeriod", 0xFFFFFFFFu));
    // Only 0 and 1 are passed on; any other value leaves the library's setting alone.
    if (disableBlastCc == 0 || disableBlastCc == 1) {
        relay_libraries::UdtDisableBlastCcc(s, disableBlastCc);
    }
    if (enableOutputLog == 0 || enableOutputLog == 1) {
        relay_libraries::UdtEnableLogOutput(s, enableOutputLog);
    }
    // If either blast value is positive, both are passed; an absent one then goes as -1.0.
    if (blastWindowSize > 0 || blastSendPeriod > 0) {
        relay_libraries::UdtSetupBlastParams(s, static_cast<double>(blastSendPeriod),
                                             static_cast<double>(blastWindowSize));
    }

    // 0 leaves the library's sync interval as it is.
    if (syncInterval != 0) {
        relay_libraries::UdtSetSyncInterval(s, static_cast<int>(syncInterval));
    }
    // A local port turns on rendezvous mode (option 12) and binds the socket to that port on any
    // address before the connect.
    if (localPort != 0) {
        setOption(12, 1); // rendezvous
        relay_libraries::UdtBind(s, 0, localPort);
    }
    // A failed connect closes the new socket, so the caller holds no socket.
    if (relay_libraries::UdtConnectTo(s, address, port) == -1) {
        relay_libraries::UdtClose(s);
        *udtSocket = -1;
        return FALSE;
    }
    return TRUE;
}
