// Fuzz harness: the binary kind records of the peripherals. Byte 0 picks the
// kind (digital input, digital output, analog input, analog output, RGB,
// RTC); the rest is the record. A record that reads is written again, and the
// written form must read and write back to the same bytes, also through the
// kind's JSON form where it carries everything.
#include "hardware/PeripheralKinds.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t s_Types[] = {2, 3, 5, 6, 9, 10};

std::vector<uint8_t> Write(uint8_t type, void* state) {
    Buffer b;
    if (Buffer_Allocate(&b, 16, 1) != 0) abort();
    if (Peripheral_Functions_Write[type](state, &b) != 0) abort();
    std::vector<uint8_t> out(b.data, b.data + b.length);
    Buffer_Free(&b);
    return out;
}

int Read(uint8_t type, void* state, const uint8_t* data, size_t size) {
    Buffer b;
    static uint8_t none;
    Buffer_Set(&b, size ? (void*)data : &none, size ? (uint32_t)size : 1);
    b.length = (uint32_t)size;
    b.unread = (uint32_t)size;
    b.writePtr = b.data + size;
    return Peripheral_Functions_Read[type](state, &b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t type = s_Types[data[0] % sizeof s_Types];
    void* state = nullptr;
    void* again = nullptr;
    if (Peripheral_Functions_Init[type](nullptr, &state) != 0) abort();
    if (Peripheral_Functions_Init[type](nullptr, &again) != 0) abort();
    if (Read(type, state, data + 1, size - 1) == 0) {
        std::vector<uint8_t> first = Write(type, state);
        if (Read(type, again, first.data(), first.size()) != 0) abort();
        if (Write(type, again) != first) abort();
        json_t* json = Peripheral_Functions_ToJSON[type](state);
        if (!json) abort();
        Buffer b;
        Buffer_Allocate(&b, 16, 1);
        if (Peripheral_Functions_FromJSON[type](json, &b) != 0) abort();
        // Digital, RGB and RTC records say everything in their JSON (for
        // digital ones: the inversion bit alone among the flags, times up to
        // 2^63 - 1 ms as JSON integers are signed).
        bool whole = type == 9 || type == 10 ||
                     ((type == 2 || type == 3) && first.size() == 34 && first[1] <= 1 && first[2] < 0x80 && first[10] < 0x80 &&
                      first[18] < 0x80 && first[26] < 0x80);
        if (whole &&
            (b.length != first.size() || memcmp(b.data, first.data(), b.length) != 0))
            abort();
        Buffer_Free(&b);
        jansson_decref(json);
    }
    Peripheral_Functions_Dispose[type](&state);
    Peripheral_Functions_Dispose[type](&again);
    return 0;
}
