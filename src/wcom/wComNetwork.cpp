// wComNetwork: the network header layer of every wCom stack. Whoever
// assembles a stack (the bus bridge's cloud interface, the I/O board, the
// wComNetwork logic block) owns the record and fills both hooks; the layer
// has no task and keeps no state between calls. It is driven from below: the
// link asks it for the next message and hands it every received frame body.
// Outgoing messages are built in a 500-byte area on the stack and received
// ones parsed in place, so nothing is allocated on either path.
#include "wcom/wComNetwork.h"

#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "wcom/wComLink.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

// Turns message records into frame bodies with a network header and back again, between the link
// below and the transport or bus interface above. Going down, the link's call makes the upper hook
// fill a temporary record, whose fields and body are then written into the link's message. Going
// up, the header is read out of the body first, because both the time-message test and the layer
// above work on the parsed fields. Measuring, writing and reading all walk one field table, so
// they agree on which fields a header holds and in what order.
static const char LOG_TAG[] = "wComNetwork";

// The optional ComValue fields of flags A in wire order (bit n = row n), with
// the writer's and the reader's failure codes.
struct wComNetwork_Field {
    ComValue ComMessage::*member;
    int writeCode;
    int readCode;
};
// Row order is part of the wire format, since it fixes both a field's flag bit and its place in
// the header. The codes do not follow the row number: src is row 3 but fails with -6 on writing
// and -7 on reading.
static constexpr wComNetwork_Field wComNetwork_Fields[] = {
    {&ComMessage::id, -1, -4},       {&ComMessage::sequence, -2, -5}, {&ComMessage::network, -3, -6},
    {&ComMessage::src, -6, -7},      {&ComMessage::dst, -7, -8},      {&ComMessage::function, -4, -9},
    {&ComMessage::channel, -5, -10}, {&ComMessage::method, -8, -11},
};
// The flags travel in one byte, so a ninth row would yield bit 8 and be lost in the cast to
// uint8_t.
static_assert(std::size(wComNetwork_Fields) == 8, "one row per bit of flags A");
// Must stay the index of the sequence row above, because wComNetwork_FlagsA sets that bit without
// looking at the field's type.
static constexpr int SEQUENCE_ROW = 1;

int wComNetwork_Initialize(wComNetwork* network) {
    if (!network) return -1;
    *network = wComNetwork{};
    return 0;
}

int wComNetwork_InitializePtr(wComNetwork** out) {
    auto* network = static_cast<wComNetwork*>(WAllocator_Alloc(sizeof(wComNetwork)));
    if (!network) return LOG_FAIL(-1, "wComNetwork_InitializePtr: out of memory");
    new (network) wComNetwork{};
    if (wComNetwork_Initialize(network) != 0) {
        WAllocator_Free(network);
        return -2;
    }
    // With no holder to receive the record nobody could free it later, so it is released here and
    // the result is still 0.
    if (out)
        *out = network;
    else
        WAllocator_Free(network);
    return 0;
}

void wComNetwork_Dispose(wComNetwork*) {}

void wComNetwork_DisposePtr(wComNetwork** network) {
    if (!network || !*network) return;
    wComNetwork_Dispose(*network);
    WAllocator_Free(*network);
    *network = nullptr;
}

// ---- header codec ----

static uint8_t wComNetwork_CryptoBits(const ComMessage* message) {
    uint8_t bits = 0;
    if (message->cryptography.RSA_Signed) bits |= wComNetwork_Crypto_RSA_SIGNED;
    if (message->cryptography.RSA_Encrypted) bits |= wComNetwork_Crypto_RSA_ENCRYPTED;
    if (message->cryptography.AES_Encrypted) bits |= wComNetwork_Crypto_AES_ENCRYPTED;
    return bits;
}

// A message with only id and dst set yields 0x13: bit 0 for id, bit 4 for dst and bit 1 for the
// sequence, which is marked even when it is NONE.
static uint8_t wComNetwork_FlagsA(const ComMessage* message) {
    uint8_t flags = 0;
    for (size_t bit = 0; bit < std::size(wComNetwork_Fields); ++bit)
        if (bit == SEQUENCE_ROW || (message->*wComNetwork_Fields[bit].member).type != COMVALUE_NONE)
            flags |= static_cast<uint8_t>(1u << bit);
    return flags;
}

// The segment block depends on the id alone: address and size are not sent when the id is NONE,
// and the reader then sets them to 0.
static uint8_t wComNetwork_FlagsB(const ComMessage* message) {
    uint8_t flags = 0;
    if (message->segment.id.type != COMVALUE_NONE) flags |= wComNetwork_FlagB_SEGMENT;
    if (message->highSpeed == 1) flags |= wComNetwork_FlagB_HIGHSPEED;
    if (wComNetwork_CryptoBits(message) != 0) flags |= wComNetwork_FlagB_CRYPTO;
    return flags;
}

uint32_t wComNetwork_GetHeaderSize(ComMessage* message) {
    // This changes the caller's record, and it has to come before the summing so that the sequence
    // is measured with the value it will be sent with.
    if (message->sequence.type == COMVALUE_NONE) {
        ComValue_Clear(&message->sequence);
        message->sequence.type = COMVALUE_UI64;
        message->sequence.length = 8;
    }
    uint32_t size = wComNetwork_FIXED_SIZE;
    const uint8_t flagsA = wComNetwork_FlagsA(message);
    for (size_t bit = 0; bit < std::size(wComNetwork_Fields); ++bit)
        if (flagsA & (1u << bit)) size += 1 + ComValue_GetSize(&(message->*wComNetwork_Fields[bit].member));
    // Beyond the id, the segment block adds 8 bytes for two 32-bit numbers, and the crypto block
    // is a version byte and a bits byte. These sums must match what wComNetwork_WriteHeader
    // appends, or wComNetwork_GetMaxSize promises the wrong room.
    const uint8_t flagsB = wComNetwork_FlagsB(message);
    if (flagsB & wComNetwork_FlagB_SEGMENT) size += 1 + ComValue_GetSize(&message->segment.id) + 8;
    if (flagsB & wComNetwork_FlagB_CRYPTO) size += 2;
    return size;
}

int wComNetwork_WriteHeader(Buffer* out, ComMessage* header) {
    const uint8_t flagsA = wComNetwork_FlagsA(header);
    const uint8_t flagsB = wComNetwork_FlagsB(header);
    // The fixed part goes unchecked: if it did not fit, the sequence (always
    // written) fails right behind it.
    Buffer_AddUInt8(out, wComNetwork_VERSION);
    Buffer_AddUInt8(out, flagsA);
    Buffer_AddUInt8(out, flagsB);
    Buffer_AddUInt8(out, static_cast<uint8_t>(header->hops + 1u)); // hop count modulo 256
    Buffer_AddUInt8(out, static_cast<uint8_t>(header->type));
    Buffer_AddUInt8(out, static_cast<uint8_t>(header->proto));
    Buffer_AddUInt8(out, static_cast<uint8_t>(header->content));
    for (size_t bit = 0; bit < std::size(wComNetwork_Fields); ++bit) {
        if (!(flagsA & (1u << bit))) continue;
        if (Buffer_AddComValue(out, &(header->*wComNetwork_Fields[bit].member)) != 0)
            return wComNetwork_Fields[bit].writeCode;
    }
    if (flagsB & wComNetwork_FlagB_SEGMENT) {
        if (Buffer_AddComValue(out, &header->segment.id) != 0) return -9;
        if (Buffer_AddUInt32(out, header->segment.address) != 0) return -10;
        if (Buffer_AddUInt32(out, header->segment.size) != 0) return -11;
    }
    if (flagsB & wComNetwork_FlagB_CRYPTO) {
        if (Buffer_AddUInt8(out, wComNetwork_CRYPTO_VERSION) != 0) return -12;
        if (Buffer_AddUInt8(out, wComNetwork_CryptoBits(header)) != 0) return -13;
    }
    return 0;
}

int wComNetwork_ReadHeader(ComMessage* message) {
    Buffer* body = &message->body;
    uint8_t version = 0;
    if (Buffer_ReadUInt8(body, &version) != 0 || version == 0) return 0;
    uint8_t flagsA = 0, flagsB = 0;
    // One length check covers the group of reads behind it, so their results need no test. A
    // 2-byte body stops here with 1 byte unread; a 6-byte body passes but has 3 unread at the next
    // check and gives -2.
    if (body->unread < 2) return -1;
    Buffer_ReadUInt8(body, &flagsA);
    Buffer_ReadUInt8(body, &flagsB);
    if (body->unread < 4) return -2;
    uint8_t hops = 0, type = 0, proto = 0, content = 0;
    Buffer_ReadUInt8(body, &hops);
    Buffer_ReadUInt8(body, &type);
    Buffer_ReadUInt8(body, &proto);
    Buffer_ReadUInt8(body, &content);
    message->hops = hops;
    message->type = type;
    message->proto = proto;
    // Hops, type and proto are already overwritten when this fails, so a record with a negative
    // result can hold a mix of old and new values.
    if (content >= ComMessage_Content_COUNT) return -3;
    message->content = content;
    message->highSpeed = (flagsB & wComNetwork_FlagB_HIGHSPEED) ? 1 : 0;

    for (size_t bit = 0; bit < std::size(wComNetwork_Fields); ++bit) {
        ComValue* field = &(message->*wComNetwork_Fields[bit].member);
        if (flagsA & (1u << bit)) {
            if (Buffer_ReadComValue(body, field) != 0) return wComNetwork_Fields[bit].readCode;
        } else {
            // Absent fields are cleared so that a reused record shows none of its earlier values;
            // wComNetwork_IsTimeMessage depends on this when it tests for missing addresses.
            ComValue_Clear(field);
        }
    }
    if (flagsB & wComNetwork_FlagB_SEGMENT) {
        if (Buffer_ReadComValue(body, &message->segment.id) != 0) return -12;
        if (Buffer_ReadUInt32(body, &message->segment.address) != 0) return -13;
        if (Buffer_ReadUInt32(body, &message->segment.size) != 0) return -14;
    } else {
        ComValue_Clear(&message->segment.id);
        message->segment.address = 0;
        message->segment.size = 0;
    }
    // Nothing of a received message's trust survives from an earlier use of
    // the record: the session layer sets the decryption and validation marks.
    message->cryptography = ComMessage_Cryptography{};
    if (flagsB & wComNetwork_FlagB_CRYPTO) {
        uint8_t cryptoVersion = 0, bits = 0;
        if (Buffer_ReadUInt8(body, &cryptoVersion) != 0) return -15;
        if (cryptoVersion != wComNetwork_CRYPTO_VERSION) return -16;
        if (Buffer_ReadUInt8(body, &bits) != 0) return -17;
        // Bits 0x09 leave 0x08 outside the mask and are refused. Bits of 0 pass, although the
        // writer omits the block in that case.
        if (bits & ~wComNetwork_Crypto_MASK) return -18;
        message->cryptography.RSA_Signed = (bits & wComNetwork_Crypto_RSA_SIGNED) ? 1 : 0;
        message->cryptography.RSA_Encrypted = (bits & wComNetwork_Crypto_RSA_ENCRYPTED) ? 1 : 0;
        message->cryptography.AES_Encrypted = (bits & wComNetwork_Crypto_AES_ENCRYPTED) ? 1 : 0;
    }
    return 1;
}

// ---- the time-set service ----

bool wComNetwork_IsTimeMessage(const ComMessage* message) {
    // The type tests run first, so the content is compared as text only for a STRING method. Id,
    // sequence, function and channel play no part.
    return message->type == ComMessage_Type_Service && message->network.type == COMVALUE_NONE &&
           message->src.type == COMVALUE_NONE && message->dst.type == COMVALUE_NONE &&
           message->method.type == COMVALUE_STRING &&
           std::strcmp(reinterpret_cast<const char*>(message->method.content), "UTC") == 0;
}

int wComNetwork_ReadTime(ComMessage* message, uint64_t* ms) {
    uint8_t variant = 0;
    if (Buffer_ReadUInt8(&message->body, &variant) != 0) return -1;
    if (variant == 1) {
        double value = 0;
        if (Buffer_ReadDouble(&message->body, &value) != 0) return -1;
        // Only a value that converts to unsigned 64 bits is a time; the
        // conversion of anything else (NaN, infinite, negative, >= 2^64) is undefined.
        if (!std::isfinite(value) || value < 0.0 || value >= 18446744073709551616.0) return -3;
        *ms = static_cast<uint64_t>(value);
        return 0;
    }
    if (variant == 2) return Buffer_ReadUInt64(&message->body, ms) != 0 ? -1 : 0;
    return -2;
}

static void wComNetwork_HandleTime(wComNetwork* network, ComMessage* message) {
    // Every early return here still counts as consumed, because wComNetwork_MessageReceived
    // answers 1 whatever happens in this function.
    if (!network->utcEnabled) {
        LOG_DBG("UTC message ignored: time setting is off on this stack");
        return;
    }
    uint64_t ms = 0;
    const int rc = wComNetwork_ReadTime(message, &ms);
    if (rc != 0) {
        LOG_DBG("UTC message ignored: %s", rc == -3   ? "not a valid time"
                                           : rc == -2 ? "unknown variant"
                                                      : "short body");
        return;
    }
    const uint64_t wall = SystemTimeMS();
    // With the wall clock at 100000, a time of 96000 is still taken and 95999 is refused. Adding
    // the limit to ms, instead of subtracting it from wall, avoids a wrap below zero when wall is
    // under 4000.
    if (network->utcForwardOnly && ms + wComNetwork_UTC_BACK_LIMIT_MS < wall) {
        LOG_WRN("UTC message ignored: %llu ms behind the wall clock (an unauthenticated time moves it back "
                "by %llu ms at most)",
                static_cast<unsigned long long>(wall - ms),
                static_cast<unsigned long long>(wComNetwork_UTC_BACK_LIMIT_MS));
        return;
    }
    if (SetSystemTimeMS(&ms) == 0) LOG_DBG("Updated UTC from server %f", static_cast<double>(ms));
}

// ---- the two paths ----

int wComNetwork_GetMaxSize(void* context, ComMessage* message) {
    auto* network = static_cast<wComNetwork*>(context);
    int lower = static_cast<int>(ComMessage_MAX_SIZE);
    if (network && network->lower.getMaxSize)
        lower = network->lower.getMaxSize(network->lower.context, message);
    // The header is measured from the fields as they stand, so a field filled in later makes the
    // result too large. Signed arithmetic lets a too long header go negative and be clamped: 500 -
    // 40 leaves 460, 30 - 40 gives 0.
    const int size = lower - static_cast<int>(wComNetwork_GetHeaderSize(message));
    return size > 0 ? size : 0;
}

int wComNetwork_BuildMessage(wComNetwork*, ComMessage* linkMessage, ComMessage* upper) {
    ComMessage_Set(linkMessage, upper);
    const int rc = wComNetwork_WriteHeader(&linkMessage->body, linkMessage);
    if (rc != 0) return rc;
    // The body shares the buffer with the header: with 500 bytes and a 40-byte header, 460 fit and
    // 461 give -14. wComNetwork_GetMaxSize tells the layer above that limit beforehand.
    if (Buffer_AddBuffer(&linkMessage->body, upper->body.data, upper->body.length) != 0) {
        ComMessage_Print("wComNetwork_BuildMessage", linkMessage);
        LOG_DBG("_Dst->buffer.m_DataSize: %u", (unsigned)linkMessage->body.length);
        LOG_DBG("wComNetwork_BuildMessage.Buffer_AddBuffer._Src->buffer.m_Data: %i", (int)upper->body.length);
        return -14;
    }
    return 0;
}

int wComNetwork_NextMessage(void* context, ComMessage* linkMessage, uint64_t now) {
    auto* network = static_cast<wComNetwork*>(context);
    if (!network || !network->upper.next) return 0;
    // The area ends with this call, which is why the payload is copied into the link message
    // instead of being referred to.
    uint8_t area[ComMessage_MAX_SIZE];
    ComMessage local;
    ComMessage_Clear(&local);
    local.type = ComMessage_Type_UnAck;
    Buffer_Set(&local.body, area, sizeof(area));
    if (network->upper.next(network->upper.context, &local, now) != 1) return 0;
    const int rc = wComNetwork_BuildMessage(network, linkMessage, &local);
    // The message has already been taken from the layer above and is not kept here, so a failed
    // build is not tried again by this layer.
    if (rc != 0) {
        LOG_DBG("wComNetwork_NextMessage.wComNetwork_BuildMessage: %i", rc);
        return 0;
    }
    if (network->debug > 3 || (network->debug > 2 && linkMessage->type != ComMessage_Type_Service))
        ComMessage_Print("wComNetwork_NextMessage", linkMessage);
    return 1;
}

int wComNetwork_MessageReceived(void* context, ComMessage* message, uint64_t now) {
    auto* network = static_cast<wComNetwork*>(context);
    if (!network || !message) return 0;
    const int rc = wComNetwork_ReadHeader(message);
    if (rc <= 0) return rc;
    // Has to follow the header parse, whose fields it tests, and precede the upper hook, which is
    // never shown a time message.
    if (wComNetwork_IsTimeMessage(message)) {
        wComNetwork_HandleTime(network, message);
        return 1;
    }
    message->time = now;
    if (!network->upper.received) return 0;
    // Any answer but 1 becomes 0, so a negative result from this function means a bad header.
    return network->upper.received(network->upper.context, message, now) == 1 ? 1 : 0;
}
