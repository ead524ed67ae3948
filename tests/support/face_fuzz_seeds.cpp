/*
 * Encodes face result calls into the byte layout the fuzz target reads and builds its seed inputs
 * from them. Record makes a face whose eye positions follow from its box. EncodeFaceFuzzCalls
 * writes each call as a count byte and a step byte, then each record's two texts, ten floats and
 * four ints. MakeFaceResultSeeds builds three runs: a face followed and then lost, values out of
 * range, and a full call of one ID cut short.
 */
#include "tests/support/face_fuzz_seeds.h"

#include <cstring>
#include <limits>

namespace reelo::test {

namespace {

void PutText(std::vector<BYTE>& bytes, const std::string& text)
{
    // The length goes in one byte, so a text must stay under 256 bytes for its length byte to
    // match what follows; the longest text in these seeds has 21 bytes.
    bytes.push_back(static_cast<BYTE>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

template <typename T> void PutLittleEndian(std::vector<BYTE>& bytes, T value)
{
    // Copies the value's bit pattern into a 32-bit word so that floats and int32 are written the
    // same way, lowest byte first; an int32 of 1 gives 01 00 00 00.
    uint32_t raw = 0;
    static_assert(sizeof(T) == sizeof(raw));
    std::memcpy(&raw, &value, sizeof(raw));
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<BYTE>(raw >> (8 * i)));
    }
}

FaceFuzzRecord Record(const char* id, const char* gender, int32_t left, int32_t top, int32_t size)
{
    FaceFuzzRecord record{
        id, gender, {30.0f, 1, 2, 3, 4, 5, 0, 0, 0, 0}, {left, top, left + size, top + size}};
    // The eyes sit 40% down the box, at 30% and 70% across it: left 100, top 60 and size 40 give
    // eyes at (112, 76) and (128, 76).
    record.values[6] = static_cast<float>(left) + static_cast<float>(size) * 0.3f;
    record.values[7] = record.values[9] = static_cast<float>(top) + static_cast<float>(size) * 0.4f;
    record.values[8] = static_cast<float>(left) + static_cast<float>(size) * 0.7f;
    return record;
}

} // namespace

std::vector<BYTE> EncodeFaceFuzzCalls(const std::vector<FaceFuzzCall>& calls)
{
    std::vector<BYTE> bytes;
    for (const FaceFuzzCall& call : calls) {
        bytes.push_back(static_cast<BYTE>(call.records.size()));
        bytes.push_back(call.steps);
        for (const FaceFuzzRecord& record : call.records) {
            PutText(bytes, record.id);
            PutText(bytes, record.gender);
            for (float value : record.values) {
                PutLittleEndian(bytes, value);
            }
            for (int32_t value : record.box) {
                PutLittleEndian(bytes, value);
            }
        }
    }
    return bytes;
}

std::vector<FuzzSeed> MakeFaceResultSeeds()
{
    std::vector<FuzzSeed> seeds;
    // One face followed for a second, lost, and finished after the missing time.
    std::vector<FaceFuzzCall> followed;
    for (int i = 0; i < 10; ++i) {
        followed.push_back({{Record("7", "Male", 100 + i, 60, 40), Record("8", "FEMALE", 220, 80, 30)}, 1});
    }
    followed.push_back({{}, 1});
    followed.push_back({{Record("9", "", 104, 64, 40)}, 1}); // absorbed by the lost face
    followed.push_back({{}, 60});
    followed.push_back({{}, 1});
    seeds.push_back({"followed_and_finished", EncodeFaceFuzzCalls(followed)});

    // Values a library should not send: extreme boxes, NaN and infinite values, long texts.
    FaceFuzzRecord wild = Record("-99999999999999999999", "female", INT32_MIN, INT32_MIN, 0);
    wild.box[2] = INT32_MAX;
    wild.box[3] = INT32_MAX;
    wild.values[0] = std::numeric_limits<float>::quiet_NaN();
    wild.values[6] = std::numeric_limits<float>::infinity();
    wild.values[8] = -3.0e38f;
    FaceFuzzRecord inverted = Record("12", "Female", 300, 200, -50);
    std::vector<FaceFuzzCall> odd = {{{wild, inverted}, 1}, {{wild}, 200}, {{}, 255}, {{inverted}, 0}};
    seeds.push_back({"extreme_values", EncodeFaceFuzzCalls(odd)});

    // Many faces with one ID, and a cut record.
    std::vector<FaceFuzzCall> same(3);
    for (int i = 0; i < kFaceFuzzMaxRecords; ++i) {
        same[0].records.push_back(Record("1", "Male", 10 + 30 * i, 10, 25));
    }
    std::vector<BYTE> cut = EncodeFaceFuzzCalls(same);
    // The two empty calls end the input with 2 bytes each, so dropping 7 bytes removes both of
    // them and 3 bytes of the last record's bottom value, leaving 1 byte of it.
    cut.resize(cut.size() - 7);
    seeds.push_back({"same_id_cut", cut});
    return seeds;
}

} // namespace reelo::test
