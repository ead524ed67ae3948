// Opening footage on a recorder as the player does (type detection, then the reader's open with its
// index loaded from the frame records): the requests it makes and the connections it needs.
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "link/vfs_remote.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/qt_app.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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
        const int type = DetectFootageFileType(path.c_str());
        EXPECT_EQ(type, kFootageTypeMlhf);
        std::unique_ptr<CVideoSource> source(CreateFootageReader(type));
        if (!source) {
            return nullptr;
        }
        source->SetNoWindowMode(TRUE);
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

// The requests of an open are counted, not timed: the type detection, the reader's header checks
// and its index loader each open the file (CreateFile, GetFileSizeEx, their reads, CloseHandle) and
// the file stays open for playback. The reads of the frame records are answered from read-ahead
// blocks; the reads at the file's end go to the server (it may have grown). All of it goes over one
// connection, which each handle leaves for the next.
TEST_F(VfsRemoteOpenTest, OpeningAClipTakesFewRequests)
{
    std::unique_ptr<CVideoSource> source = OpenClip(m_server->PathPrefix() + "CLIP.MJP");
    ASSERT_TRUE(source);
    const std::vector<std::string> functions = m_server->Functions();
    std::string list;
    size_t reads = 0;
    for (const std::string& function : functions) {
        list += function + " ";
        reads += function.rfind("Read", 0) == 0 ? 1 : 0;
    }
    for (const std::string& r : m_server->Requests()) {
        list += "\n" + r;
    }
    EXPECT_LE(functions.size(), 0u) << list;
    EXPECT_LE(reads, 8u) << list;
    EXPECT_EQ(m_server->ConnectionCount(), 1);
}

} // namespace
