/*
 * A loopback TCP server that answers a Win32-style remote file protocol from the files under a
 * local root folder. Start binds a free port and runs AcceptLoop on a thread, which starts one
 * Serve thread per connection. Serve reads framed request blocks, logs each one in m_requests and
 * passes it to Dispatch, which maps the named call onto POSIX and answers with a record-set block;
 * texts starting with "[AUDIO" go to DispatchAudio and get an eight-digit length followed by raw
 * bytes. The setters let a test flip one file byte, cut read data short, add keep-alives, claim a
 * longer block or replace the next reply, all through state guarded by m_lock. Stop halts
 * everything and joins every thread before closing the listening socket.
 */
#include "tests/support/recorder_file_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace reelo::test {
namespace {

// Win32 values the server answers with.
constexpr long kErrorInvalidFunction = 1;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorFileExists = 80;
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorNoMoreFiles = 18;
constexpr unsigned long kGenericWrite = 0x40000000ul;
constexpr unsigned long kAttributeDirectory = 0x10;
constexpr unsigned long kAttributeNormal = 0x80;
// Caps both an incoming block's declared length and the bytes any single read returns, at 64 MiB.
constexpr long long kMaxBlock = 64ll * 1024 * 1024;
// Eleven marker characters plus the terminating zero; sizeof is 12, so every copy that is sent
// carries the zero byte as well.
constexpr char kKeepAlive[12] = {'$', 'K', 'E', 'E', 'P', 'A', 'L', 'I', 'V', 'E', '$', '\0'};

long Win32Error(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    case EEXIST:
        return kErrorFileExists;
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

// Loops because recv may return fewer bytes than asked. It gives false at the end of the stream
// (0) or on any error other than EINTR, and bytes taken before that are lost.
bool ReadExactly(int fd, void* buffer, size_t length)
{
    auto* bytes = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t got = ::recv(fd, bytes, length, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// MSG_NOSIGNAL makes a peer that has gone away show up as a failed send instead of a SIGPIPE
// ending the test process.
bool WriteAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads one "[[nnnnnnnnnn]]" block; false at the end of the stream or for a malformed block.
bool ReadBlock(int fd, std::string* bytes)
{
    // The header is always 14 bytes: "[[", ten decimal digits and "]]".
    char header[14];
    if (!ReadExactly(fd, header, sizeof header) || header[0] != '[' || header[1] != '[' ||
        header[12] != ']' || header[13] != ']') {
        return false;
    }
    long long length = 0;
    // For "[[0000000042]]" the digits give 42. Ten digits reach at most 9999999999, which fits in
    // a long long, so the limit check below never sees an overflowed value.
    for (int i = 2; i < 12; ++i) {
        if (header[i] < '0' || header[i] > '9') {
            return false;
        }
        length = length * 10 + (header[i] - '0');
    }
    if (length > kMaxBlock) {
        return false;
    }
    bytes->assign(static_cast<size_t>(length), '\0');
    // A zero-length block reads nothing more and leaves bytes empty.
    return length == 0 || ReadExactly(fd, bytes->data(), bytes->size());
}

// Zero-pads to ten digits, so 42 becomes "[[0000000042]]". Only the 14 header characters are kept,
// without snprintf's terminator.
std::string BlockHeader(size_t length)
{
    char header[16];
    std::snprintf(header, sizeof header, "[[%010zu]]", length);
    return std::string(header, 14);
}

// The first data row of a record-set text, by column name.
std::map<std::string, std::string> ParseRequest(const std::string& text)
{
    // \x04 ends a field and \x05 ends a row. Row 0 holds the column names and row 1 their values,
    // so "A\x04B\x05" followed by "1\x042\x05" gives {A:1, B:2}. A name without a value maps to
    // empty, rows after the second are ignored, and text with no \x05 yields an empty map.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    for (char c : text) {
        if (c == '\x04' || c == '\x05') {
            rows.back().push_back(field);
            field.clear();
            if (c == '\x05') {
                rows.emplace_back();
            }
        } else {
            field += c;
        }
    }
    if (!field.empty()) {
        rows.back().push_back(field);
    }
    std::map<std::string, std::string> fields;
    if (rows.size() >= 2) {
        for (size_t i = 0; i < rows[0].size(); ++i) {
            fields[rows[0][i]] = i < rows[1].size() ? rows[1][i] : std::string();
        }
    }
    return fields;
}

// Counts in 100-nanosecond units from an epoch 11644473600 seconds before the Unix one. A time of
// 0 s and 0 ns gives 116444736000000000.
long long FileTimeOf(const struct timespec& time)
{
    return (static_cast<long long>(time.tv_sec) + 11644473600ll) * 10000000ll + time.tv_nsec / 100;
}

std::string Number(long long value)
{
    return std::to_string(value);
}

} // namespace

RecorderFileServer::RecorderFileServer(std::string rootFolder) : m_root(std::move(rootFolder)) {}

// Stop runs first so no Serve thread can still be using m_handles while the remaining descriptors
// are closed.
RecorderFileServer::~RecorderFileServer()
{
    Stop();
    for (auto& [number, handle] : m_handles) {
        if (handle.fd >= 0) {
            ::close(handle.fd);
        }
    }
}

bool RecorderFileServer::Start()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads the chosen one back into
    // m_port for PathPrefix.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    // The accept thread starts only after m_port is known, and on every failure path the socket is
    // closed with m_listen back at -1.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// Does not join anything, so it can run on a Serve thread, as SendBlock does. shutdown rather than
// close wakes the blocked accept and recv calls while their owners keep their descriptors valid.
void RecorderFileServer::Halt()
{
    // Set before taking the lock, so AcceptLoop, which reads it under m_lock, closes any
    // connection that arrives after this point.
    m_stopping = true;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_listen >= 0) {
        ::shutdown(m_listen, SHUT_RDWR); // ends the accept loop
    }
    for (int fd : m_clientFds) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

// m_stopLock keeps a test's Stop and the destructor's Stop from running at once. The accept thread
// is joined first so that no client thread can be added after the swap below.
void RecorderFileServer::Stop()
{
    std::lock_guard<std::mutex> stopGuard(m_stopLock);
    Halt();
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    // The client threads are swapped out under the lock but joined without it, because each Serve
    // takes m_lock as it ends and would otherwise wait forever.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        threads.swap(m_clientThreads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

std::string RecorderFileServer::PathPrefix() const
{
    return "||127.0.0.1:" + std::to_string(m_port) + "\\";
}

std::vector<std::string> RecorderFileServer::Requests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

// Audio requests are not record sets, so each of them contributes an empty name.
std::vector<std::string> RecorderFileServer::Functions()
{
    std::vector<std::string> functions;
    for (const std::string& text : Requests()) {
        functions.push_back(ParseRequest(text)["Function"]);
    }
    return functions;
}

size_t RecorderFileServer::OpenHandleCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handles.size();
}

void RecorderFileServer::SetTamper(long long fileOffset, unsigned char xorMask)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_tamperOffset = fileOffset;
    m_tamperMask = xorMask;
}

// Resets the counter so the limit counts from now; a negative value, the one SendBlock checks
// against, turns the cut off.
void RecorderFileServer::SetStopAfterReadBytes(long long bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopAfterReadBytes = bytes;
    m_readBytesSent = 0;
}

void RecorderFileServer::SetKeepAlives(KeepAliveMode mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_keepAlives = mode;
}

// One-shot: the next read data block consumes it and sets it back to -1.
void RecorderFileServer::SetReadBlockClaim(long long length, bool sendTheRest)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_readBlockClaim = length;
    m_claimSendsTheRest = sendTheRest;
}

// One-shot: the next record-set or audio reply is replaced by these bytes. A read's data block is
// still sent before a record-set reply is replaced.
void RecorderFileServer::SetRawReply(std::string bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rawReply = std::move(bytes);
    m_hasRawReply = true;
}

void RecorderFileServer::AcceptLoop()
{
    for (;;) {
        // Any error other than EINTR or ECONNABORTED ends the loop, which is how Halt's shutdown
        // stops it.
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        // m_stopping is checked and the fd and thread are registered under one lock hold, so Halt
        // and Stop see every connection that was accepted.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping) {
            ::close(fd);
            return;
        }
        // TCP_NODELAY sends the small reply blocks at once, without waiting to batch them.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++m_connections;
        m_clientFds.push_back(fd);
        m_clientThreads.emplace_back([this, fd] { Serve(fd); });
    }
}

void RecorderFileServer::Serve(int fd)
{
    std::string text;
    // Each request is logged before it is dispatched, so one that gets no answer still shows in
    // Requests.
    while (!m_stopping && ReadBlock(fd, &text)) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.push_back(text);
        }
        if (!Dispatch(fd, text)) {
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    // The fd leaves m_clientFds under the lock before close, so Halt can never shut down a number
    // the kernel has since reused for another socket.
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_clientFds.begin(); it != m_clientFds.end(); ++it) {
        if (*it == fd) {
            m_clientFds.erase(it);
            break;
        }
    }
    ::close(fd);
}

// All test settings are read, and one-shot ones consumed, under the lock; the writes themselves
// happen without it.
bool RecorderFileServer::SendBlock(int fd, std::string_view bytes, bool isReadData)
{
    KeepAliveMode keepAlives;
    bool cut = false;
    size_t sendLength = bytes.size();
    long long claim = -1;
    bool sendTheRest = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        keepAlives = m_keepAlives;
        if (isReadData && m_readBlockClaim >= 0) {
            claim = m_readBlockClaim;
            sendTheRest = m_claimSendsTheRest;
            m_readBlockClaim = -1;
        }
        // With a limit of 100, 80 bytes already sent and a 50-byte block, left is 20: the header
        // still announces 50, only 20 bytes follow, and the server then halts.
        if (isReadData && m_stopAfterReadBytes >= 0) {
            const long long left = m_stopAfterReadBytes - m_readBytesSent;
            if (static_cast<long long>(bytes.size()) > left) {
                cut = true;
                sendLength = static_cast<size_t>(left < 0 ? 0 : left);
            }
            m_readBytesSent += static_cast<long long>(sendLength);
        }
    }
    std::string block;
    if (keepAlives == KeepAliveMode::Split) {
        // Half a keep-alive in one write, the other half joined with the block.
        if (!WriteAll(fd, kKeepAlive, 5)) {
            return false;
        }
        block.assign(kKeepAlive + 5, sizeof kKeepAlive - 5);
    } else if (keepAlives == KeepAliveMode::Joined) {
        block.assign(kKeepAlive, sizeof kKeepAlive);
        block.append(kKeepAlive, sizeof kKeepAlive);
    }
    // With a claim the header announces the claimed length instead of the real size.
    block += BlockHeader(claim >= 0 ? static_cast<size_t>(claim) : bytes.size());
    if (claim >= 0) {
        sendLength = std::min(sendLength, static_cast<size_t>(claim));
        block.append(bytes, 0, sendLength);
        if (!WriteAll(fd, block.data(), block.size())) {
            return false;
        }
        // Without sendTheRest the connection ends after the short data, as with a cut.
        if (!sendTheRest) {
            Halt();
            return false;
        }
        // Pads with zeros in 1 MiB chunks up to the claim; a 3 MiB claim over 100 real bytes is
        // followed by 3 MiB minus 100 zero bytes.
        const std::string zeros(1 << 20, '\0');
        for (long long left = claim - static_cast<long long>(sendLength); left > 0;) {
            const size_t chunk =
                static_cast<size_t>(std::min<long long>(left, static_cast<long long>(zeros.size())));
            if (!WriteAll(fd, zeros.data(), chunk)) {
                return false;
            }
            left -= static_cast<long long>(chunk);
        }
        return true;
    }
    // A payload under 4096 bytes shares one write with its header; larger payloads are sent in a
    // second write, which avoids copying them.
    if (sendLength < 4096) {
        block.append(bytes, 0, sendLength);
        if (!WriteAll(fd, block.data(), block.size())) {
            return false;
        }
    } else if (!WriteAll(fd, block.data(), block.size()) || !WriteAll(fd, bytes.data(), sendLength)) {
        return false;
    }
    if (cut) {
        // The server goes away in the middle of the block: nothing more arrives, no one answers.
        Halt();
        return false;
    }
    return true;
}

// Backslashes become slashes, so "a\b.mjp" resolves to root/a/b.mjp. Empty and absolute paths are
// refused.
bool RecorderFileServer::ResolvePath(const std::string& path, std::string* native)
{
    std::string relative = path;
    for (char& c : relative) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (relative.empty() || relative[0] == '/') {
        return false;
    }
    // Any ".." component is refused, which keeps every resolved path inside m_root.
    std::filesystem::path parts(relative);
    for (const auto& part : parts) {
        if (part == "..") {
            return false;
        }
    }
    *native = m_root + "/" + relative;
    return true;
}

// Handle numbers only grow and are never reused, so a closed handle's number stays invalid.
long RecorderFileServer::NewHandle(OpenHandle handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const long number = m_nextHandle++;
    m_handles[number] = std::move(handle);
    return number;
}

// The stat result is not checked before filling the reply.
void RecorderFileServer::FillFind(Reply& reply, const std::string& folder, const std::string& name)
{
    struct stat info {};
    ::stat((folder + "/" + name).c_str(), &info);
    const long long size = static_cast<long long>(info.st_size);
    reply.fields.push_back(
        {"FileAttributes", Number(S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeNormal)});
    reply.fields.push_back({"CreationTime", Number(FileTimeOf(info.st_mtim))});
    reply.fields.push_back({"LastAccessTime", Number(FileTimeOf(info.st_atim))});
    reply.fields.push_back({"LastWriteTime", Number(FileTimeOf(info.st_mtim))});
    // The size is split into two 32-bit halves: 5 GiB gives a high part of 1 and a low part of
    // 1073741824.
    reply.fields.push_back({"FileSizeHigh", Number(size >> 32)});
    reply.fields.push_back({"FileSizeLow", Number(static_cast<long>(size & 0xffffffffll))});
    reply.fields.push_back({"Reserved0", "0"});
    reply.fields.push_back({"Reserved1", "0"});
    reply.fields.push_back({"FileName", name});
    reply.fields.push_back({"AlternateFileName", ""});
}

void RecorderFileServer::SetAudioArrayRecords(std::vector<std::string> records)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_audioArrayRecords = std::move(records);
}

// A pending raw reply takes precedence and leaves the read counter untouched. Otherwise the length
// field and the bytes go out as two writes, cut the same way SendBlock cuts read data.
bool RecorderFileServer::SendAudioReply(int fd, const std::string& length, const std::string& bytes,
                                        bool isReadData)
{
    bool cut = false;
    size_t sendLength = bytes.size();
    std::string raw;
    bool hasRaw = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The raw reply is swapped out so it is used exactly once.
        if (m_hasRawReply) {
            raw.swap(m_rawReply);
            m_hasRawReply = false;
            hasRaw = true;
        } else if (isReadData && m_stopAfterReadBytes >= 0) {
            const long long left = m_stopAfterReadBytes - m_readBytesSent;
            if (static_cast<long long>(bytes.size()) > left) {
                cut = true;
                sendLength = static_cast<size_t>(left < 0 ? 0 : left);
            }
            m_readBytesSent += static_cast<long long>(sendLength);
        }
    }
    if (hasRaw) {
        return WriteAll(fd, raw.data(), raw.size());
    }
    if (!WriteAll(fd, length.data(), length.size()) || !WriteAll(fd, bytes.data(), sendLength)) {
        return false;
    }
    if (cut) {
        Halt();
        return false;
    }
    return true;
}

bool RecorderFileServer::DispatchAudio(int fd, const std::string& text)
{
    auto pathAt = [&text](size_t offset) {
        std::string path = offset < text.size() ? std::string(text.c_str() + offset) : std::string();
        if (path.rfind("||", 0) == 0) {
            const size_t slash = path.find('\\');
            path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
        }
        return path;
    };
    // Eight zero-padded digits, so 300 bytes gives "00000300".
    auto lengthField = [](size_t length) {
        char field[16];
        std::snprintf(field, sizeof field, "%08zu", length);
        return std::string(field, 8);
    };
    // Leaves bytes empty for a refused path, a missing file or an offset at or past the end; a
    // single pread may return fewer bytes than wanted.
    auto readFile = [this](const std::string& path, long long offset, long long count, std::string* bytes) {
        std::string native;
        bytes->clear();
        if (!ResolvePath(path, &native)) {
            return;
        }
        const int file = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            return;
        }
        struct stat info {};
        if (::fstat(file, &info) == 0 && offset < info.st_size) {
            const long long available = static_cast<long long>(info.st_size) - offset;
            // A negative count means up to the end of the file, and any count is limited to what
            // is left after offset.
            const long long wanted = count < 0 || count > available ? available : count;
            bytes->resize(static_cast<size_t>(wanted < kMaxBlock ? wanted : kMaxBlock));
            const ssize_t got = ::pread(file, bytes->data(), bytes->size(), static_cast<off_t>(offset));
            bytes->resize(got > 0 ? static_cast<size_t>(got) : 0);
        }
        ::close(file);
    };
    const std::string tag = text.substr(0, 12);
    std::string bytes;
    if (tag == "[AUDIOINDEX]") {
        readFile(pathAt(12), 0, -1, &bytes);
        return SendAudioReply(fd, lengthField(bytes.size()), bytes, false);
    }
    // The layout is the 12-character tag, an eight-digit offset at 12, an eight-digit count at 20
    // and the path from 28.
    if (tag == "[AUDIOCLIPS]" && text.size() >= 28) {
        const long long offset = std::strtoll(text.substr(12, 8).c_str(), nullptr, 10);
        const long long count = std::strtoll(text.substr(20, 8).c_str(), nullptr, 10);
        readFile(pathAt(28), offset, count, &bytes);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The tamper offset counts from the start of the file: with a tamper offset of 1000
            // and a read from 900, byte 100 of this reply is flipped if the read covers it.
            const long long at = m_tamperOffset - offset;
            if (m_tamperOffset >= 0 && at >= 0 && at < static_cast<long long>(bytes.size())) {
                bytes[static_cast<size_t>(at)] =
                    static_cast<char>(bytes[static_cast<size_t>(at)] ^ m_tamperMask);
            }
        }
        return SendAudioReply(fd, lengthField(bytes.size()), bytes, true);
    }
    if (tag == "[AUDIOARRAY]") {
        std::vector<std::string> records;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            records = m_audioArrayRecords;
        }
        for (const std::string& record : records) {
            bytes += record;
        }
        // Here the length field counts records, not bytes, so three records give "00000003"
        // followed by their concatenated bytes.
        return SendAudioReply(fd, lengthField(records.size()), bytes, true);
    }
    // For an unknown tag the result is false, and Serve then drops the connection without a reply.
    return false;
}

bool RecorderFileServer::Dispatch(int fd, const std::string& text)
{
    if (text.rfind("[AUDIO", 0) == 0) {
        return DispatchAudio(fd, text);
    }
    Fields request = ParseRequest(text);
    const std::string function = request["Function"];
    // A missing field is inserted as empty and reads as 0.
    auto number = [&request](const char* name) { return std::strtoll(request[name].c_str(), nullptr, 10); };
    long retVal = 0;
    long lastError = 0;
    Reply reply;
    // One data buffer per connection thread, reused and only grown: reads cost no fresh pages and
    // no clearing; the first dataLength bytes are the data.
    thread_local std::string data;
    size_t dataLength = 0;
    bool hasData = false;
    std::string native;

    auto handleOf = [this](long long value) -> OpenHandle* {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_handles.find(static_cast<long>(value));
        return it == m_handles.end() ? nullptr : &it->second;
    };

    if (function == "CreateFile") {
        if (!ResolvePath(request["lpFileName"], &native)) {
            lastError = kErrorAccessDenied;
        } else {
            const unsigned long access = static_cast<unsigned long>(number("dwDesiredAccess"));
            int flags = (access & kGenericWrite) != 0 ? O_RDWR : O_RDONLY;
            // Disposition 1 fails if the file exists, 2 creates or truncates, 4 creates it if
            // missing, and 5 truncates an existing file; any other value opens an existing file.
            // The 0644 mode below applies only when a file is created.
            switch (number("dwCreationDisposition")) {
            case 1:
                flags |= O_CREAT | O_EXCL;
                break;
            case 2:
                flags |= O_CREAT | O_TRUNC;
                break;
            case 4:
                flags |= O_CREAT;
                break;
            case 5:
                flags |= O_TRUNC;
                break;
            default:
                break;
            }
            int file = ::open(native.c_str(), flags | O_CLOEXEC, 0644);
            if (file < 0) {
                lastError = Win32Error(errno);
            } else {
                OpenHandle handle;
                handle.fd = file;
                retVal = NewHandle(std::move(handle));
            }
        }
    } else if (function == "CloseHandle" || function == "FindClose") {
        const long long value = number(function == "CloseHandle" ? "hObject" : "hFindFile");
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_handles.find(static_cast<long>(value));
        if (it == m_handles.end()) {
            lastError = kErrorInvalidHandle;
        } else {
            if (it->second.fd >= 0) {
                ::close(it->second.fd);
            }
            m_handles.erase(it);
            retVal = 1;
        }
    } else if (function == "ReadFile" || function == "ReadFileEx" || function == "ReadVornFrame") {
        int file = -1;
        bool temporary = false;
        // A request with hFile reads at that handle's position; otherwise lpFileName is opened
        // just for this request and closed again.
        if (request.count("hFile") != 0) {
            OpenHandle* handle = handleOf(number("hFile"));
            file = handle != nullptr ? handle->fd : -1;
        } else if (ResolvePath(request["lpFileName"], &native)) {
            file = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
            temporary = true;
        }
        long long want = number("nNumberOfBytesToRead");
        // For example, a request for 100 MiB reads at most 64 MiB, and a negative count reads
        // nothing.
        want = want < 0 ? 0 : (want > kMaxBlock ? kMaxBlock : want);
        if (file < 0) {
            lastError = kErrorInvalidHandle;
        } else {
            // When liDistanceToMove is present, the read first seeks with dwMoveMethod passed
            // straight to lseek as its whence.
            off_t position = ::lseek(file, 0, SEEK_CUR);
            if (request.count("liDistanceToMove") != 0) {
                position = ::lseek(file, static_cast<off_t>(number("liDistanceToMove")),
                                   static_cast<int>(number("dwMoveMethod")));
            }
            if (data.size() < static_cast<size_t>(want)) {
                data.resize(static_cast<size_t>(want));
            }
            ssize_t got = position < 0 ? -1 : ::read(file, data.data(), static_cast<size_t>(want));
            dataLength = got > 0 ? static_cast<size_t>(got) : 0;
            if (got < 0) {
                lastError = Win32Error(errno);
            } else {
                unsigned long sum = 0;
                if (function == "ReadVornFrame") {
                    for (size_t i = 0; i < dataLength; ++i) {
                        sum += static_cast<unsigned char>(data[i]);
                    }
                }
                std::lock_guard<std::mutex> guard(m_lock);
                // The flip happens only when the tamper offset falls inside the bytes just read,
                // and the checksum above was taken before it.
                if (m_tamperOffset >= position && m_tamperOffset < position + got) {
                    data[static_cast<size_t>(m_tamperOffset - position)] ^= static_cast<char>(m_tamperMask);
                }
                retVal = 1;
                reply.fields.push_back({"NewFilePointer", Number(position)});
                if (function == "ReadVornFrame") {
                    // The sum of the true bytes, whatever went out.
                    reply.fields.push_back({"CheckSum", Number(static_cast<long long>(sum & 0xffffffffu))});
                }
            }
            if (temporary) {
                ::close(file);
            }
        }
        // Set on failure too, so every read call sends a data block (maybe empty) before its
        // record-set reply.
        hasData = true;
    } else if (function == "WriteFile") {
        // The bytes to write arrive as a second block right after the request; without it the
        // connection ends.
        std::string incoming;
        if (!ReadBlock(fd, &incoming)) {
            return false;
        }
        OpenHandle* handle = handleOf(number("hFile"));
        if (handle == nullptr) {
            lastError = kErrorInvalidHandle;
        } else {
            ssize_t written = ::write(handle->fd, incoming.data(), incoming.size());
            if (written < 0) {
                lastError = Win32Error(errno);
            } else {
                retVal = 1;
                reply.fields.push_back({"NumberOfBytesWritten", Number(written)});
            }
        }
    } else if (function == "SetFilePointerEx") {
        OpenHandle* handle = handleOf(number("hFile"));
        off_t position = handle == nullptr
                             ? -1
                             : ::lseek(handle->fd, static_cast<off_t>(number("liDistanceToMove")),
                                       static_cast<int>(number("dwMoveMethod")));
        if (position < 0) {
            lastError = handle == nullptr ? kErrorInvalidHandle : kErrorInvalidParameter;
        } else {
            retVal = 1;
            reply.fields.push_back({"NewFilePointer", Number(position)});
        }
    } else if (function == "GetFileSizeEx" || function == "GetFileTime" || function == "FlushFileBuffers" ||
               function == "SetEndOfFile" || function == "LockFile" || function == "UnlockFile") {
        // FlushFileBuffers, LockFile and UnlockFile only check that the handle is valid and report
        // success.
        OpenHandle* handle = handleOf(number("hFile"));
        struct stat info {};
        if (handle == nullptr || ::fstat(handle->fd, &info) != 0) {
            lastError = kErrorInvalidHandle;
        } else {
            retVal = 1;
            if (function == "GetFileSizeEx") {
                reply.fields.push_back({"FileSize", Number(info.st_size)});
            } else if (function == "GetFileTime") {
                reply.fields.push_back({"CreationTime", Number(FileTimeOf(info.st_mtim))});
                reply.fields.push_back({"LastAccessTime", Number(FileTimeOf(info.st_atim))});
                reply.fields.push_back({"LastWriteTime", Number(FileTimeOf(info.st_mtim))});
            } else if (function == "SetEndOfFile") {
                // Truncates the file at the handle's current position.
                retVal = ::ftruncate(handle->fd, ::lseek(handle->fd, 0, SEEK_CUR)) == 0 ? 1 : 0;
            }
        }
    } else if (function == "FindFirstFile") {
        // Splits at the last backslash: "clips\*.mjp" lists root/clips with the mask "*.mjp",
        // matched case-insensitively; a pattern with no backslash lists the root itself.
        std::string pattern = request["lpFileName"];
        const size_t slash = pattern.find_last_of('\\');
        const std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash);
        const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
        std::string nativeFolder = m_root;
        if (!folder.empty() && !ResolvePath(folder, &nativeFolder)) {
            lastError = kErrorAccessDenied;
        } else {
            OpenHandle handle;
            handle.findFolder = nativeFolder;
            if (DIR* dir = ::opendir(nativeFolder.c_str())) {
                while (dirent* entry = ::readdir(dir)) {
                    const std::string name = entry->d_name;
                    if (name != "." && name != ".." &&
                        ::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
                        handle.findNames.push_back(name);
                    }
                }
                ::closedir(dir);
            }
            if (handle.findNames.empty()) {
                lastError = kErrorFileNotFound;
            } else {
                FillFind(reply, nativeFolder, handle.findNames[0]);
                // The first match is returned now, so FindNextFile starts at index 1, in readdir
                // order.
                handle.findNext = 1;
                retVal = NewHandle(std::move(handle));
            }
        }
    } else if (function == "FindNextFile") {
        OpenHandle* handle = handleOf(number("hFindFile"));
        if (handle == nullptr) {
            lastError = kErrorInvalidHandle;
        } else if (handle->findNext >= handle->findNames.size()) {
            lastError = kErrorNoMoreFiles;
        } else {
            FillFind(reply, handle->findFolder, handle->findNames[handle->findNext++]);
            retVal = 1;
        }
    } else if (function == "GetFileAttributes" || function == "SetFileAttributes" ||
               function == "DeleteFile") {
        struct stat info {};
        if (!ResolvePath(request["lpFileName"], &native)) {
            lastError = kErrorAccessDenied;
            // GetFileAttributes fails with -1; SetFileAttributes and DeleteFile fail with 0.
            retVal = function == "GetFileAttributes" ? -1 : 0;
        } else if (::stat(native.c_str(), &info) != 0) {
            lastError = Win32Error(errno);
            retVal = function == "GetFileAttributes" ? -1 : 0;
        } else if (function == "GetFileAttributes") {
            retVal = static_cast<long>(S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeNormal);
        } else if (function == "DeleteFile") {
            retVal = ::unlink(native.c_str()) == 0 ? 1 : 0;
        } else {
            // SetFileAttributes succeeds for any existing path without changing anything.
            retVal = 1;
        }
    } else if (function == "CreateDirectory" || function == "IsDriveWriteable" || function == "DeleteFiles" ||
               function == "RemoveDirectory" || function == "GetDiskFreeSpaceEx" ||
               function == "GetTempFileName") {
        // GetDiskFreeSpaceEx takes lpDirectoryName; every other function in this group takes
        // lpPathName.
        const std::string path = request[function == "GetDiskFreeSpaceEx" ? "lpDirectoryName" : "lpPathName"];
        std::error_code error;
        if (!ResolvePath(path, &native)) {
            lastError = kErrorAccessDenied;
        } else if (function == "CreateDirectory") {
            retVal = std::filesystem::create_directories(native, error) ? 1 : 0;
            // create_directories gives false when the folder already exists, which is reported as
            // kErrorFileExists.
            lastError = retVal != 0 ? 0 : kErrorFileExists;
        } else if (function == "IsDriveWriteable") {
            retVal = ::access(native.c_str(), W_OK) == 0 ? 1 : 0;
        } else if (function == "RemoveDirectory") {
            retVal = (number("bRecursive") != 0 ? std::filesystem::remove_all(native, error) > 0
                                                : std::filesystem::remove(native, error))
                         ? 1
                         : 0;
        } else if (function == "DeleteFiles") {
            // DeleteFiles only reports success; nothing is removed.
            retVal = 1;
        } else if (function == "GetDiskFreeSpaceEx") {
            struct statvfs info {};
            if (::statvfs(native.c_str(), &info) == 0) {
                retVal = 1;
                reply.fields.push_back(
                    {"FreeBytesAvailable", Number(static_cast<long long>(info.f_bavail * info.f_frsize))});
                reply.fields.push_back(
                    {"TotalNumberOfBytes", Number(static_cast<long long>(info.f_blocks * info.f_frsize))});
                reply.fields.push_back(
                    {"TotalNumberOfFreeBytes", Number(static_cast<long long>(info.f_bfree * info.f_frsize))});
            } else {
                lastError = Win32Error(errno);
            }
        } else {
            // No file is made: the reply is uUnique (or a fixed number when it is 0) and the name
            // path\<prefix>tmp.
            const long unique = static_cast<long>(number("uUnique"));
            retVal = unique != 0 ? unique : 0x1A2B;
            reply.fields.push_back({"TempFileName", path + "\\" + request["lpPrefixString"] + "tmp"});
        }
    } else if (function == "CopyFile" || function == "MoveFile") {
        std::string target;
        std::error_code error;
        if (!ResolvePath(request["lpExistingFileName"], &native) ||
            !ResolvePath(request["lpNewFileName"], &target)) {
            lastError = kErrorAccessDenied;
        } else if (function == "MoveFile") {
            retVal = ::rename(native.c_str(), target.c_str()) == 0 ? 1 : 0;
            lastError = retVal != 0 ? 0 : Win32Error(errno);
        } else {
            // A nonzero bFailIfExists makes the copy fail if the target exists; otherwise the
            // target is overwritten.
            const auto options = number("bFailIfExists") != 0
                                     ? std::filesystem::copy_options::none
                                     : std::filesystem::copy_options::overwrite_existing;
            retVal = std::filesystem::copy_file(native, target, options, error) ? 1 : 0;
            lastError =
                retVal != 0 ? 0 : (std::filesystem::exists(target) ? kErrorFileExists : kErrorFileNotFound);
        }
    } else if (function == "GetMountPoints") {
        // RetVal 2 matches the two rows: C: in the main row and D: in an extra row.
        retVal = 2;
        reply.fields.push_back({"MountPoint", "C:"});
        reply.fields.push_back({"Subscriber", ""});
        reply.extraRows.push_back({{"MountPoint", "D:"}, {"Subscriber", "player"}});
    } else if (function == "SubscribeForMountPoint") {
        retVal = 1;
    } else {
        // An unknown function name sets LastError to kErrorInvalidFunction, with RetVal left at 0.
        lastError = kErrorInvalidFunction;
    }

    // The data block always goes before the record-set reply, and a failed or cut send ends the
    // connection.
    if (hasData && !SendBlock(fd, std::string_view(data.data(), dataLength), true)) {
        return false;
    }
    // A read at 512 gives the columns "RetVal\x04LastError\x04NewFilePointer\x05" followed by the
    // values "1\x040\x04512\x05".
    std::string replyText = "RetVal\x04LastError";
    for (const auto& field : reply.fields) {
        replyText += '\x04' + field.first;
    }
    replyText += '\x05' + Number(retVal) + '\x04' + Number(lastError);
    for (const auto& field : reply.fields) {
        replyText += '\x04' + field.second;
    }
    replyText += '\x05';
    for (const auto& row : reply.extraRows) {
        // Extra rows carry the same columns after RetVal and LastError.
        replyText += "\x04";
        // The row {MountPoint D:, Subscriber player} becomes "\x04\x04D:\x04player\x05", with its
        // RetVal and LastError fields empty.
        for (size_t i = 0; i < row.size(); ++i) {
            replyText += '\x04' + row[i].second;
        }
        replyText += '\x05';
    }
    {
        // A pending raw reply replaces the record set and is used once: the flag is cleared, and
        // the copy is written after the lock is released.
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_hasRawReply) {
            m_hasRawReply = false;
            std::string raw = m_rawReply;
            guard.unlock();
            return WriteAll(fd, raw.data(), raw.size());
        }
    }
    return SendBlock(fd, replyText, false);
}

} // namespace reelo::test
