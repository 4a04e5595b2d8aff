// A real nginx on 127.0.0.1 for HTTP client tests and benchmarks: plain HTTP
// and HTTPS (certificate and key from the caller, e.g. TestCerts) on two
// ports of its own, static files from `www` at "/", the same files chunked
// under "/chunked/", PUT and DELETE into `put` under "/put/", and POST
// answered "posted" under "/post/". Everything lives in one scratch folder.
// Uses only the process helpers of TestPeer (no test framework), so a
// benchmark may build it in too.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

struct NginxPeer {
    std::string dir; // the scratch folder (config, logs, temp folders)
    std::string www; // dir + "/www": files served
    std::string put; // dir + "/put": where PUTs land
    uint16_t httpPort = 0;
    uint16_t httpsPort = 0;
    pid_t pid = -1;
    std::string error; // why Start failed
};

// Writes the configuration into dir (an existing folder), starts nginx and
// waits until both ports answer. Ports 0 pick free ones. `serverExtra` goes
// into the server block as it stands (a login, more locations). False when
// nginx is missing or does not come up (peer->error says why).
bool NginxPeer_Start(NginxPeer* peer, const std::string& dir, const std::string& certFile,
                     const std::string& keyFile, uint16_t httpPort = 0, uint16_t httpsPort = 0,
                     const std::string& serverExtra = "");
// Stops nginx by its pid (the folder stays for the caller to remove).
void NginxPeer_Stop(NginxPeer* peer);
