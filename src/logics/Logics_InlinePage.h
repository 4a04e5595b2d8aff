// InlinePage (type 0): a nested logic application, the page, kept in the
// block object's member "pageData" (an application document, version 3) and
// run inside this block's Work with its parent's tick and time. The page
// exists while "enabled" is 1: the constant "Enabled" (default true), then
// the input "PageEnable" while that is connected. Building or disposing the
// page wires the parent again at once, so parent entries that name the
// page's inputs and outputs connect to the new page or become unconnected
// before any parent block reads them again.
//
// Outputs: ("BOOL", "PageEnabled"), ("BOOL", "PageError": the last build
// failed), and by name the value of the page's first BooleanOutput,
// DecimalOutput or StringOutput whose "Name" equals it (by kind).
// Inputs: ("BOOL", "PageEnable"), and by name the source slot of the page's
// first BooleanInput, DecimalInput or StringInput of that "Name".
//
// A failed build (no "pageData" object, a document the engine refuses, no
// memory) sets PageError and is tried again at most once per tick; its
// error line is written once until the result changes. A page has no task
// and no virtual device; its blocks keep their storage files across a
// rebuild. Pages nest, their full names joined with '/'.
#pragma once
#include "logics/LogicBlock.h"

struct Logic;

struct Logics_InlinePage {
    LogicBlock* block = nullptr;
    const uint8_t* enableInput = nullptr; // "PageEnable"
    uint8_t enabled = 1;                  // "PageEnabled"
    uint8_t error = 0;                    // "PageError"
    Logic* page = nullptr;                // the nested application while it exists
    uint8_t failed = 0;                   // the last build failed: the next waits for a tick
    const char* lastStage = nullptr;      // the failure whose error line was written, or null
    int lastCode = 0;
};

int Logics_InlinePage_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_InlinePage_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_InlinePage_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_InlinePage_Work(void* instance, int32_t tick, double now);
void Logics_InlinePage_Dispose(void* instance);
