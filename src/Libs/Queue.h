// Queue: small singly linked FIFO of item pointers (bus interfaces of the
// message bridge). Items join at the tail and leave at the head; the queue
// never frees an item. Nodes come from WAllocator.
#pragma once

struct Queue_Node {
    void* item = nullptr;
    Queue_Node* next = nullptr;
};

struct Queue {
    Queue_Node* head = nullptr;
    Queue_Node* tail = nullptr;
    int count = 0;
};

void Queue_Init(Queue* queue);
Queue_Node* Queue_Enqueue(Queue* queue, void* item); // the new node, null when out of memory
void* Queue_Pop(Queue* queue);                       // head item, null when empty
void* Queue_Peek(Queue* queue);                      // head item without removing it, null when empty
void Queue_Clear(Queue* queue);                      // removes every node, items untouched
void Queue_Dispose(Queue* queue);                    // nothing: the owner pops every item first
