// The layer above the network header in the wCom harnesses: it reads the
// payload of every message handed up the way the transport and the sessions
// do (the JSON body, or up to eight ComValues) and consumes it.
#pragma once
#include "Libs/jansson.h"
#include "core/ComMessage.h"

#include <cstdint>

inline int FuzzUpper_Received(void*, ComMessage* message, uint64_t) {
    if (message->content == ComMessage_Content_JSON) {
        json_t* json = ComMessage_ReadJSON(message);
        if (json) jansson_decref(json);
        return 1;
    }
    ComValue value;
    for (int i = 0; i < 8 && message->body.unread > 0; ++i)
        if (ComMessage_ReadValue(message, &value) != 0) break;
    return 1;
}
