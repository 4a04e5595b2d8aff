// LinkedList: the doubly linked list of item pointers behind task lists, timer
// and hook lists, registries and pending work. The owner keeps the list record
// in its own storage and owns the items; the list owns only its nodes, which
// come from WAllocator. Used from whichever task owns the list.
#include "Libs/LinkedList.h"
#include "core/WAllocator.h"

namespace {

LinkedList_Node* LastNode(LinkedList* list) {
    return list->tail ? list->tail : list->head;
}

LinkedList_Node* NodeAt(LinkedList* list, int position) {
    if (position < 0 || position >= list->count) return nullptr;
    if (position == list->count - 1) return LastNode(list);
    LinkedList_Node* node = list->head;
    for (int i = 0; i < position && node; i++)
        node = node->next;
    return node;
}

LinkedList_Node* NodeOf(LinkedList* list, const void* item) {
    LinkedList_Node* node = list->head;
    for (int i = 0; i < list->count && node; i++, node = node->next)
        if (node->item == item) return node;
    return nullptr;
}

// Takes the node out of the chain and keeps the tail rule; the node itself is
// left to the caller (freed or relinked).
void Unlink(LinkedList* list, LinkedList_Node* node) {
    LinkedList_Node* prev = node->prev;
    LinkedList_Node* next = node->next;
    if (prev)
        prev->next = next;
    else
        list->head = next;
    if (next)
        next->prev = prev;
    else if (list->tail == node)
        list->tail = prev;
    node->prev = node->next = nullptr;
    list->count--;
    if (list->count <= 1) list->tail = nullptr;
    list->changed = 1;
}

void LinkLast(LinkedList* list, LinkedList_Node* node) {
    LinkedList_Node* last = LastNode(list);
    node->next = nullptr;
    if (!last) {
        node->prev = nullptr;
        list->head = node;
    } else {
        last->next = node;
        node->prev = last;
        list->tail = node;
    }
    list->count++;
    list->changed = 1;
}

void LinkFirst(LinkedList* list, LinkedList_Node* node) {
    if (!list->head) {
        node->prev = node->next = nullptr;
        list->head = node;
    } else {
        LinkedList__Internal_InsertBefore(list, list->head, node);
    }
    list->count++;
    list->changed = 1;
}

void* Release(LinkedList* list, LinkedList_Node* node) {
    if (!node) return nullptr;
    Unlink(list, node);
    void* item = node->item;
    WAllocator_Free(node);
    return item;
}

} // namespace

int LinkedList_Initialize(LinkedList* list) {
    *list = LinkedList{};
    return 0;
}

LinkedList_Node* LinkedList_Create(void* item) {
    auto* node = static_cast<LinkedList_Node*>(WAllocator_Alloc(sizeof(LinkedList_Node)));
    if (!node) return nullptr;
    *node = LinkedList_Node{item, nullptr, nullptr};
    return node;
}

void LinkedList__Internal_InsertBefore(LinkedList* list, LinkedList_Node* node, LinkedList_Node* newNode) {
    newNode->prev = node->prev;
    newNode->next = node;
    if (node->prev) {
        node->prev->next = newNode;
    } else {
        list->head = newNode;
        // The list held one node: that node is now the second and last.
        if (!list->tail) list->tail = node;
    }
    node->prev = newNode;
}

int LinkedList_AddFirst(LinkedList* list, void* item) {
    LinkedList_Node* node = LinkedList_Create(item);
    if (!node) return -1;
    LinkFirst(list, node);
    return 0;
}

int LinkedList_AddLast(LinkedList* list, void* item) {
    LinkedList_Node* node = LinkedList_Create(item);
    if (!node) return -1;
    LinkLast(list, node);
    return 0;
}

int LinkedList_Add(LinkedList* list, void* item, int position) {
    if (position < 0 || position > list->count) return -2;
    if (position == 0) return LinkedList_AddFirst(list, item);
    if (position == list->count) return LinkedList_AddLast(list, item);
    return LinkedList_InsertBefore(list, NodeAt(list, position), item);
}

int LinkedList_InsertBefore(LinkedList* list, LinkedList_Node* node, void* item) {
    LinkedList_Node* newNode = LinkedList_Create(item);
    if (!newNode) return -1;
    LinkedList__Internal_InsertBefore(list, node, newNode);
    list->count++;
    list->changed = 1;
    return 0;
}

int LinkedList_IndexOf(LinkedList* list, const void* item) {
    LinkedList_Node* node = list->head;
    for (int i = 0; i < list->count && node; i++, node = node->next)
        if (node->item == item) return i;
    return -1;
}

void* LinkedList_Get(LinkedList* list, int position) {
    LinkedList_Node* node = NodeAt(list, position);
    return node ? node->item : nullptr;
}

void* LinkedList_GetFirst(LinkedList* list) {
    return list->head ? list->head->item : nullptr;
}

void* LinkedList_GetLast(LinkedList* list) {
    LinkedList_Node* last = LastNode(list);
    return last ? last->item : nullptr;
}

LinkedList_Node* LinkedList_GetFirstNode(LinkedList* list) {
    return list->head;
}

LinkedList_Node* LinkedList_GetLastNode(LinkedList* list) {
    return LastNode(list);
}

void* LinkedList_Remove(LinkedList* list, const void* item) {
    return Release(list, NodeOf(list, item));
}

void* LinkedList_RemoveAt(LinkedList* list, int position) {
    return Release(list, NodeAt(list, position));
}

void* LinkedList_RemoveFirst(LinkedList* list) {
    return Release(list, list->head);
}

void* LinkedList_RemoveLast(LinkedList* list) {
    return Release(list, LastNode(list));
}

// Both moves relink the item's own node, so they cannot fail for want of
// memory and never lose the item.
int LinkedList_MoveToStart(LinkedList* list, void* item) {
    LinkedList_Node* node = NodeOf(list, item);
    if (!node) return 1;
    Unlink(list, node);
    LinkFirst(list, node);
    return 0;
}

int LinkedList_MoveToEnd(LinkedList* list, void* item) {
    LinkedList_Node* node = NodeOf(list, item);
    if (!node) return 1;
    if (node == LastNode(list)) return 0;
    Unlink(list, node);
    LinkLast(list, node);
    return 0;
}

void LinkedList_Clear(LinkedList* list) {
    while (list->count > 0 && list->head)
        LinkedList_RemoveFirst(list);
}

void LinkedList_Dispose(LinkedList* list) {
    LinkedList_Clear(list);
    *list = LinkedList{};
}
