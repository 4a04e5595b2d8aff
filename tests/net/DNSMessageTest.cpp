// DNS message codec: compression byte for byte against an independent
// encoder, record layouts, overflow, and the reader against malformed input
// (pointer loops, truncated records, counts larger than the message).
#include "TestSupport.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/WAllocator.h"
#include "net/DNSMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Finishes the message and copies it out of the caller's buffer, which must be the one b was begun
// with. On an error the empty result makes the caller's comparison fail, and no range is formed
// from a negative length.
Bytes Built(DNS_Builder& b, uint8_t* buffer) {
    int n = DNS_Builder_Finish(&b);
    EXPECT_GT(n, 0);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
}

// Two PTR questions, the second with "_TCP" in upper case; made with
// python3-dnspython 2.3 (dns.message.Message(id=0), flags 0, to_wire()).
const Bytes kTwoQuestions = {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x07, 0x5f, 0x73, 0x68, 0x65, 0x6c, 0x6c, 0x79, 0x04, 0x5f, 0x74, 0x63,
                             0x70, 0x05, 0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x00, 0x00, 0x0c, 0x00, 0x01,
                             0x05, 0x5f, 0x68, 0x74, 0x74, 0x70, 0xc0, 0x14, 0x00, 0x0c, 0x00, 0x01};

// A response made with python3-dnspython 2.3 (id 0x1234, flags 0x8400): PTR
// _shelly._tcp.local -> shellyplus1-A8._shelly._tcp.local in the answers;
// SRV 0 0 80 ShellyPlus1-A8.local, TXT "gen=2" "id=shellyplus1-A8" "app",
// A 192.168.33.20, AAAA fe80::1:2, NSEC (A AAAA) in the additional section.
const Bytes kResponse = {
    0x12, 0x34, 0x84, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x07, 0x5f, 0x73, 0x68, 0x65,
    0x6c, 0x6c, 0x79, 0x04, 0x5f, 0x74, 0x63, 0x70, 0x05, 0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x00, 0x00, 0x0c,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x11, 0x0e, 0x73, 0x68, 0x65, 0x6c, 0x6c, 0x79, 0x70, 0x6c,
    0x75, 0x73, 0x31, 0x2d, 0x41, 0x38, 0xc0, 0x0c, 0xc0, 0x2a, 0x00, 0x21, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x78, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x0e, 0x53, 0x68, 0x65, 0x6c, 0x6c, 0x79, 0x50,
    0x6c, 0x75, 0x73, 0x31, 0x2d, 0x41, 0x38, 0xc0, 0x19, 0xc0, 0x2a, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x78, 0x00, 0x1c, 0x05, 0x67, 0x65, 0x6e, 0x3d, 0x32, 0x11, 0x69, 0x64, 0x3d, 0x73, 0x68, 0x65,
    0x6c, 0x6c, 0x79, 0x70, 0x6c, 0x75, 0x73, 0x31, 0x2d, 0x41, 0x38, 0x03, 0x61, 0x70, 0x70, 0xc0, 0x4d,
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x04, 0xc0, 0xa8, 0x21, 0x14, 0xc0, 0x4d, 0x00,
    0x1c, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78, 0x00, 0x10, 0xfe, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xc0, 0x4d, 0x00, 0x2f, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x78, 0x00, 0x1c, 0x0e, 0x53, 0x68, 0x65, 0x6c, 0x6c, 0x79, 0x50, 0x6c, 0x75, 0x73, 0x31, 0x2d, 0x41,
    0x38, 0x05, 0x6c, 0x6f, 0x63, 0x61, 0x6c, 0x00, 0x00, 0x04, 0x40, 0x00, 0x00, 0x08};

TEST(DNSMessage, CompressionMatchesAnIndependentEncoderIgnoringCase) {
    uint8_t buffer[512];
    DNS_Builder b;
    ASSERT_EQ(DNS_Builder_BeginQuery(&b, buffer, sizeof buffer, 0), 0);
    ASSERT_EQ(DNS_AppendQuestion(&b, "_shelly._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, false), 0);
    // "_tcp" starts at offset 20: 12 header bytes, then a length byte and the 7 characters of
    // "_shelly". The second name is therefore "_http" and the pointer 0xC0 0x14, although its
    // "_TCP" differs in case.
    ASSERT_EQ(DNS_AppendQuestion(&b, "_http._TCP.local", DNS_TYPE_PTR, DNS_CLASS_IN, false), 0);
    EXPECT_EQ(Built(b, buffer), kTwoQuestions);

    // The same name again is one pointer to its first occurrence; a trailing
    // dot changes nothing; the unicast-response bit goes into the class.
    ASSERT_EQ(DNS_Builder_BeginQuery(&b, buffer, sizeof buffer, 7), 0);
    ASSERT_EQ(DNS_AppendQuestion(&b, "a.local", DNS_TYPE_PTR, DNS_CLASS_IN, false), 0);
    ASSERT_EQ(DNS_AppendQuestion(&b, "A.LOCAL.", DNS_TYPE_A, DNS_CLASS_IN, true), 0);
    // Beginning again on the same builder forgets the earlier names and counts: the identifier is
    // 7, the count is 2, and the pointer 0xC0 12 refers to this message's own first name. The last
    // two bytes are class 1 with the top bit set, 0x8001.
    const Bytes same = {0,   7,   0,   0,   0, 2, 0,  0, 0, 0,    0,  0, 1, 'a',  5, 'l',
                        'o', 'c', 'a', 'l', 0, 0, 12, 0, 1, 0xC0, 12, 0, 1, 0x80, 1};
    EXPECT_EQ(Built(b, buffer), same);
}

// RFC 1035 4.1.4: F.ISI.ARPA, then FOO.F.ISI.ARPA as FOO and a pointer, then
// ARPA as a pointer alone, then the root as one zero byte.
TEST(DNSMessage, Rfc1035CompressionExample) {
    uint8_t buffer[128];
    DNS_Builder b;
    ASSERT_EQ(DNS_Builder_BeginQuery(&b, buffer, sizeof buffer, 0), 0);
    // WriteName puts down bare names without a type or class, so the section counts stay untouched
    // and only the bytes after the header are compared.
    for (const char* name : {"F.ISI.ARPA", "FOO.F.ISI.ARPA", "ARPA", ""})
        ASSERT_EQ(DNS_Builder_WriteName(&b, name), 0) << name;
    // "F" starts at 12, "ISI" at 14 and "ARPA" at 18, which is where the two pointers lead. A
    // pointer ends a name, so no zero byte follows it.
    const Bytes names = {1, 'F', 3,   'I', 'S', 'I',  4,  'A',  'R', 'P', 'A',
                         0, 3,   'F', 'O', 'O', 0xC0, 12, 0xC0, 18,  0};
    EXPECT_EQ(Bytes(buffer + 12, buffer + b.position), names);
}

TEST(DNSMessage, RecordLayouts) {
    uint8_t buffer[512];
    DNS_Builder b;
    ASSERT_EQ(DNS_Builder_BeginResponse(&b, buffer, sizeof buffer, 0x1234), 0);
    // The last argument selects the section: false for the answers, true for the additional
    // records. It does not control the cache-flush bit, which the SRV and TXT carry in the answers
    // too, while the shared PTR goes without it.
    ASSERT_EQ(DNS_AppendPTR(&b, "_http._tcp.local", "x._http._tcp.local", 4500, false), 0);
    ASSERT_EQ(DNS_AppendSRV(&b, "x._http._tcp.local", 1, 2, 8080, "h.local", 120, false), 0);
    ASSERT_EQ(DNS_AppendTXT(&b, "x._http._tcp.local", nullptr, 0, 4500, false), 0);
    const uint8_t a[4] = {192, 168, 1, 5};
    ASSERT_EQ(DNS_AppendA(&b, "h.local", a, 120, true), 0);
    // Types 1 and 28 become bits counted from the top of each byte: type 1 is 0x40 in byte 0, and
    // type 28 is 0x08 in byte 3. The bitmap therefore needs 4 bytes.
    const uint16_t types[] = {1, 28};
    ASSERT_EQ(DNS_AppendNSEC(&b, "h.local", types, 2, 120, true), 0);
    // Out of section order: refused, nothing written.
    EXPECT_EQ(DNS_AppendPTR(&b, "_http._tcp.local", "y._http._tcp.local", 1, false), DNS_ERR_RANGE);
    // Sections can only be filled in the order questions, answers, additional, because the records
    // lie in the message in that order. Once a record has been written, a question is too late.
    EXPECT_EQ(DNS_AppendQuestion(&b, "h.local", DNS_TYPE_A, DNS_CLASS_IN, false), DNS_ERR_RANGE);
    // The header counts 3 answers and 2 additional records, so the two refused calls left no
    // trace. In the SRV, RDLENGTH 10 is 6 bytes of priority, weight and port, 2 for "h" and 2 for
    // the pointer to "local" at 23.
    const Bytes want = {0x12, 0x34, 0x84, 0x00, 0, 0, 0, 3, 0, 0, 0, 2,
                        // PTR at 12: shared class, TTL 4500, the target reuses the owner's suffix (at 14)
                        5, '_', 'h', 't', 't', 'p', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0,
                        12, 0, 1, 0, 0, 0x11, 0x94, 0, 4, 1, 'x', 0xC0, 12,
                        // SRV: owner is the PTR's target (at 40); priority, weight, port, target compressed
                        0xC0, 40, 0, 33, 0x80, 1, 0, 0, 0, 120, 0, 10, 0, 1, 0, 2, 0x1F, 0x90, 1, 'h', 0xC0,
                        23,
                        // TXT without strings: RDLENGTH 1, one empty string
                        0xC0, 40, 0, 16, 0x80, 1, 0, 0, 0x11, 0x94, 0, 1, 0,
                        // A (additional): owner "h.local" from the SRV target (at 62)
                        0xC0, 62, 0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 192, 168, 1, 5,
                        // NSEC: next name = pointer to the owner, window block 0, 4, 0x40, 0, 0, 0x08
                        0xC0, 62, 0, 47, 0x80, 1, 0, 0, 0, 120, 0, 8, 0xC0, 62, 0, 4, 0x40, 0, 0, 0x08};
    EXPECT_EQ(Built(b, buffer), want);
}

TEST(DNSMessage, NameErrorsWriteNothing) {
    // Large enough that only the name rules can refuse a row. The accepted names end at 12 + 7 +
    // 66 + 255 = 340, and the refused name of 256 octets would still fit.
    uint8_t buffer[600];
    DNS_Builder b;
    ASSERT_EQ(DNS_Builder_BeginQuery(&b, buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(DNS_Builder_WriteName(&b, "local."), 0); // the label "local" and the zero byte
    EXPECT_EQ(Bytes(buffer + 12, buffer + b.position), (Bytes{5, 'l', 'o', 'c', 'a', 'l', 0}));
    // A label may have 63 characters at most, since the top two bits of its length byte mark
    // pointers; these two strings lie on either side of the limit.
    const std::string l63(63, 'x'), l64(64, 'x');
    // One name and the result WriteName must give. The rows share one builder, so an accepted name
    // stays in the message and later names may point into it.
    struct Row {
        std::string name;
        int result;
    } rows[] = {
        {l63 + ".local", 0},
        {l64 + ".local", DNS_ERR_LABEL_LONG},
        {"local." + l64, DNS_ERR_LABEL_LONG},
        {"a..local", DNS_ERR_LABEL_EMPTY},
        {".local", DNS_ERR_LABEL_EMPTY},
        {"local..", DNS_ERR_LABEL_EMPTY},
        {l63 + "." + l63 + "." + l63 + "." + std::string(61, 'y'), 0}, // 253 characters: 255 octets
        {l63 + "." + l63 + "." + l63 + "." + std::string(62, 'y'), DNS_ERR_RANGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t before = b.position;
        EXPECT_EQ(DNS_Builder_WriteName(&b, row.name.c_str()), row.result);
        if (row.result != 0) {
            // A refused name must not leave its valid first labels behind, as "local." followed by
            // 64 characters would if the position were not restored.
            EXPECT_EQ(b.position, before);
        }
    }
    // Unlike running out of space, a refused name does not spoil the builder, so the message can
    // still be finished.
    EXPECT_GT(DNS_Builder_Finish(&b), 0);

    // The length of a TXT string is a single byte, so 255 is the longest and 256 is refused.
    const std::string big(256, 'a');
    const char* strings[] = {big.c_str()};
    EXPECT_EQ(DNS_AppendTXT(&b, "h.local", strings, 1, 1, false), DNS_ERR_RANGE);
    // The NSEC writer covers window block 0 only, which holds types 0 to 255, so 256 is the first
    // one outside.
    const uint16_t types[] = {256};
    EXPECT_EQ(DNS_AppendNSEC(&b, "h.local", types, 1, 1, false), DNS_ERR_RANGE);
    // Neither refused record was counted.
    EXPECT_EQ(b.answerCount, 0);
    EXPECT_EQ(DNS_Builder_WriteName(nullptr, "a"), DNS_ERR_ARGUMENT);
    // 11 bytes cannot hold the 12-byte header, so the message is refused at the start rather than
    // at the first append.
    EXPECT_EQ(DNS_Builder_BeginQuery(&b, buffer, 11, 0), DNS_ERR_ARGUMENT);
}

TEST(DNSMessage, OverflowIsStickyAndFailsFinish) {
    uint8_t buffer[64];
    DNS_Builder b;
    // The capacity equals the header, so an empty message finishes with length 12 but the first
    // question has no room.
    ASSERT_EQ(DNS_Builder_BeginQuery(&b, buffer, 12, 0), 0);
    EXPECT_EQ(DNS_Builder_Finish(&b), 12);
    EXPECT_EQ(DNS_AppendQuestion(&b, "a.local", DNS_TYPE_PTR, DNS_CLASS_IN, false), DNS_ERR_FULL);
    // The same call gave 12 before the failed append. The builder remembers the overflow, so a
    // caller may check only the result of Finish.
    EXPECT_EQ(DNS_Builder_Finish(&b), DNS_ERR_FULL);

    // A record that does not fit whole leaves nothing of itself, and what
    // follows fails too even when it would fit.
    ASSERT_EQ(DNS_Builder_BeginResponse(&b, buffer, 40, 0), 0);
    const uint8_t a[4] = {1, 2, 3, 4};
    ASSERT_EQ(DNS_AppendA(&b, "h.local", a, 1, false), 0); // 12 + 9 + 14 = 35
    // The second record needs 2 bytes for a pointer to the name and 14 for the rest; 35 + 16 = 51
    // exceeds 40.
    EXPECT_EQ(DNS_AppendA(&b, "h.local", a, 1, false), DNS_ERR_FULL);
    EXPECT_EQ(b.position, 35u);
    // The root name takes one byte and 5 are free, so only the remembered overflow can refuse it.
    EXPECT_EQ(DNS_Builder_WriteName(&b, ""), DNS_ERR_FULL);
    EXPECT_EQ(DNS_Builder_Finish(&b), DNS_ERR_FULL);
}

TEST(DNSMessage, SuffixesBeyondThePointerRangeAreWrittenInFull) {
    // A compression pointer has 14 bits for the offset, so 0x3FFF is the last one it can reach.
    // The buffer extends beyond that to leave room for names on both sides of the limit.
    std::vector<uint8_t> buffer(0x4100);
    DNS_Builder b;
    ASSERT_EQ(DNS_Builder_BeginQuery(&b, buffer.data(), (uint32_t)buffer.size(), 0), 0);
    // The position is set directly to avoid writing 16 KB of records first. The skipped bytes are
    // not read back here, because the comparisons cover only what is written afterwards.
    b.position = 0x3FFE;                                  // as if the message had grown this far
    ASSERT_EQ(DNS_Builder_WriteName(&b, "far.local"), 0); // "far.local" at 0x3FFE, "local" at 0x4002
    uint32_t at = b.position;
    ASSERT_EQ(DNS_Builder_WriteName(&b, "FAR.local"), 0);
    // Offset 0x3FFE combined with the pointer mark 0xC000 gives 0xFFFE. The whole name is still
    // reachable although its "local" part at 0x4002 is not.
    EXPECT_EQ(Bytes(buffer.data() + at, buffer.data() + b.position), (Bytes{0xFF, 0xFE}));
    at = b.position;
    ASSERT_EQ(DNS_Builder_WriteName(&b, "x.local"), 0); // neither suffix is remembered
    ASSERT_EQ(DNS_Builder_WriteName(&b, "x.local"), 0);
    // Each "x.local" takes 2 + 6 + 1 = 9 bytes, so two take 18. Had the first been remembered, the
    // second would be a 2-byte pointer.
    EXPECT_EQ(b.position - at, 18u);
}

// The expected values come from another encoder's bytes, so an error shared by this builder and
// reader cannot hide. NextRecord runs from the answer straight on into the five additional
// records.
TEST(DNSMessage, ReadsAnIndependentlyBuiltResponse) {
    DNS_Reader r;
    ASSERT_EQ(DNS_Query_Begin(&r, kResponse.data(), (uint32_t)kResponse.size()), 0);
    EXPECT_EQ(r.identifier, 0x1234);
    EXPECT_EQ(r.flags, 0x8400);
    EXPECT_EQ(r.answerCount, 1);
    EXPECT_EQ(r.additionalCount, 5);
    DNS_Record rec;
    ASSERT_EQ(DNS_Reader_NextRecord(&r, &rec), 1);
    EXPECT_EQ(rec.type, DNS_TYPE_PTR);
    EXPECT_STREQ(rec.name, "_shelly._tcp.local");
    // The record stores only the first label and a pointer to the owner name; the reader joins
    // them into the full name.
    EXPECT_STREQ(rec.target, "shellyplus1-A8._shelly._tcp.local");
    EXPECT_EQ(rec.ttl, 120u);
    ASSERT_EQ(DNS_Reader_NextRecord(&r, &rec), 1);
    EXPECT_EQ(rec.type, DNS_TYPE_SRV);
    EXPECT_STREQ(rec.name, "shellyplus1-A8._shelly._tcp.local");
    // Letter case is kept as sent: this host name has capitals that the service name does not.
    EXPECT_STREQ(rec.target, "ShellyPlus1-A8.local");
    EXPECT_EQ(rec.port, 80);
    ASSERT_EQ(DNS_Reader_NextRecord(&r, &rec), 1);
    EXPECT_EQ(rec.type, DNS_TYPE_TXT);
    // Each string has a length byte: 1 + 5 for "gen=2", 1 + 17 for the id and 1 + 3 for "app" make
    // 28.
    ASSERT_EQ(rec.txtLength, 28);
    const char* value = nullptr;
    // Starts at a value no lookup here should give, so a length that was not written would show.
    uint32_t valueLength = 99;
    // Keys match without regard to case: "ID" finds "id". The value is returned as a pointer and a
    // length, so the string is built from both.
    EXPECT_EQ(DNS_TXT_Find(rec.txt, rec.txtLength, "ID", &value, &valueLength), 0);
    EXPECT_EQ(std::string(value, valueLength), "shellyplus1-A8");
    // A key without "=" counts as found with an empty value, which differs from a missing key.
    EXPECT_EQ(DNS_TXT_Find(rec.txt, rec.txtLength, "app", &value, &valueLength), 0);
    EXPECT_EQ(valueLength, 0u);
    // The whole key has to match; "ge" is only the beginning of "gen".
    EXPECT_EQ(DNS_TXT_Find(rec.txt, rec.txtLength, "ge", &value, &valueLength), DNS_ERR_NOT_FOUND);
    ASSERT_EQ(DNS_Reader_NextRecord(&r, &rec), 1);
    EXPECT_EQ(rec.type, DNS_TYPE_A);
    EXPECT_EQ(Bytes(rec.a, rec.a + 4), (Bytes{192, 168, 33, 20}));
    ASSERT_EQ(DNS_Reader_NextRecord(&r, &rec), 1);
    EXPECT_EQ(rec.type, DNS_TYPE_AAAA);
    EXPECT_EQ(rec.aaaa[0], 0xfe);
    EXPECT_EQ(rec.aaaa[15], 2);
    ASSERT_EQ(DNS_Reader_NextRecord(&r, &rec), 1);
    EXPECT_EQ(rec.type, DNS_TYPE_NSEC);
    // The next name is uncompressed and takes 1 + 14 + 1 + 5 + 1 = 22 bytes; the window number,
    // the length and 4 bitmap bytes add 6.
    EXPECT_EQ(rec.rdlength, 28);
    EXPECT_EQ(DNS_Reader_NextRecord(&r, &rec), 0);
    // Asking again at the end keeps giving 0, so a caller's loop may overrun without an error.
    EXPECT_EQ(DNS_Reader_NextRecord(&r, &rec), 0);
}

TEST(DNSMessage, QuestionsAndClassBits) {
    uint8_t buffer[256];
    DNS_Builder b;
    // A response may carry questions too, provided they are appended before the first record.
    ASSERT_EQ(DNS_Builder_BeginResponse(&b, buffer, sizeof buffer, 0), 0);
    ASSERT_EQ(DNS_AppendQuestion(&b, "_http._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, true), 0);
    ASSERT_EQ(DNS_AppendQuestion(&b, "_x._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, false), 0);
    const uint8_t a[4] = {10, 0, 0, 1};
    ASSERT_EQ(DNS_AppendA(&b, "h.local", a, 0, false), 0);
    int n = DNS_Builder_Finish(&b);
    ASSERT_GT(n, 0);

    DNS_Reader r;
    ASSERT_EQ(DNS_Query_Begin(&r, buffer, (uint32_t)n), 0);
    DNS_Question q;
    ASSERT_EQ(DNS_Query_NextQuestion(&r, &q), 1);
    EXPECT_STREQ(q.name, "_http._tcp.local");
    // The reader takes the top bit out of the class and reports it separately, so the class can be
    // compared with DNS_CLASS_IN directly.
    EXPECT_EQ(q.qclass, DNS_CLASS_IN);
    EXPECT_EQ(q.unicastResponse, 1);
    // The record reader skips the question not yet read.
    DNS_Record rec;
    ASSERT_EQ(DNS_Reader_NextRecord(&r, &rec), 1);
    EXPECT_STREQ(rec.name, "h.local");
    EXPECT_EQ(rec.rclass, DNS_CLASS_IN);
    // Set although the append passed false, because that argument selects the section.
    EXPECT_EQ(rec.cacheFlush, 1);
    // One question was left unread, but reading a record has moved past the questions, so this
    // reports the end instead of going back.
    EXPECT_EQ(DNS_Query_NextQuestion(&r, &q), 0);
}

// A header, then the given bytes.
Bytes Message(uint16_t qd, uint16_t an, const Bytes& body) {
    // Both counts are big-endian and independent of the body, so a caller can announce more
    // entries than it supplies. The authority and additional counts stay 0.
    Bytes m = {0, 0, 0x84, 0, uint8_t(qd >> 8), uint8_t(qd), uint8_t(an >> 8), uint8_t(an), 0, 0, 0, 0};
    for (uint8_t byte : body)
        m.push_back(byte);
    return m;
}

TEST(DNSMessage, ParseNameRefusesLoopsAndOutOfRangeInput) {
    char out[DNS_NAME_SIZE];
    // A successful parse gives the number of bytes the name occupies where it starts: "plain"
    // takes 2 + 3 + 1 = 6. Any failure gives the error code.
    struct Row {
        const char* what;
        Bytes body; // starts at offset 12
        int result;
    } rows[] = {
        {"plain", {1, 'a', 2, 'b', 'c', 0}, 6},
        {"root", {0}, 1},
        {"pointer to itself", {0xC0, 12}, DNS_ERR_MALFORMED},
        {"two pointers in a ring", {0xC0, 14, 0xC0, 12}, DNS_ERR_MALFORMED},
        {"pointer beyond the message", {0xC0, 40}, DNS_ERR_MALFORMED},
        {"pointer cut after one byte", {0xC0}, DNS_ERR_MALFORMED},
        {"label beyond the message", {5, 'a', 'b'}, DNS_ERR_MALFORMED},
        {"no terminating zero", {1, 'a'}, DNS_ERR_MALFORMED},
        {"label type 0x40", {0x41, 'a', 0}, DNS_ERR_MALFORMED},
        {"label type 0x80", {0x81, 'a', 0}, DNS_ERR_MALFORMED},
        {"NUL inside a label", {2, 'a', 0, 0}, DNS_ERR_MALFORMED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes m = Message(0, 0, row.body);
        // Parsing starts at 12, just after the header, so pointer values in the rows count from
        // the start of the message: 0xC0 12 leads back to itself.
        EXPECT_EQ(DNS_ParseName(m.data(), (uint32_t)m.size(), 12, out, sizeof out), row.result);
    }
    Bytes m = Message(0, 0, {1, 'a', 2, 'b', 'c', 0});
    ASSERT_EQ(DNS_ParseName(m.data(), (uint32_t)m.size(), 12, out, sizeof out), 6);
    EXPECT_STREQ(out, "a.bc");
    EXPECT_EQ(DNS_ParseName(m.data(), (uint32_t)m.size(), 12, out, 4), DNS_ERR_MALFORMED); // "a.bc" needs 5

    // A chain of 16 pointers is followed; the 17th fails.
    Bytes chain;
    // The pointers lie at 12, 14, up to 44, and each leads to the next; the last leads to 46,
    // where the zero byte added below ends the name.
    for (int i = 0; i < 17; i++)
        chain.insert(chain.end(), {0xC0, uint8_t(12 + 2 * (i + 1))});
    chain.push_back(0);
    Bytes c = Message(0, 0, chain);
    // Starting at the second pointer leaves 16 to follow. The result is 2 because only the first
    // pointer belongs to the name's own place in the message.
    EXPECT_EQ(DNS_ParseName(c.data(), (uint32_t)c.size(), 14, out, sizeof out), 2);
    EXPECT_EQ(DNS_ParseName(c.data(), (uint32_t)c.size(), 12, out, sizeof out), DNS_ERR_MALFORMED);
}

TEST(DNSMessage, TruncatedRecordEndsAfterTheCompleteOnes) {
    std::vector<uint8_t> m = kResponse;
    m.resize(m.size() - 3); // the NSEC's RDATA is cut short
    DNS_Reader r;
    ASSERT_EQ(DNS_Query_Begin(&r, m.data(), (uint32_t)m.size()), 0);
    DNS_Record rec;
    int read = 0, result = 0;
    // The loop ends on 0 or on an error, so the last result is kept to tell a regular end from a
    // broken record.
    while ((result = DNS_Reader_NextRecord(&r, &rec)) == 1)
        read++;
    // The damage in the sixth record does not affect the five before it; they are delivered before
    // the error appears.
    EXPECT_EQ(read, 5);
    EXPECT_EQ(result, DNS_ERR_MALFORMED);

    // Most of these bodies begin with a zero byte, the root owner, followed by type, class, TTL
    // and RDLENGTH. In the PTR row the name's closing zero is inside the message but outside the
    // RDLENGTH of 2, so the record's own limit must be checked as well.
    struct Row {
        const char* what;
        Bytes message;
    } rows[] = {
        {"A with 3 bytes of data", Message(0, 1, {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3})},
        {"AAAA with 4 bytes", Message(0, 1, {0, 0, 28, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
        {"SRV with 5 bytes", Message(0, 1, {0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 5, 1, 2, 3, 4, 5})},
        {"PTR target running past its RDATA", Message(0, 1, {0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 1, 'a', 0})},
        {"RDLENGTH past the end", Message(0, 1, {0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 9, 1, 'a'})},
        {"fixed fields cut", Message(0, 1, {0, 0, 1, 0, 1, 0})},
        {"question cut", Message(1, 1, {0, 0, 12})},
        {"65535 questions in a short message", Message(0xFFFF, 0, {0, 0, 12, 0, 1})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Begin accepts all of these messages because their headers are complete; the error
        // appears when the body is read.
        ASSERT_EQ(DNS_Query_Begin(&r, row.message.data(), (uint32_t)row.message.size()), 0);
        // In the rows with questions the failure comes while skipping them. With 65535 announced
        // and one present, the skip stops at the end of the data.
        EXPECT_EQ(DNS_Reader_NextRecord(&r, &rec), DNS_ERR_MALFORMED);
    }
    // The bytes are those of a good message; only the stated length, one short of a header, is
    // refused.
    EXPECT_EQ(DNS_Query_Begin(&r, kResponse.data(), 11), DNS_ERR_MALFORMED);
}

TEST(DNSMessage, ReaderScratchAllocationFailure) {
    // One question and no records: NextRecord has to skip the question before it can report the
    // end, and that work needs scratch memory.
    Bytes m = Message(1, 0, {0, 0, 12, 0, 1});
    DNS_Reader r;
    DNS_Record rec;
    ASSERT_EQ(DNS_Query_Begin(&r, m.data(), (uint32_t)m.size()), 0);
    WAllocator_FailAfter(1);
    // Failed memory is reported as DNS_ERR_ARGUMENT, not as malformed input, since the message
    // itself is fine.
    EXPECT_EQ(DNS_Reader_NextRecord(&r, &rec), DNS_ERR_ARGUMENT);
    WAllocator_FailAfter(0);
    // With allocation working again the same reader can be retried: it skips the question and
    // reports the end.
    EXPECT_EQ(DNS_Reader_NextRecord(&r, &rec), 0);
}

TEST(DNSMessage, TxtFind) {
    // The strings are "ID=7", "idx=1" and "id". The first match wins, so the lookup gives "7" and
    // not the empty value of the last string.
    const Bytes txt = {4, 'I', 'D', '=', '7', 5, 'i', 'd', 'x', '=', '1', 2, 'i', 'd'};
    const char* value = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(DNS_TXT_Find(txt.data(), (uint32_t)txt.size(), "id", &value, &length), 0);
    EXPECT_EQ(std::string(value, length), "7");
    // "idx" begins with the wanted key but is a longer one, so the search has to go on to the bare
    // "id" after it.
    const Bytes bare = {5, 'i', 'd', 'x', '=', '1', 2, 'i', 'd'};
    ASSERT_EQ(DNS_TXT_Find(bare.data(), (uint32_t)bare.size(), "id", &value, &length), 0);
    EXPECT_EQ(length, 0u);
    // With no exact key behind it, "idx" alone must end in not found.
    const Bytes idxOnly = {5, 'i', 'd', 'x', '=', '1'};
    EXPECT_EQ(DNS_TXT_Find(idxOnly.data(), (uint32_t)idxOnly.size(), "id", &value, &length),
              DNS_ERR_NOT_FOUND);
    // The length byte announces 9 bytes but 4 remain. The string is not used even though its
    // visible part reads "id=1".
    const Bytes runsPast = {9, 'i', 'd', '=', '1'};
    EXPECT_EQ(DNS_TXT_Find(runsPast.data(), (uint32_t)runsPast.size(), "id", &value, &length),
              DNS_ERR_NOT_FOUND);
    // A missing buffer is a caller's error and is kept apart from a key that is not there.
    EXPECT_EQ(DNS_TXT_Find(nullptr, 0, "id", &value, &length), DNS_ERR_ARGUMENT);
}

} // namespace
