// PeripheralKinds: the type-dependent part of a board peripheral's settings
// (its kind state) reached through seven tables of 11 slots indexed by the
// peripheral type. Slots are filled for DigitalInput (2), DigitalOutput (3),
// AnalogInput (5), AnalogOutput (6), RGB (9) and RTC (10); callers skip empty
// slots. Each kind lives in its own module (DigitalInput, DigitalOutput,
// AnalogInput, AnalogOutput, RGB, RTC).
#pragma once
#include <cstdint>
#include <new>

struct Peripheral;
struct Buffer;
typedef struct json_t json_t;

enum Peripheral_Type : uint8_t {
    PERIPHERAL_TYPE_NONE = 0,
    PERIPHERAL_TYPE_DATA = 1,
    PERIPHERAL_TYPE_DIGITAL_INPUT = 2,
    PERIPHERAL_TYPE_DIGITAL_OUTPUT = 3,
    PERIPHERAL_TYPE_DIGITAL_INTERNAL = 4,
    PERIPHERAL_TYPE_ANALOG_INPUT = 5,
    PERIPHERAL_TYPE_ANALOG_OUTPUT = 6,
    PERIPHERAL_TYPE_ANALOG_INTERNAL = 7,
    PERIPHERAL_TYPE_SERIAL = 8,
    PERIPHERAL_TYPE_RGB = 9,
    PERIPHERAL_TYPE_RTC = 10,
    PERIPHERAL_TYPE_COUNT = 11,
};

// Init: (peripheral, &state) 0; -1 no memory; -2 set-up failed.
typedef int (*Peripheral_InitFunction)(Peripheral* peripheral, void** state);
// Read: the binary kind record at the buffer's read cursor: 0 or negative.
typedef int (*Peripheral_ReadFunction)(void* state, Buffer* buffer);
// Write: appends the binary kind record: 0; -1 it did not fit.
typedef int (*Peripheral_WriteFunction)(void* state, Buffer* buffer);
typedef int (*Peripheral_WorkFunction)(void* state, uint64_t now); // 0
typedef void (*Peripheral_DisposeFunction)(void** state);          // frees, nulls the pointer
typedef json_t* (*Peripheral_ToJSONFunction)(void* state);         // new object
// FromJSON: appends the binary kind record the JSON describes: 0; -1 it did not fit.
typedef int (*Peripheral_FromJSONFunction)(json_t* settings, Buffer* buffer);

extern const Peripheral_InitFunction Peripheral_Functions_Init[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_ReadFunction Peripheral_Functions_Read[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_WriteFunction Peripheral_Functions_Write[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_WorkFunction Peripheral_Functions_Work[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_DisposeFunction Peripheral_Functions_Dispose[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_ToJSONFunction Peripheral_Functions_ToJSON[PERIPHERAL_TYPE_COUNT];
extern const Peripheral_FromJSONFunction Peripheral_Functions_FromJSON[PERIPHERAL_TYPE_COUNT];

// The member's integer value; 0 when absent or not an integer.
int64_t Peripheral_JSON_GetInt(json_t* object, const char* key);
// true for JSON true, false for JSON false, else true for a non-zero integer.
bool Peripheral_JSON_GetBool(json_t* object, const char* key);
// The integer member clamped into [low, high]; 0 when absent or not an integer.
uint32_t Peripheral_JSON_GetUInt(json_t* object, const char* key, uint32_t low, uint32_t high);
// An integer or real member as a number, else def (object may be null).
double Peripheral_JSON_GetNumber(json_t* object, const char* key, double def);

// A float for a JSON real: non-finite values (which JSON cannot carry) as 0.
double Peripheral_JSONReal(float value);

// A JSON string of a stored text; bytes that are not UTF-8 become '?'.
json_t* Peripheral_JSONString(const char* text);

// A text field of a kind record: at most capacity-1 characters kept; the rest
// of the text and its NUL are consumed (without a NUL, everything left).
void Peripheral_ReadText(Buffer* buffer, char* out, uint32_t capacity);

// For the kind modules: allocates a kind record, runs its initialiser and,
// when that fails, logs "Hardware: <allocator>: <code>" and frees it.
// 0 and the record in *out; -1 no memory; -2 the initialiser failed.
int Peripheral_KindAllocate(uint32_t size, void** out);
void Peripheral_KindFree(void* record);
void Peripheral_KindLogInitFailure(const char* allocator, int code);
template <typename T> int Peripheral_KindInitializePtr(Peripheral* peripheral, T** out, int (*init)(T*, Peripheral*),
                                                       const char* allocator) {
    void* block = nullptr;
    if (Peripheral_KindAllocate(sizeof(T), &block) != 0) return -1;
    T* record = new (block) T{};
    int r = init(record, peripheral);
    if (r != 0) {
        Peripheral_KindLogInitFailure(allocator, r);
        Peripheral_KindFree(record);
        return -2;
    }
    *out = record;
    return 0;
}
template <typename T> void Peripheral_KindDisposePtr(T** state) {
    if (!state || !*state) return;
    (*state)->~T();
    Peripheral_KindFree(*state);
    *state = nullptr;
}
