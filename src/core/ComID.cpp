// ComID: identities of devices and their data points. Records live in their
// users' storage (the core record holds the device's own identity, formed
// from its MAC at start-up; messages and point definitions hold the others);
// this module only converts them between the record, the 16-byte packed form,
// UUID text and UUID values. It keeps one shared text result,
// g_ComID_StringBuffer, and relies on the single thread for it.
#include "core/ComID.h"

#include "Libs/BitHelper.h"
#include "Libs/Memory.h"
#include "Libs/hex.h"
#include "Libs/uuid.h"
#include "core/ComValue.h"
#include "core/NLog.h"

#include <cstdio>
#include <cstring>
#include <iterator>

static const char LOG_TAG[] = "ComID";

char g_ComID_StringBuffer[COMID_STRING_SIZE];

// The position in the list is the unit code, so a new unit goes at the end together with a larger
// COMUNIT_COUNT. Since the array size is fixed, too few entries would leave null pointers at the
// tail, which ComUnit_ToString would then return. Code 13, for example, gives "kWh".
const char* const ComUnit_PRI[COMUNIT_COUNT] = {
    "",    "V",  "Ω",   "mA", "A",   "°C", "F", "%", "lux", "W", "kW", "MW", "Wh", "kWh",
    "MWh", "Hz", "ppm", "Pa", "kPa", "ms", "s", "m", "h",   "d", "w",  "M",  "y",
};
static_assert(std::size(ComUnit_PRI) == COMUNIT_COUNT);

// First four bytes of the device-type UUID 50469327-b707-45bf-b54c-c5d8fd31c66c.
static constexpr uint8_t COMID_DEVICE_TYPE[4] = {0x50, 0x46, 0x93, 0x27};

const char* ComUnit_ToString(uint32_t code) {
    return code < COMUNIT_COUNT ? ComUnit_PRI[code] : "";
}

void ComID_Clear(ComID* identity) {
    if (identity) *identity = ComID{};
}

void ComID_Set(ComID* target, const ComID* source) {
    if (target && source) *target = *source;
}

// Argument order is the reverse of ComID_Set. Swapped arguments still compile when both records
// are writable, so check the order at each call.
void ComID_Copy(const ComID* source, ComID* target) {
    if (target && source) *target = *source;
}

// Layout: bytes 0-3 device type, 4-5 index, 6 type, 7 value type, 8 zero, 9 flags, 10-15 device
// id. ComID_Unpack and the fixed offsets in ComID_ToShortString depend on it. Ranges are not
// checked here: a type of 12 is written as 0x0c and refused only by ComID_Unpack.
void ComID_Pack(const ComID* identity, uint8_t out[COMID_PACKED_SIZE]) {
    if (!identity || !out) return;
    uint8_t* p = out;
    memcpy(p, identity->deviceType, 4);
    p += 4;
    p += Memory_UInt16ToBuffer(&identity->index, p);
    p += Memory_WriteUInt8(p, (uint8_t)identity->type);
    p += Memory_WriteUInt8(p, (uint8_t)identity->valueType);
    p += Memory_WriteUInt8(p, 0);
    uint8_t flags = 0;
    // Only bits 0 to 2 travel, so flags of 0xff are packed as 0x07. Higher bits would make
    // ComID_Unpack refuse the result.
    for (uint8_t bit = 0; bit < 3; bit++)
        BitHelper_SetBit(&flags, bit, BitHelper_GetBit(identity->flags, bit));
    p += Memory_WriteUInt8(p, flags);
    memcpy(p, identity->deviceId, 6);
}

// Fields are stored as soon as each passes its check. If byte 8 is not zero, the device type,
// index and both type codes are already replaced while flags and device id keep their old values.
// A caller that must keep its record on failure unpacks into a temporary one.
bool ComID_Unpack(const uint8_t packed[COMID_PACKED_SIZE], ComID* identity) {
    if (!packed || !identity) return false;
    const uint8_t* p = packed;
    memcpy(identity->deviceType, p, 4);
    p += 4;
    p += Memory_ParseUInt16(p, &identity->index);
    uint8_t type = *p++;
    if (type >= COMID_TYPE_COUNT) return false;
    identity->type = type;
    uint8_t valueType = *p++;
    if (valueType >= COMVALUE_TYPE_COUNT) return false;
    identity->valueType = valueType;
    if (type == 0 && valueType != 0) return false;
    uint8_t reserved = *p++;
    if (reserved != 0) return false;
    identity->reserved = 0;
    uint8_t flags = *p++;
    if (flags >= 8) return false;
    identity->flags = flags;
    memcpy(identity->deviceId, p, 6);
    return true;
}

const char* ComID_ToString(const ComID* identity) {
    // Zeroed because ComID_Pack writes nothing for a null identity; the text is then all zeros
    // instead of uninitialised bytes.
    uint8_t b[COMID_PACKED_SIZE] = {};
    ComID_Pack(identity, b);
    snprintf(g_ComID_StringBuffer, sizeof g_ComID_StringBuffer,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
             b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return g_ComID_StringBuffer;
}

const char* ComID_ToShortString(const ComID* identity) {
    uint8_t b[COMID_PACKED_SIZE] = {};
    ComID_Pack(identity, b);
    // 8 digits, a dash and 12 digits make 21 characters. The result replaces any text
    // ComID_ToString left in the same buffer.
    snprintf(g_ComID_StringBuffer, sizeof g_ComID_StringBuffer, "%02x%02x%02x%02x-%02x%02x%02x%02x%02x%02x",
             b[0], b[1], b[2], b[3], b[10], b[11], b[12], b[13], b[14], b[15]);
    return g_ComID_StringBuffer;
}

bool ComID_Parse(const char* text, ComID* identity) {
    if (!text || !identity || strlen(text) != 36) return false;
    // The UUID reader takes only the exact 8-4-4-4-12 shape of hex digits; a
    // scanf-style conversion would also let blanks, signs and "0x" through.
    uuid packed;
    // A well-formed UUID can still be refused by the unpacking. In
    // 50469327-b707-45bf-b54c-c5d8fd31c66c, byte 6 is 0x45, that is type 69, which is above 9.
    if (uuid_Parse(&packed, text) != 0) return false;
    return ComID_Unpack(uuid_GetData(&packed), identity);
}

int ComID_ToUUID(const ComID* identity, uuid* out) {
    if (!identity || !out) return 0;
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(identity, packed);
    uuid_SetData(out, packed, COMID_PACKED_SIZE);
    return 0;
}

int ComID_ToComValue(const ComID* identity, ComValue* value) {
    if (!identity || !value) return -1;
    // The conversion goes through text, so it overwrites both g_ComID_StringBuffer and
    // g_StringBuffer.
    snprintf(g_StringBuffer, g_StringBuffer_Size, "UUID(%s)", ComID_ToString(identity));
    int rc = ComValue_Parse(g_StringBuffer, value);
    return rc < 0 ? rc : 0;
}

int ComID_FromComValue(ComID* identity, const ComValue* value) {
    if (!identity || !value) return -1;
    // Tested before content is touched, because only a UUID value is taken to hold the 16 packed
    // bytes.
    if (value->type != COMVALUE_UUID) return -2;
    return ComID_Unpack(value->content, identity) ? 0 : -3;
}

bool ComID_Compare(const ComID* a, const ComID* b) {
    if (!a || !b) return a == b;
    // Comparing packed forms leaves out struct padding, the reserved field and flag bits above 2:
    // flags 0x0b and 0x03 count as equal.
    uint8_t pa[COMID_PACKED_SIZE], pb[COMID_PACKED_SIZE];
    ComID_Pack(a, pa);
    ComID_Pack(b, pb);
    return memcmp(pa, pb, COMID_PACKED_SIZE) == 0;
}

void ComID_Printf(const char* title, const ComID* identity) {
    LOG_DBG("-----------ComID(%s)-----------", title ? title : "");
    if (!identity) {
        LOG_DBG("NULL");
    } else {
        // Full and short text need separate log calls, since both are built in the one shared
        // buffer.
        LOG_DBG("Full: %s", ComID_ToString(identity));
        LOG_DBG("Short: %s", ComID_ToShortString(identity));
        LOG_DBG("Index: %u", identity->index);
        LOG_DBG("Type: %u", (unsigned)identity->type);
        LOG_DBG("ValueType: %u", (unsigned)identity->valueType);
        const uint8_t* t = identity->deviceType;
        LOG_TRC("deviceType: %02x%02x%02x%02x", t[0], t[1], t[2], t[3]);
        LOG_TRC("S2: %02x", identity->reserved);
        LOG_TRC("S1: %02x (writable=%d, readable=%d, eventMode=%d)", identity->flags,
                BitHelper_GetBit(identity->flags, COMID_FLAG_WRITABLE),
                BitHelper_GetBit(identity->flags, COMID_FLAG_READABLE),
                BitHelper_GetBit(identity->flags, COMID_FLAG_EVENTMODE));
        const uint8_t* d = identity->deviceId;
        LOG_TRC("DeviceID: %02x%02x%02x%02x%02x%02x", d[0], d[1], d[2], d[3], d[4], d[5]);
    }
    LOG_DBG("-------------------------------");
}

void ComID_FromMAC(ComID* identity, const uint8_t mac[6]) {
    if (!identity || !mac) return;
    *identity = ComID{};
    // The record has just been cleared, so mac must not point into this same identity. With index,
    // types and flags at 0, the text is 50469327-0000-0000-0000- followed by the MAC digits.
    memcpy(identity->deviceType, COMID_DEVICE_TYPE, 4);
    memcpy(identity->deviceId, mac, 6);
}
