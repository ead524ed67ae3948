// A process that ends while it reads footage from a recorder: this test program, started again as a
// child, has threads that read a file of the recorder's file server without pause (each read a
// request of its own on a file opened for writing too; a read-only file read through its
// read-ahead; a file opened, read and closed again and again, its connection kept and taken back)
// and a thread that writes files there through the write-behind cache, and returns from main while
// they go on. Whatever those threads (and the cache's writer) meet while the exit handlers and static
// destructors run, the child ends with exit status 0, run after run.
#include "link/vfs.h"

#include "core/registry_key.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_program_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kRemoteExitFileName[] = "exit.mjp";
constexpr size_t kRemoteExitFileSize = 96 * 1024;
constexpr DWORD kRemoteExitReadSize = 4096;
constexpr int kRemoteExitRounds = 20; // each thread's good rounds before the child returns
constexpr int kRemoteExitRuns = 20;
constexpr int kRemoteExitRunsAtOnce = 4;
constexpr int kRemoteExitWaitMs = 60000;
constexpr char kRemoteExitChildTest[] = "VfsRemoteExit.DISABLED_ReadingChild";
constexpr char kRemoteExitPathWord[] = "PATH ";

enum class RemoteExitThread {
    RequestPerRead,   // opened for reading and writing: every read is a request of its own
    ReadAhead,        // opened for reading only, read from start to end again and again
    OpenReadAndClose, // a handle of its own for each read
    CachedWrite,      // a file of the child's own made, written and closed through the cache
};

// How many of the child's threads have done their first rounds, with a wait for them.
struct RemoteExitProgress {
    std::mutex lock;
    std::condition_variable changed;
    int done = 0;
};

CVFSHandle* RemoteExitOpen(const std::string& path, DWORD access)
{
    return CreateFile(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool RemoteExitIsOpen(CVFSHandle* file)
{
    return file != reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);
}

// One read (or write) of the kind; the handle is opened on first use and kept (but by
// OpenReadAndClose and CachedWrite).
bool RemoteExitRound(RemoteExitThread kind, const std::string& path, CVFSHandle*& file, int round,
                     std::vector<BYTE>& buffer)
{
    DWORD read = 0;
    switch (kind) {
    case RemoteExitThread::RequestPerRead: {
        if (file == nullptr) {
            file = RemoteExitOpen(path, GENERIC_READ | GENERIC_WRITE);
        }
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(round % (kRemoteExitFileSize / kRemoteExitReadSize)) *
                      static_cast<LONGLONG>(kRemoteExitReadSize);
        return RemoteExitIsOpen(file) &&
               ReadFileEx(file, at, nullptr, FILE_BEGIN, buffer.data(), kRemoteExitReadSize, &read,
                          nullptr) &&
               read == kRemoteExitReadSize;
    }
    case RemoteExitThread::ReadAhead: {
        if (file == nullptr) {
            file = RemoteExitOpen(path, GENERIC_READ);
        }
        if (!RemoteExitIsOpen(file) || !ReadFile(file, buffer.data(), kRemoteExitReadSize, &read, nullptr)) {
            return false;
        }
        if (read < kRemoteExitReadSize) {
            LARGE_INTEGER start{};
            return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != FALSE;
        }
        return true;
    }
    case RemoteExitThread::OpenReadAndClose: {
        CVFSHandle* own = RemoteExitOpen(path, GENERIC_READ);
        const bool ok = RemoteExitIsOpen(own) &&
                        ReadFile(own, buffer.data(), kRemoteExitReadSize, &read, nullptr) &&
                        read == kRemoteExitReadSize;
        if (RemoteExitIsOpen(own)) {
            CloseHandle(own);
        }
        return ok;
    }
    case RemoteExitThread::CachedWrite: {
        // The close returns at once; the cache's writer sends the bytes, then closes the file.
        const std::string written = path + "." + std::to_string(getpid());
        CVFSHandle* own = CreateFile(written.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD count = 0;
        const bool ok = RemoteExitIsOpen(own) &&
                        WriteFile(own, buffer.data(), kRemoteExitReadSize, &count, nullptr) &&
                        count == kRemoteExitReadSize;
        return RemoteExitIsOpen(own) && CloseHandle(own) && ok;
    }
    }
    return false;
}

// Runs rounds of its kind for the rest of the process; tells the progress once the first rounds went
// well.
void RemoteExitRunForever(RemoteExitThread kind, std::string path, RemoteExitProgress* progress)
{
    VFSStartup(kind == RemoteExitThread::CachedWrite ? TRUE : FALSE);
    std::vector<BYTE> buffer(kRemoteExitReadSize);
    CVFSHandle* file = nullptr;
    for (int round = 0, good = 0;; ++round) {
        if (RemoteExitRound(kind, path, file, round, buffer) && ++good == kRemoteExitRounds) {
            {
                std::lock_guard<std::mutex> guard(progress->lock);
                ++progress->done;
            }
            progress->changed.notify_all();
        }
    }
}

TEST(VfsRemoteExit, DISABLED_ReadingChild)
{
    if (!reelo::test::RunningAsTestProgramChild()) {
        GTEST_SKIP() << "run as a child process by ProcessEndsCleanlyWhileRemoteReadsRun";
    }
    std::string prefix;
    ASSERT_TRUE(reelo::test::ReadFromTestProgramParent(prefix));
    ASSERT_EQ(prefix.rfind(kRemoteExitPathWord, 0), 0u);
    const std::string path = prefix.substr(sizeof kRemoteExitPathWord - 1) + kRemoteExitFileName;

    // Thresholds under the recorder key: the thread that registers with the write-behind cache
    // starts its writer.
    CRegistryKey root(2);
    root.WriteDWord("VFSSoftCacheThreshold", 16 * 1024);
    root.WriteDWord("VFSCriticalCacheThreshold", 1024 * 1024);
    root.WriteDWord("VFSHardCacheThreshold", 4 * 1024 * 1024);

    // Never destroyed: the threads use it to the end of the process.
    static auto* progress = new RemoteExitProgress;
    const RemoteExitThread kinds[] = {RemoteExitThread::RequestPerRead, RemoteExitThread::ReadAhead,
                                      RemoteExitThread::OpenReadAndClose, RemoteExitThread::CachedWrite};
    for (RemoteExitThread kind : kinds) {
        std::thread(RemoteExitRunForever, kind, path, progress).detach();
    }
    std::unique_lock<std::mutex> guard(progress->lock);
    ASSERT_TRUE(progress->changed.wait_for(guard, std::chrono::milliseconds(kRemoteExitWaitMs), [&] {
        return progress->done == static_cast<int>(std::size(kinds));
    }));
}

// One server for every child, a few children at a time.
TEST(VfsRemoteExit, ProcessEndsCleanlyWhileRemoteReadsRun)
{
    const std::string root = reelo::test::FreshScratchSubfolder("RemoteExitFiles");
    {
        std::ofstream out(root + "/" + kRemoteExitFileName, std::ios::binary);
        const std::string bytes(kRemoteExitFileSize, '\x5a');
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    reelo::test::RecorderFileServer server(root);
    ASSERT_TRUE(server.Start());
    for (int first = 0; first < kRemoteExitRuns; first += kRemoteExitRunsAtOnce) {
        std::vector<std::unique_ptr<reelo::test::TestProgramChild>> batch;
        for (int run = first; run < first + kRemoteExitRunsAtOnce && run < kRemoteExitRuns; ++run) {
            batch.push_back(std::make_unique<reelo::test::TestProgramChild>(kRemoteExitChildTest));
            ASSERT_TRUE(batch.back()->Started());
            ASSERT_TRUE(batch.back()->WriteLine(kRemoteExitPathWord + server.PathPrefix()));
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(first + static_cast<int>(i)));
            reelo::test::TestProgramChild& child = *batch[i];
            const int status = child.Finish(kRemoteExitWaitMs);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the child ended with " << reelo::test::DescribeWaitStatus(status) << "; its output:\n"
                << child.Output();
        }
    }
    server.Stop();
}

} // namespace
