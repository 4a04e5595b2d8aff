// ShellySim: the device stand-ins. Plain sockets and string building; the
// logins are checked with OpenSSL's digests (independently of the
// controller's own HTTP authentication code).
#include "ShellySim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Digest of the text as lowercase hex, high half of each byte first: byte 0xA7 becomes "a7", so a
// SHA-256 digest is 64 characters. Authorized compares these strings exactly, so the letter case
// matters.
std::string Hex(const EVP_MD* type, const std::string& text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), md, &n, type, nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < n; i++) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

std::string Base64(const std::string& text) {
    // EVP_EncodeBlock writes four characters for every started group of three bytes, plus a
    // closing NUL. Five input bytes need 4 * 2 + 1 = 9; it returns 8 and the resize below drops
    // the NUL.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock((unsigned char*)out.data(), (const unsigned char*)text.data(), (int)text.size());
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// Searches a lowered copy, then cuts the value from the original at the same offsets, so names
// match in any case and the value keeps its own. The key starts with a line end, so a match always
// begins a line and the request line itself can't match. The first such header wins; a missing one
// and a blank one both give "".
std::string Header(const std::string& head, const std::string& name) {
    std::string lower = Lower(head);
    std::string key = "\r\n" + Lower(name) + ":";
    size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t first = value.find_first_not_of(' ');
    return first == std::string::npos ? "" : value.substr(first);
}

// A parameter of a Digest header: quoted or up to the next comma.
std::string Param(const std::string& header, const std::string& name) {
    size_t at = 0;
    // A hit counts only at the start or after a space or comma. Otherwise a search for "nonce="
    // would stop inside "cnonce=" and return the wrong value.
    while ((at = header.find(name + "=", at)) != std::string::npos) {
        if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ',') break;
        at += name.size();
    }
    if (at == std::string::npos) return "";
    size_t start = at + name.size() + 1;
    // A quoted value runs to its closing quote and may hold commas or spaces; without that closing
    // quote the result is "".
    if (start < header.size() && header[start] == '"') {
        size_t end = header.find('"', start + 1);
        return end == std::string::npos ? "" : header.substr(start + 1, end - start - 1);
    }
    size_t end = header.find_first_of(", ", start);
    return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int FromHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding: "%41" gives 4 * 16 + 1 = 65, 'A'. A '%' without two hex digits after it is
// copied as it stands, and '+' stays a plus.
std::string Decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && FromHex(s[i + 1]) >= 0 && FromHex(s[i + 2]) >= 0) {
            out += (char)(FromHex(s[i + 1]) * 16 + FromHex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits first and decodes afterwards, so an encoded "%26" or "%3D" stays within its key or value.
// "?id=0&on=true" gives id "0" and on "true"; a key without '=' maps to "", and a repeated key
// keeps its last value.
std::map<std::string, std::string> Query(const std::string& path) {
    std::map<std::string, std::string> q;
    size_t at = path.find('?');
    if (at == std::string::npos) return q;
    std::string rest = path.substr(at + 1);
    size_t start = 0;
    // start equals the size after a trailing '&'; substr still allows that and yields an empty
    // pair, which is skipped.
    while (start <= rest.size()) {
        size_t end = rest.find('&', start);
        std::string pair = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = pair.find('=');
        if (!pair.empty()) q[Decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : Decode(pair.substr(eq + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return q;
}

// %g keeps six significant digits and drops trailing zeros, so 230.0 is sent as 230.
std::string Num(double v) {
    char text[64];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string Bool(bool b) {
    return b ? "true" : "false";
}

// What a route handler returns; the constructor lets handlers write {404, "Not Found"}.
// extraHeader goes into the reply unchanged, so it must be empty or whole lines with their line
// ends.
struct Answer {
    int status = 200;
    std::string body;
    std::string extraHeader;
    Answer(int s = 200, std::string b = {}, std::string h = {})
        : status(s), body(std::move(b)), extraHeader(std::move(h)) {}
};

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Error";
    }
}

// An explicit scheme wins over the generation, and any scheme other than "Basic" means Digest.
// Authorized and Challenge both ask here, so the login demanded is the one checked.
bool Basic(const ShellySimDevice& d) {
    return d.scheme.empty() ? d.gen == 1 : d.scheme == "Basic";
}

// For Digest the expected response is worked out again from the device's login and the nonce, nc
// and cnonce the request carries. The nonce is matched by its prefix and not against nonceCounter,
// so a client may go on using one after later challenges.
bool Authorized(ShellySimDevice& d, const std::string& target, const std::string& authorization) {
    if (d.user.empty()) return true;
    if (Basic(d)) return authorization == "Basic " + Base64(d.user + ":" + d.password);
    if (authorization.compare(0, 7, "Digest ") != 0) return false;
    const EVP_MD* sha = EVP_sha256();
    std::string nonce = Param(authorization, "nonce");
    // The uri must equal the whole request target, query included, since the client hashed that
    // same text into its response.
    if (Param(authorization, "username") != d.user || Param(authorization, "realm") != d.realm ||
        Param(authorization, "uri") != target || nonce.compare(0, 4, "sim-") != 0)
        return false;
    std::string ha1 = Hex(sha, d.user + ":" + d.realm + ":" + d.password);
    // The method can be fixed because Respond turns away everything but GET before it comes here.
    std::string ha2 = Hex(sha, "GET:" + target);
    std::string expect = Hex(sha, ha1 + ":" + nonce + ":" + Param(authorization, "nc") + ":" +
                                      Param(authorization, "cnonce") + ":auth:" + ha2);
    return Param(authorization, "response") == expect && Param(authorization, "qop") == "auth";
}

// Returns a complete header line for Answer::extraHeader. Each Digest challenge advances
// nonceCounter, so the first nonce of a new device is sim-00000001.
std::string Challenge(ShellySimDevice& d) {
    if (Basic(d)) return "WWW-Authenticate: Basic realm=\"" + d.realm + "\"\r\n";
    char nonce[32];
    snprintf(nonce, sizeof nonce, "sim-%08x", ++d.nonceCounter);
    return "WWW-Authenticate: Digest qop=\"auth\", realm=\"" + d.realm + "\", nonce=\"" + nonce +
           "\", algorithm=SHA-256\r\n";
}

// Null for a key that is missing, empty, not wholly a number or out of range: with two channels
// "1" is the second, while "2" and "1x" give null. The pointer goes into d.channel and lasts until
// that vector is resized.
ShellySimChannel* ChannelOf(ShellySimDevice& d, const std::map<std::string, std::string>& q, const char* key) {
    auto it = q.find(key);
    // The empty case needs its own test: strtol reads "" as 0 with nothing left over, which would
    // pick channel 0.
    if (it == q.end() || it->second.empty()) return nullptr;
    char* end = nullptr;
    long n = strtol(it->second.c_str(), &end, 10);
    if (*end || n < 0 || n >= (long)d.channel.size()) return nullptr;
    return &d.channel[(size_t)n];
}

Answer Gen1(ShellySimDevice& d, const std::string& route, const std::map<std::string, std::string>& q) {
    if (route == "/status") {
        std::string relays, meters, inputs;
        // The three arrays get one entry per channel in the same order, so index i means the same
        // channel in each.
        for (size_t i = 0; i < d.channel.size(); i++) {
            const ShellySimChannel& c = d.channel[i];
            const char* sep = i ? "," : "";
            relays.append(sep).append("{\"ison\":").append(Bool(c.on)).append(",\"has_timer\":false}");
            meters.append(sep).append("{\"power\":").append(Num(c.power)).append(",\"is_valid\":true}");
            inputs.append(sep).append("{\"input\":").append(c.input ? "1" : "0").append("}");
        }
        return {200,
                "{\"relays\":[" + relays + "],\"meters\":[" + meters + "],\"inputs\":[" + inputs +
                    "],\"temperature\":" + Num(d.channel.empty() ? 0 : d.channel[0].temperature) + "}"};
    }
    if (route.compare(0, 7, "/relay/") == 0) {
        char* end = nullptr;
        long n = strtol(route.c_str() + 7, &end, 10);
        if (*end || n < 0 || n >= (long)d.channel.size()) return {404, "Not Found"};
        ShellySimChannel& c = d.channel[(size_t)n];
        auto turn = q.find("turn");
        // Without "turn" the request only reads the relay. With it the change comes first, so the
        // reply carries the new state; a bad value leaves the relay as it was.
        if (turn != q.end()) {
            if (turn->second == "on") c.on = true;
            else if (turn->second == "off") c.on = false;
            else if (turn->second == "toggle") c.on = !c.on;
            else return {400, "Bad turn"};
        }
        return {200, "{\"ison\":" + Bool(c.on) + ",\"has_timer\":false}"};
    }
    return {404, "Not Found"};
}

Answer Gen2(ShellySimDevice& d, const std::string& route, const std::map<std::string, std::string>& q) {
    static const char kRpc[] = "/rpc/";
    if (route.compare(0, 5, kRpc) != 0) return {404, "Not Found"};
    std::string method = route.substr(5);
    // The channel is looked up once but checked within each method, so an unknown method gets the
    // "No handler" reply whatever its id.
    ShellySimChannel* c = ChannelOf(d, q, "id");
    std::string id = q.count("id") ? q.at("id") : "";
    auto notFound = [&] { return Answer{404, "{\"code\":-105,\"message\":\"Argument 'id', value " + id + " not found!\"}"}; };
    if (method == "Switch.GetStatus") {
        if (!c) return notFound();
        return {200, "{\"id\":" + id + ",\"source\":\"init\",\"output\":" + Bool(c->on) + ",\"apower\":" +
                         Num(c->power) + ",\"voltage\":" + Num(c->voltage) + ",\"current\":" + Num(c->current) +
                         ",\"temperature\":{\"tC\":" + Num(c->temperature) + "}}"};
    }
    if (method == "Switch.Set") {
        if (!c) return notFound();
        auto on = q.find("on");
        if (on == q.end() || (on->second != "true" && on->second != "false"))
            return {400, "{\"code\":-103,\"message\":\"Invalid argument 'on'!\"}"};
        // The reply reports the state before the change, so it is kept before c->on is
        // overwritten.
        bool was = c->on;
        c->on = on->second == "true";
        return {200, "{\"was_on\":" + Bool(was) + "}"};
    }
    if (method == "Input.GetStatus") {
        if (!c) return notFound();
        return {200, "{\"id\":" + id + ",\"state\":" + Bool(c->input) + "}"};
    }
    if (method == "Cover.GetStatus") {
        if (!c) return notFound();
        return {200, "{\"id\":" + id + ",\"state\":\"" + c->coverState + "\",\"apower\":" + Num(c->power) +
                         ",\"current_pos\":" + std::to_string(c->coverPos) + "}"};
    }
    if (method == "Cover.Open" || method == "Cover.Close" || method == "Cover.Stop") {
        if (!c) return notFound();
        // Only the state text changes. Nothing in the simulator moves coverPos over time, so
        // "opening" stays until another request or the caller changes it.
        c->coverState = method == "Cover.Open" ? "opening" : method == "Cover.Close" ? "closing" : "stopped";
        return {200, "null"};
    }
    // The position jumps to the target at once and coverState is left alone.
    if (method == "Cover.GoToPosition") {
        if (!c) return notFound();
        auto pos = q.find("pos");
        char* end = nullptr;
        long p = pos == q.end() ? -1 : strtol(pos->second.c_str(), &end, 10);
        // A missing pos arrives as -1 with end still null, hence the test of end before it is
        // read. "101" fails the range and "50x" the leftover check.
        if (p < 0 || p > 100 || (end && *end)) return {400, "{\"code\":-103,\"message\":\"Invalid argument 'pos'!\"}"};
        c->coverPos = (int)p;
        return {200, "null"};
    }
    return {404, "{\"code\":404,\"message\":\"No handler for " + method + "\"}"};
}

// Parses one request, runs it against the device, records it and returns the full reply text. The
// head must include the line end after its last line.
std::string Respond(ShellySimDevice& d, const std::string& head) {
    ShellySimRequest r;
    r.line = head.substr(0, head.find("\r\n"));
    size_t sp1 = r.line.find(' ');
    size_t sp2 = r.line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    // For "GET /status HTTP/1.1" the spaces are at 3 and 11, so the path is the 7 characters from
    // 4.
    r.path = sp1 == std::string::npos ? "" : r.line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    r.authorization = Header(head, "Authorization");
    std::string route = r.path.substr(0, r.path.find('?'));
    Answer a;
    if (r.line.compare(0, 4, "GET ") != 0) {
        a = {400, "GET only"};
    } else if (route == "/shelly") {
        r.authorized = true;
        a = {200, ShellySim_Identity(d)};
    } else if (!(r.authorized = Authorized(d, r.path, r.authorization))) {
        a = {401, "401 Unauthorized", Challenge(d)};
    } else {
        a = d.gen == 1 ? Gen1(d, route, Query(r.path)) : Gen2(d, route, Query(r.path));
    }
    r.status = a.status;
    // Recorded after the handler ran, so the entry holds the final status; refused requests are
    // recorded too.
    d.requests.push_back(r);
    return "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) + "\r\n" + a.extraHeader +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(a.body.size()) +
           "\r\nConnection: close\r\n\r\n" + a.body;
}

bool Listen(ShellySimDevice& d, std::string& error) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(d.port);
    if (fd < 0 || inet_pton(AF_INET, d.ip.c_str(), &a.sin_addr) != 1 || bind(fd, (sockaddr*)&a, sizeof a) != 0 ||
        listen(fd, 128) != 0) {
        // The message is built before close, which may change errno.
        error = "cannot listen on " + d.ip + ":" + std::to_string(d.port) + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    // Set only on success, so after a failure the next Start tries this device again.
    d.listenFd = fd;
    return true;
}

// One round for one device: accept what waits, then for each connection read, answer once the head
// is complete, send what the socket takes and close when done. True when anything changed.
bool StepDevice(ShellySimDevice& d) {
    bool moved = false;
    for (;;) {
        int fd = accept4(d.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        ShellySimConnection c;
        c.fd = fd;
        d.connections.push_back(c);
        moved = true;
    }
    for (ShellySimConnection& c : d.connections) {
        char buffer[4096];
        bool gone = false;
        for (;;) {
            ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.in.append(buffer, (size_t)n);
                moved = true;
                continue;
            }
            // Zero bytes means the peer finished sending. The connection is only marked here, so a
            // request that is already complete still gets its answer tried below before the close.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) gone = true;
            break;
        }
        if (!c.answered) {
            size_t end = c.in.find("\r\n\r\n");
            if (end != std::string::npos) {
                // One answer per connection: bytes that arrive later are read but not looked at.
                c.answered = true;
                if (d.silent) {
                    // A silent device records only the line and path; status stays 0 and no reply
                    // is queued.
                    ShellySimRequest r;
                    r.line = c.in.substr(0, c.in.find("\r\n"));
                    size_t from = r.line.find(' '), to = r.line.rfind(' ');
                    if (from != std::string::npos && to > from) r.path = r.line.substr(from + 1, to - from - 1);
                    d.requests.push_back(r);
                } else {
                    // end + 2 keeps the line end of the last line and drops the blank one.
                    c.out = Respond(d, c.in.substr(0, end + 2));
                }
                moved = true;
            }
        }
        while (c.sent < c.out.size()) {
            // A send may take only part of the reply; c.sent lets the next round carry on from
            // there. MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE
            // that would end the process.
            ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) gone = true;
                break;
            }
            c.sent += (size_t)n;
            moved = true;
        }
        // Silent devices are excluded because their empty reply would count as fully sent; their
        // connections stay open until the peer closes or Stop runs.
        bool finished = c.answered && !d.silent && c.sent >= c.out.size();
        if (gone || finished) {
            close(c.fd);
            c.fd = -1;
            moved = true;
        }
    }
    // Closed connections are removed only now, because erasing inside the loop would invalidate
    // its iterators.
    std::erase_if(d.connections, [](const ShellySimConnection& c) { return c.fd < 0; });
    return moved;
}

} // namespace

// The code becomes the type for generation 1 and the model for later ones. Nothing listens yet, so
// other fields can still be set before Start.
ShellySimDevice ShellySim_Device(const std::string& ip, int gen, const std::string& code, const std::string& mac) {
    ShellySimDevice d;
    d.ip = ip;
    d.gen = gen;
    if (gen == 1)
        d.type = code;
    else
        d.model = code;
    d.mac = mac;
    d.channel.resize((size_t)d.channels);
    return d;
}

std::string ShellySim_Identity(const ShellySimDevice& d) {
    // The same test as in Authorized, so the identity announces a login exactly when one is
    // demanded.
    bool auth = !d.user.empty();
    if (d.gen == 1)
        return "{\"type\":\"" + d.type + "\",\"mac\":\"" + d.mac + "\",\"auth\":" + Bool(auth) +
               ",\"fw\":\"20230913-112003/v1.14.0-sim\",\"num_outputs\":" + std::to_string(d.channel.size()) + "}";
    std::string s = "{\"name\":null,\"id\":\"shelly-" + Lower(d.mac) + "\",\"mac\":\"" + d.mac + "\",\"model\":\"" +
                    d.model + "\",\"gen\":" + std::to_string(d.gen) + ",\"fw_id\":\"20240101-000000/1.0.0-sim\"," +
                    "\"ver\":\"1.0.0\",\"app\":\"" + d.app + "\",\"auth_en\":" + Bool(auth) +
                    ",\"auth_domain\":null";
    if (!d.profile.empty()) s += ",\"profile\":\"" + d.profile + "\"";
    return s + "}";
}

// Copies in order of arrival, including refused requests and those a silent device left
// unanswered.
std::vector<std::string> ShellySim_Paths(const ShellySimDevice& d, const std::string& prefix) {
    std::vector<std::string> paths;
    for (const ShellySimRequest& r : d.requests)
        if (r.path.compare(0, prefix.size(), prefix) == 0) paths.push_back(r.path);
    return paths;
}

bool ShellySim::Start() {
    for (ShellySimDevice& d : devices) {
        // Follows a change of `channels` made after the device was built; channels that remain
        // keep their state and new ones get the defaults.
        if (d.channel.size() != (size_t)d.channels) d.channel.resize((size_t)d.channels);
        // Devices already listening are skipped, so Start can be called again. It ends at the
        // first failure, and those opened before it keep listening.
        if (d.listenFd < 0 && !Listen(d, error)) return false;
    }
    return true;
}

// Can be repeated, as the destructor does after an explicit Stop: descriptors are reset to -1 and
// connections cleared. Recorded requests and channel states remain.
void ShellySim::Stop() {
    for (ShellySimDevice& d : devices) {
        for (ShellySimConnection& c : d.connections)
            if (c.fd >= 0) close(c.fd);
        d.connections.clear();
        if (d.listenFd >= 0) close(d.listenFd);
        d.listenFd = -1;
    }
}

bool ShellySim::Step() {
    bool moved = false;
    // StepDevice stands left of the ||, so each listening device is worked even when an earlier
    // one already moved.
    for (ShellySimDevice& d : devices)
        if (d.listenFd >= 0) moved = StepDevice(d) || moved;
    return moved;
}

// The open sockets of the moment, for waiting on. Step accepts and closes connections, so fetch
// the list again after each round.
std::vector<int> ShellySim::Descriptors() const {
    std::vector<int> fds;
    for (const ShellySimDevice& d : devices) {
        if (d.listenFd >= 0) fds.push_back(d.listenFd);
        for (const ShellySimConnection& c : d.connections)
            if (c.fd >= 0) fds.push_back(c.fd);
    }
    return fds;
}

// The first device with that address, whatever its port. The pointer goes into `devices` and is
// invalid once that vector reallocates.
ShellySimDevice* ShellySim::Find(const std::string& ip) {
    for (ShellySimDevice& d : devices)
        if (d.ip == ip) return &d;
    return nullptr;
}
