// ComID: the identity of a device or one data point of a device in the wCom
// protocol. Travels as 16 bytes shaped like a UUID (packed form), so it can
// be carried as a UUID ComValue and shown as UUID text. Also ComUnit_PRI, the
// unit texts of points.
#pragma once
#include <cstdint>

struct ComValue;
struct uuid;

constexpr uint32_t COMID_PACKED_SIZE = 16;
constexpr uint32_t COMID_STRING_SIZE = 37;  // 36 characters + NUL
constexpr uint32_t COMID_TYPE_COUNT = 10;   // point types 0..9
constexpr uint32_t COMID_FLAG_WRITABLE = 0; // bit numbers of `flags`
constexpr uint32_t COMID_FLAG_READABLE = 1;
constexpr uint32_t COMID_FLAG_EVENTMODE = 2;
constexpr uint32_t COMUNIT_COUNT = 27; // unit codes 0..26

struct ComID {
    uint8_t deviceType[4] = {}; // kind of device, as four bytes
    uint16_t index = 0;         // point index
    int32_t type = 0;           // point type, 0..9
    int32_t valueType = 0;      // ComValue type code of the point's value (0..17)
    uint8_t reserved = 0;       // always 0 in the packed form
    uint8_t flags = 0;          // bit 0 writable, bit 1 readable, bit 2 event mode
    uint8_t deviceId[6] = {};   // the device's id, normally its MAC address
};

// Text of the last ComID_ToString / ComID_ToShortString, valid until the next such call.
extern char g_ComID_StringBuffer[COMID_STRING_SIZE];
// Unit texts by unit code (UTF-8); ComUnit_ToString gives "" above 26.
extern const char* const ComUnit_PRI[COMUNIT_COUNT];
const char* ComUnit_ToString(uint32_t code);

void ComID_Clear(ComID* identity);
void ComID_Set(ComID* target, const ComID* source);  // nothing when either is null
void ComID_Copy(const ComID* source, ComID* target); // source first; nothing when either is null
void ComID_Pack(const ComID* identity, uint8_t out[COMID_PACKED_SIZE]); // null identity writes nothing
// true on success; false (identity partly filled) for type >= 10, value type
// >= 18, value type set with type 0, byte 8 not 0 or flags >= 8.
bool ComID_Unpack(const uint8_t packed[COMID_PACKED_SIZE], ComID* identity);
const char* ComID_ToString(const ComID* identity);      // 36-character UUID text in g_ComID_StringBuffer
const char* ComID_ToShortString(const ComID* identity); // device type "-" device id (21 characters)
bool ComID_Parse(const char* text, ComID* identity);    // exactly 36 characters that unpack
int ComID_ToUUID(const ComID* identity, uuid* out);     // 0
int ComID_ToComValue(const ComID* identity, ComValue* value); // 0; -1 null, else ComValue_Parse's code
// 0, -1 null argument, -2 value not UUID, -3 the 16 bytes do not unpack.
int ComID_FromComValue(ComID* identity, const ComValue* value);
bool ComID_Compare(const ComID* a, const ComID* b); // true when the packed forms are equal
void ComID_Printf(const char* title, const ComID* identity);
void ComID_FromMAC(ComID* identity, const uint8_t mac[6]);
