/*
 * Makes the seed inputs of several more fuzz targets: rule-set XML, registry text, setting-cipher
 * values, record-set and date texts, audio clip indexes and sections, file-server audio replies,
 * compressed audio and MPEG-4 containers. Well-formed seeds come from the program's own writers
 * (the rule set's XmlExchange, WriteRegText, CSettingCipher, CTextRecordSet, the audio and MPEG-4
 * encoders). The variants are made by cutting those seeds with Cut, flipping a byte, or writing
 * odd cases by hand. A seed whose writer fails or gives nothing is left out, so a list can be
 * shorter. Helpers in the unnamed namespace put each target's leading bytes in front of the
 * payload.
 */
#include "tests/support/more_fuzz_seeds.h"

#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_set.h"
#include "core/general_utilities.h"
#include "core/setting_cipher.h"
#include "core/text_record_set.h"
#include "decode/audio_encoder.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "tests/support/audio_index_writers.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/mpeg4_streams.h"
#include "tests/support/va_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace reelo::test {
namespace {

std::vector<BYTE> MoreSeedBytes(const std::string& text)
{
    return std::vector<BYTE>(text.begin(), text.end());
}

std::vector<BYTE> Cut(std::vector<BYTE> bytes, size_t length)
{
    // Keeps at most length bytes; a length past the end leaves the bytes as they are and never
    // grows them.
    bytes.resize(std::min(length, bytes.size()));
    return bytes;
}

// ---- va_rule_xml_fuzz ----

std::string RuleText(int type, const std::string& points, const std::string& rest = "")
{
    // RuleText(1, "100,240;600,240") gives a rule named R1 of type 1, described as "Rule 1", with
    // one region; rest is placed after </Regions>.
    return "<Rule N=\"R" + std::to_string(type) + "\" RT=\"" + std::to_string(type) +
           "\" OT=\"1\" A=\"0\" D=\"Rule " + std::to_string(type) +
           "\" E=\"1\"><Regions><Region PR=\"1\" PD=\"3\" " + "Points=\"" + points + "\" /></Regions>" +
           rest + "</Rule>";
}

// The rule set read from the children and written back by the classes; empty when it does not read.
std::string RuleSetAsWritten(const std::string& children)
{
    // The rules are read against a 704 x 480 context and then written back through
    // XmlExchange(TRUE, nullptr).
    auto context = va_fixtures::MakeContext(704, 480);
    auto parsed = va_fixtures::Parse("<RuleSet>" + children + "</RuleSet>", "/RuleSet");
    // If any piece is missing the result is empty, and the caller then leaves the written seed
    // out.
    if (context == nullptr || parsed == nullptr || parsed->element == nullptr) {
        return std::string();
    }
    CVARuleSet set(context.get(), parsed->element.get());
    return va_fixtures::ToText(set.XmlExchange(TRUE, nullptr));
}

// ---- reg_hive_fuzz ----

platform::registry::CRegValue Value(const std::string& name, DWORD type, std::vector<BYTE> data)
{
    platform::registry::CRegValue value;
    value.name = name;
    value.type = type;
    value.data = std::move(data);
    return value;
}

std::vector<BYTE> Sz(const std::string& text)
{
    // Registry string data ends with one zero byte.
    std::vector<BYTE> data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

// ---- audio_clip_fuzz ----

// The input of audio_clip_fuzz: a mode byte (0 clip index image, 1 audio section) and the bytes.
std::vector<BYTE> AudioInput(BYTE mode, const std::vector<BYTE>& bytes)
{
    // The mode byte comes first, and the payload follows untouched.
    std::vector<BYTE> input = {mode};
    input.insert(input.end(), bytes.begin(), bytes.end());
    return input;
}

// ---- acm_audio_fuzz ----

// The input of acm_audio_fuzz: the format choice and room (two bytes) and the clip.
std::vector<BYTE> AcmInput(BYTE choice, DWORD capacity, const std::vector<BYTE>& clip)
{
    // The choice takes the low three bits, and the 13-bit room is split: its low five bits go
    // above the choice and the rest into the second byte. Room 8191 with choice 0 gives 0xF8,
    // 0xFF, and room 700 gives 0xE0, 0x15; the choice must stay below 8 and the room below 8192 to
    // fit.
    std::vector<BYTE> input = {static_cast<BYTE>(choice | ((capacity & 31) << 3)),
                               static_cast<BYTE>(capacity >> 5)};
    input.insert(input.end(), clip.begin(), clip.end());
    return input;
}

// A tone of n 16-bit samples (per channel, interleaved) as PCM bytes.
std::vector<BYTE> Tone(size_t n, int channels)
{
    std::vector<BYTE> pcm;
    for (size_t i = 0; i < n * static_cast<size_t>(channels); ++i) {
        // i / channels is the frame number, so every channel of a frame gets the same sample, 8000
        // * sin(0.2 * frame), stored low byte first.
        const auto sample = static_cast<int16_t>(8000.0 * std::sin(static_cast<double>(i / channels) * 0.2));
        pcm.push_back(static_cast<BYTE>(sample & 0xFF));
        pcm.push_back(static_cast<BYTE>((sample >> 8) & 0xFF));
    }
    return pcm;
}

// The PCM encoded by the compression manager's encoder; empty when it is not there.
std::vector<BYTE> AcmEncode(WORD tag, DWORD rate, WORD channels, const std::vector<BYTE>& pcm)
{
    CAudioEncoder encoder;
    // The encoder is opened for 16-bit input at the given rate and channels; if it fails to open,
    // the result is empty and the caller skips it.
    if (!encoder.Open(rate, 16, tag, channels, FALSE, 0)) {
        return {};
    }
    // The output room is the PCM size plus 1024 bytes, and the vector is cut to the length that
    // Encode returns.
    std::vector<BYTE> coded(pcm.size() + 1024);
    const DWORD length = encoder.Encode(tag, pcm.data(), static_cast<DWORD>(pcm.size()), coded.data(),
                                        static_cast<DWORD>(coded.size()));
    coded.resize(length);
    return coded;
}

} // namespace

std::vector<FuzzSeed> MakeRuleXmlSeeds()
{
    std::vector<FuzzSeed> seeds;
    // The rules have types 1, 2, 3, 11, 9 and 16, with a Data element on types 3 and 11.
    const std::string rules = RuleText(1, "100,240;600,240") + RuleText(2, "10,10;300,10;300,200;10,200") +
                              RuleText(3, "10,10;100,10;100,100", "<Data Den=\"45\" />") +
                              RuleText(11, "0,0;704,0;704,480", "<Data Avg=\"12\" Max=\"40\" />") +
                              RuleText(9, "50,50;3,4;4,3;9,9") + RuleText(16, "1,1;9,9;1,9");
    const std::string written = RuleSetAsWritten(rules);
    if (!written.empty()) {
        // The written rule set goes inside a VA element with a 352 x 240 State, half of the 704 x
        // 480 context it was read against.
        seeds.push_back({"rule-set-written",
                         MoreSeedBytes("<VA v=\"0\"><State w=\"352\" h=\"240\" />" + written + "</VA>")});
    }
    seeds.push_back(
        {"rule-set-bare", MoreSeedBytes("<RuleSet>" + rules + "<Comment/><Rule N=\"x\"/></RuleSet>")});
    seeds.push_back({"rule", MoreSeedBytes(RuleText(2, "140,96;560,96;560,384;140,384"))});
    seeds.push_back(
        {"regions", MoreSeedBytes("<Regions><Region Points=\"0,96;704,96\"/><Region Points=\"5,5\"/>"
                                  "<Region Points=\"704,480;0,0;0,480\"/></Regions>")});
    // Coordinates beyond the 32-bit range, along with negative ones.
    seeds.push_back(
        {"region-far-points",
         MoreSeedBytes(
             "<Region PR=\"3\" PD=\"7\" Points=\"99999999999,-99999999999;1,1;-5000,700;800,-9\"/>")});
    const std::string cut = "<VA v=\"0\"><RuleSet>" + rules;
    // The first half of the text, so its elements are left open.
    seeds.push_back({"rule-set-cut", Cut(MoreSeedBytes(cut), cut.size() / 2)});
    return seeds;
}

std::vector<FuzzSeed> MakeRegHiveSeeds()
{
    using platform::registry::CRegNode;
    CRegNode root;
    root.name = "Settings";
    // The root holds string, DWORD, binary, multi-string and QWORD values, a default value with an
    // empty name, and a string with no data bytes.
    root.values.push_back(Value("", REG_SZ, Sz("default value")));
    root.values.push_back(Value("Name", REG_SZ, Sz("text with \"quotes\" and \\ backslash")));
    root.values.push_back(Value("Count", REG_DWORD, {0x2A, 0, 0, 0}));
    root.values.push_back(Value("Blob", REG_BINARY, std::vector<BYTE>(100, 0xA5)));
    root.values.push_back(Value("List", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}));
    root.values.push_back(Value("Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}));
    root.values.push_back(Value("Empty", REG_SZ, {}));
    auto child = std::make_unique<CRegNode>();
    child->name = "Channel 1";
    child->values.push_back(Value("Threshold", REG_DWORD, {15, 0, 0, 0}));
    auto grandChild = std::make_unique<CRegNode>();
    grandChild->name = "Rule0";
    grandChild->values.push_back(Value("Points", REG_SZ, Sz("10,10;100,10;100,100")));
    // Each sub-key is stored under its FoldName. The grandchild is attached before the child is
    // moved into the root, because child is empty after that move.
    child->subKeys.emplace(platform::registry::FoldName(grandChild->name), std::move(grandChild));
    root.subKeys.emplace(platform::registry::FoldName(child->name), std::move(child));
    const std::string written =
        platform::registry::WriteRegText(root, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Settings");

    std::vector<FuzzSeed> seeds;
    seeds.push_back({"written", MoreSeedBytes(written)});
    // Hand-written text with a hex value continued over two lines, a QWORD value, and a nested key
    // whose parent key is not listed.
    seeds.push_back({"hand-written", MoreSeedBytes("Windows Registry Editor Version 5.00\r\n\r\n"
                                                   "[HKEY_CURRENT_USER\\Software\\Player]\r\n"
                                                   "@=\"x\"\r\n\"Count\"=dword:ffffffff\r\n"
                                                   "\"Long\"=hex(2):41,00,42,\\\r\n  00,43,00,00,00\r\n\r\n"
                                                   "[HKEY_CURRENT_USER\\Software\\Player\\Sub\\Deeper]\r\n"
                                                   "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n")});
    seeds.push_back(
        {"empty-key", MoreSeedBytes("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n")});
    // Two thirds of the written text, so it ends partway through.
    seeds.push_back({"cut", Cut(MoreSeedBytes(written), written.size() * 2 / 3)});
    seeds.push_back(
        {"twice",
         MoreSeedBytes("Windows Registry Editor Version 5.00\n\n[K]\n\"A\"=\"1\"\n\n[K]\n\"A\"=\"2\"\n")});
    return seeds;
}

std::vector<FuzzSeed> MakeSettingCipherSeeds()
{
    std::vector<FuzzSeed> seeds;
    CSettingCipher cipher;
    // TRUE gives the Base64 seed and FALSE the hex one, both under the built-in pass phrase; each
    // seed is added only when Encrypt returns text.
    const CString base64 = cipher.Encrypt("database password", GetBuiltInCipherPassPhrase(), TRUE);
    const CString hex = cipher.Encrypt("camera secret", GetBuiltInCipherPassPhrase(), FALSE);
    if (!base64.IsEmpty()) {
        seeds.push_back({"base64", MoreSeedBytes(base64.GetString())});
    }
    if (!hex.IsEmpty()) {
        seeds.push_back({"hex128", MoreSeedBytes(hex.GetString())});
        // The same digits under the tag of the default key length.
        seeds.push_back({"hex-default", MoreSeedBytes("QRD-HEX" + std::string(hex.GetString() + 7))});
    }
    const std::string plain = "plain setting";
    const CString tagged =
        CSettingCipher::BytesToTaggedHex(reinterpret_cast<const BYTE*>(plain.data()), plain.size(), TRUE);
    seeds.push_back({"plain-hex", MoreSeedBytes(tagged.GetString())});
    seeds.push_back({"scrambled", MoreSeedBytes(ScrambleText("Passw0rd!").GetString())});
    seeds.push_back({"legacy", MoreSeedBytes("QRD0000\x9c\x31\xe2\x7f\x10")});
    seeds.push_back({"odd-digits", MoreSeedBytes("QRDHEX4ABC")});
    CTextRecordSet set;
    CString body;
    // Each step runs only if the one before it succeeded, and the seed is added only when all
    // three do.
    if (set.SetText("RetVal\x04Name\x05"
                    "1\x04"
                    "x\x05") &&
        set.Parse() && set.GetEncryptedText(body)) {
        seeds.push_back({"record-set-body", MoreSeedBytes(body.GetString())});
    }
    return seeds;
}

std::vector<FuzzSeed> MakeTextFileSeeds()
{
    std::vector<FuzzSeed> seeds;
    CTextRecordSet set;
    CString text;
    // Three columns and two rows, the second row with an empty creation time.
    if (set.SetText("FileName\x04"
                    "FileSize\x04"
                    "CreationTime\x05"
                    "CAM01.MJP\x04"
                    "4096\x04"
                    "2025-06-07 08:09:10\x05"
                    "CAM02.MJP\x04"
                    "0\x04\x05") &&
        set.Parse() && set.GetTextString(text)) {
        const std::string ansi = text.GetString();
        seeds.push_back({"record-set-ansi", MoreSeedBytes(ansi)});
        // A byte-order mark FF FE, then each character followed by a zero byte.
        std::vector<BYTE> utf16 = {0xFF, 0xFE};
        for (const char c : ansi) {
            utf16.push_back(static_cast<BYTE>(c));
            utf16.push_back(0);
        }
        seeds.push_back({"record-set-utf16", utf16});
    }
    seeds.push_back({"date-time", MoreSeedBytes("2025-06-07 08:09:10")});
    seeds.push_back({"date-us", MoreSeedBytes("12/31/1999 11:59:59 PM")});
    CString encoded;
    // The input has an equals sign, angle brackets, a tab and a trailing space, a line long enough
    // for a soft break, and a byte above 0x7F.
    EncodeQuotedPrintable("Door opened = alarm <front> at 08.09 \t "
                          "with a line long enough to be broken by a soft line break.\xe9",
                          encoded);
    seeds.push_back({"quoted-printable", MoreSeedBytes(encoded.GetString())});
    // Escapes with too few digits or with digits that are not hex.
    seeds.push_back({"quoted-printable-bad", MoreSeedBytes("=4=\r\n=G1==")});
    return seeds;
}

std::vector<FuzzSeed> MakeAudioClipSeeds()
{
    std::vector<FuzzSeed> seeds;
    const CDateTimeMs start = FixtureStartTime();
    // Clip index images whose entries point at clip bytes behind a 64 KiB file start.
    MemFileContents contents{3, 4, start, start.AddMs(3000), {}};
    for (int i = 0; i < 3; ++i) {
        CAudioClipEntry entry(start.AddMs(i * 1000));
        entry.m_end = start.AddMs((i + 1) * 1000);
        entry.m_dwSize = 16;
        entry.m_dwPcmLength = 16;
        // Only the third entry carries the MPEG codec; the others have codec 0.
        entry.m_dwCodec = i == 2 ? kAudioCodecMpeg : 0;
        entry.m_qwOffset = 65536 + 200 + static_cast<ULONGLONG>(i) * 16;
        entry.m_dwOffset32 = static_cast<DWORD>(entry.m_qwOffset);
        contents.entries.push_back(entry);
    }
    const std::vector<BYTE> image = BuildMemFileImage(contents);
    seeds.push_back({"index-v2", AudioInput(0, image)});
    // The same entries, built with -1 as BuildMemFileImage's second argument.
    seeds.push_back({"index-v1", AudioInput(0, BuildMemFileImage(contents, -1))});
    std::vector<BYTE> damaged = image;
    // Flips bit 0x10 of payload byte 50 in an otherwise unchanged image.
    damaged[kMemFilePayloadOffset + 50] ^= 0x10;
    seeds.push_back({"index-bad-digest", AudioInput(0, damaged)});

    // Audio sections: a header and its clip records.
    for (const int n : {1, 3}) {
        // Makes n clip records and appends each one after a header that announces n.
        const std::vector<AudioClipSpec> clips = MakeAudioClips(start, n, 48);
        std::vector<BYTE> section = BuildAudioInfoHeader("Audio " + std::to_string(n), n);
        for (const AudioClipSpec& clip : clips) {
            const std::vector<BYTE> record = BuildAudioClipRecord(clip);
            section.insert(section.end(), record.begin(), record.end());
        }
        seeds.push_back({"section-" + std::to_string(n), AudioInput(1, section)});
        if (n == 3) {
            // The three-clip section without its last 30 bytes.
            seeds.push_back({"section-cut", AudioInput(1, Cut(section, section.size() - 30))});
            // More clips announced than follow.
            std::vector<BYTE> more = BuildAudioInfoHeader("Audio", 9);
            // After the new header come only the section bytes that lie past the new header's
            // length.
            more.insert(more.end(), section.begin() + static_cast<std::ptrdiff_t>(more.size()),
                        section.end());
            seeds.push_back({"section-count", AudioInput(1, more)});
        }
    }
    return seeds;
}

std::vector<FuzzSeed> MakeRemoteAudioSeeds()
{
    // The request byte, the count byte, and the reply: eight decimal digits of length and the bytes.
    auto reply = [](BYTE request, BYTE count, const std::vector<BYTE>& bytes,
                    const std::string& digits = "") {
        char length[16];
        std::snprintf(length, sizeof length, "%08zu", bytes.size());
        // std::string(length, 8) takes the first eight characters of the formatted length.
        const std::string head = digits.empty() ? std::string(length, 8) : digits;
        std::vector<BYTE> input = {request, count};
        input.insert(input.end(), head.begin(), head.end());
        input.insert(input.end(), bytes.begin(), bytes.end());
        return input;
    };
    const CDateTimeMs start = FixtureStartTime();
    MemFileContents contents{1, 1, start, start.AddMs(2000), {}};
    for (int i = 0; i < 2; ++i) {
        CAudioClipEntry entry(start.AddMs(i * 1000));
        entry.m_end = start.AddMs((i + 1) * 1000);
        entry.m_dwSize = 64;
        entry.m_dwPcmLength = 64;
        entry.m_qwOffset = static_cast<ULONGLONG>(i) * 64;
        contents.entries.push_back(entry);
    }
    const std::vector<BYTE> image = BuildMemFileImage(contents);
    std::vector<FuzzSeed> seeds;
    seeds.push_back({"index", reply(0, 0, image)});
    // Keeps image.size() / 2 bytes of the whole input, including its two leading bytes and eight
    // digits, so fewer bytes follow than the digits announce.
    seeds.push_back({"index-cut", Cut(reply(0, 0, image), image.size() / 2)});
    // Announces far more bytes than follow.
    seeds.push_back({"index-too-long", reply(0, 0, image, "99999999")});
    seeds.push_back({"clips", reply(1, 1, std::vector<BYTE>(65, 0x31))});
    // A count byte of 0 with 300 bytes of reply.
    seeds.push_back({"clips-more-than-asked", reply(1, 0, std::vector<BYTE>(300, 0x32))});
    // Digits that are not all decimal.
    seeds.push_back({"clips-bad-digits", reply(1, 2, std::vector<BYTE>(10, 0x33), "12ab xyz")});
    return seeds;
}

std::vector<FuzzSeed> MakeAcmAudioSeeds()
{
    // The choices of the target: 0 ADPCM mono, 1 ADPCM stereo, 2 ADPCM mono 22050 Hz, 3 GSM 6.10,
    // 4 GSM 6.10 at 16000 Hz; 6 and 7 linear PCM.
    std::vector<FuzzSeed> seeds;
    struct Clip {
        const char* name;
        BYTE choice;
        WORD tag;
        DWORD rate;
        WORD channels;
        size_t samples;
    };
    const Clip clips[] = {
        {"adpcm-mono", 0, WAVE_FORMAT_ADPCM, 8000, 1, 2024},
        {"adpcm-stereo", 1, WAVE_FORMAT_ADPCM, 8000, 2, 1000},
        {"adpcm-22050", 2, WAVE_FORMAT_ADPCM, 22050, 1, 1012},
        {"gsm", 3, WAVE_FORMAT_GSM610, 8000, 1, 960},
        {"gsm-16000", 4, WAVE_FORMAT_GSM610, 16000, 1, 640},
    };
    for (const Clip& clip : clips) {
        const std::vector<BYTE> coded =
            AcmEncode(clip.tag, clip.rate, clip.channels, Tone(clip.samples, clip.channels));
        // A format the encoder cannot open gives no coded bytes, and its seeds are skipped.
        if (coded.empty()) {
            continue;
        }
        // Room 8191, the largest value the two bytes can hold.
        seeds.push_back({clip.name, AcmInput(clip.choice, 8191, coded)});
        if (clip.choice == 0) {
            // Too little room for the whole clip, and a clip cut inside its second block.
            seeds.push_back({"adpcm-little-room", AcmInput(0, 700, coded)});
            seeds.push_back({"adpcm-cut", AcmInput(0, 8191, Cut(coded, 700))});
        }
    }
    seeds.push_back({"pcm-16-mono", AcmInput(6, 0, Tone(300, 1))});
    // Tone(101, 2) gives 404 bytes, and odd[1] replaces the room byte that AcmInput wrote.
    std::vector<BYTE> odd = AcmInput(7, 0, Tone(101, 2));
    odd[1] = static_cast<BYTE>(1 | (1 << 1) | (6 << 3)); // stereo, 16 bits, blocks of 6 bytes
    seeds.push_back({"pcm-odd-blocks", odd});
    return seeds;
}

std::vector<FuzzSeed> MakeMpeg4ContainerSeeds()
{
    std::vector<FuzzSeed> seeds;
    // Damaged files: an AVI header without a movie list, and MP4 boxes of sizes 0 and 4.
    std::vector<BYTE> avi(200, 0);
    // The RIFF size field holds four letters instead of a number.
    std::memcpy(avi.data(), "RIFFxxxxAVI ", 12);
    std::memcpy(avi.data() + 24, "avih", 4);
    std::memcpy(avi.data() + 112, "XVID", 4);
    seeds.push_back({"avi-no-movie", avi});
    // The ftyp and moov boxes have sizes 8 and 24, and the 24 reaches exactly to the end of the 32
    // bytes; they are followed by trak and mdia headers of sizes 0 and 4.
    seeds.push_back({"mp4-empty-boxes", {0, 0, 0, 8, 'f', 't', 'y', 'p', 0, 0, 0, 24, 'm', 'o', 'o', 'v',
                                         0, 0, 0, 0, 't', 'r', 'a', 'k', 0, 0, 0, 4,  'm', 'd', 'i', 'a'}});
    Mpeg4TestEncoding encoding;
    encoding.keyInterval = 2;
    // Two 96 x 64 pictures with keyInterval 2.
    const std::vector<EncodedPicture> coded = EncodeMpeg4Sequence(96, 64, 2, encoding);
    if (coded.empty()) {
        // If the encoder gives nothing, only the two hand-made seeds are returned.
        return seeds;
    }
    // The first coded picture alone, outside any container.
    seeds.push_back({"raw", coded[0].data});
    for (const char* format : {"avi", "mp4"}) {
        const std::vector<BYTE> file = MuxMpeg4Stream(coded, 96, 64, format);
        if (file.empty()) {
            continue;
        }
        seeds.push_back({format, file});
        // Each container that muxes gets a seed of its full file and a seed of its first half.
        seeds.push_back({std::string(format) + "-cut", Cut(file, file.size() / 2)});
    }
    return seeds;
}

} // namespace reelo::test
