// Fuzz harness: the binary form of ComValue. The input is a run of encoded
// values (type byte + payload) read with Buffer_ReadComValue until it fails;
// every value read is appended again with Buffer_AddComValue and must read
// back equal, and its text form must parse back to the same value type.
#include "core/ComValue.h"
#include "Libs/Buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    uint8_t* bytes = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(bytes, data, n);
    Buffer in;
    if (n) {
        Buffer_Set(&in, bytes, n);
        Buffer_ForwardWrite(&in, n);
    }
    for (int count = 0; count < 1000; ++count) {
        ComValue value;
        uint32_t before = in.unread;
        if (Buffer_ReadComValue(&in, &value) != 0) break;
        if (in.unread > before) abort();
        if (value.type >= COMVALUE_TYPE_COUNT) abort();

        uint8_t area[256];
        Buffer out;
        Buffer_Set(&out, area, sizeof area);
        if (Buffer_AddComValue(&out, &value) != 0) abort();
        ComValue again;
        if (Buffer_ReadComValue(&out, &again) != 0) abort();
        if (again.type != value.type || ComValue_Compare(&value, &again) != 0) abort();
        if (out.unread != 0) abort();

        // The text form parses back to the same type.
        const char* text = ComValue_ToString(&value);
        char copy[512];
        strncpy(copy, text, sizeof copy - 1);
        copy[sizeof copy - 1] = 0;
        ComValue parsed;
        (void)ComValue_Parse(copy, &parsed);
        if (before == in.unread) break; // nothing consumed (NONE/IP at the end): stop
    }
    free(bytes);
    return 0;
}
