// The read-ahead of remote files opened for reading only: every read and seek answers as the same
// calls on the local file do, with fewer requests; bytes past what the server returned (a file that
// grows, the end of the file) are asked for again; a block cut off on the way is not used; a change
// made through another handle is seen.
#include "link/vfs.h"

#include "link/vfs_remote.h"
#include "platform/win32/last_error.h"
#include "tests/support/read_ahead_clock.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::RecorderFileServer;

CVFSHandle* const kNoReadAheadHandle = reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);

std::string ReadAheadFileBytes(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 151 + (i >> 8) * 7 + 3) & 0xff);
    }
    return bytes;
}

LARGE_INTEGER ReadAheadDistance(LONGLONG value)
{
    LARGE_INTEGER result;
    result.QuadPart = value;
    return result;
}

class VfsReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = reelo::test::FreshScratchSubfolder("ReadAheadFiles");
        m_server = std::make_unique<RecorderFileServer>(m_root);
        ASSERT_TRUE(m_server->Start());
        vfs_remote::ClearReachableHosts();
    }

    void TearDown() override { m_server->Stop(); }

    void WriteFileBytes(const std::string& name, const std::string& bytes, bool append = false) const
    {
        std::ofstream out(m_root + "/" + name, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string Remote(const std::string& name) const { return m_server->PathPrefix() + name; }
    std::string Local(const std::string& name) const { return m_root + "/" + name; }

    static CVFSHandle* OpenForReading(const std::string& path)
    {
        return CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // ReadFileEx from the start of the file into the buffer.
    static BOOL ReadAt(CVFSHandle* file, LONGLONG at, std::string& buffer, DWORD count, DWORD* read)
    {
        return ReadFileEx(file, ReadAheadDistance(at), nullptr, FILE_BEGIN, buffer.data(), count, read,
                          nullptr);
    }

    size_t ReadRequestCount()
    {
        size_t count = 0;
        for (const std::string& function : m_server->Functions()) {
            count += function.rfind("Read", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    std::string m_root;
    std::unique_ptr<RecorderFileServer> m_server;
};

// What one call returned: its result, the count or pointer, and the bytes read.
struct CallOutcome {
    BOOL result = FALSE;
    LONGLONG number = -1;
    LONGLONG pointer = -1;
    std::string bytes;

    bool operator==(const CallOutcome& other) const
    {
        return result == other.result && number == other.number && pointer == other.pointer &&
               bytes == other.bytes;
    }
};

std::ostream& operator<<(std::ostream& out, const CallOutcome& outcome)
{
    return out << "{result " << outcome.result << ", number " << outcome.number << ", pointer "
               << outcome.pointer << ", " << outcome.bytes.size() << " bytes}";
}

// One call of a random mix of reads and seeks, the same on both handles.
struct Step {
    int kind; // 0 ReadFileEx from the start, 1 ReadFile, 2 ReadFileEx from the current position,
              // 3 seek from the start, 4 seek from the current position, 5 seek from the end
    LONGLONG distance;
    DWORD count;
};

CallOutcome RunStep(CVFSHandle* file, const Step& step)
{
    CallOutcome outcome;
    std::string buffer(step.count, '\0');
    DWORD read = 0;
    LARGE_INTEGER pointer{};
    switch (step.kind) {
    case 0:
    case 2:
        outcome.result =
            ReadFileEx(file, ReadAheadDistance(step.distance), &pointer,
                       step.kind == 0 ? FILE_BEGIN : FILE_CURRENT, buffer.data(), step.count, &read, nullptr);
        outcome.pointer = pointer.QuadPart;
        break;
    case 1:
        outcome.result = ReadFile(file, buffer.data(), step.count, &read, nullptr);
        break;
    default:
        outcome.result =
            SetFilePointerEx(file, ReadAheadDistance(step.distance), &pointer,
                             step.kind == 3 ? FILE_BEGIN : (step.kind == 4 ? FILE_CURRENT : FILE_END));
        outcome.pointer = outcome.result ? pointer.QuadPart : -1;
        return outcome;
    }
    outcome.number = read;
    outcome.bytes.assign(buffer.data(), outcome.result ? read : 0);
    return outcome;
}

// Random reads and seeks at every kind of offset (block edges, the end of the file, beyond it) and
// of every size (from one byte to more than a block), from the start, the current position and the
// end, answer on a recorder's file exactly as on the local file, with fewer read requests.
TEST_F(VfsReadAheadTest, ReadsAndSeeksAnswerAsTheLocalFileDoes)
{
    constexpr size_t kSize = 300000;
    WriteFileBytes("clip.bin", ReadAheadFileBytes(kSize));
    CVFSHandle* remote = OpenForReading(Remote("clip.bin"));
    CVFSHandle* local = OpenForReading(Local("clip.bin"));
    ASSERT_NE(remote, kNoReadAheadHandle);
    ASSERT_NE(local, kNoReadAheadHandle);

    const LONGLONG edges[] = {0, 1, 65535, 65536, 65537, 131072, 196608, 299999, 300000, 300001, 400000};
    const DWORD sizes[] = {1, 4, 100, 8192, 65535, 65536, 70000, 300000};
    std::mt19937 random(12345);
    size_t reads = 0;
    for (int steps = 0; steps < 3000; ++steps) {
        Step step{};
        step.kind = static_cast<int>(random() % 6);
        const LONGLONG edge = edges[random() % std::size(edges)];
        const LONGLONG near = static_cast<LONGLONG>(random() % 9) - 4;
        switch (step.kind) {
        case 0:
        case 3:
            step.distance = std::max<LONGLONG>(0, random() % 2 == 0 ? edge + near : random() % (kSize + 10));
            break;
        case 2:
        case 4:
            step.distance = static_cast<LONGLONG>(random() % 20001) - 10000;
            break;
        case 5:
            step.distance = -static_cast<LONGLONG>(random() % 70000);
            break;
        default:
            break;
        }
        step.count = random() % 3 == 0 ? sizes[random() % std::size(sizes)] : 1 + random() % 9000;
        reads += step.kind <= 2 ? 1 : 0;
        const CallOutcome fromLocal = RunStep(local, step);
        const CallOutcome fromRemote = RunStep(remote, step);
        ASSERT_EQ(fromRemote, fromLocal) << "step " << steps << " kind " << step.kind << " distance "
                                         << step.distance << " count " << step.count;
    }
    // Random offsets over the whole file (and beyond its end) still find their bytes in a block
    // often; reading on from a block's bytes always does.
    EXPECT_LT(ReadRequestCount(), reads * 2 / 3);
    EXPECT_TRUE(CloseHandle(remote));
    EXPECT_TRUE(CloseHandle(local));
}

// A recorder may still be appending. A block the server returned short shows where the file
// ended; for a moment reads at or across that end answer as the server did then. After that, or at
// once when the server reports a larger size, a read past the bytes the server returned asks the
// server again and gets what was added; bytes already returned stay.
TEST_F(VfsReadAheadTest, AFileThatGrowsIsReadToItsNewEnd)
{
    const std::string bytes = ReadAheadFileBytes(20000);
    for (const bool askSize : {false, true}) {
        SCOPED_TRACE(askSize ? "the size asked after the append" : "the moment left to pass");
        const std::string name = askSize ? "grow-sized.bin" : "grow.bin";
        WriteFileBytes(name, bytes.substr(0, 10000));
        CVFSHandle* file = OpenForReading(Remote(name));
        ASSERT_NE(file, kNoReadAheadHandle);

        reelo::test::ManualReadAheadClock clock;
        std::string buffer(4000, '\0');
        DWORD read = 0;
        ASSERT_TRUE(ReadAt(file, 8000, buffer, 4000, &read)); // the first block, returned short
        EXPECT_EQ(read, 2000u);
        EXPECT_EQ(buffer.substr(0, read), bytes.substr(8000, 2000));
        ASSERT_TRUE(ReadFile(file, buffer.data(), 4000, &read, nullptr)); // at the end
        EXPECT_EQ(read, 0u);

        WriteFileBytes(name, bytes.substr(10000), true);
        const size_t requests = m_server->Functions().size();
        DWORD atEnd = 1;
        DWORD across = 0;
        ASSERT_TRUE(ReadFile(file, buffer.data(), 4000, &atEnd, nullptr));
        ASSERT_TRUE(ReadAt(file, 9000, buffer, 4000, &across));
        // Answered as the server answered moments ago, without asking it.
        EXPECT_EQ(atEnd, 0u);
        EXPECT_EQ(across, 1000u);
        EXPECT_EQ(buffer.substr(0, across), bytes.substr(9000, 1000));
        EXPECT_EQ(m_server->Functions().size(), requests);
        clock.Advance(CVFSReadAhead::kEndHeldMs - 1);
        ASSERT_TRUE(ReadAt(file, 9000, buffer, 4000, &across));
        EXPECT_EQ(across, 1000u); // the last moment of it
        EXPECT_EQ(m_server->Functions().size(), requests);

        if (askSize) {
            LARGE_INTEGER size{};
            ASSERT_TRUE(GetFileSizeEx(file, &size));
            EXPECT_EQ(size.QuadPart, 20000);
        } else {
            clock.Advance(1);
        }
        ASSERT_TRUE(ReadAt(file, 10000, buffer, 4000, &read)); // at the old end: the new bytes
        EXPECT_EQ(read, 4000u);
        EXPECT_EQ(buffer, bytes.substr(10000, 4000));
        ASSERT_TRUE(ReadAt(file, 9000, buffer, 4000, &read));
        EXPECT_EQ(read, 4000u); // across the old end
        EXPECT_EQ(buffer, bytes.substr(9000, 4000));
        LARGE_INTEGER size{};
        ASSERT_TRUE(GetFileSizeEx(file, &size));
        EXPECT_EQ(size.QuadPart, 20000);
        ASSERT_TRUE(ReadAt(file, 30000, buffer, 10, &read));
        EXPECT_EQ(read, 0u); // beyond the end
        EXPECT_TRUE(CloseHandle(file));
    }
}

// A block the server cuts off on the way fails its read, and nothing of it is used afterwards: the
// reads that follow go to the server (which is gone) and fail too.
TEST_F(VfsReadAheadTest, ABlockCutOffOnTheWayIsNotUsed)
{
    WriteFileBytes("cut.bin", ReadAheadFileBytes(200000));
    CVFSHandle* file = OpenForReading(Remote("cut.bin"));
    ASSERT_NE(file, kNoReadAheadHandle);
    std::string buffer(100, '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadAt(file, 0, buffer, 100, &read));
    m_server->SetStopAfterReadBytes(65536 + 1000); // the second block stops after 1000 bytes
    EXPECT_FALSE(ReadAt(file, 70000, buffer, 100, &read));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEHOSTUNREACH));
    EXPECT_EQ(read, 0u);
    for (const LONGLONG at : {70000LL, 70500LL, 10LL}) {
        EXPECT_FALSE(ReadAt(file, at, buffer, 100, &read)) << at;
        EXPECT_EQ(read, 0u);
    }
    CloseHandle(file);
}

// A write through another handle of this process is seen by a reader whose block covers it.
TEST_F(VfsReadAheadTest, AWriteThroughAnotherHandleIsSeen)
{
    WriteFileBytes("shared.bin", ReadAheadFileBytes(50000));
    CVFSHandle* reader = OpenForReading(Remote("shared.bin"));
    ASSERT_NE(reader, kNoReadAheadHandle);
    std::string buffer(8, '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadAt(reader, 1000, buffer, 8, &read));
    EXPECT_EQ(buffer, ReadAheadFileBytes(50000).substr(1000, 8));

    CVFSHandle* writer = CreateFile(Remote("shared.bin").c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, kNoReadAheadHandle);
    ASSERT_TRUE(SetFilePointerEx(writer, ReadAheadDistance(2000), nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, "CHANGED!", 8, &written, nullptr));
    ASSERT_TRUE(CloseHandle(writer));

    ASSERT_TRUE(ReadAt(reader, 2000, buffer, 8, &read));
    EXPECT_EQ(buffer, "CHANGED!");
    EXPECT_TRUE(CloseHandle(reader));
}

// Several threads reading one file through its handle get the right bytes, blocks coming and going.
TEST_F(VfsReadAheadTest, ThreadsSharingAHandleReadTheRightBytes)
{
    const std::string bytes = ReadAheadFileBytes(600000);
    WriteFileBytes("many.bin", bytes);
    CVFSHandle* file = OpenForReading(Remote("many.bin"));
    ASSERT_NE(file, kNoReadAheadHandle);
    constexpr int kThreads = 4;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t) + 1);
            for (int k = 0; k < 200; ++k) {
                const LONGLONG at = random() % 600000;
                const DWORD count = 1 + random() % 9000;
                std::string buffer(count, '\0');
                DWORD read = 0;
                const size_t expected = std::min<size_t>(count, 600000 - static_cast<size_t>(at));
                if (!ReadAt(file, at, buffer, count, &read) || read != expected ||
                    buffer.substr(0, read) != bytes.substr(static_cast<size_t>(at), read)) {
                    ++wrong[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    EXPECT_TRUE(CloseHandle(file));
}

} // namespace
