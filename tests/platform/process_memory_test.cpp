// Child processes, reserved address space and atomic file replacement.
#include "platform/win32/atomic_file.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/virtual_memory.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts a program with CreateProcessA, waits up to 30 seconds for it, and returns its exit code,
// or 0xFFFFFFFF when the process cannot be created. The command line is taken by value because
// CreateProcessA needs a writable buffer.
DWORD RunToEnd(const char* application, std::string commandLine)
{
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(application, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        nullptr, &info)) {
        return 0xFFFFFFFFu;
    }
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hProcess);
    return code;
}

TEST(ProcessTest, WaitsForTheChildAndReportsItsExitCode)
{
    // With an application path, the first token of the command line is the program name, as in "sh
    // -c ...". With a null application, the program is taken from the command line, as "/bin/true"
    // shows.
    EXPECT_EQ(RunToEnd("/bin/sh", "sh -c \"exit 7\""), 7u);
    EXPECT_EQ(RunToEnd(nullptr, "/bin/true"), 0u);
    EXPECT_EQ(RunToEnd("/bin/false", ""), 1u);
    // Killed by a signal: 128 + the signal number.
    EXPECT_EQ(RunToEnd("/bin/sh", "sh -c \"kill -9 $$\""), 128u + 9u);
}

TEST(ProcessTest, ArgumentsAreSplitByTheWindowsRulesAndNeverReachAShell)
{
    const std::string folder = reelo::test::ScratchPath("process-args");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string victim = folder + "/victim";
    std::ofstream(victim) << "keep";
    // A shell would run the second command; split directly, ";" and "&&" are plain arguments, and
    // touch makes files of those names (in the test's folder, where env starts it).
    EXPECT_EQ(RunToEnd("/usr/bin/env",
                       "env -C \"" + folder + "\" touch \"with space\" a;rm " + victim + " && touch b"),
              0u);
    // env -C runs touch in the test folder, and touch gets "with space", "a;rm", the victim's
    // path, "&&", "touch" and "b" as separate arguments. Every one of these plain names must exist
    // there as a file afterwards.
    for (const char* name : {"with space", "a;rm", "&&", "touch", "b"}) {
        EXPECT_EQ(access((folder + "/" + name).c_str(), F_OK), 0) << name;
    }
    // touch only updates the victim's timestamps, so its contents must still read "keep".
    EXPECT_EQ(ReadWholeFile(victim), "keep");

    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    // Runs of spaces and tabs separate arguments, and double quotes group text. An even run of
    // backslashes before a quote halves and the quote still opens or closes. An odd run leaves a
    // literal quote. Backslashes not before a quote stay literal. A doubled quote inside quotes
    // gives one quote. An empty line gives no arguments.
    const Case cases[] = {
        {"a  b\tc", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\b", {"a\\b"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::win32::SplitCommandLine(c.line), c.arguments) << c.line;
    }
}

TEST(ProcessTest, MissingProgramFailsWithItsReason)
{
    PROCESS_INFORMATION info{};
    std::string line = "x";
    const std::string missing = reelo::test::ScratchPath("no-such-program");
    // A missing program fails with ERROR_FILE_NOT_FOUND. A null application together with a null
    // command line also fails, and so does GetExitCodeProcess on a null handle.
    EXPECT_FALSE(CreateProcessA(missing.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                nullptr, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(
        CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
}

TEST(VirtualMemoryTest, ReserveCommitDecommitRelease)
{
    // Offsets below are in whole pages of this size, so the checks hold whatever the system's page
    // size is.
    const SIZE_T page = platform::win32::VirtualPageSize();
    BYTE* base = static_cast<BYTE*>(VirtualAlloc(nullptr, 64 * page, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base, nullptr);
    // Commit a range that starts and ends inside pages: the whole pages are committed.
    BYTE* committed = static_cast<BYTE*>(VirtualAlloc(base + page + 10, page, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_EQ(committed, base + page);
    std::memset(committed, 0xAB, 2 * page);
    EXPECT_EQ(committed[2 * page - 1], 0xAB);
    // Decommitted pages come back zero when committed again.
    ASSERT_TRUE(VirtualFree(committed, 2 * page, MEM_DECOMMIT));
    // Committing again at the same address returns that address, and the pages read back as zero.
    ASSERT_EQ(VirtualAlloc(committed, 2 * page, MEM_COMMIT, PAGE_READWRITE), committed);
    EXPECT_EQ(committed[0], 0);
    EXPECT_EQ(committed[2 * page - 1], 0);

    // Outside the reservation, or a size with release: refused.
    EXPECT_EQ(VirtualAlloc(base + 63 * page, 2 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    // A release needs size 0 and the reservation's base address. After one successful release,
    // releasing the same base again fails.
    EXPECT_FALSE(VirtualFree(base, page, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(base + page, 0, MEM_RELEASE));
    ASSERT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));

    // A 100-byte reserve-and-commit is rounded up to a whole page, so writing the page's last byte
    // is valid.
    BYTE* both = static_cast<BYTE*>(VirtualAlloc(nullptr, 100, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(both, nullptr);
    both[page - 1] = 1;
    EXPECT_TRUE(VirtualFree(both, 0, MEM_RELEASE));
    // A reservation of zero bytes is refused.
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_RESERVE, PAGE_NOACCESS), nullptr);
}

TEST(AtomicFileTest, ReplacesWholeAndLeavesNothingBehind)
{
    const std::string folder = reelo::test::ScratchPath("atomic");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/file.bin";
    ASSERT_EQ(platform::win32::ReplaceFileAtomically(path, "first", 5), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(ReadWholeFile(path), "first");
    // `kept` receives a descriptor of the new file. Its 7-byte size and 0600 mode are checked
    // through it, and the caller must close it.
    int kept = -1;
    ASSERT_EQ(platform::win32::ReplaceFileAtomically(path, "second!", 7, &kept),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_GE(kept, 0);
    struct stat st {};
    ASSERT_EQ(fstat(kept, &st), 0);
    EXPECT_EQ(st.st_size, 7);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(kept);
    EXPECT_EQ(ReadWholeFile(path), "second!");

    // A target that cannot be replaced (a folder in its place) keeps what it was, with no leftovers.
    const std::string blocked = folder + "/blocked";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    // A folder sits where the file should be, so the replacement fails and the folder is still a
    // directory afterwards.
    EXPECT_NE(platform::win32::ReplaceFileAtomically(blocked, "x", 1), static_cast<DWORD>(ERROR_SUCCESS));
    struct stat folderStat {};
    ASSERT_EQ(stat(blocked.c_str(), &folderStat), 0);
    EXPECT_TRUE(S_ISDIR(folderStat.st_mode));
    // No temporary file is left in the folder.
    std::vector<std::string> names;
    // Listing the folder after the failure shows only the two expected names, so no temporary file
    // was left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked", "file.bin"}));
    EXPECT_NE(platform::win32::ReplaceFileAtomically(folder + "/missing-folder/x", "x", 1),
              static_cast<DWORD>(ERROR_SUCCESS));
}

} // namespace
