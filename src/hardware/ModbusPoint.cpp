// ModbusPoint: register words to point values and back, the point entry's
// configuration, and the strict readers of the Modbus devices' settings.
// Pure functions on the caller's records.
#include "hardware/ModbusPoint.h"

#include <arpa/inet.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "hardware/ModbusMaster.h"
#include "hardware/ModbusProtocol.h"
#include "points/VirtualDevice.h"
#include "points/VirtualPoint.h"

static const char LOG_TAG[] = "ModbusPoint";

static bool Is64(int32_t combine) {
    return combine >= MODBUS_COMBINE_UINT64_BE && combine <= MODBUS_COMBINE_INT64_LE;
}

static bool LowFirst(int32_t combine) {
    return combine % 2 == 1; // every "_le" number is odd, every "_be" even
}

static uint32_t Join32(const uint16_t w[4], bool lowFirst) {
    return lowFirst ? ((uint32_t)w[1] << 16) | w[0] : ((uint32_t)w[0] << 16) | w[1];
}

static uint64_t Join64(const uint16_t w[4], bool lowFirst) {
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 16) | w[lowFirst ? 3 - i : i];
    return v;
}

static void Split32(uint32_t v, bool lowFirst, uint16_t w[4]) {
    w[lowFirst ? 0 : 1] = (uint16_t)v;
    w[lowFirst ? 1 : 0] = (uint16_t)(v >> 16);
}

static void Split64(uint64_t v, bool lowFirst, uint16_t w[4]) {
    for (int i = 0; i < 4; ++i)
        w[lowFirst ? i : 3 - i] = (uint16_t)(v >> (16 * i));
}

static void PutExact(ComValue* value, uint64_t bits) {
    memcpy(value->content, &bits, sizeof bits);
    value->length = 8;
}

uint64_t ModbusPoint_TakeWords(ModbusPointEntry* entries, int32_t entryCount, uint8_t function, uint16_t start,
                               uint16_t count, const uint8_t* data) {
    uint64_t touched = 0;
    for (int i = 0; i < entryCount && i < 64; ++i) {
        ModbusPointEntry& e = entries[i];
        if (!e.point || e.point->direction != VIRTUALPOINT_DIRECTION_OUTPUT) continue;
        for (int r = 0; r < e.registerCount; ++r) {
            ModbusRegister& reg = e.registers[r];
            uint16_t index = (uint16_t)(reg.address - start);
            if (reg.function != function || index >= count) continue;
            reg.value = ModbusProtocol_Get16(data + 2 * index);
            reg.ready = 1;
            touched |= 1ULL << i;
        }
    }
    return touched;
}

bool ModbusPoint_AllReady(const ModbusPointEntry* entry) {
    for (int r = 0; r < entry->registerCount; ++r)
        if (!entry->registers[r].ready) return false;
    return true;
}

int ModbusPoint_CombineToComValue(const ModbusPointEntry* entry, ComValue* value) {
    if (!entry || !entry->point || !value) return -1;
    uint16_t w[4] = {0, 0, 0, 0};
    for (int i = 0; i < entry->registerCount && i < MODBUSPOINT_REGISTERS; ++i)
        w[i] = entry->registers[i].value;
    const int32_t mode = entry->combine;
    const bool low = LowFirst(mode);
    ComValue out = entry->point->value;
    const double scale = entry->scale == 0 ? 1.0 : (double)entry->scale;
    const double offset = (double)entry->offset;
    double raw = 0;
    switch (mode) {
    case MODBUS_COMBINE_RAW16S: raw = (int16_t)w[0]; break;
    case MODBUS_COMBINE_UINT32_BE:
    case MODBUS_COMBINE_UINT32_LE: raw = Join32(w, low); break;
    case MODBUS_COMBINE_INT32_BE:
    case MODBUS_COMBINE_INT32_LE: raw = (int32_t)Join32(w, low); break;
    case MODBUS_COMBINE_FLOAT32_BE:
    case MODBUS_COMBINE_FLOAT32_LE: raw = std::bit_cast<float>(Join32(w, low)); break;
    case MODBUS_COMBINE_UINT64_BE:
    case MODBUS_COMBINE_UINT64_LE:
    case MODBUS_COMBINE_INT64_BE:
    case MODBUS_COMBINE_INT64_LE: {
        uint64_t bits = Join64(w, low);
        bool isSigned = mode == MODBUS_COMBINE_INT64_BE || mode == MODBUS_COMBINE_INT64_LE;
        if (scale == 1.0 && offset == 0.0 && (out.type == COMVALUE_UI64 || out.type == COMVALUE_I64)) {
            // Whole 64-bit integers keep every bit, held to the point's range.
            if (out.type == COMVALUE_UI64 && isSigned && (int64_t)bits < 0) bits = 0;
            if (out.type == COMVALUE_I64 && !isSigned && bits > (uint64_t)INT64_MAX) bits = (uint64_t)INT64_MAX;
            PutExact(&out, bits);
            *value = out;
            return 0;
        }
        raw = isSigned ? (double)(int64_t)bits : (double)bits;
        break;
    }
    case MODBUS_COMBINE_FLOAT64_BE:
    case MODBUS_COMBINE_FLOAT64_LE: raw = std::bit_cast<double>(Join64(w, low)); break;
    default: raw = w[0]; break;
    }
    if (std::isnan(raw)) return -1;
    double number = offset + scale * raw;
    if (std::isnan(number)) return -1;
    if (out.type == COMVALUE_STRING) {
        char text[64];
        snprintf(text, sizeof text, "%2.2f", number);
        ComValue_SetString(&out, text, 1);
    } else {
        ComValue_SetDouble(&out, 0, number);
    }
    *value = out;
    return 0;
}

template <typename T> static T Clamp(double r, double lo, double hi) {
    if (r <= lo) return (T)lo;
    if (r >= hi) return (T)hi;
    return (T)r;
}

int ModbusPoint_DecomposeFromComValue(const ModbusPointEntry* entry, const ComValue* value, uint16_t words[4]) {
    if (!entry || !value || !words) return -1;
    words[0] = words[1] = words[2] = words[3] = 0;
    if (!ComValue_IsNumber(value) && value->type != COMVALUE_BOOL) return -1;
    const int32_t mode = entry->combine;
    const bool low = LowFirst(mode);
    const double scale = entry->scale == 0 ? 1.0 : (double)entry->scale;
    const double offset = (double)entry->offset;
    if (Is64(mode) && scale == 1.0 && offset == 0.0 && (value->type == COMVALUE_UI64 || value->type == COMVALUE_I64)) {
        bool isSigned = mode == MODBUS_COMBINE_INT64_BE || mode == MODBUS_COMBINE_INT64_LE;
        uint64_t bits;
        if (value->type == COMVALUE_UI64) {
            bits = ComValue_ToUInt64(value);
            if (isSigned && bits > (uint64_t)INT64_MAX) bits = (uint64_t)INT64_MAX;
        } else {
            int64_t v = ComValue_ToInt64(value);
            bits = !isSigned && v < 0 ? 0 : (uint64_t)v;
        }
        Split64(bits, low, words);
        return 0;
    }
    double raw = (ComValue_ToDouble(value) - offset) / scale;
    if (std::isnan(raw)) return -1;
    const double rounded = std::round(raw);
    switch (mode) {
    case MODBUS_COMBINE_RAW16S: words[0] = (uint16_t)Clamp<int16_t>(rounded, -32768.0, 32767.0); break;
    case MODBUS_COMBINE_UINT32_BE:
    case MODBUS_COMBINE_UINT32_LE: Split32(Clamp<uint32_t>(rounded, 0.0, 4294967295.0), low, words); break;
    case MODBUS_COMBINE_INT32_BE:
    case MODBUS_COMBINE_INT32_LE:
        Split32((uint32_t)Clamp<int32_t>(rounded, -2147483648.0, 2147483647.0), low, words);
        break;
    case MODBUS_COMBINE_FLOAT32_BE:
    case MODBUS_COMBINE_FLOAT32_LE:
        Split32(std::bit_cast<uint32_t>(Clamp<float>(raw, -(double)FLT_MAX, (double)FLT_MAX)), low, words);
        break;
    case MODBUS_COMBINE_UINT64_BE:
    case MODBUS_COMBINE_UINT64_LE: {
        uint64_t bits = rounded <= 0 ? 0 : rounded >= 18446744073709551616.0 ? UINT64_MAX : (uint64_t)rounded;
        Split64(bits, low, words);
        break;
    }
    case MODBUS_COMBINE_INT64_BE:
    case MODBUS_COMBINE_INT64_LE: {
        int64_t v = rounded < -9223372036854775808.0  ? INT64_MIN
                    : rounded >= 9223372036854775808.0 ? INT64_MAX
                                                       : (int64_t)rounded;
        Split64((uint64_t)v, low, words);
        break;
    }
    case MODBUS_COMBINE_FLOAT64_BE:
    case MODBUS_COMBINE_FLOAT64_LE: Split64(std::bit_cast<uint64_t>(raw), low, words); break;
    default: words[0] = Clamp<uint16_t>(rounded, 0.0, 65535.0); break;
    }
    return 0;
}

// ---- settings ----

static int ParseText(const char* text, double* out) {
    if (!text) return -1;
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text) return -1;
    while (*end == ' ')
        ++end;
    if (*end) return -1;
    *out = v;
    return 0;
}

int ModbusPoint_GetInt(json_t* object, const char* key, int64_t def, int64_t min, int64_t max, int64_t* out) {
    json_t* v = jansson_object_get(object, key);
    if (!v) {
        *out = def;
        return 0;
    }
    double d = 0;
    if (jansson_is_integer(v)) {
        json_int_t i = jansson_integer_value(v);
        if (i < min || i > max) return -1;
        *out = i;
        return 0;
    }
    if (jansson_is_real(v)) d = jansson_real_value(v);
    else if (!jansson_is_string(v) || ParseText(jansson_string_value(v), &d) != 0) return -1;
    if (!std::isfinite(d)) return -1;
    d = std::trunc(d);
    if (d < (double)min || d > (double)max) return -1;
    *out = (int64_t)d;
    return 0;
}

int ModbusPoint_GetNumber(json_t* object, const char* key, double def, double* out) {
    json_t* v = jansson_object_get(object, key);
    if (!v) {
        *out = def;
        return 0;
    }
    double d = 0;
    if (jansson_is_integer(v)) d = (double)jansson_integer_value(v);
    else if (jansson_is_real(v)) d = jansson_real_value(v);
    else if (!jansson_is_string(v) || ParseText(jansson_string_value(v), &d) != 0) return -1;
    if (!std::isfinite(d)) return -1;
    *out = d;
    return 0;
}

bool ModbusPoint_ValidHost(const char* host) {
    if (!host) return false;
    size_t n = strnlen(host, 64);
    if (n == 0 || n > 63) return false;
    unsigned char address[16];
    if (inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1) return true;
    size_t label = 0;
    for (size_t i = 0; i <= n; ++i) {
        char c = host[i];
        if (c == '.' || c == 0) {
            if (label == 0 || label > 63 || host[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || (label == 0 && c == '-')) return false;
        label++;
    }
    return true;
}

bool ModbusPoint_ValidDevicePath(const char* path) {
    if (!path || strncmp(path, "/dev/", 5) != 0) return false;
    size_t n = strnlen(path, 64);
    if (n > 63 || n == 5) return false;
    const char* part = path + 5;
    for (size_t i = 5; i <= n; ++i) {
        char c = path[i];
        if (c == '/' || c == 0) {
            size_t length = (size_t)(path + i - part);
            if (length == 0 || (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
                return false;
            part = path + i + 1;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.' || c == ':' || c == '+';
        if (!ok) return false;
    }
    return true;
}

int ModbusPoint_Configure(ModbusPointEntry* entry, json_t* object, const char* tag, int withPoll) {
    const char* name = jansson_string_value(jansson_object_get(object, "name"));
    json_t* combine = jansson_object_get(object, "combine");
    entry->combine = ModbusCombine_Parse(jansson_is_string(combine) ? jansson_string_value(combine) : nullptr);
    double scale = 1, offset = 0;
    if (ModbusPoint_GetNumber(object, "scale", 1, &scale) != 0 || ModbusPoint_GetNumber(object, "offset", 0, &offset) != 0)
        return LOG_FAIL(-1, "%s: Point '%s': 'scale' or 'offset' is not a finite number", tag, name ? name : "");
    entry->scale = scale == 0 ? 1.0f : (float)scale;
    entry->offset = (float)offset;
    int64_t number = 0;
    if (withPoll) {
        if (ModbusPoint_GetInt(object, "poll_interval", MODBUSPOINT_POLL_DEFAULT_MS, 0, UINT32_MAX, &number) != 0)
            return LOG_FAIL(-1, "%s: Point '%s': 'poll_interval' out of range", tag, name ? name : "");
        entry->pollInterval = (uint32_t)number;
    }
    entry->registerCount = 0;
    json_t* registers = jansson_object_get(object, "registers");
    size_t count = jansson_is_array(registers) ? jansson_array_size(registers) : 0;
    for (size_t i = 0; i < count; ++i) {
        if (entry->registerCount == MODBUSPOINT_REGISTERS) {
            LOG_DBG("%s: Max registers per point reached for '%s'", tag, name ? name : "");
            break;
        }
        json_t* element = jansson_array_get(registers, i);
        int64_t function = 0, address = 0;
        if (ModbusPoint_GetInt(element, "function", 3, 0, 255, &function) != 0 ||
            ModbusPoint_GetInt(element, "address", 0, 0, 65535, &address) != 0)
            return LOG_FAIL(-1, "%s: Point '%s': register %zu out of range", tag, name ? name : "", i);
        ModbusRegister& r = entry->registers[entry->registerCount++];
        r = ModbusRegister{};
        r.function = (uint8_t)function;
        r.address = (uint16_t)address;
    }
    if (entry->registerCount == 0) {
        int64_t function = 0, address = 0;
        if (ModbusPoint_GetInt(object, "modbus_function", 3, 0, 255, &function) != 0 ||
            ModbusPoint_GetInt(object, "modbus_address", 0, 0, 65535, &address) != 0)
            return LOG_FAIL(-1, "%s: Point '%s': 'modbus_function' or 'modbus_address' out of range", tag,
                            name ? name : "");
        entry->registers[0] = ModbusRegister{};
        entry->registers[0].function = (uint8_t)function;
        entry->registers[0].address = (uint16_t)address;
        entry->registerCount = 1;
    }
    return 0;
}

int ModbusBus_Read(json_t* data, const char* hostKey, ModbusBus* bus, const char* tag) {
    *bus = ModbusBus{};
    json_t* host = jansson_object_get(data, hostKey);
    json_t* port = jansson_object_get(data, "port");
    if (!host && !port) return 1;
    int64_t number = 0;
    if (host) {
        const char* text = jansson_is_string(host) ? jansson_string_value(host) : nullptr;
        if (!ModbusPoint_ValidHost(text))
            return LOG_FAIL(-1, "%s: '%s' must be a host name or an IP address", tag, hostKey);
        if (ModbusPoint_GetInt(data, "tcp_port", 502, 1, 65535, &number) != 0)
            return LOG_FAIL(-1, "%s: 'tcp_port' must be 1..65535", tag);
        bus->tcp = 1;
        snprintf(bus->path, sizeof bus->path, "%s", text);
        bus->port = (uint32_t)number;
        return 0;
    }
    const char* text = jansson_is_string(port) ? jansson_string_value(port) : nullptr;
    if (!ModbusPoint_ValidDevicePath(text))
        return LOG_FAIL(-1, "%s: 'port' must be a device path /dev/... of at most 63 characters", tag);
    snprintf(bus->path, sizeof bus->path, "%s", text);
    if (ModbusPoint_GetInt(data, "baud", 9600, 1, 4000000, &number) != 0)
        return LOG_FAIL(-1, "%s: 'baud' must be 1..4000000", tag);
    bus->baud = (uint32_t)number;
    json_t* parity = jansson_object_get(data, "parity");
    if (parity) {
        const char* p = jansson_is_string(parity) ? jansson_string_value(parity) : nullptr;
        if (!p || !p[0] || !strchr("NEO", p[0])) return LOG_FAIL(-1, "%s: 'parity' must start with N, E or O", tag);
        bus->parity = p[0];
    }
    if (ModbusPoint_GetInt(data, "data_bits", 8, 5, 8, &number) != 0)
        return LOG_FAIL(-1, "%s: 'data_bits' must be 5..8", tag);
    bus->dataBits = (uint32_t)number;
    if (ModbusPoint_GetInt(data, "stop_bits", 1, 1, 2, &number) != 0)
        return LOG_FAIL(-1, "%s: 'stop_bits' must be 1 or 2", tag);
    bus->stopBits = (uint32_t)number;
    return 0;
}

int32_t ModbusPoint_CreatePoints(VirtualDevice* device, json_t* points, ModbusPointEntry* entries, int32_t max,
                                 const char* tag, int slave) {
    int32_t count = 0;
    size_t size = jansson_is_array(points) ? jansson_array_size(points) : 0;
    for (size_t i = 0; i < size; ++i) {
        json_t* element = jansson_array_get(points, i);
        if (!element) break;
        if (count == max) {
            LOG_DBG("%s: Max points reached", tag);
            break;
        }
        json_t* name = jansson_object_get(element, "name");
        if (!jansson_is_object(element) || !jansson_is_string(name)) continue;
        ModbusPointEntry entry;
        if (ModbusPoint_Configure(&entry, element, tag, !slave) != 0) continue;
        VirtualPoint* point = nullptr;
        int rc = VirtualDevice_CreatePoint(device, jansson_deep_copy(element), &point);
        if (rc != 0 || !point) {
            LOG_ERR("%s: CreatePoint(%s) failed: %d", tag, jansson_string_value(name), rc);
            continue;
        }
        entry.point = point;
        int32_t expected = ModbusCombine_RegisterCount(entry.combine);
        if (expected != entry.registerCount)
            LOG_WRN(slave ? "Point '%s' combine mode expects %d register(s) but got %d"
                          : "Point '%s' combine mode expects %d registers but got %d",
                    point->name, (int)expected, (int)entry.registerCount);
        // The value the point starts with is its own; only later ones are sent.
        VirtualPoint_GetValue(point, nullptr);
        entries[count++] = entry;
    }
    return count;
}

void ModbusPoint_RemovePoints(VirtualDevice* device, ModbusPointEntry* entries, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i].point) VirtualDevice_DestroyPoint(device, &entries[i].point);
        entries[i].point = nullptr;
    }
}
