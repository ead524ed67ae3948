/*
 * Exercises CFrameDecoder against fake decoder classes that SetUp registers in place of the real
 * ones and TearDown puts back. Each fake logs its construction, its destruction and every decode
 * to a shared log, and it paints pictures with known luma values. The tests can therefore check
 * which decoder class the frame decoder picked, when it dropped that decoder, and which pixels
 * came out of the post-processing steps. Later groups cover the wide split, output formats, still
 * and clipboard export through capturing writers, concurrent channels, and a real H.264 decode
 * compared against libavcodec.
 */
#include "decode/frame_decoder.h"

#include "decode/decoder_reboot_watchdog.h"
#include "decode/digital_ptz_settings.h"
#include "platform/mfc/cstring.h"
#include "platform/ui/clipboard.h"
#include "platform/win32/last_error.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::MakeStoredFrame;
using Bytes = std::vector<uint8_t>;

// ---- a fake decoder class emitting known YV12 pictures --------------------------------------------

// A payload or packet byte that makes the fake fail.
constexpr uint8_t kFailMark = 0xEE;
// The size of the pictures of the two MPEG stream fakes.
constexpr int kStreamWidth = 64;
constexpr int kStreamHeight = 48;

// One lock guards both g_log and g_psResults, because ChannelsDecodeAtTheSameTime decodes on
// several threads that all log.
std::mutex g_logLock;
std::vector<std::string> g_log; // "+Class" / "-Class" / "pes:<length>" / "ps:<length>" / "frame:<value>"
// Each program-stream decode pops the front entry. Once the queue is empty, every further call
// returns 1.
std::vector<int> g_psResults;   // results of the program-stream fake's calls, in order (default 1)

void Log(const std::string& entry)
{
    std::lock_guard guard(g_logLock);
    g_log.push_back(entry);
}

// Swapping reads and clears the log in one locked step. Tests call it only to drop earlier
// entries, so they check the entries of one step alone.
std::vector<std::string> TakeLog()
{
    std::lock_guard guard(g_logLock);
    std::vector<std::string> log;
    log.swap(g_log);
    return log;
}

const char* ClassName(VideoDecoderClass c)
{
    // Indexed by the class's enum value, so the order follows VideoDecoderClass from 0 up, the
    // same order as kFakes.
    static const char* names[] = {"Decore",   "Mjp", "Mpeg4",  "Jpeg",  "TiledJpeg",
                                  "Jpeg2000", "Hik", "FFmpeg", "MpegPs"};
    return names[static_cast<int>(c)];
}

// Pictures: luma value v in the top half and 255 - v in the bottom half; chroma 128.
class FakeDecoder : public CVideoDecoder {
public:
    // Logging "+Class" here and "-Class" in the destructor lets tests see exactly when
    // CFrameDecoder creates or drops a decoder.
    FakeDecoder(VideoDecoderClass c, int codecType) : CVideoDecoder(codecType), m_class(c)
    {
        Log(std::string("+") + ClassName(c));
    }
    ~FakeDecoder() override { Log(std::string("-") + ClassName(m_class)); }

    int Decode(const BYTE* data, int length) override
    {
        // MPEG-2 gets single PES packets and program streams get whole buffers. Every other type
        // goes through the base class's DecodeStoredFrame.
        switch (m_codecType) {
        case kCodecTypeMpeg2:
            Log("pes:" + std::to_string(length));
            // Byte 4 is the first byte behind the 00 00 01 E0 start code that PesPacket writes,
            // and it becomes the luma value. A packet shorter than 5 bytes has no such byte.
            if (data == nullptr || length < 5 || data[4] == kFailMark) {
                return 0;
            }
            MakePicture(kStreamWidth, kStreamHeight, data[4]);
            return 1;
        case kCodecTypeMpegPs: {
            // A call without data logs "ps:-1", so any call without data would show up in
            // ProgramStreamIsDecodedOnce's exact log comparison.
            Log("ps:" + std::to_string(data != nullptr ? length : -1));
            int result = 1;
            {
                std::lock_guard guard(g_logLock);
                if (!g_psResults.empty()) {
                    result = g_psResults.front();
                    g_psResults.erase(g_psResults.begin());
                }
            }
            // A result of 0 leaves the previous picture in place.
            if (result != 0) {
                MakePicture(kStreamWidth, kStreamHeight, 80);
            }
            return result;
        }
        default:
            return DecodeStoredFrame(data, length);
        }
    }

    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override
    {
        // A frame with no payload bytes fails before payload[0] is read.
        if (header->biSizeImage < 1) {
            return 0;
        }
        // Logging comes before the failure check, so a failing frame still shows up as attempted.
        // With kFailMark it appears as "frame:238".
        Log("frame:" + std::to_string(payload[0]));
        if (payload[0] == kFailMark) {
            return 0;
        }
        MakePicture(header->biWidth, header->biHeight, payload[0]);
        return 1;
    }

    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override
    {
        if (outputHeader != nullptr) {
            *outputHeader = &m_outputHeader;
        }
        // Returns null until a picture has been made, but the header pointer is filled in either
        // way.
        return m_picture.empty() ? nullptr : m_picture.data();
    }

    // Rewrites the picture in place without a new decode.
    void Fill(uint8_t value) { MakePicture(m_outputHeader.biWidth, m_outputHeader.biHeight, value); }
    BYTE* Pixels() { return m_picture.data(); }

private:
    // Fill reads the size back from m_outputHeader, so the size set here is what a later Fill
    // repaints.
    void MakePicture(int width, int height, uint8_t value)
    {
        SetOutputSize(width, height);
        // The luma plane is split by bytes. For 64x48, luma is 3072: the first 1536 bytes (rows 0
        // to 23) hold value, the rest hold 255 - value, and the 1536 chroma bytes stay 128.
        const size_t luma = static_cast<size_t>(width) * height;
        m_picture.assign(luma * 3 / 2, 128);
        std::memset(m_picture.data(), value, luma / 2);
        std::memset(m_picture.data() + luma / 2, 255 - value, luma - luma / 2);
    }

    VideoDecoderClass m_class;
    std::vector<BYTE> m_picture;
};

template <VideoDecoderClass C>
std::unique_ptr<CVideoDecoder> CreateFake(const VideoDecoderCreateParams& params)
{
    // As the FFmpeg class does, report type 8 whatever the codec.
    return std::make_unique<FakeDecoder>(C,
                                         C == VideoDecoderClass::FFmpeg ? kCodecTypeH264 : params.codecType);
}

// One creator per class, in enum order. SetUp registers entry i for class i.
constexpr std::array<VideoDecoderCreator, kVideoDecoderClassCount> kFakes = {
    CreateFake<VideoDecoderClass::Decore>,    CreateFake<VideoDecoderClass::Mjp>,
    CreateFake<VideoDecoderClass::Mpeg4>,     CreateFake<VideoDecoderClass::Jpeg>,
    CreateFake<VideoDecoderClass::TiledJpeg>, CreateFake<VideoDecoderClass::Jpeg2000>,
    CreateFake<VideoDecoderClass::Hik>,       CreateFake<VideoDecoderClass::FFmpeg>,
    CreateFake<VideoDecoderClass::MpegPs>,
};

// ---- frames ------------------------------------------------------------------------------------------

Bytes FrameDecoderInput(const std::string& tag, int width, int height, uint8_t value)
{
    // The payload's first byte becomes the fake's luma value. The other seven bytes only give the
    // frame a nonzero payload length.
    return MakeStoredFrame(tag, width, height, Bytes{value, 1, 2, 3, 4, 5, 6, 7});
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

void Put32(Bytes& frame, size_t offset, uint32_t value)
{
    // Writes the value little-endian at offset. Tests use it to overwrite header fields of a
    // stored frame in place.
    for (int i = 0; i < 4; ++i) {
        frame[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A video PES packet of length bytes whose first byte behind the start code is value.
Bytes PesPacket(int length, uint8_t value)
{
    // The 0x11 filler contains no 00 00 01 sequence, so the only start codes in a joined buffer
    // are those at each packet's head.
    Bytes packet(static_cast<size_t>(length), 0x11);
    packet[0] = 0;
    packet[1] = 0;
    packet[2] = 1;
    packet[3] = 0xE0;
    packet[4] = value;
    return packet;
}

int Decode(CFrameDecoder& decoder, const Bytes& frames, int count = 1)
{
    // count is passed through as Decode's last argument and defaults to 1.
    return decoder.Decode(frames.data(), static_cast<int>(frames.size()), nullptr, count);
}

// The luma value at (x, y) of a YV12 picture.
int LumaAt(const BYTE* pixels, const BITMAPINFOHEADER* header, int x, int y)
{
    // The fake's luma plane comes first and is unpadded, so the row stride is biWidth.
    return pixels[static_cast<size_t>(y) * header->biWidth + x];
}

std::unique_ptr<CDecoderRebootWatchdog> RecorderWatchdog(std::atomic<int>* restarts)
{
    CDecoderRebootWatchdog::Hooks hooks;
    // Counting restart requests instead of acting on them lets tests assert that no restart was
    // asked for.
    hooks.restartMachine = [restarts] { ++*restarts; };
    return std::make_unique<CDecoderRebootWatchdog>("C:\\DVR\\NOVIK.EXE", hooks);
}

// Installs the fake classes for one test and puts the real registrations back afterwards.
class FrameDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each registration call returns the creator it replaces, and that creator is saved for
        // TearDown.
        for (int i = 0; i < kVideoDecoderClassCount; ++i) {
            m_saved[i] = RegisterVideoDecoderClass(static_cast<VideoDecoderClass>(i), kFakes[i]);
        }
        // Clears log entries and queued program-stream results left by an earlier test.
        TakeLog();
        std::lock_guard guard(g_logLock);
        g_psResults.clear();
    }
    void TearDown() override
    {
        for (int i = 0; i < kVideoDecoderClassCount; ++i) {
            RegisterVideoDecoderClass(static_cast<VideoDecoderClass>(i), m_saved[i]);
        }
    }

    static FakeDecoder* Fake(CFrameDecoder& decoder)
    {
        // Null when the frame decoder holds no decoder at the moment.
        return dynamic_cast<FakeDecoder*>(decoder.GetDecoder());
    }

    std::array<VideoDecoderCreator, kVideoDecoderClassCount> m_saved{};
};

// ---- decoding ------------------------------------------------------------------------------------------

TEST_F(FrameDecoderTest, StoredFrameWalkIsBoundedAndAllFramesMustDecode)
{
    Bytes oversized = FrameDecoderInput("264P", 64, 48, 20);
    Put32(oversized, 20, 1000000); // biSizeImage far past the buffer
    Bytes noHeaderSize = FrameDecoderInput("264P", 64, 48, 20);
    Put32(noHeaderSize, 0, 0); // biSize 0: the frame would not move the walk forward
    Bytes empty = FrameDecoderInput("264P", 64, 48, 20);
    Put32(empty, 0, 0);
    Put32(empty, 20, 0);
    const Bytes good = FrameDecoderInput("264K", 64, 48, 10);
    // A stored frame's payload starts at byte 40, as PayloadApartFromItsHeader shows, so 20 bytes
    // is only part of a header.
    const Bytes truncated(good.begin(), good.begin() + 20);

    struct Case {
        const char* name;
        Bytes frames;
        int result;
        std::vector<std::string> decoded; // the frames the decoder was given
    };
    // A bad header (width 0, size past the end, biSize 0, empty, truncated) stops the walk before
    // that frame reaches the decoder. A frame that fails to decode does not stop it: frame 12 is
    // still decoded, but the result is 0.
    const std::vector<Case> cases = {
        {"three good frames",
         Join({good, FrameDecoderInput("264P", 64, 48, 11), FrameDecoderInput("264P", 64, 48, 12)}),
         1,
         {"frame:10", "frame:11", "frame:12"}},
        {"second frame has width 0",
         Join({good, FrameDecoderInput("264P", 0, 48, 11), FrameDecoderInput("264P", 64, 48, 12)}),
         0,
         {"frame:10"}},
        {"second frame fails to decode",
         Join({good, FrameDecoderInput("264P", 64, 48, kFailMark), FrameDecoderInput("264P", 64, 48, 12)}),
         0,
         {"frame:10", "frame:238", "frame:12"}},
        {"frame runs past the buffer", Join({good, oversized}), 0, {"frame:10"}},
        {"frame with biSize 0", Join({good, noHeaderSize}), 0, {"frame:10"}},
        {"zero-length frame", Join({good, empty, good}), 0, {"frame:10"}},
        {"truncated header", Join({good, truncated}), 0, {"frame:10"}},
        {"only a partial header", truncated, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> restarts{0};
        CFrameDecoder decoder(RecorderWatchdog(&restarts));
        // An exactly sized copy, so that any read past the end is caught by the sanitizers.
        auto buffer = std::make_unique<BYTE[]>(c.frames.size());
        std::memcpy(buffer.get(), c.frames.data(), c.frames.size());
        TakeLog();
        // Only the frames after a bad header are absent from the log. Those before it were already
        // decoded.
        EXPECT_EQ(decoder.Decode(buffer.get(), static_cast<int>(c.frames.size()), nullptr, 1), c.result);
        std::vector<std::string> decoded;
        for (const std::string& entry : TakeLog()) {
            if (entry.rfind("frame:", 0) == 0) {
                decoded.push_back(entry);
            }
        }
        EXPECT_EQ(decoded, c.decoded);
        // The watchdog hears every key frame that failed; a failure resets the frame decoder.
        EXPECT_EQ(decoder.GetWatchdog()->GetFailureCount(), c.result != 0 ? 0 : 1);
        if (c.result == 0) {
            // After any failure the decoder is dropped, the codec type is cleared, and no picture
            // or header is handed out.
            EXPECT_EQ(decoder.GetDecoder(), nullptr);
            EXPECT_EQ(decoder.GetCodecType(), 0);
            const BITMAPINFOHEADER* header = nullptr;
            EXPECT_EQ(decoder.GetFrame(&header, kOutputFormatYV12), nullptr);
            EXPECT_EQ(header, nullptr);
        }
    }
}

TEST_F(FrameDecoderTest, WatchdogCountsFailuresInARowAndASuccessClearsThem)
{
    std::atomic<int> restarts{0};
    CFrameDecoder decoder(RecorderWatchdog(&restarts));
    const Bytes failing = FrameDecoderInput("264K", 64, 48, kFailMark);
    // Each failing key frame both counts one failure and drops the decoder, so the count climbs 1,
    // 2, 3.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(Decode(decoder, failing), 0);
        EXPECT_EQ(decoder.GetWatchdog()->GetFailureCount(), i);
        EXPECT_EQ(decoder.GetDecoder(), nullptr);
    }
    // Each failure reset the frame decoder: every frame met a new decoder.
    int made = 0;
    for (const std::string& entry : TakeLog()) {
        made += entry == "+FFmpeg" ? 1 : 0;
    }
    EXPECT_EQ(made, 3);
    // One good decode brings the count back to 0. Three failures in a row did not request a
    // restart.
    EXPECT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 30)), 1);
    EXPECT_EQ(decoder.GetWatchdog()->GetFailureCount(), 0);
    EXPECT_EQ(restarts.load(), 0);
}

TEST_F(FrameDecoderTest, WithoutWatchdogDecodeFailsAtOnce)
{
    CFrameDecoder decoder(nullptr);
    // Without a watchdog the decode fails before any decoder class is created, so the log stays
    // empty.
    EXPECT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 30)), 0);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(FrameDecoderTest, UnknownCodecFailsAndFreesTheOutput)
{
    CFrameDecoder decoder;
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 30)), 1);
    // Turns a chain step on, so that the chain also holds a picture that the failing decode has to
    // drop.
    decoder.SetImageAdjustEnabled(1);
    decoder.SetBrightness(5);
    const BITMAPINFOHEADER* header = nullptr;
    ASSERT_NE(decoder.GetFrame(&header, kOutputFormatYV12), nullptr);

    // An unrecognised codec tag fails the decode and leaves no picture, header or output header
    // behind.
    EXPECT_EQ(Decode(decoder, FrameDecoderInput("XYZK", 64, 48, 30)), 0);
    EXPECT_EQ(decoder.GetDecoder(), nullptr);
    EXPECT_EQ(decoder.GetCodecType(), 0);
    EXPECT_EQ(decoder.GetFrame(&header, kOutputFormatYV12), nullptr);
    EXPECT_EQ(header, nullptr);
    BITMAPINFOHEADER out{};
    EXPECT_FALSE(decoder.GetOutputHeader(&out));
    // Null and empty input fail the same way.
    EXPECT_EQ(decoder.Decode(nullptr, 100, nullptr, 1), 0);
    const BYTE one = 0;
    EXPECT_EQ(decoder.Decode(&one, 0, nullptr, 1), 0);
    EXPECT_EQ(decoder.Decode(&one, -5, nullptr, 1), 0);
}

TEST_F(FrameDecoderTest, MpegPacketsAreSplitAtEachVideoStartCode)
{
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        int result;
    };
    const std::vector<Case> cases = {
        {"three packets", {PesPacket(30, 1), PesPacket(17, 2), PesPacket(50, 3)}, 1},
        {"one packet", {PesPacket(40, 1)}, 1},
        {"middle packet fails", {PesPacket(30, 1), PesPacket(17, kFailMark), PesPacket(50, 3)}, 0},
        {"first packet fails", {PesPacket(30, kFailMark), PesPacket(20, 2)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameDecoder decoder;
        TakeLog();
        const Bytes buffer = Join(c.packets);
        // The log must show exactly one Decore for the MPEG-2 stream, then one "pes:" entry per
        // packet carrying that packet's own length. This proves the buffer was cut at each start
        // code. On failure the Decore is destroyed.
        EXPECT_EQ(Decode(decoder, buffer), c.result);
        std::vector<std::string> expected = {"+Decore"};
        for (const Bytes& packet : c.packets) {
            expected.push_back("pes:" + std::to_string(packet.size()));
        }
        if (c.result == 0) {
            expected.push_back("-Decore");
        }
        EXPECT_EQ(TakeLog(), expected);
        if (c.result != 0) {
            const BITMAPINFOHEADER* header = nullptr;
            const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
            ASSERT_NE(pixels, nullptr);
            // Later packets overwrite the picture, so the last packet's byte 4 is the luma value
            // at the top left.
            EXPECT_EQ(LumaAt(pixels, header, 0, 0), c.packets.back()[4]);
        }
    }
}

// The buffer is decoded once whatever the count: no calls without data follow it (they would end
// the stream's display order); the buffer's result decides.
TEST_F(FrameDecoderTest, ProgramStreamIsDecodedOnce)
{
    struct Case {
        int count;
        std::vector<int> results;
        int expected;
    };
    // {3, {1, 0}}: only one call happens, so the queued 0 is never used. {3, {0, 1}}: the first
    // call's 0 decides the result. A count of 0 still decodes once.
    const Case cases[] = {
        {1, {1}, 1},
        {3, {1, 0}, 1},
        {3, {0, 1}, 0},
        {0, {1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << " last " << c.results.back());
        {
            std::lock_guard guard(g_logLock);
            g_psResults = c.results;
        }
        CFrameDecoder decoder;
        Bytes pack(100, 0x22);
        pack[0] = 0;
        pack[1] = 0;
        pack[2] = 1;
        // 00 00 01 BA is the pack start code. The 0x22 filler adds no other start code.
        pack[3] = 0xBA;
        TakeLog();
        EXPECT_EQ(Decode(decoder, pack, c.count), c.expected);
        std::vector<std::string> expected = {"+MpegPs", "ps:100"};
        if (c.expected == 0) {
            expected.push_back("-MpegPs");
        }
        EXPECT_EQ(TakeLog(), expected);
    }
}

TEST_F(FrameDecoderTest, DecoderIsReplacedWhenTheCodecChanges)
{
    CFrameDecoder decoder;
    TakeLog();
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("JPEI", 64, 48, 10)), 1);
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("JPEI", 64, 48, 11)), 1);
    EXPECT_EQ(decoder.GetCodecType(), kCodecTypeJpeg);
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 12)), 1);
    EXPECT_EQ(decoder.GetCodecType(), kCodecTypeH264);
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264P", 64, 48, 13)), 1);
    // The same codec keeps its decoder. A new codec destroys the old decoder before the new class
    // is created.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"+Jpeg", "frame:10", "frame:11", "-Jpeg", "+FFmpeg",
                                                   "frame:12", "frame:13"}));
    // A tiled JPEG frame needs the tiled class.
    Bytes tiled = FrameDecoderInput("JPEI", 64, 48, 14);
    // Offset 32 holds the frame flags. The tiled flag alone selects the TiledJpeg class.
    Put32(tiled, 32, kFrameFlagTiledJpeg | kFrameFlag29);
    ASSERT_EQ(Decode(decoder, tiled), 1);
    EXPECT_TRUE(decoder.IsCurrentDecoderTiled());
    EXPECT_TRUE(decoder.IsFrameFlag29Set());
    // A plain JPEG frame goes back to the Jpeg class, and both flags are read again from each
    // frame.
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("JPEI", 64, 48, 15)), 1);
    EXPECT_FALSE(decoder.IsCurrentDecoderTiled());
    EXPECT_FALSE(decoder.IsFrameFlag29Set());
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"-FFmpeg", "+TiledJpeg", "frame:14", "-TiledJpeg", "+Jpeg",
                                                   "frame:15"}));
}

TEST_F(FrameDecoderTest, PayloadApartFromItsHeader)
{
    CFrameDecoder decoder;
    const Bytes frame = FrameDecoderInput("264K", 32, 16, 77);
    VideoFrameHeader header;
    std::memcpy(&header, frame.data(), sizeof(header));
    // The header is copied out of the stored frame and the payload pointer starts right after it,
    // at byte 40.
    EXPECT_EQ(decoder.DecodePayload(&header, frame.data() + 40, nullptr), 1);
    const BITMAPINFOHEADER* out = nullptr;
    const BYTE* pixels = decoder.GetFrame(&out, kOutputFormatYV12);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(out->biWidth, 32);
    EXPECT_EQ(LumaAt(pixels, out, 0, 0), 77);

    const BYTE failing[8] = {kFailMark};
    // The header still says 8 payload bytes, so the fake reads failing[0], which is kFailMark. The
    // failure drops the decoder as a stored-frame failure does.
    EXPECT_EQ(decoder.DecodePayload(&header, failing, nullptr), 0);
    EXPECT_EQ(decoder.GetDecoder(), nullptr);
    EXPECT_EQ(decoder.DecodePayload(nullptr, failing, nullptr), 0);
    EXPECT_EQ(decoder.DecodePayload(&header, nullptr, nullptr), 0);
}

// ---- pictures out and settings -----------------------------------------------------------------------

TEST_F(FrameDecoderTest, ChainRunsOncePerPictureOrSettingChange)
{
    CFrameDecoder decoder;
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 100)), 1);
    EXPECT_EQ(decoder.SetImageAdjustEnabled(1), 1);
    EXPECT_EQ(decoder.SetBrightness(10), 1);
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
    ASSERT_NE(pixels, nullptr);
    // Brightness 10 adds 10 to the fake's luma: 100 becomes 110.
    EXPECT_EQ(LumaAt(pixels, header, 0, 0), 110);

    // The decoder's picture changes behind the chain's back: without a reason to run again, the
    // picture already made is handed out.
    Fake(decoder)->Fill(50);
    pixels = decoder.GetFrame(&header, kOutputFormatYV12);
    EXPECT_EQ(LumaAt(pixels, header, 0, 0), 110);

    // A changed brightness makes the chain run again.
    EXPECT_EQ(decoder.SetBrightness(20), 1);
    pixels = decoder.GetFrame(&header, kOutputFormatYV12);
    // The rerun uses the refilled picture: 50 + 20 = 70.
    EXPECT_EQ(LumaAt(pixels, header, 0, 0), 70);

    // So does a new picture.
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264P", 64, 48, 30)), 1);
    pixels = decoder.GetFrame(&header, kOutputFormatYV12);
    // A new picture with value 30 plus brightness 20 gives 50.
    EXPECT_EQ(LumaAt(pixels, header, 0, 0), 50);

    // Setters that change nothing return 0 and keep the picture.
    Fake(decoder)->Fill(1);
    struct Setter {
        const char* name;
        std::function<int()> call;
    };
    // Each value here is the one already in force, so every call changes nothing.
    const std::vector<Setter> unchanged = {
        {"brightness", [&] { return decoder.SetBrightness(20); }},
        {"adjust", [&] { return decoder.SetImageAdjustEnabled(1); }},
        {"contrast", [&] { return decoder.SetContrast(1.0); }},
        {"greyscale", [&] { return decoder.SetGrayscale(0); }},
        {"field mode", [&] { return decoder.SetDeinterlaceMode(0); }},
        {"quadrant", [&] { return decoder.SetQuadrant(4); }},
        {"output size", [&] { return decoder.SetOutputSize(0, 0); }},
        {"motion zones", [&] { return decoder.SetMotionZoneDisplay(0, -1); }},
        {"face masking", [&] { return decoder.SetFaceMasking(0); }},
        {"output format", [&] { return decoder.SetOutputFormat(kOutputFormatYV12); }},
        {"draw mode", [&] { return decoder.SetDrawMode(1); }},
        {"jpeg fast path", [&] { return decoder.SetJpegFastDecompress(1); }},
    };
    for (const Setter& s : unchanged) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.call(), 0);
    }
    pixels = decoder.GetFrame(&header, kOutputFormatYV12);
    EXPECT_EQ(LumaAt(pixels, header, 0, 0), 50);
    EXPECT_EQ(decoder.GetDrawMode(), 1);
    EXPECT_EQ(decoder.GetJpegFastDecompress(), 1);

    // Each setter that changes the picture returns 1 and the next picture is made again.
    const std::vector<Setter> changed = {
        {"contrast", [&] { return decoder.SetContrast(1.5); }},
        {"greyscale", [&] { return decoder.SetGrayscale(1); }},
        {"field mode", [&] { return decoder.SetDeinterlaceMode(1); }},
        {"quadrant", [&] { return decoder.SetQuadrant(2); }},
        {"motion zones", [&] { return decoder.SetMotionZoneDisplay(0, 5); }},
    };
    // GetFrame first caches a picture made from value 0, then the fake is refilled with 200 behind
    // it. A value above 100 shows that the setter made the chain run again on the new picture
    // instead of handing out the cached one.
    for (const Setter& s : changed) {
        SCOPED_TRACE(s.name);
        Fake(decoder)->Fill(0);
        ASSERT_NE(decoder.GetFrame(&header, kOutputFormatYV12), nullptr);
        Fake(decoder)->Fill(200);
        EXPECT_EQ(s.call(), 1);
        pixels = decoder.GetFrame(&header, kOutputFormatYV12);
        EXPECT_GT(LumaAt(pixels, header, 0, 0), 100);
    }
    EXPECT_EQ(decoder.GetContrast(), 1.5);
    EXPECT_EQ(decoder.GetGrayscale(), 1);
    EXPECT_EQ(decoder.GetDeinterlaceMode(), 1);
    EXPECT_EQ(decoder.GetQuadrant(), 2);
    EXPECT_EQ(decoder.GetMotionZoneThreshold(), 5);
}

TEST_F(FrameDecoderTest, PixelBudgetHasAFloor)
{
    CFrameDecoder decoder;
    // Values from 1 to 5279 are raised to a floor of 5280, and larger ones are kept. 0 is stored
    // as given.
    const std::pair<DWORD, DWORD> cases[] = {{100, 5280}, {0, 0}, {5279, 5280}, {5280, 5280}, {76032, 76032}};
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(decoder.SetMaxOutputPixels(given), stored);
        EXPECT_EQ(decoder.GetMaxOutputPixels(), stored);
    }
}

TEST_F(FrameDecoderTest, DigitalPtzOffReturnsTheRecordToItsDefaultViews)
{
    CFrameDecoder decoder;
    CDigitalPTZSettings settings;
    settings.SetDisplayMode(kDigitalPTZModeSingle);
    settings.m_sourceView = DigitalPTZViewValues{45, 300, 12, -7, 0, 0};
    for (int i = 0; i < kDigitalPTZSubViewCount; ++i) {
        settings.m_subViews[i] = DigitalPTZViewValues{10 + i, 250, 5, 9, 0, 0};
    }
    // SetDigitalPTZ writes back into the settings object it is given: while the mode is on the
    // views are left as set.
    decoder.SetDigitalPTZ(settings);
    EXPECT_EQ(decoder.GetDigitalPTZEnabled(), 1);
    EXPECT_EQ(settings.m_sourceView.angle, 45); // left alone while on
    EXPECT_EQ(settings.m_sourceView.zoom, 300);

    settings.SetDisplayMode(kDigitalPTZModeOff);
    decoder.SetDigitalPTZ(settings);
    EXPECT_EQ(decoder.GetDigitalPTZEnabled(), 0);
    EXPECT_EQ(settings.m_sourceView.angle, 0);
    EXPECT_EQ(settings.m_sourceView.zoom, 100);
    EXPECT_EQ(settings.m_sourceView.upDownOffset, 0);
    EXPECT_EQ(settings.m_sourceView.leftRightOffset, 0);
    // Switching off gives each sub-view zoom 100, offset 0 and angles spread 120 degrees apart.
    const int angles[] = {0, 120, 240};
    for (int i = 0; i < kDigitalPTZSubViewCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(settings.m_subViews[i].angle, angles[i]);
        EXPECT_EQ(settings.m_subViews[i].zoom, 100);
        EXPECT_EQ(settings.m_subViews[i].upDownOffset, 0);
    }
}

TEST_F(FrameDecoderTest, OutputFormatsDescribeTheirPictures)
{
    CFrameDecoder decoder;
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 30)), 1); // dark top half, bright bottom half

    // With every step off and YV12 out, the decoder's own buffer and header are handed out.
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
    BITMAPINFOHEADER* decoderHeader = nullptr;
    BYTE* decoderPixels = decoder.GetDecoder()->GetOutput(&decoderHeader);
    // Pointer equality proves that no copy was made.
    EXPECT_EQ(pixels, decoderPixels);
    EXPECT_EQ(header, decoderHeader);

    struct Case {
        int format;
        WORD planes;
        WORD bitCount;
        DWORD compression;
        DWORD sizeImage;
        bool firstRowDark;
    };
    // Sizes for 64x48: BGR is 64 * 3 * 48 = 9216 bytes, with 192-byte rows needing no padding.
    // YV12 is 4608 bytes. Bottom-up BGR stores the bright bottom row first, so its first row is
    // not the dark one.
    const Case cases[] = {
        {kOutputFormatBgrBottomUp, 1, 24, BI_RGB, 64 * 3 * 48, false},
        {kOutputFormatBgrTopDown, 1, 24, BI_RGB, 64 * 3 * 48, true},
        {kOutputFormatYV12, 3, 12, kYV12FourCC, 64 * 48 * 3 / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        pixels = decoder.GetSourceFrame(&header, c.format);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(decoder.GetOutputFormat(), c.format);
        EXPECT_EQ(header->biWidth, 64);
        EXPECT_EQ(header->biHeight, 48);
        EXPECT_EQ(header->biPlanes, c.planes);
        EXPECT_EQ(header->biBitCount, c.bitCount);
        EXPECT_EQ(header->biCompression, c.compression);
        EXPECT_EQ(header->biSizeImage, c.sizeImage);
        // The offset of row 47: 64 * 3 * 47 for BGR, 64 * 47 in the YV12 luma plane.
        const size_t lastRow = c.bitCount == 24 ? 64 * 3 * 47 : 64 * 47;
        EXPECT_EQ(pixels[0] < pixels[lastRow], c.firstRowDark);
    }
    // A format the chain does not know is refused.
    EXPECT_EQ(decoder.SetOutputFormat(7), 0);
    EXPECT_EQ(decoder.GetOutputFormat(), kOutputFormatYV12);
    // Reset goes back to YV12.
    decoder.GetFrame(&header, kOutputFormatBgrTopDown);
    // Reset also drops the picture, so GetFrame returns null afterwards.
    EXPECT_EQ(decoder.Reset(), 1);
    EXPECT_EQ(decoder.GetOutputFormat(), kOutputFormatYV12);
    EXPECT_EQ(decoder.GetFrame(&header, kOutputFormatYV12), nullptr);
}

TEST_F(FrameDecoderTest, OutputHeaderUnderAWideSplit)
{
    struct Case {
        int width;
        int height;
        int split;
        LONG outWidth;
        LONG outHeight;
    };
    // A picture counts as wide when width > 3 * height. 1920 > 1440, and the split halves the
    // width and doubles the height: 960x960. 1280 is not above 1440, so no split happens.
    const Case cases[] = {
        {1920, 480, 1, 960, 960},  // split
        {1920, 480, 0, 1920, 480}, // split off
        {1280, 480, 1, 1280, 480}, // not wide enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " split " << c.split);
        CFrameDecoder decoder;
        EXPECT_EQ(decoder.SetWideImageSplit(c.split), c.split);
        EXPECT_EQ(decoder.GetWideImageSplit(), c.split);
        ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", c.width, c.height, 40)), 1);
        EXPECT_EQ(decoder.IsWideImage(), c.width > 3 * c.height);
        BITMAPINFOHEADER out{};
        // Before and after the picture was made.
        ASSERT_TRUE(decoder.GetOutputHeader(&out));
        EXPECT_EQ(out.biWidth, c.outWidth);
        EXPECT_EQ(out.biHeight, c.outHeight);
        const BITMAPINFOHEADER* header = nullptr;
        ASSERT_NE(decoder.GetFrame(&header, kOutputFormatYV12), nullptr);
        EXPECT_EQ(header->biWidth, c.outWidth);
        EXPECT_EQ(header->biHeight, c.outHeight);
        ASSERT_TRUE(decoder.GetOutputHeader(&out));
        EXPECT_EQ(out.biWidth, c.outWidth);
        EXPECT_EQ(out.biHeight, c.outHeight);
    }
}

TEST_F(FrameDecoderTest, RenderToSurfaceNeedsARendererAndAPicture)
{
    CFrameDecoder decoder;
    // A null renderer fails with or without a decoded picture.
    EXPECT_EQ(decoder.RenderToSurface(nullptr, 0, 1, nullptr), 0);
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 40)), 1);
    EXPECT_EQ(decoder.RenderToSurface(nullptr, 0, 1, nullptr), 0);
}

// ---- stills ----------------------------------------------------------------------------------------

struct CapturedStill {
    // Holds the arguments of the last writer call. calls counts every call from either writer.
    int calls = 0;
    bool jpeg = false;
    std::string path;
    int quality = 0;
    BITMAPINFOHEADER header{};
    Bytes pixels;
    std::vector<std::string> captions;
    BOOL showMessages = FALSE;
};

FrameStillWriters CapturingWriters(CapturedStill* still, int result)
{
    // Both writers record through this lambda. The pixels are copied for biSizeImage bytes, and
    // captions are copied only when non-null, kStillCaptionTextCount of them.
    auto capture = [still](bool jpeg, LPCSTR path, const BITMAPINFOHEADER* header, const BYTE* pixels,
                           const CString* captions) {
        ++still->calls;
        still->jpeg = jpeg;
        still->path = path;
        still->header = *header;
        still->pixels.assign(pixels, pixels + header->biSizeImage);
        still->captions.clear();
        for (int i = 0; captions != nullptr && i < kStillCaptionTextCount; ++i) {
            still->captions.emplace_back(static_cast<LPCSTR>(captions[i]));
        }
    };
    FrameStillWriters writers;
    writers.exportStillJpeg = [=](LPCSTR path, const BITMAPINFOHEADER* header, const BYTE* pixels,
                                  int quality, const CString* captions) {
        capture(true, path, header, pixels, captions);
        still->quality = quality;
        return result;
    };
    writers.printOrExportStillBmp = [=](LPCSTR path, const BITMAPINFOHEADER* header, const BYTE* pixels,
                                        const CString* captions, BOOL showMessages, CString*) {
        capture(false, path, header, pixels, captions);
        still->showMessages = showMessages;
        return result;
    };
    return writers;
}

TEST_F(FrameDecoderTest, StillsAreUnavailableWithoutAWriter)
{
    CFrameDecoder decoder;
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 40)), 1);
    for (BOOL jpeg : {FALSE, TRUE}) {
        SetLastError(0);
        // With no writers set, both JPEG and BMP requests return 0 and set ERROR_NOT_SUPPORTED.
        EXPECT_EQ(decoder.SaveFrameImage(jpeg, 80, "/tmp/x.bmp", nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    }
}

TEST_F(FrameDecoderTest, ThePictureGoesOnTheClipboardAtItsDisplaySize)
{
    reelo::test::EnsureQtApp();
    CFrameDecoder empty;
    // A decoder that never decoded has nothing to copy.
    EXPECT_EQ(empty.CopyFrameToClipboard(nullptr, nullptr), 0) << "no picture yet";

    CFrameDecoder decoder;
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 40)), 1);
    ASSERT_EQ(decoder.CopyFrameToClipboard(nullptr, nullptr), 1);
    ASSERT_TRUE(OpenClipboard(nullptr));
    auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    ASSERT_NE(bitmap, nullptr);
    BITMAP shape{};
    EXPECT_NE(GetObject(bitmap, sizeof(shape), &shape), 0);
    // Without an area, the bitmap has the picture's own 64x48 size.
    EXPECT_EQ(shape.bmWidth, 64);
    EXPECT_EQ(shape.bmHeight, 48);
    EXPECT_TRUE(CloseClipboard());

    // An area gives the bitmap its size.
    const RECT area{0, 0, 32, 20};
    ASSERT_EQ(decoder.CopyFrameToClipboard(&area, nullptr), 1);
    ASSERT_TRUE(OpenClipboard(nullptr));
    bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_NE(GetObject(bitmap, sizeof(shape), &shape), 0);
    EXPECT_EQ(shape.bmWidth, 32);
    EXPECT_EQ(shape.bmHeight, 20);
    EXPECT_TRUE(CloseClipboard());
}

TEST_F(FrameDecoderTest, StillAtRecordedSize)
{
    CapturedStill still;
    SetFrameStillWriters(CapturingWriters(&still, 1));
    CFrameDecoder decoder;
    // 62 * 3 = 186 bytes per row, padded up to a multiple of 4 gives 188, so biSizeImage is 188 *
    // 48 = 9024.
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", 62, 48, 40)), 1); // rows of 186 bytes pad to 188
    const CString captions[kStillCaptionTextCount] = {"Site", "Camera", "Channel", "12:00"};

    EXPECT_EQ(decoder.SaveFrameImage(TRUE, 80, "still.jpg", captions, nullptr, nullptr), 1);
    ASSERT_EQ(still.calls, 1);
    EXPECT_TRUE(still.jpeg);
    EXPECT_EQ(still.path, "still.jpg");
    EXPECT_EQ(still.quality, 80);
    EXPECT_EQ(still.captions, (std::vector<std::string>{"Site", "Camera", "Channel", "12:00"}));
    EXPECT_EQ(still.header.biWidth, 62);
    EXPECT_EQ(still.header.biHeight, 48);
    EXPECT_EQ(still.header.biBitCount, 24);
    EXPECT_EQ(still.header.biSizeImage, 188u * 48);
    // Bottom row first: the bright bottom half of the picture comes first.
    EXPECT_GT(still.pixels[0], still.pixels[188 * 47]);

    // The trailing FALSE reaches the BMP writer as showMessages. Null captions leave the list
    // empty.
    EXPECT_EQ(decoder.SaveFrameImage(FALSE, 80, "still.bmp", nullptr, nullptr, nullptr, FALSE), 1);
    EXPECT_EQ(still.calls, 2);
    EXPECT_FALSE(still.jpeg);
    EXPECT_FALSE(still.showMessages);
    EXPECT_TRUE(still.captions.empty());

    // The writer's result is handed back; no picture, no call.
    SetFrameStillWriters(CapturingWriters(&still, 2));
    // The empty path is still passed to the writer, and its 2 comes back unchanged.
    EXPECT_EQ(decoder.SaveFrameImage(FALSE, 80, "", nullptr, nullptr, nullptr), 2);
    decoder.Reset();
    // After Reset there is no picture, so the writer is not called and calls stays at 3.
    EXPECT_EQ(decoder.SaveFrameImage(FALSE, 80, "still.bmp", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(still.calls, 3);
}

TEST_F(FrameDecoderTest, StillAsShownIsCutOutOfTheView)
{
    reelo::test::EnsureQtApp();
    CapturedStill still;
    SetFrameStillWriters(CapturingWriters(&still, 1));
    CFrameDecoder decoder;
    ASSERT_EQ(Decode(decoder, FrameDecoderInput("264K", 64, 48, 40)), 1); // 4:3

    struct Case {
        RECT view;
        bool widthLimited; // the picture fills the view's width (bands above and below)
    };
    // For the 4:3 picture, a 200x100 view is limited by its height, giving about 133x100. A
    // 120x200 view is limited by its width, giving 120x90. 128x96 fits exactly.
    const Case cases[] = {
        {{0, 0, 200, 100}, false}, // bars left and right
        {{0, 0, 120, 200}, true},  // bars above and below
        {{0, 0, 128, 96}, true},   // exact fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.view.right << "x" << c.view.bottom);
        const int before = still.calls;
        ASSERT_EQ(decoder.SaveFrameImage(FALSE, 80, "shown.bmp", nullptr, &c.view, nullptr), 1);
        ASSERT_EQ(still.calls, before + 1);
        const LONG w = still.header.biWidth;
        const LONG h = still.header.biHeight;
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        EXPECT_EQ(still.header.biBitCount, 24);
        // Rows are padded to 4 bytes. A width of 133 gives 399 bytes, which round up to 400.
        const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
        ASSERT_EQ(still.header.biSizeImage, row * h);
        // The cut-out is the picture's place in the view: its aspect, and as large as the view allows.
        EXPECT_NEAR(static_cast<double>(w) / h, 4.0 / 3.0, 0.1);
        if (c.widthLimited) {
            // A slack of 4 pixels allows for rounding when the picture is scaled into the view.
            EXPECT_GE(w, c.view.right - 4);
        } else {
            EXPECT_GE(h, c.view.bottom - 4);
        }
        // No black border inside it, and the picture upright: its bright bottom half is stored first.
        for (LONG y = 0; y < h; ++y) {
            for (LONG x = 0; x < w; ++x) {
                const BYTE* p = still.pixels.data() + y * row + x * 3;
                // A channel sum of 30 or less would mean a black bar from the view was cut in
                // along with the picture.
                ASSERT_GT(p[0] + p[1] + p[2], 30) << "black at " << x << "," << y;
            }
        }
        EXPECT_GT(still.pixels[0], still.pixels[row * (h - 1)]);
    }
    // A view with no area saves nothing.
    const RECT empty{0, 0, 0, 50};
    // A view of zero width saves nothing and returns 0.
    EXPECT_EQ(decoder.SaveFrameImage(FALSE, 80, "shown.bmp", nullptr, &empty, nullptr), 0);
}

// ---- threads ---------------------------------------------------------------------------------------

TEST_F(FrameDecoderTest, ChannelsDecodeAtTheSameTime)
{
    constexpr int kChannels = 4;
    constexpr int kFrames = 40;
    std::vector<std::unique_ptr<CFrameDecoder>> decoders;
    for (int i = 0; i < kChannels; ++i) {
        decoders.push_back(std::make_unique<CFrameDecoder>());
        // Each channel gets a different brightness i, so its YV12 luma at the top left must be
        // value + i. Any result leaking in from another channel would show up as a mismatch.
        decoders.back()->SetImageAdjustEnabled(1);
        decoders.back()->SetBrightness(i);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kChannels; ++i) {
        threads.emplace_back([&, i] {
            CFrameDecoder& decoder = *decoders[i];
            for (int n = 0; n < kFrames; ++n) {
                const uint8_t value = static_cast<uint8_t>(10 + n);
                if (Decode(decoder, FrameDecoderInput(n % 2 ? "264P" : "264K", 64, 48, value)) != 1) {
                    ++mismatches;
                    continue;
                }
                const BITMAPINFOHEADER* header = nullptr;
                const BYTE* pixels =
                    decoder.GetFrame(&header, n % 3 == 0 ? kOutputFormatBgrTopDown : kOutputFormatYV12);
                if (pixels == nullptr || (header->biBitCount == 12 && pixels[0] != value + i)) {
                    ++mismatches;
                }
            }
        });
    }
    // One more frame decoder shared by two threads, each holding its lock from decode to picture.
    CFrameDecoder shared;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kFrames; ++n) {
                const uint8_t value = static_cast<uint8_t>(t * 100 + n);
                // Holding the decoder's lock from decode through GetFrame keeps the other thread's
                // decode from replacing the picture in between. The values t * 100 + n differ
                // between the two threads.
                CSingleLock lock(&shared.GetLock(), TRUE);
                if (Decode(shared, FrameDecoderInput("JPEI", 32, 16, value)) != 1) {
                    ++mismatches;
                    continue;
                }
                const BITMAPINFOHEADER* header = nullptr;
                const BYTE* pixels = shared.GetFrame(&header, kOutputFormatYV12);
                if (pixels == nullptr || pixels[0] != value) {
                    ++mismatches;
                }
            }
        });
    }
    // Meanwhile another thread changes its settings and reads its header.
    threads.emplace_back([&] {
        for (int n = 0; n < kFrames; ++n) {
            shared.SetContrast(1.0 + (n % 2));
            shared.SetContrast(1.0);
            BITMAPINFOHEADER out{};
            shared.GetOutputHeader(&out);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- a real decode -----------------------------------------------------------------------------------

TEST(FrameDecoderRealTest, DecodesH264Frames)
{
    using namespace reelo::test;
    const auto pictures = EncodeTestSequence(TestCodec::H264, 64, 48, 6, 3);
    if (pictures.empty()) {
        GTEST_SKIP() << "no H.264 encoder in this libavcodec";
    }
    // The same stream decoded directly by libavcodec serves as the expected result.
    const auto reference = DecodeWithLibavcodec(TestCodec::H264, pictures);
    CFrameDecoder decoder;
    int compared = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes frame = MakeStoredFrame(pictures[i].key ? "264K" : "264P", 64, 48, pictures[i].data);
        ASSERT_EQ(Decode(decoder, frame), 1);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
        // Where the reference produced no picture for an input, only the decode result of 1 is
        // required.
        if (!reference[i].has_value()) {
            continue;
        }
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(header->biWidth, 64);
        ASSERT_EQ(header->biHeight, 48);
        ASSERT_EQ(header->biSizeImage, 64u * 48 * 3 / 2);
        // Byte-for-byte comparison of the whole YV12 picture, 64 * 48 * 3 / 2 = 4608 bytes.
        EXPECT_EQ(0, std::memcmp(pixels, reference[i]->pixels.data(), header->biSizeImage));
        ++compared;
    }
    EXPECT_GT(compared, 0);
    // Whole pictures also come out as BGR.
    const BITMAPINFOHEADER* header = nullptr;
    // The last decoded picture is converted again, this time to 24-bit BGR.
    ASSERT_NE(decoder.GetFrame(&header, kOutputFormatBgrBottomUp), nullptr);
    EXPECT_EQ(header->biBitCount, 24);
}

} // namespace
