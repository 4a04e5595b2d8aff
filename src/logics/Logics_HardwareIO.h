// Logics_HardwareIO: what the blocks that reach the I/O board (DigitalInput,
// AnalogInput, DigitalOutput, AnalogOutput, RGB, InternalDigtalOutput) share:
// finding their channel in the controller's peripheral list, holding its
// write ownership for the life of the block, and letting go of it.
//
// A block binds on the first pass that finds its channel and keeps the record
// while it stays the channel it looked for. A record the controller let go of
// (the board's catalogue shrank, the controller was disposed, see
// Peripheral.h) or one the board turned into another kind of channel is
// released at the start of the next pass, before anything of it is read, and
// the channel is looked up again in the same pass. The pointer to the record
// is never used after its release.
#pragma once
#include "core/ComValue.h"
#include "hardware/Hardware.h"
#include "hardware/Peripheral.h"

#include <cstdint>
#include <cstring>

// The channel a block looks for: by name when `name` is set, else by type,
// id and direction.
struct Logics_HardwareIO_Channel {
    uint8_t type = 0;
    uint8_t id = 0;
    uint8_t direction = 0;
    const char* name = nullptr;
};

// What a pass found.
enum Logics_HardwareIO_Result : int {
    LOGICS_HWIO_BOUND = 0,         // the block owns the record (just taken or held)
    LOGICS_HWIO_NO_CONTROLLER = 1, // no g_Hardware
    LOGICS_HWIO_NOT_FOUND = 2,     // no such channel (or none to look for)
    LOGICS_HWIO_OWNED = 3,         // another owner holds it; looked up again next pass
};

// The record is still the channel the block looked for: the controller holds
// it, the block owns it and the board has not turned it into another channel.
inline bool Logics_HardwareIO_Holds(const Peripheral* p, const Logics_HardwareIO_Channel* channel, const void* owner) {
    if (p->detached || p->owner != owner || !channel) return false;
    if (channel->name) return strcmp(p->name, channel->name) == 0;
    return p->type == channel->type && p->id == channel->id && p->direction == channel->direction;
}

// The binding step of a pass when the block is not simply holding its record:
// a stale record released, the channel looked up and taken.
int Logics_HardwareIO_Lookup(void* owner, const Logics_HardwareIO_Channel* channel, Peripheral** peripheral,
                             void** kind, bool* bound);

// The binding step of a pass. channel null: the block's settings name no
// channel (answers NOT_FOUND once a controller exists). On BOUND, *peripheral
// is the owned record and *kind its kind record (null when it has none);
// *bound (when given) is true on the pass that took it.
inline int Logics_HardwareIO_Bind(void* owner, const Logics_HardwareIO_Channel* channel, Peripheral** peripheral,
                                  void** kind, bool* bound = nullptr) {
    Peripheral* p = *peripheral;
    if (p && g_Hardware && Logics_HardwareIO_Holds(p, channel, owner)) {
        // The kind record is replaced only when the type changes, which
        // unbinds; reading it from the record keeps the two in step regardless.
        *kind = p->kind;
        if (bound) *bound = false;
        return LOGICS_HWIO_BOUND;
    }
    return Logics_HardwareIO_Lookup(owner, channel, peripheral, kind, bound);
}

// Gives the ownership back (a detached record is freed by it); both pointers
// become null. Nothing happens while none is held.
void Logics_HardwareIO_Release(void* owner, Peripheral** peripheral, void** kind);

// A double in single precision, held to the float range (NaN stays NaN):
// a double beyond it has no float value.
float Logics_HardwareIO_ToFloat(double value);

// The value the logic writes, through Peripheral_SetValue, which takes only a
// changed value; a value the record holds already is not handed over at all
// (what Peripheral_SetValue would answer "equal" to). `scratch` is the block's
// own value record.
inline void Logics_HardwareIO_WriteBool(Peripheral* peripheral, ComValue* scratch, bool on) {
    uint8_t byte = on ? 1 : 0;
    if (peripheral->value.type == COMVALUE_BOOL && peripheral->value.content[0] == byte && !peripheral->detached)
        return;
    scratch->type = COMVALUE_BOOL;
    scratch->length = 1;
    scratch->content[0] = byte;
    Peripheral_SetValue(peripheral, scratch);
}
inline void Logics_HardwareIO_WriteFloat(Peripheral* peripheral, ComValue* scratch, double value) {
    float number = Logics_HardwareIO_ToFloat(value);
    if (peripheral->value.type == COMVALUE_FLOAT && memcmp(peripheral->value.content, &number, sizeof number) == 0 &&
        !peripheral->detached)
        return;
    scratch->type = COMVALUE_FLOAT;
    scratch->length = sizeof(float);
    memcpy(scratch->content, &number, sizeof number);
    Peripheral_SetValue(peripheral, scratch);
}
// `scratch` holds the BUFFER to write.
inline void Logics_HardwareIO_WriteBuffer(Peripheral* peripheral, const ComValue* scratch) {
    const ComValue& held = peripheral->value;
    if (held.type == COMVALUE_BUFFER && held.length == scratch->length &&
        memcmp(held.content, scratch->content, scratch->length) == 0 && !peripheral->detached)
        return;
    Peripheral_SetValue(peripheral, scratch);
}
