// Hands the input to a recorder-side face rule as the face records a face-analysis library
// reports (the layout: tests/support/face_fuzz_seeds.h), call after call with the local clock
// moving on, so that faces are filtered, followed, lost, absorbed and finished. Then the status
// line is built, and the rule's "Rule" element, written and read back by a second rule, must carry
// the shown faces.
#include "analytics/face/va_face_rule.h"
#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "core/registry_key.h"
#include "fuzz/process_folder.h"
#include "tests/support/face_fuzz_seeds.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

using reelo::test::kFaceFuzzHeight;
using reelo::test::kFaceFuzzMaxRecords;
using reelo::test::kFaceFuzzMaxText;
using reelo::test::kFaceFuzzWidth;

// Used both for the registry path of the rule and for the context each input builds, so the rule
// loaded from g_rulePath belongs to the context's channel.
constexpr int kChannel = 3;
constexpr LONGLONG kStep = 1000000; // 100 ms
// Set once in SetUpRegistry; every input's rule loads from it.
CString g_rulePath;
// The rule's clock: reset at the start of each input and moved on before each batch.
LONGLONG g_now = 0;

void Require(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// The registry lives in a folder of this process, never in the user's own.
void SetUpRegistry()
{
    reelo::fuzz::ProcessFolder("face_results_fuzz");
    g_rulePath = GetChannelAnalyticsKeyPath(kChannel) + "\\Rule0";
    CRegistryKey rule(g_rulePath.GetString());
    rule.WriteDWord("Type", 14);
    rule.WriteDWord("DBCounterUpdate", 1);
    rule.WriteDWord("DBPOSUpdate", 1);
    CRegistryKey region((g_rulePath + "\\RuleRegion0").GetString());
    region.WriteString("Points", "0,0;704,0;704,480;0,480");
    // The lambda captures nothing and reads g_now at each call, so every later change to g_now is
    // the time the rule sees.
    SetVALocalClock([] { return g_now; });
}

// A cursor over the input. Byte and Word never read past m_size. Text uses up its length byte even
// when it then fails.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Byte(uint8_t& value)
    {
        if (m_at >= m_size) {
            return false;
        }
        value = m_data[m_at++];
        return true;
    }
    bool Text(std::string& text)
    {
        uint8_t length = 0;
        // A length above kFaceFuzzMaxText, or longer than what remains, fails the record. m_size -
        // m_at cannot wrap, because m_at never passes m_size.
        if (!Byte(length) || length > kFaceFuzzMaxText || m_size - m_at < length) {
            return false;
        }
        text.assign(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return true;
    }
    bool Word(uint32_t& value)
    {
        if (m_size - m_at < 4) {
            return false;
        }
        // Little endian: bytes 01 02 00 00 give 513.
        value = static_cast<uint32_t>(m_data[m_at]) | static_cast<uint32_t>(m_data[m_at + 1]) << 8 |
                static_cast<uint32_t>(m_data[m_at + 2]) << 16 | static_cast<uint32_t>(m_data[m_at + 3]) << 24;
        m_at += 4;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The strings own the text that result.id and result.gender point to once the batch is complete.
struct Record {
    std::string id;
    std::string gender;
    NovikFaceResult result{};
};

bool ReadRecord(Reader& reader, Record& record)
{
    if (!reader.Text(record.id) || !reader.Text(record.gender)) {
        return false;
    }
    // Each float takes its word's bits unchanged, so NaN, infinities and denormals reach the rule.
    float* values[10] = {&record.result.age,      &record.result.score1,   &record.result.score2,
                         &record.result.score3,   &record.result.score4,   &record.result.score5,
                         &record.result.leftEyeX, &record.result.leftEyeY, &record.result.rightEyeX,
                         &record.result.rightEyeY};
    for (float* value : values) {
        uint32_t raw = 0;
        if (!reader.Word(raw)) {
            return false;
        }
        std::memcpy(value, &raw, sizeof(raw));
    }
    // Corners are signed, so FF FF FF FF gives -1, and left may exceed right.
    int32_t* box[4] = {&record.result.left, &record.result.top, &record.result.right, &record.result.bottom};
    for (int32_t* value : box) {
        uint32_t raw = 0;
        if (!reader.Word(raw)) {
            return false;
        }
        *value = static_cast<int32_t>(raw);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetUpRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each input starts from the same instant, so a run can be replayed.
    g_now = static_cast<LONGLONG>(CDateTimeMs(2026, 12, 15, 9, 0, 0, 0).ToUtcFileTime());
    CVAContext context(kChannel, kFaceFuzzWidth, kFaceFuzzHeight);
    CVAFaceRule rule(&context, 14);
    rule.LoadRegistry(g_rulePath);
    rule.OnFaceResults(nullptr, 3); // no records: nothing happens

    Reader reader(data, size);
    uint8_t count = 0;
    uint8_t steps = 0;
    // A batch is a count byte, a steps byte, then the records. The modulo keeps the count between
    // 0 and kFaceFuzzMaxRecords, and a count of 0 makes an empty batch.
    while (reader.Byte(count) && reader.Byte(steps)) {
        std::vector<Record> records(count % (kFaceFuzzMaxRecords + 1));
        bool complete = true;
        for (Record& record : records) {
            complete = complete && ReadRecord(reader, record);
        }
        // A batch cut short by the end of the input is never delivered.
        if (!complete) {
            break;
        }
        std::vector<NovikFaceResult> results;
        for (Record& record : records) {
            // The pointers are taken only after every record is read, and records never grows
            // afterwards, so they stay valid through OnFaceResults.
            record.result.id = record.id.c_str();
            record.result.gender = record.gender.c_str();
            results.push_back(record.result);
        }
        // The clock moves before the frame time is set, so the rule and the context agree on the
        // time.
        g_now += kStep * steps;
        context.SetFrameTime(g_now);
        // As a library hands them over: never a null pointer, also without records.
        const NovikFaceResult none{};
        rule.OnFaceResults(results.empty() ? &none : results.data(), static_cast<int>(results.size()));
        // One call can sort at most the records it was handed.
        Require(rule.GetAccepted().GetCount() + rule.GetRejected().GetCount() <=
                static_cast<int>(results.size()));
        Require(rule.GetFinished().GetCount() == 0);
        // Every followed face has an ID of its own.
        for (int i = 0; i < rule.GetTracked().GetCount(); ++i) {
            Require(rule.GetTracked().FindById(rule.GetTracked().GetAt(i).GetId()) ==
                    &rule.GetTracked().GetAt(i));
        }
    }
    rule.Evaluate();
    rule.DataXmlExchange(TRUE, nullptr);

    const int shown = rule.GetShown().GetCount();
    std::unique_ptr<CXmlElement> written = rule.XmlExchange(TRUE, nullptr);
    Require(written != nullptr);
    CVAFaceRule read(&context, 14);
    read.LoadXml(written.get());
    // The read-back holds at most kMaxReadFaces faces, so a longer shown list is compared only up
    // to that cap.
    Require(read.GetShown().GetCount() == std::min(shown, static_cast<int>(CVAFaceList::kMaxReadFaces)));
    for (int i = 0; i < read.GetShown().GetCount(); ++i) {
        // Faces are compared index by index, which relies on the written order being kept.
        Require(read.GetShown().GetAt(i).GetId() == rule.GetShown().GetAt(i).GetId());
        Require(read.GetShown().GetAt(i).GetBox().left == rule.GetShown().GetAt(i).GetBox().left);
    }
    return 0;
}
