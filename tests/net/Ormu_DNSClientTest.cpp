/*
 * Checks the DNS client from its name codec up to lookups against a running dnsmasq. The codec
 * tests feed hand-built bytes to the write and parse functions. The fixture tests repeat one path:
 * a lookup sends a query over loopback, the fake server hands it to the test, the test replies,
 * and a direct call of the client's work function takes the reply at a time the test picks.
 * Because time is passed in as a number, ten-second timeouts and seven-day TTLs are checked
 * without waiting. The client, the random source and the platform hooks are globals, so whatever a
 * test changes in them must be undone before the next one.
 */
#include "net/Ormu_DNSClient.h"

#include "FakeDnsServer.h"
#include "TestPeer.h"
#include "TestSupport.h"

#include "Libs/TZD_Random.h"
#include "Libs/jansson.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;

// Query IDs handed out in order by the test's random source.
std::deque<uint16_t> g_ids;
// Stands in for the random source. It fails on an empty queue or any length but 2, so a test that
// queues too few IDs gets a failed lookup instead of an unplanned ID.
int QueuedIds(void* buffer, size_t length) {
    if (g_ids.empty() || length != 2) return -1;
    uint16_t id = g_ids.front();
    g_ids.pop_front();
    memcpy(buffer, &id, 2);
    return 0;
}

// The codec needs no socket.
TEST(Ormu_DNSClient, WriteNameLabelRules) {
    // 63 is the longest label DNS can encode, so these two strings sit on either side of the
    // limit.
    std::string l63(63, 'x'), l64(64, 'x');
    struct Row {
        std::string name;
        // Bytes written, or a negative code. "a.test" takes 1+1 for "a", 1+4 for "test" and 1 for
        // the root: 8. The 63-character label with ".b" takes 64+2+1 = 67. In these rows an
        // over-long label gives -1 in front of a dot and -2 at the end of the name, and an empty
        // label or an empty name gives -3.
        int expected;
    } rows[] = {
        {"a.test", 8},    {"a.test.", 8}, // one final dot names the root
        {l63 + ".b", 67}, {l64 + ".b", -1}, {"b." + l64, -2}, {"a..b", -3}, {".a", -3}, {"", -3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t out[300];
        EXPECT_EQ(Ormu_DNSClient_WriteName(row.name.c_str(), out, sizeof out), row.expected);
    }
    // One byte less than the 8 that "a.test" needs, so only the room for the end of the name is
    // missing.
    uint8_t small[7];
    EXPECT_EQ(Ormu_DNSClient_WriteName("a.test", small, sizeof small), -4);
}

// RFC 1035 4.1.4: F.ISI.ARPA at 20, FOO.F.ISI.ARPA at 40, ARPA by a pointer at 64.
TEST(Ormu_DNSClient, ParseNameFollowsPointersWithinBounds) {
    // Zero-filled, so the offsets not written below hold no stray labels or pointers.
    std::vector<uint8_t> m(80, 0);
    const uint8_t f[] = {1, 'F', 3, 'I', 'S', 'I', 4, 'A', 'R', 'P', 'A', 0};
    memcpy(&m[20], f, sizeof f);
    // 0xC0 sets the two top bits that mark a pointer; the remaining 14 bits are the target offset,
    // here 20, where F.ISI.ARPA starts.
    const uint8_t foo[] = {3, 'F', 'O', 'O', 0xC0, 20};
    memcpy(&m[40], foo, sizeof foo);
    m[64] = 0xC0;
    // Offset 26 is the length byte of ARPA: 20, plus 2 bytes for "F", plus 4 for "ISI".
    m[65] = 26;
    char name[ORMU_DNS_NAME_MAX + 1];
    // The result is the number of bytes the name takes at its start offset, which a caller needs
    // to find the next field, and not the length of the expanded text. Here that is 2+4+5+1 = 12.
    // The name at 40 takes 4 bytes for "FOO" and 2 for the pointer, 6 in all, although its text is
    // longer.
    EXPECT_EQ(Ormu_DNSClient_ParseName(m.data(), (uint32_t)m.size(), 20, name), 12);
    EXPECT_STREQ(name, "F.ISI.ARPA");
    EXPECT_EQ(Ormu_DNSClient_ParseName(m.data(), (uint32_t)m.size(), 40, name), 6);
    EXPECT_STREQ(name, "FOO.F.ISI.ARPA");
    EXPECT_EQ(Ormu_DNSClient_ParseName(m.data(), (uint32_t)m.size(), 64, name), 2);
    EXPECT_STREQ(name, "ARPA");

    // A pointer to itself fails after 16 jumps; a chain of exactly 16 pointers is read.
    std::vector<uint8_t> loop = {0xC0, 0};
    EXPECT_EQ(Ormu_DNSClient_ParseName(loop.data(), 2, 0, name), -1);
    // Builds pointers that each lead to the next one: number i lies at offset 2i and points to
    // 2i+2. The last one leads to the label "z". With 17 pointers the highest target is 34, so the
    // low byte alone holds each offset.
    auto chain = [](int pointers) {
        std::vector<uint8_t> m;
        for (int i = 0; i < pointers; i++)
            m.insert(m.end(), {0xC0, (uint8_t)(2 * i + 2)});
        m.insert(m.end(), {1, 'z', 0});
        return m;
    };
    auto c16 = chain(16), c17 = chain(17);
    // Only the first pointer counts as consumed, hence 2 after 16 jumps.
    EXPECT_EQ(Ormu_DNSClient_ParseName(c16.data(), (uint32_t)c16.size(), 0, name), 2);
    EXPECT_STREQ(name, "z");
    EXPECT_EQ(Ormu_DNSClient_ParseName(c17.data(), (uint32_t)c17.size(), 0, name), -1);

    // Each row breaks one rule and must give -1. The target 0x50 is offset 80 in a message of 2
    // bytes, and 0x41 has top bits 01, which mean neither a label nor a pointer. A NUL or a dot
    // inside a label is refused because the result is dotted text in a C string, where the one
    // would cut the name short and the other would look like a label border.
    struct Bad {
        const char* why;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"label past the end", {5, 'a', 'b'}},
        {"no terminator", {1, 'a'}},
        {"pointer past the end", {0xC0}},
        {"pointer target outside", {0xC0, 0x50}},
        {"reserved label type", {0x41, 'a', 0}},
        {"NUL inside a label", {3, 'a', 0, 'b', 0}},
        {"dot inside a label", {3, 'a', '.', 'b', 0}},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(Ormu_DNSClient_ParseName(row.bytes.data(), (uint32_t)row.bytes.size(), 0, name), -1);
    }
    // 255 characters of text are read; 256 are one too many.
    auto labels = [](int count, int size) {
        std::vector<uint8_t> m;
        for (int i = 0; i < count; i++) {
            m.push_back((uint8_t)size);
            m.insert(m.end(), size, 'x');
        }
        m.push_back(0);
        return m;
    };
    // Four labels of 63 make 4*63 characters and 3 dots, 255 of text, and take 4*64+1 = 257 bytes
    // in the message, the count expected below.
    auto n255 = labels(4, 63), n256 = labels(5, 51);
    EXPECT_EQ(Ormu_DNSClient_ParseName(n255.data(), (uint32_t)n255.size(), 0, name), 257);
    EXPECT_EQ(strlen(name), 255u);
    EXPECT_EQ(Ormu_DNSClient_ParseName(n256.data(), (uint32_t)n256.size(), 0, name), -1);
}

TEST(Ormu_DNSClient, ParseResponseChecksCountsBeforeAllocating) {
    // The flags 0x8180 mark a response with recursion desired and available and response code 0;
    // the two 1s after the name are type A and class IN.
    auto ok = FakeDns_Message(7, 0x8180, "a.test", 1, 1, {FakeDns_A("a.test", 0x01020304, 30)});
    Ormu_DNSClient_Response* r = nullptr;
    ASSERT_EQ(Ormu_DNSClient_ParseResponse(ok.data(), (uint32_t)ok.size(), &r), 0);
    EXPECT_EQ(r->header.id, 7);
    EXPECT_EQ(r->questionCount, 1);
    EXPECT_STREQ(r->questions[0].name, "a.test");
    ASSERT_EQ(r->answerCount, 1);
    EXPECT_EQ(r->answers[0].ttl, 30);
    EXPECT_EQ(r->answers[0].rdlength, 4);
    // Takes the address of the pointer and clears it, so the same variable can serve for the next
    // parse.
    Ormu_DNSClient_FreeResponse(&r);
    EXPECT_EQ(r, nullptr);

    // An ANCOUNT of 3 is read as three answers; past the bound, the rest is not read.
    auto three =
        FakeDns_Message(7, 0x8180, "a.test", 1, 1,
                        {FakeDns_A("a.test", 1, 1), FakeDns_A("a.test", 2, 1), FakeDns_A("a.test", 3, 1)});
    ASSERT_EQ(Ormu_DNSClient_ParseResponse(three.data(), (uint32_t)three.size(), &r), 0);
    EXPECT_EQ(r->header.ancount, 3);
    EXPECT_EQ(r->answerCount, 3);
    Ormu_DNSClient_FreeResponse(&r);
    std::vector<FakeDnsRecord> many;
    // Four records more than the bound, so the count in the header and the count kept must differ.
    for (int i = 0; i < ORMU_DNS_ANSWERS_MAX + 4; i++)
        many.push_back(FakeDns_A("a.test", (uint32_t)i, 1));
    auto lots = FakeDns_Message(7, 0x8180, "a.test", 1, 1, many);
    ASSERT_EQ(Ormu_DNSClient_ParseResponse(lots.data(), (uint32_t)lots.size(), &r), 0);
    EXPECT_EQ(r->answerCount, ORMU_DNS_ANSWERS_MAX);
    Ormu_DNSClient_FreeResponse(&r);
    // A CNAME's target is read through compression; a later answer that does
    // not read ends the list, the first must read.
    auto alias = FakeDns_Message(7, 0x8180, "a.test", 1, 1,
                                 {FakeDns_CNAME("a.test", "b.a.test", 5), FakeDns_A("b.a.test", 9, 5)});
    ASSERT_EQ(Ormu_DNSClient_ParseResponse(alias.data(), (uint32_t)alias.size(), &r), 0);
    ASSERT_EQ(r->answerCount, 2);
    EXPECT_EQ(r->answers[0].type, ORMU_DNS_TYPE_CNAME);
    EXPECT_STREQ(r->answers[0].target, "b.a.test");
    Ormu_DNSClient_FreeResponse(&r);
    // Cuts the second answer's 4-byte address in half. The parse still succeeds with the CNAME
    // alone, whereas a cut in the first answer is an error, as the -4 further down shows.
    auto shortA = alias;
    shortA.resize(shortA.size() - 2);
    ASSERT_EQ(Ormu_DNSClient_ParseResponse(shortA.data(), (uint32_t)shortA.size(), &r), 0);
    EXPECT_EQ(r->answerCount, 1);
    Ormu_DNSClient_FreeResponse(&r);

    // Counts that cannot fit: refused before the allocator is asked (the
    // allocation would fail with -2 if it were).
    auto huge = ok;
    // Bytes 6 and 7 are ANCOUNT, which now claims 65535 answers in a message that holds one.
    huge[6] = 0xFF;
    huge[7] = 0xFF;
    // Arms one allocation failure. Both -5 results must leave it unused; the -2 for the
    // well-formed message after them proves that it was still armed.
    WAllocator_FailAfter(1);
    EXPECT_EQ(Ormu_DNSClient_ParseResponse(huge.data(), (uint32_t)huge.size(), &r), -5);
    auto manyQuestions = ok;
    // Byte 4 is the high byte of QDCOUNT, so the claim goes from 1 question to 0x1001, or 4097.
    manyQuestions[4] = 0x10;
    EXPECT_EQ(Ormu_DNSClient_ParseResponse(manyQuestions.data(), (uint32_t)manyQuestions.size(), &r), -5);
    EXPECT_EQ(Ormu_DNSClient_ParseResponse(ok.data(), (uint32_t)ok.size(), &r), -2);
    WAllocator_FailAfter(0);

    // One byte short of the 12-byte DNS header.
    EXPECT_EQ(Ormu_DNSClient_ParseResponse(ok.data(), 11, &r), -1);
    auto cut = ok;
    cut.resize(cut.size() - 2); // answer data runs past the end
    EXPECT_EQ(Ormu_DNSClient_ParseResponse(cut.data(), (uint32_t)cut.size(), &r), -4);
    // All 300 data bytes are present in the message, so the refusal comes from the size of the
    // record data and not from a cut.
    FakeDnsRecord big{"a.test", 16, 1, 0, std::vector<uint8_t>(300, 'x')};
    auto bigData = FakeDns_Message(7, 0x8180, "a.test", 1, 1, {big});
    EXPECT_EQ(Ormu_DNSClient_ParseResponse(bigData.data(), (uint32_t)bigData.size(), &r), -4);
    auto badQuestion = FakeDns_Message(7, 0x8180, "a.test", 1, 1, {});
    // Byte 12 is the first one after the header, the length byte of the question name. 0x41 is a
    // reserved label type, so the question cannot be read.
    badQuestion[12] = 0x41;
    EXPECT_EQ(Ormu_DNSClient_ParseResponse(badQuestion.data(), (uint32_t)badQuestion.size(), &r), -3);
}

// Runs the client against the fake server, with time under the test's control. Tests move t
// themselves or through Step and pass it to lookups and work calls; nothing here reads a real
// clock for the client. Both sides keep state within a test: a query left unread in the fake
// server is the next one WaitQuery returns, and a cached entry answers a later lookup without a
// query.
class Ormu_DNSClientNet : public ::testing::Test {
  protected:
    FakeDnsServer dns;
    uint64_t t = 5000000; // injected monotonic ms

    // The order matters: the client's task belongs to the state machine worker, so the worker
    // comes first, and the fake server must have its port before the client is pointed at it.
    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_TRUE(dns.Start());
        ASSERT_EQ(Ormu_DNSClient_Initialize(LOOPBACK, dns.port), 0);
    }
    // The client goes before the worker that runs its task. The random source and the platform
    // hooks are process-wide; left set, they would give the next test queued IDs or a send
    // function that fails.
    void TearDown() override {
        Ormu_DNSClient_Dispose();
        StateMachineWorker_Dispose();
        g_TZD_Random_Source = nullptr;
        g_Ormu_DNSClient_Platform = {nullptr, nullptr};
        g_ids.clear();
    }
    // One task step at now + ms, after the client's socket has the datagram the test sent.
    void Step(uint64_t ms, bool datagramSent = true) {
        // Work takes what is on the socket at that moment, so calling it before the datagram
        // arrives would miss the reply. Tests pass false when they expect no datagram, as in the
        // timeout steps.
        if (datagramSent) {
            ASSERT_TRUE(FakeDns_WaitReadable(g_Ormu_DNSClient->socket));
        }
        // Time moves before the work call, so a reply is stamped with the new t and its TTL counts
        // from there.
        t += ms;
        Ormu_DNSClient_Work(g_Ormu_DNSClient->task, t);
    }
    // Null when the name has no entry. Tests use the result directly only where a lookup has just
    // made the entry.
    Ormu_DNSClient_Entry* Entry(const char* host) {
        Ormu_DNSClient_Entry* e = nullptr;
        return Ormu_DNSClient_FindItemByHost(host, &e) == 0 ? e : nullptr;
    }
    // Resolve a name to an address through the fake, answering with this TTL.
    void Answer(const char* host, uint32_t address, int32_t ttl) {
        // Requires a name with no usable entry, since a cached address would return at once and
        // send nothing.
        ASSERT_EQ(Ormu_DNSClient_ResolveAt(host, nullptr, t), ORMU_DNS_PENDING);
        FakeDnsQuery q;
        ASSERT_TRUE(dns.WaitQuery(&q));
        ASSERT_TRUE(dns.Reply(q, FakeDns_Reply(q, {FakeDns_A(host, address, ttl)})));
        // Each call moves t by 100 ms, so entries filled one after another have different ages;
        // the tests of a full table build on that.
        Step(100);
        ASSERT_EQ(Entry(host)->state, ORMU_DNS_STATE_ANSWERED);
    }
};

TEST_F(Ormu_DNSClientNet, LocalNamesNeedNoQuery) {
    uint32_t a = 0;
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("localhost", &a, t), ORMU_DNS_ADDRESS);
    EXPECT_EQ(a, LOOPBACK);
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("10.1.2.3", &a, t), ORMU_DNS_ADDRESS);
    EXPECT_EQ(a, 0x0A010203u);
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("10.1.2", &a, t), ORMU_DNS_PENDING); // not a dotted quad: a name
    FakeDnsQuery q;
    ASSERT_TRUE(dns.WaitQuery(&q));
    EXPECT_EQ(q.name, "10.1.2");
    EXPECT_TRUE(dns.Quiet());
}

TEST_F(Ormu_DNSClientNet, QueryBytesAndRandomIds) {
    g_TZD_Random_Source = QueuedIds;
    g_ids = {0xBEEF, 0x1234};
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("a.test", nullptr, t), ORMU_DNS_PENDING);
    FakeDnsQuery q;
    ASSERT_TRUE(dns.WaitQuery(&q));
    // A 12-byte header with ID 0xBEEF, flags 0x0100 (recursion desired) and one question, then 8
    // bytes of name, type 1 and class 1: 24 bytes. The ID is in network order, high byte first.
    const std::vector<uint8_t> expected = {0xBE, 0xEF, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x01, 'a',  0x04, 't',
                                           'e',  's',  't',  0x00, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(q.bytes, expected);
    EXPECT_EQ(Entry("a.test")->queryId, 0xBEEF);

    // A second name drawing an ID another entry is waiting on draws again.
    g_ids = {0xBEEF, 0x4321};
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("b.test", nullptr, t), ORMU_DNS_PENDING);
    ASSERT_TRUE(dns.WaitQuery(&q));
    EXPECT_EQ(q.id, 0x4321);

    // No random bytes: the query is not sent and the lookup fails.
    g_ids.clear();
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("c.test", nullptr, t), ORMU_DNS_FAILED);
    EXPECT_TRUE(dns.Quiet());
}

// 1 pending -> 2 from the cache for the TTL floor -> 1 re-query -> stale after
// 10 s of silence -> 3 with the old address while the next query runs -> 2.
TEST_F(Ormu_DNSClientNet, CacheStatesAndWaits) {
    uint32_t a = 0;
    ASSERT_EQ(Ormu_DNSClient_ResolveAt("a.test", &a, t), ORMU_DNS_PENDING);
    EXPECT_EQ(a, 0u);
    // 0 means that the task is not suspended: sending a query must wake it, or no one would read
    // the reply.
    EXPECT_EQ(g_Ormu_DNSClient->task->suspendedUntil, 0u);
    FakeDnsQuery q;
    ASSERT_TRUE(dns.WaitQuery(&q));
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("a.test", &a, t + 50), ORMU_DNS_PENDING); // no second query
    EXPECT_TRUE(dns.Quiet());
    ASSERT_TRUE(dns.Reply(q, FakeDns_Reply(q, {FakeDns_A("a.test", 0x0A000001, 0)})));
    Step(100);
    // The TTL runs from the work call that took the answer, not from the lookup. With 10 s kept,
    // the address is valid up to answered + 9999 and expired at exactly answered + 10000.
    uint64_t answered = t;
    EXPECT_EQ(Entry("a.test")->ttl, 10); // TTL 0 counts as 10 s
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("a.test", &a, answered + 9999), ORMU_DNS_ADDRESS);
    EXPECT_EQ(a, 0x0A000001u);
    // Nothing pending: the task sleeps until the next query.
    Step(100, false);
    EXPECT_EQ(g_Ormu_DNSClient->task->suspendedUntil, STATEMACHINE_SUSPENDED_FOREVER);

    // Expired: one new query, result pending, no address.
    a = 0;
    t = answered + 10000;
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("a.test", &a, t), ORMU_DNS_PENDING);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(g_Ormu_DNSClient->task->suspendedUntil, 0u);
    FakeDnsQuery q2;
    ASSERT_TRUE(dns.WaitQuery(&q2));
    uint64_t sent = t;
    // The resolver stays silent: pending until 10 s have passed, then stale.
    t = sent + 9800;
    Step(100, false);
    EXPECT_EQ(Entry("a.test")->state, ORMU_DNS_STATE_PENDING);
    Step(100, false);
    EXPECT_EQ(Entry("a.test")->state, ORMU_DNS_STATE_ANSWERED);
    EXPECT_EQ(Entry("a.test")->stale, 1);

    // Stale: the old address with 3, and a new query goes out.
    a = 0;
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("a.test", &a, t), ORMU_DNS_STALE);
    EXPECT_EQ(a, 0x0A000001u);
    FakeDnsQuery q3;
    ASSERT_TRUE(dns.WaitQuery(&q3));
    // The new query has its own ID, and that is what lets the client tell the two replies apart
    // below.
    EXPECT_NE(q3.id, q2.id);
    // The answer to the superseded query is not taken; the one to the last is.
    ASSERT_TRUE(dns.Reply(q2, FakeDns_Reply(q2, {FakeDns_A("a.test", 0x0A000002, 60)})));
    Step(100);
    // Still stale, so the late 0x0A000002 was dropped although it came from the right server for
    // the right name.
    EXPECT_EQ(Entry("a.test")->stale, 1);
    ASSERT_TRUE(dns.Reply(q3, FakeDns_Reply(q3, {FakeDns_A("a.test", 0x0A000003, 60)})));
    Step(100);
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("a.test", &a, t), ORMU_DNS_ADDRESS);
    EXPECT_EQ(a, 0x0A000003u);
    EXPECT_EQ(Entry("a.test")->stale, 0);
    // One millisecond before the 60 s TTL ends; the quiet server afterwards shows that the cache
    // alone answered.
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("a.test", &a, t + 59999), ORMU_DNS_ADDRESS);
    EXPECT_TRUE(dns.Quiet());
}

// A name without an address fails after 10 s, is asked again on the next
// lookup, and is freed 10 s after failing; a late answer still completes it.
TEST_F(Ormu_DNSClientNet, SilentResolverFailsThenFrees) {
    uint64_t start = t;
    ASSERT_EQ(Ormu_DNSClient_ResolveAt("b.test", nullptr, t), ORMU_DNS_PENDING);
    FakeDnsQuery q;
    ASSERT_TRUE(dns.WaitQuery(&q));
    // 9900 ms after the query; the next step brings it to 10000. Unlike a.test in the test above,
    // this name never had an address, so it ends as failed and not as stale.
    t = start + 9900;
    Step(0, false);
    EXPECT_EQ(Entry("b.test")->state, ORMU_DNS_STATE_PENDING);
    Step(100, false);
    EXPECT_EQ(Entry("b.test")->state, ORMU_DNS_STATE_FAILED);
    // The late answer to the last query completes the failed entry.
    ASSERT_TRUE(dns.Reply(q, FakeDns_Reply(q, {FakeDns_A("b.test", 0x0A000009, 30)})));
    // Half a second after the failure the entry still exists and remembers the ID of its last
    // query, so the reply can be matched.
    Step(500);
    uint32_t a = 0;
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("b.test", &a, t), ORMU_DNS_ADDRESS);
    EXPECT_EQ(a, 0x0A000009u);

    // Another name that fails: a new lookup sends again (pending), then the
    // failed entry is freed 10 s after the failure.
    start = t;
    ASSERT_EQ(Ormu_DNSClient_ResolveAt("c.test", nullptr, t), ORMU_DNS_PENDING);
    ASSERT_TRUE(dns.WaitQuery(&q));
    t = start + 10000;
    Step(0, false);
    ASSERT_EQ(Entry("c.test")->state, ORMU_DNS_STATE_FAILED);
    uint64_t failed = t;
    // The second 10 s count from the failure and not from the lookup, so the entry goes 20 s after
    // it was first asked for.
    t = failed + 10000;
    Step(0, false);
    EXPECT_EQ(Entry("c.test"), nullptr);
    // With the failed entry gone and no query open, the task has nothing left to time.
    EXPECT_EQ(g_Ormu_DNSClient->task->suspendedUntil, STATEMACHINE_SUSPENDED_FOREVER);
    // b.test (answered) is never freed by ageing.
    EXPECT_NE(Entry("b.test"), nullptr);
}

TEST_F(Ormu_DNSClientNet, FailedEntryIsAskedAgain) {
    uint64_t start = t;
    ASSERT_EQ(Ormu_DNSClient_ResolveAt("d.test", nullptr, t), ORMU_DNS_PENDING);
    FakeDnsQuery q;
    ASSERT_TRUE(dns.WaitQuery(&q));
    t = start + 10000;
    Step(0, false);
    ASSERT_EQ(Entry("d.test")->state, ORMU_DNS_STATE_FAILED);
    // A failed entry does not hold back a new lookup: 1 ms after failing it sends again and
    // becomes pending, without waiting to be freed.
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("d.test", nullptr, t + 1), ORMU_DNS_PENDING);
    ASSERT_TRUE(dns.WaitQuery(&q));
    EXPECT_EQ(Entry("d.test")->state, ORMU_DNS_STATE_PENDING);
}

// Replies that must not fill the entry; after each, the right reply still does.
TEST_F(Ormu_DNSClientNet, OnlyMatchingAnswersAreTaken) {
    // Each reply function gets the real query, so a row can copy its ID and be wrong in one point
    // only. The unwanted addresses are 0x0B000001 and the right one is 0x0B000002, so a reply
    // taken by mistake shows in the result.
    struct Row {
        const char* why;
        std::function<std::vector<uint8_t>(const FakeDnsQuery&)> reply;
        bool foreignSource = false;
        int expectLog = 0; // 1: the length warning
    } rows[] = {
        {"wrong ID",
         [](const FakeDnsQuery& q) {
             // Flipping the lowest bit makes an ID that is sure to differ from the one sent.
             return FakeDns_Message(q.id ^ 1, 0x8180, "e.test", 1, 1, {FakeDns_A("e.test", 0x0B000001, 60)});
         }},
        {"QR clear",
         [](const FakeDnsQuery& q) { return FakeDns_Reply(q, {FakeDns_A("e.test", 0x0B000001)}, 0x0180); }},
        {"NXDOMAIN",
         [](const FakeDnsQuery& q) { return FakeDns_Reply(q, {FakeDns_A("e.test", 0x0B000001)}, 0x8183); }},
        {"SERVFAIL",
         [](const FakeDnsQuery& q) { return FakeDns_Reply(q, {FakeDns_A("e.test", 0x0B000001)}, 0x8182); }},
        {"other question name",
         [](const FakeDnsQuery& q) {
             return FakeDns_Message(q.id, 0x8180, "f.test", 1, 1, {FakeDns_A("f.test", 0x0B000001)});
         }},
        {"question class CH",
         [](const FakeDnsQuery& q) {
             return FakeDns_Message(q.id, 0x8180, "e.test", 1, 3, {FakeDns_A("e.test", 0x0B000001)});
         }},
        {"question type AAAA",
         [](const FakeDnsQuery& q) {
             return FakeDns_Message(q.id, 0x8180, "e.test", 28, 1, {FakeDns_A("e.test", 0x0B000001)});
         }},
        {"no question",
         [](const FakeDnsQuery& q) {
             return FakeDns_Message(q.id, 0x8180, nullptr, 0, 0, {FakeDns_A("e.test", 0x0B000001)});
         }},
        {"answer class CH",
         [](const FakeDnsQuery& q) {
             auto a = FakeDns_A("e.test", 0x0B000001);
             a.rclass = 3;
             return FakeDns_Reply(q, {a});
         }},
        {"answer for another name",
         [](const FakeDnsQuery& q) { return FakeDns_Reply(q, {FakeDns_A("f.test", 0x0B000001)}); }},
        {"CNAME to a name without an A",
         [](const FakeDnsQuery& q) {
             // The CNAME leads to t.test but the only address belongs to u.test, so no address is
             // linked to the name asked for.
             return FakeDns_Reply(q, {FakeDns_CNAME("e.test", "t.test"), FakeDns_A("u.test", 0x0B000001)});
         }},
        {"A of 16 bytes",
         [](const FakeDnsQuery& q) {
             // Type A with 16 data bytes where an IPv4 address has 4. This row also expects the
             // warning in the log.
             FakeDnsRecord r{"e.test", 1, 1, 60, std::vector<uint8_t>(16, 1)};
             return FakeDns_Reply(q, {r});
         },
         false, 1},
        {"no answer", [](const FakeDnsQuery& q) { return FakeDns_Reply(q, {}); }},
        {"malformed",
         [](const FakeDnsQuery& q) {
             auto m = FakeDns_Reply(q, {FakeDns_A("e.test", 0x0B000001)});
             // The last byte belongs to the only answer's address, so the message no longer parses
             // at all.
             m.resize(m.size() - 1);
             return m;
         }},
        {"right reply from another port",
         [](const FakeDnsQuery& q) { return FakeDns_Reply(q, {FakeDns_A("e.test", 0x0B000001)}); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Test_LogCapture log;
        ASSERT_EQ(Ormu_DNSClient_ResolveAt("e.test", nullptr, t), ORMU_DNS_PENDING);
        FakeDnsQuery q;
        ASSERT_TRUE(dns.WaitQuery(&q));
        if (row.foreignSource) {
            // The bytes are those of a good reply; only the sending port differs from the
            // resolver's.
            ASSERT_TRUE(FakeDns_SendFrom(0, q.from, row.reply(q)));
        } else {
            ASSERT_TRUE(dns.Reply(q, row.reply(q)));
        }
        Step(100);
        uint32_t a = 0;
        // Still pending: a rejected reply neither completes nor fails the entry, and it does not
        // use up the query.
        EXPECT_EQ(Ormu_DNSClient_ResolveAt("e.test", &a, t), ORMU_DNS_PENDING);
        EXPECT_EQ(a, 0u);
        if (row.expectLog) {
            EXPECT_TRUE(log.contains("Warning! Wrong A type answer data length! > 16"));
        }
        // The resolver's own answer afterwards is taken.
        ASSERT_TRUE(dns.Reply(q, FakeDns_Reply(q, {FakeDns_A("e.test", 0x0B000002, 60)})));
        Step(100);
        EXPECT_EQ(Ormu_DNSClient_ResolveAt("e.test", &a, t), ORMU_DNS_ADDRESS);
        EXPECT_EQ(a, 0x0B000002u);
        // Removes the cached address; otherwise the next row's lookup would return it at once and
        // no query would reach the server.
        Ormu_DNSClient_DisposeItem(Entry("e.test"));
    }
}

TEST_F(Ormu_DNSClientNet, ANameBehindACnameChainResolvesWithTheChainsLowestTtl) {
    using Records = std::vector<FakeDnsRecord>;
    // Links e.test to c1.test, c1.test to c2.test and so on, with one CNAME more than
    // ORMU_DNS_CHAIN_MAX, and puts a valid address at the end. Only the length of the chain can be
    // the reason for refusing it.
    Records longChain;
    for (int i = 0; i < ORMU_DNS_CHAIN_MAX + 1; i++)
        longChain.push_back(FakeDns_CNAME(i ? "c" + std::to_string(i) + ".test" : "e.test",
                                          "c" + std::to_string(i + 1) + ".test", 60));
    longChain.push_back(FakeDns_A("c" + std::to_string(ORMU_DNS_CHAIN_MAX + 1) + ".test", 0x0B000009, 60));
    struct Row {
        const char* why;
        Records answers;
        uint32_t address; // 0: no address taken
        // The lowest TTL along the path, since the result holds only as long as its shortest-lived
        // link: 600, 120 and 600 give 120. It makes no difference whether the CNAME or the address
        // carries it, or which record comes first.
        int32_t ttl;
    } rows[] = {
        {"plain A", {FakeDns_A("e.test", 0x0B000001, 300)}, 0x0B000001, 300},
        {"CNAME, then the target's A",
         {FakeDns_CNAME("e.test", "t.test", 30), FakeDns_A("t.test", 0x0B000002, 300)},
         0x0B000002,
         30},
        {"the target's A first",
         {FakeDns_A("t.test", 0x0B000003, 20), FakeDns_CNAME("e.test", "t.test", 90)},
         0x0B000003,
         20},
        {"two links, names in other cases",
         {FakeDns_CNAME("E.test", "M.TEST", 600), FakeDns_CNAME("m.test", "T.test", 120),
          FakeDns_A("t.TEST", 0x0B000004, 600)},
         0x0B000004,
         120},
        {"an A outside the chain", {FakeDns_CNAME("e.test", "t.test", 60), FakeDns_A("x.test", 0x0B000005, 60)},
         0, 0},
        {"a loop", {FakeDns_CNAME("e.test", "t.test", 60), FakeDns_CNAME("t.test", "e.test", 60)}, 0, 0},
        {"a chain one link too long", longChain, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        ASSERT_EQ(Ormu_DNSClient_ResolveAt("e.test", nullptr, t), ORMU_DNS_PENDING);
        FakeDnsQuery q;
        ASSERT_TRUE(dns.WaitQuery(&q));
        ASSERT_TRUE(dns.Reply(q, FakeDns_Reply(q, row.answers)));
        Step(100);
        uint32_t a = 0;
        // Fetched here because the entry exists in both cases, answered or still pending.
        Ormu_DNSClient_Entry* e = Entry("e.test");
        if (row.address) {
            EXPECT_EQ(Ormu_DNSClient_ResolveAt("e.test", &a, t), ORMU_DNS_ADDRESS);
            EXPECT_EQ(a, row.address);
            EXPECT_EQ(e->ttl, row.ttl);
            // Comes after the TTL check, because this call is given the same pointer variable.
            EXPECT_EQ(Ormu_DNSClient_FindItemByHost("t.test", &e), -1); // cached under the asked name only
        } else {
            EXPECT_EQ(Ormu_DNSClient_ResolveAt("e.test", &a, t), ORMU_DNS_PENDING);
            EXPECT_EQ(e->state, ORMU_DNS_STATE_PENDING);
        }
        // Needed after the refused rows too: a pending entry would send no second query, and the
        // next row would wait for one in vain.
        Ormu_DNSClient_DisposeItem(Entry("e.test"));
    }
}

TEST_F(Ormu_DNSClientNet, QuestionNameMatchesWithoutCase) {
    ASSERT_EQ(Ormu_DNSClient_ResolveAt("Mixed.Test", nullptr, t), ORMU_DNS_PENDING);
    FakeDnsQuery q;
    ASSERT_TRUE(dns.WaitQuery(&q));
    // The question and the answer come back in spellings that differ from the query and from each
    // other, and both must match.
    ASSERT_TRUE(dns.Reply(
        q, FakeDns_Message(q.id, 0x8180, "mIXED.tEST", 1, 1, {FakeDns_A("MIXED.TEST", 0x0C000001)})));
    Step(100);
    uint32_t a = 0;
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("Mixed.Test", &a, t), ORMU_DNS_ADDRESS);
    EXPECT_EQ(a, 0x0C000001u);
    // The cache itself compares exactly: another spelling is another entry.
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("mixed.test", &a, t), ORMU_DNS_PENDING);
}

TEST_F(Ormu_DNSClientNet, TtlFloorCapAndSign) {
    struct Row {
        const char* host;
        int32_t ttl;
        // The TTL in seconds that the entry must hold: at least 10 and at most 604800, which is 7
        // * 86400.
        int32_t kept;
    } rows[] = {
        {"t0.test", 0, 10},
        {"t9.test", 9, 10},
        {"t60.test", 60, 60},
        {"tneg.test", -1, 10},             // top bit set: counts as 0
        {"tmax.test", 0x7FFFFFFF, 604800}, // capped at 7 days
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        Answer(row.host, 0x0D000001, row.ttl);
        Ormu_DNSClient_Entry* e = Entry(row.host);
        EXPECT_EQ(e->ttl, row.kept);
        uint64_t at = e->time;
        // Checks both sides of the expiry. For a kept TTL of 60 the lookup at 59999 ms after the
        // answer is served from the cache, and the one at 60000 ms sends a query.
        EXPECT_EQ(Ormu_DNSClient_ResolveAt(row.host, nullptr, at + (uint64_t)row.kept * 1000 - 1),
                  ORMU_DNS_ADDRESS);
        EXPECT_EQ(Ormu_DNSClient_ResolveAt(row.host, nullptr, at + (uint64_t)row.kept * 1000),
                  ORMU_DNS_PENDING);
        FakeDnsQuery q;
        // Takes the re-query off the server; left there, the next row's Answer would read it as
        // its own.
        ASSERT_TRUE(dns.WaitQuery(&q));
        Ormu_DNSClient_DisposeItem(e);
    }
}

TEST_F(Ormu_DNSClientNet, FullTableReusesLeastRecentlyUsedAnswer) {
    char name[32];
    for (int i = 0; i < ORMU_DNS_ENTRIES; i++) {
        snprintf(name, sizeof name, "n%d.test", i);
        // n5 asks for 1 s and gets the 10 s floor; the others last an hour.
        Answer(name, 0x0E000000u + (uint32_t)i, i == 5 ? 1 : 3600);
    }
    // n5 (TTL 10) expires; n3 is the least recently looked up of the rest.
    t += 20000;
    for (int i = 0; i < ORMU_DNS_ENTRIES; i++) {
        snprintf(name, sizeof name, "n%d.test", i);
        // Each lookup gets its own time, t + i, so the order of last use is definite. n3 is
        // skipped and keeps its older time.
        if (i != 3) Ormu_DNSClient_ResolveAt(name, nullptr, t + (uint64_t)i);
    }
    FakeDnsQuery q;
    // n5 alone reached the server, so the other lookups came from the cache and only refreshed
    // their time of use.
    ASSERT_TRUE(dns.WaitQuery(&q)); // the re-query of the expired n5
    EXPECT_EQ(q.name, "n5.test");
    // n5 is pending now (not reusable); with nothing expired, n3 gives way.
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("new1.test", nullptr, t), ORMU_DNS_PENDING);
    EXPECT_EQ(Entry("n3.test"), nullptr);
    EXPECT_NE(Entry("new1.test"), nullptr);
    ASSERT_TRUE(dns.WaitQuery(&q));
    EXPECT_EQ(q.name, "new1.test");
}

TEST_F(Ormu_DNSClientNet, ExpiredEntriesGiveWayFirst) {
    char name[32];
    for (int i = 0; i < ORMU_DNS_ENTRIES; i++) {
        snprintf(name, sizeof name, "x%d.test", i);
        Answer(name, 0x0F000000u + (uint32_t)i, i == 9 ? 10 : 3600);
    }
    // 11 s is past the 10 s of x9 and far inside the hour of the others.
    t += 11000;
    // x0 is the least recently used, but x9 has expired.
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("new2.test", nullptr, t), ORMU_DNS_PENDING);
    // The expired entry goes even though x0 was used longer ago: expiry is looked at before time
    // of use.
    EXPECT_EQ(Entry("x9.test"), nullptr);
    EXPECT_NE(Entry("x0.test"), nullptr);
}

TEST_F(Ormu_DNSClientNet, SeventeenthNameFailsWhileAllWait) {
    char name[32];
    for (int i = 0; i < ORMU_DNS_ENTRIES; i++) {
        snprintf(name, sizeof name, "p%d.test", i);
        // No reply is sent and no step is run, so each entry stays pending and the table has none
        // to give up.
        ASSERT_EQ(Ormu_DNSClient_ResolveAt(name, nullptr, t), ORMU_DNS_PENDING);
    }
    // The lookup fails at once, as a pending entry is not thrown out to make room.
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("p16.test", nullptr, t), ORMU_DNS_FAILED);
}

TEST_F(Ormu_DNSClientNet, NamesThatCannotBeSentFail) {
    std::string longName(255, 'a');
    // Puts dots at 50, 101, 152, 203 and 254: five labels of 50 characters and a final dot. Each
    // label is within 63, but the encoded name takes 5*51+1 = 256 bytes, one more than the 255 DNS
    // allows, so only the total length is at fault.
    for (size_t i = 50; i < longName.size(); i += 51)
        longName[i] = '.';
    EXPECT_EQ(Ormu_DNSClient_ResolveAt(longName.c_str(), nullptr, t), ORMU_DNS_FAILED);
    std::string label64 = std::string(64, 'b') + ".test";
    EXPECT_EQ(Ormu_DNSClient_ResolveAt(label64.c_str(), nullptr, t), ORMU_DNS_FAILED);
    EXPECT_TRUE(dns.Quiet());
    // The unsent entries are freed at the next step.
    Step(100, false);
    EXPECT_EQ(Entry(label64.c_str()), nullptr);
    EXPECT_EQ(Entry(longName.c_str()), nullptr);
}

// Sends nothing and reports one byte less than asked, a partial send that the client must count as
// an error.
ssize_t ShortSend(int, const void*, size_t length, int, const sockaddr*, socklen_t) {
    return (ssize_t)length - 1;
}

TEST_F(Ormu_DNSClientNet, ShortSendFailsTheLookup) {
    Test_LogCapture log;
    g_Ormu_DNSClient_Platform.sendto = ShortSend;
    EXPECT_EQ(Ormu_DNSClient_ResolveAt("g.test", nullptr, t), ORMU_DNS_FAILED);
    // The query for g.test has 12+8+4 = 24 bytes, and the hook reports 23.
    EXPECT_TRUE(log.contains("sendto: 23 != 24"));
    Step(100, false);
    EXPECT_EQ(Entry("g.test"), nullptr);
}

// Fails the way socket does when the process is out of file descriptors.
int NoSocket(int, int, int) {
    errno = EMFILE;
    return -1;
}

// Uses no fixture, so it must clear the hook and dispose of the client and the worker itself.
TEST(Ormu_DNSClient, WithoutSocketOnlyLocalNamesResolve) {
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    g_Ormu_DNSClient_Platform.socket = NoSocket;
    // The failure leaves a client object without a task, so the process can go on with names that
    // need no query. The second call further down returns 1 because that object already exists.
    EXPECT_EQ(Ormu_DNSClient_Initialize(LOOPBACK, 53), -2);
    g_Ormu_DNSClient_Platform.socket = nullptr;
    ASSERT_NE(g_Ormu_DNSClient, nullptr);
    EXPECT_EQ(g_Ormu_DNSClient->task, nullptr);
    uint32_t a = 0;
    EXPECT_EQ(Ormu_DNSClient_Resolve("localhost", &a), ORMU_DNS_ADDRESS);
    EXPECT_EQ(Ormu_DNSClient_Resolve("a.test", &a), ORMU_DNS_FAILED);
    EXPECT_EQ(Ormu_DNSClient_Initialize(LOOPBACK, 53), 1);
    Ormu_DNSClient_Dispose();
    EXPECT_EQ(g_Ormu_DNSClient, nullptr);
    // Dotted addresses resolve even with no client object, while a name that needs a query fails.
    EXPECT_EQ(Ormu_DNSClient_Resolve("1.2.3.4", &a), ORMU_DNS_ADDRESS);
    EXPECT_EQ(Ormu_DNSClient_Resolve("a.test", &a), ORMU_DNS_FAILED);
    StateMachineWorker_Dispose();
}

TEST(Ormu_DNSClient, SettingsChooseTheResolver) {
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    // Resolver 0 means that none is set. Starting up still succeeds; lookups fail until settings
    // name one.
    ASSERT_EQ(Ormu_DNSClient_Initialize(0, ORMU_DNS_DEFAULT_PORT), 0);
    {
        // The capture ends with this block, so it holds the output of these two lookups alone.
        Test_LogCapture log;
        EXPECT_EQ(Ormu_DNSClient_Resolve("a.test", nullptr), ORMU_DNS_FAILED);
        EXPECT_EQ(Ormu_DNSClient_Resolve("b.test", nullptr), ORMU_DNS_FAILED);
        size_t first = log.text.find("{INF}{Ormu_DNSClient} No DNS resolver set");
        ASSERT_NE(first, std::string::npos) << log.text;
        // The phrase begins 22 characters into the first match, so a search from 30 on cannot find
        // the same line again.
        EXPECT_EQ(log.text.find("No DNS resolver set", first + 30), std::string::npos); // once
    }
    struct Row {
        const char* json;
        int result;
        uint32_t resolver;
        uint16_t port;
    } rows[] = {
        {R"({"dns":{"resolver":"127.0.0.1","port":15353}})", 0, LOOPBACK, 15353},
        {R"({"dns":{"resolver":"10.0.0.53"}})", 0, 0x0A000035, 53},
        {R"({})", 1, 0, 53},
        {R"({"dns":{"resolver":""}})", 1, 0, 53},
        {R"({"dns":{"resolver":"dns.example"}})", -2, 0, 53},
        {R"({"dns":{"resolver":"10.0.0.53","port":70000}})", -2, 0, 53},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        json_t* settings = jansson_loads(row.json, 0, nullptr);
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(Ormu_DNSClient_Configure(settings), row.result);
        EXPECT_EQ(g_Ormu_DNSClient->resolver, row.resolver);
        EXPECT_EQ(g_Ormu_DNSClient->port, row.port);
        // The socket address holds the port in network byte order and must be updated along with
        // the plain field.
        EXPECT_EQ(ntohs(g_Ormu_DNSClient->resolverAddress.sin_port), row.port);
        jansson_decref(settings);
    }
    Ormu_DNSClient_Dispose();
    StateMachineWorker_Dispose();
}

// The real thing: dnsmasq on loopback with fixed names and no cache.
class Ormu_DNSClientDnsmasq : public ::testing::Test {
  protected:
    std::string dir;
    // Stays -1 until dnsmasq has been started, so that the teardown knows whether there is a
    // process to stop.
    pid_t pid = -1;
    uint64_t t = 7000000;
    uint16_t port = 0;

    void SetUp() override {
        ORMU_REQUIRE_NETNS();
        std::string program = TestPeer_FindProgram("dnsmasq");
        // Skipping leaves the setup here, but the teardown still runs; that is why it checks pid
        // and dir.
        if (program.empty()) GTEST_SKIP() << "dnsmasq (dnsmasq-base) is not installed";
        {
            // The probe lives only in this block, so it is gone before dnsmasq binds the port it
            // found.
            FakeDnsServer probe; // a free port: other peers may run beside this test
            ASSERT_TRUE(probe.Start());
            port = probe.port;
        }
        dir = Test_MakeTempDir("dnsmasq");
        // local-ttl=0 makes the server send TTL 0 for names without one of their own, which is how
        // a.test gets to the client's 10 s floor; ttl60.test has its own 60. The empty address for
        // nx.test gives NXDOMAIN. The log goes to standard error and so to the file that the test
        // reads.
        TestPeer_WriteFile(dir + "/dnsmasq.conf",
                           "port=" + std::to_string(port) +
                               "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\n"
                               "no-hosts\nno-poll\nno-negcache\ncache-size=0\nuser=root\n"
                               "address=/a.test/127.0.0.2\nhost-record=target.test,127.0.0.4\n"
                               "host-record=ttl60.test,127.0.0.5,60\ncname=alias.test,target.test\n"
                               "address=/nx.test/\nlocal=/test/\nlocal-ttl=0\nlog-queries\n"
                               "log-facility=-\n");
        pid = TestPeer_Start(
            {program, "--keep-in-foreground", "--conf-file=" + dir + "/dnsmasq.conf", "--pid-file"},
            dir + "/dnsmasq.log");
        ASSERT_GT(pid, 0);
        // Queries sent before the server listens would be lost, so the client starts only after
        // this line is in the log.
        ASSERT_TRUE(TestPeer_WaitLog(dir + "/dnsmasq.log", "started", 3000))
            << TestPeer_ReadFile(dir + "/dnsmasq.log");
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Ormu_DNSClient_Initialize(LOOPBACK, port), 0);
    }
    void TearDown() override {
        Ormu_DNSClient_Dispose();
        StateMachineWorker_Dispose();
        if (pid > 0) {
            EXPECT_EQ(TestPeer_Stop(pid), 0);
        }
        // Comes after the server has stopped, since its log file is in this directory.
        if (!dir.empty()) Test_RemoveTree(dir);
    }
    // A lookup, the server's one answer handled, and the lookup again.
    int ResolveFully(const char* host, uint32_t* a) {
        int r = Ormu_DNSClient_ResolveAt(host, a, t);
        if (r != ORMU_DNS_PENDING) return r;
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(FakeDns_WaitReadable(g_Ormu_DNSClient->socket)) << host;
        t += 100;
        Ormu_DNSClient_Work(g_Ormu_DNSClient->task, t);
        return Ormu_DNSClient_ResolveAt(host, a, t);
    }
};

TEST_F(Ormu_DNSClientDnsmasq, ResolvesAgainstARealServer) {
    uint32_t a = 0;
    EXPECT_EQ(ResolveFully("a.test", &a), ORMU_DNS_ADDRESS);
    EXPECT_EQ(a, 0x7F000002u);
    EXPECT_EQ(ResolveFully("Target.TEST", &a), ORMU_DNS_ADDRESS); // the server echoes our spelling
    EXPECT_EQ(a, 0x7F000004u);
    EXPECT_EQ(ResolveFully("ttl60.test", &a), ORMU_DNS_ADDRESS);
    EXPECT_EQ(a, 0x7F000005u);
    Ormu_DNSClient_Entry* e = nullptr;
    ASSERT_EQ(Ormu_DNSClient_FindItemByHost("ttl60.test", &e), 0);
    EXPECT_EQ(e->ttl, 60);
    ASSERT_EQ(Ormu_DNSClient_FindItemByHost("a.test", &e), 0);
    // The server sent TTL 0, raised to the floor of 10.
    EXPECT_EQ(e->ttl, 10);

    // A name behind a CNAME resolves to its target's address; NXDOMAIN is not taken and fails after 10 s.
    EXPECT_EQ(ResolveFully("alias.test", &a), ORMU_DNS_ADDRESS);
    EXPECT_EQ(a, 0x7F000004u);
    EXPECT_EQ(ResolveFully("nx.test", &a), ORMU_DNS_PENDING);
    // The query went out 100 ms before the current t, so adding the whole timeout takes it past
    // its limit.
    t += ORMU_DNS_QUERY_TIMEOUT_MS;
    Ormu_DNSClient_Work(g_Ormu_DNSClient->task, t);
    ASSERT_EQ(Ormu_DNSClient_FindItemByHost("nx.test", &e), 0);
    EXPECT_EQ(e->state, ORMU_DNS_STATE_FAILED);
    std::string log = TestPeer_ReadFile(dir + "/dnsmasq.log");
    // Shows that the query really reached dnsmasq.
    EXPECT_NE(log.find("query[A] a.test from 127.0.0.1"), std::string::npos) << log;
}

} // namespace
