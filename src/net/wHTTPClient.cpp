// wHTTPClient: the small HTTP/1.1 client of the booking block. The block owns
// the client record from wHTTPClient_Initialize until wHTTPClient_Dispose;
// the client's own task "wHTTPClient" moves each request through connect,
// send, head and body, one state action per step, and finally frees the
// record once disposal was asked for.
//
// Plain requests reuse the TCP client made at creation; a request that runs
// over TLS (an https host, or credentials in an Authorization header, which
// must not cross the network in the clear) gets a TLS session of its own and
// disposes it after the response.
#include "net/wHTTPClient.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "net/SimpleHTTPAuth.h"
#include "net/TLSClient.h"

// Indexed by the state value, so the order must follow the wHTTPClient_STATE_ constants. The
// assertion below checks the count alone; two swapped names would still compile.
const char* const wHTTPClient_State_PRI[7] = {
    "wHTTPClient_STATE_IDLE",           "wHTTPClient_STATE_CONNECTING",
    "wHTTPClient_STATE_SENDING",        "wHTTPClient_STATE_RECEIVING_HEADERS",
    "wHTTPClient_STATE_RECEIVING_BODY", "wHTTPClient_STATE_RESPONSE",
    "wHTTPClient_STATE_TIMEOUT"};
static_assert(std::size(wHTTPClient_State_PRI) == wHTTPClient_STATE_TIMEOUT + 1);

namespace {

constexpr char CONTENT_LENGTH[] = "Content-Length";
constexpr char AUTHORIZATION[] = "Authorization";

// Gives a complete header or nullptr. If one of the four string steps fails, both strings and the
// record are released, so no half-built header reaches a list.
wHTTPClient_Header* NewHeader(const char* name, const char* value) {
    auto* h = static_cast<wHTTPClient_Header*>(WAllocator_Calloc(sizeof(wHTTPClient_Header)));
    if (!h) return nullptr;
    *h = wHTTPClient_Header{};
    if (wString_Initialize(&h->name, 16) != 0 || wString_Initialize(&h->value, 32) != 0 ||
        wString_Set(&h->name, name) != 0 || wString_Set(&h->value, value) != 0) {
        wString_Dispose(&h->name);
        wString_Dispose(&h->value);
        WAllocator_Free(h);
        return nullptr;
    }
    return h;
}

void FreeHeader(wHTTPClient_Header* h) {
    wString_Dispose(&h->name);
    wString_Dispose(&h->value);
    WAllocator_Free(h);
}

// Takes headers off the front until the list is empty. The list itself stays usable for new
// headers.
void FreeHeaders(LinkedList* list) {
    while (auto* h = static_cast<wHTTPClient_Header*>(LinkedList_RemoveFirst(list)))
        FreeHeader(h);
}

// The first match wins. `anyCase` is for lookups where the spelling is not ours, such as response
// headers; PutHeader compares exactly, so "Accept" and "accept" can stand in one list as two
// entries.
wHTTPClient_Header* FindHeader(LinkedList* list, const char* name, bool anyCase) {
    for (LinkedList_Node* n = list->head; n; n = n->next) {
        auto* h = static_cast<wHTTPClient_Header*>(n->item);
        if (anyCase ? strcasecmp(h->name.buffer, name) == 0 : strcmp(h->name.buffer, name) == 0) return h;
    }
    return nullptr;
}

// Replaces or appends, exact names: 0, -1 no memory.
int PutHeader(LinkedList* list, const char* name, const char* value, wHTTPClient_Header** out) {
    // A repeated name overwrites the earlier value. A response with two Set-Cookie lines in the
    // same spelling therefore keeps the last one.
    wHTTPClient_Header* h = FindHeader(list, name, false);
    if (h) {
        if (wString_Set(&h->value, value) != 0) return -1;
    } else {
        if (!(h = NewHeader(name, value))) return -1;
        if (LinkedList_AddLast(list, h) != 0) {
            // The list did not take the header, so it still belongs to this function and has to be
            // freed here.
            FreeHeader(h);
            return -1;
        }
    }
    // The list keeps ownership; the pointer handed out is good until that header is removed or the
    // list is cleared.
    if (out) *out = h;
    return 0;
}

// Keeps the allocated buffer and puts a terminator at its front, so a reader of the raw pointer
// sees an empty string too.
void EmptyText(wString* s) {
    s->length = 0;
    s->size = 0;
    if (s->buffer) s->buffer[0] = 0;
}

// Ends the connection of the request: the TCP client stays for the next one,
// a TLS session is released.
void EndConnection(wHTTPClient* c) {
    if (!c->transport.client) return;
    // `tls` must still describe the transport in use, so this has to run before the flag is chosen
    // anew. Clearing the transport after the disposal makes a second call return at the check
    // above.
    if (c->tls) {
        c->transport.DisposePtr(&c->transport.client);
        c->transport = {};
    } else {
        c->transport.Disconnect(c->transport.client);
    }
}

// Final release. A TLS session is owned through the transport, while the plain transport is built
// on `tcp`, which is freed through its own pointer and so just once.
void ReleaseTransport(wHTTPClient* c) {
    if (c->tls && c->transport.client) c->transport.DisposePtr(&c->transport.client);
    c->transport = {};
    TCPClient_DisposePtr(&c->tcp);
}

// The transport for a new request: 0, -1 the TLS session cannot be made.
int SetupTransport(wHTTPClient* c) {
    EndConnection(c);
    // The header is looked up in any case, so an "authorization" header set through
    // wHTTPClient_SetHeader moves the request to TLS as well.
    c->tls = c->https || FindHeader(&c->requestHeaders, AUTHORIZATION, true) ? 1 : 0;
    if (!c->tls) {
        c->transport = SimpleHTTPClient_TCPTransport(c->tcp);
        return 0;
    }
    TLSClient* session = nullptr;
    if (TLSClient_InitializePtr(c->host.buffer, c->port, &session) != 0) return -1;
    // A path set on this client wins; an empty one falls back to the device setting or the system
    // bundle.
    TLSClient_SetCABundle(session, c->caBundle[0] ? c->caBundle : TLSClient_DefaultCABundle());
    c->transport = SimpleHTTPClient_TLSTransport(session);
    return 0;
}

// The path goes into the request line unescaped, where a space or a line break would end it early.
// The cast to unsigned lets bytes from 0x80 up pass; as signed chars they would be negative and
// count as control characters.
bool ValidPath(const char* path) {
    if (!path || !*path) return false;
    for (const char* p = path; *p; p++)
        if ((unsigned char)*p <= ' ' || *p == 0x7F) return false;
    return true;
}

// Refusing '/' and '@' as well keeps out a URL with a path or user part: "example.com/api" fails,
// "example.com" passes.
bool ValidHost(const char* host) {
    if (!*host) return false;
    for (const char* p = host; *p; p++)
        if ((unsigned char)*p <= ' ' || *p == 0x7F || *p == '/' || *p == '@') return false;
    return true;
}

// Header texts become part of the request as they are: nothing in them may
// end a line.
bool ValidHeaderText(const char* name, const char* value) {
    // A colon in the name would move the split between name and value. A missing value is accepted
    // and treated as empty by the caller.
    if (!name || !*name || strpbrk(name, ":\r\n") || (value && strpbrk(value, "\r\n"))) return false;
    return true;
}

// Builds the complete request text, then hands it to the task by leaving the idle state. If the
// text cannot be built it returns -1 with the state still idle, and the callback is not called for
// that request.
int Prepare(wHTTPClient* c, int method, const char* path, const char* body, wHTTPClient_Callback callback,
            uint32_t timeout, void* user) {
    c->method = method;
    c->callback = callback;
    c->user = user;
    c->timeout = timeout;
    // Deadlines count whole seconds, to match the value wHTTPClient_Work gets by dividing its
    // clock by 1000.
    c->deadline = SystemMonotonic() + timeout;
    EmptyText(&c->request);
    EmptyText(&c->body);
    // A response's headers belong to it alone.
    FreeHeaders(&c->responseHeaders);
    c->statusCode = 0;
    c->contentLength = 0;
    c->hasContentLength = 0;
    c->progress = 0;
    int r = wString_sprintf(&c->request, "%s %s HTTP/1.1\r\n",
                            method == wHTTPClient_METHOD_POST ? "POST" : "GET", path);
    for (LinkedList_Node* n = c->requestHeaders.head; n && r == 0; n = n->next) {
        auto* h = static_cast<wHTTPClient_Header*>(n->item);
        r = wString_sprintf(&c->request, "%s: %s\r\n", h->name.buffer, h->value.buffer);
    }
    // The empty line ends the head even when there is no body. A POST of "a=1" ends in
    // "Content-Length: 3", two line ends and then "a=1".
    if (r == 0) r = wString_Put(&c->request, "\r\n");
    if (r == 0 && body && *body) r = wString_Put(&c->request, body);
    if (r != 0) {
        EmptyText(&c->request);
        return -1;
    }
    // `sendPosition` and `left` move together: their sum stays the length of the request text
    // until it is sent.
    c->sendPosition = 0;
    c->left = c->request.length;
    // A TLS session that cannot be made fails the request at its first step.
    if (SetupTransport(c) != 0) c->transport = {};
    // Set last, because the task acts on the state: by now the text, the counters and the
    // transport are in place.
    c->state = wHTTPClient_STATE_CONNECTING;
    return 0;
}

bool PastDeadline(const wHTTPClient* c, uint32_t now) {
    // Reaching the deadline already counts: with a deadline of 110, second 109 goes on and second
    // 110 is too late.
    return now >= c->deadline;
}

// Strict decimal: true with the value, false for anything else.
bool ParseLength(const char* text, uint32_t* out) {
    // The 64-bit sum can hold one digit more than the limit, so the check sees an overflow before
    // it wraps: "4294967295" is accepted, "4294967296" is refused.
    uint64_t v = 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    // At least one digit is required, which refuses an empty text, "-1" and "+5".
    if (*p < '0' || *p > '9') return false;
    for (; *p >= '0' && *p <= '9'; p++)
        if ((v = v * 10 + (uint64_t)(*p - '0')) > 0xFFFFFFFFu) return false;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p) return false;
    *out = (uint32_t)v;
    return true;
}

// Reads the head block (text[0, end)) in place: the status line and the
// headers. 0; -1 no memory; -2 a head the client cannot read.
int ParseHead(wHTTPClient* c, char* text, uint32_t end) {
    // A zero byte inside would end a line early and stop the line walk on it.
    if (memchr(text, 0, end)) return -2;
    // Overwrites the first CR of the blank line that ends the head. The caller cuts off this
    // position along with the head, so no body byte is lost.
    text[end] = 0;
    for (char* line = text; line < text + end;) {
        // For "HTTP/1.1 200 OK" with CR LF, `stop` is at offset 15 and `next` at 17. A run of line
        // ends is skipped at once, so the loop meets no empty line between headers.
        char* stop = line + strcspn(line, "\r\n");
        char* next = stop;
        while (next < text + end && (*next == '\r' || *next == '\n'))
            next++;
        *stop = 0;
        if (strncmp(line, "HTTP/", 5) == 0) {
            c->statusCode = 0;
            // In "HTTP/1.1 404 Not Found" the spaces are at offsets 8 and 12; ending the text at
            // the second leaves "404" for sscanf.
            char* first = strchr(line, ' ');
            char* second = first ? strchr(first + 1, ' ') : nullptr;
            if (second) {
                *second = 0;
                if (sscanf(first + 1, "%i", &c->statusCode) != 1)
                    c->statusCode = wHTTPClient_STATUS_CODE_UNPARSED;
            }
        } else if (strchr(line, ':')) {
            char *name = nullptr, *value = nullptr;
            // The colon was just found, so this call succeeds and sets both pointers. They point
            // into the head text, and PutHeader has to copy them before the caller trims it.
            wHTTPClient_ParseHeader(line, &name, &value);
            if (PutHeader(&c->responseHeaders, name, value, nullptr) != 0) return -1;
            if (strcasecmp(name, CONTENT_LENGTH) == 0) {
                // An unreadable length fails the whole response, since the end of the body could
                // not be told.
                if (!ParseLength(value, &c->contentLength)) return -2;
                c->hasContentLength = 1;
            } else if (strcasecmp(name, "Transfer-Encoding") == 0 && strcasecmp(value, "identity") != 0) {
                return -2; // chunked bodies are not decoded
            }
        }
        line = next;
    }
    return 0;
}

// Nothing came: a peer that has ended the stream, or the deadline, ends the
// request. Only a clean end completes a body that the end delimits (a TLS
// stream cut without close_notify may have been cut by someone else).
void NoData(wHTTPClient* c, uint32_t now, bool closedIsComplete) {
    if (int closed = c->transport.PeerClosed(c->transport.client)) {
        // A close value of 1 is the clean end; a truncated TLS stream gives 2 and ends as a
        // timeout. While the head is still being read, even a clean end is a failure.
        c->state = closedIsComplete && closed == 1 ? wHTTPClient_STATE_RESPONSE : wHTTPClient_STATE_TIMEOUT;
    } else if (PastDeadline(c, now)) {
        c->state = wHTTPClient_STATE_TIMEOUT;
    }
}

void StepConnect(wHTTPClient* c, uint32_t now) {
    // An empty transport means that Prepare could not make the TLS session.
    if (!c->transport.client) {
        c->state = wHTTPClient_STATE_TIMEOUT;
        return;
    }
    // 2 means in progress, so the state stays and the next step calls Connect again. This step
    // does not renew the deadline: the time to connect counts against the one set in Prepare.
    int r = c->transport.Connect(c->transport.client);
    if (r == 0)
        c->state = wHTTPClient_STATE_SENDING;
    else if (r != 2 || PastDeadline(c, now))
        c->state = wHTTPClient_STATE_TIMEOUT;
}

void StepSend(wHTTPClient* c, uint32_t now) {
    if (c->left > 0) {
        // The transport may take part of the text. Of 300 bytes with 200 taken, `sendPosition` is
        // 200 and `left` is 100, and the next step sends the rest. Over TLS the handshake runs
        // inside these writes, which give 0 until it is done.
        int n = c->transport.Write(c->transport.client, c->request.buffer + c->sendPosition, c->left);
        if (n > 0) {
            c->sendPosition += (uint32_t)n;
            c->left -= (uint32_t)n;
            // Each advance renews the deadline, so the timeout limits the silence between two
            // advances and not the whole request.
            c->deadline = now + c->timeout;
        } else if (n < 0 || PastDeadline(c, now)) {
            // A refused connection or a certificate that does not verify will not get better.
            c->state = wHTTPClient_STATE_TIMEOUT;
            return;
        }
    }
    if (c->left > 0) return;
    // The callback's return value is ignored here; Finish is the place that acts on it.
    if (c->callback) c->callback(c, wHTTPClient_STATUS_SENT, c->user);
    c->statusCode = 0;
    c->contentLength = 0;
    c->deadline = now + c->timeout;
    c->state = wHTTPClient_STATE_RECEIVING_HEADERS;
}

// Collects the head in `body` until the blank line appears. Bytes after that line are already part
// of the response body and stay there.
void StepHead(wHTTPClient* c, uint32_t now) {
    char chunk[wHTTPClient_HEAD_READ];
    int n = c->transport.Read(c->transport.client, chunk, sizeof chunk);
    if (n < 0) {
        c->state = wHTTPClient_STATE_TIMEOUT;
        return;
    }
    if (n == 0) {
        NoData(c, now, false);
        return;
    }
    // The four-byte end mark may be split over two reads, with up to three bytes already stored.
    // With 100 bytes held, the search restarts at 97 instead of 0.
    uint32_t searched = c->body.length >= 3 ? c->body.length - 3 : 0;
    if (wString_Append(&c->body, chunk, (uint32_t)n) != 0) {
        c->state = wHTTPClient_STATE_TIMEOUT;
        return;
    }
    c->deadline = now + c->timeout;
    for (;;) {
        const char* found = nullptr;
        // Written as a sum because `length - 4` would wrap around for a text shorter than four
        // bytes.
        for (uint32_t i = searched; i + 4 <= c->body.length; i++)
            if (memcmp(c->body.buffer + i, "\r\n\r\n", 4) == 0) {
                found = c->body.buffer + i;
                break;
            }
        if (!found) {
            if (c->body.length > wHTTPClient_HEAD_MAX) c->state = wHTTPClient_STATE_TIMEOUT;
            return;
        }
        uint32_t end = (uint32_t)(found - c->body.buffer);
        // Repeated for each head, so that headers and length of an interim answer do not carry
        // over to the final one.
        FreeHeaders(&c->responseHeaders);
        c->hasContentLength = 0;
        c->contentLength = 0;
        // The length is checked here too, because a single read can bring the end mark of a head
        // that is already too long.
        if (end > wHTTPClient_HEAD_MAX || ParseHead(c, c->body.buffer, end) != 0) {
            c->state = wHTTPClient_STATE_TIMEOUT;
            return;
        }
        wString_TrimStart(&c->body, end + 4);
        // An interim answer (100 Continue and its kind) is followed by the real one.
        if (c->statusCode >= 100 && c->statusCode < 200 && c->statusCode != 101) {
            c->statusCode = 0;
            // After the trim the next head starts at offset 0 and may already be complete, so the
            // search begins anew. 101 is left out above because no second HTTP head follows it.
            searched = 0;
            continue;
        }
        break;
    }
    c->progress = 0;
    // Body bytes that came with the head count against the limit as well.
    if ((c->hasContentLength && c->contentLength > c->maxBody) || c->body.length > c->maxBody) {
        c->state = wHTTPClient_STATE_TIMEOUT;
        return;
    }
    // These answers have no body whatever their headers say, and waiting for one would run into
    // the timeout. Of the 1xx codes just 101 gets this far.
    bool noBody =
        (c->statusCode >= 100 && c->statusCode < 200) || c->statusCode == 204 || c->statusCode == 304;
    if (noBody) {
        EmptyText(&c->body);
        c->state = wHTTPClient_STATE_RESPONSE;
        return;
    }
    c->state = wHTTPClient_STATE_RECEIVING_BODY;
}

void StepBody(wHTTPClient* c, uint32_t now) {
    char chunk[wHTTPClient_BODY_READ];
    int n = c->transport.Read(c->transport.client, chunk, sizeof chunk);
    if (n < 0) {
        c->state = wHTTPClient_STATE_TIMEOUT;
        return;
    }
    if (n > 0) {
        // Checked before the append, so the stored body does not grow past `maxBody`.
        if (c->body.length + (uint32_t)n > c->maxBody || wString_Append(&c->body, chunk, (uint32_t)n) != 0) {
            c->state = wHTTPClient_STATE_TIMEOUT;
            return;
        }
        c->deadline = now + c->timeout;
        // 250 of 1000 bytes give 0.25. Without a length, or with a length of 0, it stays 0, which
        // also avoids the division by zero.
        c->progress = c->contentLength ? (float)c->body.length / (float)c->contentLength : 0.0f;
        if (c->callback) c->callback(c, wHTTPClient_STATUS_PROGRESS, c->user);
        // If the callback has changed the state, that change stands and the checks below must not
        // overwrite it.
        if (c->state != wHTTPClient_STATE_RECEIVING_BODY) return;
    }
    // Tested even when this read brought nothing, since the complete body may have come with the
    // head. The flag tells "Content-Length: 0", which is done at once, from a missing header.
    if (c->hasContentLength && c->body.length >= c->contentLength) {
        c->state = wHTTPClient_STATE_RESPONSE;
        return;
    }
    // Without a Content-Length the body ends with the connection.
    if (n == 0) NoData(c, now, !c->hasContentLength);
}

void Finish(wHTTPClient* c, int status) {
    // Idle state and closed connection come before the callback, so the callback may start the
    // next request on this client. Closing afterwards would cut off that new request. The response
    // stays readable until then.
    c->state = wHTTPClient_STATE_IDLE;
    EndConnection(c);
    // A return value of 1 asks for disposal, which the next run of the task carries out.
    if (c->callback && c->callback(c, status, c->user) == 1) c->disposeRequested = 1;
}

} // namespace

int wHTTPClient_Initialize(const char* host, uint16_t port, wHTTPClient** out) {
    if (!host || !out) return -1;
    auto* c = static_cast<wHTTPClient*>(WAllocator_Calloc(sizeof(wHTTPClient)));
    if (!c) return -1;
    *c = wHTTPClient{};
    if (strncasecmp(host, "https://", 8) == 0) {
        c->https = 1;
        host += 8;
    } else if (strncasecmp(host, "http://", 7) == 0) {
        host += 7;
    }
    // A port given by the caller wins; 0 takes the default of the scheme, 443 for https and 80
    // otherwise.
    c->port = port ? port : (c->https ? 443 : 80);
    // The first failing step picks the result code and skips the rest. The task is created last,
    // so it does not meet a record without host, buffers or default headers.
    int result = 0;
    // The host text goes into the Host header as it is.
    if (!ValidHost(host) || TCPClient_InitializePtr(host, c->port, &c->tcp) != 0)
        result = -2;
    else if (wString_Initialize(&c->host, 32) != 0 || wString_Set(&c->host, host) != 0 ||
             wString_Initialize(&c->request, 256) != 0 || wString_Initialize(&c->body, 256) != 0)
        result = -3;
    else if (PutHeader(&c->requestHeaders, "Host", host, nullptr) != 0 ||
             PutHeader(&c->requestHeaders, "User-Agent", wHTTPClient_USER_AGENT, nullptr) != 0 ||
             PutHeader(&c->requestHeaders, "Connection", "close", nullptr) != 0)
        result = -4;
    else if (!(c->task = StateMachineWorker_CreateTask(c, wHTTPClient_Work, "wHTTPClient", nullptr)))
        result = -5;
    if (result != 0) {
        // Also copes with a half-built record; `out` is not written on failure.
        wHTTPClient_Internal_Dispose(c);
        return result;
    }
    *out = c;
    return 0;
}

int wHTTPClient_GET(wHTTPClient* client, const char* path, wHTTPClient_Callback callback, uint32_t timeout,
                    void* user) {
    if (!client || client->disposeRequested) return -1;
    // Checked before the request headers are touched: a busy client returns 1 and is left as it
    // was.
    if (client->state != wHTTPClient_STATE_IDLE) return 1;
    if (!ValidPath(path)) return -2;
    // A length left over from an earlier POST would make the server wait for a body.
    if (wHTTPClient_Header* h = FindHeader(&client->requestHeaders, CONTENT_LENGTH, true))
        wHTTPClient_RemoveHeader(client, h);
    return Prepare(client, wHTTPClient_METHOD_GET, path, nullptr, callback,
                   timeout ? timeout : wHTTPClient_TIMEOUT_DEFAULT_S, user);
}

int wHTTPClient_POST(wHTTPClient* client, const char* path, const char* body, wHTTPClient_Callback callback,
                     uint32_t timeout, void* user) {
    if (!client || client->disposeRequested) return -1;
    if (client->state != wHTTPClient_STATE_IDLE) return 1;
    if (!ValidPath(path)) return -2;
    char length[16];
    // The body is a C string, so its length ends at the first zero byte; a null body is sent as
    // length 0.
    snprintf(length, sizeof length, "%u", body ? (unsigned)strlen(body) : 0u);
    if (PutHeader(&client->requestHeaders, CONTENT_LENGTH, length, nullptr) != 0) return -1;
    return Prepare(client, wHTTPClient_METHOD_POST, path, body, callback, timeout, user);
}

int wHTTPClient_SetHeader(wHTTPClient* client, const char* name, const char* value,
                          wHTTPClient_Header** out) {
    if (!client) return -1;
    if (!ValidHeaderText(name, value)) return -2;
    // A request under way is not affected, because Prepare has already copied the headers into its
    // text.
    return PutHeader(&client->requestHeaders, name, value ? value : "", out);
}

int wHTTPClient_GetHeader(wHTTPClient* client, const char* name, wHTTPClient_Header** out) {
    if (!client || !name) return 1;
    wHTTPClient_Header* h = FindHeader(&client->requestHeaders, name, false);
    if (!h) return 1;
    if (out) *out = h;
    return 0;
}

void wHTTPClient_RemoveHeader(wHTTPClient* client, wHTTPClient_Header* header) {
    if (!client || !header) return;
    // Freed once the list has given it up, so a pointer that is not in the list is left alone.
    // Pointers to the header obtained earlier are dead after this.
    if (LinkedList_Remove(&client->requestHeaders, header)) FreeHeader(header);
}

void wHTTPClient_ClearHeaders(wHTTPClient* client) {
    // This takes the Host, User-Agent and Connection headers from the initialization too, and
    // nothing puts them back.
    if (client) FreeHeaders(&client->requestHeaders);
}

int wHTTPClient_SetAuthorization(wHTTPClient* client, const char* user, const char* password) {
    if (!client) return -1;
    char value[300];
    // Fails when the encoded text does not fit into `value`, and then an earlier Authorization
    // header stays in place.
    if (SimpleHTTPAuth_BuildBasic(user ? user : "", password ? password : "", value, sizeof value) != 0)
        return -2;
    int r = PutHeader(&client->requestHeaders, AUTHORIZATION, value, nullptr);
    memset(value, 0, sizeof value);
    return r;
}

void wHTTPClient_SetCABundle(wHTTPClient* client, const char* path) {
    if (!client || !path) return;
    // A longer path is cut to the field. An empty path brings back the default bundle from the
    // next TLS session on.
    snprintf(client->caBundle, sizeof client->caBundle, "%s", path);
}

const char* wHTTPClient_GetResponseHeader(const wHTTPClient* client, const char* name) {
    if (!client || !name) return nullptr;
    wHTTPClient_Header* h = FindHeader(const_cast<LinkedList*>(&client->responseHeaders), name, true);
    // The text belongs to the client and is gone once the next request starts.
    return h ? h->value.buffer : nullptr;
}

// Splits in place without copying: "Content-Length: 12" becomes "Content-Length" and "12", both
// pointing into `line`. Spaces after the colon are skipped; trailing ones stay in the value.
int wHTTPClient_ParseHeader(char* line, char** name, char** value) {
    if (!line) return -1;
    char* colon = strchr(line, ':');
    if (!colon) return -1;
    *colon = 0;
    char* v = colon + 1;
    while (*v == ' ')
        v++;
    if (name) *name = line;
    if (value) *value = v;
    return 0;
}

void wHTTPClient_Dispose(wHTTPClient* client) {
    // Sets a flag and nothing more, because the task may still be using the record. A request
    // under way is dropped without a further final callback once the task sees the flag.
    if (client) client->disposeRequested = 1;
}

void wHTTPClient_Work(StateMachineTask* task, uint64_t now) {
    auto* c = static_cast<wHTTPClient*>(task->context);
    if (!c) return;
    // Comes before the state is looked at, so no step or callback runs once the flag is seen. The
    // record is gone after the call, hence the immediate return.
    if (c->disposeRequested) {
        wHTTPClient_Internal_Dispose(c);
        return;
    }
    // Rounds down: 12999 ms is second 12, so timeouts are exact to about a second.
    uint32_t seconds = (uint32_t)(now / 1000);
    switch (c->state) {
    case wHTTPClient_STATE_CONNECTING:
        StepConnect(c, seconds);
        break;
    case wHTTPClient_STATE_SENDING:
        StepSend(c, seconds);
        break;
    case wHTTPClient_STATE_RECEIVING_HEADERS:
        StepHead(c, seconds);
        break;
    case wHTTPClient_STATE_RECEIVING_BODY:
        StepBody(c, seconds);
        break;
    case wHTTPClient_STATE_RESPONSE:
        Finish(c, wHTTPClient_STATUS_RESPONSE);
        break;
    case wHTTPClient_STATE_TIMEOUT:
        Finish(c, wHTTPClient_STATUS_TIMEOUT);
        break;
    default:
        break;
    }
}

void wHTTPClient_Internal_Dispose(wHTTPClient* client) {
    if (!client) return;
    if (client->task) {
        // Cuts the link to the record first: should the worker run the task once more,
        // wHTTPClient_Work finds no context and returns.
        client->task->context = nullptr;
        StateMachineWorker_DeleteTask(client->task);
    }
    FreeHeaders(&client->requestHeaders);
    FreeHeaders(&client->responseHeaders);
    wString_Dispose(&client->request);
    wString_Dispose(&client->body);
    ReleaseTransport(client);
    wString_Dispose(&client->host);
    WAllocator_Free(client);
}
