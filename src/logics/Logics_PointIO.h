// Logics_PointIO: what the six point IO block types share (BooleanInput 2,
// BooleanOutput 3, DecimalInput 4, DecimalOutput 5, StringInput 6,
// StringOutput 7): their constant "Scope", the description of the virtual
// point they publish on the application's device, the point's creation and
// removal, and the Scope-1 link of an Input block to an Output block of the
// same application.
//
// Scope: 1 link (Input blocks only); 3, 4, 5 publish a point; 0 and 2
// neither; above 5 counts as 0. Only a top-level application has a device,
// so blocks of a nested page never publish.
//
// Point description (the constants "Name" default "NoName", "Description"
// default "", "LogInterval" seconds default 0, "Value" and "Pulse" for the
// Input blocks, "Unit" for the Decimal ones):
//   {"name", "direction": 0 Input / 1 Output, "type": 9 BOOL / 11 DOUBLE /
//    12 STRING, "value": text form of Value (Input blocks), "pulse" and
//    "default" ("BOOL(True)" and "BOOL(False)" with Pulse, else "NONE()";
//    BooleanInput), "unit" (Decimal), "description", "logInterval": ms}
// A STRING value is cut to 128 characters; the interval is LogInterval x 1000
// truncated, 0 when LogInterval is 0 or less.
#pragma once
#include "Libs/uuid.h"
#include "Libs/wString.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "logics/Logic.h"
#include "logics/LogicBlock.h"

#include <cstring>

struct VirtualPoint;
typedef struct json_t json_t;

constexpr uint32_t LOGICS_POINTIO_SCOPE_LINK = 1;
constexpr uint32_t LOGICS_POINTIO_SCOPE_MAX = 5;
constexpr char LOGICS_POINTIO_DEFAULT_NAME[] = "NoName";
constexpr uint32_t LOGICS_POINTIO_INPUT = 0;  // point direction of an Input block
constexpr uint32_t LOGICS_POINTIO_OUTPUT = 1; // point direction of an Output block

// Log tags of the Input blocks (one pointer each, shared by every file).
inline constexpr char LOGICS_BOOLEANINPUT_TAG[] = "BooleanInput";
inline constexpr char LOGICS_DECIMALINPUT_TAG[] = "DecimalInput";
inline constexpr char LOGICS_STRINGINPUT_TAG[] = "StringInput";

// One family of the point IO blocks.
struct Logics_PointIO_Family {
    const char* kind;     // the value kind of its ports
    uint8_t pointType;    // ComValue type of its point
    uint32_t inputType;   // the Input block's type number
    uint32_t outputType;  // the Output block's type number (what a link must name)
    const char* inputTag; // the Input block's log tag and message prefix ("Logics_<tag>: ...")
    const char* kindWord; // in "Linked block is not a %s!"
    uint8_t hasUnit;      // "Unit" is part of the point
    uint8_t hasPulse;     // "Pulse" is part of the Input block's point
    uint8_t logsNoDevice; // the Input block logs "VirtualDevice not initialized!" without a device
};
inline constexpr Logics_PointIO_Family LOGICS_POINTIO_BOOLEAN = {
    LOGIC_KIND_BOOL, COMVALUE_BOOL, 2, 3, LOGICS_BOOLEANINPUT_TAG, "BOOL", 0, 1, 1};
inline constexpr Logics_PointIO_Family LOGICS_POINTIO_DECIMAL = {
    LOGIC_KIND_DEC, COMVALUE_DOUBLE, 4, 5, LOGICS_DECIMALINPUT_TAG, "DEC", 1, 0, 0};
inline constexpr Logics_PointIO_Family LOGICS_POINTIO_STRING = {
    LOGIC_KIND_STRING, COMVALUE_STRING, 6, 7, LOGICS_STRINGINPUT_TAG, "STRING", 0, 0, 0};

// "Scope": 0..5 (absent, of another kind or above 5: 0).
uint32_t Logics_PointIO_Scope(LogicBlock* block);
inline bool Logics_PointIO_Publishes(uint32_t scope) {
    return scope >= 3 && scope <= LOGICS_POINTIO_SCOPE_MAX;
}
// Milliseconds of a LogInterval in seconds: 0 for 0 or less (and NaN),
// saturated at the largest JSON integer.
int64_t Logics_PointIO_LogIntervalMs(double seconds);

// The family of a point IO block type (2..7), or null for another type.
const Logics_PointIO_Family* Logics_PointIO_FamilyOf(uint32_t type);
// The block's point description (see above) from its type and constants, as
// a new object; null for another type or when it cannot be made.
json_t* Logics_PointIO_Describe(LogicBlock* block);
// The point of that description on the application's device: the point, or
// null without a device or when the device refuses it (the block then works
// without a point).
VirtualPoint* Logics_PointIO_CreatePoint(LogicBlock* block);
// Takes the point off the application's device again; the slot is cleared.
void Logics_PointIO_DestroyPoint(LogicBlock* block, VirtualPoint** point);
// What an Input block may take from its point (VirtualPoint_GetValue), the
// block's own value given in *value: 0 a newly received value; 1 the current
// value of a point connected to other points; -1 nothing.
int Logics_PointIO_Read(VirtualPoint* point, ComValue* value);
// VirtualPoint_SetValue (an equal value leaves the point unchanged).
void Logics_PointIO_Write(VirtualPoint* point, const ComValue* value);

// The block object's member "link": the parsed UUID, all zero when absent or
// not a UUID text (a link that then finds no block).
void Logics_PointIO_ReadLink(LogicBlock* block, ::uuid* link);
// Scope 1: finds the linked block once (*linked) and asks it for its
// (kind, "Value") output. The address, or null after one of the failure
// lines, with *stopped set.
void* Logics_PointIO_ResolveLink(LogicBlock* block, const Logics_PointIO_Family* family, const ::uuid* link,
                                 LogicBlock** linked, uint8_t* stopped);

// ---- the families' values ----
// Value: the held value; Com: it as the point's ComValue; Initial: the
// constant "Value" as one; Copy: from a connected source; TakeReceived: a
// value the point received (converted; BooleanInput sets it on the point
// again); TakeCurrent: the point's current value when it has the family's
// type and differs.
struct Logics_PointIO_Bool {
    using Value = uint8_t;
    static constexpr const Logics_PointIO_Family* family = &LOGICS_POINTIO_BOOLEAN;
    static ComValue Com(const uint8_t& value);
    static ComValue Initial(LogicBlock* block);
    static void Copy(LogicBlock*, uint8_t* value, const uint8_t* source) { *value = *source; }
    static void TakeReceived(uint8_t* value, const ComValue& received, VirtualPoint* point);
    static void TakeCurrent(uint8_t* value, const ComValue& current);
};
struct Logics_PointIO_Dec {
    using Value = double;
    static constexpr const Logics_PointIO_Family* family = &LOGICS_POINTIO_DECIMAL;
    static ComValue Com(const double& value);
    static ComValue Initial(LogicBlock* block);
    static void Copy(LogicBlock*, double* value, const double* source) { *value = *source; }
    static void TakeReceived(double* value, const ComValue& received, VirtualPoint* point);
    static void TakeCurrent(double* value, const ComValue& current); // NaN counts as different
};
struct Logics_PointIO_String {
    using Value = wString;
    static constexpr const Logics_PointIO_Family* family = &LOGICS_POINTIO_STRING;
    static constexpr uint32_t CAPACITY = 8;    // first capacity of the held text
    static ComValue Com(const wString& value); // already held to LOGIC_TEXT_MAX
    static ComValue Initial(LogicBlock* block);
    static void Copy(LogicBlock* block, wString* value, const wString* source); // only when the texts differ
    static void TakeReceived(wString* value, const ComValue& received, VirtualPoint* point); // bare text
    static void TakeCurrent(wString* value, const ComValue& current);
};

// ---- the block pattern, shared by the three Input and the three Output types ----
// Input instance fields: block, source (const Value*), value, stopped, scope,
// linked, link, point. Output instance fields: block, input (const Value*),
// value, scope, point.

template <class F, class I> void Logics_PointIO_InputSetUp(I* in, LogicBlock* block) {
    in->scope = Logics_PointIO_Scope(block);
    Logics_PointIO_ReadLink(block, &in->link);
    if (!Logics_PointIO_Publishes(in->scope)) return;
    if (!block->logic || !block->logic->device) {
        if (F::family->logsNoDevice) {
            const char* LOG_TAG = F::family->inputTag;
            LOG_INF("VirtualDevice not initialized!");
        }
        return;
    }
    in->point = Logics_PointIO_CreatePoint(block);
}

// "Output": the block's own value, or with a working Scope-1 link the linked
// Output block's value itself.
template <class F, class I>
bool Logics_PointIO_InputOutput(I* in, const char* kind, const char* name, void** out) {
    if (!in || !kind || !name || strcmp(kind, F::family->kind) != 0 || strcmp(name, "Output") != 0)
        return false;
    void* address = &in->value;
    if (in->scope == LOGICS_POINTIO_SCOPE_LINK && !in->stopped) {
        if (void* linked =
                Logics_PointIO_ResolveLink(in->block, F::family, &in->link, &in->linked, &in->stopped)) {
            in->source = (const typename F::Value*)linked;
            address = linked;
        }
    }
    if (out) *out = address;
    return true;
}

template <class F, class I> void Logics_PointIO_InputWork(I* in) {
    if (in->stopped) return;
    if (in->source) F::Copy(in->block, &in->value, in->source);
    if (!in->point) return;
    ComValue value = F::Com(in->value);
    switch (Logics_PointIO_Read(in->point, &value)) {
    case 0:
        F::TakeReceived(&in->value, value, in->point);
        break;
    case 1:
        F::TakeCurrent(&in->value, value);
        break;
    default:
        break;
    }
}

template <class F, class O> void Logics_PointIO_OutputSetUp(O* out, LogicBlock* block) {
    out->scope = Logics_PointIO_Scope(block);
    block->divider = 0;
    if (Logics_PointIO_Publishes(out->scope))
        out->point = Logics_PointIO_CreatePoint(block);
}

// An unconnected input leaves value and point as they are.
template <class F, class O> void Logics_PointIO_OutputWork(O* out) {
    if (!out->input) return;
    F::Copy(out->block, &out->value, out->input);
    if (!out->point) return;
    ComValue value = F::Com(out->value);
    Logics_PointIO_Write(out->point, &value);
}
