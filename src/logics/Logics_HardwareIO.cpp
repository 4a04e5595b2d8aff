// Binding of the I/O board blocks to their peripheral records.
#include "logics/Logics_HardwareIO.h"

#include "hardware/Hardware.h"
#include "hardware/Peripheral.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// The record is still the channel the block looked for: the controller holds
// it and the board has not turned it into another channel.
static bool StillMatches(const Peripheral* p, const Logics_HardwareIO_Channel* channel) {
    if (p->detached || !channel) return false;
    if (channel->name) return strcmp(p->name, channel->name) == 0;
    return p->type == channel->type && p->id == channel->id && p->direction == channel->direction;
}

int Logics_HardwareIO_Bind(void* owner, const Logics_HardwareIO_Channel* channel, Peripheral** peripheral,
                           void** kind, bool* bound) {
    if (bound) *bound = false;
    if (*peripheral && !StillMatches(*peripheral, channel)) Logics_HardwareIO_Release(owner, peripheral, kind);
    if (!g_Hardware) return LOGICS_HWIO_NO_CONTROLLER;
    if (*peripheral) {
        // The kind record is replaced only when the type changes, which unbinds
        // above; reading it from the record keeps the two in step regardless.
        *kind = (*peripheral)->kind;
        return LOGICS_HWIO_BOUND;
    }
    if (!channel) return LOGICS_HWIO_NOT_FOUND;
    Peripheral* found = channel->name ? Hardware_SearchPeripheralByName(g_Hardware, channel->name)
                                      : Hardware_SearchPeripheral(g_Hardware, channel->type, channel->id,
                                                                  channel->direction);
    if (!found) return LOGICS_HWIO_NOT_FOUND;
    void* taken = nullptr;
    int rc = Peripheral_TakeOwnership(found, &taken, owner);
    if (rc < 0) return LOGICS_HWIO_OWNED;
    *peripheral = found;
    *kind = found->kind;
    if (bound) *bound = true;
    return LOGICS_HWIO_BOUND;
}

void Logics_HardwareIO_Release(void* owner, Peripheral** peripheral, void** kind) {
    if (*peripheral) Peripheral_ReleaseOwnership(*peripheral, kind, owner);
    *peripheral = nullptr;
    *kind = nullptr;
}

float Logics_HardwareIO_ToFloat(double value) {
    if (std::isnan(value)) return NAN;
    return (float)std::fmax(-(double)FLT_MAX, std::fmin((double)FLT_MAX, value));
}

void Logics_HardwareIO_WriteBool(Peripheral* peripheral, ComValue* scratch, bool on) {
    scratch->type = COMVALUE_BOOL;
    scratch->length = 1;
    scratch->content[0] = on ? 1 : 0;
    Peripheral_SetValue(peripheral, scratch);
}

void Logics_HardwareIO_WriteFloat(Peripheral* peripheral, ComValue* scratch, double value) {
    float number = Logics_HardwareIO_ToFloat(value);
    scratch->type = COMVALUE_FLOAT;
    scratch->length = sizeof(float);
    memcpy(scratch->content, &number, sizeof number);
    Peripheral_SetValue(peripheral, scratch);
}
