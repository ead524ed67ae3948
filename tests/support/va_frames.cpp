/*
 * Builds the frames that decoders pass to analytics: a chunk made of a 40-byte bitmap header and
 * image bytes, followed by a metadata block carrying an analytics XML document. EveryClassDocument
 * writes a document with a rule of each tested type, two objects and a landscape. RewriteDocument
 * parses such a text into a context, a rule set and the current objects, and WriteParts writes
 * each part back to text. A test can then compare what was read with what is written.
 */
#include "tests/support/va_frames.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_metadata.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_set.h"
#include "core/byte_order.h"
#include "core/shared_image.h"
#include "tests/support/va_fixtures.h"

#include <cstring>

namespace va_frames {

std::vector<BYTE> MakeChunk(size_t imageBytes, BYTE fill, LONG width)
{
    // The first 40 bytes are zeroed after the fill, so the fill byte reaches only the image. The
    // header's size, width, height (always 240) and image size are then stored little-endian at
    // offsets 0, 4, 8 and 20, as in a BITMAPINFOHEADER.
    std::vector<BYTE> chunk(40 + imageBytes, fill);
    std::memset(chunk.data(), 0, 40);
    StoreUInt32LE(chunk.data(), 40);
    StoreInt32LE(chunk.data() + 4, width);
    StoreInt32LE(chunk.data() + 8, 240);
    StoreUInt32LE(chunk.data() + 20, static_cast<DWORD>(imageBytes));
    return chunk;
}

std::vector<BYTE> MakeXmlData(const std::string& xml)
{
    std::vector<BYTE> data(4 + xml.size());
    // The marker takes the first 4 bytes, and the text follows without a terminating null, so a
    // 10-character document gives 14 bytes.
    StoreUInt32LE(data.data(), kMetadataMarker);
    std::memcpy(data.data() + 4, xml.data(), xml.size());
    return data;
}

std::vector<BYTE> MakeBlock(const std::string& xml)
{
    const std::vector<BYTE> payloadData = MakeXmlData(xml);
    CVAMetadataWriter writer;
    CSharedImage* image =
        writer.WriteBlock(kMetadataKindXml, payloadData.data(), static_cast<DWORD>(payloadData.size()));
    if (image == nullptr) {
        return {};
    }
    // The block's bytes are copied out before the shared image is released. A writer failure gives
    // an empty block, which AppendBlock skips.
    std::vector<BYTE> block(image->GetBits(), image->GetBits() + image->GetSize());
    ReleaseSharedImage(image);
    return block;
}

void AppendBlock(std::vector<BYTE>& frame, const std::vector<BYTE>& block)
{
    if (block.empty()) {
        return;
    }
    // The old length is taken before the insert, and frame.data() is read after it, because the
    // insert may move the bytes.
    const DWORD before = static_cast<DWORD>(frame.size());
    frame.insert(frame.end(), block.begin(), block.end());
    GrowLastChunk(frame.data(), before, static_cast<DWORD>(block.size()));
}

std::vector<BYTE> MakeFrameWithXml(const std::string& xml, size_t imageBytes)
{
    std::vector<BYTE> frame = MakeChunk(imageBytes, 0x5A);
    AppendBlock(frame, MakeBlock(xml));
    return frame;
}

namespace {

std::string Rule(int type, const std::string& regions, const std::string& data, const std::string& name = "")
{
    // An unnamed rule is named "R" plus its type, and even types get A="1". So Rule(3, ...) writes
    // N="R3" A="0" D="rule 3".
    return "<Rule N=\"" + (name.empty() ? "R" + std::to_string(type) : name) + "\" RT=\"" +
           std::to_string(type) + "\" OT=\"1\" A=\"" + (type % 2 == 0 ? "1" : "0") + "\" D=\"rule " +
           std::to_string(type) + "\" E=\"1\"><Regions>" + regions + "</Regions>" + data + "</Rule>";
}

const std::string kArea = "<Region PR=\"0\" PD=\"0\" Points=\"400,100;600,100;600,200;400,200\"/>";
const std::string kLine = "<Region PR=\"0\" PD=\"0\" Points=\"0,400;704,400\"/>";

} // namespace

std::string EveryClassDocument()
{
    std::string rules;
    rules += Rule(1, kLine,
                  "<Data Entry=\"4\" Exit=\"2\"><POS ST=\"POS Data | coffee at register 1\"><Regions>"
                  "<Region PR=\"1\" PD=\"2\" Points=\"10,10;90,10;90,90\"/></Regions></POS></Data>",
                  "Door");
    for (int type : {2, 3, 4, 5, 6, 7, 8, 10, 11, 16})
        rules += Rule(type, kArea, "<Data C=\"" + std::to_string(type + 1) + "\" M=\"40\"/>");
    rules += Rule(9, "<Region Points=\"100,300;300,320;500,300\"/>", "<Data Entry=\"0\" Exit=\"7\"/>");
    // Types 12 and 14 get no regions; their content lies in external objects, rule settings and
    // face data.
    rules +=
        Rule(12, "",
             "<ExternalObjects><ExternalObject objectClass=\"3\" top=\"20\" left=\"10\" bottom=\"60\" "
             "right=\"50\" scaleWidth=\"100\" scaleHeight=\"100\"><Trail><Point x=\"10\" y=\"20\"/>"
             "<Point x=\"12\" y=\"24\"/></Trail></ExternalObject></ExternalObjects>"
             "<RuleSettings><RuleSettings objectClass=\"7\" scaleWidth=\"200\" scaleHeight=\"100\"><Trail>"
             "<Point x=\"150\" y=\"10\"/><Point x=\"150\" y=\"90\"/></Trail></RuleSettings></RuleSettings>",
             "Client");
    rules +=
        Rule(14, "",
             "<Data><FaceDataSet><FaceData ID=\"1\" Gender=\"1\" Age=\"31.00000000\" Left=\"10\" Top=\"20\" "
             "Right=\"60\" Bottom=\"80\" LeftEyeX=\"20.00000000\" RightEyeX=\"50.00000000\"/>"
             "<FaceData ID=\"2\" Gender=\"-1\" Age=\"25.50000000\" Left=\"200\" Top=\"100\" Right=\"250\" "
             "Bottom=\"160\" LeftEyeX=\"210.00000000\" RightEyeX=\"240.00000000\"/></FaceDataSet></Data>",
             "Faces");
    // There are two objects: the first has a trace of a start and two positions, the second a
    // trace and two skeleton points.
    const std::string objects =
        "<Region con=\"40\" T=\"1\" P=\"3\" C=\"0\" d=\"12\" mt=\"0\" me=\"0\" clr=\"5\"><Trace P=\"1\">"
        "<start ts=\"2000\"/><pos rt=\"420,460,120,180\" ts=\"4000\"/><pos rt=\"430,470,122,182\" "
        "ts=\"5000\"/>"
        "</Trace></Region>"
        "<Region con=\"10\" T=\"2\" P=\"1\" C=\"1\" d=\"3\" clr=\"2\"><Trace><start ts=\"1000\"/>"
        "<pos rt=\"100,160,300,340\" ts=\"3000\"/></Trace><SkeTrace><ske s=\"2\" i=\"7\" cx=\"130\" "
        "cy=\"320\"/>"
        "<ske s=\"1\" i=\"7\" cx=\"120\" cy=\"318\"/></SkeTrace></Region>";
    return "<VA v=\"0\"><Config Seg=\"8\" DetectTy=\"3\" Mature=\"2000\" SubTh=\"15\" MissTh=\"1000\" "
           "MaxFPS=\"30\"/>"
           "<RuleSet>" +
           rules +
           "</RuleSet><State w=\"704\" h=\"480\" FPS=\"10\" interval=\"100\" ts=\"7000\"/><RegionSet>" +
           objects +
           "</RegionSet><Landscape><Region Max=\"100,60,100,120\" Min=\"120,20,300,40\"/></Landscape></VA>";
}

std::string WrittenParts::Document() const
{
    // The parts are joined in the order EveryClassDocument uses, so a rewritten document can be
    // set against the text it came from.
    return "<VA v=\"0\">" + config + ruleSet + state + regionSet + landscape + "</VA>";
}

WrittenParts WriteParts(CVAContext& context, CVARuleSet& rules)
{
    WrittenParts parts;
    // Each part is written with XmlExchange(TRUE, nullptr) and consumed by ToText. A part that
    // yields no element becomes an empty string.
    parts.config = va_fixtures::ToText(context.GetConfig()->XmlExchange(TRUE, nullptr));
    parts.ruleSet = va_fixtures::ToText(rules.XmlExchange(TRUE, nullptr));
    parts.state = va_fixtures::ToText(context.ExchangeState(TRUE, nullptr));
    parts.regionSet = va_fixtures::ToText(context.GetCurrentObjects()->XmlExchange(TRUE, nullptr));
    parts.landscape = va_fixtures::ToText(context.GetLandscape()->XmlExchange(TRUE, nullptr));
    return parts;
}

WrittenParts RewriteDocument(const std::string& text)
{
    CXmlDocument document;
    // A text that does not parse, or whose context is refused, gives WrittenParts with every part
    // empty.
    if (!document.Parse(text.c_str()))
        return {};
    std::unique_ptr<CVAContext> context = CreateContextFromDocument(document);
    if (context == nullptr)
        return {};
    auto ruleSet = document.FindElement("/VA/RuleSet");
    auto rules = std::make_unique<CVARuleSet>(context.get(), ruleSet.get());
    auto regionSet = document.FindElement("/VA/RegionSet");
    // XmlExchange with FALSE and the RegionSet element fills the context's current objects before
    // everything is written back.
    context->GetCurrentObjects()->XmlExchange(FALSE, regionSet.get());
    WrittenParts parts = WriteParts(*context, *rules);
    // The rule set, built on the context's pointer, is released here while the context still
    // exists.
    rules.reset();
    return parts;
}

} // namespace va_frames
