/*
 * Exercises StartDeleteJob and its helpers on real folders, with a fresh scratch folder for each
 * test. Each test builds a tree and starts a job, either at once on the calling thread or on its
 * own thread. It then checks which entries survive and that delete_jobs_detail::CountDeleteJobs is
 * back to zero. The throttle tests install a wait function through SetThrottleWaitFunction and
 * record each pause in globals guarded by g_pauseMutex. The full-table test holds JobTableLock so
 * that finished threaded jobs cannot leave the table while the test fills it.
 */
#include "link/delete_jobs.h"

#include "core/scoped_lock.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Ceiling for every thread and event wait, so a hung job fails its test after a minute instead of
// blocking the run.
constexpr DWORD kGenerousWaitMs = 60000;

class DeleteJobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Incremented for each test, so every test in the process gets its own folder name, such
        // as delete-jobs-1, then delete-jobs-2.
        static int serial = 0;
        m_root = fs::path(reelo::test::ScratchFolder()) / ("delete-jobs-" + std::to_string(++serial));
        fs::create_directories(m_root);
    }

    void TearDown() override
    {
        // The error_code overloads keep a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_root, ignored);
    }

    // Creates any missing parent folders, then writes size bytes of 'x'. With the default of 10,
    // every file is ten bytes.
    static void WriteFile(const fs::path& path, size_t size = 10)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    }

    // Lists only the direct entries, sorted, so the comparisons do not depend on the order in
    // which the directory is enumerated.
    static std::vector<std::string> Names(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Counts only direct entries, not the contents of subfolders.
    static size_t CountEntries(const fs::path& folder)
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path m_root;
};

TEST_F(DeleteJobsTest, RecursiveJobRemovesTreeButNeverFollowsLinksOutOfIt)
{
    const fs::path tree = m_root / "tree";
    const fs::path outside = m_root / "outside";
    WriteFile(tree / "a.bin");
    WriteFile(tree / "Sub" / "b.bin");
    WriteFile(tree / "Sub" / "Deeper" / "c.bin");
    WriteFile(tree / "readonly.bin");
    // Makes one file owner-read-only, so the recursive job must remove a read-only file.
    fs::permissions(tree / "readonly.bin", fs::perms::owner_read, fs::perm_options::replace);
    WriteFile(outside / "keep" / "precious.bin");
    WriteFile(outside / "precious-file.bin");
    // Both directory links and the file link point into outside. That folder must survive, so the
    // job must delete the links themselves and not what they reach.
    fs::create_directory_symlink(outside / "keep", tree / "LinkToFolder");
    fs::create_directory_symlink(outside / "keep", tree / "Sub" / "NestedLink");
    fs::create_symlink(outside / "precious-file.bin", tree / "LinkToFile");
    fs::create_symlink(m_root / "missing", tree / "Dangling");

    // Preset to a non-null value so the check below proves the call wrote nullptr for a job run at
    // once.
    HANDLE threadHandle = reinterpret_cast<HANDLE>(1);
    StartDeleteJob(tree.c_str(), nullptr, TRUE, FALSE, FALSE, 0, &threadHandle, 0, nullptr);

    EXPECT_EQ(threadHandle, nullptr);
    // symlink_status also catches a leftover link named tree, which exists would follow.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.bin"));
    EXPECT_TRUE(fs::exists(outside / "precious-file.bin"));
    // A job run at once has left the table when the call returns.
    EXPECT_EQ(delete_jobs_detail::CountDeleteJobs(), 0);
}

TEST_F(DeleteJobsTest, FolderThatIsALinkIsNotCleared)
{
    const fs::path outside = m_root / "outside";
    WriteFile(outside / "precious.bin");
    fs::create_directory_symlink(outside, m_root / "link");

    // The path handed to the job is itself a directory link; both the link and the folder it
    // points to must be left as they were.
    StartDeleteJob((m_root / "link").c_str(), nullptr, TRUE, FALSE, FALSE, 0, nullptr, 0, nullptr);

    EXPECT_TRUE(fs::exists(outside / "precious.bin"));
    EXPECT_TRUE(fs::is_symlink(m_root / "link"));
}

TEST_F(DeleteJobsTest, ExcludedNamesAreSparedAtAnyDepthIgnoringCase)
{
    const fs::path folder = m_root / "folder";
    WriteFile(folder / "a.txt");
    WriteFile(folder / "b.txt");
    WriteFile(folder / "Sub" / "x.txt");
    WriteFile(folder / "Other" / "A.txt");
    WriteFile(folder / "Other" / "c.txt");

    // Exclusions are separated by semicolons and matched by name at any depth, ignoring case.
    // A.TXT spares a.txt and Other/A.txt, and sub spares the Sub folder with its x.txt. The empty
    // item between the two semicolons spares nothing extra, because b.txt and Other/c.txt are
    // still deleted.
    StartDeleteJob(folder.c_str(), nullptr, TRUE, FALSE, FALSE, 0, nullptr, 0, "A.TXT;;sub");

    // The folder stays because the spared names are still in it.
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"Other", "Sub", "a.txt"}));
    EXPECT_EQ(Names(folder / "Sub"), (std::vector<std::string>{"x.txt"}));
    EXPECT_EQ(Names(folder / "Other"), (std::vector<std::string>{"A.txt"}));
}

TEST_F(DeleteJobsTest, ThreadedFilesOnlyJobKeepsFoldersAndHandsBackItsThread)
{
    const fs::path folder = m_root / "folder";
    WriteFile(folder / "one.bin");
    WriteFile(folder / "two.bin");
    WriteFile(folder / "Sub" / "three.bin");

    HANDLE threadHandle = nullptr;
    // With the third flag FALSE and the fourth TRUE, the job removes the top-level files only:
    // Sub, its file and the folder itself stay. The fifth flag TRUE runs the job on its own
    // thread, whose handle comes back to the caller.
    StartDeleteJob(folder.c_str(), nullptr, FALSE, TRUE, TRUE, THREAD_PRIORITY_BELOW_NORMAL, &threadHandle, 0,
                   nullptr);
    ASSERT_NE(threadHandle, nullptr);
    ASSERT_EQ(WaitForSingleObject(threadHandle, kGenerousWaitMs), WAIT_OBJECT_0);
    CloseHandle(threadHandle);

    EXPECT_EQ(Names(folder), (std::vector<std::string>{"Sub"}));
    EXPECT_TRUE(fs::exists(folder / "Sub" / "three.bin"));
    EXPECT_EQ(delete_jobs_detail::CountDeleteJobs(), 0);
}

TEST_F(DeleteJobsTest, RefusedPathsDeleteNothing)
{
    WriteFile(m_root / "file.bin");
    // A null path, an empty path, a single-backslash path and a double-backslash server path are
    // each refused. A thread handle that comes back anyway is still waited for and closed, so no
    // job outlives the loop.
    for (const char* path : {static_cast<const char*>(nullptr), "", "\\server\\share", "\\\\server\\share"}) {
        HANDLE threadHandle = reinterpret_cast<HANDLE>(1);
        StartDeleteJob(path, nullptr, TRUE, FALSE, TRUE, 0, &threadHandle, 0, nullptr);
        if (threadHandle != nullptr) {
            EXPECT_EQ(WaitForSingleObject(threadHandle, kGenerousWaitMs), WAIT_OBJECT_0);
            CloseHandle(threadHandle);
        }
    }
    // A path that does not exist deletes nothing and leaves no job behind in the table.
    StartDeleteJob((m_root / "missing").c_str(), nullptr, TRUE, FALSE, FALSE, 0, nullptr, 0, nullptr);
    EXPECT_TRUE(fs::exists(m_root / "file.bin"));
    EXPECT_EQ(delete_jobs_detail::CountDeleteJobs(), 0);
}

TEST_F(DeleteJobsTest, CancelStopsThreadedJobsButNotJobsRunAtOnce)
{
    // Manual-reset event created already signalled, so each job sees cancellation from its first
    // check.
    HANDLE cancel = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(cancel, nullptr);
    WriteFile(m_root / "threaded" / "file.bin");
    WriteFile(m_root / "at-once" / "file.bin");

    HANDLE threadHandle = nullptr;
    // The threaded job sees the set event and stops before deleting its file.
    StartDeleteJob((m_root / "threaded").c_str(), cancel, TRUE, FALSE, TRUE, 0, &threadHandle, 0, nullptr);
    ASSERT_NE(threadHandle, nullptr);
    ASSERT_EQ(WaitForSingleObject(threadHandle, kGenerousWaitMs), WAIT_OBJECT_0);
    CloseHandle(threadHandle);
    // The job run at once with the same set event still deletes its whole folder.
    StartDeleteJob((m_root / "at-once").c_str(), cancel, TRUE, FALSE, FALSE, 0, nullptr, 0, nullptr);

    EXPECT_TRUE(fs::exists(m_root / "threaded" / "file.bin"));
    EXPECT_FALSE(fs::exists(m_root / "at-once"));
    // The job worked on a duplicate: the caller's handle is still open.
    EXPECT_EQ(WaitForSingleObject(cancel, 0), WAIT_OBJECT_0);
    CloseHandle(cancel);
}

// Throttle pauses seen by the replaced wait.
std::mutex g_pauseMutex;
std::vector<DWORD> g_pauses;
// Manual-reset event set by AnnounceThenWait, so the test knows the job is inside a throttle
// pause.
HANDLE g_pauseReached = nullptr;

// Records the pause and returns WAIT_TIMEOUT at once without sleeping, so the job goes on as if
// the pause had run out and the test stays fast.
DWORD RecordPause(HANDLE, DWORD milliseconds)
{
    std::lock_guard<std::mutex> guard(g_pauseMutex);
    g_pauses.push_back(milliseconds);
    return WAIT_TIMEOUT;
}

// Records the pause and signals g_pauseReached. It then blocks on the job's cancel event for up to
// the whole pause, so cancelling ends the pause early.
DWORD AnnounceThenWait(HANDLE cancelEvent, DWORD milliseconds)
{
    {
        std::lock_guard<std::mutex> guard(g_pauseMutex);
        g_pauses.push_back(milliseconds);
    }
    SetEvent(g_pauseReached);
    return WaitForSingleObject(cancelEvent, milliseconds);
}

TEST_F(DeleteJobsTest, ThrottleKeepsTheAverageRateEverySixteenFiles)
{
    const fs::path folder = m_root / "folder";
    // 40 files of 1,000 bytes each. A pause comes after every 16 files, so only the 16th and 32nd
    // files trigger one.
    for (int i = 0; i < 40; ++i) {
        WriteFile(folder / ("f" + std::to_string(i) + ".bin"), 1000);
    }
    g_pauses.clear();
    delete_jobs_detail::SetThrottleWaitFunction(&RecordPause);

    // The eighth argument, 1, is the throttle rate used in the worked numbers below.
    StartDeleteJob(folder.c_str(), nullptr, TRUE, FALSE, FALSE, 0, nullptr, 1, nullptr);

    EXPECT_FALSE(fs::exists(folder));
    // 16,000 and 32,000 bytes at 1 byte per millisecond, less the time the job has run.
    ASSERT_EQ(g_pauses.size(), 2u);
    EXPECT_LE(g_pauses[0], 16000u);
    // The lower bound leaves up to 10 seconds for the job's own running time before the first
    // pause. The pauses are never slept, so the second one stays close to 32,000.
    EXPECT_GT(g_pauses[0], 6000u);
    EXPECT_LE(g_pauses[1], 32000u);
    EXPECT_GT(g_pauses[1], 22000u);
}

TEST_F(DeleteJobsTest, CancelCutsAThrottlePauseShort)
{
    const fs::path folder = m_root / "folder";
    for (int i = 0; i < 40; ++i) {
        WriteFile(folder / ("f" + std::to_string(i) + ".bin"), 1000);
    }
    g_pauses.clear();
    g_pauseReached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    delete_jobs_detail::SetThrottleWaitFunction(&AnnounceThenWait);

    HANDLE threadHandle = nullptr;
    // Run on its own thread, so the test thread is free to cancel while the job blocks in
    // AnnounceThenWait.
    StartDeleteJob(folder.c_str(), nullptr, TRUE, FALSE, TRUE, THREAD_PRIORITY_BELOW_NORMAL, &threadHandle, 1,
                   nullptr);
    ASSERT_NE(threadHandle, nullptr);
    ASSERT_EQ(WaitForSingleObject(g_pauseReached, kGenerousWaitMs), WAIT_OBJECT_0);
    // The job is blocked in its first pause, after deleting 16 files. Cancelling signals the event
    // that AnnounceThenWait waits on, which ends the pause at once.
    CancelAllDeleteJobs();

    // CancelAllDeleteJobs returned once the job had signalled that it is done.
    EXPECT_EQ(WaitForSingleObject(threadHandle, kGenerousWaitMs), WAIT_OBJECT_0);
    CloseHandle(threadHandle);
    CloseHandle(g_pauseReached);
    g_pauseReached = nullptr;
    // 40 files less the 16 deleted before the pause leaves 24, and no second pause is reached.
    EXPECT_EQ(CountEntries(folder), 24u);
    EXPECT_EQ(g_pauses.size(), 1u);
    EXPECT_EQ(delete_jobs_detail::CountDeleteJobs(), 0);
}

TEST_F(DeleteJobsTest, FullTableDropsTheRequestAndSlotsComeBack)
{
    WriteFile(m_root / "late" / "file.bin");
    std::vector<HANDLE> threads;
    {
        // Finished jobs cannot leave the table while the lock is held here.
        CScopedLock hold(delete_jobs_detail::JobTableLock());
        for (int i = 0; i < kDeleteJobSlotCount; ++i) {
            HANDLE threadHandle = nullptr;
            // Every threaded job targets a folder that does not exist, so it finishes quickly. It
            // still holds its slot until the lock below is released.
            StartDeleteJob((m_root / "absent").c_str(), nullptr, TRUE, FALSE, TRUE, 0, &threadHandle, 0,
                           nullptr);
            ASSERT_NE(threadHandle, nullptr) << i;
            threads.push_back(threadHandle);
        }
        EXPECT_EQ(delete_jobs_detail::CountDeleteJobs(), kDeleteJobSlotCount);
        HANDLE lateHandle = reinterpret_cast<HANDLE>(1);
        // With every slot taken, this job run at once is dropped: its handle comes back nullptr
        // and its folder is untouched.
        StartDeleteJob((m_root / "late").c_str(), nullptr, TRUE, FALSE, FALSE, 0, &lateHandle, 0, nullptr);
        EXPECT_EQ(lateHandle, nullptr);
        EXPECT_TRUE(fs::exists(m_root / "late" / "file.bin"));
    }
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, kGenerousWaitMs), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    EXPECT_EQ(delete_jobs_detail::CountDeleteJobs(), 0);
    // Once the threads have finished and their slots are free, the same request deletes the
    // folder.
    StartDeleteJob((m_root / "late").c_str(), nullptr, TRUE, FALSE, FALSE, 0, nullptr, 0, nullptr);
    EXPECT_FALSE(fs::exists(m_root / "late"));
}

TEST_F(DeleteJobsTest, WaitForDeleteJobsReturnsOnceEveryJobIsDone)
{
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 20; ++i) {
            WriteFile(m_root / ("job" + std::to_string(j)) / ("f" + std::to_string(i) + ".bin"));
        }
        // No handle is requested, so WaitForDeleteJobs is the only way this test learns that the
        // four threaded jobs have ended.
        StartDeleteJob((m_root / ("job" + std::to_string(j))).c_str(), nullptr, TRUE, FALSE, TRUE,
                       THREAD_PRIORITY_BELOW_NORMAL, nullptr, 0, nullptr);
    }
    WaitForDeleteJobs();
    for (int j = 0; j < 4; ++j) {
        EXPECT_FALSE(fs::exists(m_root / ("job" + std::to_string(j)))) << j;
    }
}

} // namespace
