// The external-analytics server: the process-wide registry of external rules, the listener thread
// that accepts outside analytics clients on one TCP port, and one handler thread per connection
// that applies the clients' requests (va_external_protocol.h) to the rules.
//
// The listener runs while at least one rule is registered. Its settings are values of the key
// "SOFTWARE\QRD Tech\ExternalAnalytics" under HKEY_LOCAL_MACHINE (created when missing):
//   "VAServerPort"      DWORD, the port (default 33801)
//   "VAServerAddress"   the local address listened on (default "127.0.0.1"; "0.0.0.0" is every
//                       local address)
//   "VAAllowedClients"  the peer addresses accepted, separated by ";", "," or blanks (default
//                       "127.0.0.1"); every other peer is closed at once
// At most kMaxExternalConnections clients are served at once; a client beyond is closed at once.
// Between requests a client may stay quiet for the socket's time-out; once a request's first byte
// has come, the whole request must arrive within kExternalRequestDeadlineMs, so that a client
// trickling bytes cannot hold its slot. A handler that ends (its client closed, sent a bad frame,
// went quiet or missed the deadline) is deleted by the listener at once. A failed bind or listen leaves the
// listener down until the last rule goes and a rule is registered anew.
//
// The listener and its handlers belong to this module: none of their threads runs on after the last
// rule has been unregistered, nor into the end of the process.
//
// Rules are keyed by channel and rule ID. The module lock serialises the registry and is held by a
// handler from the rule's lookup to the end of its dispatch, so a rule unregistered (by its
// destructor) is never in use by a handler. Lock order: the module lock, then the rule's locks.
#pragma once

#include "core/nthread.h"
#include "link/net_socket.h"
#include "platform/mfc/cstring.h"

#include <atomic>

class CVAExternalRule;

inline constexpr char kExternalAnalyticsKey[] = "SOFTWARE\\QRD Tech\\ExternalAnalytics";
inline constexpr DWORD kDefaultExternalAnalyticsPort = 33801;
inline constexpr int kMaxExternalConnections = 64;
inline constexpr DWORD kExternalRequestDeadlineMs = 30000;

// Registers the rule under (channel, rule ID), replacing an entry of that key; the first entry
// starts the listener (a listener still winding down is waited for first).
void RegisterExternalRule(int channel, int ruleId, CVAExternalRule* rule);
// Removes the entry when it is this rule's; the last entry gone stops the listener and waits until
// it and its handlers have ended (a handler blocked in a receive is woken by its stop event), so
// that no thread of the server outlives the engines. Not to be called while holding the module
// lock (LockExternalRules): a handler may be waiting for it.
void UnregisterExternalRule(int channel, int ruleId, const CVAExternalRule* rule);
// The rule whose rule ID formats ("%d") exactly as the text, on the channel whose number formats
// as channelText; with channelText null, the rule of that ID when only one channel has one.
CVAExternalRule* FindExternalRule(const CString& ruleIdText, const CString* channelText);
void LockExternalRules();
void UnlockExternalRules();

// The listener's state, for the program's status and for tests.
enum class ExternalServerState { Down, Starting, Listening, Failed };
ExternalServerState GetExternalAnalyticsServerState();
// Waits up to milliseconds for the state; true when it was reached.
BOOL WaitForExternalAnalyticsServerState(ExternalServerState state, DWORD milliseconds);
// The handlers alive, and a wait (up to milliseconds) for their number to be count.
int GetExternalAnalyticsConnectionCount();
BOOL WaitForExternalAnalyticsConnectionCount(int count, DWORD milliseconds);
// The deadline of a request's arrival for the handlers' next requests (0: the default), for tests.
void SetExternalRequestDeadline(DWORD milliseconds);
// Stops the listener and waits for it and its handlers to end (the end of the program). It also runs
// by itself when the process ends (an exit handler arranged at the first start), before the static
// objects that the server's threads use are destroyed.
void StopExternalAnalyticsServer();

// The listener thread's procedure.
DWORD WINAPI ExternalAnalyticsServer(LPVOID parameter);

// One accepted client: its socket and its thread, whose stop event is the socket's stop event as
// well, so that a handler told to stop never waits for a client that sends nothing.
class CExternalAnalyticsConnection {
public:
    // endedEvent (not owned) is signalled when the handler ends on its own.
    CExternalAnalyticsConnection(SOCKET socket, HANDLE endedEvent);
    // Stops the thread and waits for it; the socket closes.
    virtual ~CExternalAnalyticsConnection();
    CExternalAnalyticsConnection(const CExternalAnalyticsConnection&) = delete;
    CExternalAnalyticsConnection& operator=(const CExternalAnalyticsConnection&) = delete;

    BOOL Start();
    BOOL IsRunning() { return m_thread.IsRunning() && !m_ended.load(); }
    void RequestStop();
    // The request loop: receive, apply under the module lock, answer.
    DWORD Run();

private:
    CNetSocket m_socket;
    NThread m_thread;
    HANDLE m_endedEvent;
    std::atomic<bool> m_ended{false};
};
