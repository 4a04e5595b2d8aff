// Queue: FIFO of item pointers used by the bus interfaces of the message
// bridge. The owner keeps the record and owns the items; the queue owns only
// its nodes (from WAllocator). Driven by the bridge's task.
#include "Libs/Queue.h"
#include "core/WAllocator.h"

void Queue_Init(Queue* queue) {
    *queue = Queue{};
}

Queue_Node* Queue_Enqueue(Queue* queue, void* item) {
    auto* node = static_cast<Queue_Node*>(WAllocator_Alloc(sizeof(Queue_Node)));
    if (!node) return nullptr;
    *node = Queue_Node{item, nullptr};
    if (!queue->head) {
        queue->head = queue->tail = node;
    } else {
        queue->tail->next = node;
        queue->tail = node;
    }
    queue->count++;
    return node;
}

void* Queue_Pop(Queue* queue) {
    Queue_Node* node = queue->head;
    if (!node) return nullptr;
    queue->head = node->next;
    if (!queue->head) queue->tail = nullptr;
    queue->count--;
    void* item = node->item;
    WAllocator_Free(node);
    return item;
}

void* Queue_Peek(Queue* queue) {
    return queue->head ? queue->head->item : nullptr;
}

void Queue_Clear(Queue* queue) {
    while (queue->head)
        Queue_Pop(queue);
    *queue = Queue{};
}

// The owner normally pops every item first; nodes still queued are freed here
// so a forgotten item costs no memory (the items stay the owner's).
void Queue_Dispose(Queue* queue) {
    Queue_Clear(queue);
}
