// The recorder link's socket reading what a peer sends: the keep-alives between messages (however
// they are split or joined), the reads up to a terminator, the relay's handshake reply and the
// relay address text ("target@relayhost:port").
//
// Byte 0: bit 0 goes through a TCP relay ("[T]" and the address text), bit 1 then turns on scramble
// mode; byte 1 the length of the address text that follows it; byte 2 the number of reads (the
// plan) that follow the text, one byte each; the rest is what the peer sends, followed by the end
// of its sending. Every read gets an exact-size heap buffer.
//
// Host names are taken as numeric addresses only (numeric_hosts.cpp), so that an address text never
// waits on a name server; any address reached goes to the loopback peer.
#include "link/net_relay.h"
#include "link/net_socket.h"
#include "loopback_peer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

void RunRead(CNetSocket& socket, uint8_t op)
{
    static const char* const kTerminators[] = {"\r\n\r\n", "]]", "\n", "$KEEPALIVE$"};
    const int amount = op >> 3;
    switch (op & 7) {
    case 0:
    case 1: { // a message of a known length; with the relay's header flag for kind 1
        const int count = 1 + amount * 3;
        auto buffer = std::make_unique<BYTE[]>(static_cast<size_t>(count));
        (void)socket.Receive(buffer.get(), count, 0, (op & 7) == 1);
        break;
    }
    case 2: { // up to a terminator
        const int capacity = 1 + (amount >> 2) * 16;
        auto buffer = std::make_unique<char[]>(static_cast<size_t>(capacity));
        int received = 0;
        (void)socket.ReceiveUntil(kTerminators[amount & 3], buffer.get(), capacity, 0, &received);
        break;
    }
    case 3: {
        const int capacity = 1 + (amount >> 2) * 4;
        auto buffer = std::make_unique<char[]>(static_cast<size_t>(capacity));
        (void)socket.ReceiveUntilByByte(kTerminators[amount & 3], buffer.get(), capacity, 0, nullptr);
        break;
    }
    case 4: {
        const int capacity = 1 + amount * 4;
        auto buffer = std::make_unique<BYTE[]>(static_cast<size_t>(capacity));
        (void)socket.ReceiveAvailable(buffer.get(), capacity, 0);
        break;
    }
    case 5: { // a look ahead without taking
        const int count = 1 + amount;
        auto buffer = std::make_unique<BYTE[]>(static_cast<size_t>(count));
        (void)socket.Receive(buffer.get(), count, MSG_PEEK);
        break;
    }
    case 6:
        (void)socket.HasPendingData();
        (void)socket.IsConnectedTo(nullptr, 0, TRUE);
        break;
    default: { // a message of ours: its bytes wait, unread, at the peer
        const BYTE bytes[32] = {'[', '['};
        (void)socket.Send(bytes, 1 + amount, 0);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > reelo::fuzz::kMaxPeerBytes + 512) {
        return 0;
    }
    const bool relay = (data[0] & 1) != 0;
    size_t position = 3;
    const size_t textLength = std::min<size_t>(data[1], size - position);
    const std::string text(reinterpret_cast<const char*>(data + position), textLength);
    position += textLength;
    const size_t planLength = std::min<size_t>(data[2], size - position);
    const uint8_t* plan = data + position;
    position += planLength;

    CForwardAddress address;
    address.Parse(text.c_str());

    reelo::fuzz::FedSocket socket(data + position, size - position);
    const std::string target = relay ? "[T]" + text : std::string("127.0.0.1");
    if (!socket.Connect(target.c_str(), 8000)) {
        return 0;
    }
    if (relay && (data[0] & 2) != 0) {
        socket.SetCipherMode(TRUE);
    }
    for (size_t i = 0; i < planLength; ++i) {
        RunRead(socket, plan[i]);
    }
    (void)socket.GetKeepAliveCount();
    return 0;
}
