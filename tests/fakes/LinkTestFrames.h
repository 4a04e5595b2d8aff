// Helpers for the wCom link tests: frames built with the shared codec and a
// stand-in for the layer above a link (records what arrives, hands out
// queued bodies through the next-message hook).
#pragma once
#include "core/ComMessage.h"
#include "wcom/wComFrame.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

using LinkTest_Bytes = std::vector<uint8_t>;

inline LinkTest_Bytes LinkTest_Frame(uint8_t type, const LinkTest_Bytes& body = {}) {
    LinkTest_Bytes out(wComFrame_MAX_SIZE);
    out.resize(wComFrame_Build(out.data(), type, body.data(), static_cast<uint32_t>(body.size())));
    return out;
}

inline LinkTest_Bytes LinkTest_Concat(std::initializer_list<LinkTest_Bytes> parts) {
    LinkTest_Bytes out;
    for (const LinkTest_Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A data frame header announcing `length` body bytes, with a correct header check.
inline LinkTest_Bytes LinkTest_Header(uint16_t length) {
    LinkTest_Bytes h = {0xFF, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0};
    uint16_t check = wComFrame_HeaderCheck(h.data());
    h[3] = static_cast<uint8_t>(check >> 8);
    h[4] = static_cast<uint8_t>(check);
    return h;
}

struct LinkTest_Upper {
    std::vector<LinkTest_Bytes> received; // unread body bytes of each message handed up
    std::vector<uint64_t> times;          // the time argument of each
    std::deque<LinkTest_Bytes> outgoing;  // bodies for the next-message hook
    int receivedResult = 1;

    static int Received(void* c, ComMessage* message, uint64_t now) {
        auto* self = static_cast<LinkTest_Upper*>(c);
        const uint8_t* p = Buffer_GetReadPtr(&message->body);
        self->received.emplace_back(p, p + message->body.unread);
        self->times.push_back(now);
        return self->receivedResult;
    }
    // 1 with the next queued body appended; 0 when none is queued or it does not fit.
    static int Next(void* c, ComMessage* message, uint64_t) {
        auto* self = static_cast<LinkTest_Upper*>(c);
        if (self->outgoing.empty()) return 0;
        LinkTest_Bytes body = self->outgoing.front();
        self->outgoing.pop_front();
        if (!body.empty() &&
            Buffer_AddBuffer(&message->body, body.data(), static_cast<uint32_t>(body.size())) != 0)
            return 0;
        return 1;
    }
    void Attach(ComMessage_FuncOut* hook) { ComMessage_FuncOut_Set(hook, this, Next, Received, nullptr); }
};
