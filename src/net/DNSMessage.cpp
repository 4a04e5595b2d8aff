// DNSMessage: builds multicast-DNS queries and responses into a caller's
// buffer and reads received messages in place. The caller owns the builder,
// the reader, the buffers and the records; nothing is kept between messages.
// The mDNS browser drives it from its user's work step.
//
// Compression remembers where each name suffix was written and reads the
// suffix back from the message when a later name is compared, so the builder
// carries offsets only.
#include "net/DNSMessage.h"

#include <strings.h>

#include <cstring>

#include "Libs/Memory.h"
#include "core/WAllocator.h"

namespace {

constexpr uint32_t QUESTION_MIN = 5;  // a root name and type and class
constexpr uint32_t RECORD_FIXED = 10; // type, class, TTL, RDLENGTH

// Room for n more bytes; the first miss sets the overflow that fails every later write.
bool Room(DNS_Builder* b, uint32_t n) {
    if (b->overflow || b->capacity - b->position < n) {
        b->overflow = 1;
        return false;
    }
    return true;
}

void Put8(DNS_Builder* b, uint8_t v) {
    b->position += Memory_WriteUInt8(b->buffer + b->position, v);
}
void Put16(DNS_Builder* b, uint16_t v) {
    b->position += Memory_WriteUInt16(b->buffer + b->position, v);
}
void Put32(DNS_Builder* b, uint32_t v) {
    b->position += Memory_WriteUInt32(b->buffer + b->position, v);
}
void PutBytes(DNS_Builder* b, const void* p, uint32_t n) {
    memcpy(b->buffer + b->position, p, n);
    b->position += n;
}

// Where an item started, so a failed item can be taken back whole.
struct Mark {
    uint32_t position;
    int suffixCount;
};
Mark Save(const DNS_Builder* b) {
    return {b->position, b->suffixCount};
}
int Undo(DNS_Builder* b, Mark m, int code) {
    b->position = m.position;
    b->suffixCount = m.suffixCount;
    return code;
}

// Whether the n characters of text (labels joined by '.', no trailing dot)
// are the whole name written at offset.
bool SuffixEquals(const DNS_Builder* b, uint32_t offset, const char* text, uint32_t n) {
    uint32_t i = 0;
    int jumps = 0;
    for (;;) {
        if (offset >= b->position) return false;
        uint8_t len = b->buffer[offset];
        if (len >= 0xC0) {
            if (offset + 1 >= b->position || ++jumps > DNS_POINTERS_MAX) return false;
            offset = ((uint32_t)(len & 0x3F) << 8) | b->buffer[offset + 1];
            continue;
        }
        if (len == 0) return i == n;
        if (i >= n) return false;
        uint32_t j = i;
        while (j < n && text[j] != '.')
            j++;
        if (j - i != len || offset + 1 + len > b->position ||
            strncasecmp(text + i, reinterpret_cast<const char*>(b->buffer + offset + 1), len) != 0)
            return false;
        offset += 1u + len;
        i = j < n ? j + 1 : j;
    }
}

int BeginMessage(DNS_Builder* builder, uint8_t* buffer, uint32_t capacity, uint16_t identifier,
                 uint16_t flags) {
    if (!builder || !buffer || capacity < DNS_HEADER_SIZE) return DNS_ERR_ARGUMENT;
    *builder = DNS_Builder{};
    builder->buffer = buffer;
    builder->capacity = capacity;
    Put16(builder, identifier);
    Put16(builder, flags);
    for (int i = 0; i < 4; i++)
        Put16(builder, 0);
    return 0;
}

// Owner, type, class, TTL and a zero RDLENGTH; *rdlengthAt where it goes.
int BeginRecord(DNS_Builder* b, const char* owner, uint16_t type, uint16_t rclass, uint32_t ttl,
                uint32_t* rdlengthAt) {
    int r = DNS_Builder_WriteName(b, owner);
    if (r < 0) return r;
    if (!Room(b, RECORD_FIXED)) return DNS_ERR_FULL;
    Put16(b, type);
    Put16(b, rclass);
    Put32(b, ttl);
    *rdlengthAt = b->position;
    Put16(b, 0);
    return 0;
}

int EndRecord(DNS_Builder* b, uint32_t rdlengthAt, bool additional) {
    uint32_t rdlength = b->position - rdlengthAt - 2;
    if (rdlength > 0xFFFF) return DNS_ERR_RANGE;
    Memory_WriteUInt16(b->buffer + rdlengthAt, (uint16_t)rdlength);
    if (additional)
        b->additionalCount++;
    else
        b->answerCount++;
    return 0;
}

// The checks every appender makes before it writes anything.
int CanAppend(const DNS_Builder* b, bool additional) {
    if (!b) return DNS_ERR_ARGUMENT;
    if (b->overflow) return DNS_ERR_FULL;
    if ((additional ? b->additionalCount : b->answerCount) == 0xFFFF) return DNS_ERR_RANGE;
    // Sections are told apart only by their counts, so they must come in order.
    if (!additional && b->additionalCount > 0) return DNS_ERR_RANGE;
    return 0;
}

// The record's RDATA is written by `body`; the whole record is taken back on failure.
template <typename Body>
int AppendRecord(DNS_Builder* b, const char* owner, uint16_t type, uint16_t rclass, uint32_t ttl,
                 bool additional, Body body) {
    int r = CanAppend(b, additional);
    if (r < 0) return r;
    if (!owner) return DNS_ERR_ARGUMENT;
    Mark m = Save(b);
    uint32_t rdlengthAt = 0;
    if ((r = BeginRecord(b, owner, type, rclass, ttl, &rdlengthAt)) < 0) return Undo(b, m, r);
    if ((r = body()) < 0) return Undo(b, m, r);
    if ((r = EndRecord(b, rdlengthAt, additional)) < 0) return Undo(b, m, r);
    return 0;
}

constexpr uint16_t CLASS_UNIQUE = DNS_CLASS_IN | DNS_CLASS_TOP_BIT;

} // namespace

int DNS_Builder_BeginQuery(DNS_Builder* builder, uint8_t* buffer, uint32_t capacity, uint16_t identifier) {
    return BeginMessage(builder, buffer, capacity, identifier, DNS_FLAGS_QUERY);
}

int DNS_Builder_BeginResponse(DNS_Builder* builder, uint8_t* buffer, uint32_t capacity, uint16_t identifier) {
    return BeginMessage(builder, buffer, capacity, identifier, DNS_FLAGS_RESPONSE);
}

int DNS_Builder_WriteName(DNS_Builder* builder, const char* name) {
    if (!builder || !name) return DNS_ERR_ARGUMENT;
    if (builder->overflow) return DNS_ERR_FULL;
    uint32_t n = (uint32_t)strnlen(name, DNS_NAME_WIRE_MAX + 2);
    if (n == 1 && name[0] == '.')
        n = 0; // the root
    else if (n > 0 && name[n - 1] == '.')
        n--;
    // Check every label first, so a refused name writes nothing.
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i;
        while (j < n && name[j] != '.')
            j++;
        if (j == i) return DNS_ERR_LABEL_EMPTY;
        if (j - i >= 64) return DNS_ERR_LABEL_LONG;
        i = j < n ? j + 1 : j;
        if (j < n && i == n) return DNS_ERR_LABEL_EMPTY; // "a.." ends in an empty label
    }
    if (n + 2 > DNS_NAME_WIRE_MAX) return DNS_ERR_RANGE;

    Mark m = Save(builder);
    for (uint32_t i = 0; i < n;) {
        for (int k = 0; k < builder->suffixCount; k++) {
            if (!SuffixEquals(builder, builder->suffixes[k].offset, name + i, n - i)) continue;
            if (!Room(builder, 2)) return Undo(builder, m, DNS_ERR_FULL);
            Put16(builder, (uint16_t)(0xC000 | builder->suffixes[k].offset));
            return 0;
        }
        if (builder->position <= DNS_SUFFIX_OFFSET_MAX && builder->suffixCount < DNS_SUFFIX_MAX)
            builder->suffixes[builder->suffixCount++].offset = (uint16_t)builder->position;
        uint32_t j = i;
        while (j < n && name[j] != '.')
            j++;
        if (!Room(builder, 1 + j - i)) return Undo(builder, m, DNS_ERR_FULL);
        Put8(builder, (uint8_t)(j - i));
        PutBytes(builder, name + i, j - i);
        i = j < n ? j + 1 : j;
    }
    if (!Room(builder, 1)) return Undo(builder, m, DNS_ERR_FULL);
    Put8(builder, 0);
    return 0;
}

int DNS_AppendQuestion(DNS_Builder* builder, const char* name, uint16_t type, uint16_t qclass,
                       bool unicastResponse) {
    if (!builder || !name) return DNS_ERR_ARGUMENT;
    if (builder->overflow) return DNS_ERR_FULL;
    if (builder->questionCount == 0xFFFF || builder->answerCount > 0 || builder->additionalCount > 0)
        return DNS_ERR_RANGE;
    Mark m = Save(builder);
    int r = DNS_Builder_WriteName(builder, name);
    if (r < 0) return Undo(builder, m, r);
    if (!Room(builder, 4)) return Undo(builder, m, DNS_ERR_FULL);
    Put16(builder, type);
    Put16(builder, (uint16_t)(unicastResponse ? (qclass | DNS_CLASS_TOP_BIT) : qclass));
    builder->questionCount++;
    return 0;
}

int DNS_AppendPTR(DNS_Builder* builder, const char* owner, const char* target, uint32_t ttl,
                  bool additional) {
    if (!target) return DNS_ERR_ARGUMENT;
    return AppendRecord(builder, owner, DNS_TYPE_PTR, DNS_CLASS_IN, ttl, additional,
                        [&] { return DNS_Builder_WriteName(builder, target); });
}

int DNS_AppendSRV(DNS_Builder* builder, const char* owner, uint16_t priority, uint16_t weight, uint16_t port,
                  const char* target, uint32_t ttl, bool additional) {
    if (!target) return DNS_ERR_ARGUMENT;
    return AppendRecord(builder, owner, DNS_TYPE_SRV, CLASS_UNIQUE, ttl, additional, [&] {
        if (!Room(builder, 6)) return DNS_ERR_FULL;
        Put16(builder, priority);
        Put16(builder, weight);
        Put16(builder, port);
        return DNS_Builder_WriteName(builder, target);
    });
}

int DNS_AppendTXT(DNS_Builder* builder, const char* owner, const char* const* strings, int count,
                  uint32_t ttl, bool additional) {
    if (count < 0 || (count > 0 && !strings)) return DNS_ERR_ARGUMENT;
    for (int i = 0; i < count; i++) {
        if (!strings[i]) return DNS_ERR_ARGUMENT;
        if (strnlen(strings[i], 256) > 255) return DNS_ERR_RANGE;
    }
    return AppendRecord(builder, owner, DNS_TYPE_TXT, CLASS_UNIQUE, ttl, additional, [&] {
        if (count == 0) {
            if (!Room(builder, 1)) return DNS_ERR_FULL;
            Put8(builder, 0);
        }
        for (int i = 0; i < count; i++) {
            uint32_t n = (uint32_t)strlen(strings[i]);
            if (!Room(builder, 1 + n)) return DNS_ERR_FULL;
            Put8(builder, (uint8_t)n);
            PutBytes(builder, strings[i], n);
        }
        return 0;
    });
}

int DNS_AppendA(DNS_Builder* builder, const char* owner, const uint8_t address[4], uint32_t ttl,
                bool additional) {
    if (!address) return DNS_ERR_ARGUMENT;
    return AppendRecord(builder, owner, DNS_TYPE_A, CLASS_UNIQUE, ttl, additional, [&] {
        if (!Room(builder, 4)) return DNS_ERR_FULL;
        PutBytes(builder, address, 4);
        return 0;
    });
}

int DNS_AppendAAAA(DNS_Builder* builder, const char* owner, const uint8_t address[16], uint32_t ttl,
                   bool additional) {
    if (!address) return DNS_ERR_ARGUMENT;
    return AppendRecord(builder, owner, DNS_TYPE_AAAA, CLASS_UNIQUE, ttl, additional, [&] {
        if (!Room(builder, 16)) return DNS_ERR_FULL;
        PutBytes(builder, address, 16);
        return 0;
    });
}

int DNS_AppendNSEC(DNS_Builder* builder, const char* owner, const uint16_t* types, int count, uint32_t ttl,
                   bool additional) {
    if (count < 0 || (count > 0 && !types)) return DNS_ERR_ARGUMENT;
    uint8_t bitmap[32] = {};
    uint32_t bitmapLength = 0;
    for (int i = 0; i < count; i++) {
        if (types[i] > 255) return DNS_ERR_RANGE;
        bitmap[types[i] / 8] |= (uint8_t)(0x80 >> (types[i] % 8));
        if (types[i] / 8u + 1 > bitmapLength) bitmapLength = types[i] / 8u + 1;
    }
    return AppendRecord(builder, owner, DNS_TYPE_NSEC, CLASS_UNIQUE, ttl, additional, [&] {
        int r = DNS_Builder_WriteName(builder, owner);
        if (r < 0 || bitmapLength == 0) return r;
        if (!Room(builder, 2 + bitmapLength)) return DNS_ERR_FULL;
        Put8(builder, 0);
        Put8(builder, (uint8_t)bitmapLength);
        PutBytes(builder, bitmap, bitmapLength);
        return 0;
    });
}

int DNS_Builder_Finish(DNS_Builder* builder) {
    if (!builder || !builder->buffer) return DNS_ERR_ARGUMENT;
    if (builder->overflow) return DNS_ERR_FULL;
    Memory_WriteUInt16(builder->buffer + 4, builder->questionCount);
    Memory_WriteUInt16(builder->buffer + 6, builder->answerCount);
    Memory_WriteUInt16(builder->buffer + 8, 0);
    Memory_WriteUInt16(builder->buffer + 10, builder->additionalCount);
    return (int)builder->position;
}

int DNS_Query_Begin(DNS_Reader* reader, const uint8_t* message, uint32_t length) {
    if (!reader || !message) return DNS_ERR_ARGUMENT;
    if (length < DNS_HEADER_SIZE) return DNS_ERR_MALFORMED;
    *reader = DNS_Reader{};
    reader->message = message;
    reader->length = length;
    reader->offset = DNS_HEADER_SIZE;
    const uint8_t* p = message;
    p += Memory_ParseUInt16(p, &reader->identifier);
    p += Memory_ParseUInt16(p, &reader->flags);
    p += Memory_ParseUInt16(p, &reader->questionCount);
    p += Memory_ParseUInt16(p, &reader->answerCount);
    p += Memory_ParseUInt16(p, &reader->authorityCount);
    Memory_ParseUInt16(p, &reader->additionalCount);
    return 0;
}

static int ParseName(const uint8_t* message, uint32_t length, uint32_t offset, char* output,
                     uint32_t outputSize, bool refuseDots) {
    if (!message || !output || outputSize == 0) return DNS_ERR_ARGUMENT;
    uint32_t pos = offset;
    uint32_t used = 0; // fixed by the first pointer
    uint32_t textLength = 0;
    int jumps = 0;
    output[0] = 0;
    for (;;) {
        if (pos >= length) return DNS_ERR_MALFORMED;
        uint8_t len = message[pos];
        if (len >= 0xC0) {
            if (pos + 1 >= length || ++jumps > DNS_POINTERS_MAX) return DNS_ERR_MALFORMED;
            uint32_t target = ((uint32_t)(len & 0x3F) << 8) | message[pos + 1];
            if (target >= length) return DNS_ERR_MALFORMED;
            if (used == 0) used = pos + 2 - offset;
            pos = target;
            continue;
        }
        if (len >= 64) return DNS_ERR_MALFORMED;
        if (len == 0) {
            output[textLength] = 0;
            return (int)(used ? used : pos + 1 - offset);
        }
        if (pos + 1 + len > length) return DNS_ERR_MALFORMED;
        // A NUL inside a label would make the text end early and two
        // different names read as one.
        if (memchr(message + pos + 1, 0, len)) return DNS_ERR_MALFORMED;
        if (refuseDots && memchr(message + pos + 1, '.', len)) return DNS_ERR_MALFORMED;
        uint32_t dot = textLength ? 1 : 0;
        if (textLength + dot + len + 1 > outputSize) return DNS_ERR_MALFORMED;
        if (dot) output[textLength++] = '.';
        memcpy(output + textLength, message + pos + 1, len);
        textLength += len;
        output[textLength] = 0;
        pos += 1u + len;
    }
}

int DNS_ParseName(const uint8_t* message, uint32_t length, uint32_t offset, char* output,
                  uint32_t outputSize) {
    return ParseName(message, length, offset, output, outputSize, false);
}

int DNS_ParseNameStrict(const uint8_t* message, uint32_t length, uint32_t offset, char* output,
                        uint32_t outputSize) {
    return ParseName(message, length, offset, output, outputSize, true);
}

int DNS_Query_NextQuestion(DNS_Reader* reader, DNS_Question* question) {
    if (!reader || !reader->message || !question) return DNS_ERR_ARGUMENT;
    if (reader->questionsSkipped || reader->questionsRead >= reader->questionCount) return 0;
    int n =
        DNS_ParseName(reader->message, reader->length, reader->offset, question->name, sizeof question->name);
    if (n < 0) return DNS_ERR_MALFORMED;
    uint32_t at = reader->offset + (uint32_t)n;
    if (at + 4 > reader->length) return DNS_ERR_MALFORMED;
    uint16_t qclass = 0;
    at += Memory_ParseUInt16(reader->message + at, &question->type);
    at += Memory_ParseUInt16(reader->message + at, &qclass);
    question->qclass = qclass & 0x7FFF;
    question->unicastResponse = (qclass & DNS_CLASS_TOP_BIT) ? 1 : 0;
    reader->offset = at;
    reader->questionsRead++;
    return 1;
}

int DNS_Reader_NextRecord(DNS_Reader* reader, DNS_Record* record) {
    if (!reader || !reader->message || !record) return DNS_ERR_ARGUMENT;
    if (!reader->questionsSkipped) {
        uint32_t left = reader->questionCount - reader->questionsRead;
        // The count is checked against the bytes left before anything is allocated.
        if ((uint64_t)left * QUESTION_MIN > reader->length - reader->offset) return DNS_ERR_MALFORMED;
        if (left > 0) {
            DNS_Question* scratch = (DNS_Question*)WAllocator_Alloc(sizeof(DNS_Question));
            if (!scratch) return DNS_ERR_ARGUMENT;
            int r = 1;
            while (r == 1)
                r = DNS_Query_NextQuestion(reader, scratch);
            WAllocator_Free(scratch);
            if (r < 0) return r;
        }
        reader->questionsSkipped = 1;
    }
    uint32_t total = (uint32_t)reader->answerCount + reader->authorityCount + reader->additionalCount;
    if (reader->recordsRead >= total) return 0;

    const uint8_t* m = reader->message;
    int n = DNS_ParseName(m, reader->length, reader->offset, record->name, sizeof record->name);
    if (n < 0) return DNS_ERR_MALFORMED;
    uint32_t at = reader->offset + (uint32_t)n;
    if (at + RECORD_FIXED > reader->length) return DNS_ERR_MALFORMED;
    uint16_t rclass = 0;
    at += Memory_ParseUInt16(m + at, &record->type);
    at += Memory_ParseUInt16(m + at, &rclass);
    at += Memory_ParseUInt32(m + at, &record->ttl);
    at += Memory_ParseUInt16(m + at, &record->rdlength);
    if (at + record->rdlength > reader->length) return DNS_ERR_MALFORMED;
    record->rclass = rclass & 0x7FFF;
    record->cacheFlush = (rclass & DNS_CLASS_TOP_BIT) ? 1 : 0;
    record->rdataOffset = at;
    record->txt = nullptr;
    record->txtLength = 0;
    record->target[0] = 0;
    const uint32_t end = at + record->rdlength;
    switch (record->type) {
    case DNS_TYPE_A:
        if (record->rdlength < 4) return DNS_ERR_MALFORMED;
        memcpy(record->a, m + at, 4);
        break;
    case DNS_TYPE_AAAA:
        if (record->rdlength < 16) return DNS_ERR_MALFORMED;
        memcpy(record->aaaa, m + at, 16);
        break;
    case DNS_TYPE_SRV:
        if (record->rdlength < 6) return DNS_ERR_MALFORMED;
        Memory_ParseUInt16(m + at, &record->priority);
        Memory_ParseUInt16(m + at + 2, &record->weight);
        Memory_ParseUInt16(m + at + 4, &record->port);
        at += 6;
        [[fallthrough]];
    case DNS_TYPE_PTR: {
        // The target's own bytes must lie inside the RDATA; its pointers may lead anywhere.
        int t = DNS_ParseName(m, reader->length, at, record->target, sizeof record->target);
        if (t < 0 || at + (uint32_t)t > end) return DNS_ERR_MALFORMED;
        break;
    }
    case DNS_TYPE_TXT:
        record->txt = m + at;
        record->txtLength = record->rdlength;
        break;
    default:
        break;
    }
    reader->offset = end;
    reader->recordsRead++;
    return 1;
}

int DNS_TXT_Find(const uint8_t* txt, uint32_t length, const char* key, const char** value,
                 uint32_t* valueLength) {
    if (!txt || !key || !*key) return DNS_ERR_ARGUMENT;
    uint32_t keyLength = (uint32_t)strlen(key);
    for (uint32_t i = 0; i < length;) {
        uint32_t n = txt[i];
        const char* s = reinterpret_cast<const char*>(txt + i + 1);
        if (i + 1 + n > length) break; // a string that runs past the data ends the search
        i += 1 + n;
        if (n < keyLength || strncasecmp(s, key, keyLength) != 0) continue;
        if (n == keyLength) {
            if (value) *value = s + n;
            if (valueLength) *valueLength = 0;
            return 0;
        }
        if (s[keyLength] != '=') continue;
        if (value) *value = s + keyLength + 1;
        if (valueLength) *valueLength = n - keyLength - 1;
        return 0;
    }
    return DNS_ERR_NOT_FOUND;
}
