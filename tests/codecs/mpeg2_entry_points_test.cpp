// The entry points of the MPEG-1/2 decoder: the memory source, the demultiplexer context and the
// decoder context, driven in the order the program-stream decoder class calls them.
#include "codecs/mpeg2/mpeg2_decoder_context.h"
#include "codecs/mpeg2/mpeg_demux.h"
#include "codecs/mpeg2/mpeg_source.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg2_test_writer.h"
#include "tests/support/mpeg4_streams.h"
#include "tests/support/mpeg_ps_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::Mpeg2TestEncoding;
using reelo::test::MpegPsWriter;
using reelo::test::Yv12Picture;

// An exact-size heap copy, so that the sanitizer build catches any read beyond it.
struct ExactBytes {
    // An empty vector gives a zero-length array, which is why the start-code test appends a spare
    // byte before copying.
    explicit ExactBytes(const std::vector<BYTE>& bytes) : size(static_cast<int>(bytes.size()))
    {
        data.reset(new BYTE[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    std::unique_ptr<BYTE[]> data;
    int size;
};

// A demultiplexer over an exact-size copy of bytes, destroyed with the object; demux is null when
// MpegDemuxCreate refuses.
struct OpenedDemux {
    // exact is declared first, so the copy exists before the source points at it. The result of
    // MpegSourceOpen is not checked here; the tests assert on demux instead.
    explicit OpenedDemux(const std::vector<BYTE>& bytes) : exact(bytes)
    {
        MpegSourceOpen(exact.data.get(), exact.size, &source);
        demux = MpegDemuxCreate(&source);
    }
    // Members are destroyed after this body runs, so the bytes and the source outlive the
    // demultiplexer that reads them.
    ~OpenedDemux()
    {
        if (demux != nullptr) {
            MpegDemuxDestroy(demux);
        }
    }
    // A copy would destroy the same demultiplexer twice. The context also keeps a pointer to this
    // object's source, as the probe test's check of demux->source shows.
    OpenedDemux(const OpenedDemux&) = delete;
    OpenedDemux& operator=(const OpenedDemux&) = delete;

    ExactBytes exact;
    MpegSource source;
    MpegDemuxContext* demux = nullptr;
};

// Joins pictures from up to to - 1, stopping at the end of coded. With nine pictures, from = 8 and
// to = 12, only picture 8 is joined.
std::vector<BYTE> Concatenate(const std::vector<EncodedPicture>& coded, size_t from, size_t to)
{
    std::vector<BYTE> bytes;
    for (size_t i = from; i < to && i < coded.size(); ++i) {
        bytes.insert(bytes.end(), coded[i].data.begin(), coded[i].data.end());
    }
    return bytes;
}

// The engines of the program-stream class, opened on a first frame and fed further frames.
class Engines {
public:
    ~Engines() { Close(); }
    // The order matters: source, then demultiplexer, then a first refill, then the decoder, which
    // reads from the filled slots. A false return after Mpeg2DecoderCreate has succeeded still
    // leaves Context() set, and the refused-open test relies on that.
    bool Open(const std::vector<BYTE>& frame)
    {
        Keep(frame);
        // MpegSourceOpen returns 0 for a null pointer or a zero size.
        if (MpegSourceOpen(m_frame->data.get(), m_frame->size, &m_source) == 0) {
            return false;
        }
        m_demux = MpegDemuxCreate(&m_source);
        if (m_demux == nullptr) {
            return false;
        }
        MpegDemuxRefillStreams(m_demux);
        return Mpeg2DecoderCreate(&m_context) != 0 && Mpeg2DecoderOpen(m_context, m_demux) != 0;
    }
    // The demultiplexer is kept and pointed at the new bytes. Reset returns 0 when it refuses
    // them, and in that case its slots keep what they held.
    bool Next(const std::vector<BYTE>& frame)
    {
        Keep(frame);
        // Keep has just freed the previous copy, so the source must be pointed at the new one
        // before anything reads.
        MpegSourceSetData(m_frame->data.get(), m_frame->size, &m_source);
        if (MpegDemuxReset(m_demux, &m_source) == 0) {
            return false;
        }
        MpegDemuxRefillStreams(m_demux);
        return true;
    }
    // The pictures that come out of Mpeg2DecodeNextFrame until it returns 0.
    std::vector<Yv12Picture> TakeAll()
    {
        std::vector<Yv12Picture> out;
        // A successful decode can still give a null output, for example after a size change; Take
        // skips null records.
        while (Mpeg2DecodeNextFrame(m_context) != 0) {
            Take(Mpeg2GetOutputFrame(m_context), &out);
        }
        return out;
    }
    // The pictures the flush gives out until it gives none.
    std::vector<Yv12Picture> Flush()
    {
        std::vector<Yv12Picture> out;
        for (const Mpeg2FrameRecord* record = Mpeg2DecodeLastFrame(m_context); record != nullptr;
             record = Mpeg2DecodeLastFrame(m_context)) {
            Take(record, &out);
        }
        return out;
    }
    // Width and height come from the context, not from the record, so a record must be taken
    // before the next decode changes them. Planes are copied in YV12 order (luma, then Cr, then
    // Cb), each row cut to the visible width by its own stride. For 176 x 144 that is 25344 luma
    // bytes plus two 88 x 72 planes, 38016 bytes in all.
    void Take(const Mpeg2FrameRecord* record, std::vector<Yv12Picture>* out) const
    {
        if (record == nullptr) {
            return;
        }
        const int width = Mpeg2GetWidth(m_context);
        const int height = Mpeg2GetHeight(m_context);
        Yv12Picture picture;
        picture.width = width;
        picture.height = height;
        for (int y = 0; y < height; ++y) {
            const BYTE* row = record->luma + static_cast<size_t>(y) * record->lumaStep;
            picture.pixels.insert(picture.pixels.end(), row, row + width);
        }
        for (const auto& [plane, step] :
             {std::pair{record->cr, record->crStep}, std::pair{record->cb, record->cbStep}}) {
            for (int y = 0; y < height / 2; ++y) {
                const BYTE* row = plane + static_cast<size_t>(y) * step;
                picture.pixels.insert(picture.pixels.end(), row, row + width / 2);
            }
        }
        out->push_back(std::move(picture));
    }
    // Also runs from the destructor. Mpeg2DecoderFree sets m_context to null, as the refused-open
    // test checks.
    void Close()
    {
        Mpeg2DecoderClose(m_context);
        Mpeg2DecoderFree(&m_context);
        MpegDemuxDestroy(m_demux);
        m_demux = nullptr;
        MpegSourceClear(&m_source);
    }
    Mpeg2DecoderContext* Context() const { return m_context; }
    MpegDemuxContext* Demux() const { return m_demux; }

private:
    // The copy must live as long as the source points at it; replacing it frees the previous
    // frame.
    void Keep(const std::vector<BYTE>& frame) { m_frame = std::make_unique<ExactBytes>(frame); }

    std::unique_ptr<ExactBytes> m_frame;
    MpegSource m_source;
    MpegDemuxContext* m_demux = nullptr;
    Mpeg2DecoderContext* m_context = nullptr;
};

// first lets shown be compared against a later stretch of reference. A PSNR of at least 45 dB
// counts as the same picture.
void ExpectPictures(const std::vector<Yv12Picture>& shown, const std::vector<Yv12Picture>& reference,
                    size_t first = 0)
{
    // Keeps reference[first + i] below within range.
    ASSERT_LE(first + shown.size(), reference.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(first + i);
        EXPECT_GE(reelo::test::ComparePictures(shown[i], reference[first + i]).psnr, 45.0);
    }
}

TEST(MpegSource, ReadsStopAtTheEnd)
{
    const std::vector<BYTE> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    const ExactBytes exact(bytes);
    MpegSource source;
    // A zero size or a null pointer is refused with 0.
    EXPECT_EQ(MpegSourceOpen(exact.data.get(), 0, &source), 0);
    EXPECT_EQ(MpegSourceOpen(nullptr, 7, &source), 0);
    ASSERT_EQ(MpegSourceOpen(exact.data.get(), exact.size, &source), 1);
    EXPECT_EQ(MpegSourceReadBE32(&source), 0x12345678u);
    EXPECT_EQ(MpegSourceReadBE32(&source), 0u); // 3 bytes left: nothing moves
    EXPECT_EQ(source.position, 4);
    // From position 4 the 16-bit read still fits. With one byte left, the next 16-bit read returns
    // 0 and does not move, like the 32-bit read.
    EXPECT_EQ(MpegSourceReadBE16(&source), 0x9ABCu);
    EXPECT_EQ(MpegSourceReadBE16(&source), 0u);
    EXPECT_EQ(MpegSourceReadByte(&source), 0xDE);
    // Unlike the multi-byte reads, a byte read past the end throws, and the position stays at 7.
    EXPECT_THROW(MpegSourceReadByte(&source), MpegEndOfData);
    EXPECT_EQ(source.position, 7);

    // Skip moves in both directions and clamps to 0..size, as the -100 and +100 steps below show.
    MpegSourceSkip(&source, -3);
    EXPECT_EQ(source.position, 4);
    BYTE block[8] = {};
    // From position 4 only three bytes remain, so asking for eight gives 3, starting with 0x9A. A
    // negative count gives 0.
    EXPECT_EQ(MpegSourceReadBlock(&source, block, 8), 3);
    EXPECT_EQ(block[0], 0x9A);
    EXPECT_EQ(MpegSourceReadBlock(&source, block, -5), 0);
    MpegSourceSkip(&source, -100);
    EXPECT_EQ(source.position, 0);
    MpegSourceSkip(&source, 100);
    EXPECT_EQ(source.position, 7);
    MpegSourceClear(&source);
    EXPECT_EQ(source.data, nullptr);
    EXPECT_EQ(source.size, 0);
}

TEST(MpegSource, StartCodeSearch)
{
    struct Case {
        std::vector<BYTE> bytes;
        int position; // -1: the search runs off the end
    };
    // The expected position is just past the four code bytes. In the second row the 0x1B5 code is
    // passed over. In the third, 00 01 B3 and 00 00 02 01 B3 do not form the prefix, so the match
    // is at bytes 8..11 and the search stops at 12, before 0x44. A prefix at the very end without
    // its code byte, or no bytes at all, ends in MpegEndOfData.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0x01, 0xB3}, 6},
        {{0x00, 0x00, 0x01, 0xB5, 0x00, 0x00, 0x01, 0xB3}, 8},
        {{0x00, 0x01, 0xB3, 0x00, 0x00, 0x02, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB3, 0x44}, 12},
        {{0x00, 0x00, 0x01, 0xB5, 0x00, 0x00, 0x01}, -1},
        {{}, -1},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> bytes = c.bytes;
        bytes.push_back(0xEE); // a non-empty buffer; the size below leaves it out
        const ExactBytes exact(bytes);
        MpegSource source;
        // The size passed leaves out the spare byte, so reading that byte would go past the
        // source's end.
        MpegSourceSetData(exact.data.get(), exact.size - 1, &source);
        if (c.position < 0) {
            EXPECT_THROW(MpegSourceFindStartCode(&source, 0x1B3), MpegEndOfData);
        } else {
            EXPECT_EQ(MpegSourceFindStartCode(&source, 0x1B3), 0x1B3u);
            EXPECT_EQ(source.position, c.position);
        }
    }
}

TEST(MpegDemuxContext, ProbeRefusesOtherContainersAndResetKeepsTheContext)
{
    const std::vector<std::vector<BYTE>> refused = {
        {0x47, 0x40, 0x00, 0x10, 0, 0, 0, 0, 0, 0},         // a transport stream
        {0x00, 0x00, 0x01, 0x20, 'm', 'o', 'o', 'v', 0, 0}, // an MP4 box
        {0x00, 0x00, 0x01},                                 // too short for a word
    };
    MpegPsWriter good;
    good.Mpeg2Pack().Mpeg2Packet(0xE0, {0x00, 0x00, 0x01, 0xB3, 0x11});
    const ExactBytes goodBytes(good.bytes);
    for (const std::vector<BYTE>& bytes : refused) {
        const ExactBytes exact(bytes);
        MpegSource source;
        MpegSourceSetData(exact.data.get(), exact.size, &source);
        // A refused probe leaves the source at 0, so probing consumes nothing.
        EXPECT_EQ(MpegDemuxCreate(&source), nullptr);
        EXPECT_EQ(source.position, 0);

        MpegSource goodSource;
        MpegSourceSetData(goodBytes.data.get(), goodBytes.size, &goodSource);
        MpegDemuxContext* demux = MpegDemuxCreate(&goodSource);
        ASSERT_NE(demux, nullptr);
        // The good stream holds one video packet of five bytes, and all five land in slot 0.
        EXPECT_EQ(MpegDemuxRefillStreams(demux), kMpegStreamSlotCount);
        EXPECT_EQ(demux->streamSlots[0].fill, 5);
        // Reset onto a refused source returns 0 and leaves both the slots and the source pointer
        // as they were.
        EXPECT_EQ(MpegDemuxReset(demux, &source), 0);
        EXPECT_EQ(demux->streamSlots[0].fill, 5); // refused: unchanged
        EXPECT_EQ(demux->source, &goodSource);
        EXPECT_EQ(MpegDemuxDestroy(demux), 1);
    }
    EXPECT_EQ(MpegDemuxRefillStreams(nullptr), 0);
}

// Packs, a system header, audio and zero-length packets around the video: only the video payload
// lands in slot 0, for both system layers.
TEST(MpegDemuxContext, RefillGathersTheVideoPayload)
{
    const std::vector<BYTE> a = {0x00, 0x00, 0x01, 0xB3, 1, 2, 3, 4, 5};
    const std::vector<BYTE> b = {6, 7, 8, 9, 10, 11, 12};
    MpegPsWriter mpeg2;
    // The system header's length field 0x0003 covers the three bytes after it, so it must be
    // skipped by that length and not read as payload.
    mpeg2.Mpeg2Pack(2).Code(0x000001BB);
    mpeg2.bytes.insert(mpeg2.bytes.end(), {0x00, 0x03, 0xAA, 0xBB, 0xCC});
    mpeg2.Mpeg2Packet(0xE0, a).Mpeg2Packet(0xC0, {1, 2, 3, 4});
    mpeg2.Code(0x000001E0).bytes.insert(mpeg2.bytes.end(), {0x00, 0x00}); // length 0
    mpeg2.Mpeg2Packet(0xE0, b).Code(0x000001B9);
    MpegPsWriter mpeg1;
    mpeg1.Mpeg1Pack().Mpeg1Packet(0xE0, a).Mpeg1Packet(0xBD, {9, 9}).Mpeg1Pack().Mpeg1Packet(0xE0, b);
    // The 9 + 7 bytes of the two video packets, in order, are 16 bytes in slot 0 whichever system
    // layer carries them.
    std::vector<BYTE> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    for (const auto& [bytes, version] : {std::pair{mpeg2.bytes, 2}, std::pair{mpeg1.bytes, 1}}) {
        SCOPED_TRACE(version);
        const OpenedDemux opened(bytes);
        MpegDemuxContext* demux = opened.demux;
        ASSERT_NE(demux, nullptr);
        MpegDemuxRefillStreams(demux);
        EXPECT_EQ(demux->systemVersion, version);
        // One refill consumes the whole buffer, so endOfData is set.
        EXPECT_TRUE(demux->endOfData);
        EXPECT_EQ(demux->error, MpegDemuxError::None);
        ASSERT_EQ(demux->streamSlots[0].fill, static_cast<int>(expected.size()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), demux->streamSlots[0].buffer.get()));
        for (int i = 1; i < kMpegStreamSlotCount; ++i) {
            EXPECT_EQ(demux->streamSlots[i].fill, 0);
        }
    }
}

// A slot takes frames of any size up to its capacity, small and large in turn (its buffer grows
// as they need, keeping what it holds): every video byte arrives, in order, and the chunk cut from
// them is the whole of them.
TEST(MpegDemuxContext, SlotsTakeSmallAndLargeFramesInTurn)
{
    // Builds exactly packets * size bytes: a 0x1B3 code, then 0x10 + i % 200 until the length is
    // reached. No further start code appears, so no picture code splits the data. video(2, 1000)
    // is 2000 bytes and video(6, 50000) is 300000.
    const auto video = [](int packets, int size) {
        std::vector<BYTE> bytes = {0x00, 0x00, 0x01, 0xB3};
        for (int i = 0; static_cast<int>(bytes.size()) < packets * size; ++i) {
            bytes.push_back(static_cast<BYTE>(0x10 + i % 200)); // never a start code
        }
        return bytes;
    };
    // Splits bytes into packets of at most size payload bytes behind one pack; 300000 bytes at
    // 50000 give six packets.
    const auto stream = [](const std::vector<BYTE>& bytes, int size) {
        MpegPsWriter writer;
        writer.Mpeg2Pack();
        for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(size)) {
            const size_t end = std::min(bytes.size(), at + static_cast<size_t>(size));
            writer.Mpeg2Packet(0xE0, std::vector<BYTE>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                       bytes.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        return writer.bytes;
    };
    const std::vector<BYTE> small = video(2, 1000);
    const std::vector<BYTE> large = video(6, 50000);
    const std::vector<BYTE> first = stream(small, 1000);
    // The context is opened on a small frame, then every pass, the first included, resets it onto
    // a new frame.
    const OpenedDemux opened(first);
    MpegDemuxContext* demux = opened.demux;
    ASSERT_NE(demux, nullptr);
    std::vector<BYTE> chunk(kMpegPictureChunkCapacity);
    for (const std::vector<BYTE>* expected : {&small, &large, &small, &large}) {
        const std::vector<BYTE> frame = stream(*expected, expected == &small ? 1000 : 50000);
        const ExactBytes exact(frame);
        MpegSource source;
        ASSERT_EQ(MpegSourceOpen(exact.data.get(), exact.size, &source), 1);
        ASSERT_EQ(MpegDemuxReset(demux, &source), 1);
        MpegDemuxRefillStreams(demux);
        ASSERT_EQ(demux->error, MpegDemuxError::None);
        // The slot holds exactly this frame's video, so nothing from a larger earlier frame is
        // left over after Reset.
        ASSERT_EQ(demux->streamSlots[0].fill, static_cast<int>(expected->size()));
        EXPECT_TRUE(std::equal(expected->begin(), expected->end(), demux->streamSlots[0].buffer.get()));
        EXPECT_EQ(MpegDemuxPendingBytes(demux), static_cast<int>(expected->size()));
        // With no picture code in the data, the chunk runs to the end of the exhausted data. That
        // is the whole frame, and nothing is pending afterwards.
        ASSERT_EQ(MpegDemuxGetPictureChunk(chunk.data(), demux), static_cast<int>(expected->size()));
        EXPECT_TRUE(std::equal(expected->begin(), expected->end(), chunk.begin()));
        EXPECT_EQ(MpegDemuxPendingBytes(demux), 0);
    }
}

// Malformed packets and oversized video stop the frame with the reason, writing nothing beyond a
// slot or the chunk destination; data without a pack header and without a sequence header ends in
// MpegEndOfData.
TEST(MpegDemuxContext, MalformedOrOversizedDataStopsTheFrame)
{
    MpegPsWriter longHeader;
    // The second packet declares a header length of 200 against a 4-byte payload. The first
    // packet's three bytes stay, and the error names the header.
    longHeader.Mpeg2Pack().Mpeg2Packet(0xE0, {1, 2, 3}).Mpeg2Packet(0xE0, {4, 5, 6, 7}, 200);
    {
        const OpenedDemux opened(longHeader.bytes);
        MpegDemuxContext* demux = opened.demux;
        ASSERT_NE(demux, nullptr);
        MpegDemuxRefillStreams(demux);
        EXPECT_EQ(demux->error, MpegDemuxError::BadPesHeader);
        EXPECT_EQ(demux->streamSlots[0].fill, 3);
    }
    {
        // Raw video of 1.5 MB without a picture start code: two slots, one chunk too large.
        std::vector<BYTE> raw = {0x00, 0x00, 0x01, 0xB3};
        // 1536 * 1024 = 1572864 bytes. Slot 0 fills to kMpegStreamSlotCapacity and slot 1 takes
        // the rest.
        raw.resize(1536 * 1024, 0x55);
        const OpenedDemux opened(raw);
        MpegDemuxContext* demux = opened.demux;
        ASSERT_NE(demux, nullptr);
        MpegDemuxRefillStreams(demux);
        // Data that opens on a 0x1B3 code, with no pack, is taken as raw video.
        EXPECT_TRUE(demux->raw);
        EXPECT_EQ(demux->streamSlots[0].fill, kMpegStreamSlotCapacity);
        EXPECT_EQ(demux->streamSlots[1].fill, static_cast<int>(raw.size()) - kMpegStreamSlotCapacity);
        std::vector<BYTE> chunk(kMpegPictureChunkCapacity);
        // With no picture code, the chunk would be the whole 1.5 MB, beyond
        // kMpegPictureChunkCapacity. The call returns -1 with ChunkTooLarge and writes nothing
        // past the destination.
        EXPECT_EQ(MpegDemuxGetPictureChunk(chunk.data(), demux), -1);
        EXPECT_EQ(demux->error, MpegDemuxError::ChunkTooLarge);
    }
    {
        // A zero-length video packet, then a picture code. Create accepts it, but the refill
        // reaches the end without a sequence header and throws.
        const std::vector<BYTE> noSequence = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x01, 0x00, 0x12, 0x34};
        const OpenedDemux opened(noSequence);
        MpegDemuxContext* demux = opened.demux;
        ASSERT_NE(demux, nullptr);
        EXPECT_THROW(MpegDemuxRefillStreams(demux), MpegEndOfData);
    }
    {
        // Elementary video on a new context has no fill step.
        const std::vector<BYTE> elementary = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
        const OpenedDemux opened(elementary);
        MpegDemuxContext* demux = opened.demux;
        ASSERT_NE(demux, nullptr);
        // Data that opens on a picture code is classed as elementary, and the refill returns 0 for
        // it.
        EXPECT_EQ(demux->systemVersion, kMpegSystemElementary);
        EXPECT_EQ(MpegDemuxRefillStreams(demux), 0);
    }
}

// Chunks run up to and including a picture start code; the last one, once the data is exhausted,
// runs to the end. The index holds the chunk's start codes and the cursor walks it.
TEST(MpegDemuxContext, ChunksAndTheStartCodeCursor)
{
    // Codes start at byte 0 (0x1B3), byte 5 (0x1B8), byte 10 (0x100) and byte 16 (0x101). The
    // first chunk ends just after the picture code, bytes 0..13, which is 14 bytes, so the 0x101
    // code falls into the second chunk.
    const std::vector<BYTE> video = {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x00, 0x01, 0xB8, 0x22, 0x00,
                                     0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x01, 0x77};
    MpegPsWriter writer;
    writer.Mpeg2Pack().Mpeg2Packet(0xE0, video);
    const OpenedDemux opened(writer.bytes);
    MpegDemuxContext* demux = opened.demux;
    ASSERT_NE(demux, nullptr);
    MpegDemuxRefillStreams(demux);
    std::vector<BYTE> chunk(kMpegPictureChunkCapacity);
    ASSERT_EQ(MpegDemuxGetPictureChunk(chunk.data(), demux), 14);
    EXPECT_TRUE(std::equal(video.begin(), video.begin() + 14, chunk.begin()));
    ASSERT_EQ(demux->index.count, 3);
    // wordOffset is the byte offset of the 32-bit word that holds the code's first byte. bitIndex
    // counts down from 31 at that word's first byte. The code at byte 5 gives word 4 and bit 31 -
    // 8 = 23; the code at byte 10 gives word 8 and bit 31 - 16 = 15.
    const MpegStartCodeEntry expected[] = {{0x1B3, 0, 31}, {0x1B8, 4, 23}, {0x100, 8, 15}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(demux->index.entries[i].code, expected[i].code);
        EXPECT_EQ(demux->index.entries[i].wordOffset, expected[i].wordOffset);
        EXPECT_EQ(demux->index.entries[i].bitIndex, expected[i].bitIndex);
    }

    const DWORD* base = reinterpret_cast<const DWORD*>(chunk.data());
    const DWORD* word = nullptr;
    int bit = 0;
    // Peek reads the entry at cursor without advancing; word is base + wordOffset / 4.
    EXPECT_EQ(MpegDemuxPeekStartCode(base, &word, &bit, demux), 0x1B3u);
    EXPECT_EQ(word, base);
    EXPECT_EQ(demux->index.cursor, 0);
    // Next returns the entry and advances cursor. It leaves word one word past the entry's word
    // (base + 1 for entry 0, base + 2 for entry 1) and bit at the entry's bitIndex.
    EXPECT_EQ(MpegDemuxNextStartCode(base, &word, &bit, demux), 0x1B3u);
    EXPECT_EQ(word, base + 1);
    EXPECT_EQ(MpegDemuxNextStartCode(base, &word, &bit, demux), 0x1B8u);
    EXPECT_EQ(word, base + 2);
    EXPECT_EQ(bit, 23);
    // Back steps cursor from 2 to 1 and returns that entry's code.
    EXPECT_EQ(MpegDemuxBackStartCode(base, &word, &bit, demux), 0x1B8u);
    EXPECT_EQ(demux->index.cursor, 1);
    // Skip and Unskip move word by one word and cursor by one entry, in opposite directions, and
    // return the code of the entry they pass. Unskip here brings cursor back to 1.
    EXPECT_EQ(MpegDemuxSkipStartCode(&word, demux), 0x1B8u);
    EXPECT_EQ(word, base + 3);
    EXPECT_EQ(MpegDemuxUnskipStartCode(&word, demux), 0x1B8u);
    EXPECT_EQ(word, base + 2);
    EXPECT_EQ(demux->index.cursor, 1);
    EXPECT_EQ(MpegDemuxSkipStartCode(&word, demux), 0x1B8u);
    EXPECT_EQ(MpegDemuxSkipStartCode(&word, demux), 0x100u);
    EXPECT_EQ(MpegDemuxSkipStartCode(&word, demux), 0u); // past the last entry nothing moves
    EXPECT_EQ(demux->index.cursor, 3);

    ASSERT_EQ(MpegDemuxGetPictureChunk(chunk.data(), demux), 7); // the rest, closed by the end
    EXPECT_TRUE(std::equal(video.begin() + 14, video.end(), chunk.begin()));
    // Once the exhausted data has all been given out, a further call returns 0.
    EXPECT_EQ(MpegDemuxGetPictureChunk(chunk.data(), demux), 0);
}

// An I picture and a P picture written for the stream.
std::vector<EncodedPicture> IntraThenPredicted(reelo::test::Mpeg2WriterStream& stream)
{
    reelo::test::Mpeg2WriterFrame intra;
    reelo::test::Mpeg2WriterFrame predicted;
    predicted.codingType = 2;
    predicted.temporalReference = 1;
    return reelo::test::WriteMpeg2TestStream(stream, {intra, predicted});
}

// The store indexes after an I picture and a P picture, and the output of the P call: the I
// picture as libavcodec decodes it.
TEST(Mpeg2DecoderContext, StoreIndexesAfterAnIAndAPPicture)
{
    reelo::test::Mpeg2WriterStream stream;
    const std::vector<EncodedPicture> coded = IntraThenPredicted(stream);
    const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg2WithLibavcodec(coded);
    ASSERT_EQ(reference.size(), 2u);
    Engines engines;
    ASSERT_TRUE(engines.Open(reelo::test::WrapMpeg2ProgramStream(Concatenate(coded, 0, 2), 700)));
    const Mpeg2DecoderContext* context = engines.Context();
    EXPECT_EQ(context->backwardAnchor, -1);
    EXPECT_EQ(context->currentStore, 1);
    EXPECT_EQ(context->forwardAnchor, 0);
    EXPECT_EQ(context->outputStore, -1);
    EXPECT_EQ(context->frames[0].pictureCodingType, 1);
    ASSERT_EQ(Mpeg2DecodeNextFrame(engines.Context()), 1);
    EXPECT_EQ(context->backwardAnchor, 0);
    EXPECT_EQ(context->currentStore, 2);
    EXPECT_EQ(context->forwardAnchor, 1);
    EXPECT_EQ(context->outputStore, 0);
    EXPECT_EQ(context->pictureCount, 2);
    EXPECT_EQ(context->frames[1].pictureCodingType, 2);
    EXPECT_EQ(context->frames[0].chromaBlockCount, 2);
    EXPECT_EQ(Mpeg2GetWidth(context), stream.width);
    EXPECT_EQ(Mpeg2GetHeight(context), stream.height);
    std::vector<Yv12Picture> shown;
    engines.Take(Mpeg2GetOutputFrame(context), &shown);
    // No picture is left in the frame, so the call returns 0 with EndOfData as the status.
    EXPECT_EQ(Mpeg2DecodeNextFrame(engines.Context()), 0);
    EXPECT_EQ(Mpeg2GetDecodeStatus(context), Mpeg2DecodeStatus::EndOfData);
    // The flush gives out the P picture that is still held as an anchor.
    const std::vector<Yv12Picture> flushed = engines.Flush();
    shown.insert(shown.end(), flushed.begin(), flushed.end());
    ASSERT_EQ(shown.size(), 2u);
    ExpectPictures(shown, reference);
}

// A chunk far larger than a small picture (150 000 bytes of user data ahead of the first picture)
// comes to the engine whole: the pictures are libavcodec's.
TEST(Mpeg2DecoderContext, ChunksLargerThanUsualArriveWhole)
{
    reelo::test::Mpeg2WriterStream stream;
    const std::vector<EncodedPicture> coded = IntraThenPredicted(stream);
    const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg2WithLibavcodec(coded);
    ASSERT_EQ(reference.size(), 2u);
    std::vector<BYTE> video = Concatenate(coded, 0, 2);
    // The user-data block (code 0x1B2 plus 150000 bytes of 0x55) goes in front of the first
    // picture code, so the chunk that closes on that picture holds more than 150000 bytes.
    const BYTE pictureCode[] = {0x00, 0x00, 0x01, 0x00};
    const auto picture =
        std::search(video.begin(), video.end(), std::begin(pictureCode), std::end(pictureCode));
    ASSERT_NE(picture, video.end());
    std::vector<BYTE> userData = {0x00, 0x00, 0x01, 0xB2};
    userData.resize(4 + 150000, 0x55);
    video.insert(picture, userData.begin(), userData.end());

    Engines engines;
    ASSERT_TRUE(engines.Open(reelo::test::WrapMpeg2ProgramStream(video, 2000)));
    std::vector<Yv12Picture> shown;
    // Take ignores a null output, so it is called unconditionally after Open.
    engines.Take(Mpeg2GetOutputFrame(engines.Context()), &shown);
    const std::vector<Yv12Picture> out = engines.TakeAll();
    shown.insert(shown.end(), out.begin(), out.end());
    const std::vector<Yv12Picture> flushed = engines.Flush();
    shown.insert(shown.end(), flushed.begin(), flushed.end());
    ASSERT_EQ(shown.size(), 2u);
    ExpectPictures(shown, reference);
}

// Whole groups of pictures in one frame, one picture per frame, and MPEG-1 in its own system layer
// all give libavcodec's pictures in display order; a single I picture comes out at the flush.
TEST(Mpeg2DecoderContext, FramesOfAnyNumberOfPicturesDecodeInDisplayOrder)
{
    struct Case {
        const char* encoder;
        int bFrames;
        size_t picturesPerFrame;
        bool mpeg1System;
    };
    // With 9 pictures per frame all pictures share one frame, 1 gives nine frames, and 4 gives
    // frames of 4, 4 and 1. The MPEG-1 rows use the MPEG-1 system layer, except the last, which
    // wraps MPEG-1 video in a program stream.
    const Case cases[] = {{"mpeg2video", 2, 9, false}, {"mpeg2video", 2, 1, false},
                          {"mpeg2video", 0, 4, false}, {"mpeg1video", 2, 9, true},
                          {"mpeg1video", 1, 1, true},  {"mpeg1video", 0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.encoder << " b=" << c.bFrames << " per frame " << c.picturesPerFrame);
        Mpeg2TestEncoding encoding;
        encoding.encoder = c.encoder;
        encoding.keyInterval = 5;
        encoding.bFrames = c.bFrames;
        const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg2Sequence(176, 144, 9, encoding);
        ASSERT_EQ(coded.size(), 9u);
        const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg2WithLibavcodec(coded);
        ASSERT_EQ(reference.size(), 9u);
        Engines engines;
        std::vector<Yv12Picture> shown;
        // The first frame opens the engines, which may already give a picture; later frames go
        // through Next. Each frame is drained to EndOfData before the next one is fed.
        for (size_t first = 0; first < coded.size(); first += c.picturesPerFrame) {
            const std::vector<BYTE> video = Concatenate(coded, first, first + c.picturesPerFrame);
            const std::vector<BYTE> frame = c.mpeg1System ? reelo::test::WrapMpeg1SystemStream(video, 1800)
                                                          : reelo::test::WrapMpeg2ProgramStream(video, 1800);
            if (first == 0) {
                ASSERT_TRUE(engines.Open(frame));
                engines.Take(Mpeg2GetOutputFrame(engines.Context()), &shown);
                EXPECT_EQ(engines.Demux()->systemVersion, c.mpeg1System ? 1 : 2);
            } else {
                ASSERT_TRUE(engines.Next(frame));
            }
            const std::vector<Yv12Picture> out = engines.TakeAll();
            shown.insert(shown.end(), out.begin(), out.end());
            ASSERT_EQ(Mpeg2GetDecodeStatus(engines.Context()), Mpeg2DecodeStatus::EndOfData);
        }
        // One picture is still held when the data ends. The flush gives exactly that one, and a
        // further call gives null.
        EXPECT_EQ(shown.size(), reference.size() - 1);
        const std::vector<Yv12Picture> flushed = engines.Flush();
        EXPECT_EQ(flushed.size(), 1u);
        shown.insert(shown.end(), flushed.begin(), flushed.end());
        ASSERT_EQ(shown.size(), reference.size());
        ExpectPictures(shown, reference);
        EXPECT_EQ(Mpeg2DecodeLastFrame(engines.Context()), nullptr);
    }
}

// Bad arguments and data the decoder cannot open on: no crash, a clear status, and a context that
// closes and frees cleanly.
TEST(Mpeg2DecoderContext, RefusedOpensAndClosedContexts)
{
    // Every entry point answers a null context with 0, null or Closed, and the close, release and
    // free calls return without effect.
    EXPECT_EQ(Mpeg2DecoderCreate(nullptr), 0);
    EXPECT_EQ(Mpeg2DecodeNextFrame(nullptr), 0);
    EXPECT_EQ(Mpeg2DecodeLastFrame(nullptr), nullptr);
    EXPECT_EQ(Mpeg2GetWidth(nullptr), 0);
    EXPECT_EQ(Mpeg2GetDecodeStatus(nullptr), Mpeg2DecodeStatus::Closed);
    Mpeg2DecoderClose(nullptr);
    Mpeg2DecoderRelease(nullptr);
    Mpeg2DecoderFree(nullptr);

    Mpeg2DecoderContext* context = nullptr;
    ASSERT_EQ(Mpeg2DecoderCreate(&context), 1);
    // Opening on a null demultiplexer fails and leaves the status Closed. Free still sets the
    // pointer to null.
    EXPECT_EQ(Mpeg2DecoderOpen(context, nullptr), 0);
    EXPECT_EQ(Mpeg2DecodeNextFrame(context), 0);
    EXPECT_EQ(Mpeg2GetDecodeStatus(context), Mpeg2DecodeStatus::Closed);
    Mpeg2DecoderClose(context);
    Mpeg2DecoderFree(&context);
    EXPECT_EQ(context, nullptr);

    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 5;
    const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg2Sequence(176, 144, 3, encoding);
    ASSERT_EQ(coded.size(), 3u);
    std::vector<BYTE> zeroSize = coded[0].data;
    // Zeroes the three bytes after the first four of the first coded picture, giving the "sequence
    // of size 0" case below.
    std::memset(zeroSize.data() + 4, 0, 3);
    struct Case {
        const char* name;
        std::vector<BYTE> frame;
        Mpeg2DecodeStatus status;
    };
    const Case cases[] = {
        {"a P picture without a sequence header", reelo::test::WrapMpeg2ProgramStream(coded[1].data, 900),
         Mpeg2DecodeStatus::NoSequence},
        {"a sequence of size 0", reelo::test::WrapMpeg2ProgramStream(zeroSize, 900),
         Mpeg2DecodeStatus::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engines engines;
        // Open fails at Mpeg2DecoderOpen, so the context exists. Its status names the reason, its
        // bit buffer is released, and later decode and flush calls give nothing.
        EXPECT_FALSE(engines.Open(c.frame));
        ASSERT_NE(engines.Context(), nullptr);
        EXPECT_EQ(Mpeg2GetDecodeStatus(engines.Context()), c.status);
        EXPECT_EQ(engines.Context()->bitBuffer, nullptr); // released
        EXPECT_EQ(Mpeg2DecodeNextFrame(engines.Context()), 0);
        EXPECT_EQ(Mpeg2DecodeLastFrame(engines.Context()), nullptr);
    }
}

// Restart forgets the anchors (a P picture is then passed over); a frame cut inside a picture
// reports damage; a sequence of another size gives out the held picture of the old size first.
TEST(Mpeg2DecoderContext, RestartTruncationAndANewPictureSize)
{
    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 5;
    const std::vector<EncodedPicture> small = reelo::test::EncodeMpeg2Sequence(176, 144, 2, encoding);
    const std::vector<EncodedPicture> large = reelo::test::EncodeMpeg2Sequence(352, 288, 1, encoding);
    ASSERT_EQ(small.size(), 2u);
    ASSERT_EQ(large.size(), 1u);
    {
        Engines engines;
        ASSERT_TRUE(engines.Open(reelo::test::WrapMpeg2ProgramStream(small[0].data, 900)));
        Mpeg2DecoderRestart(engines.Context());
        ASSERT_TRUE(engines.Next(reelo::test::WrapMpeg2ProgramStream(small[1].data, 900)));
        EXPECT_TRUE(engines.TakeAll().empty());
        EXPECT_EQ(Mpeg2GetDecodeStatus(engines.Context()), Mpeg2DecodeStatus::EndOfData);
        EXPECT_TRUE(engines.Flush().empty());
    }
    {
        Engines engines;
        ASSERT_TRUE(engines.Open(reelo::test::WrapMpeg2ProgramStream(small[0].data, 900)));
        std::vector<BYTE> cut = small[1].data;
        // Only half of the P picture is fed, so decoding stops inside it and reports Damaged.
        cut.resize(cut.size() / 2);
        ASSERT_TRUE(engines.Next(reelo::test::WrapMpeg2ProgramStream(cut, 900)));
        EXPECT_EQ(Mpeg2DecodeNextFrame(engines.Context()), 0);
        EXPECT_EQ(Mpeg2GetDecodeStatus(engines.Context()), Mpeg2DecodeStatus::Damaged);
    }
    {
        Engines engines;
        ASSERT_TRUE(engines.Open(reelo::test::WrapMpeg2ProgramStream(small[0].data, 900)));
        ASSERT_TRUE(engines.Next(reelo::test::WrapMpeg2ProgramStream(large[0].data, 900)));
        ASSERT_EQ(Mpeg2DecodeNextFrame(engines.Context()), 1);
        ASSERT_NE(Mpeg2GetOutputFrame(engines.Context()), nullptr);
        EXPECT_EQ(Mpeg2GetWidth(engines.Context()), 176); // the held picture, of the old size
        EXPECT_EQ(Mpeg2GetOutputFrame(engines.Context())->lumaWidth, 176);
        ASSERT_EQ(Mpeg2DecodeNextFrame(engines.Context()), 1); // the new I picture
        EXPECT_EQ(Mpeg2GetOutputFrame(engines.Context()), nullptr);
        EXPECT_EQ(Mpeg2GetWidth(engines.Context()), 352);
        EXPECT_EQ(Mpeg2DecodeNextFrame(engines.Context()), 0);
        // The held 352-wide picture comes out at the flush.
        const Mpeg2FrameRecord* last = Mpeg2DecodeLastFrame(engines.Context());
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->lumaWidth, 352);
    }
}

} // namespace
