// OledPin: the front panel's four-field PIN dial. The knob turns a number
// 00..99, a short press stores it in the next field; held 600 ms the last
// stored field is reopened, held 2000 ms the entry is cancelled. Once
// complete or cancelled the record only answers OledPin_Status until it is
// initialised again. Every operation does nothing for a null record.
#pragma once
#include <cstdint>

constexpr int OLEDPIN_FIELDS = 4;

enum : int { OLEDPIN_ENTERING = 0, OLEDPIN_COMPLETE = 1, OLEDPIN_CANCELLED = 2 };

struct OledPin {
    int32_t dial = 0; // 0..99
    int32_t entered[OLEDPIN_FIELDS] = {};
    int32_t enteredCount = 0;
    int32_t status = OLEDPIN_ENTERING;
    uint64_t buttonDownTime = 0; // when the press began
    bool held = false;           // a press is in progress (a clock may read 0)
    int32_t holdPhase = 0;       // 0 nothing fired, 1 a field reopened, 2 cancelled
    bool dirty = true;
};

void OledPin_Initialize(OledPin* pin);
void OledPin_OnRotary(OledPin* pin, int32_t delta);
void OledPin_OnButtonDown(OledPin* pin, uint64_t now);
void OledPin_OnButtonTick(OledPin* pin, uint64_t now);
void OledPin_OnButtonUp(OledPin* pin, uint64_t now);
int OledPin_Status(const OledPin* pin); // OLEDPIN_CANCELLED for a null record
