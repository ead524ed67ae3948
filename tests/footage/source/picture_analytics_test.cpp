// Each picture a feed shows with its own analytics and its own authenticity: footage of a walker
// whose frames carry the walker's box, coded without and with B-frames (a B-pyramid too), opened
// with its reader, sought into groups of pictures, stepped, jumped back and read afresh; the box the
// overlay holds is the one of the picture shown. With one byte of a frame changed, no picture
// decoded from that frame is shown or called authentic.
#include "decode/frame_decoder.h"
#include "footage/readers/mlhf_file_reader.h"
#include "platform/gdi/gdi.h"
#include "tests/support/bframe_footage.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_object_boxes.h"
#include "tests/support/va_walker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::BFrameFootage;
using reelo::test::BFrameFootageOptions;
using reelo::test::FixturePath;
using reelo::test::TestCodec;

REELO_TEST_USES_FFMPEG_INSTALLATION();

constexpr int kWalkFrames = 30;
constexpr int kWalkGroup = 10;
constexpr int kWalkWidth = 176;
constexpr int kWalkHeight = 144;

using WalkCoding = reelo::test::BFrameCoding;

BFrameFootageOptions WalkOptions(const WalkCoding& coding)
{
    BFrameFootageOptions options = reelo::test::OptionsForCoding(coding, kWalkFrames, kWalkGroup);
    options.width = kWalkWidth;
    options.height = kWalkHeight;
    options.encoding.painter = [](int p, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride) {
        reelo::test::PaintWalker(p, kWalkWidth, kWalkHeight, y, yStride, u, v, uvStride);
    };
    options.pictureMetadata = [](int p) { return reelo::test::WalkerBlock(p, kWalkWidth, kWalkHeight); };
    return options;
}

class WalkerFootageTest : public ::testing::TestWithParam<WalkCoding> {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    void TearDown() override
    {
        if (m_dc != nullptr) {
            DeleteDC(m_dc);
        }
    }

    // Makes and opens the footage; false when the encoder is missing.
    bool Open(const BFrameFootageOptions& options, const char* file)
    {
        m_footage = reelo::test::MakeBFrameMlhfFootage(FixturePath(file), options);
        if (!m_footage.ok) {
            return false;
        }
        m_reader = std::make_unique<CMlhfFileReader>(FALSE);
        m_reader->SetNoWindowMode(TRUE);
        if (m_dc == nullptr) {
            m_dc = CreateCompatibleDC(nullptr);
        }
        return m_reader->Open(m_footage.path.c_str()) != FALSE;
    }

    ChannelPlayState& State() { return *m_reader->GetChannelState(0); }

    // Shows frame n as a feed does.
    void Show(LONG n)
    {
        State().currentFrame = n;
        m_reader->DecodeCurrentFrame(0);
    }

    // The walker's box the overlay holds, as text ("none" without one).
    std::string OverlayBox()
    {
        return reelo::test::PaintedOverlayBoxes(m_reader->GetAnalyticsOverlay(), m_dc, kWalkWidth,
                                                kWalkHeight);
    }
    static std::string BoxOf(int p) { return reelo::test::BoxesText({reelo::test::WalkerBox(p)}); }

    // The channel's picture is display picture p.
    bool ShowsPicture(int p)
    {
        return reelo::test::SourceShowsPicture(*m_reader, 0, m_footage.display[static_cast<size_t>(p)]);
    }
    // A copy of the channel's picture.
    std::vector<BYTE> Picture()
    {
        CFrameDecoder* decoder = m_reader->GetChannelDecoder(0);
        CSingleLock hold(&decoder->GetLock(), TRUE);
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder->GetFrame(&header, kOutputFormatYV12);
        return pixels != nullptr ? std::vector<BYTE>(pixels, pixels + header->biSizeImage)
                                 : std::vector<BYTE>();
    }

    BFrameFootage m_footage;
    std::unique_ptr<CMlhfFileReader> m_reader;
    HDC m_dc = nullptr;
};

TEST_P(WalkerFootageTest, EveryPictureShownCarriesItsOwnBoxAfterSeeksStepsJumpsAndResets)
{
    if (!Open(WalkOptions(GetParam()), "walker.mjp")) {
        GTEST_SKIP() << "no encoder for " << GetParam().name;
    }
    // Seeks into groups of pictures (forward and back), key frames, the last frame, each followed
    // by steps; then a reset decoder (as after a resume from another place) and a repeat.
    struct Visit {
        LONG frame;
        int steps;
    };
    const Visit visits[] = {{13, 3}, {27, 2}, {5, 4}, {10, 1}, {19, 2}, {29, 0}, {0, 9}, {24, 1}, {8, 1}};
    for (const Visit& visit : visits) {
        for (LONG n = visit.frame; n <= visit.frame + visit.steps && n < kWalkFrames; ++n) {
            SCOPED_TRACE(n);
            Show(n);
            ASSERT_EQ(State().authentic, 1);
            ASSERT_TRUE(ShowsPicture(static_cast<int>(n)));
            EXPECT_EQ(OverlayBox(), BoxOf(static_cast<int>(n)));
        }
    }
    m_reader->ResetChannelDecoder(0);
    for (LONG n : {16L, 16L, 17L}) {
        SCOPED_TRACE(n);
        Show(n);
        EXPECT_TRUE(ShowsPicture(static_cast<int>(n)));
        EXPECT_EQ(OverlayBox(), BoxOf(static_cast<int>(n)));
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, WalkerFootageTest,
                         ::testing::Values(WalkCoding{"H264NoBFrames", TestCodec::H264, 0, false, nullptr},
                                           WalkCoding{"H264Main", TestCodec::H264, 2, false, "main"},
                                           WalkCoding{"H264HighPyramid", TestCodec::H264, 3, true, "high"},
                                           WalkCoding{"HevcBFrames", TestCodec::Hevc, 3, true, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// With one byte of frame N changed: a frame is authentic only when neither it nor the frame that
// carries its picture lies at or after N in N's group of pictures (the pictures of such frames
// are decoded from N's data); a frame that is not keeps the picture shown before it.
class DamagedPyramidTest : public WalkerFootageTest {
protected:
    // Opens B-pyramid footage whose frame `damaged` has one byte changed.
    bool OpenDamaged(const WalkCoding& coding, int damaged)
    {
        BFrameFootageOptions options = WalkOptions(coding);
        options.damagedByteFrame = damaged;
        return Open(options, "damaged.mjp");
    }
    bool DecodedFromDamaged(int n, int damaged) const
    {
        const int key = n / kWalkGroup * kWalkGroup;
        const int carrier = m_footage.carrier[static_cast<size_t>(n)];
        return key <= damaged && damaged < key + kWalkGroup && (n >= damaged || carrier >= damaged);
    }
    // The damaged frames to try in the second group: every frame whose picture is shown for an
    // earlier frame, and every frame that such a picture refers to.
    std::vector<int> FramesShownEarly() const
    {
        std::vector<int> frames;
        for (int p = kWalkGroup; p < 2 * kWalkGroup; ++p) {
            if (m_footage.carrier[static_cast<size_t>(p)] > p) {
                frames.push_back(m_footage.carrier[static_cast<size_t>(p)]);
            }
        }
        return frames;
    }
};

TEST_P(DamagedPyramidTest, NoFrameShowsOrCallsAuthenticAPictureDecodedFromTheDamagedFrame)
{
    // Which frames carry pictures shown early depends on the coding: read it from clean footage.
    if (!Open(WalkOptions(GetParam()), "clean.mjp")) {
        GTEST_SKIP() << "no encoder for " << GetParam().name;
    }
    const std::vector<int> damagedFrames = FramesShownEarly();
    ASSERT_FALSE(damagedFrames.empty()) << "the coding shows no picture before its frame";
    for (int damaged : damagedFrames) {
        SCOPED_TRACE("damaged frame " + std::to_string(damaged));
        ASSERT_TRUE(OpenDamaged(GetParam(), damaged));
        int tainted = 0;
        // Shows frame n and checks it against the picture and box shown before.
        auto showAndCheck = [&](int n) {
            const std::vector<BYTE> before = Picture();
            const std::string boxBefore = OverlayBox();
            Show(n);
            const bool kept = State().authentic == 0 && Picture() == before && OverlayBox() == boxBefore;
            const bool own = State().authentic == 1 && ShowsPicture(n) && OverlayBox() == BoxOf(n);
            if (DecodedFromDamaged(n, damaged)) {
                tainted += n < damaged ? 1 : 0;
                EXPECT_TRUE(kept) << "a picture decoded from the damaged frame, or its analytics, is shown";
            } else if (n < damaged - GetParam().bFrames) {
                // Numbered before any picture the damaged frame could have lost.
                EXPECT_TRUE(own) << "authentic " << State().authentic << ", box " << OverlayBox();
            } else {
                // Its number is sure only when the damaged frame's picture came out.
                EXPECT_TRUE(own || kept) << "authentic " << State().authentic << ", box " << OverlayBox();
            }
        };
        // Stepping through the group from its key frame.
        Show(kWalkGroup - 1);
        for (int n = kWalkGroup; n < 2 * kWalkGroup; ++n) {
            SCOPED_TRACE(n);
            showAndCheck(n);
        }
        EXPECT_GT(tainted, 0) << "a frame before the damaged one shows a picture decoded from it";
        // Jumps into the group from another group, with the decoder read afresh or not.
        for (bool reset : {false, true}) {
            for (int n = kWalkGroup; n < damaged; ++n) {
                SCOPED_TRACE(std::to_string(n) + (reset ? " after a reset" : " after a jump"));
                Show(2 * kWalkGroup + 5);
                ASSERT_EQ(State().authentic, 1);
                if (reset) {
                    m_reader->ResetChannelDecoder(0);
                }
                showAndCheck(n);
            }
        }
        // The next group plays as recorded.
        for (int n : {2 * kWalkGroup, 2 * kWalkGroup + 1}) {
            SCOPED_TRACE(n);
            Show(n);
            EXPECT_EQ(State().authentic, 1);
            EXPECT_TRUE(ShowsPicture(n));
            EXPECT_EQ(OverlayBox(), BoxOf(n));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, DamagedPyramidTest,
                         ::testing::Values(WalkCoding{"H264Main", TestCodec::H264, 2, false, "main"},
                                           WalkCoding{"H264HighPyramid", TestCodec::H264, 3, true, "high"},
                                           WalkCoding{"HevcBFrames", TestCodec::Hevc, 3, true, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
