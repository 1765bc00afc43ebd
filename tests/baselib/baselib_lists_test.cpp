// Ordered lists: copying and reference semantics, stable element addresses, order kept by
// deletion, and re-preparing.
#include "platform/baselib.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises the list in its two modes: storing copies of a fixed element size, or storing the
// caller's pointers. The tests follow one order of calls: a zeroed `BaseList`, then `setup_list`,
// adding and deleting, and `del_list` at the end. The pointer returned by an add identifies the
// element afterwards, both for comparing with `list_item` and for deletion. `Entry` is a sample
// element with text and a number.
struct Entry {
    char name[20];
    int size;
};

TEST(BaseList, CopyListStoresIndependentCopies)
{
    BaseList list{};
    ASSERT_EQ(setup_list(&list, sizeof(Entry), 1), 1);
    Entry e{"A.CNM", 10};
    auto *stored = static_cast<Entry *>(add_list_item_a(&list, &e));
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &e);
    e.size = 99; // changing the original leaves the copy alone
    EXPECT_EQ(stored->size, 10);
    EXPECT_STREQ(stored->name, "A.CNM");
    EXPECT_EQ(list_item(&list, 0), stored);
    del_list(&list);
}

TEST(BaseList, ReferenceListStoresThePointerAndNeverFreesIt)
{
    BaseList list{};
    // Size 0 with a last argument of 0 selects the mode that keeps the caller's pointers.
    ASSERT_EQ(setup_list(&list, 0, 0), 1);
    Entry a{"A", 1}, b{"B", 2};
    EXPECT_EQ(add_list_item_a(&list, &a), &a);
    EXPECT_EQ(add_list_item_a(&list, &b), &b);
    EXPECT_EQ(del_list_item(&list, &a), 1); // a lives on the stack: freeing it would crash
    EXPECT_EQ(list_count(&list), 1);
    EXPECT_EQ(list_item(&list, 0), &b);
    del_list(&list);
    // Reads both entries after the list is gone, to show that they were left intact.
    EXPECT_EQ(a.size + b.size, 3);
}

TEST(BaseList, AddressesStayPutAsTheListGrows)
{
    BaseList list{};
    ASSERT_EQ(setup_list(&list, sizeof(int), 1), 1);
    std::vector<int *> stored;
    for (int i = 0; i < 5000; ++i)
        stored.push_back(static_cast<int *>(add_list_item_a(&list, &i)));
    ASSERT_EQ(list_count(&list), 5000);
    // Samples indexes 0, 499, 998 and so on to 4990. Each pointer dates from when its element was
    // added, so moving elements during growth would break the comparison.
    for (int i = 0; i < 5000; i += 499) {
        EXPECT_EQ(list_item(&list, i), stored[i]) << "index " << i;
        EXPECT_EQ(*stored[i], i);
    }
    del_list(&list);
}

TEST(BaseList, DeletingKeepsTheOrderOfTheRest)
{
    BaseList list{};
    ASSERT_EQ(setup_list(&list, sizeof(int), 1), 1);
    void *items[5];
    for (int i = 0; i < 5; ++i)
        items[i] = add_list_item_a(&list, &i);
    // Deletion goes by the address the add returned. Taking 2 and then 0 out of 0 to 4 leaves 1,
    // 3, 4, with no gap in the indexes.
    EXPECT_EQ(del_list_item(&list, items[2]), 1);
    EXPECT_EQ(del_list_item(&list, items[0]), 1);
    int other = 7;
    EXPECT_EQ(del_list_item(&list, &other), 0); // not an element
    ASSERT_EQ(list_count(&list), 3);
    const int want[] = {1, 3, 4};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(*static_cast<int *>(list_item(&list, i)), want[i]) << "index " << i;
    del_list(&list);
}

TEST(BaseList, EmptiedListStaysPrepared)
{
    BaseList list{};
    ASSERT_EQ(setup_list(&list, sizeof(int), 1), 1);
    int v = 1;
    ASSERT_NE(add_list_item_a(&list, &v), nullptr);
    del_list(&list);
    EXPECT_EQ(list_count(&list), 0);
    EXPECT_EQ(list_item(&list, 0), nullptr);
    EXPECT_NE(list.prepared, 0);
    // Adding works again without another `setup_list`, since `del_list` empties the list but keeps
    // its element size and mode.
    ASSERT_NE(add_list_item_a(&list, &v), nullptr);
    // Preparing again empties the list (and frees its copies: the leak checker would tell).
    ASSERT_EQ(setup_list(&list, sizeof(int), 1), 1);
    EXPECT_EQ(list_count(&list), 0);
    del_list(&list);
}

TEST(BaseList, RejectsWhatItCannotHold)
{
    BaseList list{};
    int v = 1;
    EXPECT_EQ(add_list_item_a(&list, &v), nullptr); // not prepared
    // In copy mode the element size must not be 0, though the same size is accepted in pointer
    // mode.
    EXPECT_EQ(setup_list(&list, 0, 1), 0);            // a copy of no bytes
    ASSERT_EQ(setup_list(&list, sizeof v, 1), 1);
    EXPECT_EQ(add_list_item_a(&list, nullptr), nullptr);
    EXPECT_EQ(list_item(&list, -1), nullptr);
    EXPECT_EQ(list_item(&list, 0), nullptr);
    EXPECT_EQ(list_item(nullptr, 0), nullptr);
    EXPECT_EQ(list_count(nullptr), 0);
    del_list(&list);
}

} // namespace
