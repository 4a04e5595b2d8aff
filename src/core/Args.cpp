// Args: the program's named arguments, built once by main before anything
// else runs and read by main alone (only "daemon" is looked at). The list and
// its entries belong to this module; entries come from WAllocator.
#include "core/Args.h"

#include <cstring>

#include "core/WAllocator.h"

Args g_Args;

// One entry from a name of `nameLength` characters and an optional value.
static int AddEntry(const char* name, size_t nameLength, const char* value) {
    size_t valueLength = value ? strlen(value) : 0;
    size_t size = sizeof(Args_Entry) + nameLength + 1 + (value ? valueLength + 1 : 0);
    auto* entry = static_cast<Args_Entry*>(wAlloc(size));
    if (!entry) return -1;
    char* text = reinterpret_cast<char*>(entry + 1);
    memcpy(text, name, nameLength);
    text[nameLength] = '\0';
    entry->name = text;
    entry->value = nullptr;
    if (value) {
        entry->value = text + nameLength + 1;
        memcpy(entry->value, value, valueLength + 1);
    }
    if (LinkedList_AddLast(&g_Args.list, entry) != 0) {
        wFree(entry);
        return -1;
    }
    return 0;
}

int Args_Init(int argc, char** argv) {
    g_Args.empty[0] = '\0';
    LinkedList_Initialize(&g_Args.list);
    const char* program = argc > 0 && argv && argv[0] ? argv[0] : ARGS_DEFAULT_APP_PATH;
    int result = Args_Add(ARGS_APP_PATH, program);
    for (int i = 0; i < argc && argv; i++) {
        const char* arg = argv[i];
        if (!arg) continue;
        const char* separator = strchr(arg, '=');
        if (!separator) separator = strchr(arg, ':');
        int added = separator ? AddEntry(arg, (size_t)(separator - arg), separator + 1)
                              : AddEntry(arg, strlen(arg), nullptr);
        if (added != 0) result = -1;
    }
    return result;
}

int Args_Add(const char* name, const char* value) {
    if (!name) return -1;
    return AddEntry(name, strlen(name), value);
}

Args_Entry* Args_Get(const char* name) {
    if (!name) return nullptr;
    for (LinkedList_Node* node = LinkedList_GetFirstNode(&g_Args.list); node; node = node->next) {
        auto* entry = static_cast<Args_Entry*>(node->item);
        if (strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
}

int Args_Exist(const char* name) {
    return Args_Get(name) ? 1 : 0;
}

const char* Args_Read(const char* name) {
    Args_Entry* entry = Args_Get(name);
    return entry && entry->value ? entry->value : g_Args.empty;
}

void Args_Dispose() {
    while (void* entry = LinkedList_RemoveFirst(&g_Args.list))
        wFree(entry);
    LinkedList_Dispose(&g_Args.list);
}
