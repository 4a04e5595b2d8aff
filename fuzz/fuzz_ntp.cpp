// Fuzz harness: the SNTP reply check. The input is a received datagram; the
// reply reader takes exactly 48 bytes, so shorter inputs are padded with
// zeros (as the client's own receive area is) and longer ones cut. Byte 48,
// when present, picks whether the nonce is the reply's own originate field
// (so the time is reached) or a fixed one.
#include "core/NTPClient.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* packet = static_cast<uint8_t*>(malloc(48));
    memset(packet, 0, 48);
    if (size) memcpy(packet, data, size < 48 ? size : 48);
    uint8_t nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (size > 48 && (data[48] & 1)) memcpy(nonce, packet + 24, 8);
    uint64_t ms = 0;
    int rc = NTPClient_ParseReply(packet, nonce, &ms);
    if (rc > 0 || rc < -5) abort();
    if (rc == 0 && ms % 1000 != 0) abort();
    free(packet);
    return 0;
}
