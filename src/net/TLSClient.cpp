// TLSClient: the TLS transport of the HTTP client for https URLs. Each request
// owns one record for one connection and drives it from its own task. The
// TLS library reaches the socket only through a small BIO of our own over
// Socket_Read/Socket_Write, so the descriptor stays non-blocking and a closed
// peer never raises SIGPIPE. Verification of the certificate chain and of the
// host name is always on.
#include "net/TLSClient.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <iterator>

#include "Libs/JSON.h"
#include "core/NLog.h"
#include "core/OrmuCore.h"
#include "core/WAllocator.h"
#include "net/Ormu_DNSClient.h"

static const char LOG_TAG[] = "TLSClient";

static constexpr const char* TLSCLIENT_STATE_NAMES[] = {"FAILED", "CREATED", "WAITING",
                                                        "?",      "READY",   "DISCONNECTED"};
static_assert(std::size(TLSCLIENT_STATE_NAMES) == TLSCLIENT_STATE_DISCONNECTED - TLSCLIENT_STATE_FAILED + 1);

const char* TLSClient_StateName(int state) {
    if (state < TLSCLIENT_STATE_FAILED || state > TLSCLIENT_STATE_DISCONNECTED) return "?";
    return TLSCLIENT_STATE_NAMES[state - TLSCLIENT_STATE_FAILED];
}

static void TLSClient_SetState(TLSClient* client, int state) {
    if (client->state == state) return;
    LOG_DBG("%s:%u -> %s", client->host.buffer, client->port, TLSClient_StateName(state));
    client->state = state;
}

// The reason code of the newest queued library error, for the log lines.
static int TLSClient_LastError() {
    return static_cast<int>(ERR_GET_REASON(ERR_peek_last_error()));
}

// -- the BIO between the TLS library and the socket -------------------------

static int tlsclient_bio_send(BIO* bio, const char* data, int length) {
    auto* socket = static_cast<Socket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n = Socket_Write(socket, data, static_cast<uint32_t>(length));
    if (n > 0) return n;
    if (n == 0 || Socket_PendingError(socket) > 0) {
        BIO_set_retry_write(bio);
        return -1;
    }
    return -1; // a failure without a pending error: the session fails
}

static int tlsclient_bio_recv(BIO* bio, char* buffer, int size) {
    auto* socket = static_cast<Socket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n = Socket_Read(socket, buffer, static_cast<uint32_t>(size));
    if (n > 0) return n;
    // The end of the stream goes up as such, so that a session cut short
    // is told apart from one that is waiting for bytes.
    if (n == 0 && socket->endOfStream) return 0;
    if (n == 0 || Socket_PendingError(socket) > 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return -1;
}

static long tlsclient_bio_ctrl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1; // every write goes straight to the socket
    case BIO_CTRL_EOF: {
        auto* socket = static_cast<Socket*>(BIO_get_data(bio));
        return socket && socket->endOfStream;
    }
    default:
        return 0;
    }
}

static int tlsclient_bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// One method table for the process; the library keeps it until exit.
static BIO_METHOD* TLSClient_BioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "TLSClient socket");
        if (m) {
            BIO_meth_set_write(m, tlsclient_bio_send);
            BIO_meth_set_read(m, tlsclient_bio_recv);
            BIO_meth_set_ctrl(m, tlsclient_bio_ctrl);
            BIO_meth_set_create(m, tlsclient_bio_create);
        }
        return m;
    }();
    return method;
}

// True when asking for the pending error works and there is none (a connect
// merely in progress passes).
static bool tlsclient_tcp_connected(const Socket* socket) {
    return Socket_PendingError(socket) == 0;
}

// -- records ----------------------------------------------------------------

int TLSClient_Initialize(TLSClient* client, const char* host, uint16_t port) {
    *client = TLSClient{};
    if (SocketClient_MakeHost(&client->host, host) != 0) return -1;
    client->port = port;
    return 0;
}

int TLSClient_InitializePtr(const char* host, uint16_t port, TLSClient** out) {
    auto* client = static_cast<TLSClient*>(WAllocator_Alloc(sizeof(TLSClient)));
    if (!client) return -1;
    if (TLSClient_Initialize(client, host, port) != 0) {
        WAllocator_Free(client);
        return -1;
    }
    *out = client;
    return 0;
}

void TLSClient_SetCABundle(TLSClient* client, const char* path) {
    if (!path) path = "";
    size_t n = strnlen(path, TLSCLIENT_CA_PATH_SIZE - 1);
    memcpy(client->caBundle, path, n);
    client->caBundle[n] = '\0';
}

const char* TLSClient_DefaultCABundle() {
    const char* path = JSON_getString(g_OrmuCore.config, TLSCLIENT_CA_BUNDLE_SETTING, nullptr, nullptr);
    return path && *path ? path : TLSCLIENT_CA_BUNDLE_DEFAULT;
}

// Ends the session object (never the socket).
static void TLSClient_FreeSession(TLSClient* client) {
    if (client->ssl) SSL_free(client->ssl); // frees the BIO with it
    client->ssl = nullptr;
    client->handshakeDone = 0;
}

static int TLSClient_Fail(TLSClient* client) {
    TLSClient_FreeSession(client);
    ERR_clear_error(); // other users of the library in this thread must not see our failure
    TLSClient_SetState(client, TLSCLIENT_STATE_FAILED);
    return 3;
}

// The client context: TLS 1.2 at least, the peer verified against the CA file.
static int TLSClient_LoadContext(TLSClient* client) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        LOG_ERR("TLSClient: SSL_CTX_new failed: %d", TLSClient_LastError());
        return -1;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        LOG_ERR("TLSClient: SSL_CTX_set_min_proto_version failed: %d", TLSClient_LastError());
        SSL_CTX_free(context);
        return -1;
    }
    if (SSL_CTX_load_verify_locations(context, client->caBundle, nullptr) != 1) {
        LOG_ERR("TLSClient: SSL_CTX_load_verify_locations failed: %d", TLSClient_LastError());
        SSL_CTX_free(context);
        return -1;
    }
    client->context = context;
    return 0;
}

// The session over the new socket: SNI and the name the certificate must
// carry (an address literal is checked as an IP address and sent no SNI).
static int TLSClient_SetupSession(TLSClient* client) {
    const char* host = client->host.buffer;
    if (!host || !*host) {
        LOG_ERR("TLSClient: no host name to verify");
        return -1;
    }
    SSL* ssl = SSL_new(client->context);
    if (!ssl) {
        LOG_ERR("TLSClient: SSL_new failed: %d", TLSClient_LastError());
        return -1;
    }
    client->ssl = ssl;
    in_addr literal{};
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (inet_pton(AF_INET, host, &literal) == 1) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1) {
            LOG_ERR("TLSClient: X509_VERIFY_PARAM_set1_ip_asc failed: %d", TLSClient_LastError());
            return -1;
        }
    } else {
        if (SSL_set_tlsext_host_name(ssl, host) != 1) {
            LOG_ERR("TLSClient: SSL_set_tlsext_host_name failed: %d", TLSClient_LastError());
            return -1;
        }
        if (SSL_set1_host(ssl, host) != 1) {
            LOG_ERR("TLSClient: SSL_set1_host failed: %d", TLSClient_LastError());
            return -1;
        }
    }
    BIO_METHOD* method = TLSClient_BioMethod();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio) {
        LOG_ERR("TLSClient: BIO_new failed: %d", TLSClient_LastError());
        return -1;
    }
    BIO_set_data(bio, client->socket);
    SSL_set_bio(ssl, bio, bio);
    // A caller retries a Write that reported 0 with its unsent bytes, which
    // may sit elsewhere by then; a Write may move one record's worth.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_connect_state(ssl);
    return 0;
}

int TLSClient_Connect(TLSClient* client) {
    if (client->state == TLSCLIENT_STATE_READY) return 0;
    if (!client->seeded) {
        if (RAND_status() != 1) {
            LOG_ERR("TLSClient: RAND_status failed: %d", TLSClient_LastError());
            return TLSClient_Fail(client);
        }
        client->seeded = 1;
    }
    if (!client->caLoaded) {
        if (!client->caBundle[0]) {
            LOG_DBG("TLSClient: CA bundle path not set.");
            return TLSClient_Fail(client);
        }
        if (TLSClient_LoadContext(client) != 0) return TLSClient_Fail(client);
        client->caLoaded = 1;
    }
    uint32_t ipv4 = 0;
    int resolved = Ormu_DNSClient_Resolve(client->host.buffer, &ipv4);
    if (resolved == 1) {
        TLSClient_SetState(client, TLSCLIENT_STATE_WAITING);
        return 2;
    }
    if (resolved != 2 && resolved != 3) {
        LOG_ERR("TLSClient: DNS resolve failed: %i", resolved);
        return TLSClient_Fail(client);
    }
    TLSClient_FreeSession(client); // its BIO points at the old socket
    Socket_DisposePtr(&client->socket);
    int r = Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, ipv4, client->port, nullptr, &client->socket);
    if (r != 0) {
        LOG_ERR("TLSClient: Socket_InitializePtr failed: %d", r);
        return TLSClient_Fail(client);
    }
    if (!tlsclient_tcp_connected(client->socket)) {
        LOG_INF("TLSClient: Socket not connected, waiting for connection...");
        TLSClient_SetState(client, TLSCLIENT_STATE_WAITING);
        return 2;
    }
    ERR_clear_error();
    if (TLSClient_SetupSession(client) != 0) return TLSClient_Fail(client);
    client->peerClosed = TLSCLIENT_PEER_OPEN;
    client->error = 0;
    TLSClient_SetState(client, TLSCLIENT_STATE_READY);
    return 0;
}

static int TLSClient_Fatal(TLSClient* client, int code) {
    client->error = code;
    return code;
}

// The result of one SSL_read or SSL_write: bytes, 0 for nothing now (and for
// an ended session), or a fatal code.
static int TLSClient_Result(TLSClient* client, int r, bool reading) {
    const char* call = reading ? "SSL_read" : "SSL_write";
    if (!client->handshakeDone && SSL_is_init_finished(client->ssl)) client->handshakeDone = 1;
    if (r > 0) return r;
    int kind = SSL_get_error(client->ssl, r);
    bool ended = false;
    switch (kind) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return 0;
    case SSL_ERROR_ZERO_RETURN:
        client->peerClosed = TLSCLIENT_PEER_CLOSE_NOTIFY;
        return 0;
    case SSL_ERROR_SYSCALL:
        ended = client->socket && client->socket->endOfStream;
        break;
    case SSL_ERROR_SSL:
        ended = ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
        break;
    default:
        break;
    }
    if (ended && !client->handshakeDone) {
        LOG_ERR("TLSClient: %s: connection closed during the handshake", call);
        return TLSClient_Fatal(client, TLSCLIENT_ERR_CONN_RESET);
    }
    if (ended && reading) {
        client->peerClosed = TLSCLIENT_PEER_TRUNCATED;
        return 0;
    }
    // A write into a stream that has ended is a failure like any other.
    if (kind == SSL_ERROR_SSL) {
        long verify = SSL_get_verify_result(client->ssl);
        if (verify != X509_V_OK) {
            LOG_ERR("TLSClient: %s: certificate verify failed: %s", call,
                    X509_verify_cert_error_string(verify));
            return TLSClient_Fatal(client, TLSCLIENT_ERR_VERIFY);
        }
        char text[256];
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
        LOG_ERR("TLSClient: %s failed: %s", call, text);
        return TLSClient_Fatal(client, TLSCLIENT_ERR_PROTOCOL);
    }
    LOG_ERR("TLSClient: %s failed: socket error", call);
    return TLSClient_Fatal(client, TLSCLIENT_ERR_INTERNAL);
}

int TLSClient_Read(TLSClient* client, void* buffer, uint32_t size) {
    if (client->error) return client->error;
    if (!client->ssl) return TLSCLIENT_ERR_NO_SESSION;
    if (size == 0) return 0;
    ERR_clear_error();
    int r = SSL_read(client->ssl, buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size));
    return TLSClient_Result(client, r, true);
}

int TLSClient_Write(TLSClient* client, const void* data, uint32_t length) {
    if (client->error) return client->error;
    if (!client->ssl) return TLSCLIENT_ERR_NO_SESSION;
    if (length == 0) return 0;
    ERR_clear_error();
    int r = SSL_write(client->ssl, data, length > INT_MAX ? INT_MAX : static_cast<int>(length));
    return TLSClient_Result(client, r, false);
}

int TLSClient_PeerClosed(const TLSClient* client) {
    return client->peerClosed;
}

int TLSClient_Disconnect(TLSClient* client) {
    // The library forbids a shutdown after a fatal error or before the
    // handshake; its result does not matter here.
    if (client->ssl && client->handshakeDone && !client->error) {
        ERR_clear_error();
        (void)SSL_shutdown(client->ssl);
    }
    TLSClient_FreeSession(client);
    Socket_DisposePtr(&client->socket);
    TLSClient_SetState(client, TLSCLIENT_STATE_DISCONNECTED);
    return 1;
}

void TLSClient_Dispose(TLSClient* client) {
    TLSClient_Disconnect(client);
    if (client->context) SSL_CTX_free(client->context);
    wString_Dispose(&client->host);
    ERR_clear_error();
    *client = TLSClient{};
}

void TLSClient_DisposePtr(TLSClient** client) {
    if (!client || !*client) return;
    TLSClient_Dispose(*client);
    WAllocator_Free(*client);
    *client = nullptr;
}
