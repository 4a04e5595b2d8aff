// Binding of the I/O board blocks to their peripheral records.
#include "logics/Logics_HardwareIO.h"

#include <cfloat>
#include <cmath>

// Brings a block from no record, or a stale one, to an owned record in a single call. A record
// that fails Logics_HardwareIO_Holds is released first, even without a controller, then the
// channel is searched and claimed. The caller's pointers are filled only after the claim succeeds,
// so a refused one leaves *peripheral null for the next attempt.
int Logics_HardwareIO_Lookup(void* owner, const Logics_HardwareIO_Channel* channel, Peripheral** peripheral,
                             void** kind, bool* bound) {
    if (bound) *bound = false;
    if (*peripheral && !Logics_HardwareIO_Holds(*peripheral, channel, owner))
        Logics_HardwareIO_Release(owner, peripheral, kind);
    if (!g_Hardware) return LOGICS_HWIO_NO_CONTROLLER;
    if (*peripheral) {
        *kind = (*peripheral)->kind;
        return LOGICS_HWIO_BOUND;
    }
    if (!channel) return LOGICS_HWIO_NOT_FOUND;
    Peripheral* found = channel->name ? Hardware_SearchPeripheralByName(g_Hardware, channel->name)
                                      : Hardware_SearchPeripheral(g_Hardware, channel->type, channel->id,
                                                                  channel->direction);
    if (!found) return LOGICS_HWIO_NOT_FOUND;
    if (Peripheral_TakeOwnership(found, nullptr, owner) < 0) return LOGICS_HWIO_OWNED;
    *peripheral = found;
    *kind = found->kind;
    if (bound) *bound = true;
    return LOGICS_HWIO_BOUND;
}

void Logics_HardwareIO_Release(void* owner, Peripheral** peripheral, void** kind) {
    // Another owner may hold it now (the block was unbound behind its back):
    // the release then changes nothing of theirs.
    if (*peripheral) Peripheral_ReleaseOwnership(*peripheral, nullptr, owner);
    *peripheral = nullptr;
    *kind = nullptr;
}

float Logics_HardwareIO_ToFloat(double value) {
    // Tested first because fmin and fmax drop a NaN operand, which would turn NaN into FLT_MAX.
    if (std::isnan(value)) return NAN;
    // 1e300 and infinity both become FLT_MAX.
    return (float)std::fmax(-(double)FLT_MAX, std::fmin((double)FLT_MAX, value));
}
