// Fuzz harness: JSON message bodies. The input is a message body with JSON
// content: a first byte other than 0 makes it the plain form (text up to its
// NUL or the body's end), 0 the compressed form (declared length, zlib
// stream). A body that reads is encoded again with ComMessage_SetJSON and
// must read back; the read cursor must be left where it was.
#include "core/ComMessage.h"
#include "Libs/jansson.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    uint8_t* bytes = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(bytes, data, n);

    static ComMessage message, again; // large records: kept off the stack
    ComMessage_Clear(&message);
    message.content = ComMessage_Content_JSON;
    if (n) {
        Buffer_Set(&message.body, bytes, n);
        Buffer_ForwardWrite(&message.body, n);
    }
    json_t* json = ComMessage_ReadJSON(&message);
    if (message.body.unread != n) abort();
    if (json) {
        if (ComMessage_Initialize(&again, ComMessage_Type_Request, -1) != 0) abort();
        if (ComMessage_SetJSON(&again, json) == 0) {
            json_t* back = ComMessage_ReadJSON(&again);
            if (!back) abort();
            if (!jansson_equal(json, back)) abort();
            jansson_decref(back);
        }
        ComMessage_Dispose(&again);
        jansson_decref(json);
    }
    free(bytes);
    return 0;
}
