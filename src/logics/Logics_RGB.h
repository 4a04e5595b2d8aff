// RGB (type 105): the front panel's colour LEDs, the peripheral named
// "INT/Logo" (channel 0) or "INT/Knob" (channel 1); any other channel binds
// nothing. Each pass hands the board a 16-byte BUFFER: effect, speed in ms
// (u16 big-endian, speed held to 0..60 s), brightness as 0..255 (held to
// 0..100 %), then red, green and blue of LEDs 1 to 4 from "#RRGGBB" texts;
// all zeros while "Activate" is false. Connected "Effect", "Speed" and
// "Brightness" inputs replace the constants for the rest of the block's life.
// The block has no outputs and shows no failure.
#pragma once
#include "Libs/wString.h"
#include "core/ComValue.h"
#include "logics/LogicBlock.h"

struct Peripheral;

constexpr uint32_t LOGICS_RGB_LEDS = 4;
constexpr uint32_t LOGICS_RGB_BYTES = 16;
constexpr double LOGICS_RGB_SPEED_MAX = 60.0;       // s
constexpr double LOGICS_RGB_BRIGHTNESS_MAX = 100.0; // %
constexpr char LOGICS_RGB_LOGO_NAME[] = "INT/Logo";
constexpr char LOGICS_RGB_KNOB_NAME[] = "INT/Knob";

struct Logics_RGB {
    LogicBlock* block = nullptr;
    const uint8_t* activate = nullptr;   // "Activate" (BOOL): unconnected counts as true
    const double* effectIn = nullptr;    // "Effect" (DEC)
    const double* speedIn = nullptr;     // "Speed" (DEC), s
    const double* brightnessIn = nullptr; // "Brightness" (DEC), %
    const wString* colorIn[LOGICS_RGB_LEDS] = {}; // "Color_LED1".."Color_LED4" (STRING)
    uint32_t channel = 0;                // constant "Channel"
    uint32_t effect = 1;                 // constant "Effect"
    double speed = 1.0;                  // constant "Speed", s
    double brightness = 100.0;           // constant "Brightness", %
    wString color[LOGICS_RGB_LEDS] = {}; // constants "Color_LED1".."Color_LED4"
    Peripheral* peripheral = nullptr;    // owned record, null until bound
    void* kindState = nullptr;           // its kind record
    ComValue written;                    // scratch of the value handed to the record
};

int Logics_RGB_Initialize(LogicBlock* block, void** instance); // 0, -1 no memory
bool Logics_RGB_GetOutputPtr(void* instance, const char* kind, const char* name, void** out);
bool Logics_RGB_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot);
void Logics_RGB_Work(void* instance, int32_t tick, double now);
void Logics_RGB_Dispose(void* instance);
// Red, green and blue of one LED into destination[0..2] from the input's text
// when connected, else the constant's: a text of more than 6 characters that
// begins with '#' gives its next six characters as three hex pairs, a pair
// that is not hex gives 0; any other text gives 0, 0, 0. 3.
int Logics_RGB_SetColor(uint8_t* destination, const wString* input, const wString* constant);
