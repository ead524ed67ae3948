// CMpegUnitScanner: units found at start codes aligned to their predecessor's start, across the
// reader's refills, with their kinds, tails and the length limit.
#include "footage/readers/mpeg_unit_scanner.h"

#include "codecs/mpeg/start_codes.h"
#include "footage/readers/footage_file_type.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_record_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using reelo::test::Bytes;

struct ScannerUnitShape {
    size_t length;
    int codingType;          // of the picture header at offset 8; 0: none
    std::vector<size_t> odd; // offsets inside the unit where a start code of the same stream is put
};

// Units of stream code, each opening with 00 00 01 code, a picture header at offset 8 when asked,
// the rest bytes that hold no start code.
Bytes ScannerUnits(const std::vector<ScannerUnitShape>& units, BYTE code, std::vector<size_t>* offsets)
{
    Bytes bytes;
    for (const ScannerUnitShape& unit : units) {
        offsets->push_back(bytes.size());
        Bytes part(unit.length, 0x5A);
        for (size_t k = 0; k < part.size(); ++k) {
            part[k] = static_cast<BYTE>(0x20 + (k * 7) % 200);
        }
        part[0] = 0;
        part[1] = 0;
        part[2] = 1;
        part[3] = code;
        if (unit.codingType != 0 && unit.length >= 16) {
            part[8] = 0;
            part[9] = 0;
            part[10] = 1;
            part[11] = 0;
            part[12] = 0;
            part[13] = static_cast<BYTE>(unit.codingType << 3);
        }
        for (size_t at : unit.odd) {
            part[at] = 0;
            part[at + 1] = 0;
            part[at + 2] = 1;
            part[at + 3] = code;
        }
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

TEST(MpegUnitScannerTest, UnitsEndAtAlignedStartCodesOnly)
{
    struct Case {
        const char* name;
        std::vector<ScannerUnitShape> units;
        bool requireKind;
        LONGLONG maxLength;
        size_t expectedUnits; // units handed on before the scan stops
        CMpegUnitScanner::Result last;
    };
    const LONGLONG kNoLimit = 1LL << 40;
    const Case cases[] = {
        {"three units",
         {{64, 1, {}}, {128, 2, {}}, {36, 3, {}}},
         false,
         kNoLimit,
         3,
         CMpegUnitScanner::Result::FileEnd},
        {"start codes off the grid split nothing",
         {{64, 1, {17, 30, 43}}, {40, 2, {}}},
         false,
         kNoLimit,
         2,
         CMpegUnitScanner::Result::FileEnd},
        {"units longer than a refill",
         {{262140, 1, {}}, {8, 0, {}}, {262148, 2, {}}, {600000, 3, {}}, {12, 0, {}}},
         false,
         kNoLimit,
         5,
         CMpegUnitScanner::Result::FileEnd},
        {"a unit without a picture where one is needed",
         {{64, 1, {}}, {4096, 0, {}}, {64, 1, {}}},
         true,
         kNoLimit,
         1,
         CMpegUnitScanner::Result::NoUnit},
        {"a unit over the limit",
         {{64, 1, {}}, {1024, 2, {}}, {64, 1, {}}},
         false,
         512,
         1,
         CMpegUnitScanner::Result::TooLong},
        {"a unit just at the limit",
         {{512, 1, {}}, {64, 2, {}}},
         false,
         512,
         2,
         CMpegUnitScanner::Result::FileEnd},
        {"a last unit over the limit",
         {{64, 1, {}}, {700, 2, {}}},
         false,
         512,
         1,
         CMpegUnitScanner::Result::TooLong},
        {"a file ending 2 bytes into a word",
         {{64, 1, {}}, {42, 2, {}}},
         false,
         kNoLimit,
         2,
         CMpegUnitScanner::Result::FileEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> offsets;
        const Bytes bytes = ScannerUnits(c.units, 0xE0, &offsets);
        const std::string path = reelo::test::FixturePath("units.mp2");
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
        CVFSHandle* file = OpenFootageFile(path.c_str());
        ASSERT_NE(file, InvalidFootageHandle());
        CMpegUnitScanner scanner(kMpegVideoPesStartCode, 2048, c.requireKind, c.maxLength);
        ASSERT_TRUE(scanner.Attach(file, 0));
        size_t found = 0;
        CMpegUnitScanner::Result result;
        CMpegUnitScanner::Unit unit;
        while ((result = scanner.Next(&unit)) == CMpegUnitScanner::Result::Unit) {
            SCOPED_TRACE(found);
            ASSERT_LT(found, c.units.size());
            const size_t end = found + 1 < offsets.size() ? offsets[found + 1] : bytes.size();
            EXPECT_EQ(unit.offset, static_cast<LONGLONG>(offsets[found]));
            EXPECT_EQ(unit.length, static_cast<LONGLONG>(end - offsets[found]));
            // The kind is that of the first picture within 2048 bytes of the unit's start, wherever
            // it lies.
            const size_t window = std::min<size_t>(2048, bytes.size() - offsets[found]);
            EXPECT_EQ(unit.kind, GetMpegFrameKind(bytes.data() + offsets[found], static_cast<int>(window)));
            EXPECT_EQ(unit.endsFile, end == bytes.size());
            const size_t tail = std::min<size_t>(CMpegUnitScanner::kTailSize, end - offsets[found]);
            ASSERT_EQ(unit.tailLength, tail);
            EXPECT_TRUE(std::equal(unit.tail.begin(), unit.tail.begin() + static_cast<std::ptrdiff_t>(tail),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(end - tail)));
            EXPECT_EQ(scanner.GetPosition(), static_cast<LONGLONG>(end));
            ++found;
        }
        EXPECT_EQ(found, c.expectedUnits);
        EXPECT_EQ(result, c.last);
        scanner.Detach();
        CloseFootageFile(file);
    }
}

// The end of a unit is the first aligned word equal to the whole start code, wherever it falls in the
// unit (every word of the first blocks searched, and the words behind the last whole block); aligned
// words that differ from the code in any one byte end nothing.
TEST(MpegUnitScannerTest, UnitEndsAtTheFirstAlignedWordEqualToTheCode)
{
    const BYTE kNearMisses[][4] = {{0x00, 0x00, 0x01, 0xE1},
                                   {0x00, 0x00, 0x00, 0xE0},
                                   {0x01, 0x00, 0x01, 0xE0},
                                   {0x00, 0x01, 0x01, 0xE0}};
    const std::string path = reelo::test::FixturePath("unit_end.mp2");
    for (size_t length = 4; length <= 300; length += 4) {
        SCOPED_TRACE(length);
        Bytes bytes(length, 0x33);
        bytes[0] = 0x00;
        bytes[1] = 0x00;
        bytes[2] = 0x01;
        bytes[3] = 0xE0;
        for (size_t at = 4; at + 4 <= length; at += 4) {
            std::copy(std::begin(kNearMisses[(at / 4) % 4]), std::end(kNearMisses[(at / 4) % 4]),
                      bytes.begin() + at);
        }
        // The next unit, then bytes that never form the code.
        const BYTE next[] = {0x00, 0x00, 0x01, 0xE0, 0x44, 0x44, 0x44, 0x44};
        bytes.insert(bytes.end(), std::begin(next), std::end(next));
        ASSERT_TRUE(reelo::test::WriteBytesToFile(path, bytes));
        CVFSHandle* file = OpenFootageFile(path.c_str());
        ASSERT_NE(file, InvalidFootageHandle());
        CMpegUnitScanner scanner(kMpegVideoPesStartCode, 16, false, 1LL << 40);
        ASSERT_TRUE(scanner.Attach(file, 0));
        CMpegUnitScanner::Unit unit;
        ASSERT_EQ(scanner.Next(&unit), CMpegUnitScanner::Result::Unit);
        EXPECT_EQ(unit.offset, 0);
        EXPECT_EQ(unit.length, static_cast<LONGLONG>(length));
        EXPECT_FALSE(unit.endsFile);
        ASSERT_EQ(scanner.Next(&unit), CMpegUnitScanner::Result::Unit);
        EXPECT_EQ(unit.offset, static_cast<LONGLONG>(length));
        EXPECT_EQ(unit.length, 8);
        EXPECT_TRUE(unit.endsFile);
        EXPECT_EQ(scanner.Next(&unit), CMpegUnitScanner::Result::FileEnd);
        scanner.Detach();
        CloseFootageFile(file);
    }
}

} // namespace
