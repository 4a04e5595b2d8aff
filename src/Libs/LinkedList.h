// LinkedList: doubly linked list of item pointers, the container of the whole
// system. It never looks inside an item and never frees one; nodes come from
// WAllocator.
#pragma once
#include <cstdint>

struct LinkedList_Node {
    void* item = nullptr;
    LinkedList_Node* prev = nullptr; // null on the first node
    LinkedList_Node* next = nullptr; // null on the last node
};

// Tail rule: 0 nodes: head and tail null; 1 node: head set, tail null;
// 2 or more: tail is the last node.
struct LinkedList {
    LinkedList_Node* head = nullptr;
    LinkedList_Node* tail = nullptr;
    int count = 0;
    uint8_t changed = 0; // set by every add/remove; cleared by Initialize/Dispose only
};

int LinkedList_Initialize(LinkedList* list);           // 0
LinkedList_Node* LinkedList_Create(void* item);        // unlinked node, null when out of memory
int LinkedList_AddFirst(LinkedList* list, void* item); // 0, -1 out of memory
int LinkedList_AddLast(LinkedList* list, void* item);  // 0, -1 out of memory
// 0, -1 out of memory, -2 position outside 0..count.
int LinkedList_Add(LinkedList* list, void* item, int position);
int LinkedList_InsertBefore(LinkedList* list, LinkedList_Node* node, void* item); // 0, -1 out of memory
// Links an existing node before `node`; count and changed flag are the caller's.
void LinkedList__Internal_InsertBefore(LinkedList* list, LinkedList_Node* node, LinkedList_Node* newNode);
int LinkedList_IndexOf(LinkedList* list, const void* item);  // first position holding the pointer, -1 none
void* LinkedList_Get(LinkedList* list, int position);        // null outside 0..count-1
void* LinkedList_GetFirst(LinkedList* list);                 // null when empty
void* LinkedList_GetLast(LinkedList* list);                  // null when empty
LinkedList_Node* LinkedList_GetFirstNode(LinkedList* list);  // null when empty
LinkedList_Node* LinkedList_GetLastNode(LinkedList* list);   // null when empty
void* LinkedList_Remove(LinkedList* list, const void* item); // the item, null when not held
void* LinkedList_RemoveAt(LinkedList* list, int position);   // the item, null outside 0..count-1
void* LinkedList_RemoveFirst(LinkedList* list);              // the item, null when empty
void* LinkedList_RemoveLast(LinkedList* list);               // the item, null when empty
// Both moves relink the item's own node, so they never fail for want of
// memory (-1 is never returned). 1 not held, else 0.
int LinkedList_MoveToStart(LinkedList* list, void* item);
// 0 also when the item is already last (nothing changes, flag untouched).
int LinkedList_MoveToEnd(LinkedList* list, void* item);
void LinkedList_Clear(LinkedList* list);   // removes every node, items untouched
void LinkedList_Dispose(LinkedList* list); // clears and resets every field
