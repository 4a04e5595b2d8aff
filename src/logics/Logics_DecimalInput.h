// DecimalInput (type 4): brings a DEC into its application as the output
// "Output". By its "Scope" (Logics_PointIO.h) it publishes an input point
// (DOUBLE) on the application's device (3..5) and takes over what the point
// receives, or it is linked (1) through its member "link" to a DecimalOutput of
// the same application, whose value it then hands out and follows. Inside a
// nested page the InlinePage feeds its source slot. Constants "Scope", "Name", "Description", "Value",
// "Unit", "LogInterval".
#pragma once
#include "Libs/uuid.h"
#include "logics/LogicBlock.h"

struct VirtualPoint;

struct Logics_DecimalInput {
    LogicBlock* block = nullptr;
    const double* source = nullptr; // the linked output, or the page's wiring
    double value = 0;               // "Output"
    uint8_t stopped = 0;            // the link failed: Work does nothing
    uint32_t scope = 0;
    LogicBlock* linked = nullptr; // the DecimalOutput found by the link
    ::uuid link;                  // "link", all zero when absent or not a UUID
    VirtualPoint* point = nullptr;
};

int Logics_DecimalInput_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_DecimalInput_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_DecimalInput_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_DecimalInput_Work(void* instance, int32_t tick, double now);
void Logics_DecimalInput_Dispose(void* instance);
