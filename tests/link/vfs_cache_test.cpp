/*
 * Runs the file-system layer against a local recorder file server and checks its write cache.
 * Thresholds read from the registry at VFSStartup decide whether a writer thread holds written
 * data and when it sends it on. A recording log service, installed through SetLogServiceFactory,
 * copies each report into global storage under a mutex, since the writer thread reports from its
 * own thread. Each test sets thresholds, starts the layer, opens files under the server's path
 * prefix, and waits with PumpUntil for the writer's effects on the server.
 */
#include "link/vfs_cache.h"

#include "core/registry_key.h"
#include "link/log_service.h"
#include "link/net_socket.h"
#include "link/vfs.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "tests/support/pump_until.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using reelo::test::PumpUntil;
using reelo::test::RecorderFileServer;

struct CacheReport {
    std::string source;
    LONG level;
    std::string function;
    std::string detail;
    LONG errorCode;
};

std::mutex g_cacheReportsLock;
std::vector<CacheReport> g_cacheReports;
// When set, Write counts the call and then throws, so a test can check that the writer thread
// outlives a failing logging component.
bool g_cacheSinkThrows = false;
std::atomic<int> g_cacheSinkCalls{0};

class RecordingLogService : public ILogService {
public:
    HRESULT Write(LPCSTR, LONG level, LPCSTR sourceFunction, LPCSTR detail, LONG errorCode, LPCSTR, LPCSTR,
                  BOOL) override
    {
        // Counted before the throw, so a test can wait for a call that never stores a report.
        ++g_cacheSinkCalls;
        if (g_cacheSinkThrows) {
            throw std::runtime_error("logging component failed");
        }
        std::lock_guard<std::mutex> guard(g_cacheReportsLock);
        g_cacheReports.push_back({m_source, level, sourceFunction, detail, errorCode});
        return 0;
    }
    HRESULT SetSource(LPCSTR name) override
    {
        m_source = name;
        return 0;
    }

private:
    std::string m_source;
};

size_t CacheReportCount()
{
    std::lock_guard<std::mutex> guard(g_cacheReportsLock);
    return g_cacheReports.size();
}

std::string CacheBytes(size_t length, int seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // Byte i is (i*7 + seed) & 0xff, so seed 1 starts 1, 8, 15; different seeds let the file's
        // contents show the order of the blocks.
        bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xff);
    }
    return bytes;
}

class VfsCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = reelo::test::FreshScratchSubfolder("CacheServer");
        m_server = std::make_unique<RecorderFileServer>(m_root);
        ASSERT_TRUE(m_server->Start());
        {
            // The reports and sink switches are global, so each test resets them before the layer
            // can create a service.
            std::lock_guard<std::mutex> guard(g_cacheReportsLock);
            g_cacheReports.clear();
        }
        g_cacheSinkThrows = false;
        g_cacheSinkCalls = 0;
        SetLogServiceFactory([] { return std::make_unique<RecordingLogService>(); });
    }

    void TearDown() override
    {
        // The cache is stopped while the recording factory is still installed, so reports made
        // during the stop still reach it.
        VFSCleanup();
        SetLogServiceFactory(nullptr);
        delete m_connection.m_pSocket;
        m_server->Stop();
    }

    void SetThresholds(DWORD soft, DWORD critical, DWORD hard)
    {
        CRegistryKey root(2);
        root.WriteDWord("VFSSoftCacheThreshold", soft);
        root.WriteDWord("VFSCriticalCacheThreshold", critical);
        root.WriteDWord("VFSHardCacheThreshold", hard);
    }

    CVFSHandle* OpenForWriting(const std::string& name)
    {
        return CreateFile((m_server->PathPrefix() + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr, 0, &m_connection);
    }

    size_t CountFunction(const std::string& name)
    {
        size_t count = 0;
        for (const std::string& function : m_server->Functions()) {
            count += function == name ? 1 : 0;
        }
        return count;
    }

    std::string ReadRoot(const std::string& name) const
    {
        std::ifstream in(m_root + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_root;
    std::unique_ptr<RecorderFileServer> m_server;
    CVFSConnection m_connection;
};

CVFSHandle* const kCacheInvalid = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);

TEST_F(VfsCacheTest, WithoutAHardThresholdNothingIsCached)
{
    // A hard threshold of 0 turns the cache off: no writer thread is registered and each WriteFile
    // reaches the server at once.
    SetThresholds(0, 0, 0);
    VFSStartup(TRUE);
    EXPECT_FALSE(CVFSCacheManager::IsThreadRegistered());
    CVFSHandle* file = OpenForWriting("direct.bin");
    ASSERT_NE(file, kCacheInvalid);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr, 0, &m_connection));
    EXPECT_EQ(CountFunction("WriteFile"), 1u); // straight to the server
    EXPECT_TRUE(CloseHandle(file, &m_connection));
    EXPECT_EQ(ReadRoot("direct.bin"), "abc");
}

TEST_F(VfsCacheTest, WritesReturnAtOnceAndReachTheServerInOrder)
{
    SetThresholds(100000, 150000, 200000);
    VFSStartup(TRUE);
    ASSERT_TRUE(CVFSCacheManager::IsThreadRegistered());
    CVFSHandle* file = OpenForWriting("cached.bin");
    ASSERT_NE(file, kCacheInvalid);
    const std::string first = CacheBytes(70000, 1);
    const std::string second = CacheBytes(90000, 2);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, first.data(), 70000, &written, nullptr, 0, &m_connection));
    EXPECT_EQ(written, 70000u);
    // 70000 bytes is below the soft threshold of 100000, so nothing is sent and the critical event
    // stays unsignalled.
    EXPECT_EQ(CountFunction("WriteFile"), 0u); // below the soft threshold nothing moves
    EXPECT_EQ(WaitForSingleObject(CVFSCacheManager::GetCriticalEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // The soft threshold wakes the writer; above the critical threshold the event is signalled.
    ASSERT_TRUE(WriteFile(file, second.data(), 90000, &written, nullptr, 0, &m_connection));
    // 70000 + 90000 = 160000 passes both the soft 100000 and the critical 150000; the writer sends
    // blocks until less than 150000 is held.
    EXPECT_TRUE(PumpUntil([] { return CVFSCacheManager::GetCachedBytes() < 150000; }));
    // At the hard threshold writes fail.
    const std::string tooMuch = CacheBytes(200000, 3);
    EXPECT_FALSE(WriteFile(file, tooMuch.data(), 200000, &written, nullptr, 0, &m_connection));
    // A refused write reports 0 written, and none of its bytes appear in the file read below.
    EXPECT_EQ(written, 0u);

    // Closing returns at once; the server sees the remaining blocks, then the close.
    EXPECT_TRUE(CloseHandle(file, &m_connection));
    // The server's CloseHandle is its last call, so waiting for it is enough; then the cache holds
    // 0 bytes and the critical event is no longer signalled.
    ASSERT_TRUE(PumpUntil([this] { return CountFunction("CloseHandle") == 1; }));
    const std::vector<std::string> functions = m_server->Functions();
    EXPECT_EQ(functions.back(), "CloseHandle");
    EXPECT_EQ(ReadRoot("cached.bin"), first + second);
    EXPECT_EQ(CVFSCacheManager::GetCachedBytes(), 0);
    EXPECT_EQ(WaitForSingleObject(CVFSCacheManager::GetCriticalEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(CacheReportCount(), 0u);
}

TEST_F(VfsCacheTest, AnUnreachableServerIsToldToTheWriterAndTheDataKept)
{
    // 150000 bytes pass the soft threshold and wake the writer, which then meets the stopped
    // server.
    SetThresholds(100000, 1000000, 2000000);
    VFSStartup(TRUE);
    CVFSHandle* file = OpenForWriting("lost.bin");
    ASSERT_NE(file, kCacheInvalid);
    m_server->Stop();
    const std::string data = CacheBytes(150000, 4);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, data.data(), 150000, &written, nullptr, 0, &m_connection));
    ASSERT_TRUE(PumpUntil([] { return CacheReportCount() == 1; }));
    {
        std::lock_guard<std::mutex> guard(g_cacheReportsLock);
        const CacheReport& report = g_cacheReports[0];
        EXPECT_EQ(report.source, "ATLNovik");
        EXPECT_EQ(report.level, 30);
        EXPECT_EQ(report.function, "CVFSCacheManager::WriteToDisk");
        EXPECT_EQ(report.detail, m_server->PathPrefix() + "lost.bin");
        EXPECT_EQ(report.errorCode, WSAEHOSTUNREACH);
    }
    // Nothing was dropped, and the owner hears of the failure at its next call on the file.
    EXPECT_EQ(CVFSCacheManager::GetCachedBytes(), 150000);
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr, 0, &m_connection));
    // GetLastError gives the same error the writer met sending the data.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
    EXPECT_EQ(CacheReportCount(), 1u); // one report per file
    // Closing queues the last blocks; what the server never gets is given up when the cache stops.
    CloseHandle(file, &m_connection);
}

TEST_F(VfsCacheTest, AFailingLoggingComponentDoesNotEndTheWriter)
{
    g_cacheSinkThrows = true;
    SetThresholds(100000, 1000000, 2000000);
    VFSStartup(TRUE);
    // A file the server opens read-only: every write-back of it fails there, and the sink throws.
    std::ofstream(m_root + "/readonly.bin", std::ios::binary) << "r";
    // Opened with GENERIC_READ, the file still takes writes into the cache here; they fail only
    // when the writer sends them on.
    CVFSHandle* lost = CreateFile((m_server->PathPrefix() + "readonly.bin").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, 0, &m_connection);
    CVFSHandle* kept = OpenForWriting("kept.bin");
    ASSERT_NE(lost, kCacheInvalid);
    ASSERT_NE(kept, kCacheInvalid);
    const std::string data = CacheBytes(150000, 5);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(kept, "kept", 4, &written, nullptr, 0, &m_connection));
    ASSERT_TRUE(WriteFile(lost, data.data(), 150000, &written, nullptr, 0, &m_connection));
    ASSERT_TRUE(PumpUntil([] { return g_cacheSinkCalls.load() == 1; }));
    // The writer lives on and still serves the other file.
    EXPECT_TRUE(CloseHandle(kept, &m_connection));
    ASSERT_TRUE(PumpUntil([this] { return CountFunction("CloseHandle") >= 1; }));
    EXPECT_EQ(ReadRoot("kept.bin"), "kept");
    // The read-only file keeps its single byte.
    EXPECT_EQ(ReadRoot("readonly.bin"), "r");
    EXPECT_FALSE(WriteFile(lost, "x", 1, &written, nullptr, 0, &m_connection)); // the failure is told
    EXPECT_NE(GetLastError(), 0u);
    CloseHandle(lost, &m_connection);
}

} // namespace
