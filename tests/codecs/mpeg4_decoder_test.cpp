/*
 * Checks the MPEG-4 decoder's C-style entry points against libavcodec and against itself. A
 * parameterised suite encodes short sequences under many encoder settings. It decodes each
 * sequence once with libavcodec and once through DecodeWithEngine, which calls Mpeg4DecoderInit,
 * Mpeg4OpenStream, Mpeg4DecodeFrame and Mpeg4FlushFrame in that order, and compares the YV12
 * copies made by StoreToYv12. The damaged-frame test cuts the last frame and expects a failing
 * status and a message, which MessageCapture collects through the process-wide message sink. The
 * frame-store tests decode straight into contexts with DecodeIntoFreshStores and compare whole
 * store blocks, borders included.
 */
#include "codecs/mpeg/decoder_messages.h"
#include "codecs/mpeg4/mpeg4_decoder.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::Mpeg4TestEncoding;
using reelo::test::Yv12Picture;

// Captures the decoder's messages while it lives.
class MessageCapture {
public:
    // Swaps in Capture as the sink and keeps the previous one for the destructor, so captures
    // restore sinks in reverse order of creation. The shared list is cleared so each capture
    // starts empty.
    MessageCapture()
    {
        m_previous = SetDecoderMessageSink(&Capture);
        Messages().clear();
    }
    ~MessageCapture() { SetDecoderMessageSink(m_previous); }
    // Capture is a static function, so the list it fills is static as well and shared by every
    // MessageCapture.
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> messages;
        return messages;
    }

private:
    // Each message becomes one entry, in the order the decoder sends them.
    static void Capture(const char* message) { Messages().push_back(message); }
    DecoderMessageSink m_previous;
};

// Packs the visible picture of a store into one YV12 buffer: w samples of each luma row, then the
// Cr plane, then the Cb plane, each h/2 rows of w/2. Rows are read at the store's own steps, so
// border columns are skipped. For 176 x 144 that is 25344 + 2 x 6336 = 38016 bytes, the amount
// reserved.
Yv12Picture StoreToYv12(const Mpeg4DecoderContext& context, const Mpeg4FrameStore& store)
{
    Yv12Picture picture;
    picture.width = context.width;
    picture.height = context.height;
    const int w = context.width;
    const int h = context.height;
    picture.pixels.reserve(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y) {
        picture.pixels.insert(picture.pixels.end(), store.y + y * store.yStep, store.y + y * store.yStep + w);
    }
    for (int y = 0; y < h / 2; ++y) {
        picture.pixels.insert(picture.pixels.end(), store.cr + y * store.crStep,
                              store.cr + y * store.crStep + w / 2);
    }
    for (int y = 0; y < h / 2; ++y) {
        picture.pixels.insert(picture.pixels.end(), store.cb + y * store.cbStep,
                              store.cb + y * store.cbStep + w / 2);
    }
    return picture;
}

// One status per coded picture, plus the pictures in output order. There can be fewer pictures
// than statuses when a decode fails or a picture is held back.
struct OurDecode {
    std::vector<Yv12Picture> pictures;
    std::vector<int> statuses;
};

// Decodes every coded picture through the entry points as the decoder class does: init on the
// first, then one stream per picture; the held picture is flushed at the end.
OurDecode DecodeWithEngine(const std::vector<EncodedPicture>& coded)
{
    OurDecode result;
    auto context = std::make_unique<Mpeg4DecoderContext>();
    // open turns true only after an init succeeds. Until then each picture retries
    // Mpeg4DecoderInit, and its status is recorded either way.
    bool open = false;
    for (const EncodedPicture& picture : coded) {
        // An exact-size copy, so that the sanitizer catches reads past the frame.
        std::unique_ptr<BYTE[]> bytes(new BYTE[picture.data.size()]);
        std::copy(picture.data.begin(), picture.data.end(), bytes.get());
        int status;
        if (!open) {
            status = Mpeg4DecoderInit(context.get(), bytes.get(), picture.data.size(), 1);
            open = status == 0;
        } else {
            status = Mpeg4OpenStream(context.get(), bytes.get(), picture.data.size());
        }
        // Decode only when the frame was taken in; a failed open keeps its own negative status.
        if (status == 0) {
            status = Mpeg4DecodeFrame(context.get());
        }
        result.statuses.push_back(status);
        // A decode can succeed without an output store while the decoder holds the picture back;
        // that picture comes out at the flush.
        if (status == 0 && Mpeg4GetOutputStore(context.get()) != nullptr) {
            result.pictures.push_back(StoreToYv12(*context, *Mpeg4GetOutputStore(context.get())));
        }
    }
    // Flush only on an opened context; it returns true when a picture was still held.
    if (open && Mpeg4FlushFrame(context.get())) {
        result.pictures.push_back(StoreToYv12(*context, *Mpeg4GetOutputStore(context.get())));
    }
    Mpeg4DecoderClose(context.get());
    return result;
}

// count is the number of pictures to encode. intraOnly selects the strict per-sample comparison
// and forces every picture to be a key picture.
struct StreamCase {
    const char* name;
    Mpeg4TestEncoding encoding;
    int count;
    bool intraOnly;
};

std::vector<StreamCase> StreamCases()
{
    std::vector<StreamCase> cases;
    // setup runs first and keyInterval is forced to 1 after it, so an intra-only case stays
    // intra-only whatever setup sets.
    auto add = [&](const char* name, int count, bool intraOnly, auto setup) {
        StreamCase c{name, Mpeg4TestEncoding{}, count, intraOnly};
        setup(c.encoding);
        if (intraOnly) {
            c.encoding.keyInterval = 1;
        }
        cases.push_back(c);
    };
    // Each name becomes the test name, so it must be unique and made only of letters and digits.
    add("IntraPlain", 3, true, [](Mpeg4TestEncoding&) {});
    add("IntraHighQuantiser", 2, true, [](Mpeg4TestEncoding& e) { e.quantiser = 20; });
    add("IntraAcPrediction", 3, true, [](Mpeg4TestEncoding& e) { e.acPrediction = true; });
    add("IntraMpegQuantisation", 3, true, [](Mpeg4TestEncoding& e) { e.mpegQuantisation = true; });
    add("IntraResyncMarkers", 3, true, [](Mpeg4TestEncoding& e) { e.packetSize = 300; });
    add("InterPlain", 8, false, [](Mpeg4TestEncoding&) {});
    add("InterFourVectors", 8, false, [](Mpeg4TestEncoding& e) {
        e.fourMotionVectors = true;
        e.motion = 5;
    });
    add("InterAcPrediction", 8, false, [](Mpeg4TestEncoding& e) { e.acPrediction = true; });
    add("InterMpegQuantisation", 8, false, [](Mpeg4TestEncoding& e) { e.mpegQuantisation = true; });
    add("InterResyncMarkers", 8, false, [](Mpeg4TestEncoding& e) { e.packetSize = 200; });
    add("InterFastMotion", 8, false, [](Mpeg4TestEncoding& e) {
        e.motion = 9;
        e.quantiser = 6;
    });
    add("BVopsStripped", 9, false, [](Mpeg4TestEncoding& e) {
        e.bFrames = 2;
        e.stripVisualObject = true;
    });
    add("ShortHeader", 6, false, [](Mpeg4TestEncoding& e) { e.encoder = "h263"; });
    add("ShortHeaderIntra", 2, true, [](Mpeg4TestEncoding& e) { e.encoder = "h263"; });
    add("IntraDataPartitioned", 3, true, [](Mpeg4TestEncoding& e) {
        e.dataPartitioning = true;
        e.packetSize = 300;
    });
    add("InterDataPartitioned", 8, false, [](Mpeg4TestEncoding& e) {
        e.dataPartitioning = true;
        e.packetSize = 300;
        e.acPrediction = true;
    });
    add("BVopsFourVectors", 9, false, [](Mpeg4TestEncoding& e) {
        e.bFrames = 2;
        e.stripVisualObject = true;
        e.fourMotionVectors = true;
        e.motion = 5;
    });
    // B-VOPs whose backward anchor is an I-VOP: nothing is skipped as not coded.
    add("BVopsBeforeAnIVop", 10, false, [](Mpeg4TestEncoding& e) {
        e.bFrames = 2;
        e.keyInterval = 4;
        e.stripVisualObject = true;
    });
    add("InterXvid", 8, false, [](Mpeg4TestEncoding& e) { e.encoder = "libxvid"; });
    // libxvid packs a P-VOP and the B-VOP before it into one frame and sends a placeholder later.
    add("BVopsXvidPacked", 9, false, [](Mpeg4TestEncoding& e) {
        e.encoder = "libxvid";
        e.bFrames = 2;
    });
    return cases;
}

class Mpeg4AgainstLibavcodec : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Mpeg4AgainstLibavcodec, PicturesMatchTheReferenceDecoder)
{
    const StreamCase& c = GetParam();
    // An empty result means this libavcodec build lacks the chosen encoder, and the case is
    // skipped instead of failed.
    const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg4Sequence(176, 144, c.count, c.encoding);
    if (coded.empty()) {
        GTEST_SKIP() << "encoder " << c.encoding.encoder << " not available";
    }
    // h263 streams are flagged to the reference decoder as short-header streams.
    const bool shortHeader = std::string(c.encoding.encoder) == "h263";
    const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg4WithLibavcodec(coded, shortHeader);
    // The capture starts after the reference decode, so only this decoder's messages are counted.
    MessageCapture capture;
    const OurDecode ours = DecodeWithEngine(coded);
    for (size_t i = 0; i < ours.statuses.size(); ++i) {
        EXPECT_EQ(ours.statuses[i], 0) << "picture " << i;
    }
    // The streamed front() is evaluated only when the expectation fails, that is, only when the
    // list is not empty.
    EXPECT_TRUE(MessageCapture::Messages().empty()) << MessageCapture::Messages().front();
    // ASSERT, so the loop below never indexes past ours.pictures.
    ASSERT_EQ(ours.pictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        const reelo::test::PictureDifference d = reelo::test::ComparePictures(ours.pictures[i], reference[i]);
        // Intra pictures must match almost sample for sample: no sample more than 2 apart and at
        // least 99% identical. Inter pictures need only a PSNR of at least 45 dB.
        if (c.intraOnly) {
            EXPECT_LE(d.maxDifference, 2) << "picture " << i;
            EXPECT_GE(d.equalFraction, 0.99) << "picture " << i;
        } else {
            EXPECT_GE(d.psnr, 45.0) << "picture " << i << " max diff " << d.maxDifference;
        }
    }
}

// The lambda names each instance after StreamCase::name.
INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4AgainstLibavcodec, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

namespace {

// The first picture stays whole so the init succeeds. Each later picture in turn becomes the last
// and is cut to 1/keep of its size; for example, a 900-byte frame at keep 3 keeps 300 bytes. The
// decoder must fail that picture and send at least one message.
TEST(Mpeg4DamagedFrames, CutFramesEndTheVopInsideTheFrame)
{
    Mpeg4TestEncoding encoding;
    encoding.fourMotionVectors = true;
    const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg4Sequence(176, 144, 3, encoding);
    if (coded.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg4 encoder is not available";
    }
    for (const size_t keep : {size_t{2}, size_t{3}, size_t{5}, size_t{9}}) {
        for (size_t picture = 1; picture < coded.size(); ++picture) {
            SCOPED_TRACE("picture " + std::to_string(picture) + " cut to 1/" + std::to_string(keep));
            // Frames after the cut one are dropped, so the failure cannot come from them.
            std::vector<EncodedPicture> damaged(coded.begin(),
                                                coded.begin() + static_cast<std::ptrdiff_t>(picture + 1));
            damaged.back().data.resize(damaged.back().data.size() / keep);
            MessageCapture capture;
            const OurDecode ours = DecodeWithEngine(damaged);
            // Decoding stops inside the frame's bytes (the copies are exact-size) with a message.
            EXPECT_LT(ours.statuses.back(), 0);
            EXPECT_FALSE(MessageCapture::Messages().empty());
        }
    }
}

} // namespace

namespace {

// Decodes the pictures into a fresh context and leaves it open. With blackFirst every store is
// made black right after the open, as stores filled in advance hold them; otherwise the decoder
// fills each store at its first use.
std::unique_ptr<Mpeg4DecoderContext>
DecodeIntoFreshStores(const std::vector<EncodedPicture>& coded, bool blackFirst,
                      std::unique_ptr<Mpeg4DecoderContext> used = nullptr)
{
    // A context passed in goes through Mpeg4DecoderInit again on the first picture, as a new one
    // would, keeping whatever memory it already holds.
    auto context = used != nullptr ? std::move(used) : std::make_unique<Mpeg4DecoderContext>();
    for (size_t i = 0; i < coded.size(); ++i) {
        std::unique_ptr<BYTE[]> bytes(new BYTE[coded[i].data.size()]);
        std::copy(coded[i].data.begin(), coded[i].data.end(), bytes.get());
        const int status = i == 0 ? Mpeg4DecoderInit(context.get(), bytes.get(), coded[i].data.size(), 1)
                                  : Mpeg4OpenStream(context.get(), bytes.get(), coded[i].data.size());
        // A failed open ends the loop, and the context is returned as it stands.
        if (status != 0) {
            break;
        }
        // The fill must follow the init, which sets up the stores. Luma 0 with chroma 128 is
        // black, and filled marks each store as already filled, as stores filled in advance are.
        if (i == 0 && blackFirst) {
            for (Mpeg4FrameStore* store : {&context->current, &context->forward, &context->backward}) {
                std::fill(store->yBlock.begin(), store->yBlock.end(), BYTE{0});
                std::fill(store->cbBlock.begin(), store->cbBlock.end(), BYTE{128});
                std::fill(store->crBlock.begin(), store->crBlock.end(), BYTE{128});
                store->filled = 1;
            }
        }
        // The status is ignored because cut frames are meant to fail part-way. Only the stores are
        // compared afterwards.
        Mpeg4DecodeFrame(context.get());
    }
    return context;
}

// A store filled at its first use holds, sample for sample (borders and spare rows included), what
// a store made black in advance holds after the same VOPs: whole VOPs, and VOPs cut short in the
// middle of the picture, whose unreached macroblocks stay black.
TEST(Mpeg4FrameStores, FirstUseFillEqualsStoresMadeBlackInAdvance)
{
    Mpeg4TestEncoding encoding;
    encoding.fourMotionVectors = true;
    encoding.motion = 5;
    // 100 x 60: the store's macroblock area reaches past the picture on the right and below.
    for (const auto& [width, height] : {std::pair{176, 144}, std::pair{100, 60}}) {
        // With 16-sample macroblocks, 100 x 60 spans 7 x 4 macroblocks (112 x 64 samples), leaving
        // 12 columns and 4 rows of macroblock area outside the picture.
        const std::vector<EncodedPicture> coded =
            reelo::test::EncodeMpeg4Sequence(width, height, 3, encoding);
        if (coded.empty()) {
            GTEST_SKIP() << "libavcodec's mpeg4 encoder is not available";
        }
        // One to three pictures, the last kept whole (keep 1) or cut to a half, a third or a
        // seventh.
        for (const size_t pictures : {size_t{1}, size_t{2}, size_t{3}}) {
            for (const size_t keep : {size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " +
                             std::to_string(pictures) + " pictures, the last cut to 1/" +
                             std::to_string(keep));
                std::vector<EncodedPicture> stream(coded.begin(),
                                                   coded.begin() + static_cast<std::ptrdiff_t>(pictures));
                stream.back().data.resize(stream.back().data.size() / keep);
                MessageCapture capture;
                // The same stream goes into two fresh contexts that differ only in how their
                // stores get their first content.
                const auto lazy = DecodeIntoFreshStores(stream, false);
                const auto black = DecodeIntoFreshStores(stream, true);
                // Both contexts need stores for the comparison. The current store is used by any
                // decode, so the lazy one must have been filled.
                ASSERT_TRUE(lazy->framesAllocated && black->framesAllocated);
                EXPECT_TRUE(lazy->current.filled);
                const Mpeg4FrameStore* lazyStores[3] = {&lazy->current, &lazy->forward, &lazy->backward};
                const Mpeg4FrameStore* blackStores[3] = {&black->current, &black->forward, &black->backward};
                for (int s = 0; s < 3; ++s) {
                    if (!lazyStores[s]->filled) {
                        continue; // never used: nothing reads it
                    }
                    const Mpeg4FrameStore& a = *lazyStores[s];
                    const Mpeg4FrameStore& b = *blackStores[s];
                    // Whole blocks are compared, borders and the spare row included, not just the
                    // visible picture.
                    EXPECT_TRUE(std::equal(a.yBlock.begin(), a.yBlock.end(), b.yBlock.begin()))
                        << "store " << s;
                    EXPECT_TRUE(std::equal(a.cbBlock.begin(), a.cbBlock.end(), b.cbBlock.begin()))
                        << "store " << s;
                    EXPECT_TRUE(std::equal(a.crBlock.begin(), a.crBlock.end(), b.crBlock.begin()))
                        << "store " << s;
                }
                Mpeg4DecoderClose(lazy.get());
                Mpeg4DecoderClose(black.get());
            }
        }
    }
}

// A context set up again (as after a failed probe) keeps its memory blocks: what it decodes then is,
// sample for sample, what a fresh context decodes, whatever the stream before left in them.
TEST(Mpeg4FrameStores, ASetUpAgainDecodesAsAFreshContext)
{
    // The first stream uses large motion and four vectors, so it leaves content in the stores
    // unlike the calm stream decoded after it.
    Mpeg4TestEncoding busy;
    busy.fourMotionVectors = true;
    busy.motion = 9;
    Mpeg4TestEncoding calm;
    calm.motion = 1;
    const std::vector<EncodedPicture> before = reelo::test::EncodeMpeg4Sequence(176, 144, 3, busy);
    const std::vector<EncodedPicture> after = reelo::test::EncodeMpeg4Sequence(176, 144, 2, calm);
    if (before.empty() || after.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg4 encoder is not available";
    }
    MessageCapture capture;
    // Sorting makes the check independent of which role each block holds after decoding.
    const auto lumaBlocks = [](const Mpeg4DecoderContext& c) {
        std::vector<const BYTE*> blocks = {c.current.yBlock.data(), c.forward.yBlock.data(),
                                           c.backward.yBlock.data()};
        std::sort(blocks.begin(), blocks.end());
        return blocks;
    };
    auto used = DecodeIntoFreshStores(before, false);
    const std::vector<const BYTE*> kept = lumaBlocks(*used);
    // used is moved in, so the same context object and its blocks are set up again for the second
    // stream.
    const auto again = DecodeIntoFreshStores(after, false, std::move(used));
    // The fresh context is the reference for what the reused one must hold.
    const auto fresh = DecodeIntoFreshStores(after, false);
    EXPECT_EQ(lumaBlocks(*again), kept); // the same memory, used again
    const Mpeg4FrameStore* againStores[3] = {&again->current, &again->forward, &again->backward};
    const Mpeg4FrameStore* freshStores[3] = {&fresh->current, &fresh->forward, &fresh->backward};
    for (int s = 0; s < 3; ++s) {
        // The filled flags must agree too, so no reused store counts as filled merely because the
        // earlier stream used it.
        ASSERT_EQ(againStores[s]->filled, freshStores[s]->filled) << "store " << s;
        if (!againStores[s]->filled) {
            continue;
        }
        const Mpeg4FrameStore& a = *againStores[s];
        const Mpeg4FrameStore& b = *freshStores[s];
        EXPECT_TRUE(std::equal(a.yBlock.begin(), a.yBlock.end(), b.yBlock.begin())) << "store " << s;
        EXPECT_TRUE(std::equal(a.cbBlock.begin(), a.cbBlock.end(), b.cbBlock.begin())) << "store " << s;
        EXPECT_TRUE(std::equal(a.crBlock.begin(), a.crBlock.end(), b.crBlock.begin())) << "store " << s;
    }
    // The in-memory file holds zeros beyond the frame it holds now.
    const Mpeg4MemStream& stream = again->memStream;
    // stream.data can be longer than stream.size. Every byte from size onward must be zero, not
    // left over from the earlier stream.
    EXPECT_TRUE(std::all_of(stream.data.begin() + static_cast<std::ptrdiff_t>(stream.size), stream.data.end(),
                            [](BYTE b) { return b == 0; }));
    Mpeg4DecoderClose(again.get());
    Mpeg4DecoderClose(fresh.get());
}

} // namespace
