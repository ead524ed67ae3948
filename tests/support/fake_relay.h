// An in-process relay server for the relay tests: it takes one connection at a time, answers the
// "CONT" handshake with "CONA" (or "CONN" when told to refuse), then takes "SEND" headers with their
// enciphered data (keeping the deciphered bytes and the raw bytes of the first transfer), answers
// "RECV" headers with enciphered bytes of a given text, and notes "CERC".
#pragma once

#include "tests/support/loopback_listener.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reelo::test {

class FakeRelay {
public:
    explicit FakeRelay(bool refuse = false);
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    unsigned short Port() const { return m_listener.Port(); }
    void SetReplyText(const std::string& text);
    // After "CERC" the relay reads this many raw bytes, then answers with the reply text as the
    // scramble mode's substitution expects it.
    void SetScrambledExchange(int bytesToRead);
    // Waits until the connection being served has ended.
    void Join();

    std::string Target();
    unsigned int ConnectPort();
    unsigned int ReadyTimeout();
    std::vector<std::string> Tags();
    std::string Received();          // the deciphered data of every "SEND"
    std::string FirstTransferWire(); // header and data of the first "SEND" as they came
    std::string ScrambledReceived();

private:
    void Serve();

    LoopbackListener m_listener;
    bool m_refuse;
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_replyText;
    int m_scrambledBytes = 0;
    std::string m_target;
    unsigned int m_connectPort = 0;
    unsigned int m_readyTimeout = 0;
    std::vector<std::string> m_tags;
    std::string m_received;
    std::string m_firstWire;
    std::string m_scrambledReceived;
};

} // namespace reelo::test
