/*
 * Exercises a doubly linked list of item pointers through its functions and its open fields head,
 * tail, count and changed. Items are addresses inside one static array, so list contents can be
 * turned back into small index numbers and compared with a plain vector. Walk does that conversion
 * and checks links, count and tail on the way. The fixture gives each test its own list and, at
 * the end, turns forced allocation failure off before it disposes the list.
 */
#include "Libs/LinkedList.h"
#include "core/WAllocator.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

int g_items[8];
// Only the address matters: the list stores the pointer, and no test reads the int behind it.
void* It(int i) {
    return &g_items[i];
}

// Walks forward and backward and checks the tail rule; returns the item indexes.
std::vector<int> Walk(LinkedList* list) {
    std::vector<int> out;
    // Trails one node behind n, so each prev link is compared with the node really visited before
    // it.
    LinkedList_Node* prev = nullptr;
    for (LinkedList_Node* n = LinkedList_GetFirstNode(list); n; n = n->next) {
        EXPECT_EQ(n->prev, prev);
        // Pointer subtraction gives the index back, which is valid only for items that came from
        // It.
        out.push_back(static_cast<int>(static_cast<int*>(n->item) - g_items));
        prev = n;
    }
    EXPECT_EQ(static_cast<int>(out.size()), list->count);
    // A list of zero or one node keeps tail null, and the single node is reachable through head
    // alone. From two nodes on, tail is the last node visited.
    if (list->count <= 1)
        EXPECT_EQ(list->tail, nullptr);
    else
        EXPECT_EQ(list->tail, prev);
    // Has to hold for a single node too, where tail is null and the last node is the head. For an
    // empty list both sides are null.
    EXPECT_EQ(LinkedList_GetLastNode(list), prev);
    return out;
}

struct LinkedListTest : ::testing::Test {
    LinkedList list;
    void SetUp() override { LinkedList_Initialize(&list); }
    void TearDown() override {
        // A test may end with forced failure still armed, so it is switched off here for the tests
        // that follow.
        WAllocator_FailAfter(0);
        LinkedList_Dispose(&list);
    }
    // Returns void because ASSERT_EQ needs that; a failed add leaves Fill, not the calling test.
    void Fill(std::initializer_list<int> items) {
        for (int i : items)
            ASSERT_EQ(LinkedList_AddLast(&list, It(i)), 0);
    }
};

using V = std::vector<int>;

} // namespace

TEST_F(LinkedListTest, TailRuleOnAddLastAndAddFirst) {
    ASSERT_EQ(LinkedList_AddLast(&list, It(0)), 0);
    EXPECT_EQ(list.count, 1);
    EXPECT_NE(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.changed, 1);
    ASSERT_EQ(LinkedList_AddLast(&list, It(1)), 0);
    // The second node is the first one to set tail.
    EXPECT_EQ(list.tail->item, It(1));
    EXPECT_EQ(Walk(&list), (V{0, 1}));

    LinkedList other;
    LinkedList_Initialize(&other);
    LinkedList_AddFirst(&other, It(0));
    // Adding in front of a single node makes the old head the tail, so item 0 must appear there
    // although it was not the node just added.
    LinkedList_AddFirst(&other, It(1));
    ASSERT_NE(other.tail, nullptr);
    EXPECT_EQ(other.tail->item, It(0));
    EXPECT_EQ(Walk(&other), (V{1, 0}));
    LinkedList_Dispose(&other);
    EXPECT_EQ(other.changed, 0);
}

TEST_F(LinkedListTest, InsertBeforeHeadKeepsTail) {
    Fill({0, 1, 2});
    ASSERT_EQ(LinkedList_InsertBefore(&list, list.head, It(3)), 0);
    EXPECT_EQ(list.tail->item, It(2));
    // Appending afterwards shows that tail still leads to the real last node: 4 must land behind
    // 2.
    ASSERT_EQ(LinkedList_AddLast(&list, It(4)), 0);
    EXPECT_EQ(Walk(&list), (V{3, 0, 1, 2, 4}));
}

TEST_F(LinkedListTest, AddAtPositions) {
    // Valid positions run from 0 to count inclusive. In an empty list only 0 is accepted; with
    // five items, 5 would append and 6 gives -2.
    EXPECT_EQ(LinkedList_Add(&list, It(0), 1), -2);
    EXPECT_EQ(LinkedList_Add(&list, It(0), -1), -2);
    EXPECT_EQ(LinkedList_Add(&list, It(1), 0), 0); // [1]
    EXPECT_EQ(LinkedList_Add(&list, It(3), 1), 0); // [1 3]
    EXPECT_EQ(LinkedList_Add(&list, It(2), 1), 0); // [1 2 3]
    EXPECT_EQ(LinkedList_Add(&list, It(0), 0), 0); // [0 1 2 3]
    EXPECT_EQ(LinkedList_Add(&list, It(4), 4), 0); // [0 1 2 3 4]
    EXPECT_EQ(LinkedList_Add(&list, It(5), 6), -2);
    EXPECT_EQ(Walk(&list), (V{0, 1, 2, 3, 4}));
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(LinkedList_Get(&list, i), It(i));
        EXPECT_EQ(LinkedList_IndexOf(&list, It(i)), i);
    }
    EXPECT_EQ(LinkedList_Get(&list, 5), nullptr);
    EXPECT_EQ(LinkedList_Get(&list, -1), nullptr);
    EXPECT_EQ(LinkedList_IndexOf(&list, It(7)), -1);
    EXPECT_EQ(LinkedList_GetFirst(&list), It(0));
    EXPECT_EQ(LinkedList_GetLast(&list), It(4));
}

TEST_F(LinkedListTest, RemovalsKeepLinksAndTail) {
    EXPECT_EQ(LinkedList_RemoveFirst(&list), nullptr);
    EXPECT_EQ(LinkedList_RemoveLast(&list), nullptr);
    EXPECT_EQ(LinkedList_GetFirst(&list), nullptr);
    EXPECT_EQ(LinkedList_GetLast(&list), nullptr);

    Fill({0, 1});
    // Going from two nodes to one must reset tail to null, while head still holds item 0.
    EXPECT_EQ(LinkedList_RemoveLast(&list), It(1));
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(Walk(&list), (V{0}));
    EXPECT_EQ(LinkedList_RemoveLast(&list), It(0));
    EXPECT_EQ(list.head, nullptr);

    Fill({0, 1, 2, 3, 4});
    EXPECT_EQ(LinkedList_RemoveAt(&list, 5), nullptr);
    EXPECT_EQ(LinkedList_RemoveAt(&list, 2), It(2));
    EXPECT_EQ(Walk(&list), (V{0, 1, 3, 4}));
    // Index 3 is the last of [0 1 3 4], so this takes the tail path of RemoveAt, whereas the
    // removal before it unlinked a middle node.
    EXPECT_EQ(LinkedList_RemoveAt(&list, 3), It(4));
    EXPECT_EQ(Walk(&list), (V{0, 1, 3}));
    EXPECT_EQ(LinkedList_Remove(&list, It(3)), It(3));
    EXPECT_EQ(Walk(&list), (V{0, 1}));
    EXPECT_EQ(LinkedList_RemoveFirst(&list), It(0));
    EXPECT_EQ(Walk(&list), (V{1}));
    EXPECT_EQ(LinkedList_Remove(&list, It(7)), nullptr);
}

TEST_F(LinkedListTest, RemoveOfDuplicateTakesFirstOnly) {
    Fill({1, 0, 2, 0});
    EXPECT_EQ(LinkedList_Remove(&list, It(0)), It(0));
    EXPECT_EQ(Walk(&list), (V{1, 2, 0}));
}

TEST_F(LinkedListTest, MoveToStartAndEnd) {
    Fill({0, 1, 2});
    EXPECT_EQ(LinkedList_MoveToEnd(&list, It(7)), 1);
    EXPECT_EQ(LinkedList_MoveToStart(&list, It(7)), 1);
    // Cleared by hand so that the next calls show whether they set it: moving an item that is
    // already last succeeds but leaves it 0.
    list.changed = 0;
    EXPECT_EQ(LinkedList_MoveToEnd(&list, It(2)), 0);
    EXPECT_EQ(list.changed, 0);
    EXPECT_EQ(LinkedList_MoveToEnd(&list, It(0)), 0);
    EXPECT_EQ(list.changed, 1);
    EXPECT_EQ(Walk(&list), (V{1, 2, 0}));
    EXPECT_EQ(LinkedList_MoveToStart(&list, It(0)), 0);
    EXPECT_EQ(Walk(&list), (V{0, 1, 2}));
    EXPECT_EQ(LinkedList_MoveToStart(&list, It(1)), 0);
    EXPECT_EQ(Walk(&list), (V{1, 0, 2}));

    // Moving relinks the node: no allocation, so nothing is lost when memory is short.
    WAllocator_FailAfter(1);
    // The pair goes [1 0 2] to [2 1 0] and back to [1 0 2].
    EXPECT_EQ(LinkedList_MoveToStart(&list, It(2)), 0);
    EXPECT_EQ(LinkedList_MoveToEnd(&list, It(2)), 0);
    WAllocator_FailAfter(0);
    EXPECT_EQ(Walk(&list), (V{1, 0, 2}));
}

TEST_F(LinkedListTest, FailedAllocationLeavesListUnchanged) {
    Fill({0, 1});
    list.changed = 0;
    using Op = int (*)(LinkedList*);
    const Op ops[] = {
        [](LinkedList* l) { return LinkedList_AddFirst(l, It(5)); },
        [](LinkedList* l) { return LinkedList_AddLast(l, It(5)); },
        [](LinkedList* l) { return LinkedList_Add(l, It(5), 1); },
        [](LinkedList* l) { return LinkedList_InsertBefore(l, l->tail, It(5)); },
    };
    for (Op op : ops) {
        // Armed anew for each operation, so that its first allocation fails. The list has two
        // nodes, which gives InsertBefore a tail that is not null.
        WAllocator_FailAfter(1);
        EXPECT_EQ(op(&list), -1);
        WAllocator_FailAfter(0);
        EXPECT_EQ(Walk(&list), (V{0, 1}));
        EXPECT_EQ(list.changed, 0);
    }
    WAllocator_FailAfter(1);
    EXPECT_EQ(LinkedList_Create(It(5)), nullptr);
}

TEST_F(LinkedListTest, ClearAndDispose) {
    Fill({0, 1, 2});
    LinkedList_Clear(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.changed, 1);
    Fill({3});
    LinkedList_Dispose(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.changed, 0);
}
