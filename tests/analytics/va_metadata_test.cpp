/*
 * Tests the analytics metadata path from end to end. A writer packs a marker-prefixed XML payload
 * into a block with a header and a 16-byte footer, compressing it when that makes it smaller. The
 * block is appended to a frame's last picture chunk, and that chunk's image size grows to cover
 * it. A reader finds the block from the frame's end and hands its payload to an XML holder, which
 * keeps only marked text, parses it into a document and can save it into the data folder. The
 * tests also cover the find, strip and grow helpers, damaged frames and the fuzz seed frames.
 */
#include "analytics/model/va_metadata.h"

#include "core/byte_order.h"
#include "core/shared_image.h"
#include "platform/win32/path_map.h"
#include "tests/support/fuzz_seeds.h"
#include "tests/support/test_environment.h"
#include "tests/support/va_frames.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using va_frames::AppendBlock;
using va_frames::MakeBlock;

// Wraps the shared chunk builder. A chunk is a 40-byte header followed by imageBytes bytes of
// fill, and the word at offset 20 of the header holds the image size, so a chunk of 500 takes 540
// bytes.
std::vector<BYTE> MakeMetaTestChunk(size_t imageBytes, BYTE fill, LONG width = 352)
{
    return va_frames::MakeChunk(imageBytes, fill, width);
}

// The XML text a frame carries, through the overlay's road; empty when there is none.
std::string ReadXmlText(const std::vector<BYTE>& frame)
{
    // Any failure on the way (no block found, or text without the marker) gives an empty string,
    // so an empty result stands for every kind of rejection.
    CVAMetadataReader reader;
    // An exact-size copy so that the sanitizer sees any read past the frame.
    std::vector<BYTE> exact(frame);
    if (!reader.ReadFrame(exact.data(), static_cast<DWORD>(exact.size()))) {
        return {};
    }
    const BYTE* data = nullptr;
    const DWORD length = reader.GetPayload(&data);
    CVAMetadataXml xml;
    if (!xml.SetBuffer(data, length)) {
        return {};
    }
    return std::string(xml.GetText(), xml.GetTextLength());
}

// The seeded generator makes every run build the same text. The loop stops 9 short of length, and
// the 8-character close brings the text to length−1 once length passes the 42-character prefix,
// e.g. 99 for 100.
std::string XmlOfLength(size_t length, bool compressible)
{
    std::string xml = "<VA v=\"0\"><State w=\"352\" h=\"240\"/><Pad t=\"";
    std::mt19937 random(7);
    while (xml.size() + 9 < length) {
        // Repeating 'a' compresses well, while random lowercase letters give only the small gain
        // of using 26 symbols per byte.
        xml += compressible ? 'a' : static_cast<char>('a' + random() % 26);
    }
    xml += "\"/></VA>";
    return xml;
}

TEST(VAMetadataTest, BlocksRoundTripRawAndCompressed)
{
    // expectCompressed is checked as stored length < payload length, which is how the footer shows
    // compression.
    struct Case {
        size_t xmlLength;
        bool compressible;
        bool expectCompressed;
    };
    const Case cases[] = {
        {100, true, false},  // under 1024: always raw
        {1100, true, true},  // compressible: S < P
        {5000, false, true}, // letters only still shrink a little
        {600, false, false},
    };
    // Each case checks the footer words against the text length, embeds the block in a two-chunk
    // frame, reads the text back, and parses the payload into a document.
    for (const Case& c : cases) {
        const std::string xml = XmlOfLength(c.xmlLength, c.compressible);
        const std::vector<BYTE> block = MakeBlock(xml);
        ASSERT_GE(block.size(), 24u);
        // The footer's last 16 bytes hold the payload length, then the stored length, then the
        // marker and the "META" tag.
        const DWORD payloadLength = LoadUInt32LE(block.data() + block.size() - 16);
        const DWORD storedLength = LoadUInt32LE(block.data() + block.size() - 12);
        // The payload length is the text plus 4 marker bytes plus 12 bytes of format, kind and
        // length words, e.g. 1099 + 16 for the 1100 case.
        EXPECT_EQ(payloadLength, xml.size() + 16);
        // The 24 bytes beyond the stored data are the 8 leading header bytes and the 16-byte
        // footer.
        EXPECT_EQ(block.size(), storedLength + 24u);
        EXPECT_EQ(storedLength < payloadLength, c.expectCompressed) << c.xmlLength;

        std::vector<BYTE> frame = MakeMetaTestChunk(500, 0x11);
        const std::vector<BYTE> second = MakeMetaTestChunk(300, 0x22);
        frame.insert(frame.end(), second.begin(), second.end());
        AppendBlock(frame, block);
        // The second chunk starts at 540 (a 40-byte header plus 500 image bytes), and appending
        // the block must add its whole size to that chunk's image size of 300.
        EXPECT_EQ(LoadUInt32LE(frame.data() + 540 + 20), 300 + block.size());
        EXPECT_EQ(ReadXmlText(frame), xml) << c.xmlLength;

        CVAMetadataXml holder;
        CVAMetadataReader reader;
        ASSERT_TRUE(reader.ReadFrame(frame.data(), static_cast<DWORD>(frame.size())));
        const BYTE* data = nullptr;
        const DWORD length = reader.GetPayload(&data);
        ASSERT_TRUE(holder.SetBuffer(data, length));
        auto document = holder.CreateDocument();
        ASSERT_NE(document, nullptr);
        EXPECT_NE(document->FindElement("/VA/State"), nullptr);
    }
}

// Lays out a raw block byte by byte: a 604-byte payload gives 616 stored bytes (12 bytes of words
// plus the payload), and 616 + 24 = 640.
TEST(VAMetadataTest, SizesOfASmallBlock)
{
    const std::string xml(600, 'x');
    std::vector<BYTE> data(4 + xml.size());
    StoreUInt32LE(data.data(), kMetadataMarker);
    EXPECT_EQ(data.size(), 604u);
    CVAMetadataWriter writer;
    CSharedImage* image = writer.WriteBlock(kMetadataKindXml, data.data(), static_cast<DWORD>(data.size()));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetSize(), 640u);
    const BYTE* bits = image->GetBits();
    // The block opens with a zero word, then the tag, whose bytes in memory read "META".
    EXPECT_EQ(LoadUInt32LE(bits), 0u);
    EXPECT_EQ(LoadUInt32LE(bits + 4), kMetadataTag);
    EXPECT_EQ(std::memcmp(bits + 4, "META", 4), 0);
    // Format, kind and the 604-byte payload length sit at offsets 8, 12 and 16, at the start of
    // the 616 stored bytes.
    EXPECT_EQ(LoadUInt32LE(bits + 8), kMetadataFormat);
    EXPECT_EQ(LoadUInt32LE(bits + 12), kMetadataKindXml);
    EXPECT_EQ(LoadUInt32LE(bits + 16), 604u);
    // The footer starts at 640 − 16 = 624. Payload and stored lengths are equal here because a
    // 616-byte payload is kept raw.
    EXPECT_EQ(LoadUInt32LE(bits + 624), 616u);
    EXPECT_EQ(LoadUInt32LE(bits + 628), 616u);
    EXPECT_EQ(LoadUInt32LE(bits + 632), kMetadataMarker);
    EXPECT_EQ(std::memcmp(bits + 636, "META", 4), 0);
    // WriteBlock hands back an image that the caller must release.
    ReleaseSharedImage(image);

    // A null payload and a zero length are both refused with no image.
    EXPECT_EQ(writer.WriteBlock(kMetadataKindXml, nullptr, 10), nullptr);
    EXPECT_EQ(writer.WriteBlock(kMetadataKindXml, data.data(), 0), nullptr);
}

TEST(VAMetadataTest, IncompressiblePayloadIsStoredRaw)
{
    // 4096 seeded random bytes cannot be made smaller, so the writer must store them raw. Both
    // footer lengths are then 4096 + 12 = 4108.
    std::vector<BYTE> data(4096);
    std::mt19937 random(3);
    for (BYTE& b : data) {
        b = static_cast<BYTE>(random());
    }
    CVAMetadataWriter writer;
    CSharedImage* image = writer.WriteBlock(kMetadataKindXml, data.data(), static_cast<DWORD>(data.size()));
    ASSERT_NE(image, nullptr);
    const BYTE* end = image->GetBits() + image->GetSize();
    EXPECT_EQ(LoadUInt32LE(end - 16), 4108u);
    EXPECT_EQ(LoadUInt32LE(end - 12), 4108u);
    ReleaseSharedImage(image);
}

// A frame of one chunk carrying a valid block, and the offsets of the block's parts in it.
struct MetaFrame {
    std::vector<BYTE> bytes;
    // Offset in bytes where the appended block begins, which the damage cases use to reach header
    // fields.
    size_t blockStart;
};

MetaFrame MakeMetaFrame(const std::string& xml)
{
    // The 200-byte chunk leaves the block starting at offset 240.
    MetaFrame frame{MakeMetaTestChunk(200, 0x33), 0};
    frame.blockStart = frame.bytes.size();
    AppendBlock(frame.bytes, MakeBlock(xml));
    return frame;
}

TEST(VAMetadataTest, DamagedFramesCarryNoAnalytics)
{
    // The small text (11 characters, 27 stored bytes) stays raw, while the big compressible one is
    // stored compressed, so the zlib and inflated-length cases use the big one.
    const std::string smallXml = "<VA v=\"0\"/>";
    const std::string bigXml = XmlOfLength(3000, true);
    using Damage = void (*)(MetaFrame&);
    struct Case {
        const char* name;
        bool big;
        Damage damage;
    };
    // Every case except "intact" must end with an empty text, whether the reader fails or the
    // holder refuses the payload.
    const Case cases[] = {
        {"intact", false, [](MetaFrame&) {}},
        {"no META at the end", false, [](MetaFrame& f) { f.bytes.back() = 'X'; }},
        {"footer marker", false, [](MetaFrame& f) { f.bytes[f.bytes.size() - 8] = 0; }},
        {"header first word", false, [](MetaFrame& f) { f.bytes[f.blockStart] = 1; }},
        {"header tag", false, [](MetaFrame& f) { f.bytes[f.blockStart + 4] = 'm'; }},
        {"stored length past the chunk", false,
         [](MetaFrame& f) { StoreUInt32LE(f.bytes.data() + f.bytes.size() - 12, 0xFFFFFFF0u); }},
        {"stored length past the image", false,
         [](MetaFrame& f) { StoreUInt32LE(f.bytes.data() + f.bytes.size() - 12, 200 + 30); }},
        {"payload under 12 bytes", false,
         [](MetaFrame& f) {
             // Both lengths become 8, less than the 12 bytes of format, kind and length words a
             // payload needs.
             StoreUInt32LE(f.bytes.data() + f.bytes.size() - 16, 8);
             StoreUInt32LE(f.bytes.data() + f.bytes.size() - 12, 8);
         }},
        {"huge inflated length", true,
         [](MetaFrame& f) { StoreUInt32LE(f.bytes.data() + f.bytes.size() - 16, 0xFFFFFFFFu); }},
        {"broken zlib stream", true, [](MetaFrame& f) { f.bytes[f.blockStart + 8] ^= 0xFF; }},
        {"chunk past the frame", false, [](MetaFrame& f) { StoreUInt32LE(f.bytes.data() + 20, 100000); }},
        {"invalid picture size", false, [](MetaFrame& f) { StoreInt32LE(f.bytes.data() + 4, 0); }},
        {"frame cut short", false, [](MetaFrame& f) { f.bytes.resize(f.bytes.size() - 1); }},
        {"only the header", false, [](MetaFrame& f) { f.bytes.resize(40); }},
        {"empty", false, [](MetaFrame& f) { f.bytes.clear(); }},
        {"chunk of 72 bytes", false,
         [](MetaFrame& f) {
             // A 72-byte chunk whose last four bytes read "META" still must not be taken for a
             // block.
             f.bytes = MakeMetaTestChunk(32, 0);
             std::memcpy(f.bytes.data() + 68, "META", 4);
         }},
        {"zero-size chunks", false,
         [](MetaFrame& f) {
             // Zeroing the header size and the image size gives a chunk walk that cannot move
             // forward.
             f.bytes = MakeMetaTestChunk(100, 0);
             StoreUInt32LE(f.bytes.data(), 0);
             StoreUInt32LE(f.bytes.data() + 20, 0);
         }},
    };
    // Each case starts from a fresh frame, so one case's damage never carries into the next. In
    // "stored length past the image", the small block is 51 bytes and the image 251, so a stored
    // length of 230 would make the block 254 bytes long and start before the image.
    for (const Case& c : cases) {
        MetaFrame frame = MakeMetaFrame(c.big ? bigXml : smallXml);
        c.damage(frame);
        const std::string text = ReadXmlText(frame.bytes);
        if (std::string(c.name) == "intact") {
            EXPECT_EQ(text, smallXml);
        } else {
            EXPECT_EQ(text, "") << c.name;
        }
    }
}

TEST(VAMetadataTest, PayloadsOfOtherFormatsOrKindsAreIgnored)
{
    // Word 0 overwrites the format at block offset 8, and word 1 overwrites the kind at offset 12.
    for (DWORD word : {0u, 1u}) {
        MetaFrame frame = MakeMetaFrame("<VA/>");
        StoreUInt32LE(frame.bytes.data() + frame.blockStart + 8 + word * 4, 2);
        CVAMetadataReader reader;
        ASSERT_TRUE(reader.ReadFrame(frame.bytes.data(), static_cast<DWORD>(frame.bytes.size())));
        // The pointer starts non-null so the test sees GetPayload clear it when it refuses the
        // payload.
        const BYTE* data = reinterpret_cast<const BYTE*>(1);
        EXPECT_EQ(reader.GetPayload(&data), 0u);
        EXPECT_EQ(data, nullptr);
    }
}

// The holder needs a 4-byte marker followed by at least one byte of text. Marked text that does
// not parse is still held, but it yields no document.
TEST(VAMetadataTest, XmlHolderKeepsOnlyMarkedTextAndParsesSafely)
{
    CVAMetadataXml holder;
    const BYTE unmarked[] = {1, 2, 3, 4, '<', 'V', 'A', '/', '>'};
    EXPECT_FALSE(holder.SetBuffer(unmarked, sizeof(unmarked)));
    EXPECT_EQ(holder.CreateDocument(), nullptr);
    const BYTE shortData[] = {0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(holder.SetBuffer(shortData, sizeof(shortData)));
    const BYTE onlyMarker[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(holder.SetBuffer(onlyMarker, sizeof(onlyMarker)));
    const BYTE broken[] = {0xFF, 0xFF, 0xFF, 0xFF, '<', 'V', 'A', '>'};
    EXPECT_TRUE(holder.SetBuffer(broken, sizeof(broken)));
    EXPECT_EQ(holder.CreateDocument(), nullptr);
}

TEST(VAMetadataTest, BuildPayloadSerialisesTheDocument)
{
    // The element is built in code rather than parsed, and ExchangeInt with TRUE writes version
    // into the attribute v.
    auto root = std::make_unique<CXmlElement>("VA");
    int version = 0;
    root->ExchangeInt(TRUE, "v", version);
    CVAMetadataXml holder;
    DWORD length = 0;
    const BYTE* data = holder.BuildPayload(std::move(root), &length);
    ASSERT_NE(data, nullptr);
    const std::string expected = "<VA v=\"0\" />";
    // The payload is the 4-byte marker followed by the serialised element, whose form, with a
    // space before "/>", is fixed here.
    ASSERT_EQ(length, expected.size() + 4);
    EXPECT_EQ(LoadUInt32LE(data), kMetadataMarker);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 4, expected.size()), expected);
    // A null root gives no data, and the length is reset to 0.
    EXPECT_EQ(holder.BuildPayload(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(VAMetadataTest, StripRemovesBlocksAndFixesImageSizes)
{
    const std::string xml = "<VA v=\"0\"/>";
    const std::vector<BYTE> block = MakeBlock(xml);
    std::vector<BYTE> frame = MakeMetaTestChunk(100, 0x44);
    const std::vector<BYTE> second = MakeMetaTestChunk(120, 0x55);
    frame.insert(frame.end(), second.begin(), second.end());
    const std::vector<BYTE> original = frame;
    AppendBlock(frame, block);
    const std::vector<BYTE> withBlock = frame;

    DWORD blockStart = 0;
    // The two chunks are 140 and 160 bytes before the block, so the block starts at 300. The chunk
    // that carries it starts at 140 and spans 160 bytes plus the block.
    EXPECT_EQ(FindMetadataBlock(frame.data(), static_cast<DWORD>(frame.size()), &blockStart), block.size());
    EXPECT_EQ(blockStart, original.size());
    DWORD chunkStart = 0;
    EXPECT_EQ(FindMetadataChunk(frame.data(), static_cast<DWORD>(frame.size()), &chunkStart),
              160 + block.size());
    EXPECT_EQ(chunkStart, 140u);

    std::vector<BYTE> stripped;
    // Stripping writes into a separate vector and returns its size. The second chunk's image size
    // must fall back to 120, or the stripped frame would not equal the original.
    EXPECT_EQ(StripMetadataBlocks(frame.data(), static_cast<DWORD>(frame.size()), &stripped),
              original.size());
    EXPECT_EQ(stripped, original);
    EXPECT_EQ(frame, withBlock); // the source stays as it was

    // A frame without a block, or one whose footer marker is damaged, strips to nothing and
    // returns 0.
    EXPECT_EQ(StripMetadataBlocks(original.data(), static_cast<DWORD>(original.size()), &stripped), 0u);
    EXPECT_TRUE(stripped.empty());
    frame[frame.size() - 8] = 0; // footer marker damaged
    EXPECT_EQ(StripMetadataBlocks(frame.data(), static_cast<DWORD>(frame.size()), &stripped), 0u);
    EXPECT_EQ(FindMetadataBlock(frame.data(), static_cast<DWORD>(frame.size()), &blockStart), 0u);
}

TEST(VAMetadataTest, GrowLastChunkAddsToTheLastChunkOnly)
{
    std::vector<BYTE> single = MakeMetaTestChunk(100, 0);
    // With one chunk, its own image size grows: 100 + 30 = 130.
    GrowLastChunk(single.data(), static_cast<DWORD>(single.size()), 30);
    EXPECT_EQ(LoadUInt32LE(single.data() + 20), 130u);

    std::vector<BYTE> two = MakeMetaTestChunk(100, 0);
    const std::vector<BYTE> second = MakeMetaTestChunk(50, 0);
    two.insert(two.end(), second.begin(), second.end());
    // With two chunks, only the second one, at 140, grows: 50 + 7 = 57.
    GrowLastChunk(two.data(), static_cast<DWORD>(two.size()), 7);
    EXPECT_EQ(LoadUInt32LE(two.data() + 20), 100u);
    EXPECT_EQ(LoadUInt32LE(two.data() + 140 + 20), 57u);

    // A last chunk that starts 40 bytes or fewer before the end is left alone, and so is a walk
    // over chunks that do not move forward.
    std::vector<BYTE> shortTail = MakeMetaTestChunk(100, 0);
    // The 40 zero bytes would be a next chunk with exactly 40 bytes left, and neither chunk may
    // change.
    shortTail.resize(shortTail.size() + 40);
    GrowLastChunk(shortTail.data(), static_cast<DWORD>(shortTail.size()), 5);
    EXPECT_EQ(LoadUInt32LE(shortTail.data() + 20), 100u);
    EXPECT_EQ(LoadUInt32LE(shortTail.data() + 140 + 20), 0u);
    std::vector<BYTE> stuck(100, 0);
    // An all-zero buffer gives a chunk of size zero, so the walk would never move on and nothing
    // is written.
    GrowLastChunk(stuck.data(), static_cast<DWORD>(stuck.size()), 5);
    EXPECT_EQ(LoadUInt32LE(stuck.data() + 20), 0u);
    // A null buffer makes GrowLastChunk return 1.
    EXPECT_EQ(GrowLastChunk(nullptr, 0, 5), 1);
}

} // namespace

namespace {

std::string ReadFile(const std::string& path)
{
    // Reads the whole file as bytes. A missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points the program's data folder at folder for one test.
class ScopedDataFolder {
public:
    // Keeps the folder the program resolves now and puts it back on destruction, so later tests
    // see the earlier folder.
    explicit ScopedDataFolder(const std::string& folder) : m_saved(platform::win32::PrefixFolder())
    {
        setenv("REELO_PREFIX", folder.c_str(), 1);
    }
    ~ScopedDataFolder() { setenv("REELO_PREFIX", m_saved.c_str(), 1); }

private:
    std::string m_saved;
};

// Prefixes the marker so the holder accepts the text. The helper returns void because ASSERT_TRUE
// returns from the function it is in.
void HoldText(CVAMetadataXml& holder, const std::string& text)
{
    std::vector<BYTE> data(4 + text.size());
    StoreUInt32LE(data.data(), kMetadataMarker);
    std::memcpy(data.data() + 4, text.data(), text.size());
    ASSERT_TRUE(holder.SetBuffer(data.data(), static_cast<DWORD>(data.size())));
}

// The width "w" of the held document's "State"; -1 without a document.
int HeldWidth(CVAMetadataXml& holder)
{
    const CXmlDocument* document = holder.GetDocument();
    const auto state = document != nullptr ? document->FindElement("/VA/State") : nullptr;
    int width = -1;
    if (state != nullptr) {
        // FALSE makes ExchangeInt read the attribute into width and leave it at -1 when nothing is
        // read.
        state->ExchangeInt(FALSE, "w", width);
    }
    return width;
}

TEST(VAMetadataTest, TheHeldDocumentIsTheParseOfTheTextHeldNow)
{
    struct Step {
        const char* text;
        bool marked;
        int width; // of the document afterwards; -1 for none
    };
    // Steps run in order on one holder, so each one checks that the document follows the latest
    // text and not an earlier parse. This covers repeated, same-length, refused, unmarked and
    // empty texts.
    const Step steps[] = {
        {"<VA><State w=\"352\"/></VA>", true, 352},
        {"<VA><State w=\"352\"/></VA>", true, 352}, // the same text again
        {"<VA><State w=\"704\"/></VA>", true, 704}, // as long, other bytes
        {"<VA><State w=\"70\"/></VA>", true, 70},
        {"<VA><State w=\"70\"></VA>", true, -1}, // refused by the parser
        {"<VA><State w=\"70\"></VA>", true, -1},
        {"<VA><State w=\"70\"/></VA>", true, 70},
        {"<VA><State w=\"70\"/></VA>", false, -1}, // unmarked data drops the text
        {"<VA><State w=\"70\"/></VA>", true, 70},
        {"", true, -1},
        {"<VA><State w=\"70\"/></VA>", true, 70},
    };
    CVAMetadataXml holder;
    int index = 0;
    for (const Step& step : steps) {
        const std::string text = step.text;
        std::vector<BYTE> data(4 + text.size());
        StoreUInt32LE(data.data(), step.marked ? kMetadataMarker : 0u);
        std::memcpy(data.data() + 4, text.data(), text.size());
        // SetBuffer succeeds only for marked, non-empty text.
        EXPECT_EQ(holder.SetBuffer(data.data(), static_cast<DWORD>(data.size())) != FALSE,
                  step.marked && !text.empty())
            << index;
        EXPECT_EQ(HeldWidth(holder), step.width) << index;
        // A second query must give the same answer as the first.
        EXPECT_EQ(HeldWidth(holder), step.width) << index; // asked again
        ++index;
    }
    // Building a payload writes over the text block: the text given before it is parsed anew.
    auto root = std::make_unique<CXmlElement>("VA");
    DWORD length = 0;
    ASSERT_NE(holder.BuildPayload(std::move(root), &length), nullptr);
    // After BuildPayload no document is held, and holding text again restores parsing.
    EXPECT_EQ(HeldWidth(holder), -1);
    HoldText(holder, "<VA><State w=\"70\"/></VA>");
    EXPECT_EQ(HeldWidth(holder), 70);
}

TEST(VAMetadataTest, SaveToFileWritesTheHeldTextIntoTheUsersOwnDataFolder)
{
    // Each run gets its own scratch base, and the data folder under it does not exist until the
    // save creates it.
    const std::string base = reelo::test::UniqueScratchSubfolder("va_save_");
    const std::string folder = base + "/data/reelo-player"; // made by the save, private
    ScopedDataFolder data(folder);
    CVAMetadataXml holder;
    CString where;
    // With no text held, the save fails before it creates the folder or the file.
    EXPECT_FALSE(holder.SaveToFile(&where)); // no text: no file, no folder
    EXPECT_FALSE(std::ifstream(folder + "/va.xml").good());

    const std::string first = "<VA v=\"0\"><State w=\"352\" /></VA>";
    HoldText(holder, first);
    ASSERT_TRUE(holder.SaveToFile(&where));
    EXPECT_EQ(std::string(where.GetString()), folder + "/va.xml");
    EXPECT_EQ(ReadFile(folder + "/va.xml"), first);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The folder the save creates must have mode 0700 and no other bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A shorter text replaces the file whole.
    HoldText(holder, "<VA/>");
    ASSERT_TRUE(holder.SaveToFile());
    EXPECT_EQ(ReadFile(folder + "/va.xml"), "<VA/>");

    // A link planted at the file's name is replaced, and what it pointed at is left alone.
    const std::string victim = base + "/victim";
    std::ofstream(victim) << "keep";
    std::remove((folder + "/va.xml").c_str());
    // The link at the file's name points at a file outside the data folder. The save must replace
    // the link with a regular file and leave the target's "keep" untouched.
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/va.xml").c_str()), 0);
    ASSERT_TRUE(holder.SaveToFile());
    EXPECT_EQ(ReadFile(victim), "keep");
    ASSERT_EQ(lstat((folder + "/va.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(folder + "/va.xml"), "<VA/>");
}

// A data folder that other code of the program made before, open to other users (as a drive
// folder's parent is made), is closed to them when the analytics are saved into it; what it holds
// stays.
TEST(VAMetadataTest, SaveToFileMakesAnOpenDataFolderPrivate)
{
    const std::string folder = reelo::test::UniqueScratchSubfolder("va_save_open_") + "/reelo-player";
    // The folder is created and then opened to 0755, with a subfolder inside, to stand for a
    // folder made elsewhere in the program.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/drive_c").c_str(), 0755), 0);
    ScopedDataFolder data(folder);
    CVAMetadataXml holder;
    HoldText(holder, "<VA/>");
    ASSERT_TRUE(holder.SaveToFile());
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Saving narrows the folder to 0700 and keeps the subfolder.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ReadFile(folder + "/va.xml"), "<VA/>");
    ASSERT_EQ(stat((folder + "/drive_c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(VAMetadataTest, SaveToFileRefusesADataFolderThatIsALink)
{
    const std::string base = reelo::test::UniqueScratchSubfolder("va_save_link_");
    const std::string elsewhere = reelo::test::UniqueScratchSubfolder("va_save_elsewhere_");
    // The data folder itself is a link to another scratch folder.
    ASSERT_EQ(symlink(elsewhere.c_str(), (base + "/reelo-player").c_str()), 0);
    ScopedDataFolder data(base + "/reelo-player");
    CVAMetadataXml holder;
    HoldText(holder, "<VA/>");
    CString where = "unchanged";
    // The save fails, leaves where as it was, and writes nothing into the link's target.
    EXPECT_FALSE(holder.SaveToFile(&where));
    EXPECT_EQ(std::string(where.GetString()), "unchanged");
    EXPECT_FALSE(std::ifstream(elsewhere + "/va.xml").good());
}

} // namespace

namespace {

TEST(VAMetadataTest, FuzzSeedFramesCarryTheirDocuments)
{
    const std::vector<reelo::test::FuzzSeed> seeds = reelo::test::MakeFuzzSeeds("analytics_xml_fuzz");
    // The seed set must hold at least 4 entries.
    ASSERT_GE(seeds.size(), 4u);
    int frames = 0;
    for (const reelo::test::FuzzSeed& seed : seeds) {
        // Every seed, frame or not, goes through the reader before the name filter.
        const std::string text = ReadXmlText(seed.bytes);
        if (seed.name.find("analytics-frame-") == std::string::npos) {
            continue;
        }
        ++frames;
        // Frames whose names mark a bad footer must yield no text.
        if (seed.name.find("bad-footer") != std::string::npos) {
            EXPECT_EQ(text, "") << seed.name;
            continue;
        }
        CXmlDocument document;
        ASSERT_TRUE(document.Parse(text.c_str())) << seed.name;
        EXPECT_NE(document.FindElement("/VA/Landscape/DetectSize"), nullptr) << seed.name;
        if (seed.name.find("every-class") != std::string::npos) {
            EXPECT_NE(document.FindElement("/VA/RuleSet/Rule"), nullptr) << seed.name;
            EXPECT_NE(document.FindElement("/VA/RegionSet/Region/SkeTrace"), nullptr) << seed.name;
        }
    }
    // Exactly four seeds must be analytics frames.
    EXPECT_EQ(frames, 4);
}

} // namespace
