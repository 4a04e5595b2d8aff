// BooleanInput (type 2): brings a BOOL into its application as the output
// "Output". By its "Scope" (Logics_PointIO.h) it publishes an input point
// (BOOL) on the application's device (3..5) and takes over what the point
// receives, or it is linked (1) through its member "link" to a BooleanOutput of
// the same application, whose value it then hands out and follows. Inside a
// nested page the InlinePage feeds its source slot. Constants "Scope", "Name", "Description", "Value",
// "Pulse", "LogInterval".
#pragma once
#include "Libs/uuid.h"
#include "logics/LogicBlock.h"

struct VirtualPoint;

struct Logics_BooleanInput {
    LogicBlock* block = nullptr;
    const uint8_t* source = nullptr; // the linked output, or the page's wiring
    uint8_t value = 0;               // "Output"
    uint8_t stopped = 0;             // the link failed: Work does nothing
    uint32_t scope = 0;
    LogicBlock* linked = nullptr; // the BooleanOutput found by the link
    ::uuid link;                  // "link", all zero when absent or not a UUID
    VirtualPoint* point = nullptr;
};

int Logics_BooleanInput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_BooleanInput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_BooleanInput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_BooleanInput_Work(void* instance, int32_t tick, double now);
void Logics_BooleanInput_Dispose(void* instance);
