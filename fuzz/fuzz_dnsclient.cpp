// Fuzz harness: the resolver's response parser. The input is one received
// datagram. Ormu_DNSClient_ParseResponse parses it into a new record (freed
// again); the name, question and answer readers are also run at offsets the
// input picks, as the parser's helpers are exposed on their own.
#include "net/Ormu_DNSClient.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > ORMU_DNS_DATAGRAM_MAX) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    // An exact-size copy: a read past the datagram is caught.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(bytes, data, n);

    Ormu_DNSClient_Response* response = nullptr;
    int rc = Ormu_DNSClient_ParseResponse(bytes, n, &response);
    if (rc == 0) {
        if (!response) abort();
        if (response->answerCount > 1) abort();
        for (uint16_t i = 0; i < response->questionCount; ++i)
            if (strnlen(response->questions[i].name, ORMU_DNS_NAME_MAX + 1) > ORMU_DNS_NAME_MAX) abort();
        for (uint16_t i = 0; i < response->answerCount; ++i)
            if (response->answers[i].rdlength > ORMU_DNS_RDATA_MAX) abort();
        Ormu_DNSClient_FreeResponse(&response);
        if (response) abort();
    } else if (response) {
        abort(); // a failure hands nothing out
    }

    Ormu_DNSClient_Header header;
    (void)Ormu_DNSClient_ParseHeader(bytes, n, &header);
    if (n >= 2) {
        uint32_t offset = bytes[0] % n;
        static char name[ORMU_DNS_NAME_MAX + 1];
        int used = Ormu_DNSClient_ParseName(bytes, n, offset, name);
        if (used > 0 && (offset + static_cast<uint32_t>(used) > n || strlen(name) > ORMU_DNS_NAME_MAX))
            abort();
        static Ormu_DNSClient_Question question;
        used = Ormu_DNSClient_ParseQuestion(bytes, n, offset, &question);
        if (used > 0 && offset + static_cast<uint32_t>(used) > n) abort();
        static Ormu_DNSClient_Answer answer;
        used = Ormu_DNSClient_ParseAnswer(bytes, n, offset, &answer);
        if (used > 0 && offset + static_cast<uint32_t>(used) > n) abort();
    }
    free(bytes);
    return 0;
}
