/*
 * Builds fuzzing seeds for the external analytics command channel. Request puts the Command,
 * Operation and RuleID fields in front of the first row. FrameExternalRequest turns the rows into
 * CCommandMessage text and frames it with BuildMessageFrame at a given level.
 * MakeExternalAnalyticsSeeds combines such frames into named seeds, including a multi-request
 * session and copies with cut, overwritten or flipped bytes.
 */
#include "tests/support/external_analytics_fuzz_seeds.h"

#include "link/command_message.h"

#include <cstring>

namespace reelo::test {

namespace {

using Rows = std::vector<std::vector<std::pair<std::string, std::string>>>;

// With empty rows, one row is created that holds only the three inserted fields. For example,
// Request("VideoMeta", {}) gives a single row of Command, Operation and RuleID.
Rows Request(const std::string& operation, Rows rows, const std::string& command = "ExternalAlarm")
{
    if (rows.empty()) {
        rows.emplace_back();
    }
    auto& first = rows.front();
    first.insert(
        first.begin(),
        {{"Command", command}, {"Operation", operation}, {"RuleID", std::to_string(kExternalFuzzRuleId)}});
    return rows;
}

void Append(std::vector<BYTE>& stream, const std::vector<BYTE>& frame)
{
    stream.insert(stream.end(), frame.begin(), frame.end());
}

} // namespace

std::vector<BYTE> FrameExternalRequest(const Rows& rows, int level)
{
    CCommandMessage message;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Rows are numbered from 1, and each row's fields are set in their listed order.
        message.SetCurrentRow(static_cast<int>(i) + 1);
        for (const auto& [name, value] : rows[i]) {
            message.SetField(name.c_str(), value.c_str());
        }
    }
    const char* text = message.GetText();
    DWORD length = 0;
    // A null text is framed as an empty string, and length receives the frame's byte count.
    std::unique_ptr<BYTE[]> frame = BuildMessageFrame(text != nullptr ? text : "", level, &length);
    if (frame == nullptr) {
        // A failed frame build yields an empty vector, which callers then append or store as is.
        return {};
    }
    return std::vector<BYTE>(frame.get(), frame.get() + length);
}

std::vector<FuzzSeed> MakeExternalAnalyticsSeeds()
{
    const Rows alarm =
        Request("AlarmEvent", {{{"Alarmed", "true"}, {"Description", "at gate"}, {"Details", "x"}}});
    const Rows silent = Request("AlarmEvent", {{{"Alarmed", "1"}, {"Silent", "1"}}});
    const Rows quiet = Request("AlarmEvent", {{{"Alarmed", "0"}, {"Silent", "1"}}});
    // The second row and the Trail value carry edge input: empty and malformed points, a
    // ScaleWidth of 0, and a row with no box.
    const Rows meta = Request("VideoMeta", {{{"ObjectID", "a"},
                                             {"ObjectClass", "3"},
                                             {"Left", "10"},
                                             {"Top", "20"},
                                             {"Right", "50"},
                                             {"Bottom", "60"},
                                             {"ScaleWidth", "100"},
                                             {"ScaleHeight", "100"},
                                             {"Trail", "10,20;12,24;;7;a,b"}},
                                            {{"ObjectID", "b"}, {"ScaleWidth", "0"}, {"Trail", "1,1"}}});
    const Rows texts = Request("CustomText", {{{"ClearAll", "true"}, {"Key", "k"}, {"Value", "Door open"}},
                                              {{"Key", "q"}, {"Value", ""}}});
    const Rows settings = Request(
        "RuleSettings", {{{"ScaleWidth", "200"}, {"ScaleHeight", "100"}, {"Trail", "150,10;150,90"}}});

    std::vector<FuzzSeed> seeds;
    std::vector<BYTE> session;
    // The session is six level-0 frames back to back in this order, so one input exercises alarm,
    // metadata, text, settings and both Silent cases.
    for (const Rows* rows : {&alarm, &meta, &texts, &settings, &silent, &quiet}) {
        Append(session, FrameExternalRequest(*rows, 0));
    }
    seeds.push_back({"session", session});
    std::vector<BYTE> compressed;
    // Only these two requests are framed at level 6.
    for (const Rows* rows : {&meta, &texts}) {
        Append(compressed, FrameExternalRequest(*rows, 6));
    }
    seeds.push_back({"compressed", compressed});
    seeds.push_back({"alarm", FrameExternalRequest(alarm, 0)});
    // The command differs from the default only in the case of its first letter.
    seeds.push_back({"other-command", FrameExternalRequest(Request("VideoMeta", {}, "externalAlarm"), 0)});
    seeds.push_back({"empty-meta", FrameExternalRequest(Request("VideoMeta", {}), 0)});
    std::vector<BYTE> cut = session;
    // Halving usually ends mid-frame; for example, a 900-byte session keeps its first 450 bytes.
    cut.resize(cut.size() / 2);
    seeds.push_back({"cut", cut});
    std::vector<BYTE> huge = FrameExternalRequest(alarm, 0);
    // Overwrites the first 14 bytes of a valid alarm frame with fixed text and leaves the rest of
    // the frame unchanged.
    std::memcpy(huge.data(), "[[0099999999]]", 14);
    seeds.push_back({"huge-length", huge});
    std::vector<BYTE> packed = FrameExternalRequest(meta, 9);
    // XORs the fifth byte from the end with 0x5A. A frame of 80 bytes or fewer is added unchanged.
    if (packed.size() > 80) {
        packed[packed.size() - 5] ^= 0x5A;
    }
    seeds.push_back({"compressed-damaged", packed});
    return seeds;
}

} // namespace reelo::test
