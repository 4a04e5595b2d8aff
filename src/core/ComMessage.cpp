// ComMessage: the message record of the wCom stack. A message belongs to one
// layer at a time (whoever created it, or the queue it was handed to); its
// body storage is owned by the message when Initialize/Alloc made it. Also
// the JSON body encoding (compact text, zlib stream from 500 bytes on), the
// event slots and the layer hook helpers. No task of its own: every layer
// calls in from its own step.
#include "core/ComMessage.h"

#include "Libs/crc.h"
#include "Libs/hex.h"
#include "Libs/jansson.h"
#include "Libs/time_text.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "ComMessage";

// These tables are constexpr so that the static_asserts below can read them during compilation.
// The order must follow the enum values in the header, as the code is used directly as the index.
constexpr const char* ComMessage_Type_PRI[ComMessage_Type_COUNT + 1] = {
    "NONE",
    "Service",
    "ServiceRequest",
    "ServiceResponse",
    "ConfirmServiceResponse",
    "UnAck",
    "Ack",
    "ConfirmAck",
    "Request",
    "Response",
    "ConfirmResponse",
    "SegmentRequest",
    "SegmentResponse",
    "ConfirmSegmentResponse",
    nullptr,
};
constexpr const char* ComMessage_State_PRI[ComMessage_State_COUNT + 1] = {
    "INIT", "ENQUEUED", "WAITING", "DEQUEUED", "SEGMENTED", "TIMEOUT", "REMOVE", "ERROR", "RECEIVED", nullptr,
};
constexpr const char* ComMessage_ProtoType_PRI[ComMessage_ProtoType_COUNT + 1] = {
    "NONE", "WCOM", "BACNET", "MODBUS", "LONWORKS", "MBUS", "SHELLY", "QOVAXE", "NIMBLE", nullptr,
};
constexpr const char* ComMessage_Content_PRI[ComMessage_Content_COUNT + 1] = {"RAW", "STRING", "JSON",
                                                                              nullptr};
constexpr const char* ComMessage_Event_PRI[ComMessage_Event_COUNT + 1] = {
    "SENDING",    "SENT",
    "RESENT",     "SEGMENTED",
    "REQUESTING", "TRANSFERING",
    "RESPONSE",   "SEGMENTEDRESPONSE",
    "CONFIRMED",  "DONE",
    "TIMEOUT",    "ERROR",
    "REMOVED",    "CHUNK_START",
    "CHUNK_NEXT", "CHUNK_SENT",
    "CHUNK_END",  "DECRYPTION_ERROR",
    nullptr,
};

// Every table is full up to its end marker: a missing name would shift the rest.
template <size_t N> static constexpr bool FullTable(const char* const (&table)[N]) {
    // With the array size fixed by the enum's COUNT, a forgotten name moves the end marker forward
    // and leaves the last two entries null. With 13 type names instead of 14, table[13] is null
    // and the check fails. Names in the wrong order are not detected.
    for (size_t i = 0; i + 1 < N; ++i)
        if (!table[i]) return false;
    return table[N - 1] == nullptr;
}
static_assert(FullTable(ComMessage_Type_PRI));
static_assert(FullTable(ComMessage_State_PRI));
static_assert(FullTable(ComMessage_ProtoType_PRI));
static_assert(FullTable(ComMessage_Content_PRI));
static_assert(FullTable(ComMessage_Event_PRI));

// N counts the end marker, so N - 1 is the number of names. For the 14 message types, code 13 is
// the last with a name and code 14 gives "UNKNOWN" rather than the null marker.
template <size_t N> static const char* NameOf(const char* const (&table)[N], uint64_t code) {
    return code < N - 1 ? table[code] : "UNKNOWN";
}

const char* ComMessage_Type_ToString(uint32_t code) {
    return NameOf(ComMessage_Type_PRI, code);
}
const char* ComMessage_State_ToString(uint32_t code) {
    return NameOf(ComMessage_State_PRI, code);
}
const char* ComMessage_ProtoType_ToString(uint32_t code) {
    return NameOf(ComMessage_ProtoType_PRI, code);
}
const char* ComMessage_Content_ToString(int32_t code) {
    return code < 0 ? "UNKNOWN" : NameOf(ComMessage_Content_PRI, (uint64_t)code);
}
const char* ComMessage_Event_ToString(uint32_t code) {
    return NameOf(ComMessage_Event_PRI, code);
}

// ---- life cycle ----

void ComMessage_Clear(ComMessage* message) {
    *message = ComMessage{};
}

// The record is overwritten without looking at what it held, so a message that still owns body
// storage must go through ComMessage_Dispose first. On -1 the type stays NONE, since it is set
// only after the allocation succeeded.
int ComMessage_Initialize(ComMessage* message, uint32_t type, int32_t bodySize) {
    ComMessage_Clear(message);
    if (bodySize > 0 && Buffer_Allocate(&message->body, (uint32_t)bodySize, 0) != 0) return -1;
    // The last argument selects auto-grow, used for any negative size; the number itself does not
    // matter, as growth starts from ComMessage_AUTOGROW_START. With bodySize 0 neither allocation
    // runs.
    if (bodySize < 0 && Buffer_Allocate(&message->body, ComMessage_AUTOGROW_START, 1) != 0) return -1;
    message->type = type;
    message->highSpeed = 0;
    return 0;
}

// *out is written only on success, so a caller must test the result and not the pointer. The
// record belongs to the caller afterwards and goes back through ComMessage_DisposePtr.
int ComMessage_InitializePtr(uint32_t type, int32_t bodySize, ComMessage** out) {
    void* block = WAllocator_Alloc(sizeof(ComMessage));
    if (!block) return -1;
    // The allocator hands out raw memory. Constructing the record in place gives its members valid
    // values before ComMessage_Initialize assigns over them.
    ComMessage* message = new (block) ComMessage{};
    if (ComMessage_Initialize(message, type, bodySize) != 0) {
        WAllocator_Free(block);
        return -2;
    }
    *out = message;
    return 0;
}

void ComMessage_Dispose(ComMessage* message) {
    Buffer_Free(&message->body);
}

// Only for records that came from WAllocator, as those of ComMessage_InitializePtr do; a message
// stored anywhere else takes ComMessage_Dispose. The body goes first because its pointer lives
// inside the record, and the caller's pointer is cleared so that a second call does nothing.
void ComMessage_DisposePtr(ComMessage** message) {
    if (!message || !*message) return;
    ComMessage_Dispose(*message);
    WAllocator_Free(*message);
    *message = nullptr;
}

// The old body is given up before the new one is requested, so after -1 the earlier contents are
// gone as well.
int ComMessage_Alloc(ComMessage* message, uint32_t size) {
    Buffer_Free(&message->body); // storage it owned before would be lost otherwise
    return Buffer_Allocate(&message->body, size, 0);
}

int ComMessage_Reset(ComMessage* message) {
    return Buffer_Reset(&message->body);
}
int ComMessage_Free(ComMessage* message) {
    return Buffer_Free(&message->body);
}

// ---- copies ----

void ComMessage_Set(ComMessage* target, const ComMessage* source) {
    // Copied field by field so that the target keeps its own body, state, timers and callbacks. A
    // new header field needs a line here, or ComMessage_Clone and ComMessage_Copy will drop it
    // too.
    target->type = source->type;
    target->proto = source->proto;
    target->content = source->content;
    target->id = source->id;
    target->src = source->src;
    target->dst = source->dst;
    target->sequence = source->sequence;
    target->network = source->network;
    target->function = source->function;
    target->channel = source->channel;
    target->method = source->method;
    target->segment = source->segment;
    target->highSpeed = source->highSpeed;
    target->retry = source->retry;
    target->hops = source->hops;
    target->cryptography = source->cryptography;
    memcpy(target->sessionData, source->sessionData, sizeof target->sessionData);
}

// Source and target must be different messages, because the target's body is emptied before the
// source's is read. If the append fails, the target already carries the new header, so a non-zero
// result means it must not be used as a complete copy.
int ComMessage_Clone(ComMessage* target, const ComMessage* source) {
    ComMessage_Set(target, source);
    Buffer_Reset(&target->body);
    // An empty source succeeds even when the target has no body storage at all.
    if (!source->body.length) return 0;
    // Copies everything written, including bytes the source has already read past its cursor.
    return Buffer_AddBuffer(&target->body, source->body.data, source->body.length);
}

// Drops the result of the body copy. Callers that must know whether the body fitted use
// ComMessage_Clone.
void ComMessage_Copy(ComMessage* target, const ComMessage* source) {
    (void)ComMessage_Clone(target, source);
}

int ComMessage_SetMethodString(ComMessage* message, const char* text) {
    // Checked before anything is cleared, so a refused text leaves the previous method in place:
    // 128 characters pass, 129 do not.
    if (text && strlen(text) > ComMessage_METHOD_MAX) return -1;
    ComValue_Clear(&message->method);
    if (text && *text) ComValue_SetString(&message->method, text, 0);
    return 0;
}

// ---- body ----

int ComMessage_ReadValue(ComMessage* message, ComValue* value) {
    return Buffer_ReadComValue(&message->body, value);
}
int ComMessage_WriteValue(ComMessage* message, ComValue* value) {
    return Buffer_AddComValue(&message->body, value);
}

// Writes the highest byte first whatever the processor's byte order: 1000 (0x3e8) becomes 00 00 03
// e8. ReadCompressed puts the four bytes together again.
static void PutBE32(uint8_t* out, uint32_t value) {
    out[0] = (uint8_t)(value >> 24);
    out[1] = (uint8_t)(value >> 16);
    out[2] = (uint8_t)(value >> 8);
    out[3] = (uint8_t)value;
}

// The compressed form: 0, the text length (BE32) and the zlib stream, in one
// append so that a body that cannot take it is left as it was.
static int AddCompressed(Buffer* body, const char* text, uint32_t length) {
    // compressBound is zlib's worst-case size, so even text that does not shrink fits. The extra 5
    // bytes hold the marker and the length.
    uLong bound = compressBound(length);
    uint8_t* staging = (uint8_t*)wAlloc(5 + (size_t)bound);
    if (!staging) return LOG_FAIL(-3, "Failed to allocate memory for compression!");
    // Holds the room available on entry to compress2 and the real stream size afterwards; only
    // that many bytes are appended.
    uLongf packed = bound;
    int z = compress2(staging + 5, &packed, (const Bytef*)text, length, 6);
    if (z != Z_OK) {
        WAllocator_Free(staging);
        return LOG_FAIL(-4, "Compression failed! Code: %i", z);
    }
    // No JSON text starts with a zero byte, so this marker lets ComMessage_ReadJSON and
    // ComMessage_IsJSONBody tell the two forms apart.
    staging[0] = 0;
    PutBE32(staging + 1, length);
    int result = Buffer_AddBuffer(body, staging, (uint32_t)(5 + packed)) == 0 ? 0 : -2;
    WAllocator_Free(staging);
    return result;
}

// The body is appended to, not replaced. ComMessage_ReadJSON starts at the read cursor, so bytes
// still unread in front of the JSON would be taken as its beginning.
int ComMessage_SetJSON(ComMessage* message, const json_t* json) {
    // Any JSON value may be a call's parameters, not only an object or an array.
    char* dumped = json ? jansson_dumps(json, JSON_COMPACT | JSON_ENCODE_ANY) : nullptr;
    if (json && !dumped) return LOG_FAIL(-1, "Failed to dump JSON data!");
    const char* text = dumped ? dumped : "{}";
    size_t length = strlen(text);
    int result;
    // The length excludes the NUL. A text of 499 bytes goes out plain, 500 up to 4194304
    // compressed, and 4194305 is refused.
    if (length > ComMessage_JSON_MAX_LENGTH) {
        // The reader refuses such a body; better not to send it at all.
        result =
            LOG_FAIL(-2, "JSON data too large: %zu bytes, at most %u!", length, ComMessage_JSON_MAX_LENGTH);
    } else if (length >= ComMessage_MAX_SIZE) {
        result = AddCompressed(&message->body, text, (uint32_t)length);
    } else {
        result = Buffer_AddString(&message->body, text) == 0 ? 0 : -2;
    }
    // Every branch above ends here, because text may point into dumped and must stay valid until
    // the append is done.
    jansson_free_text(dumped);
    // Set only on success, so a failed call does not relabel a body that holds something else.
    if (result == 0) message->content = ComMessage_Content_JSON;
    return result;
}

// A refused text is shown up to this many characters: a sender must not be
// able to flood the output with megabytes per message.
constexpr uint32_t JSON_SHOWN_MAX = 256;
static int ShownLength(uint32_t length) {
    return (int)(length < JSON_SHOWN_MAX ? length : JSON_SHOWN_MAX);
}

// Plain form: the text runs to its NUL or to the end of the body, whichever
// comes first; a body without the NUL is never read past its end.
static json_t* ReadPlain(const uint8_t* text, uint32_t available, bool quiet = false) {
    // The search stops at the available bytes, so text without a NUL is handled too.
    const void* nul = memchr(text, 0, available);
    uint32_t length = nul ? (uint32_t)((const uint8_t*)nul - text) : available;
    // JSON_DECODE_ANY matches JSON_ENCODE_ANY on the writing side; without it a bare number or
    // string sent as parameters would not read back.
    json_t* json = jansson_loadb((const char*)text, length, JSON_DECODE_ANY, nullptr);
    if (!json && !quiet) {
        LOG_ERR("Failed to parse JSON (uncompressed) data from message!");
        printf("JSON data:\r\n%.*s\r\n", ShownLength(length), (const char*)text);
    }
    return json;
}

// Expects the cursor just behind the zero marker and moves it on over the length. Putting it back
// is left to the caller.
static json_t* ReadCompressed(Buffer* body, bool quiet = false) {
    uint8_t header[4];
    if (Buffer_ReadBuffer(body, header, 4) != 4) {
        if (!quiet) LOG_ERR("Failed to read original JSON size from message!");
        return nullptr;
    }
    // The bytes are widened to unsigned before shifting, since a first byte of 0x80 or more
    // shifted by 24 would not fit a signed int. 00 00 03 e8 gives 1000.
    uint32_t length =
        (uint32_t)header[0] << 24 | (uint32_t)header[1] << 16 | (uint32_t)header[2] << 8 | header[3];
    // Bounded before anything is allocated; this also keeps length + 1 from wrapping.
    if (length > ComMessage_JSON_MAX_LENGTH) {
        if (!quiet) LOG_ERR("Declared JSON size %u exceeds %u bytes!", length, ComMessage_JSON_MAX_LENGTH);
        return nullptr;
    }
    // The extra byte is for the closing NUL and also keeps the request above zero when a length of
    // 0 is declared.
    char* staging = (char*)WAllocator_Alloc(length + 1);
    if (!staging) {
        LOG_ERR("Failed to allocate memory for decompression!");
        return nullptr;
    }
    // The declared length is the output limit: a stream that inflates to more fails in uncompress,
    // and one that yields less is caught by the comparison below. Only an exact match is parsed.
    uLongf inflated = length;
    int z = uncompress((Bytef*)staging, &inflated, Buffer_GetReadPtr(body), body->unread);
    json_t* json = nullptr;
    if (z != Z_OK) {
        if (!quiet) LOG_ERR("Decompression failed! Code: %i", z);
    } else if (inflated != length) {
        if (!quiet) LOG_ERR("Decompressed %lu bytes, %u declared!", (unsigned long)inflated, length);
    } else {
        staging[inflated] = '\0';
        json = jansson_loadb(staging, inflated, JSON_DECODE_ANY, nullptr);
        if (!json && !quiet) {
            LOG_ERR("Failed to parse JSON (compressed) data from message!");
            printf("JSON data:\r\n%.*s\r\n", ShownLength((uint32_t)inflated), staging);
        }
    }
    WAllocator_Free(staging);
    return json;
}

json_t* ComMessage_ReadJSON(ComMessage* message) {
    if (message->content != ComMessage_Content_JSON) {
        LOG_ERR("Message content is not JSON!");
        return nullptr;
    }
    Buffer* body = &message->body;
    // Remembered because the marker and length reads move the cursor. Restoring it at the end lets
    // several handlers read the same body, or pass it on unchanged.
    uint32_t start = Buffer_GetReadAddress(body);
    uint8_t flag;
    if (Buffer_ReadUInt8(body, &flag) != 0) {
        LOG_ERR("Failed to read JSON flag from message!");
        return nullptr;
    }
    json_t* json;
    if (flag != 0) {
        // In the plain form the byte just read is the first character of the text. Without the
        // step back, {"a":1} would be parsed from its second character and fail.
        Buffer_ReverseRead(body, 1);
        json = ReadPlain(Buffer_GetReadPtr(body), body->unread);
    } else {
        json = ReadCompressed(body);
    }
    Buffer_SetReadAddress(body, start);
    return json;
}

bool ComMessage_IsJSONBody(const uint8_t* bytes, uint32_t length) {
    if (!bytes || length == 0) return false;
    json_t* json;
    if (bytes[0] != 0) {
        json = ReadPlain(bytes, length, true);
    } else {
        Buffer view;
        // Wraps the caller's bytes without copying them; the const_cast is there only for the
        // Buffer interface, and nothing is written through it.
        Buffer_Set(&view, const_cast<uint8_t*>(bytes), length);
        // Marks all bytes as written and then skips the marker, which leaves the view where
        // ComMessage_ReadJSON would call ReadCompressed.
        Buffer_ForwardWrite(&view, length);
        Buffer_ForwardRead(&view, 1);
        json = ReadCompressed(&view, true);
    }
    if (!json) return false;
    // The bytes are fully parsed to get the answer, and only the outcome is kept, so the value is
    // released at once.
    jansson_decref(json);
    return true;
}

// ---- events ----

int ComMessage_SetCallback(ComMessage* message, ComMessage_EventCallback_t callback, void* context) {
    // Takes the lowest free slot, while events run from the highest down. With A in slot 0 and B
    // in slot 1, B is asked first; if A is removed and C added, C lands in slot 0 and is asked
    // after B.
    for (ComMessage_EventSlot& slot : message->events) {
        if (slot.callback) continue;
        slot.callback = callback;
        slot.context = context;
        return 0;
    }
    return -1;
}

// The context is the key for lookup and removal, so each registration should use a distinct,
// non-null one. *out points into the message itself and is valid no longer than the message is.
int ComMessage_GetCallback(ComMessage* message, void* context, ComMessage_EventSlot** out) {
    for (ComMessage_EventSlot& slot : message->events) {
        if (slot.context != context) continue;
        if (out) *out = &slot;
        return 0;
    }
    return 1;
}

int ComMessage_RemoveCallback(ComMessage* message, void* context) {
    for (ComMessage_EventSlot& slot : message->events)
        if (slot.context == context) slot = ComMessage_EventSlot{};
    return 0;
}

// A callback that returns 0 must leave the message alive, because the loop goes on to read the
// next slot from it. After a non-zero result the message is not touched again here.
int ComMessage_EventCallback(ComMessage* message, uint32_t event, void* object, void* data) {
    for (int i = ComMessage_EVENT_SLOTS - 1; i >= 0; --i) {
        ComMessage_EventSlot slot = message->events[i]; // a callback may empty its own slot
        if (!slot.callback) continue;
        int result = slot.callback(slot.context, event, message, object, data);
        if (result != 0) return result;
    }
    return 0;
}

// ---- diagnostics ----

static const char* YesNo(uint8_t flag) {
    return flag ? "true" : "false";
}

void ComMessage_Print(const char* title, const ComMessage* m) {
    // Leaves early because the texts below are costly to build, and because hex_printf and
    // Buffer_Print are called directly rather than through LOG_DBG.
    if (!NLog_ShouldLog(NLOG_DBG, LOG_TAG)) return;
    LOG_DBG("\r\n-----------%s-------------", title ? title : "");
    if (!m) return;
    LOG_DBG("type(%u): %s", m->type, ComMessage_Type_ToString(m->type));
    LOG_DBG("state(%u): %s", m->state, ComMessage_State_ToString(m->state));
    LOG_DBG("proto(%u): %s", m->proto, ComMessage_ProtoType_ToString(m->proto));
    LOG_DBG("content(%u): %s", (unsigned)m->content, ComMessage_Content_ToString(m->content));
    LOG_DBG("highSpeed: %s", YesNo(m->highSpeed));
    LOG_DBG("hops: %u", m->hops);
    LOG_DBG("retry: %u", m->retry);
    LOG_DBG("time: %lu (%s)", (unsigned long)m->time, ms_time_to_string(nullptr, m->time, 0, nullptr, 0));
    const struct {
        const char* label;
        const ComValue* value;
    } values[] = {
        {"id", &m->id},           {"sequence", &m->sequence}, {"network", &m->network},
        {"src", &m->src},         {"dst", &m->dst},           {"function", &m->function},
        {"channel", &m->channel}, {"method", &m->method},     {"segment.id", &m->segment.id},
    };
    for (const auto& row : values)
        LOG_DBG("%s: %s", row.label, ComValue_ToString(row.value));
    LOG_DBG("segment.address: %u", m->segment.address);
    LOG_DBG("segment.size = %u", m->segment.size);
    const ComMessage_Cryptography& c = m->cryptography;
    LOG_DBG("cryptography.RSA_Signed: %s", YesNo(c.RSA_Signed));
    LOG_DBG("cryptography.RSA_Validated: %s", YesNo(c.RSA_Validated));
    LOG_DBG("cryptography.RSA_Encrypted: %s", YesNo(c.RSA_Encrypted));
    LOG_DBG("cryptography.RSA_Decrypted: %s", YesNo(c.RSA_Decrypted));
    LOG_DBG("cryptography.AES_Encrypted: %s", YesNo(c.AES_Encrypted));
    LOG_DBG("cryptography.AES_Decrypted: %s", YesNo(c.AES_Decrypted));
    LOG_DBG("cryptography.Authenticated: %s", YesNo(c.Authenticated));
    // BODY shows what is left from the read cursor on, RAW everything written, so a body not yet
    // read appears twice.
    if (m->body.unread) {
        LOG_DBG("BODY(%ub): ", m->body.unread);
        hex_printf(m->body.readPtr, (int)m->body.unread);
    }
    if (m->body.length) {
        LOG_DBG("\r\nRAW(%ub): ", m->body.length);
        Buffer_Print(&m->body);
    }
    LOG_DBG("\r\n-------------------------------");
}

uint32_t ComMessage_GetHeaderCRC(const ComMessage* message) {
    const ComValue* fields[] = {&message->id,       &message->src,     &message->dst,   &message->network,
                                &message->function, &message->channel, &message->method};
    // The retry count seeds the checksum, so a resend differs from the first attempt: retry 0
    // starts from 0xffffffff, retry 1 from 0xfffffffe. Type, sequence, segment and body are not
    // covered, so messages that differ only there give the same value.
    uint32_t crc = ~(uint32_t)message->retry;
    for (const ComValue* field : fields) {
        const char* text = ComValue_ToString(field);
        // The NUL is included to separate the fields. Without it, "12" followed by "3" would give
        // the same checksum as "1" followed by "23".
        crc = crc32(crc, text, (uint32_t)strlen(text) + 1);
    }
    return crc;
}

// ---- hooks ----

void ComMessage_FuncOut_Set(ComMessage_FuncOut* hook, void* context, ComMessage_NextMessage_t next,
                            ComMessage_MessageReceived_t received, ComMessage_JSONHandler_t json) {
    // Only the pointer is kept, so the context must outlive the hook or the hook be cleared first.
    hook->context = context;
    hook->next = next;
    hook->received = received;
    hook->json = json;
}

void ComMessage_FuncOut_Clear(ComMessage_FuncOut* hook) {
    *hook = ComMessage_FuncOut{};
}

void ComMessage_FuncIn_Set(ComMessage_FuncIn* hook, void* context, ComMessage_GetMaxSize_t getMaxSize) {
    hook->context = context;
    hook->getMaxSize = getMaxSize;
}

void ComMessage_FuncIn_Clear(ComMessage_FuncIn* hook) {
    *hook = ComMessage_FuncIn{};
}
