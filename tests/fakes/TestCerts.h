// A test CA and server certificates, made with the openssl program into a
// scratch folder, for TLS tests: a good certificate for localhost and
// 127.0.0.1, one for another host name, an expired one and one from a CA the
// client does not trust. All server certificates share serverKey.
#pragma once
#include <string>

struct TestCerts {
    std::string dir;
    std::string caCert; // the trusted CA (PEM); hand this to the client
    std::string caKey;
    std::string serverKey;     // the key of every server certificate below
    std::string serverCert;    // trusted CA, SAN DNS:localhost, IP:127.0.0.1
    std::string wrongHostCert; // trusted CA, SAN DNS:wrong.example only
    std::string expiredCert;   // trusted CA, valid 2020-01-01 to 2020-01-02
    std::string unknownCaCert; // the good names, signed by a CA nobody trusts
    std::string log;           // what the openssl runs printed (for a failed make)
};

// Makes every file in `dir` (an existing folder). True when all were made.
bool TestCerts_Make(const std::string& dir, TestCerts* out);
