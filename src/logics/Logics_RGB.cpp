// RGB: binding by name, the 16-byte buffer built and handed over each pass.
#include "logics/Logics_RGB.h"

#include "Libs/Memory.h"
#include "Libs/hex.h"
#include "hardware/Peripheral.h"
#include "logics/Logics_HardwareIO.h"

#include <cstring>

// Builds a fixed 16-byte light command from constants and inputs and sends it to one of two named
// peripherals. Work binds the peripheral first and leaves the pass early until that succeeds, then
// merges the inputs into the settings, limits them and fills the buffer. Colours stay as text
// until Logics_RGB_SetColor turns them into bytes. Dispose releases the peripheral before the
// strings and the instance.
static const char* const g_ColorNames[LOGICS_RGB_LEDS] = {"Color_LED1", "Color_LED2", "Color_LED3", "Color_LED4"};

// Each colour port addresses one pointer in the colorIn array. The order must match g_ColorNames,
// because Work pairs colorIn[i] with color[i] for the same LED.
static const LogicBlock_Port g_Inputs[] = {
    {LOGIC_KIND_BOOL, "Activate", offsetof(Logics_RGB, activate)},
    {LOGIC_KIND_DEC, "Effect", offsetof(Logics_RGB, effectIn)},
    {LOGIC_KIND_DEC, "Speed", offsetof(Logics_RGB, speedIn)},
    {LOGIC_KIND_DEC, "Brightness", offsetof(Logics_RGB, brightnessIn)},
    {LOGIC_KIND_STRING, "Color_LED1", offsetof(Logics_RGB, colorIn) + 0 * sizeof(const wString*)},
    {LOGIC_KIND_STRING, "Color_LED2", offsetof(Logics_RGB, colorIn) + 1 * sizeof(const wString*)},
    {LOGIC_KIND_STRING, "Color_LED3", offsetof(Logics_RGB, colorIn) + 2 * sizeof(const wString*)},
    {LOGIC_KIND_STRING, "Color_LED4", offsetof(Logics_RGB, colorIn) + 3 * sizeof(const wString*)},
};

// The Channel constant is the index into this table, so the row order matters, and the bound of 2
// in Work has to follow the number of rows.
static const Logics_HardwareIO_Channel g_Channels[] = {
    {0, 0, 0, LOGICS_RGB_LOGO_NAME},
    {0, 0, 0, LOGICS_RGB_KNOB_NAME},
};

int Logics_RGB_Initialize(LogicBlock* block, void** instance) {
    Logics_RGB* s = LogicBlock_NewInstance<Logics_RGB>(block, Logics_RGB_GetOutputPtr, Logics_RGB_GetInputPtr,
                                                       Logics_RGB_Work, Logics_RGB_Dispose);
    if (!s) return -1;
    LogicBlock_GetConstant_ENUM(block, "Channel", &s->channel);
    LogicBlock_GetConstant_ENUM(block, "Effect", &s->effect);
    LogicBlock_GetConstant_WLDEC(block, "Speed", &s->speed);
    LogicBlock_GetConstant_WLDEC(block, "Brightness", &s->brightness);
    for (uint32_t i = 0; i < LOGICS_RGB_LEDS; i++) {
        const char* text = "";
        LogicBlock_GetConstant_STRING(block, g_ColorNames[i], &text);
        if (wString_Initialize(&s->color[i], 8) != 0 || wString_Set(&s->color[i], text) != 0) {
            // Dispose goes over all four strings, including those the loop has not reached, which
            // still have their initial value from the struct.
            Logics_RGB_Dispose(s);
            return -1;
        }
    }
    if (instance) *instance = s;
    return 0;
}

bool Logics_RGB_GetOutputPtr(void*, const char*, const char*, void**) {
    return false;
}

bool Logics_RGB_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    return LogicBlock_Input(g_Inputs, instance, kind, name, slot);
}

int Logics_RGB_SetColor(uint8_t* destination, const wString* input, const wString* constant) {
    // A connected input wins even if its text is empty or malformed: the LED then goes dark and
    // does not fall back to the constant.
    const wString* source = input ? input : constant;
    const char* text = source && source->buffer ? source->buffer : "";
    memset(destination, 0, 3);
    if (strlen(text) > 6 && text[0] == '#') {
        // Exactly the six characters after '#', one pair per byte.
        for (int i = 0; i < 3; i++) {
            uint8_t byte = 0;
            // "#FF8000" gives 255, 128, 0, and "#FFZZ10" gives 255, 0, 16, since a bad pair leaves
            // its cleared byte alone. "#12345" has only six characters and never gets here.
            if (hex_parse(text + 1 + 2 * i, 2, &byte, 1) == 1) destination[i] = byte;
        }
    }
    return 3;
}

static double Clamp(double value, double high) {
    if (value < 0) return 0;
    if (value > high) return high;
    return value; // NaN too: the integer conversion makes it 0
}

void Logics_RGB_Work(void* instance, int32_t, double) {
    Logics_RGB* s = (Logics_RGB*)instance;
    const Logics_HardwareIO_Channel* channel = s->channel < 2 ? &g_Channels[s->channel] : nullptr;
    // Binding is tried on each pass, so a peripheral that turns up later is still picked up. Until
    // then the inputs are not copied into the settings either.
    if (Logics_HardwareIO_Bind(s, channel, &s->peripheral, &s->kindState) != LOGICS_HWIO_BOUND) return;
    bool active = !s->activate || *s->activate == 1;
    if (s->effectIn) LogicBlock_ToInteger(*s->effectIn, &s->effect);
    if (s->speedIn) s->speed = *s->speedIn;
    if (s->brightnessIn) s->brightness = *s->brightnessIn;
    // Limiting after the inputs are merged covers constants and inputs alike.
    s->speed = Clamp(s->speed, LOGICS_RGB_SPEED_MAX);
    s->brightness = Clamp(s->brightness, LOGICS_RGB_BRIGHTNESS_MAX);
    ComValue* v = &s->written;
    v->type = COMVALUE_BUFFER;
    v->length = LOGICS_RGB_BYTES;
    uint8_t* bytes = v->content;
    // The buffer is cleared and sent even when inactive, which is how switching Activate off
    // darkens the LEDs.
    memset(bytes, 0, LOGICS_RGB_BYTES);
    if (active) {
        uint16_t ms = 0;
        uint8_t level = 0;
        // The 60 s limit makes at most 60000 ms, which fits the 16-bit field; 1.5 s becomes 1500.
        LogicBlock_ToInteger(s->speed * 1000.0, &ms);
        // Scales percent to a byte: 100 gives 255, and 50 gives 127.5, cut to 127.
        LogicBlock_ToInteger(s->brightness / 100.0 * 255.0, &level);
        // Only the low byte of the effect is sent, so 257 goes out as 1.
        bytes[0] = (uint8_t)(s->effect & 0xFF);
        Memory_WriteUInt16(bytes + 1, ms);
        bytes[3] = level;
        // The colours start after one effect byte, two speed bytes and one level byte. LED 4 takes
        // bytes 13 to 15, which fills the buffer exactly.
        for (uint32_t i = 0; i < LOGICS_RGB_LEDS; i++)
            Logics_RGB_SetColor(bytes + 4 + 3 * i, s->colorIn[i], &s->color[i]);
    }
    Logics_HardwareIO_WriteBuffer(s->peripheral, v);
}

void Logics_RGB_Dispose(void* instance) {
    Logics_RGB* s = (Logics_RGB*)instance;
    if (!s) return;
    // Takes the instance and pointers to its fields, so it has to run before the instance is
    // freed.
    Logics_HardwareIO_Release(s, &s->peripheral, &s->kindState);
    for (wString& text : s->color)
        wString_Dispose(&text);
    LogicBlock_FreeInstance(s);
}
