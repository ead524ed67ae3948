// POSIX sockets, poll and eventfd behind the Winsock subset. See winsock.h for the event rules.
#include "platform/net/socket_posix_internal.h"

#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::net::detail {
namespace {

// Winsock codes (the POSIX headers own the macro names here, so the values are spelled out).
constexpr DWORD kWouldBlock = 10035;
constexpr DWORD kNotSocket = 10038;
constexpr DWORD kInvalid = 10022;
constexpr DWORD kConnectionReset = 10054;
constexpr DWORD kConnectionAborted = 10053;
constexpr DWORD kHostNotFound = 11001;
constexpr DWORD kTryAgain = 11002;

constexpr LONG kRead = 1 << 0;
constexpr LONG kWrite = 1 << 1;
constexpr LONG kAccept = 1 << 3;
constexpr LONG kConnect = 1 << 4;
constexpr LONG kClose = 1 << 5;
constexpr int kReadBit = 0;
constexpr int kWriteBit = 1;
constexpr int kAcceptBit = 3;
constexpr int kConnectBit = 4;
constexpr int kCloseBit = 5;

// Maps errno to a Winsock error number; any errno not listed here becomes the invalid-argument
// code. EINPROGRESS maps to would-block because a non-blocking connect reports would-block in
// Winsock.
DWORD WsaFromErrno(int err)
{
    switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
        return kWouldBlock;
    case EINTR:
        return 10004;
    case EBADF:
    case ENOTSOCK:
        return kNotSocket;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return kInvalid;
    case EMFILE:
    case ENFILE:
        return 10024;
    case EALREADY:
        return 10037;
    case EMSGSIZE:
        return 10040;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ECONNABORTED:
        return kConnectionAborted;
    case ECONNRESET:
    case EPIPE:
        return kConnectionReset;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    default:
        return kInvalid;
    }
}

int Fail()
{
    // Reads errno, so it must be called right after the failing call and before anything else that
    // could change errno.
    SetLastError(WsaFromErrno(errno));
    return -1;
}

int FailWith(DWORD code)
{
    SetLastError(code);
    return -1;
}

// One socket's selection. Bits of "armed" are the events the watcher may still record; a recorded
// event disarms itself until the call that re-enables it.
struct Selection {
    // The event to signal, the selected mask, the events the watcher may still record, and the
    // events recorded but not yet enumerated.
    HANDLE event = nullptr;
    LONG mask = 0;
    LONG armed = 0;
    LONG recorded = 0;
    // Indexed by event bit number (kReadBit through kCloseBit), matching the error array the
    // caller passes to Enumerate.
    int errors[10] = {};
    // True between a non-blocking connect that returned EINPROGRESS and the watcher seeing it
    // finish; meanwhile only writability is polled.
    bool connectPending = false;
    // Set anew on each selection so that poll results gathered under an earlier selection of the
    // same descriptor are dropped by Record.
    unsigned long long generation = 0;
};

// The table of selections and the thread that watches them. It lives as long as the process: any
// thread may still select, enumerate or close a socket while the process's exit handlers and static
// destructors run, and its watcher thread simply ends with the process.
class Watcher {
public:
    static Watcher& Instance()
    {
        // Allocated and never deleted, so the watcher is never destroyed at exit.
        static Watcher* watcher = new Watcher;
        return *watcher;
    }

    int Select(int fd, HANDLE event, LONG mask)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A null event or an empty mask ends the selection, like WSAEventSelect with a zero mask.
        if (event == nullptr || mask == 0) {
            if (m_selections.erase(fd) == 0) {
                return 0; // nothing was watched: the watcher need not look again
            }
        } else {
            // The watcher thread and its wake descriptor are created only when the first real
            // selection is made; if that fails, the last error is set to 10055.
            if (!StartLocked()) {
                return FailWith(10055);
            }
            Selection& selection = m_selections[fd];
            selection.event = event;
            selection.mask = mask;
            // An unconnected socket has nothing to tell until its connect completes.
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            // getpeername succeeds only on a connected socket; on any other socket nothing but
            // FD_ACCEPT starts armed.
            const bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
            // A listening socket tells FD_ACCEPT from the start.
            selection.armed = connected ? mask : (mask & kAccept);
            selection.connectPending = false;
            selection.recorded = 0;
            std::memset(selection.errors, 0, sizeof selection.errors);
            // A new selection replaces the old one completely: events recorded earlier and their
            // errors are cleared.
            selection.generation = ++m_generation;
        }
        WakeLocked();
        return 0;
    }

    void Forget(int fd)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_selections.erase(fd) != 0) {
            WakeLocked();
        }
    }

    void Rearm(int fd, LONG bits)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_selections.find(fd);
        if (it == m_selections.end()) {
            return;
        }
        Selection& selection = it->second;
        // Only bits that are selected and currently disarmed are re-enabled. While a connect is
        // pending, Rearm does nothing, because the connect's completion decides what gets armed.
        bits &= selection.mask & ~selection.armed;
        if (bits == 0 || selection.connectPending) {
            return;
        }
        selection.armed |= bits;
        // An event that holds already is recorded here, without a round through the watcher.
        pollfd entry{fd,
                     static_cast<short>(((bits & (kRead | kClose)) != 0 ? POLLIN | POLLRDHUP : 0) |
                                        ((bits & kAccept) != 0 ? POLLIN : 0) |
                                        ((bits & kWrite) != 0 ? POLLOUT : 0)),
                     0};
        // A zero-timeout poll: if data, a hang-up or send room is already there, it is recorded
        // now rather than waiting for a watcher round trip.
        if (::poll(&entry, 1, 0) > 0 && entry.revents != 0) {
            Record({fd, selection.generation}, entry.revents);
        }
        // Record disarms whatever it records, so any bit still armed here has not happened yet and
        // the watcher must add it to its poll set.
        if ((selection.armed & bits) != 0) {
            WakeLocked(); // the watcher adds what is still to come to its watch
        }
    }

    void NoteConnectPending(int fd)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_selections.find(fd);
        if (it == m_selections.end()) {
            return;
        }
        it->second.connectPending = true;
        // Disarming everything makes the watcher poll only for writability, which marks the end of
        // the connect; Record then arms the rest.
        it->second.armed = 0; // the connect tells FD_CONNECT first, then FD_WRITE
        WakeLocked();
    }

    bool IsSelected(int fd)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_selections.count(fd) != 0;
    }

    // Hands out and clears the recorded events and their errors. For a descriptor with no
    // selection, *events and errors are left as they are and 0 is still returned; the event, if
    // any, is reset in both cases.
    int Enumerate(int fd, HANDLE event, LONG* events, int* errors)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_selections.find(fd);
        if (it != m_selections.end()) {
            *events = it->second.recorded;
            std::memcpy(errors, it->second.errors, sizeof it->second.errors);
            it->second.recorded = 0;
            std::memset(it->second.errors, 0, sizeof it->second.errors);
        }
        if (event != nullptr) {
            ResetEvent(event);
        }
        return 0;
    }

private:
    Watcher() = default;

    bool StartLocked()
    {
        if (m_thread.joinable()) {
            return true;
        }
        // Non-blocking, so that draining it in Run cannot stall; one read returns and zeroes the
        // whole counter, however many wakes came in.
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wake < 0) {
            return false;
        }
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void WakeLocked()
    {
        // Before the thread is started there is no wake descriptor and nothing to wake, so this is
        // a no-op.
        if (m_wake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(m_wake, &one, sizeof one);
        }
    }

    struct Watched {
        int fd;
        unsigned long long generation;
    };

    void Run()
    {
        std::vector<pollfd> fds;
        std::vector<Watched> watched;
        for (;;) {
            fds.clear();
            watched.clear();
            // Slot 0 is always the wake descriptor, so fds[i] belongs to watched[i - 1] from slot
            // 1 on.
            fds.push_back({m_wake, POLLIN, 0});
            {
                std::lock_guard<std::mutex> lock(m_lock);
                for (const auto& [fd, selection] : m_selections) {
                    short interest = 0;
                    if (selection.connectPending) {
                        interest |= POLLOUT;
                    } else {
                        if ((selection.armed & (kRead | kAccept)) != 0) {
                            interest |= POLLIN;
                        }
                        if ((selection.armed & kClose) != 0) {
                            interest |= POLLRDHUP;
                        }
                        if ((selection.armed & kWrite) != 0) {
                            interest |= POLLOUT;
                        }
                    }
                    // Descriptors with nothing armed are left out of the poll, so an event that
                    // stays true is not reported again and again.
                    if (interest != 0) {
                        fds.push_back({fd, interest, 0});
                        watched.push_back({fd, selection.generation});
                    }
                }
            }
            // The lock is not held during the wait, so Select, Rearm and Forget can change the
            // table meanwhile and then wake the poll to rebuild its set.
            int ready = ::poll(fds.data(), fds.size(), -1);
            if (ready < 0) {
                // A failed poll, for example on EINTR, just rebuilds the set and waits again.
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t got = ::read(m_wake, &count, sizeof count);
            }
            std::lock_guard<std::mutex> lock(m_lock);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    Record(watched[i - 1], fds[i].revents);
                }
            }
        }
    }

    // Lock held.
    void Record(const Watched& watched, short revents)
    {
        auto it = m_selections.find(watched.fd);
        // The result is ignored if the descriptor was forgotten, selected again since the set was
        // built, or had already been closed (POLLNVAL).
        if (it == m_selections.end() || it->second.generation != watched.generation ||
            (revents & POLLNVAL) != 0) {
            return;
        }
        Selection& s = it->second;
        const LONG before = s.recorded;
        if (s.connectPending) {
            int error = 0;
            socklen_t length = sizeof error;
            // SO_ERROR holds the connect's outcome: 0 on success, otherwise the errno of the
            // failure.
            if (::getsockopt(watched.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            s.connectPending = false;
            if ((s.mask & kConnect) != 0) {
                s.recorded |= kConnect;
                s.errors[kConnectBit] = error == 0 ? 0 : static_cast<int>(WsaFromErrno(error));
            }
            s.armed = 0;
            // A successful connect arms read and close and records FD_WRITE at once, because a
            // newly connected socket can send. After a failed connect nothing stays armed.
            if (error == 0) {
                s.armed = s.mask & (kRead | kClose);
                if ((s.mask & kWrite) != 0) {
                    s.recorded |= kWrite;
                    s.errors[kWriteBit] = 0;
                }
            }
        } else if ((s.mask & kAccept) != 0) {
            // A listening socket: readable while a connection waits to be accepted.
            if ((revents & POLLIN) != 0 && (s.armed & kAccept) != 0) {
                s.recorded |= kAccept;
                s.errors[kAcceptBit] = 0;
                s.armed &= ~kAccept;
            }
        } else {
            if ((revents & POLLOUT) != 0 && (s.armed & kWrite) != 0) {
                s.recorded |= kWrite;
                s.errors[kWriteBit] = 0;
                s.armed &= ~kWrite;
            }
            if ((revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                char byte;
                // A one-byte non-blocking peek tells data apart from end of stream: 1 means bytes
                // are waiting, 0 means orderly close, and an error other than would-block means
                // the connection failed.
                ssize_t peeked = ::recv(watched.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                int peekError = peeked < 0 ? errno : 0;
                // Example: the peer sends 5 bytes and then closes, so revents has POLLIN and
                // POLLRDHUP and peeked is 1; FD_READ and FD_CLOSE are both recorded, and read
                // stays disarmed until the caller receives.
                const bool ended = (revents & (POLLRDHUP | POLLHUP)) != 0 || peeked == 0 ||
                                   (peeked < 0 && peekError != EAGAIN && peekError != EWOULDBLOCK);
                if (peeked > 0 && (s.armed & kRead) != 0) {
                    s.recorded |= kRead;
                    s.errors[kReadBit] = 0;
                    s.armed &= ~kRead;
                }
                // The peer's close is told once, whether or not bytes before it are still waiting.
                if (ended && (s.armed & kClose) != 0) {
                    s.recorded |= kClose;
                    // An orderly close reports 0; a failed peek reports the connection-reset code
                    // for ECONNRESET and the mapped errno for anything else.
                    s.errors[kCloseBit] =
                        peeked >= 0 || peekError == EAGAIN || peekError == EWOULDBLOCK
                            ? 0
                            : static_cast<int>(peekError == ECONNRESET ? kConnectionReset
                                                                       : WsaFromErrno(peekError));
                    s.armed &= ~kClose;
                }
                // Once the stream has ended with nothing left to read, read is not polled any
                // more, since that would only repeat the hang-up.
                if (ended && peeked <= 0) {
                    s.armed &= ~kRead; // nothing more will come
                }
            }
        }
        // The event is signalled only when something new was recorded, not for every poll wakeup.
        if (s.recorded != before && s.event != nullptr) {
            SetEvent(s.event);
        }
    }

    std::mutex m_lock;
    std::map<int, Selection> m_selections;
    unsigned long long m_generation = 0;
    int m_wake = -1;
    std::thread m_thread;
};

sockaddr_in MakeAddress(ULONG address, USHORT port)
{
    // Both the address and the port are stored as given, which means in network byte order.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = port;
    in.sin_addr.s_addr = address;
    return in;
}

} // namespace

int CreateTcpSocket()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? Fail() : fd;
}

int Connect(int fd, ULONG address, USHORT port)
{
    sockaddr_in in = MakeAddress(address, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) {
        // A connect that completes at once (a blocking socket, for instance) arms read, write and
        // close straight away, and any of them that already holds is recorded.
        Watcher::Instance().Rearm(fd, kRead | kWrite | kClose);
        return 0;
    }
    int err = errno;
    // Only a connect still in progress is handed to the watcher; any other failure is just
    // reported.
    if (err == EINPROGRESS) {
        Watcher::Instance().NoteConnectPending(fd);
    }
    return FailWith(WsaFromErrno(err));
}

int Bind(int fd, ULONG address, USHORT port)
{
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in in = MakeAddress(address, port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 ? 0 : Fail();
}

int Listen(int fd, int backlog)
{
    // The backlog is clamped to 1..4096: 0 becomes 1, and a huge value such as 0x7fffffff becomes
    // 4096.
    return ::listen(fd, backlog < 1 ? 1 : (backlog > 4096 ? 4096 : backlog)) == 0 ? 0 : Fail();
}

int Accept(int fd, ULONG* address, USHORT* port)
{
    sockaddr_in in{};
    socklen_t length = sizeof in;
    int accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&in), &length, SOCK_CLOEXEC);
    // errno is saved before Rearm, whose poll and getsockopt calls could overwrite it.
    const int err = accepted < 0 ? errno : 0;
    // As in Winsock, an accept call enables FD_ACCEPT again.
    Watcher::Instance().Rearm(fd, kAccept);
    if (accepted < 0) {
        return FailWith(WsaFromErrno(err));
    }
    *address = in.sin_addr.s_addr;
    *port = in.sin_port;
    return accepted;
}

int Send(int fd, const void* buffer, int length)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, mapped to connection reset,
    // instead of raising SIGPIPE.
    ssize_t sent = ::send(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0) {
        int err = errno;
        // Only a would-block failure re-enables FD_WRITE, so the watcher reports once send room is
        // back.
        if (err == EAGAIN || err == EWOULDBLOCK) {
            Watcher::Instance().Rearm(fd, kWrite);
        }
        return FailWith(WsaFromErrno(err));
    }
    return static_cast<int>(sent);
}

int Receive(int fd, void* buffer, int length, bool peek)
{
    ssize_t got = ::recv(fd, buffer, static_cast<size_t>(length), peek ? MSG_PEEK : 0);
    int err = got < 0 ? errno : 0;
    // A successful peek does not consume data and so does not re-enable FD_READ; a real read or
    // any failure does.
    if (!peek || got < 0) {
        Watcher::Instance().Rearm(fd, kRead);
    }
    if (got < 0) {
        return FailWith(WsaFromErrno(err));
    }
    return static_cast<int>(got);
}

int ShutdownSend(int fd, int how)
{
    // how is 0, 1 or 2 as the Winsock caller passes it; any other value is treated as both
    // directions.
    int posixHow = how == 0 ? SHUT_RD : (how == 1 ? SHUT_WR : SHUT_RDWR);
    return ::shutdown(fd, posixHow) == 0 ? 0 : Fail();
}

int Close(int fd)
{
    // The selection is dropped before the close, so that a descriptor number reused by a later
    // open does not inherit it.
    Watcher::Instance().Forget(fd);
    return ::close(fd) == 0 ? 0 : Fail();
}

int SetOption(int fd, Option option, int value)
{
    int result = -1;
    switch (option) {
    case Option::ReceiveBuffer:
        result = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
        break;
    case Option::SendBuffer:
        result = ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, sizeof value);
        break;
    case Option::ReceiveLowWater:
        result = ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
        break;
    case Option::NoDelay:
        // Any non-zero value turns Nagle off, 0 turns it on; the error option can only be read.
        value = value != 0 ? 1 : 0;
        result = ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
        break;
    case Option::Error:
        return FailWith(kInvalid);
    }
    return result == 0 ? 0 : Fail();
}

int GetOption(int fd, Option option, int* value)
{
    socklen_t length = sizeof *value;
    int result = -1;
    switch (option) {
    case Option::ReceiveBuffer:
        result = ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, value, &length);
        break;
    case Option::SendBuffer:
        result = ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, value, &length);
        break;
    case Option::ReceiveLowWater:
        result = ::getsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, value, &length);
        break;
    case Option::NoDelay:
        result = ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, value, &length);
        break;
    case Option::Error:
        result = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, value, &length);
        // A pending socket error is handed out as the matching Winsock code; 0 stays 0.
        if (result == 0 && *value != 0) {
            *value = static_cast<int>(WsaFromErrno(*value));
        }
        break;
    }
    return result == 0 ? 0 : Fail();
}

namespace {

// getpeername(2) or getsockname(2) of an IPv4 socket, in network byte order.
int ReadAddress(int fd, int (*call)(int, sockaddr*, socklen_t*), ULONG* address, USHORT* port)
{
    sockaddr_in in{};
    socklen_t length = sizeof in;
    if (call(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) {
        return Fail();
    }
    *address = in.sin_addr.s_addr;
    *port = in.sin_port;
    return 0;
}

} // namespace

int GetPeerAddress(int fd, ULONG* address, USHORT* port)
{
    return ReadAddress(fd, ::getpeername, address, port);
}

int GetLocalAddress(int fd, ULONG* address, USHORT* port)
{
    return ReadAddress(fd, ::getsockname, address, port);
}

bool Resolve(const char* host, ULONG* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only IPv4 stream results are asked for, and the first one is used. EAI_AGAIN is reported as
    // try-again, every other failure as host-not-found.
    int result = ::getaddrinfo(host, nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
        SetLastError(result == EAI_AGAIN ? kTryAgain : kHostNotFound);
        return false;
    }
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

int Poll(int fd, bool read, bool write, bool hangUp, int milliseconds)
{
    pollfd entry{
        fd,
        static_cast<short>((read ? POLLIN : 0) | (read || hangUp ? POLLRDHUP : 0) | (write ? POLLOUT : 0)),
        0};
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready < 0) {
        return Fail();
    }
    // The result is 1 when poll saw any event, including POLLHUP or POLLERR, which poll reports
    // whether asked for or not, and 0 on timeout.
    return ready > 0 ? 1 : 0;
}

int SetNonBlocking(int fd, bool nonBlocking)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return Fail();
    }
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // When the flag is already as wanted, nothing is written.
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0 ? 0 : Fail();
}

int EventSelect(int fd, HANDLE event, LONG mask)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return Fail();
    }
    // Selecting events switches the descriptor to non-blocking mode, so calls made after an event
    // report return would-block instead of stalling; a deselect leaves the mode alone.
    if (mask != 0 && event != nullptr && (flags & O_NONBLOCK) == 0 &&
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return Fail();
    }
    return Watcher::Instance().Select(fd, event, mask);
}

int EnumNetworkEvents(int fd, HANDLE event, LONG* events, int* errors)
{
    int type = 0;
    socklen_t length = sizeof type;
    // SO_TYPE only succeeds on sockets, so any other descriptor is reported as not a socket.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        return FailWith(kNotSocket);
    }
    return Watcher::Instance().Enumerate(fd, event, events, errors);
}

} // namespace platform::net::detail
