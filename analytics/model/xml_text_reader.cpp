#include "analytics/model/xml_text_reader.h"

#include <tinyxml.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Byte classes of the plain subset, one bit each.
constexpr unsigned char kSpace = 1;     // white space between tags and around '='
constexpr unsigned char kNameStart = 2; // the first byte of a name
constexpr unsigned char kName = 4;      // the other bytes of a name
constexpr unsigned char kValueByte = 8; // a byte that stands for itself in a quoted value

constexpr std::array<unsigned char, 256> MakeByteClasses()
{
    std::array<unsigned char, 256> classes{};
    for (int c = 0x20; c < 0x7F; ++c) {
        classes[c] |= kValueByte;
    }
    for (const char c : {'\t', '\n', '\r'}) {
        classes[static_cast<unsigned char>(c)] |= kSpace | kValueByte;
    }
    classes[' '] |= kSpace;
    // The quotes end a value and '&' starts a reference: both are looked at one by one.
    classes['"'] &= static_cast<unsigned char>(~kValueByte);
    classes['\''] &= static_cast<unsigned char>(~kValueByte);
    classes['&'] &= static_cast<unsigned char>(~kValueByte);
    for (int c = 'a'; c <= 'z'; ++c) {
        classes[c] |= kNameStart | kName;
        classes[c - 'a' + 'A'] |= kNameStart | kName;
    }
    for (int c = '0'; c <= '9'; ++c) {
        classes[c] |= kName;
    }
    classes['_'] |= kNameStart | kName;
    for (const char c : {'-', '.', ':'}) {
        classes[static_cast<unsigned char>(c)] |= kName;
    }
    return classes;
}

constexpr std::array<unsigned char, 256> kByteClasses = MakeByteClasses();

bool Is(char c, unsigned char byteClass)
{
    return (kByteClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}

const char* SkipSpace(const char* p)
{
    while (Is(*p, kSpace)) {
        ++p;
    }
    return p;
}

// A name at p (which starts with a name's first byte): its end.
const char* SkipName(const char* p)
{
    ++p;
    while (Is(*p, kName)) {
        ++p;
    }
    return p;
}

// The predefined entities, which TinyXML decodes in attribute values; other references are
// declined (TinyXML treats them in ways of its own).
struct Entity {
    const char* text;
    size_t length;
    char value;
};
constexpr Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Deletes node and the siblings after it.
void RemoveFrom(TiXmlNode& parent, TiXmlNode* node)
{
    while (node != nullptr) {
        TiXmlNode* next = node->NextSibling();
        parent.RemoveChild(node);
        node = next;
    }
}

// Deletes attribute and those after it; the element's attributes have distinct names, so each is
// the one its name finds.
void RemoveAttributesFrom(TiXmlElement& element, const TiXmlAttribute* attribute)
{
    while (attribute != nullptr) {
        const TiXmlAttribute* next = attribute->Next();
        element.RemoveAttribute(attribute->Name());
        attribute = next;
    }
}

bool NameIs(const std::string& name, const char* start, const char* end)
{
    const size_t length = static_cast<size_t>(end - start);
    return name.size() == length && std::memcmp(name.data(), start, length) == 0;
}

// Reads the text into the document's nodes: the elements the document already holds (a text read
// before) take the text's elements in order, each renamed and its attributes given their new values
// where needed; what the text has more is made, what it has less deleted. A feed's documents keep
// their shape from frame to frame, so its nodes are made once rather than every frame.
class CPlainXmlReader {
public:
    CPlainXmlReader(const char* text, int maxDepth) : m_p(text), m_maxDepth(maxDepth) {}

    bool Read(TiXmlDocument& document);

private:
    bool ReadStartTag(TiXmlNode*& parent, int& depth);
    bool ReadAttribute(TiXmlElement& element, TiXmlAttribute*& reused);
    bool ReadValue(char quote);
    bool ReadEndTag(TiXmlNode*& parent, int& depth);

    const char* m_p;
    const int m_maxDepth;
    std::string m_name;
    std::string m_value;
    // For the document and each element open: the first of the nodes it held before that no element
    // of the text has taken yet.
    std::vector<TiXmlNode*> m_unread;
};

bool CPlainXmlReader::Read(TiXmlDocument& document)
{
    // TinyXML keeps white-space-only text out of the tree in either white-space mode, but the
    // subset is only checked against the default one.
    if (!TiXmlBase::IsWhiteSpaceCondensed()) {
        return false;
    }
    TiXmlNode* parent = &document;
    int depth = 0;
    m_unread.assign(1, document.FirstChild());
    m_p = SkipSpace(m_p);
    if (*m_p != '<') {
        return false;
    }
    for (;;) {
        // At a '<'.
        if (m_p[1] == '/') {
            if (depth == 0 || !ReadEndTag(parent, depth)) {
                return false;
            }
        } else if (!ReadStartTag(parent, depth)) {
            return false;
        }
        m_p = SkipSpace(m_p);
        if (*m_p == '<') {
            continue;
        }
        // Text content, or the end of the text; only the latter, after the last element closed.
        if (*m_p != '\0' || depth != 0) {
            return false;
        }
        RemoveFrom(document, m_unread.front());
        return true;
    }
}

// "<name attributes>" (the element becomes the parent of what follows) or "<name attributes/>".
bool CPlainXmlReader::ReadStartTag(TiXmlNode*& parent, int& depth)
{
    const char* name = m_p + 1;
    if (!Is(*name, kNameStart) || depth == m_maxDepth) {
        return false;
    }
    const char* nameEnd = SkipName(name);
    m_p = nameEnd;
    TiXmlNode*& unread = m_unread.back();
    TiXmlElement* element = unread != nullptr ? unread->ToElement() : nullptr;
    if (element != nullptr) {
        unread = element->NextSibling();
        if (!NameIs(element->ValueStr(), name, nameEnd)) {
            m_name.assign(name, static_cast<size_t>(nameEnd - name));
            element->SetValue(m_name);
        }
    } else {
        // Nodes of other kinds are not taken: they and the rest go.
        RemoveFrom(*parent, unread);
        unread = nullptr;
        m_name.assign(name, static_cast<size_t>(nameEnd - name));
        auto created = std::make_unique<TiXmlElement>(m_name);
        element = created.get();
        parent->LinkEndChild(created.release());
    }
    TiXmlAttribute* reused = element->FirstAttribute();
    for (;;) {
        m_p = SkipSpace(m_p);
        if (*m_p == '>') {
            ++m_p;
            RemoveAttributesFrom(*element, reused);
            parent = element;
            ++depth;
            m_unread.push_back(element->FirstChild());
            return true;
        }
        if (*m_p == '/') {
            if (m_p[1] != '>') {
                return false;
            }
            m_p += 2;
            RemoveAttributesFrom(*element, reused);
            RemoveFrom(*element, element->FirstChild());
            return true;
        }
        if (!ReadAttribute(*element, reused)) {
            return false;
        }
    }
}

// name = "value", the element's next attribute; a name the element already has is declined
// (TinyXML refuses the document). reused is the first of the attributes the element held before
// that none of the text has taken: one of the same name takes the value (the attributes before it
// are those it had before it, so its name is not among them); otherwise it and those after it go and
// the attribute is appended.
bool CPlainXmlReader::ReadAttribute(TiXmlElement& element, TiXmlAttribute*& reused)
{
    const char* name = m_p;
    if (!Is(*name, kNameStart)) {
        return false;
    }
    const char* nameEnd = SkipName(name);
    m_p = SkipSpace(nameEnd);
    if (*m_p != '=') {
        return false;
    }
    m_p = SkipSpace(m_p + 1);
    const char quote = *m_p;
    if (quote != '"' && quote != '\'') {
        return false;
    }
    ++m_p;
    if (!ReadValue(quote)) {
        return false;
    }
    if (reused != nullptr) {
        if (NameIs(reused->NameTStr(), name, nameEnd)) {
            reused->SetValue(m_value);
            reused = reused->Next();
            return true;
        }
        RemoveAttributesFrom(element, reused);
        reused = nullptr;
    }
    m_name.assign(name, static_cast<size_t>(nameEnd - name));
    // SetAttribute appends a new attribute, or sets the one of that name in place.
    const TiXmlAttribute* last = element.LastAttribute();
    element.SetAttribute(m_name, m_value);
    return element.LastAttribute() != last;
}

// The value up to the closing quote (consumed), into m_value with its entities decoded.
bool CPlainXmlReader::ReadValue(char quote)
{
    m_value.clear();
    for (;;) {
        const char* run = m_p;
        while (Is(*m_p, kValueByte)) {
            ++m_p;
        }
        m_value.append(run, static_cast<size_t>(m_p - run));
        if (*m_p == quote) {
            ++m_p;
            return true;
        }
        if (*m_p == '"' || *m_p == '\'') {
            m_value.push_back(*m_p);
            ++m_p;
            continue;
        }
        if (*m_p != '&') {
            return false;
        }
        const Entity* found = nullptr;
        for (const Entity& entity : kEntities) {
            if (std::strncmp(m_p, entity.text, entity.length) == 0) {
                found = &entity;
                break;
            }
        }
        if (found == nullptr) {
            return false;
        }
        m_value.push_back(found->value);
        m_p += found->length;
    }
}

// "</name>" or "</name   >" closing the parent element.
bool CPlainXmlReader::ReadEndTag(TiXmlNode*& parent, int& depth)
{
    const std::string& name = parent->ValueStr();
    const char* p = m_p + 2;
    if (std::strncmp(p, name.c_str(), name.size()) != 0) {
        return false;
    }
    p = SkipSpace(p + name.size());
    if (*p != '>') {
        return false;
    }
    m_p = p + 1;
    RemoveFrom(*parent, m_unread.back());
    m_unread.pop_back();
    parent = parent->Parent();
    --depth;
    return true;
}

} // namespace

bool ReadPlainXml(const char* text, int maxDepth, TiXmlDocument& document)
{
    CPlainXmlReader reader(text, maxDepth);
    if (reader.Read(document)) {
        return true;
    }
    document.Clear();
    return false;
}
