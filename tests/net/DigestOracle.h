// An independent HTTP Digest computation (RFC 2617 section 3.2.2, RFC 7616
// for SHA-256), written from the RFCs over OpenSSL's digests, to check the
// client's Authorization values against.
#pragma once
#include <openssl/evp.h>
#include <strings.h>

#include <string>

namespace digest_oracle {

inline std::string Hex(const char* algorithm, const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const EVP_MD* type = strcasestr(algorithm, "SHA-256") ? EVP_sha256() : EVP_md5();
    EVP_Digest(text.data(), text.size(), md, &n, type, nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < n; i++) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

// The response for qop=auth and nonce count 1.
inline std::string Response(const char* algorithm, const std::string& user, const std::string& realm,
                            const std::string& password, const std::string& nonce, const std::string& cnonce,
                            const std::string& method, const std::string& uri) {
    std::string ha1 = Hex(algorithm, user + ":" + realm + ":" + password);
    if (strcasestr(algorithm, "-sess")) ha1 = Hex(algorithm, ha1 + ":" + nonce + ":" + cnonce);
    std::string ha2 = Hex(algorithm, method + ":" + uri);
    return Hex(algorithm, ha1 + ":" + nonce + ":00000001:" + cnonce + ":auth:" + ha2);
}

} // namespace digest_oracle
