// Fuzz harness: the network header reader. The input is a frame body as the
// link hands it up. wComNetwork_ReadHeader parses it in place; a header that
// reads is written again with wComNetwork_WriteHeader and must read back to
// the same fields. The same body then goes through wComNetwork_MessageReceived
// (the time-set message included, with time setting off) to an upper hook
// that reads the payload.
#include "FuzzUpper.h"
#include "core/ComMessage.h"
#include "core/ComValue.h"
#include "Libs/Buffer.h"
#include "wcom/wComNetwork.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A received message viewing a private copy of the body.
void View(ComMessage* message, uint8_t* bytes, uint32_t n) {
    ComMessage_Clear(message);
    message->state = ComMessage_State_RECEIVED;
    if (n == 0) return;
    Buffer_Set(&message->body, bytes, n);
    Buffer_ForwardWrite(&message->body, n);
}

bool SameValue(const ComValue& a, const ComValue& b) {
    return a.type == b.type && ComValue_Compare(&a, &b) == 0;
}

bool SameHeader(const ComMessage& a, const ComMessage& b) {
    return a.type == b.type && a.proto == b.proto && a.content == b.content && a.hops == b.hops &&
           a.highSpeed == b.highSpeed && SameValue(a.id, b.id) && SameValue(a.sequence, b.sequence) &&
           SameValue(a.network, b.network) && SameValue(a.src, b.src) && SameValue(a.dst, b.dst) &&
           SameValue(a.function, b.function) && SameValue(a.channel, b.channel) &&
           SameValue(a.method, b.method) && SameValue(a.segment.id, b.segment.id) &&
           // A segment block is written only for a segment id; without one its
           // address and size mean nothing and are not carried on.
           (a.segment.id.type == COMVALUE_NONE ||
            (a.segment.address == b.segment.address && a.segment.size == b.segment.size)) &&
           a.cryptography.RSA_Signed == b.cryptography.RSA_Signed &&
           a.cryptography.RSA_Encrypted == b.cryptography.RSA_Encrypted &&
           a.cryptography.AES_Encrypted == b.cryptography.AES_Encrypted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    uint8_t* bytes = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(bytes, data, n);

    static ComMessage first, second; // large records: kept off the stack
    View(&first, bytes, n);
    int rc = wComNetwork_ReadHeader(&first);
    if (rc > 1 || rc < -18) abort();
    if (rc == 1) {
        uint64_t ms = 0;
        if (wComNetwork_IsTimeMessage(&first)) (void)wComNetwork_ReadTime(&first, &ms);

        // Write the header again and read it back: the same fields.
        first.hops = static_cast<uint8_t>(first.hops - 1); // the writer counts one hop on
        Buffer out;
        if (Buffer_Allocate(&out, 64, 1) != 0) abort();
        if (wComNetwork_WriteHeader(&out, &first) == 0) {
            first.hops = static_cast<uint8_t>(first.hops + 1);
            ComMessage_Clear(&second);
            second.state = ComMessage_State_RECEIVED;
            Buffer_Set(&second.body, out.data, out.length);
            Buffer_ForwardWrite(&second.body, out.length);
            if (wComNetwork_ReadHeader(&second) != 1) abort();
            if (second.body.unread != 0) abort();
            if (!SameHeader(first, second)) abort();
        }
        Buffer_Free(&out);
    }

    // The receive hook on a fresh view of the same bytes.
    if (n) memcpy(bytes, data, n);
    wComNetwork network;
    wComNetwork_Initialize(&network);
    network.upper.received = FuzzUpper_Received;
    View(&first, bytes, n);
    (void)wComNetwork_MessageReceived(&network, &first, 1000);
    free(bytes);
    return 0;
}
