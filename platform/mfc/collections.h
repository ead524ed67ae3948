// The MFC collections: CArray, CList and CMap templates and the named collections built on them
// (CStringList, CStringArray, CPtrArray, CPtrList, CDWordArray, ...).
//
// Indices are INT_PTR. A position (POSITION) is an opaque handle to a list node or a map entry; it
// stays valid until that element is removed. Reaching outside an array, reading the head of an
// empty list or passing a null position where an element is required throws CInvalidArgException
// (caught as CException* and deleted by the handler) instead of touching foreign memory.
//
// CMap iterates in insertion order, which is one of the orders the MFC hash map may produce; code
// must not rely on any particular order.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/mfc/cstring.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/win_types.h"

// An empty tag type. A POSITION is a node or entry pointer reinterpreted and is never dereferenced
// as this type.
struct __POSITION {};
typedef __POSITION* POSITION;

#ifndef BEFORE_START_POSITION
// The all-ones pointer value marks a position before the first element; every accessor here treats
// it like null and throws.
#define BEFORE_START_POSITION (reinterpret_cast<POSITION>(static_cast<intptr_t>(-1)))
#endif

// ---------------------------------------------------------------------------------------------
// CArray

template <class TYPE, class ARG_TYPE = const TYPE&> class CArray : public CObject {
public:
    CArray() = default;
    // Copies the elements; the CObject base is default-constructed rather than copied.
    CArray(const CArray& other) : CObject(), m_items(other.m_items) {}
    CArray(CArray&& other) noexcept : CObject(), m_items(std::move(other.m_items)) {}
    CArray& operator=(const CArray& other)
    {
        m_items = other.m_items;
        return *this;
    }
    CArray& operator=(CArray&& other) noexcept
    {
        m_items = std::move(other.m_items);
        return *this;
    }

    INT_PTR GetSize() const noexcept { return static_cast<INT_PTR>(m_items.size()); }
    INT_PTR GetCount() const noexcept { return GetSize(); }
    BOOL IsEmpty() const noexcept { return m_items.empty(); }
    // Sizes go from size_t to the signed INT_PTR, so an empty array has an upper bound of -1.
    INT_PTR GetUpperBound() const noexcept { return GetSize() - 1; }

    // New elements are value-initialised (zero for plain data). growBy is accepted and unused: the
    // storage grows geometrically.
    void SetSize(INT_PTR newSize, INT_PTR growBy = -1)
    {
        (void)growBy;
        // A negative size is refused before the cast to size_t would turn it into a huge count.
        if (newSize < 0) {
            AfxThrowInvalidArgException();
        }
        m_items.resize(static_cast<size_t>(newSize));
    }
    void RemoveAll() noexcept { m_items.clear(); }
    void FreeExtra() { m_items.shrink_to_fit(); }

    // Every indexed accessor goes through Checked, so index -1 or GetSize() throws instead of
    // reading outside the vector.
    const TYPE& GetAt(INT_PTR index) const { return m_items[Checked(index)]; }
    TYPE& GetAt(INT_PTR index) { return m_items[Checked(index)]; }
    void SetAt(INT_PTR index, ARG_TYPE element) { m_items[Checked(index)] = element; }
    const TYPE& ElementAt(INT_PTR index) const { return m_items[Checked(index)]; }
    TYPE& ElementAt(INT_PTR index) { return m_items[Checked(index)]; }
    const TYPE& operator[](INT_PTR index) const { return m_items[Checked(index)]; }
    TYPE& operator[](INT_PTR index) { return m_items[Checked(index)]; }
    // An empty array gives null rather than whatever data() returns for an empty vector.
    const TYPE* GetData() const noexcept { return m_items.empty() ? nullptr : m_items.data(); }
    TYPE* GetData() noexcept { return m_items.empty() ? nullptr : m_items.data(); }

    // Stores at index, growing the array to reach it.
    void SetAtGrow(INT_PTR index, ARG_TYPE element)
    {
        if (index < 0) {
            AfxThrowInvalidArgException();
        }
        if (index >= GetSize()) {
            TYPE copy(element); // the argument may refer into this array
            // resize value-initialises the gap. SetAtGrow(5, x) on a 2-element array leaves
            // indices 2 to 4 zero and puts x at 5, for size 6.
            m_items.resize(static_cast<size_t>(index) + 1);
            m_items[static_cast<size_t>(index)] = std::move(copy);
            return;
        }
        m_items[static_cast<size_t>(index)] = element;
    }
    INT_PTR Add(ARG_TYPE element)
    {
        // The copy is taken before push_back, because a reallocation would invalidate an argument
        // that refers into this array.
        TYPE copy(element);
        m_items.push_back(std::move(copy));
        return GetSize() - 1;
    }
    // Appends the other array; returns the index of its first element here.
    INT_PTR Append(const CArray& other)
    {
        INT_PTR first = GetSize();
        if (&other == this) {
            // Appending an array to itself copies it first, since inserting a range of a vector
            // into that same growing vector would read moved storage. Two elements become four.
            std::vector<TYPE> copy(m_items);
            m_items.insert(m_items.end(), copy.begin(), copy.end());
        } else {
            m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
        }
        return first;
    }
    void Copy(const CArray& other)
    {
        // Self-copy is skipped; assigning the vector to itself would gain nothing.
        if (&other != this) {
            m_items = other.m_items;
        }
    }
    // Inserts count copies at index; an index past the end grows the array to reach it.
    void InsertAt(INT_PTR index, ARG_TYPE element, INT_PTR count = 1)
    {
        if (index < 0 || count < 0) {
            AfxThrowInvalidArgException();
        }
        // Copied first because the argument may refer into this array, which the resize and insert
        // below can reallocate.
        TYPE copy(element);
        // InsertAt(5, x, 2) on 3 elements first pads indices 3 and 4 with value-initialised
        // elements, then inserts two copies at 5, giving 7 elements.
        if (index > GetSize()) {
            m_items.resize(static_cast<size_t>(index));
        }
        m_items.insert(m_items.begin() + index, static_cast<size_t>(count), copy);
    }
    void InsertAt(INT_PTR startIndex, const CArray* other)
    {
        if (other == nullptr || startIndex < 0) {
            AfxThrowInvalidArgException();
        }
        // The source is copied first so that inserting an array into itself reads a stable range.
        std::vector<TYPE> copy(other->m_items);
        if (startIndex > GetSize()) {
            m_items.resize(static_cast<size_t>(startIndex));
        }
        m_items.insert(m_items.begin() + startIndex, copy.begin(), copy.end());
    }
    void RemoveAt(INT_PTR index, INT_PTR count = 1)
    {
        // The check is written as count > GetSize() - index so that index + count cannot overflow.
        // Removing 0 elements at index GetSize() is allowed and does nothing.
        if (index < 0 || count < 0 || count > GetSize() - index) {
            AfxThrowInvalidArgException();
        }
        m_items.erase(m_items.begin() + index, m_items.begin() + index + count);
    }

    // Standard iteration, for range-for loops in our own code.
    auto begin() noexcept { return m_items.begin(); }
    auto end() noexcept { return m_items.end(); }
    auto begin() const noexcept { return m_items.begin(); }
    auto end() const noexcept { return m_items.end(); }

private:
    // Throws for any index outside [0, GetSize()) and returns it as a vector index.
    size_t Checked(INT_PTR index) const
    {
        if (index < 0 || index >= GetSize()) {
            AfxThrowInvalidArgException();
        }
        return static_cast<size_t>(index);
    }

    // The only state; the named arrays below add none.
    std::vector<TYPE> m_items;
};

// The named arrays fix the template arguments and inherit the constructors; the plain-data ones
// take their argument by value.
class CStringArray : public CArray<CString, const CString&> {
public:
    using CArray::CArray;
};
class CPtrArray : public CArray<void*, void*> {
public:
    using CArray::CArray;
};
class CObArray : public CArray<CObject*, CObject*> {
public:
    using CArray::CArray;
};
class CDWordArray : public CArray<DWORD, DWORD> {
public:
    using CArray::CArray;
};
class CWordArray : public CArray<WORD, WORD> {
public:
    using CArray::CArray;
};
class CByteArray : public CArray<BYTE, BYTE> {
public:
    using CArray::CArray;
};
class CUIntArray : public CArray<UINT, UINT> {
public:
    using CArray::CArray;
};

// ---------------------------------------------------------------------------------------------
// CList

template <class TYPE, class ARG_TYPE = const TYPE&> class CList : public CObject {
    // Each element lives in its own heap node. Its address, and so its POSITION, stays fixed while
    // other elements are added or removed.
    struct Node {
        explicit Node(ARG_TYPE value) : data(value) {}
        Node* next = nullptr;
        Node* prev = nullptr;
        TYPE data;
    };

public:
    CList() = default;
    // blockSize is accepted and unused; nodes are allocated one at a time.
    explicit CList(INT_PTR blockSize) { (void)blockSize; }
    // Copying appends the elements of other in order through AddTail.
    CList(const CList& other) : CObject() { AddTail(&other); }
    CList(CList&& other) noexcept : CObject() { Swap(other); }
    // Copy-and-swap: the copy is built before anything changes here, so a throw while copying an
    // element leaves this list as it was. The old nodes are freed with copy.
    CList& operator=(const CList& other)
    {
        if (&other != this) {
            CList copy(other);
            Swap(copy);
        }
        return *this;
    }
    CList& operator=(CList&& other) noexcept
    {
        if (&other != this) {
            // The old nodes are freed first; Swap then leaves other empty.
            RemoveAll();
            Swap(other);
        }
        return *this;
    }
    ~CList() override { RemoveAll(); }

    INT_PTR GetCount() const noexcept { return m_count; }
    INT_PTR GetSize() const noexcept { return m_count; }
    BOOL IsEmpty() const noexcept { return m_count == 0; }

    // Head and tail accessors throw on an empty list through NonEmpty.
    TYPE& GetHead() { return NonEmpty(m_head)->data; }
    const TYPE& GetHead() const { return NonEmpty(m_head)->data; }
    TYPE& GetTail() { return NonEmpty(m_tail)->data; }
    const TYPE& GetTail() const { return NonEmpty(m_tail)->data; }

    TYPE RemoveHead()
    {
        Node* node = NonEmpty(m_head);
        // The value is moved out before Unlink deletes its node.
        TYPE value(std::move(node->data));
        Unlink(node);
        return value;
    }
    TYPE RemoveTail()
    {
        Node* node = NonEmpty(m_tail);
        TYPE value(std::move(node->data));
        Unlink(node);
        return value;
    }

    // Nodes are created here and belong to the list until Unlink or RemoveAll deletes them.
    POSITION AddHead(ARG_TYPE element) { return InsertNode(new Node(element), nullptr, m_head); }
    POSITION AddTail(ARG_TYPE element) { return InsertNode(new Node(element), m_tail, nullptr); }
    void AddHead(const CList* other)
    {
        if (other == nullptr) {
            AfxThrowInvalidArgException();
        }
        CList copy(*other); // the other list may be this one
        // Walking copy from its tail and adding each element at the head keeps the order. Adding
        // [a, b] at the head of [c] gives [a, b, c].
        for (Node* node = copy.m_tail; node != nullptr; node = node->prev) {
            AddHead(node->data);
        }
    }
    void AddTail(const CList* other)
    {
        if (other == nullptr) {
            AfxThrowInvalidArgException();
        }
        // Without the copy, appending this list to itself would keep reaching the newly added tail
        // nodes and never finish.
        if (other == this) {
            CList copy(*other);
            AddTail(&copy);
            return;
        }
        for (Node* node = other->m_head; node != nullptr; node = node->next) {
            AddTail(node->data);
        }
    }
    // Deletes every node, so all positions into the list become invalid.
    void RemoveAll() noexcept
    {
        Node* node = m_head;
        while (node != nullptr) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
    }

    // Null for an empty list.
    POSITION GetHeadPosition() const noexcept { return ToPosition(m_head); }
    POSITION GetTailPosition() const noexcept { return ToPosition(m_tail); }
    // Returns the element at position and moves position to the next one (null after the tail).
    TYPE& GetNext(POSITION& position)
    {
        // FromPosition throws for null or BEFORE_START_POSITION; any other value has to be a live
        // position from this list.
        Node* node = FromPosition(position);
        position = ToPosition(node->next);
        return node->data;
    }
    const TYPE& GetNext(POSITION& position) const
    {
        Node* node = FromPosition(position);
        position = ToPosition(node->next);
        return node->data;
    }
    // Moves position to the previous node; it is null after the head.
    TYPE& GetPrev(POSITION& position)
    {
        Node* node = FromPosition(position);
        position = ToPosition(node->prev);
        return node->data;
    }
    const TYPE& GetPrev(POSITION& position) const
    {
        Node* node = FromPosition(position);
        position = ToPosition(node->prev);
        return node->data;
    }
    TYPE& GetAt(POSITION position) { return FromPosition(position)->data; }
    const TYPE& GetAt(POSITION position) const { return FromPosition(position)->data; }
    void SetAt(POSITION position, ARG_TYPE element) { FromPosition(position)->data = element; }
    // The given position becomes invalid; the positions of other elements stay valid.
    void RemoveAt(POSITION position) { Unlink(FromPosition(position)); }

    POSITION InsertBefore(POSITION position, ARG_TYPE element)
    {
        // A null position inserts at the head, just as a null position in InsertAfter appends at
        // the tail.
        if (position == nullptr) {
            return AddHead(element);
        }
        Node* at = FromPosition(position);
        return InsertNode(new Node(element), at->prev, at);
    }
    POSITION InsertAfter(POSITION position, ARG_TYPE element)
    {
        if (position == nullptr) {
            return AddTail(element);
        }
        Node* at = FromPosition(position);
        return InsertNode(new Node(element), at, at->next);
    }

    // The first element equal to value, searching after startAfter (from the head when null).
    POSITION Find(ARG_TYPE value, POSITION startAfter = nullptr) const
    {
        // The search resumes after startAfter, so passing the last hit finds the next match.
        Node* node = startAfter == nullptr ? m_head : FromPosition(startAfter)->next;
        for (; node != nullptr; node = node->next) {
            // Uses TYPE's operator== against the argument; for CStringList this compares text
            // content.
            if (node->data == value) {
                return ToPosition(node);
            }
        }
        return nullptr;
    }
    // The position of the element at a zero-based index; null when the index is out of range.
    POSITION FindIndex(INT_PTR index) const noexcept
    {
        // Walks from the head, so the cost grows with index. An index equal to m_count is out of
        // range.
        if (index < 0 || index >= m_count) {
            return nullptr;
        }
        Node* node = m_head;
        while (index-- > 0) {
            node = node->next;
        }
        return ToPosition(node);
    }

private:
    static POSITION ToPosition(Node* node) noexcept { return reinterpret_cast<POSITION>(node); }
    static Node* FromPosition(POSITION position)
    {
        if (position == nullptr || position == BEFORE_START_POSITION) {
            AfxThrowInvalidArgException();
        }
        return reinterpret_cast<Node*>(position);
    }
    static Node* NonEmpty(Node* node)
    {
        if (node == nullptr) {
            AfxThrowInvalidArgException();
        }
        return node;
    }
    // Links node between prev and next. A null prev makes it the new head and a null next makes it
    // the new tail, so the same code adds at either end or in the middle.
    POSITION InsertNode(Node* node, Node* prev, Node* next) noexcept
    {
        node->prev = prev;
        node->next = next;
        (prev != nullptr ? prev->next : m_head) = node;
        (next != nullptr ? next->prev : m_tail) = node;
        ++m_count;
        return ToPosition(node);
    }
    // The mirror of InsertNode: a null neighbour means the node was at that end, and the end
    // pointer moves to the other neighbour.
    void Unlink(Node* node) noexcept
    {
        (node->prev != nullptr ? node->prev->next : m_head) = node->next;
        (node->next != nullptr ? node->next->prev : m_tail) = node->prev;
        --m_count;
        delete node;
    }
    // Swaps only the end pointers and the count. The nodes stay where they are, so positions
    // follow their elements into the other list.
    void Swap(CList& other) noexcept
    {
        std::swap(m_head, other.m_head);
        std::swap(m_tail, other.m_tail);
        std::swap(m_count, other.m_count);
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    // Kept in step by InsertNode and Unlink, so GetCount needs no walk.
    INT_PTR m_count = 0;
};

class CStringList : public CList<CString, const CString&> {
public:
    using CList::CList;
};
class CPtrList : public CList<void*, void*> {
public:
    using CList::CList;
};
class CObList : public CList<CObject*, CObject*> {
public:
    using CList::CList;
};

// ---------------------------------------------------------------------------------------------
// CMap

// The hash of a map key. Texts (CString and anything convertible to const char*) hash by content,
// so that a CString key is found through a const char* argument.
template <class KEY> UINT HashKey(const KEY& key)
{
    // Text keys hash their characters, so equal text in different buffers lands in the same
    // bucket. A null text hashes as the empty string.
    if constexpr (std::is_convertible_v<const KEY&, const char*>) {
        const char* text = static_cast<const char*>(key);
        std::string_view view(text != nullptr ? text : "");
        return static_cast<UINT>(std::hash<std::string_view>()(view));
    } else if constexpr (std::is_integral_v<KEY> || std::is_enum_v<KEY>) {
        // Integers and enums are widened to 64 bits and mixed with shifts and a multiply so that
        // their high bits affect the low 32 bits kept by the cast.
        unsigned long long value = static_cast<unsigned long long>(key);
        value ^= value >> 33;
        value *= 0xff51afd7ed558ccdULL;
        value ^= value >> 33;
        return static_cast<UINT>(value);
    } else if constexpr (std::is_pointer_v<KEY>) {
        // Pointers hash by address through the integer branch.
        return HashKey(reinterpret_cast<uintptr_t>(key));
    } else {
        // Other key types fall back to std::hash, so such a KEY needs a std::hash specialisation.
        return static_cast<UINT>(std::hash<KEY>()(key));
    }
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE> class CMap : public CObject {
    // Each entry sits on two chains. nextInBucket serves lookups within its hash bucket; next and
    // prev form the insertion-order list used for iteration, RemoveAll, copying and Rehash.
    struct Assoc {
        Assoc(ARG_KEY k, UINT h) : key(k), value(), hash(h) {}
        KEY key;
        VALUE value;
        // The full hash is stored, so Rehash never recomputes it and lookups can compare it before
        // the key.
        UINT hash;
        Assoc* nextInBucket = nullptr;
        Assoc* next = nullptr; // insertion order
        Assoc* prev = nullptr;
    };

public:
    // blockSize is accepted and unused; each entry is allocated on its own.
    explicit CMap(INT_PTR blockSize = 10) { (void)blockSize; }
    // Copies the entries in other's insertion order, so iteration order is kept.
    CMap(const CMap& other) : CObject() { CopyFrom(other); }
    CMap& operator=(const CMap& other)
    {
        if (&other != this) {
            RemoveAll();
            CopyFrom(other);
        }
        return *this;
    }
    ~CMap() override { RemoveAll(); }

    INT_PTR GetCount() const noexcept { return m_count; }
    INT_PTR GetSize() const noexcept { return m_count; }
    BOOL IsEmpty() const noexcept { return m_count == 0; }

    // Copies the value out. When the key is missing the map is unchanged and value is left
    // untouched.
    BOOL Lookup(ARG_KEY key, VALUE& value) const
    {
        Assoc* assoc = Find(key);
        if (assoc == nullptr) {
            return FALSE;
        }
        value = assoc->value;
        return TRUE;
    }
    // The value for key, added (value-initialised) when the key is new.
    VALUE& operator[](ARG_KEY key)
    {
        Assoc* assoc = Find(key);
        if (assoc == nullptr) {
            // A missing key gets a new entry with a value-initialised value, so a read through
            // operator[] also inserts.
            assoc = Insert(key);
        }
        return assoc->value;
    }
    // On an existing key, SetAt overwrites the value and keeps the entry's place in iteration
    // order.
    void SetAt(ARG_KEY key, ARG_VALUE value) { (*this)[key] = value; }
    BOOL RemoveKey(ARG_KEY key)
    {
        // A map that has never inserted has no buckets to search.
        if (m_buckets.empty()) {
            return FALSE;
        }
        UINT hash = HashOf(key);
        // link points at the pointer that leads to the current entry: either the bucket head or
        // the previous entry's nextInBucket. Unlinking is then one store, whether or not the entry
        // is first in its bucket.
        Assoc** link = &m_buckets[hash % m_buckets.size()];
        for (Assoc* assoc = *link; assoc != nullptr; link = &assoc->nextInBucket, assoc = *link) {
            if (assoc->hash == hash && assoc->key == key) {
                *link = assoc->nextInBucket;
                (assoc->prev != nullptr ? assoc->prev->next : m_first) = assoc->next;
                (assoc->next != nullptr ? assoc->next->prev : m_last) = assoc->prev;
                --m_count;
                delete assoc;
                return TRUE;
            }
        }
        return FALSE;
    }
    void RemoveAll() noexcept
    {
        Assoc* assoc = m_first;
        while (assoc != nullptr) {
            Assoc* next = assoc->next;
            delete assoc;
            assoc = next;
        }
        m_first = m_last = nullptr;
        m_count = 0;
        std::fill(m_buckets.begin(), m_buckets.end(), nullptr);
    }

    // Null for an empty map; BEFORE_START_POSITION is never produced here.
    POSITION GetStartPosition() const noexcept { return reinterpret_cast<POSITION>(m_first); }
    // Returns the entry at position and moves position to the next one (null after the last). The
    // entry just returned may be removed before the next call.
    void GetNextAssoc(POSITION& position, KEY& key, VALUE& value) const
    {
        if (position == nullptr || position == BEFORE_START_POSITION) {
            AfxThrowInvalidArgException();
        }
        // The position is the entry pointer itself. The next one is taken during this call, so the
        // following call never touches the entry just returned.
        Assoc* assoc = reinterpret_cast<Assoc*>(position);
        key = assoc->key;
        value = assoc->value;
        position = reinterpret_cast<POSITION>(assoc->next);
    }

    UINT GetHashTableSize() const noexcept { return static_cast<UINT>(m_buckets.size()); }
    void InitHashTable(UINT hashSize, BOOL allocNow = TRUE)
    {
        (void)allocNow;
        // Only the bucket count changes, and existing entries are redistributed into it. Zero is
        // raised to one so the modulo in Find never divides by zero.
        Rehash(std::max<size_t>(hashSize, 1));
    }

private:
    // The argument type, not KEY, picks the HashKey branch. Insert stores this same hash, so
    // lookups and stored entries are always hashed through one type.
    static UINT HashOf(ARG_KEY key) { return HashKey<std::decay_t<ARG_KEY>>(key); }
    Assoc* Find(ARG_KEY key) const
    {
        if (m_buckets.empty()) {
            return nullptr;
        }
        UINT hash = HashOf(key);
        for (Assoc* assoc = m_buckets[hash % m_buckets.size()]; assoc != nullptr;
             assoc = assoc->nextInBucket) {
            // Comparing the stored hash first skips most key comparisons within a shared bucket.
            if (assoc->hash == hash && assoc->key == key) {
                return assoc;
            }
        }
        return nullptr;
    }
    Assoc* Insert(ARG_KEY key)
    {
        // Grows before the load passes one entry per bucket. The first growth gives 17 buckets,
        // then 35, 71 and so on (twice plus one).
        if (static_cast<size_t>(m_count) + 1 > m_buckets.size()) {
            Rehash(m_buckets.empty() ? 17 : m_buckets.size() * 2 + 1);
        }
        UINT hash = HashOf(key);
        Assoc* assoc = new Assoc(key, hash);
        Assoc*& bucket = m_buckets[hash % m_buckets.size()];
        // A new entry goes to the front of its bucket chain and the end of the insertion list.
        assoc->nextInBucket = bucket;
        bucket = assoc;
        assoc->prev = m_last;
        (m_last != nullptr ? m_last->next : m_first) = assoc;
        m_last = assoc;
        ++m_count;
        return assoc;
    }
    void Rehash(size_t bucketCount)
    {
        std::vector<Assoc*> buckets(bucketCount, nullptr);
        // Walking the insertion list relinks every entry, so each bucket chain is rebuilt from
        // scratch and old nextInBucket values are overwritten.
        for (Assoc* assoc = m_first; assoc != nullptr; assoc = assoc->next) {
            Assoc*& bucket = buckets[assoc->hash % bucketCount];
            assoc->nextInBucket = bucket;
            bucket = assoc;
        }
        m_buckets.swap(buckets);
    }
    void CopyFrom(const CMap& other)
    {
        // Goes through operator[], so the copy builds its own buckets and a key already present is
        // overwritten instead of being duplicated.
        for (Assoc* assoc = other.m_first; assoc != nullptr; assoc = assoc->next) {
            (*this)[assoc->key] = assoc->value;
        }
    }

    // Empty until the first insert or InitHashTable; each slot heads a singly linked chain of
    // entries.
    std::vector<Assoc*> m_buckets;
    Assoc* m_first = nullptr;
    Assoc* m_last = nullptr;
    INT_PTR m_count = 0;
};

// The named maps fix the template arguments. The string maps hold CString keys and take LPCTSTR
// arguments.
class CMapStringToPtr : public CMap<CString, LPCTSTR, void*, void*> {
public:
    using CMap::CMap;
};
class CMapStringToString : public CMap<CString, LPCTSTR, CString, LPCTSTR> {
public:
    using CMap::CMap;
};
class CMapStringToOb : public CMap<CString, LPCTSTR, CObject*, CObject*> {
public:
    using CMap::CMap;
};
class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {
public:
    using CMap::CMap;
};
class CMapWordToPtr : public CMap<WORD, WORD, void*, void*> {
public:
    using CMap::CMap;
};
