#include "footage/audio/audio_data_reader.h"

#include "core/byte_order.h"
#include "core/checksum.h"
#include "footage/audio/audio_index_loader.h"
#include "footage/audio/audio_player.h"
#include "footage/readers/footage_records.h"
#include "link/net_socket.h"
#include "platform/dsound/dsound.h"
#include "platform/mfc/collections.h"
#include "platform/ui/window_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/audio_index_writers.h"
#include "tests/support/footage_audio_host_test.h"
#include "tests/support/qt_app.h"
#include "tests/support/recorder_file_server.h"
#include "tests/support/sound_buffer_bytes.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace audio_recorder_test {

using reelo::test::RecorderFileServer;

const CDateTimeMs kStart(2024, 6, 1, 8, 0, 0, 0);

std::vector<BYTE> PcmBytes(size_t length, size_t seed)
{
    return reelo::test::NonZeroBytes(length, seed, 7, 29);
}

void WriteFile(const std::string& path, const std::vector<BYTE>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A wave container of the server's folder (by default "rec/a.wav"): a 44-byte WAV header, then
// three 16000 Hz PCM clips of one second each back to back, and its clip index beside it
// ("rec/Index/a.Idx").
struct RemoteContainer {
    std::vector<std::vector<BYTE>> clips;
    reelo::test::MemFileContents contents;

    void Write(const std::string& root, const std::string& folder = "rec", const std::string& name = "a")
    {
        clips.clear();
        contents = {};
        std::vector<BYTE> file(44, 0x77);
        for (size_t i = 0; i < 3; ++i) {
            clips.push_back(PcmBytes(32000, i));
            CAudioClipEntry entry(kStart);
            entry.m_start = kStart.AddMs(static_cast<int>(i) * 1000);
            entry.m_end = entry.m_start.AddMs(1000);
            entry.m_dwSampleRate = 16000;
            entry.m_dwCodec = 0;
            entry.m_qwOffset = file.size() - 44;
            entry.m_dwSize = 32000;
            entry.m_dwPcmLength = 32000;
            entry.m_dwChecksum = static_cast<DWORD>(ByteSum(clips.back().data(), clips.back().size()));
            contents.entries.push_back(entry);
            file.insert(file.end(), clips.back().begin(), clips.back().end());
        }
        contents.first = kStart;
        contents.last = kStart.AddMs(3000);
        WriteFile(root + "/" + folder + "/" + name + ".wav", file);
        WriteFile(root + "/" + folder + "/Index/" + name + ".Idx", reelo::test::BuildMemFileImage(contents));
    }
};

class AudioRecorderRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = reelo::test::FreshScratchSubfolder("RecorderAudio");
        m_container.Write(m_root);
        m_server = std::make_unique<RecorderFileServer>(m_root);
        ASSERT_TRUE(m_server->Start());
        m_socket = std::make_unique<CNetSocket>();
        m_socket->SetPumpMessages(FALSE);
        ASSERT_TRUE(m_socket->Connect("127.0.0.1", m_server->Port()));
    }
    void TearDown() override
    {
        m_socket.reset();
        m_server->Stop();
    }

    std::string m_root;
    RemoteContainer m_container;
    std::unique_ptr<RecorderFileServer> m_server;
    std::unique_ptr<CNetSocket> m_socket;
};

TEST_F(AudioRecorderRequestsTest, RequestsAreFramesOfTheirFixedLayout)
{
    BYTE buffer[16] = {};
    EXPECT_EQ(RequestAudioClips(m_socket.get(), "rec\\a.wav", 44 + 1234, 16, buffer), 16u);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 16),
              std::vector<BYTE>(m_container.clips[0].begin() + 1234, m_container.clips[0].begin() + 1250));
    CAudioIndex index;
    EXPECT_TRUE(RequestAudioIndex(m_socket.get(), &index, "rec\\a.wav"));
    CPtrArray array;
    EXPECT_EQ(RequestAudioArray(array, 7, "one", "three", m_socket.get()), 0);

    // The frame bodies: the tag, the fields, the texts with their zeros, then the zero fill of the
    // stated frame length.
    const std::vector<std::string> requests = m_server->Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], std::string("[AUDIOCLIPS]0000127800000016rec\\a.wav") + std::string(4, '\0'));
    EXPECT_EQ(requests[1], std::string("[AUDIOINDEX]rec\\Index\\a.Idx") + std::string(2, '\0'));
    EXPECT_EQ(requests[2], std::string("[AUDIOARRAY]0007one") + std::string(1, '\0') + "three" +
                               std::string(1 + 96, '\0'));

    // The index image arrived whole and loaded.
    ASSERT_EQ(index.GetCount(), 3);
    EXPECT_EQ(index.GetEntry(2)->m_dwChecksum, m_container.contents.entries[2].m_dwChecksum);
    EXPECT_EQ(index.GetLastTime(), kStart.AddMs(3000));
}

TEST_F(AudioRecorderRequestsTest, OutOfRangeFieldsAreRefusedWithoutSending)
{
    BYTE buffer[4] = {};
    EXPECT_EQ(RequestAudioClips(m_socket.get(), "rec\\a.wav", 100000000ull, 4, buffer), 0u);
    EXPECT_EQ(RequestAudioClips(m_socket.get(), "rec\\a.wav", 0, 100000000u, buffer), 0u);
    EXPECT_TRUE(m_server->Requests().empty());
}

// Replies as a peer may send them: the answers, and whether the connection is still in step for a
// following request.
TEST_F(AudioRecorderRequestsTest, ReplyLengthsAreBoundedAndTheBufferNeverOverrun)
{
    struct Case {
        const char* name;
        std::string reply;
        DWORD count;
        DWORD expected;
        std::string expectedBytes;
        DWORD expectedError; // 0: not checked
        bool connectionKept;
    };
    const std::vector<Case> cases = {
        {"zero length", "00000000", 4, 0, "", 0, true},
        {"exact", "00000004abcd", 4, 4, "abcd", 0, true},
        {"fewer than asked", "00000002ab", 4, 2, "ab", 0, true},
        // More than the caller asked for: the rest is received and dropped.
        {"more than asked", "00000010abcdefghij", 4, 4, "abcd", 0, true},
        // Larger than any reply may be: refused before anything is received, connection closed.
        {"over the limit", "99999999", 4, 0, "", WSAEMSGSIZE, false},
        {"just over the limit", "67108865", 4, 0, "", WSAEMSGSIZE, false},
        {"negative", "-0000001", 4, 0, "", WSAEMSGSIZE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_socket->IsConnectedTo(nullptr, 0, TRUE)) {
            ASSERT_TRUE(m_socket->Connect("127.0.0.1", m_server->Port()));
        }
        m_server->SetRawReply(c.reply);
        std::vector<BYTE> buffer(c.count + 8, 0xCC);
        SetLastError(0);
        EXPECT_EQ(RequestAudioClips(m_socket.get(), "rec\\a.wav", 0, c.count, buffer.data()), c.expected);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(c.expected)),
                  c.expectedBytes);
        for (size_t i = c.count; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], 0xCC) << "byte " << i;
        }
        if (c.expectedError != 0) {
            EXPECT_EQ(GetLastError(), c.expectedError);
        }
        if (c.connectionKept) {
            // The next request is answered from the file, in step.
            BYTE next[8] = {};
            EXPECT_EQ(RequestAudioClips(m_socket.get(), "rec\\a.wav", 44, 8, next), 8u);
            EXPECT_EQ(std::vector<BYTE>(next, next + 8),
                      std::vector<BYTE>(m_container.clips[0].begin(), m_container.clips[0].begin() + 8));
        } else {
            EXPECT_EQ(m_socket->GetSocket(), INVALID_SOCKET);
        }
    }
}

TEST_F(AudioRecorderRequestsTest, IndexRepliesThatAreEmptyTooLargeOrCutLoadNothing)
{
    struct Case {
        const char* name;
        std::string reply;
        DWORD expectedError;
    };
    const std::vector<Case> cases = {
        {"zero length", "00000000", 0},
        {"over the limit", "99999999", WSAEMSGSIZE},
        {"not a number", "abcdefgh", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_socket->IsConnectedTo(nullptr, 0, TRUE)) {
            ASSERT_TRUE(m_socket->Connect("127.0.0.1", m_server->Port()));
        }
        m_server->SetRawReply(c.reply);
        CAudioIndex index;
        SetLastError(0);
        EXPECT_FALSE(RequestAudioIndex(m_socket.get(), &index, "rec\\a.wav"));
        EXPECT_EQ(index.GetCount(), 0);
        if (c.expectedError != 0) {
            EXPECT_EQ(GetLastError(), c.expectedError);
        }
    }
    // A missing index file: the server answers length 0.
    CAudioIndex index;
    EXPECT_FALSE(RequestAudioIndex(m_socket.get(), &index, "rec\\missing.wav"));
}

std::string ArrayRecord(LONG first, LONG last, const std::string& text, bool terminated = true)
{
    std::vector<BYTE> record(kAudioArrayRecordSize, 0);
    EncodeTimeStamp(kStart, record.data() + 4);
    EncodeTimeStamp(kStart.AddMs(1000), record.data() + 20);
    EncodeTimeStamp(kStart.AddMs(2000), record.data() + 36);
    EncodeTimeStamp(kStart.AddMs(3000), record.data() + 52);
    StoreInt32LE(record.data() + 68, first);
    StoreInt32LE(record.data() + 72, last);
    StoreUInt32LE(record.data() + 76, 0x11223344u);
    StoreUInt32LE(record.data() + 80, 5u);
    const size_t room = kAudioArrayRecordSize - 88;
    if (terminated) {
        std::memcpy(record.data() + 88, text.data(), std::min(text.size(), room - 1));
    } else {
        std::memset(record.data() + 88, 'x', room);
    }
    return std::string(record.begin(), record.end());
}

TEST_F(AudioRecorderRequestsTest, AudioArrayRecordsBecomeEntriesInOrder)
{
    CPtrArray array;
    array.Add(new CAudioArrayEntry); // emptied first
    m_server->SetAudioArrayRecords(
        {ArrayRecord(1, 10, "first"), ArrayRecord(20, 24, "second"), ArrayRecord(0, 0, "", false)});
    EXPECT_EQ(RequestAudioArray(array, 2, "a", "b", m_socket.get()), 10 + 5 + 1);
    ASSERT_EQ(array.GetSize(), 3);
    const auto* first = static_cast<const CAudioArrayEntry*>(array.GetAt(0));
    EXPECT_EQ(first->m_time1, kStart);
    EXPECT_EQ(first->m_time4, kStart.AddMs(3000));
    EXPECT_EQ(first->m_nFirst, 1);
    EXPECT_EQ(first->m_nLast, 10);
    EXPECT_EQ(first->m_dwValue1, 0x11223344u);
    EXPECT_EQ(first->m_dwValue2, 5u);
    EXPECT_EQ(first->m_text, CString("first"));
    EXPECT_EQ(static_cast<const CAudioArrayEntry*>(array.GetAt(1))->m_text, CString("second"));
    // A text without its zero ends with the record.
    EXPECT_EQ(static_cast<const CAudioArrayEntry*>(array.GetAt(2))->m_text.GetLength(),
              static_cast<int>(kAudioArrayRecordSize - 88));
    ClearAudioArray(array);

    // A count whose records would exceed the reply limit is refused before anything is received;
    // records that do not all arrive give nothing.
    struct Case {
        const char* name;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"zero records", "00000000"},
        {"too many records", "99999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_socket->IsConnectedTo(nullptr, 0, TRUE)) {
            ASSERT_TRUE(m_socket->Connect("127.0.0.1", m_server->Port()));
        }
        m_server->SetRawReply(c.reply);
        EXPECT_EQ(RequestAudioArray(array, 2, "a", "b", m_socket.get()), 0);
        EXPECT_EQ(array.GetSize(), 0);
    }
    // The server goes away after the first of two records.
    if (!m_socket->IsConnectedTo(nullptr, 0, TRUE)) {
        ASSERT_TRUE(m_socket->Connect("127.0.0.1", m_server->Port()));
    }
    m_server->SetAudioArrayRecords({ArrayRecord(1, 2, "x"), ArrayRecord(3, 4, "y")});
    m_server->SetStopAfterReadBytes(static_cast<long long>(kAudioArrayRecordSize));
    EXPECT_EQ(RequestAudioArray(array, 2, "a", "b", m_socket.get()), 0);
    EXPECT_EQ(array.GetSize(), 0);
}

TEST_F(AudioRecorderRequestsTest, AStopEventEndsAWaitForAReply)
{
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(m_socket->SetStopEvent(stop));
    // The server says nothing: the wait for the reply ends only with the stop event.
    m_server->SetRawReply("");
    DWORD answer = 1;
    std::thread caller([&] {
        BYTE buffer[4];
        answer = RequestAudioClips(m_socket.get(), "rec\\a.wav", 0, 4, buffer);
    });
    // Once the server has the request, the caller waits for the reply.
    const HANDLE seen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread watcher([&] {
        while (m_server->Requests().empty()) {
            std::this_thread::yield();
        }
        SetEvent(seen);
    });
    EXPECT_EQ(WaitForSingleObject(seen, 20000), WAIT_OBJECT_0);
    watcher.join();
    SetEvent(stop);
    caller.join();
    EXPECT_EQ(answer, 0u);
    CloseHandle(seen);
    CloseHandle(stop);
}

// The player with a recorder source, through the silent sound device on its manual clock.
class RemoteAudioPlayerTest : public reelo::test::AudioHostTest {
protected:
    void SetUp() override
    {
        AudioHostTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_root = reelo::test::FreshScratchSubfolder("RecorderAudioPlayer");
        m_container.Write(m_root);
        // The recorder's audio folder: <root>\<yyyymmdd>\<hh>\<channel><minute><second>.wav (the
        // settings keep the root in capitals; the server's names are case-sensitive).
        m_container.Write(m_root, "AUDIO/20240601/08", "010000");
        m_server = std::make_unique<RecorderFileServer>(m_root);
        ASSERT_TRUE(m_server->Start());
    }
    void TearDown() override
    {
        m_server->Stop();
        AudioHostTest::TearDown();
    }

    std::unique_ptr<CAudioPlayer> MakeRemotePlayer()
    {
        auto player = MakeHostedPlayer();
        player->SetRemote(("127.0.0.1:" + std::to_string(m_server->Port())).c_str(), &m_connection);
        return player;
    }

    // The recorder's audio folder as the audio destination of the settings.
    void AddRecorderAudioDestination()
    {
        const std::string key = "SOFTWARE\\QRD Tech\\Novik DVR\\Destinations\\Recorder";
        const DWORD audio = 1;
        SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "Type", REG_DWORD,
                    std::string(reinterpret_cast<const char*>(&audio), sizeof(audio)));
        SetRawValue(HKEY_LOCAL_MACHINE, key.c_str(), "Path", REG_SZ,
                    m_server->PathPrefix() + "AUDIO\\" + std::string(1, '\0'));
    }

    std::vector<BYTE> Ring(CAudioPlayer& player)
    {
        return reelo::test::SoundBufferBytes(player.GetOutput().GetSoundBuffer());
    }

    std::string m_root;
    RemoteContainer m_container;
    std::unique_ptr<RecorderFileServer> m_server;
    CVFSConnection m_connection;
};

std::vector<BYTE> Slice(const std::vector<BYTE>& bytes, size_t from, size_t count)
{
    return std::vector<BYTE>(bytes.begin() + static_cast<ptrdiff_t>(from),
                             bytes.begin() + static_cast<ptrdiff_t>(from + count));
}

TEST_F(RemoteAudioPlayerTest, OpeningARecorderSourceLoadsItsIndexFromTheRecorder)
{
    const std::vector<std::string> paths = {"rec\\a.wav", m_server->PathPrefix() + "rec\\a.wav"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto player = MakeRemotePlayer();
        ASSERT_TRUE(player->Open(path.c_str(), 0));
        ASSERT_EQ(player->GetIndex()->GetCount(), 3);
        EXPECT_EQ(player->GetIndex()->GetLastTime(), kStart.AddMs(3000));
        ASSERT_NE(player->GetDataReader(), nullptr);
        EXPECT_EQ(player->GetDataReader()->GetSize(), 1u);
    }
    // A container without an index on the recorder does not open, and the index of the container
    // opened before is not kept for it.
    auto player = MakeRemotePlayer();
    ASSERT_TRUE(player->Open("rec\\a.wav", 0));
    ASSERT_EQ(player->GetIndex()->GetCount(), 3);
    EXPECT_FALSE(player->Open("rec\\missing.wav", 0));
    EXPECT_EQ(player->GetIndex()->GetCount(), 0);
}

// Folder mode on a recorder: the wave file of the minute is found in the recorder's audio folder,
// its index and clips come through the audio requests. What the ring holds for each clip, played
// from the first clip's start, by how the server behaves.
TEST_F(RemoteAudioPlayerTest, FolderModePlaysTheClipsOfTheRecorder)
{
    enum class Server { Sound, TamperedSecondClip, StopsInSecondClip };
    struct Case {
        const char* name;
        Server server;
        bool clipPlays[3];
    };
    const std::vector<Case> cases = {
        {"sound", Server::Sound, {true, true, true}},
        // The sum of the bytes received differs from the index's checksum.
        {"tampered byte", Server::TamperedSecondClip, {true, false, true}},
        // The server goes away in the middle of the second clip: it and the rest are silence.
        {"server stops", Server::StopsInSecondClip, {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddRecorderAudioDestination();
        if (c.server == Server::TamperedSecondClip) {
            m_server->SetTamper(44 + 32000 + 100, 0x01);
        } else if (c.server == Server::StopsInSecondClip) {
            m_server->SetStopAfterReadBytes(32000 + 1000);
        }
        auto player = MakeRemotePlayer();
        ASSERT_TRUE(player->Play(1, &kStart));
        EXPECT_EQ(player->GetMode(), 0u);
        EXPECT_EQ(player->GetIndex()->GetCount(), 3);
        const std::vector<BYTE> ring = Ring(*player);
        ASSERT_GE(ring.size(), 3u * 32000u);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            if (c.clipPlays[i]) {
                EXPECT_EQ(Slice(ring, i * 32000, 32000), m_container.clips[i]);
            } else {
                EXPECT_EQ(Slice(ring, i * 32000, 32000), std::vector<BYTE>(32000, 0));
            }
        }
        EXPECT_EQ(player->GetFillTime(), kStart.AddMs(10000));
        const std::vector<std::string> requests = m_server->Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().substr(0, 12), "[AUDIOCLIPS]");
        player.reset();
        m_server->Stop();
        m_server = std::make_unique<RecorderFileServer>(m_root);
        ASSERT_TRUE(m_server->Start());
    }
}

TEST_F(RemoteAudioPlayerTest, AnUnreachableRecorderOpensNothing)
{
    auto player = MakeRemotePlayer();
    const unsigned short port = m_server->Port();
    m_server->Stop();
    player->SetRemote(("127.0.0.1:" + std::to_string(port)).c_str(), &m_connection);
    EXPECT_FALSE(player->Open("rec\\a.wav", 0));
    EXPECT_EQ(player->GetIndex()->GetCount(), 0);
}

} // namespace audio_recorder_test
