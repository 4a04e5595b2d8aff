// Fuzz harness: the DNS message reader and the mDNS browser's merge. The
// input is one received datagram: its questions and records are walked with
// the DNSMessage reader (each TXT searched for a key), then it is merged into
// a browser that asks for two service types. The browser's slots must stay
// within their bounds.
#include "net/DNSMessage.h"
#include "net/Mdns_Browser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MDNS_PACKET_MAX * 4) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    uint8_t* bytes = static_cast<uint8_t*>(calloc(n ? n : 1, 1));
    if (n) memcpy(bytes, data, n);

    DNS_Reader reader;
    static DNS_Question question;
    static DNS_Record record;
    if (DNS_Query_Begin(&reader, bytes, n) == 0) {
        int rc;
        while ((rc = DNS_Query_NextQuestion(&reader, &question)) == 1)
            if (strnlen(question.name, DNS_NAME_SIZE) >= DNS_NAME_SIZE) abort();
        DNS_Query_Begin(&reader, bytes, n);
        while ((rc = DNS_Reader_NextRecord(&reader, &record)) == 1) {
            if (record.rdataOffset + record.rdlength > n) abort();
            if (record.type == DNS_TYPE_TXT && record.txt) {
                if (record.txt < bytes || record.txt + record.txtLength > bytes + n) abort();
                const char* value = nullptr;
                uint32_t valueLength = 0;
                if (DNS_TXT_Find(record.txt, record.txtLength, "id", &value, &valueLength) == 0 &&
                    (value < reinterpret_cast<const char*>(record.txt) ||
                     value + valueLength > reinterpret_cast<const char*>(record.txt) + record.txtLength))
                    abort();
            }
        }
    }
    if (n >= 2) {
        static char name[DNS_NAME_SIZE];
        (void)DNS_ParseName(bytes, n, bytes[0] % n, name, sizeof name);
    }

    static Mdns_Browser browser;
    Mdns_Browser_Init(&browser);
    strcpy(browser.services[0], "_shelly._tcp.local");
    strcpy(browser.services[1], "_http._tcp.local");
    browser.serviceCount = 2;
    Mdns_Browser_Tick(&browser, 100);
    (void)Mdns_Browser_HandleResponse(&browser, bytes, n);
    for (int i = 0; i < Mdns_Browser_Count(&browser); ++i) {
        const Mdns_Instance* instance = Mdns_Browser_Get(&browser, i);
        if (!instance || instance->txtLength > MDNS_TXT_MAX) abort();
        if (strnlen(instance->instance, DNS_NAME_SIZE) >= DNS_NAME_SIZE) abort();
        if (strnlen(instance->host, DNS_NAME_SIZE) >= DNS_NAME_SIZE) abort();
        if (instance->host[0]) (void)Mdns_Browser_FindByHost(&browser, instance->host);
    }
    Mdns_Browser_Tick(&browser, 0xFFFFFFFFu); // everything expires
    if (Mdns_Browser_Count(&browser) != 0) abort();
    free(bytes);
    return 0;
}
