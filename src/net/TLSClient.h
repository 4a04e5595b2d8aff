// TLSClient: a TLS session (1.2 minimum, 1.3 allowed) over a non-blocking TCP
// stream, the server certificate and host name always verified against a CA
// file. Connect only sets the session up; the handshake runs inside the
// first Reads and Writes, as far as the socket allows on each call.
#pragma once
#include <cstdint>

#include "Libs/wString.h"
#include "net/Socket.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// Client states.
constexpr int TLSCLIENT_STATE_FAILED = -1;
constexpr int TLSCLIENT_STATE_CREATED = 0;
constexpr int TLSCLIENT_STATE_WAITING = 1; // name pending, or the new socket reported an error
constexpr int TLSCLIENT_STATE_READY = 3;   // socket and session set up (handshake may not have run)
constexpr int TLSCLIENT_STATE_DISCONNECTED = 4;

constexpr uint32_t TLSCLIENT_CA_PATH_SIZE = 256;

// The device setting that names the CA file, and its default.
constexpr const char TLSCLIENT_CA_BUNDLE_SETTING[] = "tls/ca_bundle";
constexpr const char TLSCLIENT_CA_BUNDLE_DEFAULT[] = "/etc/ssl/certs/ca-certificates.crt";

// Negative results of Read and Write (each failure point its own code).
constexpr int TLSCLIENT_ERR_NO_SESSION = -0x7100; // no session set up (before Connect, after Disconnect)
constexpr int TLSCLIENT_ERR_VERIFY = -0x2700;     // the server certificate or its host name did not verify
constexpr int TLSCLIENT_ERR_PROTOCOL = -0x7780;   // the handshake or a record failed (alert, bad message)
constexpr int TLSCLIENT_ERR_INTERNAL = -0x6C00;   // the socket failed without a pending error
constexpr int TLSCLIENT_ERR_CONN_RESET = -0x0050; // the peer ended the stream before the handshake completed

// How the peer ended the session (TLSClient_PeerClosed).
constexpr int TLSCLIENT_PEER_OPEN = 0;
constexpr int TLSCLIENT_PEER_CLOSE_NOTIFY = 1; // the peer closed the session cleanly
constexpr int TLSCLIENT_PEER_TRUNCATED = 2;    // the stream ended without a close_notify

struct TLSClient {
    wString host;      // also the name sent for SNI and checked against the certificate
    uint16_t port = 0; // host byte order
    int state = TLSCLIENT_STATE_CREATED;
    char caBundle[TLSCLIENT_CA_PATH_SIZE] = {}; // empty until TLSClient_SetCABundle
    Socket* socket = nullptr;
    SSL_CTX* context = nullptr; // TLS client context with the CA chain, owned
    SSL* ssl = nullptr;         // the session over `socket`, owned
    uint8_t seeded = 0;         // the random generator was checked (once per record)
    uint8_t caLoaded = 0;       // the CA file was parsed (once per record)
    uint8_t handshakeDone = 0;  // the handshake of the current session completed
    uint8_t peerClosed = TLSCLIENT_PEER_OPEN;
    int error = 0; // the first fatal Read/Write result, returned from then on
};

const char* TLSClient_StateName(int state); // "FAILED", "CREATED", "WAITING", "?", "READY", "DISCONNECTED"

// 0; -1 no memory or set-up failed.
int TLSClient_InitializePtr(const char* host, uint16_t port, TLSClient** out);
int TLSClient_Initialize(TLSClient* client, const char* host, uint16_t port); // 0; -1 no host string
// Copies at most 255 characters of the path.
void TLSClient_SetCABundle(TLSClient* client, const char* path);
// The CA file the device uses: the setting "tls/ca_bundle" when it is a
// non-empty text, else the system bundle.
const char* TLSClient_DefaultCABundle();
// 0 session set up (the handshake runs in Read and Write), 2 in progress
// (call again), 3 failed (state -1; no CA path, CA file, resolve or set-up).
int TLSClient_Connect(TLSClient* client);
// Bytes (> 0); 0 nothing now (handshake still running, would block, or the
// peer has closed: TLSClient_PeerClosed); a TLSCLIENT_ERR_ code on failure,
// kept for every later call.
int TLSClient_Read(TLSClient* client, void* buffer, uint32_t size);
int TLSClient_Write(TLSClient* client, const void* data, uint32_t length);
int TLSClient_PeerClosed(const TLSClient* client); // TLSCLIENT_PEER_
int TLSClient_Disconnect(TLSClient* client);       // 1; close_notify, socket closed, state 4
void TLSClient_Dispose(TLSClient* client);         // disconnects, frees the TLS state and the host; clears
void TLSClient_DisposePtr(TLSClient** client);     // nothing when the holder or the record is absent
