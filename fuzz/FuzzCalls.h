// Inputs of the harnesses over a sub-session's JSON calls: the method name up
// to the first line break, then the call's parameters as JSON (any JSON
// value; none without a line break or when it does not parse), and the
// message such a call arrives in, decrypted and from an authenticated sender.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/jansson.h"
#include "core/ComMessage.h"

namespace fuzzcalls {

constexpr size_t METHOD_MAX = 64; // longer names are not tried

// False for an input that names no usable method.
inline bool Split(const uint8_t* data, size_t size, std::string* method, json_t** params) {
    if (!data || size == 0) return false;
    const char* text = (const char*)data;
    const char* newline = (const char*)memchr(text, '\n', size);
    size_t methodLength = newline ? (size_t)(newline - text) : size;
    if (methodLength > METHOD_MAX) return false;
    method->assign(text, methodLength);
    if (method->find('\0') != std::string::npos) return false;
    *params = newline ? jansson_loadb(newline + 1, size - methodLength - 1, JSON_DECODE_ANY, nullptr) : nullptr;
    return true;
}

// The call's message (the caller disposes it); false when the method is refused.
inline bool Message(ComMessage* message, const std::string& method) {
    ComMessage_Initialize(message, ComMessage_Type_Request, 0);
    if (ComMessage_SetMethodString(message, method.c_str()) != 0) return false;
    message->cryptography.AES_Decrypted = 1;
    message->cryptography.Authenticated = 1;
    return true;
}

// A handler's reply must serialise; it is released here.
inline void CheckReply(json_t* reply) {
    if (!reply) return;
    char* dumped = jansson_dumps(reply, JSON_COMPACT | JSON_ENCODE_ANY);
    if (!dumped) abort();
    jansson_free_text(dumped);
    jansson_decref(reply);
}

// One input as a call on `handler` with `context`: false when it names no
// usable method; else *code is the handler's result and its reply has been
// checked and released.
inline bool Call(ComMessage_JSONHandler_t handler, void* context, const uint8_t* data, size_t size, int* code) {
    std::string method;
    json_t* params = nullptr;
    if (!Split(data, size, &method, &params)) return false;
    ComMessage m;
    bool made = Message(&m, method);
    if (made) {
        json_t* reply = nullptr;
        *code = handler(context, &m, params, &reply, nullptr);
        CheckReply(reply);
    }
    ComMessage_Dispose(&m);
    jansson_decref(params);
    return made;
}

} // namespace fuzzcalls
