/*
 * Checks first-in, first-out order, refilling after the queue has run empty, and the fields left
 * by a failed enqueue, a clear and a dispose.
 */
#include "Libs/Queue.h"
#include "core/WAllocator.h"
#include <gtest/gtest.h>

namespace {
int g_items[4];
void* It(int i) {
    return &g_items[i];
}
} // namespace

TEST(Queue, FifoOrderAndRefill) {
    Queue q;
    Queue_Init(&q);
    EXPECT_EQ(Queue_Pop(&q), nullptr);
    EXPECT_EQ(Queue_Peek(&q), nullptr);
    ASSERT_NE(Queue_Enqueue(&q, It(0)), nullptr);
    ASSERT_NE(Queue_Enqueue(&q, It(1)), nullptr);
    EXPECT_EQ(q.count, 2);
    EXPECT_EQ(Queue_Peek(&q), It(0));
    EXPECT_EQ(Queue_Pop(&q), It(0));
    EXPECT_EQ(Queue_Pop(&q), It(1));
    EXPECT_EQ(Queue_Pop(&q), nullptr);
    EXPECT_EQ(q.count, 0);
    // Popping the last node must leave nothing stale behind: the next node has to become both head
    // and tail, or item 3 would not follow it.
    Queue_Node* n = Queue_Enqueue(&q, It(2));
    EXPECT_EQ(q.head, n);
    EXPECT_EQ(q.tail, n);
    Queue_Enqueue(&q, It(3));
    EXPECT_EQ(Queue_Pop(&q), It(2));
    EXPECT_EQ(Queue_Pop(&q), It(3));
}

TEST(Queue, OutOfMemoryAndClear) {
    Queue q;
    Queue_Init(&q);
    Queue_Enqueue(&q, It(0));
    WAllocator_FailAfter(1);
    EXPECT_EQ(Queue_Enqueue(&q, It(1)), nullptr);
    WAllocator_FailAfter(0);
    // The failed enqueue must not count or link anything, so the single node is still both ends.
    EXPECT_EQ(q.count, 1);
    EXPECT_EQ(q.head, q.tail);
    Queue_Enqueue(&q, It(1));
    Queue_Clear(&q);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    // Dispose frees nodes an owner left behind (LeakSanitizer would flag them).
    Queue_Enqueue(&q, It(2));
    Queue_Dispose(&q);
    EXPECT_EQ(q.count, 0);
}
