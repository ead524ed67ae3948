#include "analytics/external/va_external_server.h"

#include "analytics/external/va_external_protocol.h"
#include "analytics/external/va_external_rule.h"
#include "core/registry_key.h"
#include "core/string_tokenizer.h"
#include "link/bandwidth_limiter.h"
#include "link/command_message.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kFirstAcceptBackoffMs = 50;
constexpr DWORD kLastAcceptBackoffMs = 2000;
constexpr int kSocketBufferBytes = 0xFFFF;

std::atomic<DWORD> g_requestDeadlineMs{kExternalRequestDeadlineMs};

struct ServerGlobals {
    std::recursive_mutex moduleLock;
    std::map<std::pair<int, int>, CVAExternalRule*> rules; // (channel, rule ID), not owned
    // Serialises the listener's starts and stop requests; taken before the module lock.
    std::mutex controlLock;
    std::unique_ptr<NThread> listener;
    bool stopAtExitArranged = false;
    // The state and the handler count, with their waits.
    std::mutex stateLock;
    std::condition_variable stateChanged;
    ExternalServerState state = ExternalServerState::Down;
    int connections = 0;
};

// Lives as long as the process: handler threads may still reach it while statics go away.
ServerGlobals& Globals()
{
    static ServerGlobals* globals = new ServerGlobals;
    return *globals;
}

void SetState(ExternalServerState state)
{
    ServerGlobals& globals = Globals();
    {
        std::lock_guard<std::mutex> guard(globals.stateLock);
        globals.state = state;
    }
    globals.stateChanged.notify_all();
}

void SetConnectionCount(int count)
{
    ServerGlobals& globals = Globals();
    {
        std::lock_guard<std::mutex> guard(globals.stateLock);
        globals.connections = count;
    }
    globals.stateChanged.notify_all();
}

template <typename Done> BOOL WaitForState(DWORD milliseconds, Done done)
{
    ServerGlobals& globals = Globals();
    std::unique_lock<std::mutex> guard(globals.stateLock);
    return globals.stateChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                         [&] { return done(globals); })
               ? TRUE
               : FALSE;
}

CString FormatNumber(int value)
{
    CString text;
    text.Format("%d", value);
    return text;
}

struct ListenerSettings {
    DWORD port = kDefaultExternalAnalyticsPort;
    ULONG address = 0;          // network order
    std::vector<ULONG> allowed; // network order
    bool addressValid = false;
};

ListenerSettings ReadListenerSettings()
{
    ListenerSettings settings;
    CRegistryKey key(kExternalAnalyticsKey, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    settings.port = key.ReadDWord("VAServerPort", kDefaultExternalAnalyticsPort);
    const NString address = key.ReadNString("VAServerAddress", "127.0.0.1");
    settings.addressValid = platform::net::ResolveHostAddress(address.GetString(), &settings.address);
    const NString allowed = key.ReadNString("VAAllowedClients", "127.0.0.1");
    CStringTokenizer tokens(CString(allowed.GetString()), ";, \t", FALSE);
    while (tokens.HasMoreTokens()) {
        const CString token = tokens.NextToken();
        ULONG peer = 0;
        if (!token.IsEmpty() && platform::net::ResolveHostAddress(token.GetString(), &peer)) {
            settings.allowed.push_back(peer);
        }
    }
    return settings;
}

bool IsAllowedPeer(const ListenerSettings& settings, ULONG peer)
{
    return std::find(settings.allowed.begin(), settings.allowed.end(), peer) != settings.allowed.end();
}

// A bound, listening socket selected for FD_ACCEPT on the event; INVALID_SOCKET on failure.
SOCKET OpenListeningSocket(const ListenerSettings& settings, WSAEVENT acceptEvent)
{
    if (!settings.addressValid || settings.port == 0 || settings.port > 0xFFFF) {
        return INVALID_SOCKET;
    }
    SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listening == INVALID_SOCKET) {
        return INVALID_SOCKET;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<USHORT>(settings.port));
    local.sin_addr.s_addr = settings.address;
    const int bufferBytes = kSocketBufferBytes;
    const int noDelay = 1;
    // The platform's bind sets SO_REUSEADDR, so that a listener started again soon after the last
    // one binds even while that one's connections are in TIME_WAIT.
    if (bind(listening, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        closesocket(listening);
        return INVALID_SOCKET;
    }
    setsockopt(listening, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bufferBytes),
               sizeof bufferBytes);
    setsockopt(listening, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes),
               sizeof bufferBytes);
    setsockopt(listening, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    // Selected once listening (which also makes it non-blocking).
    if (listen(listening, SOMAXCONN) != 0 || WSAEventSelect(listening, acceptEvent, FD_ACCEPT) != 0) {
        WSAEventSelect(listening, nullptr, 0);
        closesocket(listening);
        return INVALID_SOCKET;
    }
    return listening;
}

using ConnectionList = std::vector<std::unique_ptr<CExternalAnalyticsConnection>>;

// Deletes the handlers that have ended.
void ReapConnections(ConnectionList& connections)
{
    std::erase_if(connections, [](const std::unique_ptr<CExternalAnalyticsConnection>& connection) {
        return !connection->IsRunning();
    });
    SetConnectionCount(static_cast<int>(connections.size()));
}

DWORD WINAPI ConnectionProcedure(LPVOID parameter)
{
    return static_cast<CExternalAnalyticsConnection*>(parameter)->Run();
}

// Reads framed requests from a handler's socket. The first byte of a request may take the
// socket's time-out to come (keep-alives before it are dropped); from then on the whole request
// must have arrived within the request deadline, however its bytes are paced.
class ConnectionByteSource : public CMessageByteSource {
public:
    explicit ConnectionByteSource(CNetSocket& socket) : m_socket(socket) {}

    void BeginRequest() { m_started = false; }

    bool ReceiveExactly(BYTE* buffer, int count) override
    {
        if (count <= 0) {
            return count == 0;
        }
        if (!m_started) {
            if (m_socket.Receive(buffer, 1, 0) != 1) {
                return false;
            }
            m_started = true;
            m_start = GetTickCount();
            m_deadline = std::max<DWORD>(1, g_requestDeadlineMs.load());
            ++buffer;
            --count;
        }
        return ReceiveBeforeDeadline(buffer, count);
    }

private:
    // Takes what has arrived, waiting at most until the deadline each time; a stop ends it too.
    bool ReceiveBeforeDeadline(BYTE* buffer, int count)
    {
        const DWORD idleTimeout = m_socket.GetTimeout();
        bool received = true;
        for (int got = 0; got < count;) {
            const DWORD elapsed = GetTickCount() - m_start;
            if (elapsed >= m_deadline || WaitForSingleObject(m_socket.GetStopEvent(), 0) == WAIT_OBJECT_0) {
                received = false;
                break;
            }
            m_socket.SetTimeout(m_deadline - elapsed);
            const int taken = m_socket.ReceiveAvailable(buffer + got, count - got, 0);
            if (taken < 0) {
                received = false;
                break;
            }
            got += taken;
        }
        m_socket.SetTimeout(idleTimeout);
        return received;
    }

    CNetSocket& m_socket;
    bool m_started = false;
    DWORD m_start = 0;
    DWORD m_deadline = 0;
};

// Stops the listener and waits until it has ended and deleted its handlers. The control lock is
// held; the module lock must not be, since handlers may be waiting for it.
void StopListenerLocked(ServerGlobals& globals)
{
    if (globals.listener != nullptr) {
        globals.listener->Stop(FALSE);
    }
}

// The end of the process: a listener still running (its rules never destroyed) is stopped before
// the process's static objects go, since its threads use some of them.
void StopServerAtExit()
{
    StopExternalAnalyticsServer();
}

// Once, before the first listener starts. Exit handlers and static objects go in the reverse order
// of their registration and construction: the socket layer's process-wide objects that the handlers
// use (the bandwidth limiters every transfer passes) are made first, so that they are destroyed only
// after the handler has stopped the server.
void ArrangeStopAtExitLocked(ServerGlobals& globals)
{
    if (globals.stopAtExitArranged) {
        return;
    }
    globals.stopAtExitArranged = true;
    GetSendLimiter();
    GetReceiveLimiter();
    std::atexit(StopServerAtExit);
}

} // namespace

void RegisterExternalRule(int channel, int ruleId, CVAExternalRule* rule)
{
    ServerGlobals& globals = Globals();
    std::lock_guard<std::mutex> control(globals.controlLock);
    bool first = false;
    {
        std::lock_guard<std::recursive_mutex> module(globals.moduleLock);
        globals.rules[{channel, ruleId}] = rule;
        first = globals.rules.size() == 1;
    }
    if (!first) {
        return;
    }
    ArrangeStopAtExitLocked(globals);
    // Outside the module lock: the old listener's handlers may be waiting for it.
    if (globals.listener == nullptr) {
        globals.listener = std::make_unique<NThread>();
    } else {
        StopListenerLocked(globals);
    }
    SetState(ExternalServerState::Starting);
    if (!globals.listener->Start(ExternalAnalyticsServer, nullptr, THREAD_PRIORITY_NORMAL)) {
        SetState(ExternalServerState::Failed);
    }
}

void UnregisterExternalRule(int channel, int ruleId, const CVAExternalRule* rule)
{
    ServerGlobals& globals = Globals();
    {
        std::lock_guard<std::recursive_mutex> module(globals.moduleLock);
        auto found = globals.rules.find({channel, ruleId});
        if (found == globals.rules.end() || found->second != rule) {
            return;
        }
        globals.rules.erase(found);
        if (!globals.rules.empty()) {
            return;
        }
    }
    // The control lock keeps registrations out until the listener has ended.
    std::lock_guard<std::mutex> control(globals.controlLock);
    {
        std::lock_guard<std::recursive_mutex> module(globals.moduleLock);
        // A rule registered meanwhile keeps the listener.
        if (!globals.rules.empty()) {
            return;
        }
    }
    // The listener and its handlers end with the last rule, so that none of their threads outlives
    // the engines (nor runs on into the end of the process).
    StopListenerLocked(globals);
}

CVAExternalRule* FindExternalRule(const CString& ruleIdText, const CString* channelText)
{
    ServerGlobals& globals = Globals();
    std::lock_guard<std::recursive_mutex> module(globals.moduleLock);
    CVAExternalRule* match = nullptr;
    int matches = 0;
    for (const auto& [key, rule] : globals.rules) {
        if (FormatNumber(key.second) != ruleIdText ||
            (channelText != nullptr && FormatNumber(key.first) != *channelText)) {
            continue;
        }
        match = rule;
        ++matches;
    }
    return matches == 1 ? match : nullptr;
}

void LockExternalRules()
{
    Globals().moduleLock.lock();
}

void UnlockExternalRules()
{
    Globals().moduleLock.unlock();
}

ExternalServerState GetExternalAnalyticsServerState()
{
    ServerGlobals& globals = Globals();
    std::lock_guard<std::mutex> guard(globals.stateLock);
    return globals.state;
}

BOOL WaitForExternalAnalyticsServerState(ExternalServerState state, DWORD milliseconds)
{
    return WaitForState(milliseconds,
                        [state](const ServerGlobals& globals) { return globals.state == state; });
}

int GetExternalAnalyticsConnectionCount()
{
    ServerGlobals& globals = Globals();
    std::lock_guard<std::mutex> guard(globals.stateLock);
    return globals.connections;
}

BOOL WaitForExternalAnalyticsConnectionCount(int count, DWORD milliseconds)
{
    return WaitForState(milliseconds,
                        [count](const ServerGlobals& globals) { return globals.connections == count; });
}

void SetExternalRequestDeadline(DWORD milliseconds)
{
    g_requestDeadlineMs = milliseconds != 0 ? milliseconds : kExternalRequestDeadlineMs;
}

void StopExternalAnalyticsServer()
{
    ServerGlobals& globals = Globals();
    std::lock_guard<std::mutex> control(globals.controlLock);
    StopListenerLocked(globals);
}

DWORD WINAPI ExternalAnalyticsServer(LPVOID)
{
    ServerGlobals& globals = Globals();
    // The listener object stays while its thread runs: it is replaced only after a Stop.
    NThread& thread = *globals.listener;
    const ListenerSettings settings = ReadListenerSettings();
    WSAEVENT acceptEvent = WSACreateEvent();
    const SOCKET listening = OpenListeningSocket(settings, acceptEvent);
    if (listening == INVALID_SOCKET) {
        WSACloseEvent(acceptEvent);
        SetState(ExternalServerState::Failed);
        return 0;
    }
    SetState(ExternalServerState::Listening);
    HANDLE endedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ConnectionList connections;
    DWORD backoff = 0;
    while (!thread.WaitForStop(0)) {
        sockaddr_in peer{};
        int peerLength = sizeof peer;
        const SOCKET accepted = accept(listening, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (accepted == INVALID_SOCKET) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                // A lasting failure (no descriptors left ...) must not turn into a busy loop.
                backoff = backoff == 0 ? kFirstAcceptBackoffMs : std::min(backoff * 2, kLastAcceptBackoffMs);
                thread.WaitForStop(backoff);
                continue;
            }
            backoff = 0;
            const HANDLE handles[3] = {thread.GetStopEvent(), acceptEvent, endedEvent};
            const DWORD result = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
            if (result == WAIT_OBJECT_0 + 1) {
                WSANETWORKEVENTS events{};
                WSAEnumNetworkEvents(listening, acceptEvent, &events);
            } else if (result == WAIT_OBJECT_0 + 2) {
                ReapConnections(connections);
            } else if (result != WAIT_OBJECT_0) {
                SetEvent(thread.GetStopEvent());
            }
            continue;
        }
        backoff = 0;
        ReapConnections(connections);
        if (!IsAllowedPeer(settings, peer.sin_addr.s_addr) ||
            static_cast<int>(connections.size()) >= kMaxExternalConnections) {
            closesocket(accepted);
            continue;
        }
        auto connection = std::make_unique<CExternalAnalyticsConnection>(accepted, endedEvent);
        if (connection->Start()) {
            connections.push_back(std::move(connection));
            SetConnectionCount(static_cast<int>(connections.size()));
        }
    }
    WSAEventSelect(listening, nullptr, 0);
    WSACloseEvent(acceptEvent);
    closesocket(listening);
    // Every handler is told to stop first, so that their ends overlap; then each is waited for.
    for (const auto& connection : connections) {
        connection->RequestStop();
    }
    connections.clear();
    SetConnectionCount(0);
    CloseHandle(endedEvent);
    SetState(ExternalServerState::Down);
    return 0;
}

CExternalAnalyticsConnection::CExternalAnalyticsConnection(SOCKET socket, HANDLE endedEvent)
    : m_endedEvent(endedEvent)
{
    m_socket.Attach(socket, TRUE);
    m_socket.SetPumpMessages(FALSE);
    m_socket.SetStopEvent(m_thread.GetStopEvent());
}

CExternalAnalyticsConnection::~CExternalAnalyticsConnection()
{
    m_thread.Stop(FALSE);
}

BOOL CExternalAnalyticsConnection::Start()
{
    m_thread.Stop(FALSE);
    m_ended = false;
    return m_thread.Start(ConnectionProcedure, this, THREAD_PRIORITY_NORMAL);
}

void CExternalAnalyticsConnection::RequestStop()
{
    SetEvent(m_thread.GetStopEvent());
}

DWORD CExternalAnalyticsConnection::Run()
{
    m_socket.SetStopEvent(m_thread.GetStopEvent());
    ConnectionByteSource source(m_socket);
    while (!m_thread.WaitForStop(0)) {
        CTextRecordSet request;
        source.BeginRequest();
        if (!ReadExternalRequest(source, request)) {
            break;
        }
        CCommandMessage answer;
        MakeExternalAnswer(answer);
        ExternalRequestTarget target;
        if (!ReadExternalRequestTarget(request, target)) {
            continue;
        }
        {
            std::lock_guard<std::recursive_mutex> module(Globals().moduleLock);
            if (CVAExternalRule* rule =
                    FindExternalRule(target.ruleId, target.hasChannel ? &target.channel : nullptr)) {
                ApplyExternalOperation(target.operation, request, *rule);
            }
        }
        SendCommandMessage(m_socket, answer, 0);
    }
    // The connection closes now; the listener deletes the handler when told.
    m_socket.Close();
    m_ended = true;
    SetEvent(m_endedEvent);
    return 0;
}
