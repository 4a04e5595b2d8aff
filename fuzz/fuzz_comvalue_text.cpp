// Fuzz harness: the text form of ComValue. The input is a TYPE(value) text
// (not terminated: a terminated copy is parsed). A text that parses is
// printed with ComValue_ToString and parsed again: it must give a value of
// the same type, and printing that must give the same text.
#include "core/ComValue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    char* text = static_cast<char*>(malloc(size + 1));
    if (size) memcpy(text, data, size);
    text[size] = 0;

    ComValue value;
    int rc = ComValue_Parse(text, &value);
    if (rc > static_cast<int>(size)) abort();
    if (rc > 0) {
        if (value.type >= COMVALUE_TYPE_COUNT || value.length > COMVALUE_CONTENT_SIZE) abort();
        char first[600];
        strncpy(first, ComValue_ToString(&value), sizeof first - 1);
        first[sizeof first - 1] = 0;
        ComValue again;
        if (ComValue_Parse(first, &again) <= 0) abort();
        if (again.type != value.type) abort();
        if (strcmp(first, ComValue_ToString(&again)) != 0) abort();
        (void)ComValue_ToString_ex(&value);
        (void)ComValue_ToDouble(&value);
        (void)ComValue_ToInt64(&value);
        (void)ComValue_ToUInt32(&value);
    }
    free(text);
    return 0;
}
