#include "link/vfs_remote.h"

#include "link/net_socket.h"
#include "platform/win32/last_error.h"
#include "platform/win32/tick.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>

namespace vfs_remote {
namespace {

constexpr int kBlockHeaderLength = 14;
// A data block's buffer grows from this size as the bytes arrive; a surplus beyond the bytes kept
// is received through a buffer of kSurplusChunk bytes.
constexpr size_t kFirstGrowth = 64 * 1024;
constexpr int kSurplusChunk = 16 * 1024;
constexpr int kSocketBufferSize = 32767;

// The hosts whose server answered. Made on first use and never destroyed: every connection to a
// server notes here whether it stands, also on a thread still reading while the process ends.
struct ReachableHosts {
    std::mutex lock;
    std::vector<std::string> hosts;
};

ReachableHosts& Reachable()
{
    static auto* reachable = new ReachableHosts;
    return *reachable;
}

LONG HandleNumber(const CVFSHandle& record)
{
    return static_cast<LONG>(reinterpret_cast<intptr_t>(record.m_hHandle));
}

bool HasHostPrefix(LPCSTR path)
{
    return path != nullptr && path[0] == '|' && path[1] == '|';
}

// The host text of a "||" path (empty otherwise).
std::string HostOf(LPCSTR path)
{
    char host[264] = {};
    GetRemoteHostName(path, host);
    return host;
}

// A temporary record for a path-based call.
std::unique_ptr<CVFSHandle> PathRecord(LPCSTR path, DWORD port)
{
    auto record = std::make_unique<CVFSHandle>();
    record->m_dwPort = port;
    GetRemoteHostName(path, record->m_szHost);
    return record;
}

void StartRequest(CCommandMessage& request, LPCSTR function)
{
    request.SetCommand(kCommandLogin);
    request.SetField("Function", function);
}

// After a successful exchange: the server's last error, and its result.
LONG TakeResult(CTextRecordSet& reply)
{
    SetLastError(static_cast<DWORD>(GetReplyLong(reply, "LastError")));
    return GetReplyLong(reply, "RetVal");
}

void SplitFileTime(LONGLONG value, FILETIME* time)
{
    time->dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(value) & 0xffffffffu);
    time->dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(value) >> 32);
}

void FillFindDataFrom(CTextRecordSet& reply, LPWIN32_FIND_DATA data)
{
    if (data == nullptr) {
        return;
    }
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = static_cast<DWORD>(GetReplyLong(reply, "FileAttributes"));
    SplitFileTime(GetReplyInt64(reply, "CreationTime"), &data->ftCreationTime);
    SplitFileTime(GetReplyInt64(reply, "LastAccessTime"), &data->ftLastAccessTime);
    SplitFileTime(GetReplyInt64(reply, "LastWriteTime"), &data->ftLastWriteTime);
    data->nFileSizeHigh = static_cast<DWORD>(GetReplyLong(reply, "FileSizeHigh"));
    data->nFileSizeLow = static_cast<DWORD>(GetReplyLong(reply, "FileSizeLow"));
    data->dwReserved0 = static_cast<DWORD>(GetReplyLong(reply, "Reserved0"));
    data->dwReserved1 = static_cast<DWORD>(GetReplyLong(reply, "Reserved1"));
    const std::string name = GetReplyString(reply, "FileName");
    const std::string shortName = GetReplyString(reply, "AlternateFileName");
    std::memcpy(data->cFileName, name.c_str(), std::min(name.size(), sizeof data->cFileName - 1));
    std::memcpy(data->cAlternateFileName, shortName.c_str(),
                std::min(shortName.size(), sizeof data->cAlternateFileName - 1));
}

class SocketBlockSource : public CMessageByteSource {
public:
    explicit SocketBlockSource(CNetSocket& socket) : m_socket(socket) {}
    bool ReceiveExactly(BYTE* buffer, int count) override
    {
        return m_socket.Receive(buffer, count, 0) == count;
    }

private:
    CNetSocket& m_socket;
};

// The blocks of one reply, received through a buffer: each receive takes what is waiting (up to the
// buffer), so that a reply whose blocks arrive together costs one receive, not one per header and
// body. The rest of a large block goes straight into its destination. Keep-alives may stand before
// any block; a block begins with '[' and a keep-alive with '$', so they cannot be confused.
class BufferedReplySource : public CMessageByteSource {
public:
    explicit BufferedReplySource(CNetSocket& socket) : m_socket(socket) {}

    bool ReceiveExactly(BYTE* buffer, int count) override
    {
        if (count < 0) {
            return false;
        }
        const int buffered = std::min(count, m_end - m_begin);
        if (buffered > 0) {
            std::memcpy(buffer, m_buffer + m_begin, static_cast<size_t>(buffered));
            m_begin += buffered;
        }
        int moved = buffered;
        if (count - moved >= kBufferSize / 2) {
            // A wait ends only when a good part of the rest is there (never more than the rest):
            // a large block costs a few wake-ups instead of one per segment.
            int lowWater = 1;
            bool ok = true;
            while (ok && moved < count) {
                const int wanted = std::min(count - moved, kLowWaterCap);
                if (wanted < lowWater || (lowWater == 1 && wanted > kBufferSize)) {
                    lowWater = m_socket.SetReceiveLowWater(wanted) ? wanted : 1;
                }
                const int got = ReceiveSome(buffer + moved, count - moved);
                ok = got >= 0;
                moved += ok ? got : 0;
            }
            if (lowWater != 1 && m_socket.GetSocket() != INVALID_SOCKET) {
                m_socket.SetReceiveLowWater(1);
            }
            return ok;
        }
        if (moved < count) {
            if (!Fill(count - moved)) {
                return false;
            }
            std::memcpy(buffer + moved, m_buffer + m_begin, static_cast<size_t>(count - moved));
            m_begin += count - moved;
        }
        return true;
    }

    // Drops the keep-alives that stand before the next block. False when the connection fails or
    // what stands there is neither a keep-alive nor a block.
    bool DropKeepAlives()
    {
        constexpr int kLength = static_cast<int>(sizeof kKeepAliveMessage);
        for (;;) {
            if (!Fill(1)) {
                return false;
            }
            if (m_buffer[m_begin] != static_cast<BYTE>(kKeepAliveMessage[0])) {
                return true;
            }
            if (!Fill(kLength) ||
                std::memcmp(m_buffer + m_begin, kKeepAliveMessage, static_cast<size_t>(kLength)) != 0) {
                SetLastError(ERROR_INVALID_DATA);
                return false;
            }
            m_begin += kLength;
        }
    }

    // Bytes received beyond the last block taken.
    bool HasLeftover() const { return m_begin < m_end; }

private:
    static constexpr int kBufferSize = 16384;
    static constexpr int kLowWaterCap = 256 * 1024;

    // Holds at least count (at most kBufferSize) bytes in the buffer.
    bool Fill(int count)
    {
        if (m_end - m_begin >= count) {
            return true;
        }
        if (m_begin > 0) {
            std::memmove(m_buffer, m_buffer + m_begin, static_cast<size_t>(m_end - m_begin));
            m_end -= m_begin;
            m_begin = 0;
        }
        while (m_end < count) {
            const int got = ReceiveSome(m_buffer + m_end, kBufferSize - m_end);
            if (got < 0) {
                return false;
            }
            m_end += got;
        }
        return true;
    }

    // One receive of what is waiting, after a wait when nothing is: the count (> 0), or -1 when
    // the connection failed or nothing came within the socket's time-out.
    int ReceiveSome(BYTE* buffer, int capacity)
    {
        const DWORD timeout = m_socket.GetTimeout();
        const DWORD start = GetTickCount();
        if (!m_received) {
            // Nothing of the reply can be there yet: wait first instead of trying a receive.
            m_received = true;
            if (!m_socket.WaitForReceive() && m_socket.IsTimedOut()) {
                m_socket.Close();
                SetLastError(WSAETIMEDOUT);
                return -1;
            }
        }
        for (;;) {
            const int got = m_socket.ReceiveAvailable(buffer, capacity, 0);
            if (got != 0) {
                return got > 0 ? got : -1;
            }
            if (m_socket.GetSocket() == INVALID_SOCKET || m_socket.IsTimedOut() ||
                (timeout != 0 && GetTickCount() - start >= timeout)) {
                m_socket.Close();
                SetLastError(WSAETIMEDOUT);
                return -1;
            }
        }
    }

    CNetSocket& m_socket;
    BYTE m_buffer[kBufferSize];
    int m_begin = 0;
    int m_end = 0;
    bool m_received = false;
};

// One block of a reply: the keep-alives before it, its header and its bytes.
bool ReceiveReplyBlock(BufferedReplySource& source, std::vector<BYTE>* data, LONGLONG maxLength,
                       LONGLONG keepLength = kMaxDataBlock)
{
    return source.DropKeepAlives() && ReadFramedData(source, data, maxLength, keepLength) >= 0;
}

} // namespace

void FillFindData(CTextRecordSet& reply, LPWIN32_FIND_DATA data)
{
    FillFindDataFrom(reply, data);
}

std::string MountPointText(CTextRecordSet& reply)
{
    std::string rows;
    for (reply.MoveFirst(); !reply.IsEOF(); reply.MoveNext()) {
        rows += GetReplyString(reply, "MountPoint");
        rows += CTextRecordSet::kFieldSeparator;
        rows += GetReplyString(reply, "Subscriber");
        rows += CTextRecordSet::kRowSeparator;
    }
    reply.MoveFirst();
    return rows;
}

BOOL ParseReply(const std::vector<BYTE>& text, CTextRecordSet& reply)
{
    std::string copy;
    if (!text.empty()) {
        copy.assign(reinterpret_cast<const char*>(text.data()),
                    strnlen(reinterpret_cast<const char*>(text.data()), text.size()));
    }
    reply.Clear();
    const BOOL ok = reply.SetText(copy.c_str()) && reply.Parse();
    reply.MoveFirst();
    return ok;
}

LPCSTR StripRemotePrefix(LPCSTR path)
{
    if (!HasHostPrefix(path)) {
        return path;
    }
    LPCSTR separator = std::strchr(path + 2, '\\');
    return separator != nullptr ? separator + 1 : path + std::strlen(path);
}

DWORD ResolveServerPort(const CVFSHandle& record, std::string* host)
{
    std::string name = record.m_szHost;
    DWORD port = record.m_dwPort != 0 ? record.m_dwPort : GetVFSSettings().defaultPort;
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos && colon + 1 < name.size() && colon + 6 >= name.size() &&
        name.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        const unsigned long given = std::strtoul(name.c_str() + colon + 1, nullptr, 10);
        if (given >= 1 && given <= 65535) {
            port = static_cast<DWORD>(given);
            name.resize(colon);
        }
    }
    if (host != nullptr) {
        *host = name;
    }
    return port;
}

void SetRequestLong(CCommandMessage& request, LPCSTR name, LONG value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    request.SetField(name, text);
}

void SetRequestInt64(CCommandMessage& request, LPCSTR name, LONGLONG value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(value));
    request.SetField(name, text);
}

void SetRequestString(CCommandMessage& request, LPCSTR name, LPCSTR value)
{
    if (value != nullptr) {
        request.SetField(name, value);
    }
}

LONG GetReplyLong(CTextRecordSet& reply, LPCSTR name)
{
    return reply.GetLong(name, 0);
}

LONGLONG GetReplyInt64(CTextRecordSet& reply, LPCSTR name)
{
    return reply.GetInt64(name, 0);
}

std::string GetReplyString(CTextRecordSet& reply, LPCSTR name)
{
    LPCSTR value = reply.GetValuePointer(name);
    return value != nullptr ? std::string(value) : std::string();
}

void SetHostReachable(LPCSTR host, BOOL reachable)
{
    if (host == nullptr || host[0] == '\0') {
        return;
    }
    ReachableHosts& known = Reachable();
    std::lock_guard<std::mutex> guard(known.lock);
    auto found = std::find_if(known.hosts.begin(), known.hosts.end(), [host](const std::string& name) {
        return ::strcasecmp(name.c_str(), host) == 0;
    });
    if (!reachable) {
        if (found != known.hosts.end()) {
            known.hosts.erase(found);
        }
    } else if (found == known.hosts.end()) {
        known.hosts.emplace_back(host);
    }
}

BOOL IsHostReachable(LPCSTR host, BOOL remove)
{
    if (host == nullptr || host[0] == '\0') {
        return FALSE;
    }
    ReachableHosts& known = Reachable();
    std::lock_guard<std::mutex> guard(known.lock);
    auto found = std::find_if(known.hosts.begin(), known.hosts.end(), [host](const std::string& name) {
        return ::strcasecmp(name.c_str(), host) == 0;
    });
    if (found == known.hosts.end()) {
        return FALSE;
    }
    if (remove) {
        known.hosts.erase(found);
    }
    return TRUE;
}

namespace {

class IdleConnections {
public:
    struct Entry {
        std::unique_ptr<CNetSocket> socket;
        int pendingReplies = 0;
    };

    void Keep(std::unique_ptr<CNetSocket> socket, int pendingReplies)
    {
        Entry dropped;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_entries.push_back(Entry{std::move(socket), pendingReplies});
            if (m_entries.size() > kMaxIdleConnections) {
                dropped = std::move(m_entries.front());
                m_entries.erase(m_entries.begin());
            }
        }
        // closed outside the lock
    }

    std::unique_ptr<CNetSocket> Take(const std::string& host, DWORD port, int* pendingReplies)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_entries.end(); it != m_entries.begin();) {
            --it;
            if (it->socket->IsConnectedTo(host.c_str(), port, FALSE)) {
                std::unique_ptr<CNetSocket> taken = std::move(it->socket);
                *pendingReplies = it->pendingReplies;
                m_entries.erase(it);
                return taken;
            }
        }
        return nullptr;
    }

    // The entries with replies still to come, taken out of the list.
    std::vector<Entry> TakeAwaited()
    {
        std::vector<Entry> awaited;
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->pendingReplies > 0) {
                awaited.push_back(std::move(*it));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        return awaited;
    }

    std::vector<Entry> TakeAll()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::move(m_entries);
    }

private:
    std::mutex m_lock;
    std::vector<Entry> m_entries;
};

// Made by the first connection kept (until then there is nothing to look for) and never destroyed:
// threads still reading from a recorder while the process ends keep and take connections here. The
// connections still kept then end with the process.
std::atomic<bool> g_idleMade{false};

IdleConnections& Idle()
{
    static auto* idle = new IdleConnections;
    g_idleMade.store(true, std::memory_order_release);
    return *idle;
}

} // namespace

namespace {

std::atomic<ReadAheadClock> g_readAheadClock{nullptr};

ULONGLONG ReadAheadTicks()
{
    const ReadAheadClock clock = g_readAheadClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock() : GetTickCount64();
}

} // namespace

void SetReadAheadClockForTests(ReadAheadClock clock)
{
    g_readAheadClock.store(clock, std::memory_order_release);
}

void ClearReachableHosts()
{
    {
        ReachableHosts& known = Reachable();
        std::lock_guard<std::mutex> guard(known.lock);
        known.hosts.clear();
    }
    if (g_idleMade.load(std::memory_order_acquire)) {
        Idle().TakeAll(); // closed here
    }
}

void KeepIdleConnection(std::unique_ptr<CNetSocket> socket, int pendingReplies)
{
    // Only a plain connection that has served requests and holds no stray bytes is worth keeping
    // (the bytes of replies still to come are not stray: the next exchange checks them).
    if (!socket || socket->GetIdleTime() < 0 || socket->IsRelayMode() || socket->IsUdtMode() ||
        !socket->IsConnectedTo(nullptr, 0, TRUE) || (pendingReplies <= 0 && socket->HasPendingData())) {
        return;
    }
    Idle().Keep(std::move(socket), std::max(pendingReplies, 0));
}

void SettleIdleConnections()
{
    if (!g_idleMade.load(std::memory_order_acquire)) {
        return;
    }
    for (IdleConnections::Entry& entry : Idle().TakeAwaited()) {
        BufferedReplySource source(*entry.socket);
        bool ok = true;
        for (int i = 0; ok && i < entry.pendingReplies; ++i) {
            std::vector<BYTE> earlier;
            ok = ReceiveReplyBlock(source, &earlier, kMaxMessageLength);
        }
        if (ok && !source.HasLeftover()) {
            Idle().Keep(std::move(entry.socket), 0);
        } // else closed here
    }
}

std::unique_ptr<CNetSocket> TakeIdleConnection(const std::string& host, DWORD port, int* pendingReplies)
{
    int pending = 0;
    std::unique_ptr<CNetSocket> socket;
    if (g_idleMade.load(std::memory_order_acquire)) {
        socket = Idle().Take(host, port, &pending);
    }
    if (pendingReplies != nullptr) {
        *pendingReplies = pending;
    } else if (socket && pending > 0) {
        socket.reset(); // a caller that cannot take the replies cannot use the connection
    }
    return socket;
}

BOOL SendFramedData(CNetSocket& socket, LONG length, const void* bytes)
{
    if (length < 1 || bytes == nullptr) {
        SetLastError(0);
        return FALSE;
    }
    std::vector<BYTE> block(static_cast<size_t>(length) + kBlockHeaderLength);
    char header[kBlockHeaderLength + 1];
    std::snprintf(header, sizeof header, "[[%010ld]]", static_cast<long>(length));
    std::memcpy(block.data(), header, kBlockHeaderLength);
    std::memcpy(block.data() + kBlockHeaderLength, bytes, static_cast<size_t>(length));
    const int total = static_cast<int>(block.size());
    if (socket.Send(block.data(), total, 0) != total) {
        return FALSE;
    }
    SetLastError(0);
    return TRUE;
}

LONG ReceiveFramedData(CNetSocket& socket, std::vector<BYTE>* data, LONGLONG maxLength, LONGLONG keepLength)
{
    SocketBlockSource source(socket);
    return ReadFramedData(source, data, maxLength, keepLength);
}

LONG ReadFramedData(CMessageByteSource& source, std::vector<BYTE>* data, LONGLONG maxLength,
                    LONGLONG keepLength)
{
    BYTE header[kBlockHeaderLength];
    if (!source.ReceiveExactly(header, kBlockHeaderLength)) {
        data->clear();
        return -1;
    }
    // Exactly "[[", ten digits and "]]": anything else means the stream is out of step.
    if (header[0] != '[' || header[1] != '[' || header[12] != ']' || header[13] != ']') {
        data->clear();
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    LONGLONG length = 0;
    for (int i = 2; i < 12; ++i) {
        if (header[i] < '0' || header[i] > '9') {
            data->clear();
            SetLastError(ERROR_INVALID_DATA);
            return -1;
        }
        length = length * 10 + (header[i] - '0');
    }
    if (length > maxLength || length > kMaxDataBlock) {
        data->clear();
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    // The announced length is only a claim: memory is taken as the bytes arrive, and never more
    // than the caller keeps. A buffer that already holds room for the whole block (a reused one)
    // takes it in one receive; a new one grows by doubling, so a block that stops short costs no
    // more than twice what came.
    const size_t kept = static_cast<size_t>(std::clamp<LONGLONG>(keepLength, 0, length));
    size_t have = 0;
    if (data->capacity() >= kept) {
        data->resize(kept);
        have = kept;
        if (kept > 0 && !source.ReceiveExactly(data->data(), static_cast<int>(kept))) {
            data->clear();
            return -1;
        }
    }
    while (have < kept) {
        const size_t next = std::min(kept, std::max(have * 2, kFirstGrowth));
        data->resize(next);
        if (!source.ReceiveExactly(data->data() + have, static_cast<int>(next - have))) {
            data->clear();
            return -1;
        }
        have = next;
    }
    data->resize(kept);
    // The rest of a block longer than kept is received and dropped: the stream stays in step.
    BYTE surplus[kSurplusChunk];
    for (LONGLONG left = length - static_cast<LONGLONG>(kept); left > 0;) {
        const int chunk = static_cast<int>(std::min<LONGLONG>(left, kSurplusChunk));
        if (!source.ReceiveExactly(surplus, chunk)) {
            data->clear();
            return -1;
        }
        left -= chunk;
    }
    return static_cast<LONG>(length);
}

BOOL ConnectVFSServer(CNetSocket& socket, LPCSTR host, DWORD port)
{
    const VFSSettings settings = GetVFSSettings();
    const LONG idle = socket.GetIdleTime();
    // A kept connection is reused only when it is alive and quiet: bytes waiting on it belong to
    // no request of ours and would put every later reply out of step.
    if (idle >= 0 && static_cast<DWORD>(idle) < settings.reconnectThresholdMs &&
        socket.IsConnectedTo(host, port, FALSE) && socket.IsAliveAndQuiet()) {
        return TRUE;
    }
    const DWORD attempts = std::clamp<DWORD>(settings.connectAttempts, 1, 5);
    bool connected = false;
    for (DWORD attempt = 0; attempt < attempts && !connected; ++attempt) {
        socket.Close();
        socket.SetPumpMessages(FALSE);
        socket.SetTimeout(settings.timeoutMs);
        connected = socket.Connect(host, port) != FALSE;
        if (connected) {
            // The send buffer is the recorders' 32,767 bytes. The receive buffer is left to the
            // system: a fixed size turns off Linux's receive-window tuning and halves what a read
            // of a large block moves.
            socket.SetSendBufferSize(kSocketBufferSize);
            socket.EnableNagle(FALSE);
        }
    }
    SetHostReachable(host, connected ? TRUE : FALSE);
    return connected ? TRUE : FALSE;
}

namespace {

// The socket of an exchange: the holder's (taken from the idle connections, with the replies
// still to come on it, or made, when it has none), else one made for the exchange into *owned.
CNetSocket* HeldSocket(CVFSConnection* connection, const std::string& host, DWORD port,
                       std::unique_ptr<CNetSocket>* owned)
{
    if (connection == nullptr) {
        *owned = std::make_unique<CNetSocket>();
        return owned->get();
    }
    if (connection->m_pSocket == nullptr) {
        // The holder's owner deletes it.
        int pending = 0;
        std::unique_ptr<CNetSocket> idle = TakeIdleConnection(host, port, &pending);
        connection->m_nPendingReplies = idle ? pending : 0;
        connection->m_pSocket = idle ? idle.release() : new CNetSocket();
    }
    return connection->m_pSocket;
}

// ConnectVFSServer for a socket on which *pending replies are still to come. Replies that have
// begun to arrive are taken now, and the connection is then checked as any other; replies not yet
// there belong to requests sent moments ago on a live connection, which is used as it is, the
// replies taken after the next request went out. A connection whose replies never came within the
// reconnect threshold, or that is not connected to host:port, starts afresh (*pending 0).
bool ConnectWithPendingReplies(CNetSocket& socket, BufferedReplySource& source, LPCSTR host, DWORD port,
                               int* pending)
{
    if (*pending > 0 && socket.HasPendingData()) {
        bool ok = true;
        for (; ok && *pending > 0; --*pending) {
            std::vector<BYTE> earlier;
            ok = ReceiveReplyBlock(source, &earlier, kMaxMessageLength);
        }
        if (!ok || source.HasLeftover()) {
            socket.Close();
        }
        *pending = 0;
    }
    if (*pending > 0) {
        const LONG idle = socket.GetIdleTime();
        if (idle >= 0 && static_cast<DWORD>(idle) < GetVFSSettings().reconnectThresholdMs &&
            socket.IsConnectedTo(host, port, FALSE)) {
            return true;
        }
        socket.Close();
        *pending = 0;
    }
    return ConnectVFSServer(socket, host, port) != FALSE;
}

} // namespace

BOOL ExecuteRemoteRequest(CVFSHandle& record, CCommandMessage& request, CTextRecordSet& reply,
                          const void* sendData, DWORD sendLength, std::vector<BYTE>* received,
                          LONGLONG maxReceive, CVFSConnection* connection)
{
    std::string host;
    const DWORD port = ResolveServerPort(record, &host);
    if (record.m_dwPort == 0) {
        record.m_dwPort = GetVFSSettings().defaultPort;
    }
    if (connection == nullptr) {
        connection = record.m_pConnection;
    }
    // A shared holder runs one exchange at a time; the lock is held from the socket's creation to
    // the reply.
    std::unique_lock<std::mutex> exchange;
    if (connection != nullptr && connection->m_pExchangeLock != nullptr) {
        exchange = std::unique_lock<std::mutex>(*connection->m_pExchangeLock);
    }
    std::unique_ptr<CNetSocket> owned;
    CNetSocket* socket = HeldSocket(connection, host, port, &owned);
    // Replies of requests sent without waiting come first.
    int pending = connection != nullptr ? connection->m_nPendingReplies : 0;
    if (connection != nullptr) {
        connection->m_nPendingReplies = 0;
    }
    LPCSTR text = request.GetText();
    BufferedReplySource source(*socket);
    bool ok = text != nullptr && ConnectWithPendingReplies(*socket, source, host.c_str(), port, &pending);
    ok = ok && SendFramedData(*socket, static_cast<LONG>(std::strlen(text)), text);
    if (ok && sendData != nullptr && sendLength > 0) {
        ok = SendFramedData(*socket, static_cast<LONG>(sendLength), sendData);
    }
    for (; ok && pending > 0; --pending) {
        std::vector<BYTE> earlier;
        ok = ReceiveReplyBlock(source, &earlier, kMaxMessageLength);
    }
    if (ok && received != nullptr) {
        ok = ReceiveReplyBlock(source, received, kMaxDataBlock, maxReceive);
    }
    std::vector<BYTE> replyText;
    ok = ok && ReceiveReplyBlock(source, &replyText, kMaxMessageLength);
    if (socket->GetKeepAliveCount() != 0) {
        socket->SetKeepAliveCount(0);
    }
    if (ok) {
        ok = ParseReply(replyText, reply) != FALSE;
    }
    if (ok && source.HasLeftover()) {
        // Bytes beyond the reply belong to no request: the next request starts on a new connection.
        socket->Close();
    }
    if (!ok) {
        reply.Clear();
        // A held connection may be in the middle of an exchange: it starts afresh next time.
        socket->Close();
        SetLastError(WSAEHOSTUNREACH);
        return FALSE;
    }
    SetLastError(0);
    return TRUE;
}

namespace {

// The result of a call that may have changed a file, after the read-ahead blocks were dropped.
BOOL AfterChange(BOOL result)
{
    const DWORD error = GetLastError();
    NoteRemoteWrite();
    SetLastError(error);
    return result;
}

// An exchange that sends and receives no data block.
BOOL ExecuteSimpleRequest(CVFSHandle& record, CCommandMessage& request, CTextRecordSet& reply,
                          CVFSConnection* connection)
{
    return ExecuteRemoteRequest(record, request, reply, nullptr, 0, nullptr, 0, connection);
}

// A simple exchange whose result is a success flag; after a success `readReply(reply)` takes the
// reply's other fields.
template <typename ReadReply>
BOOL ExecuteForFlag(CVFSHandle& record, CCommandMessage& request, CVFSConnection* connection,
                    ReadReply readReply)
{
    CTextRecordSet reply;
    if (!ExecuteSimpleRequest(record, request, reply, connection)) {
        return FALSE;
    }
    const LONG result = TakeResult(reply);
    if (result != 0) {
        readReply(reply);
    }
    return result != 0;
}

BOOL ExecuteForFlag(CVFSHandle& record, CCommandMessage& request, CVFSConnection* connection)
{
    return ExecuteForFlag(record, request, connection, [](CTextRecordSet&) {});
}

// A request about an open file of the recorder.
void StartFileRequest(CCommandMessage& request, LPCSTR function, const CVFSHandle& record)
{
    StartRequest(request, function);
    SetRequestLong(request, "hFile", HandleNumber(record));
}

// A request about a path on the recorder: the path, without its host prefix, in the named field.
void StartPathRequest(CCommandMessage& request, LPCSTR function, LPCSTR pathField, LPCSTR path)
{
    StartRequest(request, function);
    SetRequestString(request, pathField, StripRemotePrefix(path));
}

// FindFirstFile and FindNextFile: the exchange, and the entry of the reply copied out; `result` is
// the call's result. False when the exchange fails.
bool ExecuteFind(CVFSHandle& record, CCommandMessage& request, CVFSConnection* connection,
                 LPWIN32_FIND_DATA data, LONG& result)
{
    CTextRecordSet reply;
    if (!ExecuteSimpleRequest(record, request, reply, connection)) {
        return false;
    }
    result = TakeResult(reply);
    FillFindDataFrom(reply, data);
    return true;
}

// Keeps the recorder's handle of an opened file or search; 0 and -1 mean the open failed.
BOOL KeepHandle(CVFSHandle& record, LONG handle)
{
    if (handle == 0 || handle == -1) {
        return FALSE;
    }
    record.m_hHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
    return TRUE;
}

} // namespace

BOOL CreateFile(CVFSHandle& record, LPCSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                CVFSConnection* connection)
{
    if ((access & GENERIC_WRITE) != 0 || disposition != OPEN_EXISTING) {
        SettleIdleConnections();
    }
    CCommandMessage request;
    StartPathRequest(request, "CreateFile", "lpFileName", path);
    SetRequestLong(request, "dwDesiredAccess", static_cast<LONG>(access));
    SetRequestLong(request, "dwShareMode", static_cast<LONG>(share));
    SetRequestLong(request, "dwCreationDisposition", static_cast<LONG>(disposition));
    SetRequestLong(request, "dwFlagsAndAttributes", static_cast<LONG>(flags));
    CTextRecordSet reply;
    const BOOL exchanged = ExecuteSimpleRequest(record, request, reply, connection);
    if ((access & GENERIC_WRITE) != 0) {
        NoteRemoteWrite(); // an open for writing may truncate or replace the file
    }
    if (!exchanged) {
        return FALSE;
    }
    return KeepHandle(record, TakeResult(reply));
}

BOOL CloseHandle(CVFSHandle& record, CVFSConnection* connection)
{
    CCommandMessage request;
    StartRequest(request, record.m_kind == CVFSHandle::Kind::Find ? "FindClose" : "CloseHandle");
    SetRequestLong(request, record.m_kind == CVFSHandle::Kind::Find ? "hFindFile" : "hObject",
                   HandleNumber(record));
    return ExecuteForFlag(record, request, connection);
}

BOOL SendCloseHandle(CVFSHandle& record)
{
    CVFSConnection* connection = record.m_pConnection;
    if (connection == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CCommandMessage request;
    StartRequest(request, "CloseHandle");
    SetRequestLong(request, "hObject", HandleNumber(record));
    std::string host;
    const DWORD port = ResolveServerPort(record, &host);
    std::unique_lock<std::mutex> exchange;
    if (connection->m_pExchangeLock != nullptr) {
        exchange = std::unique_lock<std::mutex>(*connection->m_pExchangeLock);
    }
    std::unique_ptr<CNetSocket> owned;
    CNetSocket* socket = HeldSocket(connection, host, port, &owned);
    int pending = connection->m_nPendingReplies;
    connection->m_nPendingReplies = 0;
    LPCSTR text = request.GetText();
    BufferedReplySource source(*socket);
    if (text == nullptr || !ConnectWithPendingReplies(*socket, source, host.c_str(), port, &pending) ||
        !SendFramedData(*socket, static_cast<LONG>(std::strlen(text)), text)) {
        socket->Close();
        SetLastError(WSAEHOSTUNREACH);
        return FALSE;
    }
    connection->m_nPendingReplies = pending + 1;
    SetLastError(0);
    return TRUE;
}

namespace {

// A read request as the server sees it: the data block goes to *block, the reply to reply. The
// call's result (the last error then is the server's), or FALSE when the exchange failed.
BOOL FetchFromServer(CVFSHandle& record, LPCSTR function, const LARGE_INTEGER* distance, DWORD moveMethod,
                     DWORD count, int channel, std::vector<BYTE>* block, CTextRecordSet& reply,
                     CVFSConnection* connection)
{
    CCommandMessage request;
    StartRequest(request, function);
    if (HandleNumber(record) != 0) {
        SetRequestLong(request, "hFile", HandleNumber(record));
    } else {
        SetRequestString(request, "lpFileName", StripRemotePrefix(record.m_szPath));
    }
    if (distance != nullptr) {
        SetRequestInt64(request, "liDistanceToMove", distance->QuadPart);
        SetRequestLong(request, "dwMoveMethod", static_cast<LONG>(moveMethod));
    }
    SetRequestLong(request, "nNumberOfBytesToRead", static_cast<LONG>(count));
    if (channel >= 0) {
        SetRequestLong(request, "nChannel", channel);
    }
    // A block longer than asked is read (the stream stays in step) but only the count is kept.
    if (!ExecuteRemoteRequest(record, request, reply, nullptr, 0, block, count, connection)) {
        return FALSE;
    }
    return TakeResult(reply) != 0 ? TRUE : FALSE;
}

// A read sent to the server as the caller asked it; the bytes go to the caller's buffer.
BOOL ReadFromServer(CVFSHandle& record, LPCSTR function, const LARGE_INTEGER* distance, DWORD moveMethod,
                    PLARGE_INTEGER newPointer, void* buffer, DWORD count, DWORD* read, int channel,
                    CVFSConnection* connection)
{
    CTextRecordSet reply;
    // The block buffer of the thread is reused from read to read.
    thread_local std::vector<BYTE> block;
    struct BlockTrim {
        ~BlockTrim()
        {
            if (block.capacity() > (8u << 20)) {
                std::vector<BYTE>().swap(block); // an unusually large read keeps no memory
            }
        }
        std::vector<BYTE>& block;
    } trim{block};
    if (!FetchFromServer(record, function, distance, moveMethod, count, channel, &block, reply, connection)) {
        return FALSE;
    }
    const DWORD taken = static_cast<DWORD>(std::min<size_t>(block.size(), count));
    if (taken > 0) {
        std::memcpy(buffer, block.data(), taken);
    }
    if (read != nullptr) {
        *read = taken;
    }
    if (newPointer != nullptr) {
        newPointer->QuadPart = GetReplyInt64(reply, "NewFilePointer");
    }
    return TRUE;
}

std::atomic<unsigned> g_writeGeneration{0};

// Where a read or seek starts from the caller's view: the absolute offset, when it is known here
// (from the start of the file, or from a known current position).
bool ResolveOffset(const CVFSReadAhead& ahead, const LARGE_INTEGER* distance, DWORD moveMethod,
                   LONGLONG* offset)
{
    const LONGLONG moved = distance != nullptr ? distance->QuadPart : 0;
    if (distance != nullptr && moveMethod == FILE_BEGIN) {
        *offset = moved;
        return true;
    }
    if ((distance == nullptr || moveMethod == FILE_CURRENT) && ahead.positionKnown) {
        *offset = ahead.position + moved;
        return true;
    }
    return false;
}

// After a request the server answered or failed: the caller's position is the server's again.
// sentFromStart: the request named its offset from the start (the server's pointer did not count).
void NoteServerRead(CVFSReadAhead& ahead, bool ok, bool known, LONGLONG end, bool sentFromStart)
{
    ahead.serverAtBlockEnd = false;
    if (ok && known) {
        ahead.position = end;
        ahead.positionKnown = true;
        ahead.serverInStep = true;
    } else if (ok || !sentFromStart) {
        ahead.positionKnown = false;
        ahead.serverInStep = true;
    } else {
        // A failed request that named its offset leaves the caller's position as it was; the
        // server's may have moved.
        ahead.serverInStep = !ahead.positionKnown;
    }
}

// The end of the file that the block met still answers reads at or across it.
bool EndStillHeld(const CVFSReadAhead& ahead)
{
    return ahead.endAtBlockEnd && ReadAheadTicks() - ahead.endSeenTick < CVFSReadAhead::kEndHeldMs;
}

// Answers a read from the block, which holds its offset (or ends there): what the block has of the
// count.
BOOL ReadFromBlock(CVFSReadAhead& ahead, LONGLONG offset, void* buffer, DWORD count, DWORD* read,
                   PLARGE_INTEGER newPointer)
{
    const size_t from = static_cast<size_t>(offset - ahead.blockStart);
    const DWORD taken = static_cast<DWORD>(std::min<size_t>(ahead.block.size() - from, count));
    if (taken > 0) {
        std::memcpy(buffer, ahead.block.data() + from, taken);
    }
    if (read != nullptr) {
        *read = taken;
    }
    ahead.position = offset + taken;
    ahead.positionKnown = true;
    // The server's pointer stays at the end of the block it sent last.
    ahead.serverInStep = ahead.position == ahead.blockStart + static_cast<LONGLONG>(ahead.block.size()) &&
                         ahead.serverAtBlockEnd;
    if (newPointer != nullptr) {
        newPointer->QuadPart = offset; // where the seek of the read put the pointer, as the server says
    }
    SetLastError(0);
    return TRUE;
}

// A read of a file with a read-ahead block (the lock held).
BOOL ReadAhead(CVFSHandle& record, CVFSReadAhead& ahead, LPCSTR function, const LARGE_INTEGER* distance,
               DWORD moveMethod, PLARGE_INTEGER newPointer, void* buffer, DWORD count, DWORD* read,
               int channel, CVFSConnection* connection)
{
    if (ahead.generation != CurrentWriteGeneration()) {
        ahead.block.clear();
        ahead.serverAtBlockEnd = false;
        ahead.endAtBlockEnd = false;
    }
    LONGLONG offset = 0;
    const bool known = ResolveOffset(ahead, distance, moveMethod, &offset);
    // Frame reads of a channel go to the server as they are: the server may treat them apart.
    if (known && offset >= 0 && channel < 0 && count > 0) {
        const LONGLONG blockEnd = ahead.blockStart + static_cast<LONGLONG>(ahead.block.size());
        if (offset >= ahead.blockStart && offset + count <= blockEnd) {
            return ReadFromBlock(ahead, offset, buffer, count, read, newPointer);
        }
        if (offset >= ahead.blockStart && offset <= blockEnd && EndStillHeld(ahead)) {
            return ReadFromBlock(ahead, offset, buffer, count, read, newPointer); // short, or nothing
        }
        if (count < ahead.nextSize) {
            DWORD size = ahead.nextSize;
            const LONGLONG rest = ahead.reportedSize - offset;
            if (rest >= 0 && rest <= CVFSReadAhead::kWholeRest) {
                // The whole rest, and a byte more: a block returned short shows where the file ends.
                size = std::max(size, static_cast<DWORD>(rest + 1));
            }
            LARGE_INTEGER from;
            from.QuadPart = offset;
            CTextRecordSet reply;
            ahead.generation = CurrentWriteGeneration();
            ahead.serverAtBlockEnd = false;
            ahead.endAtBlockEnd = false;
            if (!FetchFromServer(record, "ReadFileEx", &from, FILE_BEGIN, size, -1, &ahead.block, reply,
                                 connection)) {
                ahead.block.clear();
                // The caller's position stays where it was; the server's may have moved.
                ahead.serverInStep = !ahead.positionKnown;
                return FALSE;
            }
            if (ahead.block.size() > size) {
                ahead.block.resize(size); // what lies beyond is not what was asked for
            }
            ahead.blockStart = offset;
            ahead.serverAtBlockEnd = true;
            if (ahead.block.size() < size) {
                ahead.endAtBlockEnd = true;
                ahead.endSeenTick = ReadAheadTicks();
            }
            ahead.nextSize = std::min(ahead.nextSize * 2, CVFSReadAhead::kLargestBlock);
            return ReadFromBlock(ahead, offset, buffer, count, read, newPointer);
        }
    }
    // To the server as asked; from the caller's position when the server's pointer is elsewhere.
    const LARGE_INTEGER* sendDistance = distance;
    DWORD sendMethod = moveMethod;
    LPCSTR sendFunction = function;
    LARGE_INTEGER fromStart;
    const bool sentFromStart =
        known && (!ahead.serverInStep || (distance != nullptr && moveMethod == FILE_BEGIN));
    if (!ahead.serverInStep && known && (distance == nullptr || moveMethod == FILE_CURRENT)) {
        fromStart.QuadPart = offset;
        sendDistance = &fromStart;
        sendMethod = FILE_BEGIN;
        if (distance == nullptr) {
            sendFunction = "ReadFileEx";
        }
    }
    DWORD got = 0;
    const BOOL ok = ReadFromServer(record, sendFunction, sendDistance, sendMethod, newPointer, buffer, count,
                                   &got, channel, connection);
    if (read != nullptr) {
        *read = got;
    }
    NoteServerRead(ahead, ok != FALSE, known, offset + got, sentFromStart);
    return ok;
}

} // namespace

unsigned CurrentWriteGeneration()
{
    return g_writeGeneration.load(std::memory_order_acquire);
}

void NoteRemoteWrite()
{
    g_writeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

BOOL Read(CVFSHandle& record, LPCSTR function, const LARGE_INTEGER* distance, DWORD moveMethod,
          PLARGE_INTEGER newPointer, void* buffer, DWORD count, DWORD* read, int channel,
          CVFSConnection* connection)
{
    if (read != nullptr) {
        *read = 0;
    }
    if (buffer == nullptr && count > 0) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (record.m_pReadAhead) {
        CVFSReadAhead& ahead = *record.m_pReadAhead;
        std::lock_guard<std::mutex> guard(ahead.lock);
        return ReadAhead(record, ahead, function, distance, moveMethod, newPointer, buffer, count, read,
                         channel, connection);
    }
    return ReadFromServer(record, function, distance, moveMethod, newPointer, buffer, count, read, channel,
                          connection);
}

BOOL SetFilePointerEx(CVFSHandle& record, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD moveMethod,
                      CVFSConnection* connection)
{
    CVFSReadAhead* ahead = record.m_pReadAhead.get();
    std::unique_lock<std::mutex> guard;
    LONGLONG target = 0;
    bool known = false;
    if (ahead != nullptr) {
        guard = std::unique_lock<std::mutex>(ahead->lock);
        known = ResolveOffset(*ahead, &distance, moveMethod, &target);
        if (known && target >= 0) {
            // The caller's pointer moves here; a read that needs the server's sends its offset.
            ahead->position = target;
            ahead->positionKnown = true;
            ahead->serverInStep = false;
            if (newPointer != nullptr) {
                newPointer->QuadPart = target;
            }
            SetLastError(0);
            return TRUE;
        }
        if (known && !ahead->serverInStep) {
            distance.QuadPart = target; // refused by the server as a seek before the start
            moveMethod = FILE_BEGIN;
        }
    }
    CCommandMessage request;
    StartFileRequest(request, "SetFilePointerEx", record);
    SetRequestInt64(request, "liDistanceToMove", distance.QuadPart);
    SetRequestLong(request, "dwMoveMethod", static_cast<LONG>(moveMethod));
    LONGLONG reached = 0;
    const BOOL ok = ExecuteForFlag(record, request, connection, [&](CTextRecordSet& reply) {
        reached = GetReplyInt64(reply, "NewFilePointer");
        if (newPointer != nullptr) {
            newPointer->QuadPart = reached;
        }
    });
    if (ahead != nullptr && ok) {
        ahead->position = reached;
        ahead->positionKnown = true;
        ahead->serverInStep = true;
        ahead->serverAtBlockEnd = false;
    }
    return ok;
}

BOOL WriteFile(CVFSHandle& record, const void* buffer, DWORD count, DWORD* written,
               CVFSConnection* connection)
{
    if (written != nullptr) {
        *written = 0;
    }
    if (count == 0) {
        // An empty data block cannot be sent, so a request would leave the exchange half done:
        // writing nothing succeeds here, as it does on a local file.
        SetLastError(0);
        return TRUE;
    }
    if (buffer == nullptr || count > static_cast<DWORD>(kMaxDataBlock)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CCommandMessage request;
    StartFileRequest(request, "WriteFile", record);
    SetRequestLong(request, "nNumberOfBytesToWrite", static_cast<LONG>(count));
    CTextRecordSet reply;
    const BOOL exchanged =
        ExecuteRemoteRequest(record, request, reply, buffer, count, nullptr, 0, connection);
    NoteRemoteWrite();
    if (!exchanged) {
        return FALSE;
    }
    const LONG result = TakeResult(reply);
    if (result != 0 && written != nullptr) {
        *written = std::min(count, static_cast<DWORD>(GetReplyLong(reply, "NumberOfBytesWritten")));
    }
    return result != 0;
}

BOOL HandleCall(CVFSHandle& record, LPCSTR function, CVFSConnection* connection)
{
    CCommandMessage request;
    StartFileRequest(request, function, record);
    return AfterChange(ExecuteForFlag(record, request, connection));
}

BOOL GetFileSizeEx(CVFSHandle& record, PLARGE_INTEGER size, CVFSConnection* connection)
{
    CCommandMessage request;
    StartFileRequest(request, "GetFileSizeEx", record);
    return ExecuteForFlag(record, request, connection, [&](CTextRecordSet& reply) {
        const LONGLONG reported = GetReplyInt64(reply, "FileSize");
        if (size != nullptr) {
            size->QuadPart = reported;
        }
        if (record.m_pReadAhead) {
            CVFSReadAhead& ahead = *record.m_pReadAhead;
            std::lock_guard<std::mutex> guard(ahead.lock);
            ahead.reportedSize = reported;
            if (reported > ahead.blockStart + static_cast<LONGLONG>(ahead.block.size())) {
                ahead.endAtBlockEnd = false; // the file has grown since
            }
        }
    });
}

BOOL GetFileTime(CVFSHandle& record, LPFILETIME creation, LPFILETIME access, LPFILETIME write,
                 CVFSConnection* connection)
{
    CCommandMessage request;
    StartFileRequest(request, "GetFileTime", record);
    return ExecuteForFlag(record, request, connection, [&](CTextRecordSet& reply) {
        if (creation != nullptr) {
            SplitFileTime(GetReplyInt64(reply, "CreationTime"), creation);
        }
        if (access != nullptr) {
            SplitFileTime(GetReplyInt64(reply, "LastAccessTime"), access);
        }
        if (write != nullptr) {
            SplitFileTime(GetReplyInt64(reply, "LastWriteTime"), write);
        }
    });
}

BOOL LockCall(CVFSHandle& record, bool lock, DWORD offsetLow, DWORD offsetHigh, DWORD countLow,
              DWORD countHigh, CVFSConnection* connection)
{
    CCommandMessage request;
    StartFileRequest(request, lock ? "LockFile" : "UnlockFile", record);
    SetRequestLong(request, "dwFileOffsetLow", static_cast<LONG>(offsetLow));
    SetRequestLong(request, "dwFileOffsetHigh", static_cast<LONG>(offsetHigh));
    SetRequestLong(request, lock ? "nNumberOfBytesToLockLow" : "nNumberOfBytesToUnlockLow",
                   static_cast<LONG>(countLow));
    SetRequestLong(request, lock ? "nNumberOfBytesToLockHigh" : "nNumberOfBytesToUnlockHigh",
                   static_cast<LONG>(countHigh));
    return ExecuteForFlag(record, request, connection);
}

BOOL FindFirstFile(CVFSHandle& record, LPCSTR pattern, LPWIN32_FIND_DATA data, CVFSConnection* connection)
{
    CCommandMessage request;
    StartPathRequest(request, "FindFirstFile", "lpFileName", pattern);
    LONG handle = 0;
    return ExecuteFind(record, request, connection, data, handle) ? KeepHandle(record, handle) : FALSE;
}

BOOL FindNextFile(CVFSHandle& record, LPWIN32_FIND_DATA data, CVFSConnection* connection)
{
    CCommandMessage request;
    StartRequest(request, "FindNextFile");
    SetRequestLong(request, "hFindFile", HandleNumber(record));
    LONG result = 0;
    return ExecuteFind(record, request, connection, data, result) && result != 0;
}

DWORD GetFileAttributes(LPCSTR path, DWORD port, CVFSConnection* connection)
{
    auto record = PathRecord(path, port);
    CCommandMessage request;
    StartPathRequest(request, "GetFileAttributes", "lpFileName", path);
    CTextRecordSet reply;
    if (!ExecuteSimpleRequest(*record, request, reply, connection)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return static_cast<DWORD>(TakeResult(reply));
}

BOOL SetFileAttributes(LPCSTR path, DWORD attributes, DWORD port, CVFSConnection* connection)
{
    SettleIdleConnections();
    auto record = PathRecord(path, port);
    CCommandMessage request;
    StartPathRequest(request, "SetFileAttributes", "lpFileName", path);
    SetRequestLong(request, "dwFileAttributes", static_cast<LONG>(attributes));
    return ExecuteForFlag(*record, request, connection);
}

BOOL PathCall(LPCSTR function, LPCSTR path, DWORD port, CVFSConnection* connection)
{
    SettleIdleConnections();
    auto record = PathRecord(path, port);
    CCommandMessage request;
    StartPathRequest(request, function,
                     std::strcmp(function, "CreateDirectory") == 0 ? "lpPathName" : "lpFileName", path);
    return AfterChange(ExecuteForFlag(*record, request, connection));
}

BOOL DeleteFiles(LPCSTR path, LONG bytesPerMs, DWORD port, CVFSConnection* connection)
{
    SettleIdleConnections();
    auto record = PathRecord(path, port);
    CCommandMessage request;
    StartRequest(request, "DeleteFiles");
    SetRequestLong(request, "BytesToDeletePerMillisecond", bytesPerMs);
    SetRequestString(request, "lpPathName", StripRemotePrefix(path));
    return AfterChange(ExecuteForFlag(*record, request, connection));
}

BOOL RemoveDirectory(LPCSTR path, BOOL recursive, LONG bytesPerMs, DWORD port, CVFSConnection* connection)
{
    SettleIdleConnections();
    auto record = PathRecord(path, port);
    CCommandMessage request;
    StartPathRequest(request, "RemoveDirectory", "lpPathName", path);
    SetRequestLong(request, "bRecursive", recursive ? 1 : 0);
    SetRequestLong(request, "BytesToDeletePerMillisecond", bytesPerMs);
    return AfterChange(ExecuteForFlag(*record, request, connection));
}

BOOL CopyOrMove(LPCSTR existing, LPCSTR newName, int failIfExists, DWORD port, CVFSConnection* connection)
{
    SettleIdleConnections();
    // The new name is cut by its own prefix, and both names must name the same recorder.
    if (newName == nullptr || !HasHostPrefix(newName) ||
        ::strcasecmp(HostOf(existing).c_str(), HostOf(newName).c_str()) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto record = PathRecord(existing, port);
    CCommandMessage request;
    StartRequest(request, failIfExists >= 0 ? "CopyFile" : "MoveFile");
    SetRequestString(request, "lpExistingFileName", StripRemotePrefix(existing));
    SetRequestString(request, "lpNewFileName", StripRemotePrefix(newName));
    if (failIfExists >= 0) {
        SetRequestLong(request, "bFailIfExists", failIfExists);
    }
    return AfterChange(ExecuteForFlag(*record, request, connection));
}

BOOL GetDiskFreeSpaceEx(LPCSTR path, PULARGE_INTEGER freeAvailable, PULARGE_INTEGER total,
                        PULARGE_INTEGER totalFree, DWORD port, CVFSConnection* connection)
{
    auto record = PathRecord(path, port);
    CCommandMessage request;
    StartPathRequest(request, "GetDiskFreeSpaceEx", "lpDirectoryName", path);
    return ExecuteForFlag(*record, request, connection, [&](CTextRecordSet& reply) {
        if (freeAvailable != nullptr) {
            freeAvailable->QuadPart = static_cast<ULONGLONG>(GetReplyInt64(reply, "FreeBytesAvailable"));
        }
        if (total != nullptr) {
            total->QuadPart = static_cast<ULONGLONG>(GetReplyInt64(reply, "TotalNumberOfBytes"));
        }
        if (totalFree != nullptr) {
            totalFree->QuadPart = static_cast<ULONGLONG>(GetReplyInt64(reply, "TotalNumberOfFreeBytes"));
        }
    });
}

UINT GetTempFileName(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name, DWORD port,
                     CVFSConnection* connection)
{
    auto record = PathRecord(path, port);
    CCommandMessage request;
    StartPathRequest(request, "GetTempFileName", "lpPathName", path);
    if (prefix != nullptr && prefix[0] != '\0') {
        SetRequestString(request, "lpPrefixString", prefix);
    }
    SetRequestLong(request, "uUnique", static_cast<LONG>(unique));
    CTextRecordSet reply;
    if (!ExecuteSimpleRequest(*record, request, reply, connection)) {
        return 0;
    }
    const LONG result = TakeResult(reply);
    if (result != 0 && name != nullptr) {
        std::string built = path;
        if (built.empty() || built.back() != '\\') {
            built += '\\';
        }
        if (prefix != nullptr) {
            built += prefix;
        }
        char number[16];
        std::snprintf(number, sizeof number, "%lX", static_cast<unsigned long>(static_cast<DWORD>(result)));
        built += number;
        built += ".tmp";
        const size_t length = std::min<size_t>(built.size(), MAX_PATH - 1);
        std::memcpy(name, built.c_str(), length);
        name[length] = '\0';
    }
    return static_cast<UINT>(result);
}

BOOL IsDriveWriteable(LPCSTR path, BOOL testHealth, DWORD port, CVFSConnection* connection)
{
    auto record = PathRecord(path, port);
    CCommandMessage request;
    StartPathRequest(request, "IsDriveWriteable", "lpPathName", path);
    SetRequestLong(request, "bTestDriveHealth", testHealth ? 1 : 0);
    return ExecuteForFlag(*record, request, connection);
}

int GetMountPoints(LPCSTR path, std::unique_ptr<char[]>* text, DWORD port, CVFSConnection* connection)
{
    auto record = PathRecord(path, port);
    CCommandMessage request;
    StartRequest(request, "GetMountPoints");
    CTextRecordSet reply;
    if (!ExecuteSimpleRequest(*record, request, reply, connection)) {
        return 0;
    }
    const LONG result = TakeResult(reply);
    if (text != nullptr) {
        const std::string rows = MountPointText(reply);
        auto copy = std::make_unique<char[]>(rows.size() + 1);
        std::memcpy(copy.get(), rows.c_str(), rows.size() + 1);
        *text = std::move(copy);
    }
    return static_cast<int>(result);
}

BOOL SubscribeForMountPoint(LPCSTR host, LPCSTR mountPoint, LPCSTR subscriber, BOOL unsubscribe, DWORD port,
                            CVFSConnection* connection)
{
    if (host == nullptr || host[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CVFSHandle record;
    record.m_dwPort = port;
    std::snprintf(record.m_szHost, sizeof record.m_szHost, "%.258s", host);
    CCommandMessage request;
    StartRequest(request, "SubscribeForMountPoint");
    SetRequestString(request, "MountPoint", mountPoint);
    SetRequestString(request, "Subscriber", subscriber);
    SetRequestLong(request, "Unsubscribe", unsubscribe ? 1 : 0);
    return ExecuteForFlag(record, request, connection);
}

} // namespace vfs_remote
