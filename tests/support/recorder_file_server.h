// An in-process recorder file server for the tests of the remote file protocol: it listens on
// 127.0.0.1 (a free port), serves the files of a local folder, and answers the requests of the
// protocol in its order and form (request block, data block for reads and writes, reply block).
//
// Paths of requests are relative to the folder (backslashes as separators); absolute paths and
// ".." components are refused with ERROR_ACCESS_DENIED. It also records every request text and can
// be told to misbehave: change a byte of the file data it sends (while reporting the checksum of
// the true bytes), stop in the middle of a read block, send keep-alives before its blocks (split
// over two writes or joined with the block), or send raw bytes in place of the next reply.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace reelo::test {

class RecorderFileServer {
public:
    explicit RecorderFileServer(std::string rootFolder);
    ~RecorderFileServer();
    RecorderFileServer(const RecorderFileServer&) = delete;
    RecorderFileServer& operator=(const RecorderFileServer&) = delete;

    // Starts listening; false when no socket could be bound.
    bool Start();
    // Stops listening and ends every connection (idempotent).
    void Stop();

    unsigned short Port() const { return m_port; }
    // "||127.0.0.1:<port>\" - the prefix of the paths this server serves.
    std::string PathPrefix() const;

    // The request texts received so far (record-set text), and their "Function" values.
    std::vector<std::string> Requests();
    std::vector<std::string> Functions();
    int ConnectionCount() const { return m_connections.load(); }
    // Files and searches the clients hold open.
    size_t OpenHandleCount();

    // Misbehaviour.
    void SetTamper(long long fileOffset, unsigned char xorMask);
    // Once this many bytes of read data have been sent, the block under way is cut off and the
    // server stops (it listens no more).
    void SetStopAfterReadBytes(long long bytes);
    enum class KeepAliveMode { None, Joined, Split };
    void SetKeepAlives(KeepAliveMode mode);
    // The next reply block is replaced by these bytes, sent as they are.
    void SetRawReply(std::string bytes);
    // The header of the next read's data block announces this length whatever the bytes read. After
    // the true bytes, the rest of the announced length follows as zero bytes (sendTheRest), or the
    // server stops there (it listens no more).
    void SetReadBlockClaim(long long length, bool sendTheRest);

    // The audio requests ("[AUDIOINDEX]", "[AUDIOCLIPS]", "[AUDIOARRAY]") are answered too: an
    // 8-digit decimal length, then the bytes. "[AUDIOINDEX]" sends the whole named file (length 0
    // when it cannot be read), "[AUDIOCLIPS]" the bytes of the file at the offset, as many as
    // there are up to the count, "[AUDIOARRAY]" the records given here (each sent as it is, the
    // length field giving their number). Clip bytes count as read data for SetTamper (at their
    // file offset); clip and record bytes count for SetStopAfterReadBytes. A raw reply replaces
    // the next audio reply whole. A path may carry a "||host\" prefix.
    void SetAudioArrayRecords(std::vector<std::string> records);

private:
    struct OpenHandle {
        int fd = -1;
        std::vector<std::string> findNames; // a search: the names left, with their folder
        std::string findFolder;
        size_t findNext = 0;
    };
    using Fields = std::map<std::string, std::string>;
    struct Reply {
        std::vector<std::pair<std::string, std::string>> fields;
        std::vector<std::vector<std::pair<std::string, std::string>>> extraRows;
    };

    // Stops listening and cuts every connection, without waiting for the threads.
    void Halt();
    void AcceptLoop();
    void Serve(int fd);
    bool SendBlock(int fd, std::string_view bytes, bool isReadData);
    bool Dispatch(int fd, const std::string& text);
    bool DispatchAudio(int fd, const std::string& text);
    bool SendAudioReply(int fd, const std::string& length, const std::string& bytes, bool isReadData);
    bool ResolvePath(const std::string& path, std::string* native);
    void FillFind(Reply& reply, const std::string& folder, const std::string& name);
    long NewHandle(OpenHandle handle);

    std::string m_root;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptThread;
    std::mutex m_stopLock;
    std::mutex m_lock;
    std::vector<std::thread> m_clientThreads;
    std::vector<int> m_clientFds;
    std::vector<std::string> m_requests;
    std::map<long, OpenHandle> m_handles;
    long m_nextHandle = 1;
    long long m_tamperOffset = -1;
    unsigned char m_tamperMask = 0;
    long long m_stopAfterReadBytes = -1;
    long long m_readBytesSent = 0;
    KeepAliveMode m_keepAlives = KeepAliveMode::None;
    std::string m_rawReply;
    bool m_hasRawReply = false;
    long long m_readBlockClaim = -1;
    bool m_claimSendsTheRest = false;
    std::vector<std::string> m_audioArrayRecords;
};

} // namespace reelo::test
