// ModbusProtocol: frame splitting, payload checks and socket paths of the
// controller-daemon messages. No state, no logging: the supervisor and the
// daemon program both call it.
#include "hardware/ModbusProtocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static constexpr char kDevPrefix[] = "/dev/";

// "<folder>/<prefix><name>[_<port>].sock" with the name flattened: a leading
// "/dev/" dropped, every other '/' as '_'.
static int BuildPath(const char* prefix, const char* name, int port, bool withPort, char* buffer, size_t size) {
    if (!buffer) return -1;
    if (size < (size_t)MODBUS_SOCKET_PATH_MIN || !name) {
        if (size) buffer[0] = 0;
        return -1;
    }
    const char* rest = strncmp(name, kDevPrefix, sizeof kDevPrefix - 1) == 0 ? name + sizeof kDevPrefix - 1 : name;
    char flat[256];
    size_t n = strnlen(rest, sizeof flat);
    if (n == 0 || n >= sizeof flat) {
        buffer[0] = 0;
        return -1;
    }
    for (size_t i = 0; i < n; ++i)
        flat[i] = rest[i] == '/' ? '_' : rest[i];
    flat[n] = 0;
    int written = withPort ? snprintf(buffer, size, "%s/%s%s_%d.sock", MODBUS_SOCKET_FOLDER, prefix, flat, port)
                           : snprintf(buffer, size, "%s/%s%s.sock", MODBUS_SOCKET_FOLDER, prefix, flat);
    if (written < 0 || (size_t)written >= size) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

int ModbusProtocol_SocketPath(const char* device, char* buffer, size_t size) {
    return BuildPath("modbus_master_", device, 0, false, buffer, size);
}

int ModbusProtocol_SocketPath_TCP(const char* host, int port, char* buffer, size_t size) {
    return BuildPath("modbus_master_", host, port, true, buffer, size);
}

int ModbusProtocol_SlaveSocketPath(const char* device, char* buffer, size_t size) {
    return BuildPath("modbus_slave_", device, 0, false, buffer, size);
}

int ModbusProtocol_SlaveSocketPath_TCP(const char* host, int port, char* buffer, size_t size) {
    return BuildPath("modbus_slave_", host, port, true, buffer, size);
}

int ModbusProtocol_PrepareFolder() {
    if (mkdir(MODBUS_SOCKET_TMP, 0700) != 0 && errno != EEXIST) return -1;
    if (mkdir(MODBUS_SOCKET_FOLDER, 0700) != 0 && errno != EEXIST) return -1;
    struct stat st{};
    if (lstat(MODBUS_SOCKET_FOLDER, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return -1;
    if ((st.st_mode & 077) != 0) {
        if (chmod(MODBUS_SOCKET_FOLDER, 0700) != 0) return -1;
        if (lstat(MODBUS_SOCKET_FOLDER, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0) return -1;
    }
    return 0;
}

int ModbusProtocol_CheckPayload(uint8_t type, const uint8_t* payload, uint16_t length) {
    if (length && !payload) return -1;
    switch (type) {
    case MODBUS_MSG_SUBSCRIBE: return length == 10 ? 0 : -1;
    case MODBUS_MSG_UNSUBSCRIBE: return length == 6 ? 0 : -1;
    case MODBUS_MSG_ERROR: return length == 8 ? 0 : -1;
    case MODBUS_MSG_STATUS: return length == 2 ? 0 : -1;
    case MODBUS_MSG_WRITE:
    case MODBUS_MSG_VALUES:
        return length >= 6 && length == 6 + 2 * (uint32_t)ModbusProtocol_Get16(payload + 4) ? 0 : -1;
    case MODBUS_MSG_SET:
    case MODBUS_MSG_OUTSIDE_WRITE:
        return length >= 5 && length == 5 + 2 * (uint32_t)ModbusProtocol_Get16(payload + 3) ? 0 : -1;
    default: return 1;
    }
}

int ModbusProtocol_Split(uint8_t* buffer, int32_t* held, ModbusProtocol_FrameHandler handler, void* user) {
    if (!buffer || !held) return -1;
    int32_t offset = 0;
    int result = 0;
    while (*held - offset >= MODBUS_FRAME_HEADER) {
        const uint8_t* frame = buffer + offset;
        ModbusMessage_Header header;
        header.type = frame[0];
        header.length = ModbusProtocol_Get16(frame + 1);
        if (header.length > MODBUS_PAYLOAD_MAX) {
            result = -1;
            break;
        }
        if (*held - offset < MODBUS_FRAME_HEADER + header.length) break;
        offset += MODBUS_FRAME_HEADER + header.length;
        if (handler && handler(&header, frame + MODBUS_FRAME_HEADER, user) != 0) break;
    }
    if (offset > 0) {
        memmove(buffer, buffer + offset, (size_t)(*held - offset));
        *held -= offset;
    }
    return result;
}

int ModbusProtocol_PutHeader(uint8_t* out, uint8_t type, uint16_t length) {
    out[0] = type;
    ModbusProtocol_Put16(out + 1, length);
    return MODBUS_FRAME_HEADER + length;
}
