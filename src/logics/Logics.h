// Logics: the logic manager record. It keeps the running top-level logic
// applications and owns the folder of block storage files, which every
// application's blocks read and write through Logic_GetBlockStorage and
// Logic_SetBlockStorage.
#pragma once
#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct StateMachineTask;
struct wComSession;

constexpr char LOGICS_STORAGE_FOLDER[] = "storage"; // relative to the working directory

struct Logics {
    wString storage{};                 // block storage folder
    wComSession* session = nullptr;    // the cloud session "Logics", or null
    StateMachineTask* task = nullptr;  // the task "Logics"
    LinkedList applications{};         // Logic*, running top-level applications, creation order
};
