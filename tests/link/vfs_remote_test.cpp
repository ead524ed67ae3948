/*
 * Drives the remote file layer against a local recorder file server that serves a scratch folder.
 * The fixture writes two files (a 10,000-byte pattern and "bee"), starts the server and clears the
 * reachable-host list; most calls pass the fixture's connection holder, so their requests go over
 * one connection, which the tests check through the server's connection count. The tests cover the
 * request text on the wire, host, port and prefix parsing, the file, search and name calls, errors
 * when the server stops or replies badly, the framing of data blocks and the memory it takes, the
 * reachable-host list, and a holder shared by several threads.
 */
#include "link/vfs.h"

#include "link/net_socket.h"
#include "link/vfs_remote.h"
#include "platform/win32/last_error.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::RecorderFileServer;

// Byte i is (i * 131 + 7) & 0xff (byte 0 is 7, byte 1 is 138, byte 2 is 13), so a slice read from
// any offset can be checked against the same slice of this string.
std::string RemoteFileBytes(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    return bytes;
}

// Wraps a 64-bit offset in the LARGE_INTEGER that the seek and read calls take as their distance
// to move.
LARGE_INTEGER RemoteDistance(LONGLONG value)
{
    LARGE_INTEGER result;
    result.QuadPart = value;
    return result;
}

class VfsRemoteProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = reelo::test::FreshScratchSubfolder("RecorderFiles");
        std::filesystem::create_directories(m_root + "/D/Video");
        WriteRoot("D/Video/a.mjp", RemoteFileBytes(10000));
        WriteRoot("D/Video/b.mjp", "bee");
        m_server = std::make_unique<RecorderFileServer>(m_root);
        ASSERT_TRUE(m_server->Start());
        vfs_remote::ClearReachableHosts();
    }

    // The socket the fixture's holder opened during the test is freed and its pointer nulled
    // before the server stops.
    void TearDown() override
    {
        delete m_connection.m_pSocket;
        m_connection.m_pSocket = nullptr;
        m_server->Stop();
    }

    void WriteRoot(const std::string& name, const std::string& bytes) const
    {
        // Stream insertion of a std::string writes every byte, including the zero bytes in the
        // pattern.
        std::ofstream(m_root + "/" + name, std::ios::binary) << bytes;
    }
    std::string ReadRoot(const std::string& name) const
    {
        std::ifstream in(m_root + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The server's prefix names the host and port, so the result is a path the remote layer routes
    // to this server.
    std::string Remote(const std::string& path) const { return m_server->PathPrefix() + path; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_server->Port()); }

    // Every open through this helper uses m_connection, so its requests share that holder's
    // connection; the default is a read-only open of an existing file.
    CVFSHandle* OpenRemote(const std::string& path, DWORD access = GENERIC_READ,
                           DWORD disposition = OPEN_EXISTING)
    {
        return CreateFile(Remote(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr, 0, &m_connection);
    }

    std::string m_root;
    std::unique_ptr<RecorderFileServer> m_server;
    CVFSConnection m_connection;
};

// Failed opens and searches return INVALID_HANDLE_VALUE cast to the handle type; this is the value
// to compare against.
CVFSHandle* const kRemoteInvalid = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);

TEST_F(VfsRemoteProtocolTest, RequestsAreCommandMessagesWithoutTheHostPrefix)
{
    CVFSHandle* file = OpenRemote("D\\Video\\a.mjp");
    ASSERT_NE(file, kRemoteInvalid);
    BYTE buffer[100];
    DWORD read = 0;
    LARGE_INTEGER pointer{};
    ASSERT_TRUE(ReadFileEx(file, RemoteDistance(4096), &pointer, FILE_BEGIN, buffer, 100, &read, nullptr, 0,
                           &m_connection));
    EXPECT_EQ(read, 100u);
    EXPECT_EQ(pointer.QuadPart, 4096);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 100), RemoteFileBytes(10000).substr(4096, 100));
    ASSERT_TRUE(CloseHandle(file, &m_connection));

    const std::vector<std::string> requests = m_server->Requests();
    // One request for each call: the open, a single read, the close.
    ASSERT_EQ(requests.size(), 3u);
    // A request is a row of field names and a row of values, fields ended by 0x04 and each row by
    // 0x05; the path goes without its host prefix, and GENERIC_READ (0x80000000) goes as the
    // signed -2147483648, with FILE_SHARE_READ 1, OPEN_EXISTING 3 and FILE_ATTRIBUTE_NORMAL 128.
    EXPECT_EQ(requests[0], std::string("Command\x04"
                                       "Function\x04lpFileName\x04"
                                       "dwDesiredAccess\x04"
                                       "dwShareMode\x04"
                                       "dwCreationDisposition\x04"
                                       "dwFlagsAndAttributes\x05Login\x04"
                                       "CreateFile\x04"
                                       "D\\Video\\a.mjp\x04-2147483648\x04"
                                       "1\x04"
                                       "3\x04"
                                       "128\x05"));
    // A file opened for reading only asks for a read-ahead block from the offset.
    EXPECT_EQ(requests[1], std::string("Command\x04"
                                       "Function\x04hFile\x04liDistanceToMove\x04"
                                       "dwMoveMethod\x04"
                                       "nNumberOfBytesToRead\x05Login\x04ReadFileEx\x04"
                                       "1\x04"
                                       "4096\x04"
                                       "0\x04"
                                       "65536\x05"));
    // The handle sent is the server's number for the file (1), not the local record.
    EXPECT_EQ(requests[2], std::string("Command\x04"
                                       "Function\x04hObject\x05Login\x04"
                                       "CloseHandle\x04"
                                       "1\x05"));
    EXPECT_EQ(m_server->ConnectionCount(), 1); // the holder's connection served all three
    // A completed exchange puts the host, without its port, on the reachable list.
    EXPECT_TRUE(vfs_remote::IsHostReachable(Host().substr(0, 9).c_str(), FALSE));
}

TEST_F(VfsRemoteProtocolTest, ServerPortsAndPrefixes)
{
    struct Case {
        const char* path;
        DWORD handlePort;
        const char* host;
        DWORD port;
    };
    // A port written in the path wins over the handle's; without one the handle's port is used,
    // and 0 there gives the default; text after a colon that is not a number stays part of the
    // host name and the default port applies.
    const Case cases[] = {
        {"||dvr1\\D\\Video\\a.mjp", 0, "dvr1", kVFSDefaultServerPort},
        {"||dvr1\\D\\Video\\a.mjp", 23001, "dvr1", 23001},
        {"||dvr1:9000\\D\\a.mjp", 23001, "dvr1", 9000},
        {"||dvr1:notaport\\a", 0, "dvr1:notaport", kVFSDefaultServerPort},
    };
    for (const Case& c : cases) {
        CVFSHandle record;
        record.m_dwPort = c.handlePort;
        GetRemoteHostName(c.path, record.m_szHost);
        std::string host;
        EXPECT_EQ(vfs_remote::ResolveServerPort(record, &host), c.port) << c.path;
        EXPECT_EQ(host, c.host) << c.path;
    }
    // Stripping drops "||host\\"; a bare host leaves an empty path, and a path without "||" comes
    // back unchanged.
    EXPECT_STREQ(vfs_remote::StripRemotePrefix("||dvr1\\D\\Video\\a.mjp"), "D\\Video\\a.mjp");
    EXPECT_STREQ(vfs_remote::StripRemotePrefix("||dvr1"), "");
    EXPECT_STREQ(vfs_remote::StripRemotePrefix("C:\\a"), "C:\\a");
}

TEST_F(VfsRemoteProtocolTest, FileCallsAgainstTheServer)
{
    // Missing file: the server's error comes back.
    EXPECT_EQ(OpenRemote("D\\Video\\none.mjp"), kRemoteInvalid);
    // The error is the one the server reported, set as the thread's last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    CVFSHandle* file = OpenRemote("D\\new.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, kRemoteInvalid);
    DWORD count = 99;
    EXPECT_TRUE(WriteFile(file, "hello world", 11, &count, nullptr, 0, &m_connection));
    EXPECT_EQ(count, 11u);
    // Writing nothing completes at once and leaves the connection in step.
    EXPECT_TRUE(WriteFile(file, "", 0, &count, nullptr, 0, &m_connection));
    EXPECT_EQ(count, 0u);
    LARGE_INTEGER pointer{};
    EXPECT_TRUE(SetFilePointerEx(file, RemoteDistance(5), &pointer, FILE_BEGIN, 0, &m_connection));
    EXPECT_EQ(pointer.QuadPart, 5);
    // The pointer stands at 5, so "hello world" is cut to "hello"; the size checks and the read
    // below expect 5 bytes.
    EXPECT_TRUE(SetEndOfFile(file, 0, &m_connection));
    EXPECT_TRUE(FlushFileBuffers(file, 0, &m_connection));
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(file, &size, 0, &m_connection));
    EXPECT_EQ(size.QuadPart, 5);
    // Preset to 7 so that the check sees the high part actually written as 0.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high, 0, &m_connection), 5u);
    EXPECT_EQ(high, 0u);
    FILETIME written{};
    EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &written, 0, &m_connection));
    EXPECT_NE(written.dwHighDateTime, 0u);
    EXPECT_TRUE(LockFile(file, 0, 0, 5, 0, 0, &m_connection));
    EXPECT_TRUE(UnlockFile(file, 0, 0, 5, 0, 0, &m_connection));
    EXPECT_TRUE(SetFilePointerEx(file, RemoteDistance(0), nullptr, FILE_BEGIN, 0, &m_connection));
    char text[16] = {};
    EXPECT_TRUE(ReadFile(file, text, sizeof text, &count, nullptr, 0, &m_connection));
    EXPECT_EQ(std::string(text, count), "hello");
    EXPECT_TRUE(CloseHandle(file, &m_connection));
    // The cut length is what the server wrote to disk, not just what the client believes.
    EXPECT_EQ(ReadRoot("D/new.bin"), "hello");
    // A closed handle is refused locally.
    EXPECT_FALSE(GetFileSizeEx(file, &size, 0, &m_connection));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(VfsRemoteProtocolTest, SearchesAndNameCalls)
{
    WIN32_FIND_DATA data{};
    // The upper-case pattern finds the lower-case names on the server.
    CVFSHandle* find = FindFirstFile(Remote("D\\Video\\*.MJP").c_str(), &data, 0, &m_connection);
    ASSERT_NE(find, kRemoteInvalid);
    std::vector<std::string> names;
    do {
        names.push_back(data.cFileName);
        EXPECT_EQ(data.nFileSizeLow, names.back() == "a.mjp" ? 10000u : 3u) << names.back();
        EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    } while (FindNextFile(find, &data, 0, &m_connection));
    // The loop ends on the FindNextFile that fails; its last error is the one the server sent.
    EXPECT_EQ(GetLastError(), 18u); // ERROR_NO_MORE_FILES from the server
    EXPECT_TRUE(FindClose(find, &m_connection));
    // The server's order of matches is not relied on, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.mjp", "b.mjp"}));
    EXPECT_EQ(FindFirstFile(Remote("D\\Video\\*.wav").c_str(), &data, 0, &m_connection), kRemoteInvalid);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(VFSFileExists(Remote("D\\Video\\a.mjp").c_str(), nullptr, 0, &m_connection));

    struct AttributeCase {
        const char* path;
        DWORD attributes;
        DWORD error;
    };
    // A file, a folder and a missing path; each case checks both the attributes and the last error
    // the call leaves.
    const AttributeCase attributeCases[] = {{"D\\Video\\a.mjp", FILE_ATTRIBUTE_NORMAL, 0},
                                            {"D\\Video", FILE_ATTRIBUTE_DIRECTORY, 0},
                                            {"D\\none", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND}};
    for (const AttributeCase& c : attributeCases) {
        EXPECT_EQ(GetFileAttributes(Remote(c.path).c_str(), 0, &m_connection), c.attributes) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    EXPECT_TRUE(
        SetFileAttributes(Remote("D\\Video\\a.mjp").c_str(), FILE_ATTRIBUTE_NORMAL, 0, &m_connection));
    // Both levels of "New\\Sub" are created by the one call.
    EXPECT_TRUE(CreateDirectory(Remote("D\\New\\Sub").c_str(), nullptr, 0, &m_connection));
    EXPECT_TRUE(std::filesystem::is_directory(m_root + "/D/New/Sub"));
    EXPECT_TRUE(
        CopyFile(Remote("D\\Video\\b.mjp").c_str(), Remote("D\\New\\c.mjp").c_str(), TRUE, 0, &m_connection));
    // The same copy with fail-if-exists TRUE now meets c.mjp and fails.
    EXPECT_FALSE(
        CopyFile(Remote("D\\Video\\b.mjp").c_str(), Remote("D\\New\\c.mjp").c_str(), TRUE, 0, &m_connection));
    EXPECT_EQ(GetLastError(), 80u); // ERROR_FILE_EXISTS from the server
    EXPECT_TRUE(MoveFile(Remote("D\\New\\c.mjp").c_str(), Remote("D\\New\\d.mjp").c_str(), 0, &m_connection));
    EXPECT_EQ(ReadRoot("D/New/d.mjp"), "bee");
    EXPECT_TRUE(DeleteFile(Remote("D\\New\\d.mjp").c_str(), 0, &m_connection));
    EXPECT_FALSE(std::filesystem::exists(m_root + "/D/New/d.mjp"));

    // The new name is cut by its own prefix and must name the same recorder; nothing goes out otherwise.
    const size_t before = m_server->Requests().size();
    // Same port but another address, so it names another recorder; "D\\x.mjp" has no prefix and
    // "||" has an empty host.
    const std::string otherHost = "||127.0.0.2:" + std::to_string(m_server->Port()) + "\\D\\x.mjp";
    for (const std::string& newName : {otherHost, std::string("D\\x.mjp"), std::string("||")}) {
        EXPECT_FALSE(CopyFile(Remote("D\\Video\\b.mjp").c_str(), newName.c_str(), FALSE, 0, &m_connection))
            << newName;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(MoveFile(Remote("D\\Video\\b.mjp").c_str(), newName.c_str(), 0, &m_connection))
            << newName;
    }
    // None of the six refused calls sent a request.
    EXPECT_EQ(m_server->Requests().size(), before);

    ULARGE_INTEGER freeBytes{}, total{};
    EXPECT_TRUE(GetDiskFreeSpaceEx(Remote("D").c_str(), &freeBytes, &total, nullptr, 0, &m_connection));
    EXPECT_GT(total.QuadPart, 0u);
    char name[MAX_PATH] = {};
    // The return value is the server's unique number, and the name is built from it as folder,
    // "\\pre", the number in hex and ".tmp".
    EXPECT_EQ(GetTempFileName(Remote("D").c_str(), "pre", 0, name, 0, &m_connection), 0x1A2Bu);
    EXPECT_EQ(std::string(name), Remote("D") + "\\pre1A2B.tmp");
    EXPECT_TRUE(IsDriveWriteable(Remote("D").c_str(), TRUE, 0, &m_connection));
    std::unique_ptr<char[]> mountPoints;
    // Two mount points, each ended by 0x05 with its fields ended by 0x04; C: has an empty second
    // field.
    EXPECT_EQ(GetMountPoints(Remote("").c_str(), &mountPoints, 0, &m_connection), 2);
    ASSERT_TRUE(mountPoints);
    EXPECT_EQ(std::string(mountPoints.get()), std::string("C:\x04\x05"
                                                          "D:\x04player\x05"));
    EXPECT_TRUE(SubscribeForMountPoint(Host().c_str(), "D:", "player", FALSE, 0, &m_connection));
    EXPECT_TRUE(DeleteFiles(Remote("D\\New").c_str(), 0, 0, &m_connection));
    // Preset to a non-null value so the check sees the call write null into it.
    HANDLE thread = reinterpret_cast<HANDLE>(1);
    EXPECT_TRUE(RemoveDirectory(Remote("D\\New").c_str(), TRUE, 0, 0, &m_connection, nullptr, &thread));
    EXPECT_EQ(thread, nullptr);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/D/New"));
    // Every call in this test went over the holder's one connection.
    EXPECT_EQ(m_server->ConnectionCount(), 1);
}

TEST_F(VfsRemoteProtocolTest, AServerThatIsDownIsUnreachable)
{
    const std::string path = Remote("D\\Video\\a.mjp");
    CVFSHandle* open = OpenRemote("D\\Video\\b.mjp");
    ASSERT_NE(open, kRemoteInvalid);
    EXPECT_TRUE(vfs_remote::IsHostReachable("127.0.0.1", FALSE));
    m_server->Stop();
    // A request on a fresh socket (no holder): every attempt is refused.
    EXPECT_EQ(CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), kRemoteInvalid);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
    // The failed attempt took the host off the reachable list.
    EXPECT_FALSE(vfs_remote::IsHostReachable("127.0.0.1", FALSE));
    EXPECT_EQ(GetFileAttributes(path.c_str(), 0, &m_connection), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
    // The handle opened before the stop is still a known record locally, so the close goes out and
    // fails with the same error.
    EXPECT_FALSE(CloseHandle(open, &m_connection));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
}

TEST_F(VfsRemoteProtocolTest, KeepAlivesBeforeBlocksAreDropped)
{
    // Keep-alives come once joined to the data block and once sent apart; either way the read must
    // hand back only the file's bytes.
    for (auto mode : {RecorderFileServer::KeepAliveMode::Joined, RecorderFileServer::KeepAliveMode::Split}) {
        m_server->SetKeepAlives(mode);
        CVFSHandle* file = OpenRemote("D\\Video\\a.mjp");
        ASSERT_NE(file, kRemoteInvalid);
        std::string buffer(3000, '\0');
        DWORD read = 0;
        // A null pointer for the new position is accepted.
        ASSERT_TRUE(ReadFileEx(file, RemoteDistance(1000), nullptr, FILE_BEGIN, buffer.data(), 3000, &read,
                               nullptr, 0, &m_connection));
        EXPECT_EQ(buffer, RemoteFileBytes(10000).substr(1000, 3000));
        EXPECT_TRUE(CloseHandle(file, &m_connection));
    }
}

TEST_F(VfsRemoteProtocolTest, MalformedRepliesFailAndTheNextRequestStartsInStep)
{
    // A wrong opening bracket, a non-digit inside the length, a length larger than any reply, and
    // an empty reply with an unasked block behind it.
    const char* const replies[] = {
        "{[0000000005]]hello",             // brackets
        "[[00000000x5]]hello",             // digits
        "[[9999999999]]",                  // a length above any reply
        "[[0000000000]][[0000000003]]abc", // a stray block behind an empty reply
    };
    for (const char* raw : replies) {
        m_server->SetRawReply(raw);
        DWORD attributes = GetFileAttributes(Remote("D\\Video\\a.mjp").c_str(), 0, &m_connection);
        const DWORD error = GetLastError();
        // 14 is the length of the header "[[0000000000]]".
        if (std::strncmp(raw, "[[0000000000]]", 14) == 0) {
            // An empty reply is a valid exchange with no fields: RetVal and LastError read as 0.
            EXPECT_EQ(attributes, 0u) << raw;
            EXPECT_EQ(error, 0u) << raw;
        } else {
            EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES) << raw;
            EXPECT_EQ(error, static_cast<DWORD>(WSAEHOSTUNREACH)) << raw;
        }
        // The next request gets its own reply, whatever was left on the old connection.
        EXPECT_EQ(GetFileAttributes(Remote("D\\Video").c_str(), 0, &m_connection), FILE_ATTRIBUTE_DIRECTORY)
            << raw;
    }
}

TEST_F(VfsRemoteProtocolTest, FrameChecksumsSumTheBytesReceived)
{
    // The server is set to tamper with what it sends; the read below covers offsets 2000 to 2999,
    // and the test checks that the received bytes differ from the file's.
    m_server->SetTamper(2050, 0x5a);
    CVFSHandle* file = OpenRemote("D\\Video\\a.mjp");
    ASSERT_NE(file, kRemoteInvalid);
    std::string buffer(1000, '\0');
    DWORD read = 0;
    // The checksum is added onto the value passed in, so the expected sum below also starts at
    // 100.
    DWORD checksum = 100;
    ASSERT_TRUE(ReadVornFrame(file, RemoteDistance(2000), nullptr, FILE_BEGIN, buffer.data(), 1000, &read,
                              nullptr, 1, &checksum, 0, &m_connection));
    ASSERT_EQ(read, 1000u);
    std::string expected = RemoteFileBytes(10000).substr(2000, 1000);
    EXPECT_NE(buffer, expected);
    DWORD sum = 100;
    for (unsigned char c : buffer) {
        sum += c;
    }
    EXPECT_EQ(checksum, sum); // the bytes that arrived, not the server's figure for the true bytes
    EXPECT_TRUE(CloseHandle(file, &m_connection));
    // Request 0 is the open; request 1 is the frame read.
    const std::string request = m_server->Requests()[1];
    EXPECT_NE(request.find("ReadVornFrame\x04"), std::string::npos);
    EXPECT_NE(request.find("nChannel"), std::string::npos);
}

TEST_F(VfsRemoteProtocolTest, AServerStoppingMidReadEndsInAnError)
{
    CVFSHandle* file = OpenRemote("D\\Video\\a.mjp");
    ASSERT_NE(file, kRemoteInvalid);
    // The server stops once 1500 bytes of read data have gone out, partway into the 4000 asked
    // for; read is preset to 77 so the check sees it reset to 0.
    m_server->SetStopAfterReadBytes(1500);
    std::string buffer(4000, '\0');
    DWORD read = 77;
    EXPECT_FALSE(ReadFileEx(file, RemoteDistance(0), nullptr, FILE_BEGIN, buffer.data(), 4000, &read, nullptr,
                            0, &m_connection));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
    EXPECT_EQ(read, 0u);
    LARGE_INTEGER size{};
    // The handle's record survives the failed read, so this call reaches the network and fails on
    // the stopped server.
    EXPECT_FALSE(GetFileSizeEx(file, &size, 0, &m_connection));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
    // The close fails, yet the record is removed, so the next call fails locally with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(file, &m_connection)); // reported; the record is gone all the same
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
    EXPECT_FALSE(GetFileSizeEx(file, &size, 0, &m_connection));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The peak resident memory of this process in KiB since the last ResetPeakMemoryKiB, or -1 when the
// system does not tell it.
long long PeakMemoryKiB()
{
    // The VmHWM line reads as "VmHWM:" followed by spaces, a number and " kB"; stoll skips the
    // leading spaces and stops at the space before the unit.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

bool ResetPeakMemoryKiB()
{
    // Writing "5" to clear_refs resets the kernel's peak resident size for this process; good() is
    // false where the file cannot be written.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// A data block is held in memory for the bytes that arrive and the caller keeps, whatever length
// its header announces; a surplus beyond what is kept is received and dropped in step.
TEST(VfsRemoteFramingTest, ABlockTakesMemoryForTheBytesReceivedAndKept)
{
    // In each case, keep is how many bytes the caller keeps, result is the expected return value,
    // kept is the expected size of the vector afterwards, and maxCapacity bounds a fresh vector's
    // capacity at 1 MiB.
    const std::string body = RemoteFileBytes(300000);
    const struct {
        const char* name;
        std::string stream;
        LONGLONG keep;
        LONG result;
        size_t kept;
        size_t maxCapacity;
    } cases[] = {
        {"a 50 MiB claim with 16 bytes", "[[0052428800]]" + body.substr(0, 16), vfs_remote::kMaxDataBlock, -1,
         0, 1 << 20},
        {"a 100-byte block of which 1 is kept", "[[0000000100]]" + body.substr(0, 100) + "[[0000000003]]abc",
         1, 100, 1, 1 << 20},
        {"a large block, kept whole", "[[0000300000]]" + body + "[[0000000003]]abc",
         vfs_remote::kMaxDataBlock, 300000, 300000, 1 << 20},
        {"a large block of which 70000 are kept", "[[0000300000]]" + body + "[[0000000003]]abc", 70000,
         300000, 70000, 1 << 20},
        {"an empty block", "[[0000000000]][[0000000003]]abc", 10, 0, 0, 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a reused vector of 400,000 bytes of 0xEE, the result must still be exactly the kept
        // bytes; its capacity is not checked since it was large to begin with.
        for (bool reused : {false, true}) {
            SCOPED_TRACE(reused ? "into a buffer with room" : "into a new buffer");
            CMemoryByteSource source(reinterpret_cast<const BYTE*>(c.stream.data()), c.stream.size());
            std::vector<BYTE> data;
            if (reused) {
                data.assign(400000, 0xEE);
            }
            // The return value is the received block's length (300,000 when 70,000 are kept) or -1
            // when the block ends short of its header; -1 leaves the vector empty.
            EXPECT_EQ(vfs_remote::ReadFramedData(source, &data, vfs_remote::kMaxDataBlock, c.keep), c.result);
            if (!reused) {
                EXPECT_LE(data.capacity(), c.maxCapacity);
            }
            if (c.result < 0) {
                EXPECT_TRUE(data.empty());
                continue;
            }
            ASSERT_EQ(data.size(), c.kept);
            EXPECT_EQ(std::string(data.begin(), data.end()), body.substr(0, c.kept));
            // The next block is read in step.
            std::vector<BYTE> next;
            // With the default limits the trailing 3-byte block reads whole, which shows the
            // surplus before it was consumed.
            EXPECT_EQ(vfs_remote::ReadFramedData(source, &next), 3);
            EXPECT_EQ(std::string(next.begin(), next.end()), "abc");
        }
    }
}

// A server that announces a 64 MiB block for a small read: the read costs memory for what it asked,
// whether the server then stops after the file's 10,000 bytes or sends the whole announced length (of which
// the read keeps what it asked, and the connection stays in step).
TEST_F(VfsRemoteProtocolTest, AnAnnouncedBlockCostsOnlyTheBytesThatArrive)
{
    // Skips where clear_refs cannot be written or VmHWM is absent.
    if (!ResetPeakMemoryKiB() || PeakMemoryKiB() < 0) {
        GTEST_SKIP() << "the system does not report the peak memory of the process";
    }
    // (The server that stops short listens no more: it comes last.)
    for (bool sendTheRest : {true, false}) {
        SCOPED_TRACE(sendTheRest ? "the whole announced length follows" : "the server stops short");
        CVFSHandle* file = OpenRemote("D\\Video\\a.mjp");
        ASSERT_NE(file, kRemoteInvalid);
        // The next read reply announces a block of kMaxDataBlock bytes although one byte is asked
        // for.
        m_server->SetReadBlockClaim(vfs_remote::kMaxDataBlock, sendTheRest);
        ASSERT_TRUE(ResetPeakMemoryKiB());
        const long long before = PeakMemoryKiB();
        char byte = 0;
        DWORD read = 0;
        const BOOL ok = ReadFile(file, &byte, 1, &read, nullptr, 0, &m_connection);
        const long long grown = PeakMemoryKiB() - before;
        // 16 * 1024 KiB is 16 MiB, well below the announced length.
        EXPECT_LT(grown, 16 * 1024) << "KiB taken by a read of one byte";
        if (sendTheRest) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(read, 1u);
            EXPECT_EQ(byte, RemoteFileBytes(1)[0]);
            LARGE_INTEGER size{};
            // The full announced length was read and dropped, so the next exchange on the
            // connection gets its own reply.
            EXPECT_TRUE(GetFileSizeEx(file, &size, 0, &m_connection));
            EXPECT_EQ(size.QuadPart, 10000);
            EXPECT_TRUE(CloseHandle(file, &m_connection));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
            // The server has stopped, so the close result is not checked.
            CloseHandle(file, &m_connection);
        }
    }
}

TEST(VfsRemoteHostsTest, ReachableHostList)
{
    vfs_remote::ClearReachableHosts();
    // Two spellings of one host make one entry, since names compare regardless of case.
    vfs_remote::SetHostReachable("DVR1", TRUE);
    vfs_remote::SetHostReachable("dvr1", TRUE);
    EXPECT_TRUE(vfs_remote::IsHostReachable("Dvr1", FALSE));
    // TRUE takes the entry off the list after finding it, which is why the next check fails.
    EXPECT_TRUE(vfs_remote::IsHostReachable("dvr1", TRUE));
    EXPECT_FALSE(vfs_remote::IsHostReachable("dvr1", FALSE)); // one entry, removed
    EXPECT_FALSE(vfs_remote::IsHostReachable("", FALSE));
    EXPECT_FALSE(vfs_remote::IsHostReachable(nullptr, FALSE));
    vfs_remote::SetHostReachable("dvr2", TRUE);
    // Setting a host unreachable removes its entry, again regardless of case.
    vfs_remote::SetHostReachable("DVR2", FALSE);
    EXPECT_FALSE(vfs_remote::IsHostReachable("dvr2", FALSE));
}

} // namespace

namespace {

TEST_F(VfsRemoteProtocolTest, AConnectionWithStrayBytesIsNotReused)
{
    // The reply body is a row of names and a row of values, as in requests: RetVal 128, LastError
    // 0.
    const std::string reply = std::string("RetVal\x04LastError\x05") + "128\x04" + "0\x05";
    char header[16];
    // The header is "[[", ten zero-padded digits and "]]": 14 characters plus the terminating
    // zero, which fits the 16-byte buffer.
    std::snprintf(header, sizeof header, "[[%010zu]]", reply.size());
    // A whole reply, then a block no request asked for.
    m_server->SetRawReply(std::string(header, 14) + reply + "[[0000000003]]abc");
    EXPECT_EQ(GetFileAttributes(Remote("D\\Video\\a.mjp").c_str(), 0, &m_connection),
              static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(m_server->ConnectionCount(), 1);
    // The stray block is not taken for the next reply: the connection is made anew.
    EXPECT_EQ(GetFileAttributes(Remote("D\\Video").c_str(), 0, &m_connection),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // The next call connects anew rather than read the leftover block as its reply.
    EXPECT_EQ(m_server->ConnectionCount(), 2);
}

// A shared holder bound to a handle carries every call on it that names no holder, from several
// threads at once, over one connection: each exchange runs whole before the next starts. A
// connection that breaks is made again by the next request; the holder closes it when it goes.
TEST_F(VfsRemoteProtocolTest, ASharedHandleConnectionServesEveryThreadOnOneConnection)
{
    const std::string bytes = RemoteFileBytes(10000);
    auto shared = std::make_unique<CVFSSharedConnection>();
    // Opened for writing too, so that every read is a request (no read-ahead).
    CVFSHandle* file =
        CreateFile(Remote("D\\Video\\a.mjp").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, 0, shared->Get());
    ASSERT_NE(file, kRemoteInvalid);
    // Binding makes the shared holder carry every call on this handle that names no holder.
    SetHandleConnection(file, shared->Get());

    constexpr int kThreads = 4;
    constexpr int kReadsPerThread = 25;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kReadsPerThread; ++k) {
                // Offsets stay below 9000, so each 500-byte read ends by byte 9499 inside the
                // 10,000-byte file; for example thread 3, read 24 starts at (2991 + 3144) % 9000 =
                // 6135.
                const LONGLONG at = (t * 997 + k * 131) % 9000;
                std::string buffer(500, '\0');
                DWORD read = 0;
                // No holder is passed, so the call uses the holder bound to the handle.
                if (!ReadFileEx(file, RemoteDistance(at), nullptr, FILE_BEGIN, buffer.data(), 500, &read,
                                nullptr) ||
                    read != 500 || buffer != bytes.substr(static_cast<size_t>(at), 500)) {
                    // Each thread counts only in its own slot, so the threads never write the same
                    // element.
                    ++wrong[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    EXPECT_EQ(m_server->ConnectionCount(), 1);
    // The open plus 4 threads times 25 reads makes 101 requests; any read answered from read-ahead
    // would make the count smaller.
    EXPECT_EQ(m_server->Requests().size(), 1u + kThreads * kReadsPerThread);

    // A reply that breaks the exchange fails that call only; the next one connects again.
    LARGE_INTEGER size{};
    // Only the next exchange gets the broken reply; the call after it connects again, giving the
    // second connection.
    m_server->SetRawReply("{[0000000005]]hello");
    EXPECT_FALSE(GetFileSizeEx(file, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 10000);
    EXPECT_EQ(m_server->ConnectionCount(), 2);

    // A holder given to the call wins over the bound one.
    LARGE_INTEGER other{};
    // The fixture's holder, given explicitly, is used instead of the bound one and opens its own
    // connection, the third.
    ASSERT_TRUE(GetFileSizeEx(file, &other, 0, &m_connection));
    EXPECT_EQ(m_server->ConnectionCount(), 3);
    // The close goes over the bound holder's connection, so no new connection is made.
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(m_server->ConnectionCount(), 3);
    shared.reset();
}

} // namespace
