// A bare logic manager for harnesses that load applications: the block
// storage folder in the scratch folder, no session, no task, no model.
#pragma once
#include <sys/stat.h>

#include <cstdlib>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "logics/Logics.h"

inline void FuzzLogics_BareManager(Logics* manager) {
    if (mkdir(LOGICS_STORAGE_FOLDER, 0700) != 0) abort();
    LinkedList_Initialize(&manager->applications);
    if (wString_Initialize(&manager->storage, 16) != 0 || wString_Set(&manager->storage, LOGICS_STORAGE_FOLDER) != 0)
        abort();
}
