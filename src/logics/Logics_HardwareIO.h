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

#include <cstdint>

struct Peripheral;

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

// The binding step of a pass. channel null: the block's settings name no
// channel (answers NOT_FOUND once a controller exists). On BOUND, *peripheral
// is the owned record and *kind its kind record (null when it has none);
// *bound (when given) is true on the pass that took it.
int Logics_HardwareIO_Bind(void* owner, const Logics_HardwareIO_Channel* channel, Peripheral** peripheral,
                           void** kind, bool* bound = nullptr);
// Gives the ownership back (a detached record is freed by it); both pointers
// become null. Nothing happens while none is held.
void Logics_HardwareIO_Release(void* owner, Peripheral** peripheral, void** kind);
// The value the logic writes, through Peripheral_SetValue (an unchanged value
// is not taken). `scratch` is the block's own value record, rewritten here.
// A double in single precision, held to the float range (NaN stays NaN):
// a double beyond it has no float value.
float Logics_HardwareIO_ToFloat(double value);
void Logics_HardwareIO_WriteBool(Peripheral* peripheral, ComValue* scratch, bool on);
void Logics_HardwareIO_WriteFloat(Peripheral* peripheral, ComValue* scratch, double value);
