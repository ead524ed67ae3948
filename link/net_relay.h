// The relay transports of the recorder link: a recorder behind a firewall is reached through a
// relay server, over TCP ("[T]target@relay:port") or over UDT set up by an outside UDP relay
// library ("[U]" with a fall-back to TCP, "[F]" without).
//
// Over the TCP relay every connection starts with a 72-byte handshake naming the target, and every
// transfer is announced by a 72-byte header; the data are AES-enciphered with a per-connection
// session key that travels in every header, passed only through a fixed byte substitution. That
// is the relays' format: it keeps the bytes from a casual observer and no more (the key is on the
// wire, the blocks are enciphered independently, nothing is authenticated). "Scramble mode" sends
// data in clear.
//
// The outside libraries ("udt.dll" and "RADERUZO.dll", i.e. libudt.so / libRADERUZO.so) are loaded
// from the program's folder only, once per process; when one is missing every call of it fails
// and one event-log entry says so.
#pragma once

#include "platform/win32/win_types.h"

#include <array>
#include <string>

inline constexpr int kRelayHeaderSize = 72;
inline constexpr DWORD kRelayDefaultPort = 443;

// The relay part of an address (the text after "[T]", "[U]" or "[F]").
struct CForwardAddress {
    char m_szTarget[264] = {};
    DWORD m_dwRelayAddress = 0; // IPv4, host order; 0 when the relay host did not resolve
    DWORD m_dwRelayPort = kRelayDefaultPort;

    // Cuts "target@relayhost:port" at '@' and ':' (runs count as one); missing parts keep the
    // defaults: no target, port 443, the configured relay server.
    void Parse(LPCSTR text);
};

// The relay server used when an address names none: "RelayServer" (REG_SZ) under the recorder
// root key; none by default.
std::string GetDefaultRelayServer();

// The first IPv4 address of a host in host order; 0 when it does not resolve.
DWORD ResolveHostAddress(LPCSTR host);

// One 72-byte header, kept as its wire bytes (little-endian words).
struct RelayHeader {
    std::array<BYTE, kRelayHeaderSize> bytes{};

    RelayHeader(); // magic "HHHH", tag "UKDN", the rest 0
    void SetTag(const char* tag);
    std::string GetTag() const;
    void SetWord(int offset, DWORD value);
    DWORD GetWord(int offset) const;
    void SetKey(const BYTE* scrambledKey); // offset 24, 16 bytes
    void SetTarget(LPCSTR target);         // offset 40, at most 31 characters and a zero
    std::string GetTarget() const;
};

// The substitution of the session key (first table) and of the bytes received in scramble mode
// (second table).
const std::array<BYTE, 256>& GetRelayKeyTable();
const std::array<BYTE, 256>& GetRelayScrambleTable();

// The outside libraries. Each call fails (-1; 0 for the transfers) when its library or export is
// missing.
namespace relay_libraries {

LONGLONG SetupUDPConnection(DWORD relayAddress, DWORD relayPort, LPCSTR target, HANDLE stopEvent,
                            int* peerVersion, int* statisticsFlag);
void ReleaseUDPConnection(LONGLONG udtSocket, LPCSTR target);
int AddConnectTimes(const CForwardAddress& address);
int GetEverSucceed(const CForwardAddress& address);
int UdtSend(LONGLONG udtSocket, const char* buffer, int count);
int UdtReceive(LONGLONG udtSocket, char* buffer, int count);

// The UDT socket calls of a direct connection. Addresses are IPv4 and ports in host order; each
// returns -1 when the library or its export is missing (a new socket: -1).
LONGLONG UdtSocket(int family, int type, int protocol);
int UdtConnectTo(LONGLONG udtSocket, DWORD address, DWORD port);
int UdtBind(LONGLONG udtSocket, DWORD address, DWORD port);
int UdtSetOption(LONGLONG udtSocket, int level, int option, const void* value, int length);
int UdtClose(LONGLONG udtSocket);
int UdtSetStopEvent(LONGLONG udtSocket, HANDLE stopEvent);
int UdtSetSyncInterval(LONGLONG udtSocket, int interval);
int UdtSetupBlastParams(LONGLONG udtSocket, double sendPeriod, double windowSize);
int UdtDisableBlastCcc(LONGLONG udtSocket, int disable);
int UdtEnableLogOutput(LONGLONG udtSocket, int enable);

// The UDT library's exports as the bindings call them. Tests put a fake in place of the library.
struct UdtExports {
    int (*startup)() = nullptr;
    LONGLONG (*socket)(int family, int type, int protocol) = nullptr;
    int (*connect)(LONGLONG udtSocket, DWORD address, DWORD port) = nullptr;
    int (*bind)(LONGLONG udtSocket, DWORD address, DWORD port) = nullptr;
    int (*send)(LONGLONG udtSocket, const char* buffer, int count, int flags) = nullptr;
    int (*recv)(LONGLONG udtSocket, char* buffer, int count, int flags) = nullptr;
    int (*setsockopt)(LONGLONG udtSocket, int level, int option, const void* value, int length) = nullptr;
    int (*close)(LONGLONG udtSocket) = nullptr;
    int (*setstopevent)(LONGLONG udtSocket, HANDLE stopEvent) = nullptr;
    int (*setsyncinterval)(LONGLONG udtSocket, int interval) = nullptr;
    int (*setup_blast_params)(LONGLONG udtSocket, double sendPeriod, double windowSize) = nullptr;
    int (*disable_blast_ccc)(LONGLONG udtSocket, int disable) = nullptr;
    int (*enable_log_output)(LONGLONG udtSocket, int enable) = nullptr;
};

// Binds these in place of the library (no load, no event-log entry); ResetForTests undoes it.
void SetUdtExportsForTests(const UdtExports& exports);

// Forgets the bindings, so that the next call loads (and reports) again. For tests.
void ResetForTests();

} // namespace relay_libraries
