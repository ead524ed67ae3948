#include "analytics/model/xml_element.h"

#include "analytics/model/xml_text_reader.h"

#include "core/general_utilities.h"
#include "core/heap.h"
#include "core/string_tokenizer.h"
#include "platform/mfc/collections.h"

#include <tinyxml.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

BOOL IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The leading decimal number of text as atoi reads it (white space, an optional sign, digits),
// clamped to [low, high] instead of overflowing. *found tells whether any digit was there.
LONGLONG ParseLeadingInteger(const char* text, LONGLONG low, LONGLONG high, BOOL* found)
{
    *found = FALSE;
    if (text == nullptr) {
        return 0;
    }
    while (IsXmlSpace(*text)) {
        ++text;
    }
    BOOL negative = FALSE;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Accumulated as a negative number, whose range holds LLONG_MIN. The first 18 digits cannot
    // reach it; only the digits after them are checked.
    LONGLONG value = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9' && digits < 18; ++text, ++digits) {
        value = value * 10 - (*text - '0');
    }
    for (; *text >= '0' && *text <= '9'; ++text) {
        const int digit = *text - '0';
        if (value < (LLONG_MIN + digit) / 10) {
            value = LLONG_MIN;
        } else {
            value = value * 10 - digit;
        }
    }
    *found = digits > 0;
    if (!negative) {
        value = value == LLONG_MIN ? LLONG_MAX : -value;
    }
    if (value < low) {
        return low;
    }
    if (value > high) {
        return high;
    }
    return value;
}

int ParseInt(const char* text)
{
    BOOL found = FALSE;
    return static_cast<int>(ParseLeadingInteger(text, INT_MIN, INT_MAX, &found));
}

// strcmp(a, b) == 0 without the library call: the names compared here are a few letters long.
bool SameName(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The value of the element's attribute of that name, as TiXmlElement::Attribute finds it; null
// when there is none. (Next() ends the walk at an attribute with neither name nor value, which the
// parser never makes: it refuses an attribute without a name.)
const char* FindAttribute(const TiXmlElement& element, const char* name)
{
    for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        if (SameName(attribute->Name(), name)) {
            return attribute->Value();
        }
    }
    return nullptr;
}

const char* SkipPast(const char* p, const char* end, const char* terminator)
{
    const size_t n = std::strlen(terminator);
    for (; p + n <= end; ++p) {
        if (std::memcmp(p, terminator, n) == 0) {
            return p + n;
        }
    }
    return end;
}

} // namespace

int MeasureXmlDepth(const char* text, size_t length, int maxDepth)
{
    if (text == nullptr) {
        return 0;
    }
    const char* p = text;
    const char* end = text + strnlen(text, length);
    int depth = 0;
    int deepest = 0;
    while (p < end) {
        if (*p != '<') {
            const void* next = std::memchr(p, '<', static_cast<size_t>(end - p));
            if (next == nullptr) {
                break;
            }
            p = static_cast<const char*>(next);
        }
        const size_t left = static_cast<size_t>(end - p);
        if (left >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            p = SkipPast(p + 4, end, "-->");
        } else if (left >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) {
            p = SkipPast(p + 9, end, "]]>");
        } else if (left >= 2 && (p[1] == '?' || p[1] == '!')) {
            p = SkipPast(p + 2, end, ">");
        } else if (left >= 2 && p[1] == '/') {
            // A stray end tag outside every element opens nothing for the parser either: the
            // count never goes below 0, or openings after it would be counted short.
            if (depth > 0) {
                --depth;
            }
            p = SkipPast(p + 2, end, ">");
        } else {
            // An opening tag: scan to its '>' outside quoted values; "/>" closes it again.
            ++depth;
            if (depth > deepest) {
                deepest = depth;
                if (deepest > maxDepth) {
                    return -1;
                }
            }
            ++p;
            char quote = 0;
            char previous = 0;
            for (; p < end; ++p) {
                if (quote != 0) {
                    if (*p == quote) {
                        quote = 0;
                    }
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                } else if (*p == '>') {
                    if (previous == '/') {
                        --depth;
                    }
                    ++p;
                    break;
                }
                previous = *p;
            }
        }
    }
    return deepest;
}

namespace {

// Nothing reads a node's row or column (nor an error's): with no tab size the parser does not
// track them, which it otherwise does at every node and attribute.
std::unique_ptr<TiXmlDocument> MakeDocument()
{
    auto document = std::make_unique<TiXmlDocument>();
    document->SetTabSize(0);
    return document;
}

} // namespace

CXmlDocument::CXmlDocument() : m_document(MakeDocument()) {}

CXmlDocument::~CXmlDocument() = default;

BOOL CXmlDocument::Parse(const char* text)
{
    if (m_document == nullptr) {
        m_document = MakeDocument();
        m_plainNodes = true;
    }
    m_document->ClearError();
    const size_t length = text != nullptr ? strnlen(text, kMaxXmlTextLength + 1) : 0;
    if (text == nullptr || length > kMaxXmlTextLength) {
        m_document->Clear();
        return FALSE;
    }
    // The plain documents of the analytics stream are built in one pass, which also bounds their
    // nesting; everything else goes through the depth check to TinyXML's own parser. The one pass
    // reads into the nodes of the document before, unless TinyXML's parser made them (they know
    // their places in that text).
    if (!m_plainNodes) {
        m_document->Clear();
        m_plainNodes = true;
    }
    if (ReadPlainXml(text, kMaxXmlDepth, *m_document)) {
        return TRUE;
    }
    m_plainNodes = false;
    if (MeasureXmlDepth(text, length, kMaxXmlDepth) < 0) {
        return FALSE;
    }
    m_document->Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
    if (m_document->Error()) {
        m_document->Clear();
        return FALSE;
    }
    return TRUE;
}

std::unique_ptr<CXmlElement> CXmlDocument::FindElement(const char* path) const
{
    if (m_document == nullptr || path == nullptr) {
        return nullptr;
    }
    TiXmlNode* node = m_document.get();
    BOOL anyPart = FALSE;
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/') {
            ++p;
        }
        const char* partEnd = p;
        while (*partEnd != '\0' && *partEnd != '/') {
            ++partEnd;
        }
        if (partEnd == p) {
            break;
        }
        anyPart = TRUE;
        // The first child node whose value is the part, as FirstChild(name) would find it.
        const size_t partLength = static_cast<size_t>(partEnd - p);
        TiXmlNode* child = node->FirstChild();
        while (child != nullptr) {
            const char* value = child->Value();
            if (std::strncmp(value, p, partLength) == 0 && value[partLength] == '\0') {
                break;
            }
            child = child->NextSibling();
        }
        node = child;
        if (node == nullptr || node->ToElement() == nullptr) {
            return nullptr;
        }
        p = partEnd;
    }
    if (!anyPart) {
        return nullptr;
    }
    return std::make_unique<CXmlElement>(node->ToElement());
}

void CXmlDocument::Release()
{
    m_document.reset();
}

CXmlElement::CXmlElement(const char* name)
    : m_owned(std::make_unique<TiXmlElement>(name != nullptr ? name : ""))
{
    m_element = m_owned.get();
}

CXmlElement::CXmlElement(TiXmlElement* element) : m_element(element) {}

CXmlElement::~CXmlElement() = default;

void CXmlElement::Detach()
{
    m_element = nullptr;
    m_owned.reset();
}

BOOL CXmlElement::ExchangeString(BOOL save, const char* name, CString& value)
{
    if (m_element == nullptr) {
        return FALSE;
    }
    if (save) {
        m_element->SetAttribute(name, value.GetString());
        return TRUE;
    }
    const char* text = FindAttribute(*m_element, name);
    value = text;
    return text != nullptr && *text != '\0';
}

BOOL CXmlElement::ExchangeInt(BOOL save, const char* name, int& value)
{
    if (m_element == nullptr) {
        return FALSE;
    }
    if (save) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", value);
        m_element->SetAttribute(name, text);
        return TRUE;
    }
    const char* text = FindAttribute(*m_element, name);
    value = ParseInt(text);
    return text != nullptr;
}

BOOL CXmlElement::ExchangeTime(BOOL save, const char* name, LONGLONG& value)
{
    constexpr LONGLONG kUnitsPerMs = 10000;
    if (m_element == nullptr) {
        return FALSE;
    }
    if (save) {
        char text[32];
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value / kUnitsPerMs));
        m_element->SetAttribute(name, text);
        return TRUE;
    }
    const char* text = FindAttribute(*m_element, name);
    if (text == nullptr) {
        return FALSE;
    }
    BOOL found = FALSE;
    // Milliseconds beyond what 100-ns units can hold saturate instead of overflowing.
    const LONGLONG ms = ParseLeadingInteger(text, LLONG_MIN / kUnitsPerMs, LLONG_MAX / kUnitsPerMs, &found);
    LONGLONG scaled = found ? ms : value;
    if (scaled > LLONG_MAX / kUnitsPerMs) {
        scaled = LLONG_MAX / kUnitsPerMs;
    } else if (scaled < LLONG_MIN / kUnitsPerMs) {
        scaled = LLONG_MIN / kUnitsPerMs;
    }
    value = scaled * kUnitsPerMs;
    return TRUE;
}

BOOL CXmlElement::ExchangeFloat(BOOL save, const char* name, float& value)
{
    if (m_element == nullptr) {
        return FALSE;
    }
    if (save) {
        char text[512];
        std::snprintf(text, sizeof(text), "%.8f", static_cast<double>(value));
        m_element->SetAttribute(name, text);
        return TRUE;
    }
    const char* text = FindAttribute(*m_element, name);
    if (text == nullptr) {
        return FALSE;
    }
    double number = StringToDouble(text);
    // A value beyond the float range is clamped: narrowing it would be undefined.
    if (number > FLT_MAX) {
        number = FLT_MAX;
    } else if (number < -FLT_MAX) {
        number = -FLT_MAX;
    }
    value = static_cast<float>(number);
    return TRUE;
}

BOOL CXmlElement::ExchangeRect(BOOL save, const char* name, RECT& value)
{
    if (m_element == nullptr) {
        return FALSE;
    }
    if (save) {
        char text[64];
        std::snprintf(text, sizeof(text), "%d,%d,%d,%d", static_cast<int>(value.left),
                      static_cast<int>(value.right), static_cast<int>(value.top),
                      static_cast<int>(value.bottom));
        m_element->SetAttribute(name, text);
        return TRUE;
    }
    const char* text = FindAttribute(*m_element, name);
    if (text == nullptr) {
        return FALSE;
    }
    // Four comma-separated fields, empty ones not counted; each read as its leading integer, which
    // ends at the comma behind it. Anything but four fields leaves the rectangle empty.
    value.left = value.top = value.right = value.bottom = 0;
    const char* fields[4] = {};
    int count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != ',' && (p == text || p[-1] == ',')) {
            if (count == 4) {
                return TRUE;
            }
            fields[count++] = p;
        }
    }
    if (count == 4) {
        value.left = ParseInt(fields[0]);
        value.right = ParseInt(fields[1]);
        value.top = ParseInt(fields[2]);
        value.bottom = ParseInt(fields[3]);
    }
    return TRUE;
}

void CXmlElement::AddChild(std::unique_ptr<CXmlElement> child)
{
    if (m_element == nullptr || child == nullptr || child->m_element == nullptr) {
        return;
    }
    if (child->m_owned != nullptr) {
        m_element->LinkEndChild(child->m_owned.release());
    } else {
        m_element->InsertEndChild(*child->m_element);
    }
    child->m_element = nullptr;
}

std::unique_ptr<CXmlElement> CXmlElement::FindChild(const char* name) const
{
    if (m_element == nullptr || name == nullptr) {
        return nullptr;
    }
    TiXmlNode* node = m_element->FirstChild(name);
    if (node == nullptr || node->ToElement() == nullptr) {
        return nullptr;
    }
    return std::make_unique<CXmlElement>(node->ToElement());
}

std::unique_ptr<CXmlElement> CXmlElement::FirstChild() const
{
    if (m_element == nullptr) {
        return nullptr;
    }
    TiXmlElement* first = m_element->FirstChildElement();
    if (first == nullptr) {
        return nullptr;
    }
    return std::make_unique<CXmlElement>(first);
}

TiXmlElement* CXmlElement::FirstChildElement() const
{
    return m_element != nullptr ? m_element->FirstChildElement() : nullptr;
}

BOOL CXmlElement::NextSibling()
{
    if (m_element == nullptr) {
        return FALSE;
    }
    TiXmlElement* next = m_element->NextSiblingElement();
    // A handle that owns an unlinked element has no siblings; the element goes with the handle.
    m_owned.reset();
    m_element = next;
    return next != nullptr;
}

BOOL CXmlElement::IsNamed(const char* name) const
{
    return m_element != nullptr && name != nullptr && SameName(m_element->Value(), name);
}

int CXmlElement::ToString(BYTE** block)
{
    if (m_element == nullptr || block == nullptr) {
        return 0;
    }
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    m_element->Accept(&printer);
    const size_t length = printer.Size();
    if (m_owned != nullptr) {
        m_owned.reset();
    } else if (TiXmlNode* parent = m_element->Parent()) {
        parent->RemoveChild(m_element);
    }
    m_element = nullptr;
    if (length > static_cast<size_t>(INT_MAX)) {
        return 0;
    }
    MemEnsureSize(block, length, FALSE);
    if (*block == nullptr) {
        return 0;
    }
    std::memcpy(*block, printer.CStr(), length);
    return static_cast<int>(length);
}
