// Opening footage on a recorder as the player does (type detection, then the reader's open with its
// index loaded from the frame records): the requests it makes and the connections it needs.
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "link/vfs_remote.h"
#include "platform/win32/last_error.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/qt_app.h"
#include "tests/support/read_ahead_clock.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

namespace {

using reelo::test::RecorderFileServer;

class VfsRemoteOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        m_folder = reelo::test::FreshScratchSubfolder("RemoteOpen");
        reelo::test::FootageFixtureOptions options;
        options.frameCount = 50;
        options.frameRate = 25.0;
        options.keyInterval = 25;
        options.opaquePayloadSize = 8000;
        m_clip = reelo::test::MakeMlhfFootage(m_folder + "/CLIP.MJP", options);
        ASSERT_TRUE(m_clip.ok);
        m_server = std::make_unique<RecorderFileServer>(m_folder);
        ASSERT_TRUE(m_server->Start());
        vfs_remote::ClearReachableHosts();
    }

    void TearDown() override { m_server->Stop(); }

    // Detects the type, opens the reader and waits for its whole index; the source stays open.
    std::unique_ptr<CVideoSource> OpenClip(const std::string& path)
    {
        CKeptFootageFile detected;
        const int type = DetectFootageFileType(path.c_str(), nullptr, &detected);
        EXPECT_EQ(type, kFootageTypeMlhf);
        std::unique_ptr<CVideoSource> source(CreateFootageReader(type));
        if (!source) {
            return nullptr;
        }
        source->SetNoWindowMode(TRUE);
        source->TakeOverOpenFile(std::move(detected));
        if (!source->Open(path.c_str())) {
            ADD_FAILURE() << "open " << path;
            return nullptr;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (source->IsIndexLoading() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        const CVideoIndex* index = source->GetVideoIndex(0);
        EXPECT_TRUE(index != nullptr && index->GetCount() == static_cast<LONG>(m_clip.frames.size()));
        return source;
    }

    std::string m_folder;
    reelo::test::FootageFixture m_clip;
    std::unique_ptr<RecorderFileServer> m_server;
};

// Waits (generously) until the server holds no file open: a close is sent without waiting for
// its reply, so the server may take it a moment after the client moved on.
bool ServerHoldsNoFile(RecorderFileServer& server)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.OpenHandleCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    return server.OpenHandleCount() == 0;
}

// The requests of an open are counted, not timed: the type detection opens the file (CreateFile,
// GetFileSizeEx) and its first read brings the whole clip (it is under 1 MiB), one byte more asked
// for than the file holds, so that the short answer shows where the file ends. The reader's open
// takes the detection's handle over: its header, its index (up to the end of the file, which the
// short block answers for a moment) and playback read from that block. The close at the end goes
// out without waiting for its reply. All of it goes over one connection, which the handle leaves
// for the next. The read-ahead's clock stands still, so that a slow open counts as a quick one.
TEST_F(VfsRemoteOpenTest, OpeningAClipTakesFewRequests)
{
    OpenClip(m_clip.path); // what a process sets up once is set up before the open that counts
    reelo::test::ManualReadAheadClock clock; // the end stays held however long the open takes
    std::unique_ptr<CVideoSource> source = OpenClip(m_server->PathPrefix() + "CLIP.MJP");
    ASSERT_TRUE(source);
    auto listed = [this](size_t* reads) {
        std::string list;
        *reads = 0;
        for (const std::string& function : m_server->Functions()) {
            list += function + " ";
            *reads += function.rfind("Read", 0) == 0 ? 1 : 0;
        }
        return list;
    };
    size_t reads = 0;
    std::string list = listed(&reads);
    EXPECT_LE(m_server->Functions().size(), 3u) << list;
    EXPECT_LE(reads, 1u) << list;
    EXPECT_EQ(m_server->OpenHandleCount(), 1u) << "one handle kept for playback";

    source.reset();
    EXPECT_TRUE(ServerHoldsNoFile(*m_server));
    list = listed(&reads);
    EXPECT_LE(m_server->Functions().size(), 4u) << list;
    EXPECT_EQ(m_server->ConnectionCount(), 1);

    // The connection left with a close's reply still to come serves the next open as well.
    source = OpenClip(m_server->PathPrefix() + "CLIP.MJP");
    ASSERT_TRUE(source);
    source.reset();
    EXPECT_TRUE(ServerHoldsNoFile(*m_server));
    EXPECT_EQ(m_server->ConnectionCount(), 1);
}

// What an open of a file comes to: detection, then the reader's open and its index.
struct OpenOutcome {
    int type = -1;
    DWORD detectError = 0;
    BOOL opened = FALSE;
    DWORD openError = 0;
    LONG frames = -1;

    bool operator==(const OpenOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const OpenOutcome& o)
{
    return out << "type " << o.type << " (error " << o.detectError << "), opened " << o.opened << " (error "
               << o.openError << "), frames " << o.frames;
}

// handOver: the detection's file is handed to the reader's open (as the player does) rather than
// closed.
OpenOutcome OpenAndClose(const std::string& path, bool handOver)
{
    OpenOutcome outcome;
    CKeptFootageFile detected;
    outcome.type = DetectFootageFileType(path.c_str(), nullptr, handOver ? &detected : nullptr);
    outcome.detectError = GetLastError();
    std::unique_ptr<CVideoSource> source(CreateFootageReader(outcome.type));
    if (!source) {
        return outcome;
    }
    source->SetNoWindowMode(TRUE);
    source->TakeOverOpenFile(std::move(detected));
    outcome.opened = source->Open(path.c_str());
    outcome.openError = outcome.opened ? 0 : GetLastError();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (source->IsIndexLoading() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    const CVideoIndex* index = source->GetVideoIndex(0);
    outcome.frames = outcome.opened && index != nullptr ? index->GetCount() : -1;
    return outcome;
}

size_t OpenDescriptorCount()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files that do not open whole open the same over the link as locally, and leave no file open on
// either side: the handle the open's steps share is closed on every way out.
TEST_F(VfsRemoteOpenTest, DamagedFilesOpenAsLocallyAndLeaveNothingOpen)
{
    const std::string clip = ReadBytes(m_clip.path);
    ASSERT_GT(clip.size(), 1000u);
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
    };
    const Case cases[] = {
        {"NOTFOOTAGE.MJP", std::string(300, 'x'), false},
        // The magic, then a header cut short.
        {"HEADERCUT.MJP", clip.substr(0, 60), false},
        // The records end inside the 21st frame.
        {"CUTINDEX.MJP", clip.substr(0, clip.size() * 21 / 50), true},
    };
    reelo::test::ModalRecorder modals; // the warnings a damaged header brings
    for (const Case& c : cases) {
        WriteBytes(m_folder + "/" + c.name, c.bytes);
        OpenAndClose(m_folder + "/" + c.name, false); // whatever the window layer opens once is open
    }
    for (const bool handOver : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (handOver ? " handed over" : ""));
            const size_t descriptors = OpenDescriptorCount();
            modals.clear();
            const OpenOutcome local = OpenAndClose(m_folder + "/" + c.name, handOver);
            const size_t localBoxes = modals.Boxes().size();
            EXPECT_EQ(OpenDescriptorCount(), descriptors);
            modals.clear();
            const OpenOutcome remote = OpenAndClose(m_server->PathPrefix() + c.name, handOver);
            EXPECT_TRUE(ServerHoldsNoFile(*m_server));
            EXPECT_EQ(remote, local);
            EXPECT_EQ(modals.Boxes().size(), localBoxes);
            EXPECT_EQ(local.opened != FALSE, c.opens) << local;
            if (c.opens) {
                EXPECT_GT(local.frames, 0);
                EXPECT_LT(local.frames, static_cast<LONG>(m_clip.frames.size()));
            }
        }
    }
}

// A file handed over for one path and an open of another: the other file opens (on its own
// handle), and the handed-over one is closed rather than left open on the recorder.
TEST_F(VfsRemoteOpenTest, AFileHandedOverForAnotherPathIsClosed)
{
    ASSERT_TRUE(std::filesystem::copy_file(m_clip.path, m_folder + "/OTHER.MJP"));
    CKeptFootageFile detected;
    ASSERT_EQ(DetectFootageFileType((m_server->PathPrefix() + "OTHER.MJP").c_str(), nullptr, &detected),
              kFootageTypeMlhf);
    ASSERT_TRUE(detected.IsOpen());
    std::unique_ptr<CVideoSource> source(CreateFootageReader(kFootageTypeMlhf));
    ASSERT_TRUE(source);
    source->SetNoWindowMode(TRUE);
    source->TakeOverOpenFile(std::move(detected));
    EXPECT_FALSE(detected.IsOpen());
    ASSERT_TRUE(source->Open((m_server->PathPrefix() + "CLIP.MJP").c_str()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (source->IsIndexLoading() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    const CVideoIndex* index = source->GetVideoIndex(0);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->GetCount(), static_cast<LONG>(m_clip.frames.size()));
    EXPECT_EQ(m_server->OpenHandleCount(), 1u) << "only the clip's handle, kept for playback";
    source.reset();
    EXPECT_TRUE(ServerHoldsNoFile(*m_server));
}

} // namespace
