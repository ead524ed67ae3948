/*
 * Exercises the MFC-style collections: CStringList and CPtrList walked by POSITION in both
 * directions, CStringArray and CDWordArray with growth and removal, and CMapStringToString and
 * CMap with lookup and removal during iteration. Join turns a list into a comma-terminated string
 * for comparison, and ThrowsCException checks that a misuse throws a CException pointer.
 */
#include "platform/mfc/collections.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string Join(const CStringList& list)
{
    std::string out;
    for (POSITION p = list.GetHeadPosition(); p != nullptr;) {
        // GetNext returns the current element and moves p on; p becomes null after the tail.
        out += std::string(list.GetNext(p)) + ",";
    }
    return out;
}

template <class F> bool ThrowsCException(F action)
{
    try {
        action();
    } catch (CException* e) {
        // The exception is thrown as a pointer, so the catch must release it with Delete.
        e->Delete();
        return true;
    }
    return false;
}

TEST(CollectionsTest, StringListOperations)
{
    CStringList list;
    EXPECT_TRUE(list.IsEmpty());
    list.AddTail("b");
    list.AddTail("c");
    list.AddHead("a");
    EXPECT_EQ(Join(list), "a,b,c,");
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_STREQ(list.GetHead(), "a");
    EXPECT_STREQ(list.GetTail(), "c");

    POSITION b = list.Find("b");
    ASSERT_NE(b, nullptr);
    list.InsertBefore(b, "a2");
    list.InsertAfter(b, "b2");
    EXPECT_EQ(Join(list), "a,a2,b,b2,c,");
    list.SetAt(b, "B");
    EXPECT_STREQ(list.GetAt(b), "B");
    // With the B entry at b itself, the search finds nothing.
    EXPECT_EQ(list.Find("B", b), nullptr); // search starts after the given position
    // Positions count from 0: in a, a2, B, b2, c, b2 is at index 3.
    EXPECT_STREQ(list.GetAt(list.FindIndex(3)), "b2");
    EXPECT_EQ(list.FindIndex(5), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);

    list.RemoveAt(b);
    EXPECT_EQ(Join(list), "a,a2,b2,c,");
    EXPECT_STREQ(list.RemoveHead(), "a");
    EXPECT_STREQ(list.RemoveTail(), "c");
    EXPECT_EQ(Join(list), "a2,b2,");

    // Removing while walking: the position has already moved on.
    list.AddTail("x");
    for (POSITION p = list.GetHeadPosition(); p != nullptr;) {
        // The position is saved because GetNext has already moved p on by the time the element is
        // compared, so removing current leaves p pointing at the next node.
        POSITION current = p;
        if (list.GetNext(p) == "b2") {
            list.RemoveAt(current);
        }
    }
    EXPECT_EQ(Join(list), "a2,x,");

    CStringList copy(list);
    // The list is appended from a copy, so the result holds the two original entries twice.
    list.AddTail(&copy);
    EXPECT_EQ(Join(list), "a2,x,a2,x,");
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_TRUE(ThrowsCException([&] { list.GetHead(); }));
    EXPECT_TRUE(ThrowsCException([&] { list.RemoveTail(); }));
    EXPECT_TRUE(ThrowsCException([&] {
        POSITION none = nullptr;
        list.GetNext(none);
    }));
}

TEST(CollectionsTest, WalkBackwards)
{
    CPtrList list;
    int a = 1, b = 2;
    list.AddTail(&a);
    list.AddTail(&b);
    POSITION p = list.GetTailPosition();
    EXPECT_EQ(list.GetPrev(p), &b);
    EXPECT_EQ(list.GetPrev(p), &a);
    EXPECT_EQ(p, nullptr);
}

TEST(CollectionsTest, ArrayOperations)
{
    CStringArray names;
    EXPECT_EQ(names.Add("a"), 0);
    EXPECT_EQ(names.Add("c"), 1);
    names.InsertAt(1, "b");
    EXPECT_EQ(names.GetSize(), 3);
    EXPECT_EQ(names.GetUpperBound(), 2);
    EXPECT_STREQ(names[1], "b");
    // Setting index 5 of a 3-element array grows it to 6 elements, with indexes 3 and 4 left as
    // empty strings.
    names.SetAtGrow(5, "f");
    EXPECT_EQ(names.GetSize(), 6);
    EXPECT_TRUE(names[4].IsEmpty());
    // Removes indexes 3 and 4, so "f" moves from index 5 to index 3.
    names.RemoveAt(3, 2);
    EXPECT_EQ(names.GetSize(), 4);
    EXPECT_STREQ(names.GetAt(3), "f");
    EXPECT_TRUE(ThrowsCException([&] { names.GetAt(4); }));
    EXPECT_TRUE(ThrowsCException([&] { names[-1]; }));
    // With 4 elements, removing 2 starting at index 3 would run past the end and must throw.
    EXPECT_TRUE(ThrowsCException([&] { names.RemoveAt(3, 2); }));

    CDWordArray numbers;
    numbers.SetSize(3);
    EXPECT_EQ(numbers[2], 0u); // new elements are zero
    numbers[0] = 7;
    // Add receives a reference to one of its own elements, which a reallocation could move; the
    // test checks that the value 7 still arrives.
    numbers.Add(numbers[0]); // an argument referring into the array itself
    EXPECT_EQ(numbers[3], 7u);
    CDWordArray more;
    more.Copy(numbers);
    // Append returns the index of the first element it adds: more held 4 elements, so it returns 4
    // and the size becomes 8.
    EXPECT_EQ(more.Append(numbers), 4);
    EXPECT_EQ(more.GetSize(), 8);
    more.RemoveAll();
    EXPECT_TRUE(more.IsEmpty());
    EXPECT_EQ(more.GetData(), nullptr);
}

TEST(CollectionsTest, MapOperations)
{
    CMapStringToString map;
    CString value;
    EXPECT_FALSE(map.Lookup("k", value));
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    map.SetAt("one", "1");
    map["two"] = "2";
    map["one"] = "uno";
    EXPECT_EQ(map.GetCount(), 2);
    ASSERT_TRUE(map.Lookup("one", value));
    EXPECT_STREQ(value, "uno");

    // 200 more distinct keys bring the count to 202, and each maps to itself.
    for (int i = 0; i < 200; ++i) {
        CString key;
        key.Format("key%d", i);
        map[key] = key;
    }
    EXPECT_EQ(map.GetCount(), 202);

    // Removing the entry just returned while walking.
    std::set<std::string> seen;
    // Every one of the 202 keys must be visited once even though entries are removed right after
    // they are returned; only "one" and "two" remain afterwards.
    for (POSITION p = map.GetStartPosition(); p != nullptr;) {
        CString key, item;
        map.GetNextAssoc(p, key, item);
        seen.insert(std::string(key));
        if (key.Left(3) == "key") {
            EXPECT_TRUE(map.RemoveKey(key));
        }
    }
    EXPECT_EQ(seen.size(), 202u);
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_FALSE(map.RemoveKey("key5"));
    EXPECT_FALSE(map.Lookup("key5", value));

    CMap<DWORD, DWORD, void*, void*> byNumber;
    int target = 0;
    byNumber[42] = &target;
    void* found = nullptr;
    EXPECT_TRUE(byNumber.Lookup(42, found));
    EXPECT_EQ(found, &target);
    byNumber.RemoveAll();
    EXPECT_FALSE(byNumber.Lookup(42, found));
}

} // namespace
