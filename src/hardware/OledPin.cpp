// OledPin: the PIN dial's input state. The OLED service creates it anew each
// time PIN entry starts and feeds it knob, button and render-tick calls.
#include "hardware/OledPin.h"

#include "hardware/OledNav.h"

// Turns knob steps and button times into up to four stored numbers. Down starts a press, ticks
// fire the two hold stages, and up stores the dial only if no stage fired. Once the status leaves
// entering, these handlers change nothing more.
void OledPin_Initialize(OledPin* pin) {
    if (pin) *pin = OledPin{};
}

void OledPin_OnRotary(OledPin* pin, int32_t delta) {
    if (!pin || pin->status != OLEDPIN_ENTERING) return;
    // The 64-bit sum cannot overflow, and % keeps the sign: dial 2 with delta -5 gives -3, then
    // 97.
    int32_t value = (int32_t)(((int64_t)pin->dial + delta) % 100);
    pin->dial = value < 0 ? value + 100 : value;
    pin->dirty = true;
}

void OledPin_OnButtonDown(OledPin* pin, uint64_t now) {
    if (!pin || pin->status != OLEDPIN_ENTERING) return;
    pin->buttonDownTime = now;
    pin->held = true;
    pin->holdPhase = 0;
}

void OledPin_OnButtonTick(OledPin* pin, uint64_t now) {
    if (!pin || pin->status != OLEDPIN_ENTERING || !pin->held) return;
    uint64_t held = now > pin->buttonDownTime ? now - pin->buttonDownTime : 0;
    // Testing the longer hold first lets a late tick cancel at once, without reopening a field on
    // the way.
    if (pin->holdPhase <= 1 && held >= OLEDNAV_HOME_MS) {
        pin->status = OLEDPIN_CANCELLED;
        pin->holdPhase = 2;
        pin->dirty = true;
    } else if (pin->holdPhase == 0 && held >= OLEDNAV_BACK_MS) {
        // The old number stays in its slot until the next short press overwrites it.
        if (pin->enteredCount > 0) --pin->enteredCount;
        pin->holdPhase = 1;
        pin->dirty = true;
    }
}

void OledPin_OnButtonUp(OledPin* pin, uint64_t) {
    if (!pin || pin->status != OLEDPIN_ENTERING || !pin->held) return;
    int32_t phase = pin->holdPhase;
    pin->buttonDownTime = 0;
    pin->held = false;
    pin->holdPhase = 0;
    if (phase == 0 && pin->enteredCount < OLEDPIN_FIELDS) {
        pin->entered[pin->enteredCount++] = pin->dial;
        if (pin->enteredCount == OLEDPIN_FIELDS) pin->status = OLEDPIN_COMPLETE;
    }
    pin->dirty = true;
}

int OledPin_Status(const OledPin* pin) {
    return pin ? pin->status : OLEDPIN_CANCELLED;
}
