/*
 * Exercises CMpeg4VideoDecoder by wrapping MPEG-4 and H.263 payloads from libavcodec in stored
 * frames and feeding them one at a time. What the decoder shows is compared with libavcodec's own
 * decode by PSNR. Each stored frame is tagged from the coding type of its first VOP. Output is
 * collected only when the decoder's output ordinal moves, so a picture held back for B-VOP
 * reordering is counted once. Further tests drive the display-order chain calls, E-frames and the
 * macroblock map, refused frames and the size probe, and they skip when libavcodec's encoders
 * produce nothing.
 */
#include "decode/mpeg4_video_decoder.h"

#include "codecs/mpeg/decoder_messages.h"
#include "decode/video_decoder.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::Mpeg4TestEncoding;
using reelo::test::Yv12Picture;

// Keeps the engine's messages out of the test output while it lives.
class QuietMpeg4Messages {
public:
    // Installs a do-nothing sink and keeps the one it replaced. The destructor puts that one back,
    // so messages are silenced only while this object lives.
    QuietMpeg4Messages() : m_previous(SetDecoderMessageSink([](const char*) {})) {}
    ~QuietMpeg4Messages() { SetDecoderMessageSink(m_previous); }

private:
    DecoderMessageSink m_previous;
};

std::string TagFor(const std::vector<uint8_t>& payload, bool eFrame = false)
{
    // An E-frame cannot be told from its payload, so the caller must ask for that tag.
    if (eFrame) {
        return "MP4E";
    }
    // vop_coding_type of the first VOP.
    for (size_t i = 0; i + 4 < payload.size(); ++i) {
        // 00 00 01 B6 is the MPEG-4 VOP start code, and the top two bits of the next byte hold the
        // coding type, so 0x40 >> 6 = 1 gives MP4P. The loop bound keeps i + 4 inside the payload.
        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1 && payload[i + 3] == 0xB6) {
            static const char* kTags[4] = {"MP4I", "MP4P", "MP4B", "MP4S"};
            return kTags[payload[i + 4] >> 6];
        }
    }
    // A payload with no VOP start code, such as headers alone, is tagged as a key frame.
    return "MP4I";
}

Yv12Picture Mpeg4OutputPicture(CVideoDecoder& decoder)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* pixels = decoder.GetOutput(&header);
    Yv12Picture picture;
    // The size is copied from the header even when there are no pixels, so a returned picture can
    // have a size but empty pixels.
    picture.width = header->biWidth;
    picture.height = header->biHeight;
    if (pixels != nullptr) {
        picture.pixels.assign(pixels, pixels + header->biSizeImage);
    }
    return picture;
}

std::vector<uint8_t> StoredFrameFor(const EncodedPicture& picture, int width, int height)
{
    return reelo::test::MakeStoredFrame(TagFor(picture.data), width, height, picture.data);
}

// Every picture the class gives out for the stored frames (each new output picture once), then the
// drained one.
std::vector<Yv12Picture> DecodeStoredFrames(CMpeg4VideoDecoder& decoder,
                                            const std::vector<EncodedPicture>& coded, int width, int height)
{
    std::vector<Yv12Picture> pictures;
    // Starting from the current ordinal means pictures shown before this call are not collected
    // again.
    LONG shown = decoder.GetOutputOrdinal();
    auto take = [&]() {
        // Decode can succeed without producing a new picture, for instance while one is held for
        // reordering. Only a changed ordinal counts as new output.
        if (decoder.GetOutputOrdinal() != shown) {
            shown = decoder.GetOutputOrdinal();
            pictures.push_back(Mpeg4OutputPicture(decoder));
        }
    };
    for (const EncodedPicture& picture : coded) {
        const std::vector<uint8_t> frame = StoredFrameFor(picture, width, height);
        // The frame goes into a heap buffer of exactly its length, so the decoder gets no spare
        // capacity past the frame's end.
        std::unique_ptr<BYTE[]> exact(new BYTE[frame.size()]);
        std::copy(frame.begin(), frame.end(), exact.get());
        if (decoder.Decode(exact.get(), static_cast<int>(frame.size()))) {
            take();
        }
    }
    // Draining releases the last picture still held back at the end of the sequence.
    if (decoder.DrainPictures(TRUE)) {
        take();
    }
    return pictures;
}

TEST(Mpeg4VideoDecoder, FactoryMakesTheClassAndItsPicturesMatchTheReference)
{
    struct Case {
        const char* name;
        Mpeg4TestEncoding encoding;
    };
    Mpeg4TestEncoding plain;
    Mpeg4TestEncoding bVops;
    bVops.bFrames = 2;
    bVops.stripVisualObject = true;
    const Case cases[] = {{"I and P", plain}, {"I, P and B in display order", bVops}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg4Sequence(176, 144, 9, c.encoding);
        if (coded.empty()) {
            GTEST_SKIP() << "libavcodec's mpeg4 encoder is not available";
        }
        const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg4WithLibavcodec(coded, false);
        std::unique_ptr<CVideoDecoder> decoder = CreateVideoDecoder(kCodecTypeMpeg4, FALSE, 0);
        ASSERT_NE(decoder, nullptr);
        // Confirms that the factory returns this concrete class for the MPEG-4 codec type.
        auto* mpeg4 = dynamic_cast<CMpeg4VideoDecoder*>(decoder.get());
        ASSERT_NE(mpeg4, nullptr);
        EXPECT_EQ(decoder->GetCodecType(), kCodecTypeMpeg4);
        const std::vector<Yv12Picture> pictures = DecodeStoredFrames(*mpeg4, coded, 176, 144);
        // Checked after decoding: a delay of one picture with B-VOPs and none without.
        EXPECT_EQ(decoder->GetReorderDelay(), c.encoding.bFrames > 0 ? 1 : 0);
        // The decoder's output matches libavcodec's display-order output in count and order, so
        // each picture is compared with its display counterpart.
        ASSERT_EQ(pictures.size(), reference.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].width, 176);
            EXPECT_EQ(pictures[i].height, 144);
            EXPECT_GE(reelo::test::ComparePictures(pictures[i], reference[i]).psnr, 45.0) << "picture " << i;
        }
    }
}

TEST(Mpeg4VideoDecoder, ReusesTheStreamWhileTheHeadersStayAndStartsAgainOnNewOnes)
{
    Mpeg4TestEncoding encoding;
    encoding.keyInterval = 3; // headers repeated before every I-VOP
    const std::vector<EncodedPicture> small = reelo::test::EncodeMpeg4Sequence(176, 144, 6, encoding);
    const std::vector<EncodedPicture> large = reelo::test::EncodeMpeg4Sequence(352, 288, 2, encoding);
    if (small.empty() || large.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg4 encoder is not available";
    }
    CMpeg4VideoDecoder decoder;
    DecodeStoredFrames(decoder, small, 176, 144);
    // Two I-VOPs with identical headers and four P-VOPs without: one set-up.
    EXPECT_EQ(decoder.GetStreamOpenCount(), 1);
    // All six small pictures are shown, as counted in the decoder's context.
    EXPECT_EQ(decoder.GetContext().picturesShown, 6);
    const std::vector<Yv12Picture> pictures = DecodeStoredFrames(decoder, large, 352, 288);
    // The 352 x 288 headers differ from the open stream's, so the stream is set up a second time.
    EXPECT_EQ(decoder.GetStreamOpenCount(), 2);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].width, 352);
    EXPECT_EQ(pictures[0].height, 288);
    // A P frame of the first stream now has no matching reference size: it decodes against the
    // open (large) stream's stores or fails, but never reads outside them.
    QuietMpeg4Messages quiet;
    const std::vector<uint8_t> frame = reelo::test::MakeStoredFrame("MP4P", 176, 144, small[1].data);
    // The return value is left unchecked because both outcomes are allowed.
    decoder.Decode(frame.data(), static_cast<int>(frame.size()));
}

TEST(Mpeg4VideoDecoder, DisplayOrderChainNamesThePictureOfEachFrame)
{
    Mpeg4TestEncoding encoding;
    encoding.bFrames = 2;
    encoding.stripVisualObject = true;
    const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg4Sequence(176, 144, 7, encoding);
    if (coded.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg4 encoder is not available";
    }
    const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg4WithLibavcodec(coded, false);
    ASSERT_EQ(reference.size(), 7u);
    // Coding order I0 P3 B1 B2 P6 B4 B5: the chain asks for picture n after n + 1 frames at most.
    CMpeg4VideoDecoder decoder;
    // Starts the chain's picture numbering before the first target is set.
    decoder.BeginChain();
    size_t fed = 0;
    for (LONG wanted = 0; wanted < 7; ++wanted) {
        decoder.SetChainTarget(wanted);
        // Frames are fed only until the target picture is available, which keeps the frame count
        // checked below.
        while (!decoder.HasChainTarget() && fed < coded.size()) {
            const std::vector<uint8_t> frame = StoredFrameFor(coded[fed++], 176, 144);
            ASSERT_EQ(decoder.Decode(frame.data(), static_cast<int>(frame.size())), 1) << "frame " << fed - 1;
        }
        if (!decoder.HasChainTarget()) {
            // Picture 6 is the last reference in coding order, and no frame follows it to release
            // it, so it appears only on drain.
            EXPECT_TRUE(decoder.DrainPictures(TRUE));
        }
        ASSERT_TRUE(decoder.HasChainTarget()) << "picture " << wanted;
        EXPECT_EQ(decoder.GetOutputOrdinal(), wanted);
        // Picture 1 is B1, the third frame in coding order, so it needs 3 = 1 + 2 frames.
        EXPECT_LE(static_cast<LONG>(fed), wanted + 2);
        EXPECT_GE(
            reelo::test::ComparePictures(Mpeg4OutputPicture(decoder), reference[static_cast<size_t>(wanted)])
                .psnr,
            45.0)
            << "picture " << wanted;
    }
    // A new chain at the key frame starts the numbering again and forgets the held picture.
    decoder.BeginChain();
    decoder.SetChainTarget(0);
    const std::vector<uint8_t> key = StoredFrameFor(coded[0], 176, 144);
    EXPECT_EQ(decoder.Decode(key.data(), static_cast<int>(key.size())), 1);
    // With B-VOPs the key frame is held back, so picture 0 is not ready after that frame alone.
    EXPECT_FALSE(decoder.HasChainTarget());
    const std::vector<uint8_t> next = StoredFrameFor(coded[1], 176, 144);
    EXPECT_EQ(decoder.Decode(next.data(), static_cast<int>(next.size())), 1);
    // The next frame in coding order releases picture 0.
    EXPECT_TRUE(decoder.HasChainTarget());
    EXPECT_GE(reelo::test::ComparePictures(Mpeg4OutputPicture(decoder), reference[0]).psnr, 45.0);
}

// The luma at the centre of each macroblock of a 64 x 16 output picture.
std::vector<int> OutputMacroblockLuma(CVideoDecoder& decoder)
{
    // In a 64 x 16 picture the four 16 x 16 macroblocks sit in one row. Index 8 * 64 + 16 * mb + 8
    // is the luma at row 8, column 16 * mb + 8, so macroblock 2 reads index 552.
    const Yv12Picture picture = Mpeg4OutputPicture(decoder);
    std::vector<int> values;
    // An empty output picture yields no values.
    for (int mb = 0; mb < 4 && !picture.pixels.empty(); ++mb) {
        values.push_back(picture.pixels[static_cast<size_t>(8 * 64 + 16 * mb + 8)]);
    }
    return values;
}

std::vector<reelo::test::DcOnlyMacroblock> FlatMacroblocks(std::initializer_list<int> values,
                                                           int uncoded = -1)
{
    // One DcOnlyMacroblock per value, carrying that luma DC. When uncoded is given, only that
    // index is marked not coded; otherwise coded keeps its default.
    std::vector<reelo::test::DcOnlyMacroblock> result;
    for (int v : values) {
        reelo::test::DcOnlyMacroblock m;
        m.y = v;
        result.push_back(m);
    }
    if (uncoded >= 0) {
        for (size_t i = 0; i < result.size(); ++i) {
            result[i].coded = static_cast<int>(i) != uncoded;
        }
    }
    return result;
}

TEST(Mpeg4VideoDecoder, EFramesAndTheMacroblockMapOfMapMode)
{
    using reelo::test::WriteDcOnlyVop;
    CMpeg4VideoDecoder decoder;
    // Feeds one stored 64 x 16 frame, expects it to be accepted, and returns the luma of the four
    // macroblocks of the output.
    auto feed = [&](const char* tag, const std::vector<uint8_t>& payload) {
        const std::vector<uint8_t> frame = reelo::test::MakeStoredFrame(tag, 64, 16, payload);
        EXPECT_EQ(decoder.Decode(frame.data(), static_cast<int>(frame.size())), 1) << tag;
        return OutputMacroblockLuma(decoder);
    };
    // Only the first macroblock is coded; the other three are carried over from the reference.
    std::vector<reelo::test::DcOnlyMacroblock> onlyFirst = FlatMacroblocks({150, 0, 0, 0});
    for (size_t i = 1; i < 4; ++i) {
        onlyFirst[i].coded = false;
    }
    // No macroblock is coded, so the picture repeats its reference unchanged.
    std::vector<reelo::test::DcOnlyMacroblock> none = FlatMacroblocks({0, 0, 0, 0});
    for (auto& m : none) {
        m.coded = false;
    }
    EXPECT_EQ(feed("MP4I", WriteDcOnlyVop(64, 16, false, FlatMacroblocks({50, 50, 50, 50}), 1, true)),
              (std::vector<int>{50, 50, 50, 50}));
    EXPECT_EQ(feed("MP4P", WriteDcOnlyVop(64, 16, true, FlatMacroblocks({100, 100, 100, 100}), 2, false)),
              (std::vector<int>{100, 100, 100, 100}));
    // The E picture sets macroblock 0 to 150 and keeps 100 elsewhere from the P picture.
    EXPECT_EQ(feed("MP4E", WriteDcOnlyVop(64, 16, true, onlyFirst, 3, false)),
              (std::vector<int>{150, 100, 100, 100}));
    // The P picture after the E picture is predicted from the P picture before it.
    EXPECT_EQ(feed("MP4P", WriteDcOnlyVop(64, 16, true, none, 4, false)),
              (std::vector<int>{100, 100, 100, 100}));
    // Without map mode, no map entries are collected.
    EXPECT_TRUE(decoder.GetMacroblockMapEntries().empty());

    CMpeg4VideoDecoder mapped(1);
    std::vector<reelo::test::DcOnlyMacroblock> entries = FlatMacroblocks({60, 0, 80, 0});
    entries[1].mapEntry = 2;
    entries[3].mapEntry = 1;
    const std::vector<uint8_t> frame =
        reelo::test::MakeStoredFrame("MP4I", 64, 16, WriteDcOnlyVop(64, 16, false, entries, 1, true, true));
    ASSERT_EQ(mapped.Decode(frame.data(), static_cast<int>(frame.size())), 1);
    // There is one entry per macroblock in raster order, with 0 for macroblocks written without an
    // entry.
    EXPECT_EQ(mapped.GetMacroblockMapEntries(), (std::vector<BYTE>{0, 2, 0, 1}));
    EXPECT_EQ(mapped.GetMacroblockColumns(), 4);
    // 64 x 16 is 4 macroblocks across and 1 down.
    EXPECT_EQ(mapped.GetMacroblockRows(), 1);
    const std::vector<int> luma = OutputMacroblockLuma(mapped);
    ASSERT_EQ(luma.size(), 4u);
    // Only the macroblocks without a map entry are checked for their DC luma.
    EXPECT_EQ(luma[0], 60);
    EXPECT_EQ(luma[2], 80);
}

TEST(Mpeg4VideoDecoder, RefusedFramesGiveNoPictureAndClearTheHeader)
{
    QuietMpeg4Messages quiet;
    CMpeg4VideoDecoder decoder;
    const std::vector<uint8_t> garbage = {0x00, 0x00, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A};
    const std::vector<std::vector<uint8_t>> frames = {
        reelo::test::MakeStoredFrame("MP4I", 176, 144, garbage),
        reelo::test::MakeStoredFrame("MP4P", 176, 144, {0x00, 0x00, 0x01, 0xB6, 0x40}),
    };
    for (const std::vector<uint8_t>& frame : frames) {
        // Each refused frame returns 0 and leaves a zeroed output header, not the size named in
        // the stored frame.
        EXPECT_EQ(decoder.Decode(frame.data(), static_cast<int>(frame.size())), 0);
        BITMAPINFOHEADER* header = nullptr;
        decoder.GetOutput(&header);
        EXPECT_EQ(header->biWidth, 0);
        EXPECT_EQ(header->biSizeImage, 0u);
    }
    // A frame cut inside its header is not handed to the engine at all.
    EXPECT_EQ(decoder.Decode(frames[0].data(), 20), 0);
}

TEST(Mpeg4VideoDecoder, ProbeReadsThePictureSize)
{
    QuietMpeg4Messages quiet;
    Mpeg4TestEncoding mpeg4;
    Mpeg4TestEncoding h263;
    h263.encoder = "h263";
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int width;
        int height;
    };
    std::vector<Case> cases;
    // Each encoder is used at two sizes, so the probe has to read the size rather than return a
    // fixed one.
    for (int size : {0, 1}) {
        const int w = size == 0 ? 176 : 352;
        const int h = size == 0 ? 144 : 288;
        const std::vector<EncodedPicture> a = reelo::test::EncodeMpeg4Sequence(w, h, 1, mpeg4);
        const std::vector<EncodedPicture> b = reelo::test::EncodeMpeg4Sequence(w, h, 1, h263);
        if (a.empty() || b.empty()) {
            GTEST_SKIP() << "libavcodec's encoders are not available";
        }
        cases.push_back({"mpeg4", a[0].data, w, h});
        cases.push_back({"short header", b[0].data, w, h});
    }
    // Neither byte sequence carries a picture header, so the probe must fail and report 0 x 0.
    cases.push_back({"garbage", {0x47, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, 0, 0});
    cases.push_back({"start code only", {0x00, 0x00, 0x01}, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 shows that the probe writes 0 on failure rather than leaving the outputs
        // alone.
        int width = -1;
        int height = -1;
        EXPECT_EQ(ProbeMpeg4FrameSize(c.data.data(), static_cast<int>(c.data.size()), &width, &height),
                  c.width > 0 ? TRUE : FALSE);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

} // namespace
