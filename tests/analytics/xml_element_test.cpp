/*
 * Tests the XML layer the analytics rules read and write through: CXmlDocument::Parse builds a
 * tree, FindElement walks a slash-separated path from the root, and the Exchange* calls on an
 * element write an attribute when the first argument is TRUE and read it back when it is FALSE.
 * Parse refuses texts that nest too deep or run too long, using MeasureXmlDepth for the depth
 * check. Children are visited by FirstChild and then NextSibling on the same handle. ToText
 * serialises an element and takes ownership of it, so one that is still linked into a document
 * leaves that document.
 */
#include "analytics/model/xml_element.h"

#include "core/heap.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using va_fixtures::ToText;

// Path parts are split on slashes and empty parts are dropped, so "//VA//State/" matches too. The
// first part must name the root, which is why "/State" fails. Names match case-sensitively, and a
// path made only of slashes names nothing.
TEST(XmlElementTest, FindElementSplitsThePathAndDropsEmptyParts)
{
    CXmlDocument document;
    ASSERT_TRUE(document.Parse("<VA v=\"0\"><Config/><State w=\"352\"/><!-- x --><Text>t</Text></VA>"));
    struct Case {
        const char* path;
        bool found;
    };
    const Case cases[] = {
        {"/VA/State", true}, {"VA/State", true},    {"//VA//State/", true},
        {"/VA", true},       {"", false},           {"/", false},
        {"///", false},      {"/VA/state", false},  {"/VA/Missing", false},
        {"/State", false},   {"/VA/Text/x", false},
    };
    for (const Case& c : cases) {
        auto element = document.FindElement(c.path);
        EXPECT_EQ(element != nullptr, c.found) << c.path;
    }
    auto state = document.FindElement("/VA/State");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->IsNamed("State"));
    int width = 0;
    // With FALSE the attribute is read into the reference; 352 is expected back as a number.
    EXPECT_TRUE(state->ExchangeInt(FALSE, "w", width));
    EXPECT_EQ(width, 352);
}

TEST(XmlElementTest, ParseRefusesBadTextsAndKeepsNoDocument)
{
    std::string deep;
    for (int i = 0; i < kMaxXmlDepth + 1; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < kMaxXmlDepth + 1; ++i) {
        deep += "</a>";
    }
    // Each level carries a quoted "/>" that must not count as a self-closing tag, so exactly
    // kMaxXmlDepth levels still parse.
    std::string atLimit;
    for (int i = 0; i < kMaxXmlDepth; ++i) {
        atLimit += "<a x=\"/>\">";
    }
    for (int i = 0; i < kMaxXmlDepth; ++i) {
        atLimit += "</a>";
    }
    // The outer <r> adds one level, giving kMaxXmlDepth + 1 open tags. Neither the <b/> siblings
    // nor the quoted '/>' may lower that count.
    std::string tooDeepWithSelfClosers = "<r>";
    for (int i = 0; i < kMaxXmlDepth; ++i) {
        tooDeepWithSelfClosers += "<a q='/>'><b/>";
    }
    for (int i = 0; i < kMaxXmlDepth; ++i) {
        tooDeepWithSelfClosers += "</a>";
    }
    tooDeepWithSelfClosers += "</r>";
    // Stray end tags in front may not hide the nesting behind them.
    std::string strayEndTags;
    for (int i = 0; i < 100; ++i) {
        strayEndTags += "</x>";
    }
    strayEndTags += deep;
    // Deep enough to exhaust the stack of a recursive parser.
    std::string stackBreaker(200000 * 3, ' ');
    for (size_t i = 0; i < 200000; ++i) {
        stackBreaker.replace(i * 3, 3, "<a>");
    }
    struct Case {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {"<VA v=\"0\"/>", true},
        {"", false},
        {"<VA>", false},
        {"<VA></Other>", false},
        {"<VA a=\"1></VA>", false},
        {"not xml", false},
        {deep, false},
        {atLimit, true},
        {tooDeepWithSelfClosers, false},
        {stackBreaker, false},
        {strayEndTags, false},
        {std::string(kMaxXmlTextLength + 1, ' '), false},
    };
    for (const Case& c : cases) {
        CXmlDocument document;
        EXPECT_EQ(document.Parse(c.text.c_str()) != FALSE, c.parses) << c.text.substr(0, 60);
        // After a failed Parse the document has no root to find.
        if (!c.parses) {
            EXPECT_EQ(document.FindElement("/VA"), nullptr);
        }
    }
    CXmlDocument document;
    // A null text is refused like any bad text.
    EXPECT_FALSE(document.Parse(nullptr));
}

TEST(XmlElementTest, MeasureXmlDepthSkipsCommentsQuotesAndDeclarations)
{
    struct Case {
        const char* text;
        int depth;
    };
    const Case cases[] = {
        {"<a/>", 1},
        {"<a><b><c/></b></a>", 3},
        {"<?xml version=\"1.0\"?><a><!-- <b><c> --><![CDATA[<d><e>]]></a>", 1},
        {"<a x=\"/>\"><b/></a>", 2},
        {"<a x='>'><b></b></a>", 2},
        {"<a><b>text/>more<c/></b></a>", 3},
        {"</x></x></x><a><b><c/></b></a>", 3},
    };
    for (const Case& c : cases) {
        // The third argument is the depth limit; the result is the deepest nesting, with
        // declarations, comments, CDATA and quoted text left out.
        EXPECT_EQ(MeasureXmlDepth(c.text, std::string(c.text).size(), 64), c.depth) << c.text;
    }
    // "<a><b><c/>" nests three deep, which is over the limit of 2, so the result is -1 instead of
    // a depth.
    EXPECT_EQ(MeasureXmlDepth("<a><b><c/></b></a>", 18, 2), -1);
}

// Reads take the leading number, ignoring a leading space, leading zeros and trailing junk. Text
// with no digits gives 0, and out-of-range values saturate at INT_MAX or INT_MIN. A missing
// attribute returns FALSE and still stores 0, overwriting the 1234.
TEST(XmlElementTest, IntegerAttributesReadAsNumbersAndStoreZeroWhenMissing)
{
    CXmlDocument document;
    ASSERT_TRUE(
        document.Parse("<VA a=\"12\" b=\"-7x\" c=\"abc\" d=\"99999999999\" e=\"-99999999999\" f=\" 5\" "
                       "g=\"000000000000000000000012\" h=\"-0000000000000000000000000000007\" "
                       "i=\"00000000000000000099999999999999999999\"/>"));
    auto va = document.FindElement("/VA");
    ASSERT_NE(va, nullptr);
    struct Case {
        const char* name;
        BOOL present;
        int value;
    };
    const Case cases[] = {
        {"a", TRUE, 12}, {"b", TRUE, -7}, {"c", TRUE, 0},  {"d", TRUE, INT_MAX}, {"e", TRUE, INT_MIN},
        {"f", TRUE, 5},  {"g", TRUE, 12}, {"h", TRUE, -7}, {"i", TRUE, INT_MAX}, {"missing", FALSE, 0},
    };
    for (const Case& c : cases) {
        int value = 1234;
        EXPECT_EQ(va->ExchangeInt(FALSE, c.name, value), c.present) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST(XmlElementTest, TypedAttributesRoundTrip)
{
    auto root = std::make_unique<CXmlElement>("VA");
    CString text("a & <b> \"c\"");
    int number = -42;
    LONGLONG time = 123456789; // not a whole millisecond
    LONGLONG negativeTime = -123456789;
    float half = 0.5f;
    RECT rect = {1, 2, 3, 4};
    EXPECT_TRUE(root->ExchangeString(TRUE, "s", text));
    EXPECT_TRUE(root->ExchangeInt(TRUE, "i", number));
    // Times are written divided by 10000 and truncated: 123456789 becomes "12345", and -123456789
    // becomes "-12345".
    EXPECT_TRUE(root->ExchangeTime(TRUE, "t", time));
    EXPECT_TRUE(root->ExchangeTime(TRUE, "n", negativeTime));
    EXPECT_TRUE(root->ExchangeFloat(TRUE, "f", half));
    EXPECT_TRUE(root->ExchangeRect(TRUE, "r", rect));
    const std::string xml = ToText(std::move(root));
    EXPECT_NE(xml.find("t=\"12345\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("n=\"-12345\""), std::string::npos) << xml;
    // Floats are written with eight decimals.
    EXPECT_NE(xml.find("f=\"0.50000000\""), std::string::npos) << xml;
    // A rect is written as left, right, top, bottom, so {1,2,3,4} becomes "1,3,2,4".
    EXPECT_NE(xml.find("r=\"1,3,2,4\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find('\n'), std::string::npos);

    CXmlDocument document;
    ASSERT_TRUE(document.Parse(xml.c_str()));
    auto va = document.FindElement("VA");
    ASSERT_NE(va, nullptr);
    CString readText;
    int readNumber = 0;
    LONGLONG readTime = 0;
    LONGLONG readNegative = 0;
    float readHalf = 0;
    RECT readRect = {};
    EXPECT_TRUE(va->ExchangeString(FALSE, "s", readText));
    EXPECT_TRUE(va->ExchangeInt(FALSE, "i", readNumber));
    EXPECT_TRUE(va->ExchangeTime(FALSE, "t", readTime));
    EXPECT_TRUE(va->ExchangeTime(FALSE, "n", readNegative));
    EXPECT_TRUE(va->ExchangeFloat(FALSE, "f", readHalf));
    EXPECT_TRUE(va->ExchangeRect(FALSE, "r", readRect));
    EXPECT_STREQ(readText.GetString(), text.GetString());
    EXPECT_EQ(readNumber, -42);
    // Reading multiplies by 10000 again, so the dropped digits stay lost: 12345 reads back as
    // 123450000.
    EXPECT_EQ(readTime, 123450000);
    EXPECT_EQ(readNegative, -123450000);
    EXPECT_EQ(readHalf, 0.5f);
    EXPECT_EQ(readRect.left, 1);
    EXPECT_EQ(readRect.top, 2);
    EXPECT_EQ(readRect.right, 3);
    EXPECT_EQ(readRect.bottom, 4);
}

TEST(XmlElementTest, RectFieldsAreTheFourNonEmptyOnesEachReadAsItsLeadingNumber)
{
    CXmlDocument document;
    // Empty fields between commas are skipped. Exactly four non-empty fields must remain;
    // otherwise the rect reads as all zeros, as with "commas" (none) and "six" (five).
    ASSERT_TRUE(document.Parse("<VA gaps=\",1,,2,3,4,\" spaced=\" 5, -6 ,x7,8\" commas=\",,,,\" "
                               "six=\"1,,2,3,4,5\"/>"));
    auto va = document.FindElement("/VA");
    ASSERT_NE(va, nullptr);
    const struct {
        const char* name;
        RECT expected; // left, top, right, bottom; stored as left, right, top, bottom
    } cases[] = {
        {"gaps", {1, 3, 2, 4}},
        {"spaced", {5, 0, -6, 8}},
        {"commas", {0, 0, 0, 0}},
        {"six", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        RECT rect = {9, 9, 9, 9};
        EXPECT_TRUE(va->ExchangeRect(FALSE, c.name, rect));
        EXPECT_EQ(rect.left, c.expected.left) << c.name;
        EXPECT_EQ(rect.top, c.expected.top) << c.name;
        EXPECT_EQ(rect.right, c.expected.right) << c.name;
        EXPECT_EQ(rect.bottom, c.expected.bottom) << c.name;
    }
}

TEST(XmlElementTest, DamagedAttributesReadSafely)
{
    CXmlDocument document;
    ASSERT_TRUE(document.Parse("<VA r3=\"1,2,3\" r5=\"1,2,3,4,5\" tx=\"abc\" tbig=\"9999999999999999999\" "
                               "tneg=\"-9999999999999999999\" fbig=\"1e300\" fnan=\"x\" empty=\"\"/>"));
    auto va = document.FindElement("/VA");
    ASSERT_NE(va, nullptr);
    for (const char* name : {"r3", "r5"}) {
        RECT rect = {9, 9, 9, 9};
        // A wrong field count still returns TRUE but zeroes the rect; only a missing attribute
        // leaves it untouched.
        EXPECT_TRUE(va->ExchangeRect(FALSE, name, rect));
        EXPECT_EQ(rect.left | rect.top | rect.right | rect.bottom, 0) << name;
    }
    RECT untouched = {9, 9, 9, 9};
    EXPECT_FALSE(va->ExchangeRect(FALSE, "missing", untouched));
    EXPECT_EQ(untouched.left, 9);

    LONGLONG time = 7;
    EXPECT_TRUE(va->ExchangeTime(FALSE, "tx", time));
    // With no number the old value is kept and still multiplied by 10000, so 7 becomes 70000.
    EXPECT_EQ(time, 70000); // no number: the old value, scaled
    time = 0;
    EXPECT_TRUE(va->ExchangeTime(FALSE, "tbig", time));
    // The parsed value saturates at LLONG_MAX and is then cut down to a multiple of 10000.
    EXPECT_EQ(time, LLONG_MAX / 10000 * 10000);
    EXPECT_TRUE(va->ExchangeTime(FALSE, "tneg", time));
    EXPECT_EQ(time, LLONG_MIN / 10000 * 10000);
    time = 5;
    EXPECT_FALSE(va->ExchangeTime(FALSE, "missing", time));
    EXPECT_EQ(time, 5);

    float value = 3;
    EXPECT_TRUE(va->ExchangeFloat(FALSE, "fbig", value));
    // A value beyond float range clamps to FLT_MAX, and text with no number gives 0.
    EXPECT_EQ(value, FLT_MAX);
    EXPECT_TRUE(va->ExchangeFloat(FALSE, "fnan", value));
    EXPECT_EQ(value, 0.0f);
    value = 3;
    EXPECT_FALSE(va->ExchangeFloat(FALSE, "missing", value));
    EXPECT_EQ(value, 3.0f);

    CString text("old");
    // An empty string attribute returns FALSE, as a missing one does. Unlike the other types, both
    // cases clear the target string.
    EXPECT_FALSE(va->ExchangeString(FALSE, "empty", text));
    EXPECT_TRUE(text.IsEmpty());
    text = "old";
    EXPECT_FALSE(va->ExchangeString(FALSE, "missing", text));
    EXPECT_TRUE(text.IsEmpty());
}

TEST(XmlElementTest, IterationVisitsElementsOnly)
{
    CXmlDocument document;
    ASSERT_TRUE(document.Parse("<RuleSet>text<Rule id=\"1\"/><!-- note --><Rule id=\"2\"/>tail</RuleSet>"));
    auto set = document.FindElement("/RuleSet");
    ASSERT_NE(set, nullptr);
    std::vector<int> ids;
    // FirstChild and NextSibling skip text and comment nodes. NextSibling moves the same handle
    // and returns false at the end, leaving the handle empty.
    auto child = set->FirstChild();
    ASSERT_NE(child, nullptr);
    do {
        EXPECT_TRUE(child->IsNamed("Rule"));
        int id = 0;
        child->ExchangeInt(FALSE, "id", id);
        ids.push_back(id);
    } while (child->NextSibling());
    EXPECT_TRUE(child->IsEmpty());
    EXPECT_EQ(ids, (std::vector<int>{1, 2}));

    CXmlDocument empty;
    ASSERT_TRUE(empty.Parse("<RuleSet><!-- only --></RuleSet>"));
    // A parent holding only a comment has no first child and no child named "Rule".
    EXPECT_EQ(empty.FindElement("/RuleSet")->FirstChild(), nullptr);
    EXPECT_EQ(empty.FindElement("/RuleSet")->FindChild("Rule"), nullptr);
}

TEST(XmlElementTest, ChildrenLinkAndToStringConsumesTheElement)
{
    auto root = std::make_unique<CXmlElement>("VA");
    int version = 0;
    root->ExchangeInt(TRUE, "v", version);
    auto state = std::make_unique<CXmlElement>("State");
    int width = 704;
    state->ExchangeInt(TRUE, "w", width);
    root->AddChild(std::move(state));
    root->AddChild(std::make_unique<CXmlElement>("Landscape"));
    // Attributes follow the element name, an element with no children is closed with " />", and
    // children keep the order in which they were added.
    EXPECT_EQ(ToText(std::move(root)), "<VA v=\"0\"><State w=\"704\" /><Landscape /></VA>");

    // A linked element taken out by ToString is gone from its parent.
    CXmlDocument document;
    ASSERT_TRUE(document.Parse("<VA><State w=\"1\"/><Config/></VA>"));
    auto linked = document.FindElement("/VA/State");
    ASSERT_NE(linked, nullptr);
    // The found element is still linked into the document, so ToText unlinks it. Its sibling
    // Config stays in place.
    EXPECT_EQ(ToText(std::move(linked)), "<State w=\"1\" />");
    EXPECT_EQ(document.FindElement("/VA/State"), nullptr);
    EXPECT_NE(document.FindElement("/VA/Config"), nullptr);

    // Adding a child that belongs to another document links a copy.
    CXmlDocument other;
    ASSERT_TRUE(other.Parse("<Config Seg=\"8\"/>"));
    auto target = std::make_unique<CXmlElement>("VA");
    // The element still belongs to the other document, so AddChild links a copy and "/Config"
    // remains findable there.
    target->AddChild(other.FindElement("/Config"));
    EXPECT_NE(other.FindElement("/Config"), nullptr);
    EXPECT_EQ(ToText(std::move(target)), "<VA><Config Seg=\"8\" /></VA>");
}

} // namespace
