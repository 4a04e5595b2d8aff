// Args: the command line as a list of named arguments. Each argument is split
// at its first "=" (or, without one, at its first ":") into a name and a value,
// so "daemon", "daemon=1" and "daemon:yes" all carry the name "daemon".
#pragma once
#include "Libs/LinkedList.h"

constexpr char ARGS_APP_PATH[] = "app_path";                 // first entry: the program as started
constexpr char ARGS_DEFAULT_APP_PATH[] = "./OrmuController"; // its value when there is no argument 0

// One allocation: the record, then the name text, then the value text.
struct Args_Entry {
    char* name = nullptr;  // never null
    char* value = nullptr; // null when the argument had no separator
};

struct Args {
    LinkedList list;    // Args_Entry records in command-line order
    char empty[1] = {}; // "" handed out for a missing value
};

extern Args g_Args;

// Builds the list: "app_path" with argument 0, then one entry per argument from
// argument 0 on. 0; -1 when an entry could not be allocated (the rest are kept).
int Args_Init(int argc, char** argv);
int Args_Add(const char* name, const char* value); // copies both; 0, -1 no name or out of memory
int Args_Exist(const char* name);                  // 1 when an entry has exactly that name, else 0
Args_Entry* Args_Get(const char* name);            // first entry with that name, or null
const char* Args_Read(const char* name);           // its value; "" when missing or without a value
void Args_Dispose();
