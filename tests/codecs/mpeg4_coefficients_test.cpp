/*
 * Checks that the fast MPEG-4 coefficient event reader, which uses a CMpeg4BitWindow and a lookup
 * table, reads the same events as the plain reader on a CBitReader. ReadFast and ReadPlain each
 * read up to a limit of events into an Outcome, recording the bit position after each.
 * ExpectSameEvents compares the two outcomes field by field. The tests feed every code word with
 * each sign, escapes in every mode cut at each byte or followed by random bytes, and random bit
 * strings. A last test checks how the window fills with zeros past the buffer's end.
 */
#include "codecs/mpeg4/mpeg4_coefficients.h"

#include "tests/support/bit_strings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using reelo::test::BitString;
using reelo::test::PackBitString;

// Events read before the first failure, with the bit position after each, so two readers can be
// compared step by step.
struct Outcome {
    std::vector<Mpeg4TcoefEvent> events;
    std::vector<SIZE_T> positions; // after each event
    // True when the loop stopped on a failed read rather than at the limit.
    bool failed = false;
};

// Up to `limit` events of the buffer read by the fast form, stopping at the first failure.
Outcome ReadFast(const std::vector<BYTE>& bytes, int table, bool shortHeader, int limit)
{
    Outcome outcome;
    CMpeg4BitWindow bits(bytes.data(), bytes.size(), 0);
    for (int k = 0; k < limit; ++k) {
        Mpeg4TcoefEvent event;
        if (!Mpeg4ReadTcoefEvent(GetMpeg4TcoefLookup(table), shortHeader, bits, &event)) {
            outcome.failed = true;
            break;
        }
        outcome.events.push_back(event);
        // Recording the position after each event means the bit length of every event, escapes
        // included, is compared as well.
        outcome.positions.push_back(bits.GetPosition());
    }
    return outcome;
}

Outcome ReadPlain(const std::vector<BYTE>& bytes, int table, bool shortHeader, int limit)
{
    Outcome outcome;
    CBitReader reader(bytes.data(), bytes.size());
    for (int k = 0; k < limit; ++k) {
        Mpeg4TcoefEvent event;
        if (!Mpeg4ReadTcoefEventPlain(GetMpeg4VlcTables(), table, shortHeader, reader, &event)) {
            outcome.failed = true;
            break;
        }
        outcome.events.push_back(event);
        // Byte and bit position folded into bits from the start, the same unit as the window's
        // position.
        outcome.positions.push_back(reader.GetBytePosition() * 8 +
                                    static_cast<SIZE_T>(reader.GetBitPosition()));
    }
    return outcome;
}

void ExpectSameEvents(const std::vector<BYTE>& bytes, int table, bool shortHeader, int limit,
                      const std::string& label)
{
    const Outcome fast = ReadFast(bytes, table, shortHeader, limit);
    const Outcome plain = ReadPlain(bytes, table, shortHeader, limit);
    // An assertion, because the per-event loop below indexes both vectors up to fast's size.
    ASSERT_EQ(fast.events.size(), plain.events.size()) << label;
    EXPECT_EQ(fast.failed, plain.failed) << label;
    for (size_t k = 0; k < fast.events.size(); ++k) {
        EXPECT_EQ(fast.events[k].last, plain.events[k].last) << label << " event " << k;
        EXPECT_EQ(fast.events[k].run, plain.events[k].run) << label << " event " << k;
        EXPECT_EQ(fast.events[k].level, plain.events[k].level) << label << " event " << k;
        EXPECT_EQ(fast.positions[k], plain.positions[k]) << label << " event " << k;
    }
}

TEST(Mpeg4Coefficients, EveryCodeWordWithEitherSignGivesItsEvent)
{
    for (int table = 0; table < 2; ++table) {
        const TcoefCode* codes = table == 0 ? kIntraTcoefCodes : kInterTcoefCodes;
        for (int i = 0; i < kTcoefCodeCount; ++i) {
            for (int sign = 0; sign < 2; ++sign) {
                // The sign is the bit right after the code word; sign 1 must give the negated
                // level.
                const std::string word = std::string(codes[i].bits) + (sign ? "1" : "0");
                // Followed by ones, which no code word's ending may swallow.
                const std::vector<BYTE> bytes = PackBitString(word + std::string(40, '1'));
                const Outcome fast = ReadFast(bytes, table, false, 1);
                ASSERT_EQ(fast.events.size(), 1u) << word;
                EXPECT_EQ(fast.events[0].last, codes[i].last) << word;
                EXPECT_EQ(fast.events[0].run, codes[i].run) << word;
                EXPECT_EQ(fast.events[0].level, sign ? -codes[i].level : codes[i].level) << word;
                // The position must be exactly the word plus its sign bit, so no trailing one was
                // consumed.
                EXPECT_EQ(fast.positions[0], word.size()) << word;
            }
        }
    }
}

// The escapes: modes 1 to 3 (and the short header's) at their extreme values, bad levels, and codes
// cut by the end of the buffer.
TEST(Mpeg4Coefficients, EscapesAndBufferEndsReadAsThePlainForm)
{
    const std::string escape = kTcoefEscapeBits;
    std::vector<std::string> streams;
    for (int last = 0; last < 2; ++last) {
        for (const int run : {0, 1, 14, 63}) {
            // Levels cover the 12-bit extremes 2047 and -2048, zero and some other values. The
            // mask keeps the low 12 bits of the two's complement form, e.g. -1 becomes 0xFFF.
            for (const int level : {1, -1, 2047, -2048, 0, 1000, -77}) {
                // Mode 3 with its two markers.
                streams.push_back(escape + "11" + BitString(last, 1) + BitString(run, 6) + "1" +
                                  BitString(static_cast<unsigned>(level) & 0xFFF, 12) + "1" + "10");
            }
        }
    }
    for (int table = 0; table < 2; ++table) {
        const TcoefCode* codes = table == 0 ? kIntraTcoefCodes : kInterTcoefCodes;
        for (int i = 0; i < kTcoefCodeCount; i += 7) {
            // Modes 1 and 2 with either sign; and an escape inside an escape.
            streams.push_back(escape + "0" + codes[i].bits + "1" + "10");
            // The second form is written with sign bit 0 and the same two trailing bits.
            streams.push_back(escape + "10" + codes[i].bits + "0" + "10");
        }
    }
    // Escapes whose code word is itself an escape, then a mode-1 escape followed by fifteen zero
    // bits.
    streams.push_back(escape + "0" + escape + "0");
    streams.push_back(escape + "10" + escape + "0");
    streams.push_back(escape + "0" + "000000000000000");
    // Escape, a 1, run bits 101010, then an 8-bit level including 0, 128 and 255. Each stream is
    // read both with and without the short header below.
    for (const int level : {1, 127, 128, 129, 255, 0}) {
        streams.push_back(escape + "1" + "101010" + BitString(static_cast<unsigned>(level), 8) + "10");
    }
    // Fixed seed, so a failing case repeats from run to run.
    std::mt19937 random(7);
    for (size_t s = 0; s < streams.size(); ++s) {
        for (int table = 0; table < 2; ++table) {
            for (const bool shortHeader : {false, true}) {
                std::vector<BYTE> bytes = PackBitString(streams[s]);
                const std::string label = streams[s] + (shortHeader ? " short" : "");
                // Up to four events, so reading carries on past the escape into the bits that
                // follow.
                ExpectSameEvents(bytes, table, shortHeader, 4, label);
                // The same cut at every byte, and followed by random bytes.
                for (size_t cut = 0; cut < bytes.size(); ++cut) {
                    const std::vector<BYTE> head(bytes.begin(), bytes.begin() + static_cast<long>(cut));
                    ExpectSameEvents(head, table, shortHeader, 4, label + " cut " + std::to_string(cut));
                }
                // Twelve random bytes appended after the cut checks change what follows the
                // escape.
                for (int k = 0; k < 12; ++k) {
                    bytes.push_back(static_cast<BYTE>(random()));
                }
                ExpectSameEvents(bytes, table, shortHeader, 4, label + " tail");
            }
        }
    }
}

// Random bit strings (ones rare, so that long codes and escapes come up often) read event after
// event up to the first failure, over buffers of every small size and longer ones.
TEST(Mpeg4Coefficients, RandomBitsReadAsThePlainForm)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        // The first 400 rounds use 0 to 11 bytes, the rest 16 to 215.
        const int size = round < 400 ? round % 12 : 16 + static_cast<int>(random() % 200);
        // Each bit is a one with probability onesIn16/16, from 2/16 to 9/16.
        const unsigned onesIn16 = 2 + random() % 8;
        std::string bits;
        for (int i = 0; i < 8 * size; ++i) {
            bits += random() % 16 < onesIn16 ? '1' : '0';
        }
        const std::vector<BYTE> bytes = PackBitString(bits);
        // The table alternates every round and the short header every two rounds, so each run of
        // four rounds covers all four combinations.
        const int table = round % 2;
        const bool shortHeader = (round / 2) % 2 == 1;
        // A limit of 1000 bounds the loop in case reads near the end keep producing events.
        ExpectSameEvents(bytes, table, shortHeader, 1000, "round " + std::to_string(round));
        // Stops at the first failing round so one fault does not flood the output.
        if (HasFailure()) {
            return;
        }
    }
}

TEST(Mpeg4Coefficients, WindowReadsZerosPastTheEndAndFromAnEmptyBuffer)
{
    const std::vector<BYTE> bytes = {0xA5, 0xFF, 0x01};
    // Starting at bit 4 of 0xA5, the window shows the low nibble 5, then FF and 01, then zeros
    // where the buffer ends.
    CMpeg4BitWindow window(bytes.data(), bytes.size(), 4);
    EXPECT_EQ(window.Peek(), 0x5FF0100000000000ull);
    // Skipping past the end leaves only zeros in view.
    window.Skip(100);
    EXPECT_EQ(window.Peek(), 0u);
    // A null buffer with a nonzero size still peeks as zero.
    CMpeg4BitWindow empty(nullptr, 5, 0);
    EXPECT_EQ(empty.Peek(), 0u);
    const std::vector<BYTE> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Starting at bit 9, the window begins one bit into the second byte, so bytes 2 to 9 appear
    // each shifted left one bit: 0x04 through 0x12.
    CMpeg4BitWindow full(nine.data(), nine.size(), 9);
    EXPECT_EQ(full.Peek(), 0x0406080A0C0E1012ull);
}

} // namespace
