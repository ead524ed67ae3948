/*
 * Runs the fake relay's server side on its own thread, which the constructor starts. Serve accepts
 * a single connection, stores the handshake header's tag, target and port, and answers it. It then
 * reads header after header and handles each by its tag, until a read fails or a tag arrives that
 * it does not handle. Everything Serve records sits behind m_lock, and each getter returns a copy
 * taken under that lock, so tests can read results while the thread runs or after Join.
 */
#include "tests/support/fake_relay.h"

#include "link/block_cipher.h"
#include "link/net_relay.h"

#include <cstring>

namespace reelo::test {

FakeRelay::FakeRelay(bool refuse) : m_refuse(refuse)
{
    // The thread starts in the body, after every member Serve uses has been constructed.
    m_thread = std::thread([this] { Serve(); });
}

FakeRelay::~FakeRelay()
{
    m_listener.Close();
    Join();
}

void FakeRelay::Join()
{
    // The joinable check lets the destructor call Join again after a test has already joined.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void FakeRelay::SetReplyText(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_replyText = text;
}

void FakeRelay::SetScrambledExchange(int bytesToRead)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_scrambledBytes = bytesToRead;
}

std::string FakeRelay::Target()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_target;
}
unsigned int FakeRelay::ConnectPort()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connectPort;
}
unsigned int FakeRelay::ReadyTimeout()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_readyTimeout;
}
std::vector<std::string> FakeRelay::Tags()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tags;
}
std::string FakeRelay::Received()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}
std::string FakeRelay::FirstTransferWire()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_firstWire;
}
std::string FakeRelay::ScrambledReceived()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_scrambledReceived;
}

void FakeRelay::Serve()
{
    SOCKET peer = m_listener.Accept();
    if (peer == INVALID_SOCKET) {
        return;
    }
    RelayHeader header;
    if (!ReceiveAllBytes(peer, header.bytes.data(), kRelayHeaderSize)) {
        closesocket(peer);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tags.push_back(header.GetTag());
        m_target = header.GetTarget();
        m_connectPort = header.GetWord(12);
    }
    // The reply is the received header with only its tag replaced, so the target and the words go
    // back unchanged.
    header.SetTag(m_refuse ? "CONN" : "CONA");
    if (!SendAllBytes(peer, header.bytes.data(), kRelayHeaderSize) || m_refuse) {
        closesocket(peer);
        return;
    }
    bool first = true;
    while (ReceiveAllBytes(peer, header.bytes.data(), kRelayHeaderSize)) {
        const std::string tag = header.GetTag();
        const unsigned int count = header.GetWord(12);
        // The session key: the header's copy passed back through the inverse substitution.
        BYTE key[16];
        // The 16 key bytes are at offsets 24 to 39 of each header, so every transfer carries its
        // own key.
        for (int i = 0; i < 16; ++i) {
            key[i] = GetTailDecipherTable()[header.bytes[static_cast<size_t>(24 + i)]];
        }
        // The lock stays held through this header's socket reads and writes, so the getters wait
        // until the header has been handled.
        std::lock_guard<std::mutex> guard(m_lock);
        m_tags.push_back(tag);
        if (tag == "CONR") {
            m_readyTimeout = header.GetWord(16);
        } else if (tag == "SEND" && count <= (1u << 20)) {
            std::string data(count, '\0');
            if (!ReceiveAllBytes(peer, data.data(), count)) {
                break;
            }
            if (first) {
                m_firstWire =
                    std::string(reinterpret_cast<const char*>(header.bytes.data()), kRelayHeaderSize) + data;
                first = false;
            }
            CAESDecryptor decryptor(key, 16);
            decryptor.DecryptBuffer(reinterpret_cast<BYTE*>(data.data()), data.size());
            m_received += data;
        } else if (tag == "RECV" && count <= (1u << 20)) {
            // The reply text is zero-padded or cut to exactly count bytes before it is enciphered:
            // the text "OK" with a count of 5 sends O, K and three zero bytes, all enciphered.
            std::string data = m_replyText;
            data.resize(count, '\0');
            CAESEncryptor encryptor(key, 16);
            encryptor.EncryptBuffer(reinterpret_cast<BYTE*>(data.data()), data.size());
            if (!SendAllBytes(peer, data)) {
                break;
            }
        } else if (tag == "CERC") {
            // Reads as many bytes as SetScrambledExchange gave (none by default) and answers with
            // the reply text without padding it to any length.
            std::string data(static_cast<size_t>(m_scrambledBytes), '\0');
            if (!ReceiveAllBytes(peer, data.data(), data.size())) {
                break;
            }
            m_scrambledReceived = data;
            // The client passes what it receives through the scramble table.
            std::string reply = m_replyText;
            for (char& c : reply) {
                c = static_cast<char>(GetTailEncipherTable()[static_cast<BYTE>(c)]);
            }
            if (!SendAllBytes(peer, reply)) {
                break;
            }
        } else {
            break;
        }
    }
    closesocket(peer);
}

} // namespace reelo::test
