/*
 * Builds seed inputs for several fuzz targets, each function returning named byte vectors laid out
 * the way its target reads them. H.264 runs wrap EncodeTestSequence pictures in length-prefixed
 * frames, and picture seeds are images saved through Qt in several formats. Socket seeds join a
 * flag byte, an address, a read plan and the peer's bytes. File-server seeds put call bytes in
 * front of the replies from MakeRemoteReplySeeds. Record-set seeds spell out column types, typed
 * values and reader operations, and several sets also carry truncated or altered copies of a
 * well-formed input.
 */
#include "tests/support/parser_fuzz_seeds.h"

#include "link/net_relay.h"
#include "link/net_socket.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/link_fuzz_seeds.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace reelo::test {
namespace {

std::vector<BYTE> ParserSeedBytes(const std::string& text)
{
    // No terminating zero is added; the bytes are exactly the string's characters.
    return std::vector<BYTE>(text.begin(), text.end());
}

void Append(std::vector<BYTE>& to, const std::vector<BYTE>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// A block of the file server's protocol: "[[", ten digits of length, "]]", the bytes.
std::string Block(const std::string& bytes)
{
    // Example: a 5-byte string gives "[[0000000005]]" followed by the bytes, the 14 + 5 bytes of
    // the message the socket seeds use.
    char header[16];
    std::snprintf(header, sizeof header, "[[%010zu]]", bytes.size());
    return std::string(header, 14) + bytes;
}

// ---- hik_h264_fuzz ----

// A run of frames as the target cuts them: a 2-byte big-endian length, its top bit for a key frame.
void AppendFrame(std::vector<BYTE>& run, const std::vector<BYTE>& payload, bool key)
{
    // Payloads over 0x7FFF bytes are cut to fit the 15 length bits left beside the key flag.
    const size_t length = std::min<size_t>(payload.size(), 0x7FFF);
    run.push_back(static_cast<BYTE>((key ? 0x80 : 0) | (length >> 8)));
    run.push_back(static_cast<BYTE>(length & 0xFF));
    run.insert(run.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
}

std::vector<BYTE> HikStreamHeader(BYTE variant)
{
    // 40 zero bytes with the tag, 1 at byte 4 and the variant at byte 8. Runs with variants 1 and
    // 2 give two different stream headers.
    std::vector<BYTE> header(40, 0);
    std::memcpy(header.data(), "IMKH", 4);
    header[4] = 1;
    header[8] = variant;
    return header;
}

std::vector<BYTE> HikRun(BYTE sizeChoice, const std::vector<EncodedPicture>& pictures, BYTE headerVariant)
{
    // The run opens with the size choice byte. A key picture's payload is the 40-byte stream
    // header followed by its coded data, so its length prefix counts both.
    std::vector<BYTE> run = {sizeChoice};
    for (const EncodedPicture& picture : pictures) {
        std::vector<BYTE> payload;
        if (picture.key) {
            payload = HikStreamHeader(headerVariant);
        }
        payload.insert(payload.end(), picture.data.begin(), picture.data.end());
        AppendFrame(run, payload, picture.key);
    }
    return run;
}

// ---- picture_loader_fuzz ----

std::vector<BYTE> SavedPicture(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) {
        return {};
    }
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// ---- net_socket_fuzz ----

// The target's input: flags, the address text, the plan of reads, then what the peer sends.
std::vector<BYTE> SocketInput(BYTE flags, const std::string& address, const std::vector<BYTE>& plan,
                              const std::vector<BYTE>& peer)
{
    // The address and plan lengths are single bytes, so each must stay below 256.
    std::vector<BYTE> input = {flags, static_cast<BYTE>(address.size()), static_cast<BYTE>(plan.size())};
    Append(input, ParserSeedBytes(address));
    Append(input, plan);
    Append(input, peer);
    return input;
}

// Plan bytes: the kind in bits 0-2, the amount above (see the target).
BYTE ReceiveOp(int count)
{
    // Example: count 14 gives (13 / 3) << 3 = 0x20 and count 5 gives 0x08, while counts 2 and 3
    // both give 0.
    return static_cast<BYTE>((((count - 1) / 3) << 3) | 0);
}
BYTE ReceiveUntilOp(int terminator, int capacityBlocks)
{
    // The terminator sits in bits 3-4 and the capacity blocks from bit 5 up. ReceiveUntilOp(0, 4)
    // is 0x82 and ReceiveUntilOp(2, 1) is 0x32.
    return static_cast<BYTE>((((capacityBlocks << 2) | terminator) << 3) | 2);
}

std::vector<BYTE> KeepAlive()
{
    return std::vector<BYTE>(kKeepAliveMessage, kKeepAliveMessage + sizeof kKeepAliveMessage);
}

std::vector<BYTE> RelayReply(const char* tag)
{
    RelayHeader header;
    header.SetTag(tag);
    header.SetWord(12, 8000);
    return std::vector<BYTE>(header.bytes.begin(), header.bytes.end());
}

} // namespace

std::vector<FuzzSeed> MakeHikH264Seeds()
{
    std::vector<FuzzSeed> seeds;
    const std::vector<EncodedPicture> small = EncodeTestSequence(TestCodec::H264, 64, 48, 6, 3);
    if (!small.empty()) {
        const std::vector<BYTE> run = HikRun(0, small, 1);
        seeds.push_back({"h264-64x48", run});
        // Keeps the run up to its midpoint, so whatever frame spans that point is incomplete.
        seeds.push_back({"h264-cut", std::vector<BYTE>(run.begin(), run.begin() + run.size() / 2)});
        std::vector<BYTE> damaged = run;
        // Flips every 37th byte with 0x5A from offset 60 on, leaving the size byte and the first
        // length prefix untouched.
        for (size_t i = 60; i < damaged.size(); i += 37) {
            damaged[i] ^= 0x5A;
        }
        seeds.push_back({"h264-damaged", damaged});
        // A second stream header in the middle: a new handle.
        std::vector<BYTE> twoStreams = HikRun(0, small, 1);
        const std::vector<BYTE> second = HikRun(0, small, 2);
        // begin() + 1 drops the second run's size choice byte, so the result is one run whose
        // later key frames carry header variant 2.
        twoStreams.insert(twoStreams.end(), second.begin() + 1, second.end());
        seeds.push_back({"h264-new-stream-header", twoStreams});
    }
    const std::vector<EncodedPicture> qcif = EncodeTestSequence(TestCodec::H264, 176, 128, 3, 3);
    if (!qcif.empty()) {
        seeds.push_back({"h264-176x128", HikRun(1, qcif, 1)});
    }
    std::vector<BYTE> shortKey = {0};
    // A key frame of 39 bytes, one short of the 40-byte stream header, followed by a non-key
    // frame.
    AppendFrame(shortKey, std::vector<BYTE>(39, 1), true);
    AppendFrame(shortKey, std::vector<BYTE>(20, 0xCD), false);
    seeds.push_back({"short-key-frame", shortKey});
    return seeds;
}

std::vector<FuzzSeed> MakePictureLoaderSeeds()
{
    QImage image(37, 22, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(x * 7, y * 11, (x + y) * 5));
        }
    }
    std::vector<FuzzSeed> seeds;
    for (const char* format : {"PNG", "BMP", "JPEG", "PPM", "PGM", "XPM"}) {
        // Only JPEG gets an explicit quality of 60, while -1 leaves the other writers at their
        // defaults.
        std::vector<BYTE> bytes = SavedPicture(image, format, format == std::string("JPEG") ? 60 : -1);
        // Formats the Qt build cannot write are skipped, so the number of seeds depends on the
        // installed image plugins.
        if (bytes.empty()) {
            continue;
        }
        const std::string name = QByteArray(format).toLower().toStdString();
        seeds.push_back({name, bytes});
        // The cut copy keeps the first two thirds of the file.
        seeds.push_back(
            {name + "-cut", std::vector<BYTE>(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3)});
    }
    // An 8-bit palette image saved as BMP, giving a file with a colour table, unlike the 32-bit
    // saves above.
    const std::vector<BYTE> indexed = SavedPicture(image.convertToFormat(QImage::Format_Indexed8), "BMP");
    if (!indexed.empty()) {
        seeds.push_back({"bmp-indexed", indexed});
    }
    return seeds;
}

std::vector<FuzzSeed> MakeNetSocketSeeds()
{
    const std::vector<BYTE> message = ParserSeedBytes("[[0000000005]]hello");
    std::vector<FuzzSeed> seeds;
    {
        // The reads of 14 and 5 bytes match the block header "[[0000000005]]" and "hello" that
        // follow the two keep-alives.
        std::vector<BYTE> peer = KeepAlive();
        Append(peer, KeepAlive());
        Append(peer, message);
        seeds.push_back(
            {"keep-alives-then-message", SocketInput(0, "", {ReceiveOp(14), ReceiveOp(5)}, peer)});
    }
    {
        // A keep-alive cut in two around the message's bytes, and one that only begins like one.
        const std::vector<BYTE> keepAlive = KeepAlive();
        std::vector<BYTE> peer(keepAlive.begin(), keepAlive.begin() + 5);
        peer.insert(peer.end(), keepAlive.begin() + 5, keepAlive.end());
        Append(peer, ParserSeedBytes("$KEEP"));
        Append(peer, message);
        seeds.push_back(
            {"split-keep-alive", SocketInput(0, "", {ReceiveOp(2), ReceiveOp(3), 4 | (8 << 3)}, peer)});
    }
    // The peer text holds CRLF line ends, a blank line and LF-only lines, so several kinds of
    // terminator occur in it.
    seeds.push_back({"until-terminator",
                     SocketInput(0, "", {ReceiveUntilOp(0, 4), ReceiveUntilOp(2, 1), 3 | (10 << 3)},
                                 ParserSeedBytes("HTTP/1.0 200 OK\r\nServer: rec\r\n\r\nbody\nline two\n"))});
    // Here the peer sends no terminator at all.
    seeds.push_back({"until-buffer-full", SocketInput(0, "", {ReceiveUntilOp(1, 0), 5 | (3 << 3), 6},
                                                      ParserSeedBytes("no terminator in sight"))});
    {
        std::vector<BYTE> peer = RelayReply("CONA");
        Append(peer, message);
        seeds.push_back({"relay-accepted",
                         SocketInput(1, "cam01@127.0.0.1:9000", {ReceiveOp(14), 1 | (1 << 3), 7}, peer)});
        // The same peer bytes as relay-accepted, with flags 3 instead of 1.
        seeds.push_back({"relay-scrambled", SocketInput(3, "cam01@127.0.0.1:9000", {ReceiveOp(5)}, peer)});
    }
    // An address without a port, one with repeated separators, and a reply of loose characters
    // instead of a RelayHeader.
    seeds.push_back({"relay-refused", SocketInput(1, "cam01@127.0.0.1", {ReceiveOp(1)}, RelayReply("CONN"))});
    seeds.push_back({"relay-address-runs", SocketInput(1, "::cam@@127.0.0.1::443:", {}, RelayReply("CONA"))});
    seeds.push_back({"relay-reply-cut", SocketInput(1, "cam@127.0.0.1:1", {}, ParserSeedBytes("HHHHCONA"))});
    return seeds;
}

std::vector<FuzzSeed> MakeVfsReadSeeds()
{
    // The call byte and the count byte (see the target) before each file-server reply.
    const BYTE calls[][2] = {{0, 0}, {1, 1}, {2 | 0x30, 0}, {4, 2}, {0, 0}};
    std::vector<FuzzSeed> seeds;
    size_t number = 0;
    for (const FuzzSeed& reply : MakeRemoteReplySeeds()) {
        // The five call pairs repeat in order over the replies, so the first, fifth and sixth
        // replies all get {0, 0}.
        const BYTE* call = calls[number++ % std::size(calls)];
        std::vector<BYTE> input = {call[0], call[1]};
        Append(input, reply.bytes);
        seeds.push_back({reply.name, input});
    }
    std::vector<BYTE> longBlock = {0, 0};
    // The literal is split after "\x05" and "\x04" so the following digit is not taken into the
    // hex escape.
    Append(longBlock, ParserSeedBytes(Block(std::string(200, 'd')) + Block("RetVal\x04LastError\x05"
                                                                           "1\x04"
                                                                           "0\x05")));
    seeds.push_back({"block-longer-than-asked", longBlock});
    std::vector<BYTE> keepAlive = {0, 0};
    Append(keepAlive, KeepAlive());
    Append(keepAlive, ParserSeedBytes(Block("ab") + Block("RetVal\x05"
                                                          "1\x05")));
    seeds.push_back({"keep-alive-before-block", keepAlive});
    return seeds;
}

std::vector<FuzzSeed> MakeRecordSetReaderSeeds()
{
    // Appends the low `bytes` bytes of value, least significant first.
    auto le = [](std::vector<BYTE>& to, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            to.push_back(static_cast<BYTE>(value >> (8 * i)));
        }
    };
    std::vector<FuzzSeed> seeds;
    {
        // Six columns over two rows: the value kinds the field types say, in the names' cases.
        std::vector<BYTE> input = {0x25}; // 6 columns, 2 rows
        // Going by the counts written beside them, the first byte's low nibble is the column count
        // minus one and its high nibble the row count. So 0x25 is 6 columns and 2 rows, 0x13 is 4
        // and 1, and 0x00 is 1 and 0.
        const BYTE types[6][2] = {{2, 0}, {7, 3}, {14, 5}, {10, 6}, {6, 1}, {5, 2}};
        for (const auto& column : types) {
            input.push_back(column[0]);
            input.push_back(column[1]);
        }
        for (int row = 0; row < 2; ++row) {
            input.push_back(3); // I4
            le(input, 1000 + row, 8);
            input.push_back(11); // text
            const std::string text = row == 0 ? "true" : " 12.5 ";
            input.push_back(static_cast<BYTE>(text.size()));
            Append(input, ParserSeedBytes(text));
            input.push_back(12); // bytes
            input.push_back(3);
            Append(input, {0x00, 0xAB, 0xFF});
            input.push_back(10); // decimal: -123456789012 / 10^3
            input.push_back(3);
            // 0x80 is the sign byte, followed by the high 32 and low 64 bits of the 96-bit
            // magnitude.
            input.push_back(0x80);
            le(input, 0, 4);
            le(input, 123456789012ull, 8);
            input.push_back(8); // currency
            le(input, 125000, 8);
            input.push_back(9); // date: 1 March 2020 12:00
            double date = 43891.5;
            uint64_t bits;
            // memcpy takes the double's bit pattern, which is then written little-endian like the
            // integers.
            std::memcpy(&bits, &date, sizeof bits);
            le(input, bits, 8);
        }
        // Every reader on the first row's fields, the next row, then past the end and closed.
        for (int kind = 0; kind < 15; ++kind) {
            // Each byte is 15 x target + reader kind, and kind % 7 rotates the 15 kinds over
            // targets 0 to 6. For example, kind 8 gives 15 x 1 + 8 = 23.
            input.push_back(static_cast<BYTE>(15 * (kind % 7) + kind));
        }
        for (int target = 0; target < 7; ++target) {
            input.push_back(static_cast<BYTE>(15 * target + 1)); // as text
            input.push_back(static_cast<BYTE>(15 * target + 7)); // as a 64-bit integer
        }
        Append(input, {0xFF, 3, 6, 8, 9, 0xFF, 1, 11, 0xFF, 0xFF, 2, 14, 0xFE, 10});
        seeds.push_back({"typed-rows", input});
        // The cut falls at 40 bytes: 13 bytes of counts and types, then the first row's I4 (9),
        // text (6), bytes (5), and the decimal's tag, scale, sign and high 32 bits (7). That ends
        // just before the decimal's low 64 bits.
        seeds.push_back({"typed-rows-cut", std::vector<BYTE>(input.begin(), input.begin() + 40)});
    }
    {
        std::vector<BYTE> input = {0x13}; // 4 columns, 1 row
        Append(input, {9, 0, 11, 2, 12, 4, 16, 6});
        input.push_back(1);  // null
        input.push_back(13); // error
        le(input, 0x80020005u, 4);
        // Sign byte 0, then 0xFFFFFFFF and ~0, which set all 96 magnitude bits.
        input.push_back(10); // decimal beyond 64 bits, scale past 28
        input.push_back(40);
        input.push_back(0);
        le(input, 0xFFFFFFFFu, 4);
        le(input, ~0ull, 8);
        input.push_back(7);
        input.push_back(1);
        // kind % 5 spreads the 15 reader kinds over targets 0 to 4.
        for (int kind = 0; kind < 15; ++kind) {
            input.push_back(static_cast<BYTE>(15 * (kind % 5) + kind));
        }
        seeds.push_back({"null-error-wide-decimal", input});
    }
    // 0x00 means one column and no rows; the type pair 8, 1 follows, then the operation bytes.
    seeds.push_back({"no-rows", {0x00, 8, 1, 1, 12, 0xFF, 0xFF, 1}});
    return seeds;
}

} // namespace reelo::test
