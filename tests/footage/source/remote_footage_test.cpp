// Footage on a recorder: a type 7 file served by the in-process recorder file server opens as a
// "||host:port\..." path and plays, seeks and verifies as the same file does locally; a byte changed
// on the way is found, and a server that goes away in the middle of a read ends in an error.
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/frame_chain_reader.h"
#include "footage/source/video_source.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/qt_app.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::FootageFixture;
using reelo::test::FootageFixtureOptions;
using reelo::test::RecorderFileServer;

struct OpenedFootage {
    std::unique_ptr<CVideoSource> source;
    CVideoIndex* index = nullptr;
};

OpenedFootage OpenFootage(const std::string& path)
{
    OpenedFootage opened;
    const int type = DetectFootageFileType(path.c_str());
    EXPECT_EQ(type, kFootageTypeMlhf) << path;
    opened.source.reset(CreateFootageReader(type));
    if (!opened.source) {
        return opened;
    }
    opened.source->SetNoWindowMode(TRUE);
    if (!opened.source->Open(path.c_str())) {
        ADD_FAILURE() << "open " << path;
        opened.source.reset();
        return opened;
    }
    opened.index = opened.source->GetVideoIndex(0);
    return opened;
}

// The bytes playback reads for every frame, in order, and for a jump to the middle frame.
std::vector<std::vector<BYTE>> PlayAndSeek(OpenedFootage& footage)
{
    std::vector<std::vector<BYTE>> frames;
    CFrameChainReader* chain = footage.source->GetFrameChainReader();
    LONG previous = CVideoSource::kNoFrameDecoded;
    const LONG count = footage.index->GetCount();
    for (LONG i = 0; i < count; ++i) {
        DWORD length = 0;
        const BYTE* bytes = chain->ReadFrame(i, previous, footage.index, footage.source->GetFileHandle(),
                                             &length, FALSE, nullptr);
        frames.emplace_back(bytes, bytes == nullptr ? bytes : bytes + length);
        previous = i;
    }
    DWORD length = 0;
    const BYTE* bytes = chain->ReadFrame(count / 2, CVideoSource::kNoFrameDecoded, footage.index,
                                         footage.source->GetFileHandle(), &length, FALSE, nullptr);
    frames.emplace_back(bytes, bytes == nullptr ? bytes : bytes + length);
    return frames;
}

class RemoteFootageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        m_folder = reelo::test::FreshScratchSubfolder("RemoteFootage");
        FootageFixtureOptions options;
        options.frameCount = 24;
        options.keyInterval = 8;
        options.opaquePayloadSize = 700;
        m_fixture = reelo::test::MakeMlhfFootage(m_folder + "/CAM01.MJP", options);
        ASSERT_TRUE(m_fixture.ok);
        m_server = std::make_unique<RecorderFileServer>(m_folder);
        ASSERT_TRUE(m_server->Start());
        m_remotePath = m_server->PathPrefix() + "CAM01.MJP";
    }

    void TearDown() override { m_server->Stop(); }

    // A clip too large for the file layer to hold whole after its open (over 1 MiB), so that
    // playback and verification read from the server; its remote path.
    std::string LargeClip()
    {
        FootageFixtureOptions options;
        options.frameCount = 24;
        options.keyInterval = 8;
        options.opaquePayloadSize = 60000;
        const FootageFixture large = reelo::test::MakeMlhfFootage(m_folder + "/LARGE.MJP", options);
        EXPECT_TRUE(large.ok);
        return m_server->PathPrefix() + "LARGE.MJP";
    }

    std::string m_folder;
    FootageFixture m_fixture;
    std::unique_ptr<RecorderFileServer> m_server;
    std::string m_remotePath;
};

TEST_F(RemoteFootageTest, PlaysSeeksAndVerifiesAsTheLocalFile)
{
    reelo::test::ModalRecorder boxes;
    OpenedFootage local = OpenFootage(m_fixture.path);
    OpenedFootage remote = OpenFootage(m_remotePath);
    ASSERT_TRUE(local.source && remote.source);
    ASSERT_EQ(remote.index->GetCount(), local.index->GetCount());
    ASSERT_EQ(remote.index->GetCount(), static_cast<LONG>(m_fixture.frames.size()));
    for (LONG i = 0; i < local.index->GetCount(); ++i) {
        EXPECT_EQ(remote.index->GetRecord(i)->m_llOffset, local.index->GetRecord(i)->m_llOffset);
        EXPECT_EQ(remote.index->GetRecord(i)->m_dwCheckSum, local.index->GetRecord(i)->m_dwCheckSum);
    }
    const std::vector<std::vector<BYTE>> localFrames = PlayAndSeek(local);
    const std::vector<std::vector<BYTE>> remoteFrames = PlayAndSeek(remote);
    ASSERT_EQ(remoteFrames.size(), localFrames.size());
    for (size_t i = 0; i < localFrames.size(); ++i) {
        EXPECT_FALSE(localFrames[i].empty()) << i;
        EXPECT_EQ(remoteFrames[i], localFrames[i]) << "frame " << i;
    }
    if (FileTypeHasFrameChecksums(kFootageTypeMlhf)) {
        std::vector<BYTE> buffer(CFrameChainReader::kMaxFrameLength / 64);
        for (LONG i = 0; i < remote.index->GetCount(); ++i) {
            EXPECT_EQ(
                remote.source->VerifyFrame(i, remote.index, buffer.data(), static_cast<DWORD>(buffer.size())),
                local.source->VerifyFrame(i, local.index, buffer.data(), static_cast<DWORD>(buffer.size())))
                << "frame " << i;
        }
    }
    // Everything went through the file server, on one connection per open file.
    std::set<std::string> functions;
    for (const std::string& function : m_server->Functions()) {
        functions.insert(function);
    }
    EXPECT_EQ(functions.count("CreateFile"), 1u);
    EXPECT_EQ(functions.count("ReadFileEx") + functions.count("ReadVornFrame") + functions.count("ReadFile") >
                  0,
              true);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(RemoteFootageTest, AByteChangedOnTheWayIsFound)
{
    ASSERT_TRUE(FileTypeHasFrameChecksums(kFootageTypeMlhf));
    reelo::test::ModalRecorder boxes;
    // Changed in every read the server answers, from the open on.
    const LONG tampered = 5;
    m_server->SetTamper(static_cast<long long>(m_fixture.frames[tampered].dataOffset) + 3, 0x20);
    OpenedFootage remote = OpenFootage(m_remotePath);
    ASSERT_TRUE(remote.source);
    std::vector<BYTE> buffer(CFrameChainReader::kMaxFrameLength / 64);
    for (LONG i = 0; i < remote.index->GetCount(); ++i) {
        EXPECT_EQ(remote.source->VerifyFrame(i, remote.index, buffer.data(),
                                             static_cast<DWORD>(buffer.size())) != FALSE,
                  i != tampered)
            << "frame " << i;
    }
}

TEST_F(RemoteFootageTest, AServerGoingAwayMidReadEndsInAnError)
{
    reelo::test::ModalRecorder boxes;
    OpenedFootage remote = OpenFootage(LargeClip());
    ASSERT_TRUE(remote.source);
    m_server->SetStopAfterReadBytes(1000);
    CFrameChainReader* chain = remote.source->GetFrameChainReader();
    bool failed = false;
    LONG previous = CVideoSource::kNoFrameDecoded;
    for (LONG i = 0; i < remote.index->GetCount() && !failed; ++i) {
        DWORD length = 0;
        failed = chain->ReadFrame(i, previous, remote.index, remote.source->GetFileHandle(), &length, FALSE,
                                  nullptr) == nullptr;
        previous = i;
    }
    EXPECT_TRUE(failed);
    std::vector<BYTE> buffer(CFrameChainReader::kMaxFrameLength / 64);
    EXPECT_FALSE(
        remote.source->VerifyFrame(0, remote.index, buffer.data(), static_cast<DWORD>(buffer.size())));
}

// A source keeps one recorder connection for its files: playback on one thread and verification
// on another share it (one exchange at a time), and nothing after the open connects again.
TEST_F(RemoteFootageTest, PlaybackAndVerificationShareTheSourceConnection)
{
    reelo::test::ModalRecorder boxes;
    const std::string remotePath = LargeClip();
    OpenedFootage local = OpenFootage(m_folder + "/LARGE.MJP");
    const int beforeOpen = m_server->ConnectionCount();
    OpenedFootage remote = OpenFootage(remotePath);
    ASSERT_TRUE(local.source && remote.source);
    const int opened = m_server->ConnectionCount() - beforeOpen;
    const size_t requestsAfterOpen = m_server->Requests().size();
    // The source's own requests go over one connection; what opens apart from the source (the type
    // detection and the audio clip loader) makes one each.
    EXPECT_LT(static_cast<size_t>(opened), requestsAfterOpen / 2) << requestsAfterOpen;

    const LONG count = remote.index->GetCount();
    std::vector<int> verified(static_cast<size_t>(count), -1);
    std::thread verifier([&] {
        std::vector<BYTE> buffer(CFrameChainReader::kMaxFrameLength / 64);
        for (LONG i = 0; i < count; ++i) {
            verified[static_cast<size_t>(i)] =
                remote.source->VerifyFrame(i, remote.index, buffer.data(), static_cast<DWORD>(buffer.size()));
        }
    });
    const std::vector<std::vector<BYTE>> remoteFrames = PlayAndSeek(remote);
    verifier.join();
    EXPECT_EQ(remoteFrames, PlayAndSeek(local));
    std::vector<BYTE> buffer(CFrameChainReader::kMaxFrameLength / 64);
    for (LONG i = 0; i < count; ++i) {
        EXPECT_EQ(verified[static_cast<size_t>(i)],
                  local.source->VerifyFrame(i, local.index, buffer.data(), static_cast<DWORD>(buffer.size())))
            << "frame " << i;
    }
    EXPECT_EQ(m_server->ConnectionCount() - beforeOpen, opened);
    // Reads went to the server (most frames come out of read-ahead blocks, so fewer than one each).
    EXPECT_GT(m_server->Requests().size(), requestsAfterOpen);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
