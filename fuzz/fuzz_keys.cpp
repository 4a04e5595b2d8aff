// Fuzz harness: the serialised key records (public and private). Byte 0 of
// the input picks the record (bit 0: private) and whether the harness
// reseals it (bit 1: N and the CRC-16 are set to fit the rest, so the fields
// behind the check are reached); the rest is the record. A record that reads
// is serialised again and must read back to the same size.
#include "Libs/ComPrivateKey.h"
#include "Libs/ComPublicKey.h"
#include "Libs/crc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Reseal(uint8_t* bytes, uint32_t n, uint16_t start) {
    if (n < 5) return;
    uint32_t dataLength = n - 5;
    bytes[1] = static_cast<uint8_t>(dataLength >> 8);
    bytes[2] = static_cast<uint8_t>(dataLength);
    uint16_t check = crc16(start, bytes + 3, static_cast<int>(dataLength));
    bytes[n - 2] = static_cast<uint8_t>(check >> 8);
    bytes[n - 1] = static_cast<uint8_t>(check);
}

void Public(uint8_t* bytes, uint32_t n) {
    static ComPublicKey record, again;
    if (ComPublicKey_Initialize(&record, nullptr) != 0) abort();
    uint32_t length = n;
    int rc = ComPublicKey_FromBytes(&record, bytes, &length);
    if (rc > 0) {
        if (static_cast<uint32_t>(rc) != length || length > n) abort();
        static uint8_t area[COMPUBLICKEY_AREA];
        uint32_t capacity = sizeof area;
        int written = ComPublicKey_ToBytes(&record, area, &capacity);
        if (written > 0) {
            if (ComPublicKey_Initialize(&again, nullptr) != 0) abort();
            uint32_t backLength = static_cast<uint32_t>(written);
            if (ComPublicKey_FromBytes(&again, area, &backLength) != written) abort();
            if (memcmp(&record.id, &again.id, sizeof record.id) != 0 || record.expiry != again.expiry ||
                strcmp(record.mail, again.mail) != 0 || record.isSigned != again.isSigned)
                abort();
            ComPublicKey_Dispose(&again);
        }
    }
    ComPublicKey_Dispose(&record);
}

void Private(uint8_t* bytes, uint32_t n) {
    static ComPrivateKey record, again;
    if (ComPrivateKey_Initialize(&record, nullptr) != 0) abort();
    uint32_t length = n;
    int rc = ComPrivateKey_FromBytes(&record, bytes, &length);
    if (rc > 0) {
        if (static_cast<uint32_t>(rc) != length || length > n) abort();
        static uint8_t area[COMPRIVATEKEY_AREA];
        uint32_t capacity = sizeof area;
        int written = ComPrivateKey_ToBytes(&record, area, &capacity);
        if (written > 0) {
            if (ComPrivateKey_Initialize(&again, nullptr) != 0) abort();
            uint32_t backLength = static_cast<uint32_t>(written);
            if (ComPrivateKey_FromBytes(&again, area, &backLength) != written) abort();
            if (memcmp(&record.id, &again.id, sizeof record.id) != 0 || record.lockType != again.lockType ||
                record.keyLength != again.keyLength || memcmp(record.key, again.key, record.keyLength) != 0)
                abort();
            ComPrivateKey_Dispose(&again);
        }
    }
    ComPrivateKey_Dispose(&record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const uint8_t mode = data[0];
    const uint32_t n = static_cast<uint32_t>(size - 1);
    uint8_t* bytes = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(bytes, data + 1, n);
    const bool isPrivate = mode & 1;
    if (mode & 2) Reseal(bytes, n, isPrivate ? CRC16_START_PRIVATE_KEY : CRC16_START_PUBLIC_KEY);
    if (isPrivate)
        Private(bytes, n);
    else
        Public(bytes, n);
    free(bytes);
    return 0;
}
