// The one-pass reader of plain analytics XML against TinyXML's own parser: whatever text it takes,
// the tree it builds (and the tree CXmlDocument::Parse keeps) is the one TinyXML makes of it, and
// every text it declines still parses as TinyXML (behind the depth check) parses it.
#include "analytics/model/xml_element.h"
#include "analytics/model/xml_text_reader.h"

#include "tests/support/va_crowd_document.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Every node of the tree in document order: type, value and, for elements, the attributes in order.
void AppendPlainXmlTree(const TiXmlNode& node, std::string& out)
{
    out += std::to_string(node.Type()) + "[" + node.ValueStr() + "]";
    if (const TiXmlElement* element = node.ToElement()) {
        for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
            out += " " + a->NameTStr() + "=[" + a->ValueStr() + "]";
        }
    }
    if (const TiXmlText* text = node.ToText()) {
        out += text->CDATA() ? " cdata" : "";
    }
    out += "{";
    for (const TiXmlNode* child = node.FirstChild(); child != nullptr; child = child->NextSibling()) {
        AppendPlainXmlTree(*child, out);
    }
    out += "}";
}

std::string PlainXmlTree(const TiXmlNode& node)
{
    std::string out;
    AppendPlainXmlTree(node, out);
    return out;
}

// What the text became before the one-pass reader: the size and depth checks, then TinyXML.
struct TinyXmlOutcome {
    bool parsed = false;
    std::string tree;
    std::string firstElement; // the name of the first top-level element, when there is one
};

TinyXmlOutcome ParseWithTinyXml(const std::string& text)
{
    TinyXmlOutcome outcome;
    if (text.size() > kMaxXmlTextLength || MeasureXmlDepth(text.c_str(), text.size(), kMaxXmlDepth) < 0) {
        return outcome;
    }
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (document.Error()) {
        return outcome;
    }
    outcome.parsed = true;
    outcome.tree = PlainXmlTree(document);
    if (const TiXmlElement* first = document.FirstChildElement()) {
        outcome.firstElement = first->ValueStr();
    }
    return outcome;
}

// Checks both roads against TinyXML; returns whether the one-pass reader took the text. The document
// is used again from text to text, as a feed's overlay uses its document from frame to frame.
bool ExpectSameAsTinyXml(const std::string& text, CXmlDocument& document)
{
    const TinyXmlOutcome expected = ParseWithTinyXml(text);

    TiXmlDocument direct;
    const bool plain = ReadPlainXml(text.c_str(), kMaxXmlDepth, direct);
    if (plain) {
        EXPECT_TRUE(expected.parsed) << text;
        EXPECT_EQ(PlainXmlTree(direct), expected.tree) << text;
    } else {
        EXPECT_EQ(direct.FirstChild(), nullptr) << "declined text left nodes: " << text;
    }

    EXPECT_EQ(document.Parse(text.c_str()) != FALSE, expected.parsed) << text;
    if (expected.parsed && !expected.firstElement.empty()) {
        auto first = document.FindElement(expected.firstElement.c_str());
        EXPECT_NE(first, nullptr) << text;
        if (first != nullptr) {
            EXPECT_EQ(PlainXmlTree(*first->GetElement()->Parent()), expected.tree) << text;
        }
    }
    return plain;
}

std::string NestedPlainXml(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<n d='" + std::to_string(i) + "'>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</n>";
    }
    return text;
}

TEST(XmlTextReaderTest, BuildsWhatTinyXmlBuildsAndDeclinesTheRest)
{
    struct Case {
        std::string text;
        bool plain; // taken by the one-pass reader
    };
    const Case cases[] = {
        // Accepted constructs.
        {"<VA v=\"0\"/>", true},
        {" \r\n\t<a/> \n\t", true},
        {"<a></a>", true},
        {"<a ></a \r\n>", true},
        {"<a\n x\t=\r\n'1'  y = \"2\"\n/>", true},
        {"<a x=\"1\"y='2'z=\"3\"/>", true},
        {"<a z=\"1\" a=\"2\" m=\"3\" A=\"4\"/>", true},
        {"<a x=\"&amp;&lt;&gt;&quot;&apos;\" y='&amp;amp;'/>", true},
        {"<a x=\"it's\" y='say \"hi\"'/>", true},
        {"<a x=\"a<b>c/>\" y='</a>'/>", true},
        {"<a x=\"\" y=''/>", true},
        {"<a x=\"\t\n\r \"/>", true},
        {"<a:b.c-d_1 _e-f.g:h=\"1\"/>", true},
        {"<_/>", true},
        {"<a/><b/>\n<c></c>", true},
        {"<a><b><c/></b>\n  <d x=\"1\"></d><b/></a>", true},
        {"<a> \n <b/> \t </a>", true},
        {va_crowd::CrowdDocument(3, 4), true},
        {NestedPlainXml(kMaxXmlDepth), true},
        // Declined: the text is TinyXML's.
        {"", false},
        {" \n ", false},
        {"<a x=\"&amp\"/>", false},
        {"<a x=\"&#65;\"/>", false},
        {"<a x=\"&#x41;\"/>", false},
        {"<a x=\"a&b\"/>", false},
        {"<a x=\"&nbsp;\"/>", false},
        {"<a x=1/>", false},
        {"<a x/>", false},
        {"<a x=\"1\" x=\"2\"/>", false},
        {"<a x=\"1\" y=\"2\" x=\"3\"/>", false},
        {"<a x=\"1\"/ >", false},
        {"<a>text</a>", false},
        {"<a> <b/> t </a>", false},
        {"<a>&amp;</a>", false},
        {"<!-- c --><a/>", false},
        {"<a><!-- c --></a>", false},
        {"<?xml version=\"1.0\"?><a/>", false},
        {"<!DOCTYPE a><a/>", false},
        {"<a><![CDATA[x]]></a>", false},
        {"\xEF\xBB\xBF<a/>", false},
        {"<a x=\"\xC3\xA9\"/>", false},
        {"<\xC3\xA9/>", false},
        {"<a x=\"\x01\"/>", false},
        {"<a>\v</a>", false},
        {"\f<a/>", false},
        {"<a></b>", false},
        {"<a></ab>", false},
        {"<ab></a>", false},
        {"<A></a>", false},
        {"<a>", false},
        {"<a><b></a>", false},
        {"</a>", false},
        {"<a/></a>", false},
        {"<a/>junk", false},
        {"<a/> <", false},
        {"< a/>", false},
        {"<1a/>", false},
        {"<a 1=\"x\"/>", false},
        {"<a x=\"1", false},
        {"<a x=\"1\"", false},
        {"<a x='1\"/>", false},
        {"<a/", false},
        {NestedPlainXml(kMaxXmlDepth + 1), false},
    };
    CXmlDocument document;
    for (const Case& c : cases) {
        EXPECT_EQ(ExpectSameAsTinyXml(c.text, document), c.plain) << c.text.substr(0, 80);
    }
}

// Random documents of the plain subset's pieces and of a few that leave it, some of them damaged by
// one byte deleted or repeated.
class CPlainXmlGenerator {
public:
    explicit CPlainXmlGenerator(uint32_t seed) : m_state(seed) {}

    std::string Document()
    {
        std::string text = Space();
        const int roots = Pick(4) == 0 ? 2 : 1;
        for (int i = 0; i < roots; ++i) {
            AppendElement(text, 0);
            text += Space();
        }
        if (Pick(3) == 0 && !text.empty()) {
            const size_t at = Pick(static_cast<uint32_t>(text.size()));
            if (Pick(2) == 0) {
                text.erase(at, 1);
            } else {
                text.insert(at, 1, text[at]);
            }
        }
        return text;
    }

private:
    uint32_t Pick(uint32_t n)
    {
        // xorshift32: the same documents on every machine.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state % n;
    }

    std::string Space()
    {
        static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n  ", "\v"};
        return kSpaces[Pick(Pick(40) == 0 ? 8 : 7)];
    }

    std::string Name()
    {
        static const char* const kNames[] = {"a", "b", "Rule", "pos", "_x", "n:s", "a.b-c", "x1", "A"};
        return kNames[Pick(9)];
    }

    std::string Value(char quote)
    {
        static const char* const kPieces[] = {"1",      "40,80",  " ",  "&amp;", "&lt;",  "&gt;",
                                              "&quot;", "&apos;", "<",  ">",     "/",     "=",
                                              "\t",     "'",      "\"", "&",     "&#65;", "\xC3\xA9"};
        std::string value;
        const uint32_t count = Pick(5);
        for (uint32_t i = 0; i < count; ++i) {
            // Mostly pieces the subset takes; now and then a bare '&', a reference or a UTF-8 letter.
            const std::string piece = kPieces[Pick(Pick(30) == 0 ? 18 : 15)];
            if (piece.size() == 1 && piece[0] == quote) {
                continue;
            }
            value += piece;
        }
        return value;
    }

    void AppendElement(std::string& text, int depth)
    {
        const std::string name = Name();
        text += "<" + name;
        const uint32_t attributes = Pick(4);
        for (uint32_t i = 0; i < attributes; ++i) {
            const char quote = Pick(3) == 0 ? '\'' : '"';
            // Names now and then repeated within an element (which TinyXML refuses).
            const std::string attribute = Name() + (Pick(8) == 0 ? "" : std::to_string(Pick(50)));
            text += (i > 0 && Pick(4) == 0 ? "" : " ") + attribute + Space() + "=" + Space() + quote +
                    Value(quote) + quote;
        }
        text += Space();
        if (depth > 4 || Pick(3) == 0) {
            text += "/>";
            return;
        }
        text += ">";
        const uint32_t children = Pick(4);
        for (uint32_t i = 0; i < children; ++i) {
            text += Space();
            switch (Pick(24)) {
            case 0:
                text += "text";
                break;
            case 1:
                text += "<!-- c -->";
                break;
            default:
                AppendElement(text, depth + 1);
                break;
            }
        }
        text += Space() + "</" + name + Space() + ">";
    }

    uint32_t m_state;
};

// A document read again takes the next text into the nodes it holds: the tree is the one an empty
// document gets, whatever it held (more or fewer elements and attributes, other names, nodes of
// TinyXML's own parser), and a declined text still leaves it empty.
TEST(XmlTextReaderTest, ReadingIntoTheNodesOfTheTextBeforeBuildsTheSameTree)
{
    const std::string crowd = va_crowd::CrowdDocument(6, 3, 0);
    const std::string later = va_crowd::CrowdDocument(6, 3, 1);
    const std::string fewer = va_crowd::CrowdDocument(2, 3, 1);
    struct Case {
        std::string before, text;
    };
    const Case cases[] = {
        {"<VA v=\"0\"><State ts=\"1\"/></VA>", "<VA v=\"0\"><State ts=\"22\"/></VA>"},
        {"<a><b x=\"1\"/></a>", "<a><b x=\"1\"/><b x=\"2\"/><c/></a>"},
        {"<a><b x=\"1\"/><b x=\"2\"/><c/></a>", "<a><b x=\"3\"/></a>"},
        {"<a><b><c/><c/></b><d/></a>", "<a><d/><b y=\"1\"><e/></b></a>"},
        {"<a/><b/>", "<a/>"},
        {"<a/>", "<a/><b><c/></b>"},
        {"<a x=\"1\" y=\"2\" z=\"3\"/>", "<a y=\"2\" x=\"1\"/>"},
        {"<a x=\"1\"/>", "<a x=\"1\" y=\"2\" z=\"3\"/>"},
        {"<a x=\"1\" y=\"2\"/>", "<a x='&amp;5'/>"},
        {"<a x=\"1\" y=\"2\"/>", "<b x=\"1\" y=\"2\"></b>"},
        // Declined after some nodes were taken.
        {"<a x=\"1\" y=\"2\"/>", "<a x=\"1\" x=\"2\"/>"},
        {"<a x=\"1\" y=\"2\"/>", "<a y=\"1\" y=\"2\"/>"},
        {"<a><b/><c/></a>", "<a><b/>text<c/></a>"},
        {"<a><b/></a>", "<a><b/></a><"},
        // Before: nodes of TinyXML's own parser.
        {"<?xml version=\"1.0\"?><a>text<!--c--><b x=\"1\"/></a>", "<a><b x=\"2\"/><c/></a>"},
        {"<a><![CDATA[x]]><b/></a>", "<a><b/></a>"},
        {crowd, later},
        {crowd, fewer},
        {fewer, crowd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.substr(0, 80) + " then " + c.text.substr(0, 80));
        const TinyXmlOutcome expected = ParseWithTinyXml(c.text);

        // Straight into the reader, after it (or TinyXML, for a text it declines) read the text before.
        TiXmlDocument direct;
        if (!ReadPlainXml(c.before.c_str(), kMaxXmlDepth, direct)) {
            direct.Parse(c.before.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
            ASSERT_FALSE(direct.Error());
        }
        const TiXmlNode* firstBefore = direct.FirstChild();
        const bool elementFirst = firstBefore != nullptr && firstBefore->ToElement() != nullptr;
        TiXmlDocument fresh;
        const bool plain = ReadPlainXml(c.text.c_str(), kMaxXmlDepth, fresh);
        EXPECT_EQ(ReadPlainXml(c.text.c_str(), kMaxXmlDepth, direct), plain);
        EXPECT_EQ(PlainXmlTree(direct), PlainXmlTree(fresh));
        if (plain) {
            EXPECT_EQ(PlainXmlTree(direct), expected.tree);
        } else {
            EXPECT_EQ(direct.FirstChild(), nullptr);
        }
        // A plain text before gives its first element to the text's first.
        if (plain && elementFirst) {
            EXPECT_EQ(direct.FirstChild(), firstBefore);
        }

        // Through the document the overlay keeps.
        CXmlDocument document;
        document.Parse(c.before.c_str());
        ExpectSameAsTinyXml(c.text, document);
    }
}

TEST(XmlTextReaderTest, GeneratedDocumentsBuildWhatTinyXmlBuilds)
{
    CPlainXmlGenerator generator(0x2545F491u);
    constexpr int kDocuments = 400;
    int plain = 0;
    int parsed = 0;
    CXmlDocument document;
    for (int i = 0; i < kDocuments; ++i) {
        const std::string text = generator.Document();
        plain += ExpectSameAsTinyXml(text, document) ? 1 : 0;
        parsed += ParseWithTinyXml(text).parsed ? 1 : 0;
    }
    // The generator must reach both roads for the comparison to mean anything.
    EXPECT_GT(plain, kDocuments / 4);
    EXPECT_GT(parsed - plain, kDocuments / 20);
    EXPECT_GT(kDocuments - parsed, kDocuments / 20);
}

} // namespace
