// DNSMessage: a small codec for DNS messages as multicast DNS uses them. The
// builder writes a query or a response into the caller's buffer (name
// compression, questions, PTR, SRV, TXT, A, AAAA and NSEC records); the reader
// walks a received message's questions and records and decodes the types the
// mDNS browser needs. Wire numbers are big-endian. Nothing here keeps state
// between messages, does input or output, or logs.
#pragma once
#include <cstdint>

// Builder results.
constexpr int DNS_ERR_ARGUMENT = -1;    // missing argument (reader too)
constexpr int DNS_ERR_FULL = -2;        // the buffer is full, or an earlier write overflowed
constexpr int DNS_ERR_LABEL_LONG = -3;  // a label of 64 characters or more
constexpr int DNS_ERR_LABEL_EMPTY = -4; // two dots in a row, or a leading dot
constexpr int DNS_ERR_RANGE = -5;       // a value out of range (string, type, RDLENGTH, count, name length)
// Reader results.
constexpr int DNS_ERR_MALFORMED = -4; // malformed or truncated message
constexpr int DNS_ERR_NOT_FOUND = -6; // DNS_TXT_Find: no string matches

constexpr uint32_t DNS_HEADER_SIZE = 12;
constexpr uint32_t DNS_NAME_SIZE = 256;            // dotted text of a name read, with its terminator
constexpr uint32_t DNS_NAME_WIRE_MAX = 255;        // octets of an encoded name (RFC 1035)
constexpr int DNS_SUFFIX_MAX = 40;                 // suffixes remembered for compression per message
constexpr uint32_t DNS_SUFFIX_OFFSET_MAX = 0x3FFF; // the largest offset a pointer can reach
constexpr int DNS_POINTERS_MAX = 16;               // compression pointers followed for one name

constexpr uint16_t DNS_TYPE_A = 1;
constexpr uint16_t DNS_TYPE_PTR = 12;
constexpr uint16_t DNS_TYPE_TXT = 16;
constexpr uint16_t DNS_TYPE_AAAA = 28;
constexpr uint16_t DNS_TYPE_SRV = 33;
constexpr uint16_t DNS_TYPE_NSEC = 47;
constexpr uint16_t DNS_CLASS_IN = 1;
constexpr uint16_t DNS_CLASS_TOP_BIT = 0x8000; // unicast-response (question) or cache-flush (record)

constexpr uint16_t DNS_FLAGS_QUERY = 0x0000;
constexpr uint16_t DNS_FLAGS_RESPONSE = 0x8400; // QR and AA
constexpr uint16_t DNS_FLAG_QR = 0x8000;
constexpr uint16_t DNS_FLAGS_OPCODE_MASK = 0x7800;

// One remembered suffix: where a name's remaining labels were written. Its
// text is read back from the message itself when a later name is compared.
struct DNS_Suffix {
    uint16_t offset = 0;
};

struct DNS_Builder {
    uint8_t* buffer = nullptr; // the caller's output buffer
    uint32_t capacity = 0;
    uint32_t position = 0; // bytes written so far
    DNS_Suffix suffixes[DNS_SUFFIX_MAX];
    int suffixCount = 0;
    uint16_t questionCount = 0;
    uint16_t answerCount = 0;
    uint16_t additionalCount = 0;
    uint8_t overflow = 0; // set by the first write that did not fit; every later write fails
};

// Builder: 0 or a DNS_ERR_ code. A failed item leaves the message as it was
// before it (an overflow stays set, so Finish then fails). Items are written
// in call order, so questions come first, then answers, then additional
// records; one out of that order is refused with -5.
int DNS_Builder_BeginQuery(DNS_Builder* builder, uint8_t* buffer, uint32_t capacity, uint16_t identifier);
int DNS_Builder_BeginResponse(DNS_Builder* builder, uint8_t* buffer, uint32_t capacity, uint16_t identifier);
// A dotted name, compressed against the names written before it. "" and "."
// are the root; one trailing dot is allowed; -5 above 255 encoded octets.
int DNS_Builder_WriteName(DNS_Builder* builder, const char* name);
int DNS_AppendQuestion(DNS_Builder* builder, const char* name, uint16_t type, uint16_t qclass,
                       bool unicastResponse);
int DNS_AppendPTR(DNS_Builder* builder, const char* owner, const char* target, uint32_t ttl, bool additional);
int DNS_AppendSRV(DNS_Builder* builder, const char* owner, uint16_t priority, uint16_t weight, uint16_t port,
                  const char* target, uint32_t ttl, bool additional);
// -5 for a string longer than 255 bytes; no strings gives one empty string.
int DNS_AppendTXT(DNS_Builder* builder, const char* owner, const char* const* strings, int count,
                  uint32_t ttl, bool additional);
int DNS_AppendA(DNS_Builder* builder, const char* owner, const uint8_t address[4], uint32_t ttl,
                bool additional);
int DNS_AppendAAAA(DNS_Builder* builder, const char* owner, const uint8_t address[16], uint32_t ttl,
                   bool additional);
// -5 for a type above 255 (only window block 0 is written).
int DNS_AppendNSEC(DNS_Builder* builder, const char* owner, const uint16_t* types, int count, uint32_t ttl,
                   bool additional);
// Writes the counts into the header; the message length, -2 after an
// overflow, -1 without a builder.
int DNS_Builder_Finish(DNS_Builder* builder);

struct DNS_Reader {
    const uint8_t* message = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0; // read offset, DNS_HEADER_SIZE after Begin
    uint16_t identifier = 0;
    uint16_t flags = 0;
    uint16_t questionCount = 0;   // QDCOUNT
    uint16_t answerCount = 0;     // ANCOUNT
    uint16_t authorityCount = 0;  // NSCOUNT
    uint16_t additionalCount = 0; // ARCOUNT
    uint32_t questionsRead = 0;
    uint32_t recordsRead = 0;
    uint8_t questionsSkipped = 0;
};

struct DNS_Question {
    char name[DNS_NAME_SIZE] = {};
    uint16_t type = 0;
    uint16_t qclass = 0;         // low 15 bits of the class field
    uint8_t unicastResponse = 0; // its top bit
};

struct DNS_Record {
    char name[DNS_NAME_SIZE] = {}; // owner
    uint16_t type = 0;
    uint16_t rclass = 0;    // low 15 bits of the class field
    uint8_t cacheFlush = 0; // its top bit
    uint32_t ttl = 0;
    uint16_t rdlength = 0;
    uint32_t rdataOffset = 0;        // where the RDATA starts in the message
    uint8_t a[4] = {};               // A, as received
    uint8_t aaaa[16] = {};           // AAAA
    char target[DNS_NAME_SIZE] = {}; // PTR and SRV target
    uint16_t priority = 0;           // SRV
    uint16_t weight = 0;
    uint16_t port = 0;
    const uint8_t* txt = nullptr; // TXT: the RDATA inside the message (valid as long as the message)
    uint16_t txtLength = 0;
};

// -4 below 12 bytes, -1 without reader or message.
int DNS_Query_Begin(DNS_Reader* reader, const uint8_t* message, uint32_t length);
// 1 and the next question, 0 when all are read, or a negative code.
int DNS_Query_NextQuestion(DNS_Reader* reader, DNS_Question* question);
// 1 and the next record of the answer, authority and additional sections, 0
// after the last, or a negative code (-1 when the scratch name for skipping
// the questions cannot be allocated).
int DNS_Reader_NextRecord(DNS_Reader* reader, DNS_Record* record);
// The bytes the name occupies at offset (up to and including its first
// pointer, or its zero byte) with the dotted text in output; -4 malformed
// (pointer loops past 16 jumps, pointers or labels beyond the message, label
// types 0x40/0x80, a NUL inside a label, output too small), -1 missing argument.
int DNS_ParseName(const uint8_t* message, uint32_t length, uint32_t offset, char* output,
                  uint32_t outputSize);
// DNS_ParseName that also refuses a '.' inside a label (unicast answers, where
// such a label would make two different names read as the same text).
int DNS_ParseNameStrict(const uint8_t* message, uint32_t length, uint32_t offset, char* output,
                        uint32_t outputSize);
// In TXT RDATA, the string that is the key (value empty) or starts with key
// and '=' (value after it), key compared without regard to case. 0; -6 none;
// -1 without data or key.
int DNS_TXT_Find(const uint8_t* txt, uint32_t length, const char* key, const char** value,
                 uint32_t* valueLength);
