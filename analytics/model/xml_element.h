// CXmlDocument and CXmlElement: the two handles through which every analytics class reads and
// writes its XML element. Each class has one XmlExchange(save, element) that calls the same typed
// exchanges under the same attribute names in both directions.
//
// Attribute texts (the vocabulary of all analytics XML):
//   ExchangeString  the text unchanged
//   ExchangeInt     "%d"; read as a decimal number (leading digits, clamped to the int range)
//   ExchangeTime    100-ns units written as whole milliseconds ("%lld" of value / 10000)
//   ExchangeFloat   "%.8f"
//   ExchangeRect    "%d,%d,%d,%d" in the order left, right, top, bottom
//
// Analytics XML arrives inside recorded frames and is untrusted: Parse refuses texts longer than
// kMaxXmlTextLength or nested deeper than kMaxXmlDepth before the parser sees them, so neither the
// recursive parser nor the recursive destructor can run out of stack.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <memory>

class TiXmlDocument;
class TiXmlElement;
class CXmlElement;

inline constexpr size_t kMaxXmlTextLength = 8u * 1024u * 1024u;
inline constexpr int kMaxXmlDepth = 64;

// The deepest element nesting of an XML text (comments, CDATA, declarations and quoted attribute
// values are skipped); -1 when it exceeds maxDepth. Reads at most length bytes and stops at a NUL.
int MeasureXmlDepth(const char* text, size_t length, int maxDepth);

class CXmlDocument {
public:
    // An empty document.
    CXmlDocument();
    ~CXmlDocument();

    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Parses the NUL-terminated text into the document, in place of what it held. FALSE for null,
    // for a text over the size or depth limits and when the parser reports an error (the document is
    // empty then).
    BOOL Parse(const char* text);

    // The element at a "/"-separated path ("/VA/State"): empty parts are dropped, each part picks
    // the first child node of that name (case-sensitive). Null when a node is missing or is not an
    // element, and for a path with no parts.
    std::unique_ptr<CXmlElement> FindElement(const char* path) const;

    // Deletes the document; the handle is empty afterwards.
    void Release();

    BOOL IsEmpty() const { return m_document == nullptr; }

private:
    std::unique_ptr<TiXmlDocument> m_document;
    // Whether the document's nodes were made by the one-pass reader (or there are none).
    bool m_plainNodes = true;
};

class CXmlElement {
public:
    // A new element of that name that belongs to this handle until AddChild links it under a
    // parent or ToString consumes it; the handle deletes it otherwise.
    explicit CXmlElement(const char* name);
    // Wraps an element that belongs to its document or parent.
    explicit CXmlElement(TiXmlElement* element);
    ~CXmlElement();

    CXmlElement(const CXmlElement&) = delete;
    CXmlElement& operator=(const CXmlElement&) = delete;

    // Forgets the element (an element this handle owns is deleted).
    void Detach();
    BOOL IsEmpty() const { return m_element == nullptr; }

    // With save set: sets the attribute to the value's text and returns TRUE. Clear: reads it back;
    // TRUE when present. A missing attribute stores 0 (ExchangeInt) or the empty string
    // (ExchangeString, which also returns FALSE for an empty attribute) and leaves a time, float or
    // rectangle unchanged. A time whose text holds no number keeps its old value, scaled by 10000.
    BOOL ExchangeString(BOOL save, const char* name, CString& value);
    BOOL ExchangeInt(BOOL save, const char* name, int& value);
    BOOL ExchangeTime(BOOL save, const char* name, LONGLONG& value);
    BOOL ExchangeFloat(BOOL save, const char* name, float& value);
    // Reading empties the rectangle first and fills it only from exactly four numbers.
    BOOL ExchangeRect(BOOL save, const char* name, RECT& value);

    // Links the child's element as the last child of this one (copying it when the child handle
    // does not own its element) and deletes the child handle.
    void AddChild(std::unique_ptr<CXmlElement> child);

    // The first child node of that name when it is an element; else null.
    std::unique_ptr<CXmlElement> FindChild(const char* name) const;
    // The first child that is an element (text and comments are skipped); else null.
    std::unique_ptr<CXmlElement> FirstChild() const;
    // Moves to the next sibling that is an element; FALSE (and an empty handle) at the end.
    BOOL NextSibling();
    // The element's name equals name (case-sensitive).
    BOOL IsNamed(const char* name) const;
    // Calls visit(child) for the child elements in document order while it returns true; the
    // children after the one it declines are not visited.
    template <typename Visit> void ForEachChild(Visit visit) const
    {
        CXmlElement child(FirstChildElement());
        while (!child.IsEmpty() && visit(child) && child.NextSibling()) {
        }
    }

    // Serialises the element and its subtree as compact XML (no indentation, no line breaks) into
    // the heap block *block (grown with MemEnsureSize; not NUL-terminated) and returns the length.
    // The element is consumed: it is deleted, and unlinked from its parent first when it has one;
    // the handle is empty afterwards. 0 for an empty handle or when the block cannot grow.
    int ToString(BYTE** block);

    TiXmlElement* GetElement() const { return m_element; }

private:
    TiXmlElement* FirstChildElement() const;

    TiXmlElement* m_element = nullptr;
    std::unique_ptr<TiXmlElement> m_owned; // set while this handle owns m_element
};

// A new element of that name holding, in order, the saved element of each item (items hold
// pointers to objects with XmlExchange(BOOL save, CXmlElement* element)).
template <typename Items> std::unique_ptr<CXmlElement> SaveEachAsChild(const char* name, const Items& items)
{
    auto created = std::make_unique<CXmlElement>(name);
    for (const auto& item : items) {
        created->AddChild(item->XmlExchange(TRUE, nullptr));
    }
    return created;
}
