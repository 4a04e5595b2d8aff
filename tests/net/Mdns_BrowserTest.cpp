// mDNS browser: merging responses into the 16 slots (fill, addresses in
// either order, goodbyes, eviction, expiry), what is refused (queries, other
// service types, foreign senders), then crafted datagrams on 224.0.0.251:5353
// in the test network namespace and once a real responder on lo.
#include "TestSupport.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestPeer.h"
#include "core/WAllocator.h"
#include "net/Mdns_Browser.h"

namespace {

// The fixture asks for kShelly in SetUp, while kHttp stays a type not asked for until a test
// queries it. On the wire kShelly takes 20 bytes: (1+7) + (1+4) + (1+5) + 1 for the root, which
// the class patch in a later test counts on.
constexpr char kShelly[] = "_shelly._tcp.local";
constexpr char kHttp[] = "_http._tcp.local";

// A response message built record by record.
struct Response {
    // The append calls are handed b alone, so b has to keep reaching this buffer. Pass a Response
    // by reference; a copy would bring a builder tied to the other object's buffer.
    uint8_t buffer[MDNS_PACKET_MAX];
    DNS_Builder b;
    explicit Response(uint16_t flags = DNS_FLAGS_RESPONSE) {
        DNS_Builder_BeginResponse(&b, buffer, sizeof buffer, 0);
        // The flags are bytes 2 and 3 of the DNS header, high byte first. They are overwritten
        // after BeginResponse so that a test can send response-shaped records under a query flag
        // or another opcode.
        buffer[2] = uint8_t(flags >> 8);
        buffer[3] = uint8_t(flags);
    }
    // The append methods use EXPECT, since a fatal ASSERT returns void and cannot stand in a
    // function that returns a value. A failed append is therefore reported and the chain goes on.
    Response& Ptr(const char* service, const std::string& instance, uint32_t ttl = 120) {
        EXPECT_EQ(DNS_AppendPTR(&b, service, instance.c_str(), ttl, false), 0);
        return *this;
    }
    // The two zeros are the SRV priority and weight.
    Response& Srv(const std::string& instance, const std::string& host, uint16_t port, uint32_t ttl = 120) {
        EXPECT_EQ(DNS_AppendSRV(&b, instance.c_str(), 0, 0, port, host.c_str(), ttl, false), 0);
        return *this;
    }
    // The strings come by value, so the pointers collected in p stay valid until the append is
    // done. The builder puts the length byte before each one.
    Response& Txt(const std::string& instance, std::vector<std::string> strings, uint32_t ttl = 120) {
        std::vector<const char*> p;
        for (auto& s : strings)
            p.push_back(s.c_str());
        EXPECT_EQ(DNS_AppendTXT(&b, instance.c_str(), p.data(), (int)p.size(), ttl, false), 0);
        return *this;
    }
    // The vector must hold the four address bytes in network order. A DNS message keeps its
    // answers ahead of its additional records, so pass false when a PTR, SRV or TXT is to follow
    // the address.
    Response& A(const std::string& host, std::vector<uint8_t> a, bool additional = true) {
        EXPECT_EQ(DNS_AppendA(&b, host.c_str(), a.data(), 120, additional), 0);
        return *this;
    }
    // Builds fe80::last as an additional record, so it belongs after the answers in a chain.
    Response& Aaaa(const std::string& host, uint8_t last) {
        uint8_t a[16] = {0xfe, 0x80};
        a[15] = last;
        EXPECT_EQ(DNS_AppendAAAA(&b, host.c_str(), a, 120, true), 0);
        return *this;
    }
    // The EXPECT does not stop the test, so the length is clamped to 0 to keep a failed finish
    // from forming a reversed range. The result is a copy that tests may patch or cut without
    // touching the builder.
    std::vector<uint8_t> Bytes() {
        int n = DNS_Builder_Finish(&b);
        EXPECT_GT(n, 0);
        return std::vector<uint8_t>(buffer, buffer + (n > 0 ? n : 0));
    }
};

// Instance(1) is "dev1._shelly._tcp.local".
std::string Instance(int i, const char* service = kShelly) {
    return "dev" + std::to_string(i) + "." + service;
}

// Each test gets a new browser that is initialised and has asked for kShelly but has no sockets
// open. Tests that merge crafted bytes need nothing more; those that use the network open the
// sockets themselves.
struct MdnsBrowser : ::testing::Test {
    Mdns_Browser* browser = new Mdns_Browser;
    void SetUp() override {
        Mdns_Browser_Init(browser);
        ASSERT_EQ(Mdns_Browser_Query(browser, kShelly), 0); // not open: built, remembered, not sent
    }
    void TearDown() override {
        // Runs after tests that never opened the sockets and after one that has already closed
        // them, so closing must stand being repeated.
        Mdns_Browser_CloseSocket(browser);
        delete browser;
        // The platform table is a global that a test may point at failing functions. Without this
        // reset those would still be in place for the next test.
        g_Mdns_Browser_Platform = {::socket, ::getifaddrs, ::freeifaddrs};
    }
    // Returns what HandleResponse reports: the number of PTR, SRV and TXT records taken. Addresses
    // are applied but not counted, and refused records add nothing.
    int Merge(Response& r) {
        auto m = r.Bytes();
        return Mdns_Browser_HandleResponse(browser, m.data(), (uint32_t)m.size());
    }
};

TEST_F(MdnsBrowser, OneResponseFillsOneSlotWhateverTheRecordOrder) {
    Response r;
    r.A("Dev1.local", {192, 168, 33, 20}, false) // the address ahead of the SRV that names its host
        .Ptr(kShelly, Instance(1))
        .Srv(Instance(1), "dev1.local", 80)
        .Txt(Instance(1), {"gen=2", "id=dev1"})
        .Aaaa("dev1.local", 7);
    // Three for the PTR, SRV and TXT; the A and AAAA records fill the slot without adding to the
    // count.
    EXPECT_EQ(Merge(r), 3);
    ASSERT_EQ(Mdns_Browser_Count(browser), 1);
    const Mdns_Instance* s = Mdns_Browser_Get(browser, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->instance, "dev1._shelly._tcp.local");
    EXPECT_STRCASEEQ(s->host, "dev1.local"); // compressed against the A record's owner
    EXPECT_EQ(s->port, 80);
    ASSERT_EQ(s->hasIPv4, 1);
    EXPECT_EQ(std::vector<uint8_t>(s->ipv4, s->ipv4 + 4), (std::vector<uint8_t>{192, 168, 33, 20}));
    EXPECT_EQ(s->hasIPv6, 1);
    EXPECT_EQ(s->ipv6[15], 7);
    const char* value = nullptr;
    uint32_t length = 0;
    // The value is found inside the TXT data and comes with a length, so the string is built from
    // both instead of relying on a terminator.
    ASSERT_EQ(DNS_TXT_Find(s->txt, s->txtLength, "id", &value, &length), 0);
    EXPECT_EQ(std::string(value, length), "dev1");
    // No Tick has run, so the browser's time is 0 and the expiry is 0 + 120.
    EXPECT_EQ(s->expiry, 120u);
    EXPECT_EQ(Mdns_Browser_FindByHost(browser, "DEV1.local"), s);
    EXPECT_EQ(Mdns_Browser_Get(browser, 1), nullptr);
}

TEST_F(MdnsBrowser, AddressesOnlyForNamedHostsAndLaterDatagramsStillApply) {
    Response early;
    // The address comes ahead of any SRV, in this datagram or an earlier one. It is dropped, not
    // kept for later: after the SRV arrives below, hasIPv4 is still 0.
    early.A("dev1.local", {10, 0, 0, 1}, false).Ptr(kShelly, Instance(1));
    EXPECT_EQ(Merge(early), 1);
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->hasIPv4, 0); // no SRV yet: no host to match

    Response srv;
    srv.Srv(Instance(1), "dev1.local", 80);
    EXPECT_EQ(Merge(srv), 1);
    Response stranger;
    stranger.A("other.local", {10, 0, 0, 9});
    EXPECT_EQ(Merge(stranger), 0);
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->hasIPv4, 0);
    EXPECT_EQ(Mdns_Browser_Count(browser), 1);

    Response late;
    late.A("dev1.local", {10, 0, 0, 2});
    EXPECT_EQ(Merge(late), 0); // addresses are not counted and do not touch expiry
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->hasIPv4, 1);
    // 2 is from the late datagram; the 1 sent before the SRV left no trace.
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->ipv4[3], 2);
}

TEST_F(MdnsBrowser, GoodbyeKeepsExpiryAndTickFreesAtExpiry) {
    Mdns_Browser_Tick(browser, 1000);
    Response r;
    r.Ptr(kShelly, Instance(1), 120);
    Merge(r);
    Response bye;
    bye.Ptr(kShelly, Instance(1), 0);
    Merge(bye);
    ASSERT_EQ(Mdns_Browser_Count(browser), 1);
    // 1000 + 120. The goodbye's TTL of 0 neither frees the slot nor brings its expiry forward.
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->expiry, 1120u);
    Response shorter;
    shorter.Srv(Instance(1), "h.local", 1, 10);
    Merge(shorter);
    // This SRV would end at 1000 + 10 = 1010, earlier than 1120, and a record cannot shorten the
    // life of a slot.
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->expiry, 1120u);

    Mdns_Browser_Tick(browser, 1119);
    EXPECT_EQ(Mdns_Browser_Count(browser), 1);
    // The bound is inclusive: a slot is held at 1119 and freed once the time equals its expiry.
    Mdns_Browser_Tick(browser, 1120);
    EXPECT_EQ(Mdns_Browser_Count(browser), 0);
    EXPECT_EQ(Mdns_Browser_Get(browser, 0), nullptr);

    // A first sighting with TTL 0 before any Tick still occupies its slot;
    // a TTL counts a day at most, and a time that would pass 32 bits stops at the largest.
    Mdns_Browser_Init(browser);
    // Asked for again after Init, as in SetUp, because a PTR is taken only for a type that was
    // asked for.
    Mdns_Browser_Query(browser, kShelly);
    Response zero;
    zero.Ptr(kShelly, Instance(2), 0);
    Merge(zero);
    // Time 0 plus TTL 0 would give 0; the expiry is raised to 1 so that the slot counts as
    // occupied.
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->expiry, 1u);
    // Time 5 is past the expiry of 1, which frees the slot, so the next instance is again found at
    // index 0.
    Mdns_Browser_Tick(browser, 5);
    Response big;
    big.Ptr(kShelly, Instance(3), 0xFFFFFFFF);
    Merge(big);
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->expiry, 5u + MDNS_TTL_MAX);
    // This is 256 below 2^32. Adding a day of 86400 seconds would wrap round to 86144, a time long
    // gone, so the sum has to stop at the largest value instead.
    Mdns_Browser_Tick(browser, 0xFFFFFF00u);
    Response late;
    late.Ptr(kShelly, Instance(4), MDNS_TTL_MAX);
    Merge(late);
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->expiry, 0xFFFFFFFFu);
}

// Victims are picked by the smallest expiry, and by the lowest index among equals. The test reads
// the slots directly, since it matters which one was reused.
TEST_F(MdnsBrowser, SeventeenthInstanceEvictsTheFirstToExpire) {
    for (int i = 0; i < MDNS_SLOTS; i++) {
        Response r;
        uint32_t ttl = i == 5 ? 50 : 100;
        // The SRV is given the PTR's TTL; its default of 120 could otherwise blur which slot
        // expires first.
        r.Ptr(kShelly, Instance(i), ttl).Srv(Instance(i), "h" + std::to_string(i) + ".local", 80, ttl);
        Merge(r);
    }
    ASSERT_EQ(Mdns_Browser_Count(browser), MDNS_SLOTS);
    Response r;
    // Instance(16) is the seventeenth. Slot 5 expires at 50 and the others at 100, so slot 5 is
    // the one reused.
    r.Ptr(kShelly, Instance(16), 100);
    Merge(r);
    EXPECT_EQ(Mdns_Browser_Count(browser), MDNS_SLOTS);
    EXPECT_STREQ(browser->slots[5].instance, Instance(16).c_str());
    EXPECT_EQ(browser->slots[5].host[0], 0); // cleared before reuse
    EXPECT_EQ(browser->slots[5].expiry, 100u);

    // All equal now: the first slot goes.
    Response s;
    s.Ptr(kShelly, Instance(17), 100);
    Merge(s);
    EXPECT_STREQ(browser->slots[0].instance, Instance(17).c_str());
    for (int i = 1; i < MDNS_SLOTS; i++) {
        // Slot 5 holds Instance(16) from the first eviction, so it is left out of the check that
        // the others are untouched.
        if (i != 5) {
            EXPECT_STREQ(browser->slots[i].instance, Instance(i).c_str());
        }
    }
}

TEST_F(MdnsBrowser, ForgedLongLivedInstancesCannotKeepARealOneOut) {
    // Sixteen instances with TTLs near 2^32, heard of once at the start.
    for (int i = 0; i < MDNS_SLOTS; i++) {
        Response r;
        r.Ptr(kShelly, Instance(i), 0xFFFFFFF0u);
        Merge(r);
    }
    EXPECT_EQ(browser->slots[3].expiry, MDNS_TTL_MAX); // taken as a day
    Mdns_Browser_Tick(browser, 50);
    Response again; // one of them speaks again
    // Heard again at time 50, this instance now ends at 50 + MDNS_TTL_MAX, while the other fifteen
    // still end at MDNS_TTL_MAX.
    again.Ptr(kShelly, Instance(0), 0xFFFFFFF0u);
    Merge(again);
    Mdns_Browser_Tick(browser, 100);
    Response real;
    // All slots are taken. Slots 1 to 15 share the smallest expiry, so the lowest of them, slot 1,
    // goes to the newcomer, which will end at 100 + 120 = 220.
    real.Ptr(kShelly, Instance(99), 120).Srv(Instance(99), "real.local", 80, 120);
    Merge(real);
    ASSERT_NE(Mdns_Browser_FindByHost(browser, "real.local"), nullptr);
    EXPECT_STREQ(browser->slots[0].instance, Instance(0).c_str()); // heard of lately: kept
    EXPECT_STREQ(browser->slots[1].instance, Instance(99).c_str()); // the least recent went
    // The day's bound ends them all unless they are heard of again.
    Mdns_Browser_Tick(browser, 50 + MDNS_TTL_MAX);
    // Slot 0 had the latest expiry, 50 + MDNS_TTL_MAX, and the bound is inclusive, so by this tick
    // every slot is free.
    EXPECT_EQ(Mdns_Browser_Count(browser), 0);
}

TEST_F(MdnsBrowser, LongTxtIsCutTo256Bytes) {
    Response r;
    r.Txt(Instance(1), {std::string(200, 'a'), std::string(99, 'b')}); // 300 bytes of RDATA
    EXPECT_EQ(Merge(r), 1);
    const Mdns_Instance* s = Mdns_Browser_Get(browser, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->txtLength, 256);
    EXPECT_EQ(s->txt[0], 200);
    // The text is kept in wire form, length bytes included: byte 0 is 200, bytes 1 to 200 are 'a',
    // byte 201 is 99 and the rest are 'b'. The cut falls inside the second string, whose length
    // byte then promises more than is stored.
    EXPECT_EQ(s->txt[255], 'b');
}

TEST_F(MdnsBrowser, KeepsOnlyResponsesAboutTheTypesAskedFor) {
    // Each row fills a response that must add nothing. The opcode sits in bits 11 to 14 of the
    // flags, so 0x1000 means opcode 2. "x_shelly._tcp.local" ends in the type's text but not at a
    // label boundary, and the bare type has no instance label in front of it.
    struct Row {
        const char* what;
        uint16_t flags;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*fill)(Response& r);
    } rows[] = {
        {"a query", DNS_FLAGS_QUERY, [](Response& r) { r.Ptr(kShelly, Instance(1)); }},
        {"opcode 2", DNS_FLAGS_RESPONSE | 0x1000, [](Response& r) { r.Ptr(kShelly, Instance(1)); }},
        {"PTR of a type not asked for", DNS_FLAGS_RESPONSE,
         [](Response& r) { r.Ptr(kHttp, Instance(1, kHttp)); }},
        {"PTR to a name outside its type", DNS_FLAGS_RESPONSE,
         [](Response& r) { r.Ptr(kShelly, "dev1._http._tcp.local").Ptr(kShelly, kShelly); }},
        {"SRV and TXT of another type", DNS_FLAGS_RESPONSE,
         [](Response& r) { r.Srv(Instance(1, kHttp), "h.local", 80).Txt(Instance(1, kHttp), {"a=1"}); }},
        {"SRV of names that only end like the type", DNS_FLAGS_RESPONSE,
         [](Response& r) { r.Srv("x_shelly._tcp.local", "h.local", 80).Srv(kShelly, "h.local", 80); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Response r(row.flags);
        row.fill(r);
        EXPECT_EQ(Merge(r), 0);
        // The rows share one browser, so an instance wrongly taken in one row would also show in
        // the rows after it.
        EXPECT_EQ(Mdns_Browser_Count(browser), 0);
    }
    Response chaos;
    chaos.Ptr(kShelly, Instance(1));
    auto m = chaos.Bytes();
    // Offset 35: 12 bytes of header, 20 of owner name, 2 of type, then the high byte of the class.
    // The patched byte is the class's low one, turning IN into CHAOS.
    m[12 + 20 + 3] = 3; // the PTR's class (after its 20-byte owner and its type): CHAOS
    EXPECT_EQ(Mdns_Browser_HandleResponse(browser, m.data(), (uint32_t)m.size()), 0);
    EXPECT_EQ(Mdns_Browser_Count(browser), 0);

    // Asking for the other type takes it; case and a trailing dot do not matter.
    ASSERT_EQ(Mdns_Browser_Query(browser, "_HTTP._tcp.local."), 0);
    Response http;
    http.Ptr(kHttp, Instance(1, kHttp));
    EXPECT_EQ(Merge(http), 1);
}

TEST_F(MdnsBrowser, MalformedDatagramMergesUpToTheBadRecord) {
    Response r;
    r.Ptr(kShelly, Instance(1)).Srv(Instance(1), "h.local", 80).Txt(Instance(1), {"a=1", "b=2"});
    auto m = r.Bytes();
    // Two bytes short, the last TXT record no longer fits its stated length. The PTR and SRV ahead
    // of it have already been merged and stay.
    m.resize(m.size() - 2);
    EXPECT_EQ(Mdns_Browser_HandleResponse(browser, m.data(), (uint32_t)m.size()), 2);
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->port, 80);
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->txtLength, 0);
    // A header that claims more records than the datagram holds, and a short one.
    uint8_t claims[12] = {0, 0, 0x84, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Zero questions and 65535 records in each other section, yet no bytes follow the header.
    // Reading ends at the first missing record, and damaged input gives 0, not an error; the same
    // goes for 11 bytes, one short of a header.
    EXPECT_EQ(Mdns_Browser_HandleResponse(browser, claims, sizeof claims), 0);
    EXPECT_EQ(Mdns_Browser_HandleResponse(browser, claims, 11), 0);
    EXPECT_EQ(Mdns_Browser_HandleResponse(nullptr, claims, 12), -1);
    WAllocator_FailAfter(1);
    // Merge builds the datagram afresh, so this one is whole and would count three records if
    // allocation worked.
    EXPECT_EQ(Merge(r), 0);
    // The setting lies outside the fixture, so it is put back here and not in TearDown.
    WAllocator_FailAfter(0);
}

TEST_F(MdnsBrowser, QueryWithoutOpenSendsNothingAndRemembersAtMostEightTypes) {
    EXPECT_EQ(Mdns_Browser_Poll(browser), -1);
    EXPECT_EQ(Mdns_Browser_Query(browser, kShelly), 0);
    EXPECT_EQ(browser->serviceCount, 1); // the same type once
    // Starts at 1 because kShelly already holds one place, so this fills the table exactly.
    for (int i = 1; i < MDNS_SERVICES_MAX; i++)
        EXPECT_EQ(Mdns_Browser_Query(browser, ("_t" + std::to_string(i) + "._tcp.local").c_str()), 0);
    EXPECT_EQ(Mdns_Browser_Query(browser, "_ninth._tcp.local"), -3);
    // An empty label gives -2 although the table is full, so the name is judged before room is
    // looked for.
    EXPECT_EQ(Mdns_Browser_Query(browser, "bad..name"), -2);
    EXPECT_EQ(Mdns_Browser_Query(browser, nullptr), -1);
    WAllocator_FailAfter(1);
    // kShelly is already remembered, so the full table plays no part and the failure comes from
    // the allocation.
    EXPECT_EQ(Mdns_Browser_Query(browser, kShelly), -2);
    WAllocator_FailAfter(0);
}

// Damaged datagrams (bytes flipped, cut anywhere) never read or write out of
// bounds (the sanitizers watch) and leave every slot's texts terminated.
TEST_F(MdnsBrowser, DamagedDatagramsStayInBounds) {
    Response r;
    r.Ptr(kShelly, Instance(1)).Srv(Instance(1), "dev1.local", 80).Txt(Instance(1), {"gen=2", "id=1"});
    r.A("dev1.local", {10, 0, 0, 1}).Aaaa("dev1.local", 1);
    const auto good = r.Bytes();
    // A fixed seed makes the same 20000 datagrams on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    // The comma expression first advances the generator, then returns 15 of its upper bits, a
    // value from 0 to 32767.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; i < 20000; i++) {
        std::vector<uint8_t> m = good;
        // Overwrites one to four bytes anywhere, the header's flags and counts included. A byte
        // may happen to get its old value.
        for (int flips = 1 + next() % 4; flips > 0; flips--) m[next() % m.size()] = (uint8_t)next();
        // Leaves between 12 bytes and the full length, so the header is whole and the damage
        // reaches the record parsing.
        m.resize(12 + next() % (m.size() - 11));
        // Shrinking a vector keeps its old storage, where a read past the end would go unnoticed;
        // the copy gets storage of its own size.
        std::vector<uint8_t> exact(m); // exactly as long as the datagram, so overreads are seen
        ASSERT_GE(Mdns_Browser_HandleResponse(browser, exact.data(), (uint32_t)exact.size()), 0);
    }
    // Goes through the whole array and not Mdns_Browser_Get, so slots that are not in use are
    // checked as well. strnlen returns the full size when there is no terminator, which fails the
    // comparison.
    for (const Mdns_Instance& s : browser->slots) {
        EXPECT_LT(strnlen(s.instance, sizeof s.instance), sizeof s.instance);
        EXPECT_LT(strnlen(s.host, sizeof s.host), sizeof s.host);
        EXPECT_LE(s.txtLength, MDNS_TXT_MAX);
    }
}

sockaddr_in V4(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

sockaddr_in6 V6(const char* address, uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, address, &a.sin6_addr);
    return a;
}

// In the test namespace: lo 127.0.0.1/8 and ::1, ormu0 198.18.0.2/24.
TEST_F(MdnsBrowser, SendersMustBeOnLinkAndOnPort5353) {
    ORMU_REQUIRE_NETNS();
    struct Row {
        const char* what;
        // Large enough for either family. The lambdas below copy the specific address in with
        // memcpy, and the family field at its start tells the browser which one it is.
        sockaddr_storage from;
        int allowed;
    };
    auto row4 = [](const char* what, const char* a, uint16_t port, int allowed) {
        Row r{what, {}, allowed};
        sockaddr_in s = V4(a, port);
        memcpy(&r.from, &s, sizeof s);
        return r;
    };
    auto row6 = [](const char* what, const char* a, uint16_t port, int allowed) {
        Row r{what, {}, allowed};
        sockaddr_in6 s = V6(a, port);
        memcpy(&r.from, &s, sizeof s);
        return r;
    };
    const Row rows[] = {
        row4("loopback", "127.0.0.1", 5353, 1),      row4("on the veth's subnet", "198.18.0.77", 5353, 1),
        row4("link-local", "169.254.7.8", 5353, 1),  row4("off-link", "8.8.8.8", 5353, 0),
        row4("next subnet", "198.18.1.1", 5353, 0),  row4("other port", "127.0.0.1", 5354, 0),
        row6("v6 link-local", "fe80::1:2", 5353, 1), row6("v6 loopback", "::1", 5353, 1),
        row6("v6 global", "2001:db8::1", 5353, 0),   row6("v6 other port", "fe80::1", 53, 0),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Mdns_Browser_SourceAllowed(browser, reinterpret_cast<const sockaddr*>(&row.from)),
                  row.allowed);
    }
}

// A UDP socket that sends crafted datagrams from 127.0.0.1:port to the group.
struct GroupSender {
    int fd = -1;
    explicit GroupSender(uint16_t port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        // Both options must be set before bind: port 5353 is also held by the browser's socket,
        // and by GroupMember's in some tests.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in self = V4("127.0.0.1", port);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0) << strerror(errno);
    }
    ~GroupSender() { close(fd); }
    // An empty vector sends a datagram of zero bytes, for which sendto returns 0, equal to the
    // size.
    void Send(const std::vector<uint8_t>& m) {
        sockaddr_in group = V4(MDNS_GROUP_IPV4, MDNS_PORT);
        EXPECT_EQ(sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
                  (ssize_t)m.size());
    }
};

// Another member of the IPv4 group on port 5353 (sharing the port), or -1.
int GroupMember() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in any = V4("0.0.0.0", MDNS_PORT);
    // The interface is left zero, so the system chooses which one joins the group.
    ip_mreq group{};
    inet_pton(AF_INET, MDNS_GROUP_IPV4, &group.imr_multiaddr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Polls until `want` datagrams have been read (waiting on the socket between tries).
int PollFor(Mdns_Browser* b, int want, int timeoutMs = 3000) {
    int got = 0;
    for (int waited = 0; got < want && waited < timeoutMs; waited += 10) {
        int n = Mdns_Browser_Poll(b);
        // A Poll that returns -1 must not lower the count.
        if (n > 0) got += n;
        if (got >= want) break;
        pollfd p{b->socket4, POLLIN, 0};
        poll(&p, 1, 10);
    }
    return got;
}

TEST_F(MdnsBrowser, CraftedDatagramsOnTheGroup) {
    ORMU_REQUIRE_NETNS();
    ASSERT_EQ(Mdns_Browser_OpenSocket(browser), 0);
    ASSERT_GE(browser->socket4, 0);
    // Opening again while open succeeds and changes nothing the test relies on.
    EXPECT_EQ(Mdns_Browser_OpenSocket(browser), 0);
    EXPECT_GE(Mdns_Browser_Query(browser, kShelly), 1);
    // Drained here so that the looped-back query does not count towards the two crafted datagrams
    // below.
    PollFor(browser, 1, 200); // our own query comes back over the loop: read, not merged
    EXPECT_EQ(Mdns_Browser_Count(browser), 0);

    GroupSender fromOtherPort(5354), from5353(5353);
    Response stray;
    stray.Ptr(kShelly, Instance(9)).Srv(Instance(9), "dev9.local", 80);
    // Sent ahead of the good one. Since both are then counted as read, dev9 is missing because its
    // source port was refused, not because it was late.
    fromOtherPort.Send(stray.Bytes());
    Response good;
    good.Ptr(kShelly, Instance(1)).Srv(Instance(1), "dev1.local", 8080).A("dev1.local", {127, 0, 0, 9});
    from5353.Send(good.Bytes());
    EXPECT_EQ(PollFor(browser, 2), 2);
    ASSERT_EQ(Mdns_Browser_Count(browser), 1);
    EXPECT_STREQ(Mdns_Browser_Get(browser, 0)->instance, Instance(1).c_str());
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->port, 8080);
    EXPECT_EQ(Mdns_Browser_Get(browser, 0)->ipv4[3], 9);

    // One Poll reads a bounded number of datagrams; the rest wait for the next.
    for (int i = 0; i < MDNS_POLL_MAX + 3; i++)
        from5353.Send(good.Bytes());
    pollfd p{browser->socket4, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    int first = Mdns_Browser_Poll(browser);
    EXPECT_LE(first, MDNS_POLL_MAX);
    // With a first step of MDNS_POLL_MAX, three are left. The sum shows that the bound delays
    // datagrams and loses none.
    EXPECT_EQ(first + PollFor(browser, MDNS_POLL_MAX + 3 - first), MDNS_POLL_MAX + 3);

    Mdns_Browser_CloseSocket(browser);
    EXPECT_EQ(browser->socket4, -1);
    EXPECT_EQ(browser->socket6, -1);
    EXPECT_EQ(Mdns_Browser_Count(browser), 1); // the cache outlives the sockets
    // With the sockets closed a query is again just remembered, and 0 says that nothing was sent.
    EXPECT_EQ(Mdns_Browser_Query(browser, kShelly), 0);
}

// An empty datagram counts as one read and the step goes on to the next.
TEST_F(MdnsBrowser, EmptyDatagramDoesNotEndTheStep) {
    ORMU_REQUIRE_NETNS();
    ASSERT_EQ(Mdns_Browser_OpenSocket(browser), 0);
    ASSERT_GE(browser->socket4, 0);
    // A second member of the group: every datagram reaches all members in
    // one delivery, so once it has both, the browser's socket has them too.
    int witness = GroupMember();
    ASSERT_GE(witness, 0);

    GroupSender from5353(5353);
    Response good;
    good.Ptr(kShelly, Instance(1)).Srv(Instance(1), "dev1.local", 8080);
    // On UDP a received length of 0 is a valid datagram, not the end of input or an error.
    from5353.Send({});
    from5353.Send(good.Bytes());
    uint8_t m[MDNS_PACKET_MAX];
    for (int i = 0; i < 2; i++) {
        pollfd p{witness, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1);
        // The empty datagram makes recv return 0, so 0 has to pass.
        ASSERT_GE(recv(witness, m, sizeof m, 0), 0);
    }
    close(witness);
    // A single Poll has to return both. PollFor would hide a step that stopped at the empty
    // datagram, as it would simply poll again.
    EXPECT_EQ(Mdns_Browser_Poll(browser), 2);
    EXPECT_EQ(Mdns_Browser_Count(browser), 1);
}

// Browsing starts only when the user opens the browser: a query made before
// that never reaches the group.
TEST_F(MdnsBrowser, NothingReachesTheGroupBeforeOpen) {
    ORMU_REQUIRE_NETNS();
    // Joined before the first query is made, so anything sent too early would be the first
    // datagram in its queue.
    int listener = GroupMember();
    ASSERT_GE(listener, 0);

    EXPECT_EQ(Mdns_Browser_Query(browser, "_first._tcp.local"), 0);
    ASSERT_EQ(Mdns_Browser_OpenSocket(browser), 0);
    EXPECT_GE(Mdns_Browser_Query(browser, "_second._tcp.local"), 1);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    uint8_t m[MDNS_PACKET_MAX];
    ssize_t n = recv(listener, m, sizeof m, 0);
    ASSERT_GT(n, 12);
    DNS_Reader r;
    DNS_Question q;
    ASSERT_EQ(DNS_Query_Begin(&r, m, (uint32_t)n), 0);
    // Zero flags mark a standard query.
    EXPECT_EQ(r.flags, 0);
    ASSERT_EQ(DNS_Query_NextQuestion(&r, &q), 1);
    EXPECT_STREQ(q.name, "_second._tcp.local"); // the first datagram on the group is the second query
    EXPECT_EQ(q.type, DNS_TYPE_PTR);
    // The bit asking for a unicast reply is clear, so responders answer to the group.
    EXPECT_EQ(q.unicastResponse, 0);
    close(listener);
}

// Fails as a system without IPv4 would and passes other families to the real call, so the IPv6
// half still opens.
int FailIPv4(int domain, int type, int protocol) {
    if (domain == AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return ::socket(domain, type, protocol);
}
int FailAll(int, int, int) {
    errno = EMFILE;
    return -1;
}

TEST_F(MdnsBrowser, OneFamilyIsEnough) {
    ORMU_REQUIRE_NETNS();
    g_Mdns_Browser_Platform.socket = FailAll;
    EXPECT_EQ(Mdns_Browser_OpenSocket(browser), -3);
    // A failed open leaves the browser closed and usable; the same object is opened again below
    // with one family working.
    EXPECT_EQ(browser->open, 0);
    g_Mdns_Browser_Platform.socket = FailIPv4;
    ASSERT_EQ(Mdns_Browser_OpenSocket(browser), 0);
    EXPECT_EQ(browser->socket4, -1);
    ASSERT_GE(browser->socket6, 0);
    // The namespace's veth addresses are still tentative right after it is
    // made, so the group is reached over lo.
    unsigned lo = if_nametoindex("lo");
    ASSERT_EQ(setsockopt(browser->socket6, IPPROTO_IPV6, IPV6_MULTICAST_IF, &lo, sizeof lo), 0);
    // The result counts the sends that went out: one, as there is no IPv4 socket.
    EXPECT_EQ(Mdns_Browser_Query(browser, kShelly), 1);
}

// A real responder on lo, in a mount namespace of its own (its service
// folder and /run are fixed paths).
TEST_F(MdnsBrowser, RealResponderOnLoopback) {
    ORMU_REQUIRE_NETNS();
    std::string daemon = TestPeer_FindProgram("avahi-daemon"), unshare = TestPeer_FindProgram("unshare");
    if (daemon.empty() || unshare.empty()) GTEST_SKIP() << "avahi-daemon or unshare not installed";
    std::string d = Test_MakeTempDir("mdns-avahi");
    ASSERT_FALSE(d.empty());
    TestPeer_Run("mkdir -p " + d + "/services " + d + "/run");
    TestPeer_WriteFile(
        d + "/avahi-daemon.conf",
        "[server]\nhost-name=peertest\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
        "allow-interfaces=lo\nenable-dbus=no\n[wide-area]\nenable-wide-area=no\n[publish]\n"
        "publish-addresses=yes\npublish-aaaa-on-ipv4=no\npublish-hinfo=no\n"
        "publish-workstation=no\npublish-domain=no\n[reflector]\nenable-reflector=no\n[rlimits]\n");
    // Writes one static service definition. Wildcards are off, so the instance name is announced
    // exactly as given.
    auto service = [](const char* name, const char* type, int port, std::vector<const char*> txt) {
        std::string s = "<?xml version=\"1.0\" standalone='no'?>\n"
                        "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n<service-group>\n"
                        "  <name replace-wildcards=\"no\">" +
                        std::string(name) + "</name>\n  <service>\n    <type>" + type +
                        "</type>\n    <port>" + std::to_string(port) + "</port>\n";
        for (const char* t : txt)
            s += "    <txt-record>" + std::string(t) + "</txt-record>\n";
        return s + "  </service>\n</service-group>\n";
    };
    TestPeer_WriteFile(d + "/services/http.service",
                       service("Peer Test Web", "_http._tcp", 18080, {"path=/"}));
    TestPeer_WriteFile(d + "/services/shelly.service",
                       service("testdevice-0001", "_shelly._tcp", 80, {"gen=2", "ver=1.0.0"}));
    std::string log = d + "/avahi.log";
    // /run is covered before the mkdir, so avahi-daemon's folder is made in the temporary tree.
    // The final exec puts the daemon in the shell's place, so stopping the started pid stops the
    // daemon itself.
    std::string script = "mount --bind " + d + "/services /etc/avahi/services && mount --bind " + d +
                         "/run /run && mkdir -p /run/avahi-daemon && exec " + daemon + " -f " + d +
                         "/avahi-daemon.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title";
    // Private propagation keeps the two bind mounts inside the new mount namespace.
    pid_t pid = TestPeer_Start({unshare, "-m", "--propagation", "private", "/bin/sh", "-c", script}, log);
    ASSERT_GT(pid, 0);
    // The waits run in order, each with up to 5 seconds, and the first miss ends the chain. The
    // two "successfully" lines come last because a service is ready to be found once it is
    // established.
    bool ready =
        TestPeer_WaitLog(log, "Joining mDNS multicast group on interface lo.IPv4", 5000) &&
        TestPeer_WaitLog(log, "Service \"Peer Test Web\"", 5000) &&
        TestPeer_WaitLog(log, "Service \"testdevice-0001\"", 5000) &&
        TestPeer_WaitLog(log, "testdevice-0001\" (/etc/avahi/services/shelly.service) successfully", 5000) &&
        TestPeer_WaitLog(log, "Web\" (/etc/avahi/services/http.service) successfully", 5000);
    if (!ready) {
        // The order matters: stop the daemon so the log is complete, read it, and only then remove
        // the folder it lies in.
        TestPeer_Stop(pid);
        std::string text = TestPeer_ReadFile(log);
        Test_RemoveTree(d);
        FAIL() << "responder did not come up:\n" << text;
    }

    ASSERT_EQ(Mdns_Browser_OpenSocket(browser), 0);
    const Mdns_Instance* shelly = nullptr;
    const Mdns_Instance* web = nullptr;
    // Queriers resend after a second: a responder does not multicast the
    // same record twice within one.
    for (int round = 0; round < 5 && !(shelly && web && shelly->hasIPv4 && web->hasIPv4); round++) {
        Mdns_Browser_Query(browser, kShelly);
        Mdns_Browser_Query(browser, kHttp);
        for (int waited = 0; waited < 1000; waited += 20) {
            Mdns_Browser_Poll(browser);
            // Looked up afresh after each Poll, since merging may change what the slots hold.
            shelly = web = nullptr;
            for (int i = 0; i < Mdns_Browser_Count(browser); i++) {
                const Mdns_Instance* s = Mdns_Browser_Get(browser, i);
                if (!strcasecmp(s->instance, "testdevice-0001._shelly._tcp.local")) shelly = s;
                if (!strcasecmp(s->instance, "Peer Test Web._http._tcp.local")) web = s;
            }
            // Leaves the inner loop; the same condition in the outer loop then ends the rounds.
            if (shelly && web && shelly->hasIPv4 && web->hasIPv4) break;
            pollfd p{browser->socket4, POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
    // Stopped before the assertions, because a fatal one returns at once and would leave the
    // daemon running. The two pointers still hold, as nothing polls or ticks the browser after
    // this.
    TestPeer_Stop(pid);
    ASSERT_NE(shelly, nullptr) << TestPeer_ReadFile(log);
    ASSERT_NE(web, nullptr);
    EXPECT_STREQ(shelly->host, "peertest.local");
    EXPECT_EQ(shelly->port, 80);
    EXPECT_EQ(web->port, 18080);
    ASSERT_EQ(shelly->hasIPv4, 1);
    EXPECT_EQ(std::vector<uint8_t>(shelly->ipv4, shelly->ipv4 + 4), (std::vector<uint8_t>{127, 0, 0, 1}));
    const char* value = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(DNS_TXT_Find(shelly->txt, shelly->txtLength, "ver", &value, &length), 0);
    EXPECT_EQ(std::string(value, length), "1.0.0");
    // No Tick has run, so time is 0 and the expiry is the TTL itself.
    EXPECT_GT(shelly->expiry, 100u); // the responder's TTLs
    Test_RemoveTree(d);
}

} // namespace
