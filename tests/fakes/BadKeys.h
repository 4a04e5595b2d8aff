// Key material that must never reach the RSA arithmetic: DER keys whose
// numbers are out of form (zero, even or negative modulus; exponent 0, 1,
// even, negative or not below the modulus; private parts that do not fit the
// modulus) and public key records carrying them, self-signed so that a reader
// that checks the signature at once is led straight to the math. Built from
// a good key's DER, so each case differs from a working key in one number.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Libs/crc.h"

namespace badkeys {

// ---- DER: a SEQUENCE of INTEGERs, content bytes as they stand ----
inline std::string Length(size_t n) {
    if (n < 0x80) return std::string(1, (char)n);
    std::string bytes;
    for (size_t v = n; v; v >>= 8)
        bytes.insert(bytes.begin(), (char)(v & 0xFF));
    return std::string(1, (char)(0x80 | bytes.size())) + bytes;
}
inline std::string Der(const std::vector<std::string>& integers) {
    std::string body;
    for (const std::string& i : integers)
        body += "\x02" + Length(i.size()) + i;
    return "\x30" + Length(body.size()) + body;
}
// The INTEGERs of a SEQUENCE (empty when it is not one).
inline std::vector<std::string> Integers(const std::string& der) {
    std::vector<std::string> out;
    auto readLength = [&](size_t& at) -> size_t {
        if (at >= der.size()) return SIZE_MAX;
        uint8_t first = (uint8_t)der[at++];
        if (first < 0x80) return first;
        size_t n = 0;
        for (int i = 0; i < (first & 0x7F); i++) {
            if (at >= der.size()) return SIZE_MAX;
            n = n << 8 | (uint8_t)der[at++];
        }
        return n;
    };
    size_t at = 0;
    if (der.empty() || der[at++] != 0x30 || readLength(at) == SIZE_MAX) return {};
    while (at < der.size() && der[at] == 0x02) {
        at++;
        size_t n = readLength(at);
        if (n == SIZE_MAX || at + n > der.size()) return {};
        out.push_back(der.substr(at, n));
        at += n;
    }
    return out;
}

// An integer's content bytes, one more than `value` (big-endian, positive).
inline std::string PlusOne(std::string value) {
    for (size_t i = value.size(); i-- > 0;)
        if (++value[i] != 0) return value;
    return "\x01" + value;
}

// ---- public key records (version 2, no mail) ----
// The record of `id` (16 bytes) around `der` stating `bits`; `signature` (its
// length 128 or 256) makes it signed by its own id, "" leaves it unsigned.
inline const std::string ANY_ID(16, '\x5a');
inline std::string PublicRecord(const std::string& der, uint16_t bits, const std::string& signature = "",
                                const std::string& id = ANY_ID) {
    std::string data = id;
    data += '\0';                 // mail length
    data += std::string(8, '\0'); // expiry
    data += (char)(bits >> 8);
    data += (char)bits;
    data += (char)(der.size() >> 8);
    data += (char)der.size();
    data += der;
    uint16_t signerBits = (uint16_t)(signature.size() * 8);
    data += (char)(signerBits >> 8);
    data += (char)signerBits;
    if (!signature.empty()) data += id + signature;
    uint16_t crc = crc16(CRC16_START_PUBLIC_KEY, (const uint8_t*)data.data(), (int)data.size());
    return std::string("\x02") + (char)(data.size() >> 8) + (char)data.size() + data + (char)(crc >> 8) +
           (char)crc;
}

// An unlocked private key record (version 2, no mail, lock type 0) around `der`.
inline std::string PrivateRecord(const std::string& der, uint16_t bits) {
    std::string data(16, '\x5a'); // id
    data += '\0';                 // mail length
    data += '\0';                 // lock type: not locked
    data += (char)(bits >> 8);
    data += (char)bits;
    data += (char)(der.size() >> 8);
    data += (char)der.size();
    data += der;
    uint16_t crc = crc16(CRC16_START_PRIVATE_KEY, (const uint8_t*)data.data(), (int)data.size());
    return std::string("\x02") + (char)(data.size() >> 8) + (char)data.size() + data + (char)(crc >> 8) +
           (char)crc;
}

// A record found by fuzzing: a self-signed 1024-bit public key whose exponent
// is -1793 (02 03 f8 ff 00), with a zero signature. Verifying it at once made
// the math library divide by zero (SIGFPE) before any check of the signature.
inline std::string NegativeExponentRecord() {
    static const char hex[] =
        "02014c00112233445566778899aabbccddeeff116f776e6572406578616d70"
        "6c652e6c616e000001b8dac5b4000400008c30818902818100d8cae1106d2e62"
        "8d7d0764868ef550f9b540b0d6a7c43f35926198e61115fe25da110988f8cf0f"
        "e6ce72fd242cb994e6099083066ea15982cc656b1c8cac7ad4d1aed410000000"
        "f4f9eb8bba0bbd687a3187663a706d2e2a07cd626cfc71cc33d540793ba86ce6"
        "0875a47c1a074cfb5f6343de42f92cdbfc070ae31f1131b9e90203f8ff000400"
        "00112233445566778899aabbccddeeff6e3f3592316198e61115fe25da110988"
        "f8cf0fe6ce72fd242cb9099083066ea15982cc656b1c8cac000000d483c495b2"
        "f4f9eb8bba0bbd687a3187663a706d2e2a07cd626cfc71cc33d540793ba86cb6"
        "b1478de79e54acfa7a3187663a706d2e2a07cd626cbde8649c41648afb001d00"
        "00000000000caf7ac7b6b1478de79e54acfa";
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes += (char)std::stoi(std::string(hex + i, 2), nullptr, 16);
    // N and the CRC fitted to the bytes, as the fuzzer's harness did.
    size_t n = bytes.size() - 5;
    bytes[1] = (char)(n >> 8);
    bytes[2] = (char)n;
    uint16_t crc = crc16(CRC16_START_PUBLIC_KEY, (const uint8_t*)bytes.data() + 3, (int)n);
    bytes[bytes.size() - 2] = (char)(crc >> 8);
    bytes[bytes.size() - 1] = (char)crc;
    return bytes;
}

struct Case {
    std::string name;
    std::string record; // a public key record
};

// From a good 1024-bit RSAPublicKey DER: records of `id` (the first one has
// its own) that every reader must refuse as "not a key". All self-signed
// with a zero signature, so a reader that verifies at once reaches the math.
inline std::vector<Case> RefusedPublicRecords(const std::string& goodPublicDer, const std::string& id = ANY_ID) {
    std::vector<std::string> ne = Integers(goodPublicDer);
    if (ne.size() != 2) return {};
    const std::string& n = ne[0];
    const std::string zero128(128, '\0');
    std::string even = n;
    even.back() = (char)(even.back() & 0xFE);
    std::vector<Case> cases = {
        {"negative exponent (found by fuzzing)", NegativeExponentRecord()},
        {"zero modulus", PublicRecord(Der({std::string(1, '\0'), ne[1]}), 1024, zero128, id)},
        {"even modulus", PublicRecord(Der({even, ne[1]}), 1024, zero128, id)},
        {"negative modulus", PublicRecord(Der({n.substr(1), ne[1]}), 1024, zero128, id)},
        {"exponent 0", PublicRecord(Der({n, std::string(1, '\0')}), 1024, zero128, id)},
        {"exponent 1", PublicRecord(Der({n, "\x01"}), 1024, zero128, id)},
        {"even exponent", PublicRecord(Der({n, std::string("\x01\x00\x00", 3)}), 1024, zero128, id)},
        {"exponent -3", PublicRecord(Der({n, "\xfd"}), 1024, zero128, id)},
        {"exponent not below the modulus", PublicRecord(Der({n, PlusOne(n)}), 1024, zero128, id)},
        {"modulus shorter than stated", PublicRecord(Der({"\x7f" + n.substr(2), ne[1]}), 1024, zero128, id)},
    };
    return cases;
}

// From a good private DER (RSAPrivateKey: version, n, e, d, p, q, dP, dQ,
// qP): private keys whose parts do not fit the modulus.
inline std::vector<std::pair<std::string, std::string>> RefusedPrivateDers(const std::string& goodPrivateDer) {
    std::vector<std::string> k = Integers(goodPrivateDer);
    if (k.size() != 9) return {};
    auto with = [&](size_t index, const std::string& value) {
        std::vector<std::string> changed = k;
        changed[index] = value;
        return Der(changed);
    };
    const std::string zero(1, '\0');
    return {
        {"private exponent 0", with(3, zero)},
        {"prime p 0", with(4, zero)},
        {"prime q 0", with(5, zero)},
        {"primes not the modulus' factors", with(4, PlusOne(PlusOne(k[4])))},
        {"CRT exponent 0", with(6, zero)},
        {"CRT exponent of another key", with(7, PlusOne(PlusOne(k[7])))},
        {"coefficient 0", with(8, zero)},
        {"coefficient not the inverse", with(8, PlusOne(k[8]))},
        {"negative private exponent", with(3, "\xff")},
        {"public exponent 1", with(2, "\x01")},
    };
}

} // namespace badkeys
