// Test rig of the transport, device, segment and bridge tests: two transports
// joined back to back in memory through fake lower hooks (a fixed maximum
// body size per side), an injected clock that the transport's own reads see
// too, an event recorder for queued messages, and small value helpers.
#pragma once
#include "TestValues.h"
#include "SchedTestClock.h"
#include "TestSupport.h"

#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "wcom/wComDevice.h"
#include "wcom/wComTransport.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rig {

using testvalues::V;

inline std::string Str(const ComValue& v) {
    return ComValue_ToString(&v);
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 7) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = (uint8_t)(seed + i * 31 + (i >> 8));
    return bytes;
}

inline std::vector<uint8_t> BodyOf(const ComMessage* m) {
    return std::vector<uint8_t>(m->body.data, m->body.data + m->body.length);
}
inline std::vector<uint8_t> UnreadOf(const ComMessage* m) {
    return std::vector<uint8_t>(m->body.readPtr, m->body.readPtr + m->body.unread);
}

// A lower hook that offers a fixed maximum body size.
struct FixedMax {
    int value = (int)ComMessage_MAX_SIZE;
    static int Get(void* context, ComMessage*) { return ((FixedMax*)context)->value; }
};

// Records the events raised on the messages it is put on; answers with the
// result set per event, and may act from inside the callback.
struct EventLog {
    struct Entry {
        uint32_t event;
        uint64_t now;
        std::vector<uint8_t> answerBody; // unread body of the answer, if any
    };
    std::vector<Entry> entries;
    int result[ComMessage_Event_COUNT] = {};
    std::function<void(uint32_t event, ComMessage* message, ComMessage* answer)> action;

    static int Callback(void* context, uint32_t event, ComMessage* message, void* object, void* data) {
        EventLog* log = (EventLog*)context;
        ComMessage* answer = (ComMessage*)object;
        Entry entry{event, wComTransport_EventTime(data), {}};
        if (answer && (event == ComMessage_Event_RESPONSE || event == ComMessage_Event_SEGMENTEDRESPONSE))
            entry.answerBody = UnreadOf(answer);
        log->entries.push_back(entry);
        if (log->action) log->action(event, message, answer);
        return event < ComMessage_Event_COUNT ? log->result[event] : 0;
    }
    void attach(ComMessage* m) { ASSERT_EQ(0, ComMessage_SetCallback(m, Callback, this)); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Entry& e : entries)
            out.push_back(ComMessage_Event_ToString(e.event));
        return out;
    }
    // "NAME@time" for every entry.
    std::vector<std::string> timeline() const {
        std::vector<std::string> out;
        for (const Entry& e : entries)
            out.push_back(std::string(ComMessage_Event_ToString(e.event)) + "@" + std::to_string(e.now));
        return out;
    }
    int count(uint32_t event) const {
        int n = 0;
        for (const Entry& e : entries)
            n += e.event == event;
        return n;
    }
};

// A message as it crossed the wire, for assertions.
struct Sent {
    int from; // 0: a -> b, 1: b -> a
    uint32_t type;
    ComValue id, src, dst, segmentId;
    uint32_t address, size;
    std::vector<uint8_t> body;
};

// Two transports joined in memory. Each side has a fake lower hook with its
// own maximum; every message handed down is checked against it, recorded and
// delivered to the other side as a received message (unless dropped).
struct Wire {
    SchedTestClock clock{0, 1700000000000ull};
    wComTransport a, b;
    FixedMax maxA, maxB;
    std::vector<Sent> sent;
    std::function<bool(const Sent&)> drop; // true: the message is lost
    uint64_t& now = SchedTestClock::mono; // the process clock is the rig's time

    Wire() {
        wComTransport_Initialize(&a);
        wComTransport_Initialize(&b);
        ComMessage_FuncIn_Set(&a.lower, &maxA, FixedMax::Get);
        ComMessage_FuncIn_Set(&b.lower, &maxB, FixedMax::Get);
    }
    ~Wire() {
        wComTransport_Dispose(&a);
        wComTransport_Dispose(&b);
    }
    Wire(const Wire&) = delete;

    void setTime(uint64_t t) {
        now = t;
    }

    // Moves at most `limit` messages each way.
    int pump(int limit = 64) {
        int moved = 0;
        for (int i = 0; i < limit; ++i) {
            int step = pumpOne(&a, &b, 0, maxA.value) + pumpOne(&b, &a, 1, maxB.value);
            moved += step;
            if (!step) break;
        }
        return moved;
    }

    // Work both sides, then move what they have to send.
    void step() {
        wComTransport_Work(&a, now);
        wComTransport_Work(&b, now);
        pump();
    }
    // Steps from the present time to `until` in `tick` ms steps.
    void runUntil(uint64_t until, uint64_t tick = 10) {
        while (now < until) {
            setTime(now + tick > until ? until : now + tick);
            step();
        }
    }

    int pumpOne(wComTransport* from, wComTransport* to, int side, int max) {
        uint8_t area[ComMessage_MAX_SIZE];
        ComMessage lower;
        Buffer_Set(&lower.body, area, sizeof area);
        if (wComTransport_NextMessage(from, &lower, now) != 1) return 0;
        EXPECT_LE((int)lower.body.length, max) << "a message larger than the layer below offers";
        Sent record{side,
                    lower.type,
                    lower.id,
                    lower.src,
                    lower.dst,
                    lower.segment.id,
                    lower.segment.address,
                    lower.segment.size,
                    BodyOf(&lower)};
        sent.push_back(record);
        if (drop && drop(record)) return 1;
        uint8_t rxArea[ComMessage_MAX_SIZE];
        ComMessage rx;
        Buffer_Set(&rx.body, rxArea, sizeof rxArea);
        ComMessage_Clone(&rx, &lower);
        rx.state = ComMessage_State_RECEIVED;
        rx.time = now;
        wComTransport_MessageReceived(to, &rx, now);
        return 1;
    }

    std::vector<const Sent*> ofType(uint32_t type, int side = -1) const {
        std::vector<const Sent*> out;
        for (const Sent& s : sent)
            if (s.type == type && (side < 0 || s.from == side)) out.push_back(&s);
        return out;
    }
};

inline int QueueCount(wComTransport* t) {
    return t->queue.count;
}

} // namespace rig
