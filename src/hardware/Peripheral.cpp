// Peripheral: one board channel, its settings file, its settings sync with
// the board, its value both ways and its point on the "IO" device. Records are
// owned by the I/O controller's list (Hardware) and worked by its step; a
// record an owner holds outlives the list (see Peripheral.h).
#include "hardware/Peripheral.h"

#include "Libs/Buffer.h"
#include "Libs/jansson.h"
#include "core/ComID.h"
#include "core/ComMessage.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "hardware/AnalogInput.h"
#include "hardware/AnalogOutput.h"
#include "hardware/DigitalInput.h"
#include "hardware/HWFS.h"
#include "hardware/Hardware.h"
#include "points/VirtualDevice.h"
#include "points/VirtualPoint.h"
#include "wcom/wComSession.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

// Keeps one channel's record in step between its settings file, the peer at the other end of the
// session and its virtual point. Peripheral_Initialize reads the file or clears it; from then on
// Peripheral_Work drives each step in a fixed order: a file still to be read, the settings sync,
// the type's own work, then the values. In a sync the later saveTime decides whose record is
// taken. The type picks the row in the function tables that makes, reads, writes and frees the
// kind state, so a kind has to be freed before the record's type changes.
static const char LOG_TAG[] = "Peripheral";

namespace {

// The index alone names the file, so a renamed channel keeps it: index 3 gives /PIO/3.pio. The
// longest, /PIO/65535.pio, takes 15 bytes with its NUL and fits the 32 that the callers give.
void FilePath(const Peripheral* record, char* out, size_t size) {
    snprintf(out, size, "/PIO/%u.pio", (unsigned)record->index);
}

// out needs PERIPHERAL_NAME_MAX + 1 bytes; a longer name is cut without notice.
void CopyName(char* out, const char* name) {
    size_t n = strnlen(name, PERIPHERAL_NAME_MAX);
    memcpy(out, name, n);
    out[n] = 0;
}

// Leaves record->kind alone, so a caller must already have freed or replaced a kind of the old
// type. Flag bits outside the mask are dropped, and the clock mark is worked out anew because it
// follows the name.
void CopyHeader(Peripheral* record, const Peripheral_Header& header) {
    record->saveTime = header.saveTime;
    record->type = header.type;
    record->id = header.id;
    record->direction = header.direction;
    record->flags = header.flags & PERIPHERAL_FLAGS_MASK;
    CopyName(record->name, header.name);
    record->logInterval = header.logInterval;
    record->clock = strcmp(record->name, PERIPHERAL_CLOCK_NAME) == 0;
}

// False without a controller too, as after Peripheral_Detach.
bool IsMaster(const Peripheral* record) {
    return record->controller && record->controller->mode == HARDWARE_MODE_MASTER;
}

VirtualDevice* DeviceOf(const Peripheral* record) {
    return record->controller ? record->controller->virtualDevice : nullptr;
}

wComSession* SessionOf(const Peripheral* record) {
    return record->controller ? record->controller->session : nullptr;
}

// The pointer is dropped even when the device is gone or reports a failure, so the record does not
// go on using the point.
void DestroyPoint(Peripheral* record) {
    if (!record->point) return;
    VirtualDevice* device = DeviceOf(record);
    if (device) {
        int rc = VirtualDevice_DestroyPoint(device, &record->point);
        if (rc != 0) LOG_ERR("VirtualDevice_DestroyPoint failed: %i", rc);
    }
    record->point = nullptr;
}

// The dispose function is looked up by record->type, so this must run while the type still belongs
// to the kind, before a new one is set.
void FreeKind(Peripheral* record) {
    if (!record->kind) return;
    if (record->type < PERIPHERAL_TYPE_COUNT && Peripheral_Functions_Dispose[record->type])
        Peripheral_Functions_Dispose[record->type](&record->kind);
    record->kind = nullptr;
}

// Never null, so the result can go straight into strcmp and into the point's description. Only the
// two analog types are asked for a unit, and a number past the table gives an empty text.
const char* UnitText(const Peripheral* record) {
    if (!record->kind) return "";
    uint8_t unit = 0;
    if (record->type == PERIPHERAL_TYPE_ANALOG_INPUT)
        unit = ((const Peripheral_AnalogInput*)record->kind)->unit;
    else if (record->type == PERIPHERAL_TYPE_ANALOG_OUTPUT)
        unit = ((const Peripheral_AnalogOutput*)record->kind)->unit;
    else
        return "";
    return unit < COMUNIT_COUNT ? ComUnit_PRI[unit] : "";
}

// The kind record of a peer record (at the cursor) read into a kind state of
// its own: 0 and the state in *out (null for a type without a kind); a
// negative code when the type has no row or its kind record does not read.
// The record is not touched.
int ReadPeerKind(Peripheral* record, uint8_t type, Buffer* body, void** out) {
    *out = nullptr;
    // Tested before the tables are indexed, as the type comes from the peer and may lie past the
    // last row.
    if (type >= PERIPHERAL_TYPE_COUNT) return -3;
    if (!Peripheral_Functions_Init[type]) return 0;
    void* kind = nullptr;
    int rc = Peripheral_Functions_Init[type](record, &kind);
    if (rc != 0 || !kind) return -1;
    if (Peripheral_Functions_Read[type] && Peripheral_Functions_Read[type](kind, body) != 0) {
        // The state was never attached to the record, so nobody else would free it.
        if (Peripheral_Functions_Dispose[type]) Peripheral_Functions_Dispose[type](&kind);
        return -2;
    }
    *out = kind;
    return 0;
}

// A peer record (header parsed, kind record at the cursor) becomes the
// record's settings, saved and shown, but only when it reads whole: a type
// without a row or a kind record that does not read leaves the record and
// its file as they were (HARDWARE_SYNC_UNREADABLE, logged). Otherwise 0, or
// HARDWARE_SYNC_SAVE_FAILED when it cannot be saved.
int Adopt(Peripheral* record, const Peripheral_Header& header, Buffer* body) {
    if (record->loadTries) return HARDWARE_SYNC_SAVE_FAILED; // its own file is still to be read
    void* kind = nullptr;
    int rc = ReadPeerKind(record, header.type, body, &kind);
    if (rc != 0) {
        LOG_ERR("Hardware.Peripheral: Peer record of %s refused: type %u, its kind record does not read (%i)",
                record->name, (unsigned)header.type, rc);
        return HARDWARE_SYNC_UNREADABLE;
    }
    // The peer record has been read whole by now, so the old kind may go. It is freed while
    // record->type is still its own; CopyHeader changes that below.
    FreeKind(record);
    record->kind = kind;
    // saveTime becomes the peer's, not the time of adoption, so both ends hold equal stamps and
    // the next comparison finds no difference.
    CopyHeader(record, header);
    if (Peripheral_Save(record) != 0) return HARDWARE_SYNC_SAVE_FAILED;
    Peripheral_SyncVirtualPoint(record);
    Hardware_RefreshVirtualData(record->controller);
    return 0;
}

} // namespace

// ---- names ----

uint8_t Peripheral_Type_FromName(const char* name) {
    // Null and unknown names give 0, the same as the first row's name, so a caller cannot tell
    // them apart.
    if (!name) return 0;
    for (uint8_t i = 0; i < PERIPHERAL_TYPE_COUNT; i++)
        if (strcmp(name, Peripheral_Type_Names[i]) == 0) return i;
    return 0;
}

uint8_t Peripheral_Direction_FromName(const char* name) {
    if (!name) return 0;
    for (uint8_t i = 0; i < PERIPHERAL_DIRECTION_COUNT; i++)
        if (strcmp(name, Peripheral_Direction_Names[i]) == 0) return i;
    return 0;
}

// A number past the table gets the name of row 0, so callers can print the result without a range
// check.
const char* Peripheral_Type_Name(uint32_t type) {
    return type < PERIPHERAL_TYPE_COUNT ? Peripheral_Type_Names[type] : Peripheral_Type_Names[0];
}

const char* Peripheral_Direction_Name(uint32_t direction) {
    return direction < PERIPHERAL_DIRECTION_COUNT ? Peripheral_Direction_Names[direction]
                                                  : Peripheral_Direction_Names[0];
}

// ---- life ----

int Peripheral_InitializePtr(Hardware* controller, uint16_t index, Peripheral** out) {
    void* block = WAllocator_Alloc(sizeof(Peripheral));
    if (!block) return -1;
    // The block is raw memory, and Peripheral_Initialize assigns a whole record over it, which
    // needs a constructed one there.
    Peripheral* record = new (block) Peripheral{};
    int rc = Peripheral_Initialize(record, controller, index);
    if (rc < 0) {
        LOG_INF("Hardware: PIO Init: %i", rc);
        Peripheral_Dispose(record);
        WAllocator_Free(block);
        return -2;
    }
    *out = record;
    // Any code from 0 up is a success and is passed on as it came. *out is set in that case alone,
    // and the record must go back through Peripheral_DisposePtr, which returns it to the same
    // allocator.
    return rc;
}

// A fresh record of type None, written: the board's settings replace it at
// the first sync. Peripheral_Save's result.
static int SaveCleared(Peripheral* record) {
    FreeKind(record);
    Peripheral_Header cleared;
    CopyHeader(record, cleared);
    // Has to be 0 before the save, because Peripheral_Save refuses while a read is still due.
    record->loadTries = 0;
    return Peripheral_Save(record);
}

static int LoadFile(Peripheral* record, bool* transient);

// One read of the settings file: 0 loaded, 1 kept to be read again, else the
// file was missing or malformed (or did not read PERIPHERAL_LOAD_TRIES times)
// and the cleared record is saved in its place (2, or -1 when that failed).
static int LoadOrClear(Peripheral* record, uint64_t now) {
    bool transient = false;
    if (LoadFile(record, &transient) == 0) {
        record->loadTries = 0;
        return 0;
    }
    // loadTries counts only failures that may pass, as the && stops before the ++ on others; a
    // missing or malformed file is cleared at its first read. Were PERIPHERAL_LOAD_TRIES 3, two
    // failures would keep the file and the third would clear it.
    if (transient && ++record->loadTries < PERIPHERAL_LOAD_TRIES) {
        LOG_WRN("Hardware.Peripheral: PIO: /PIO/%u.pio did not read, kept and read again", (unsigned)record->index);
        record->loadAt = now + PERIPHERAL_LOAD_RETRY_MS;
        return 1;
    }
    return SaveCleared(record) == 0 ? 2 : -1;
}

// Returns 0 when the file was read, 1 when a cleared record was written in its place, 2 when the
// file is kept for Peripheral_Work to read again, and -3 when the cleared record could not be
// saved. After -3 the record is not registered and the caller has to dispose of it.
int Peripheral_Initialize(Peripheral* record, Hardware* controller, uint16_t index) {
    *record = Peripheral{};
    record->controller = controller;
    record->index = index;
    // At the start the master alone offers its settings unasked; the other side counts as settled
    // until it is sent some or its own change.
    record->syncState = IsMaster(record) ? PERIPHERAL_SYNC_SEND : PERIPHERAL_SYNC_DONE;
    int result = 0;
    switch (LoadOrClear(record, SystemMonotonicMS())) {
    case 0:
        break;
    case 1:
        result = 2;
        break;
    case 2:
        result = 1;
        break;
    default:
        return -3;
    }
    record->clock = strcmp(record->name, PERIPHERAL_CLOCK_NAME) == 0;
    record->remoteReceived = 0;
    Peripheral_SyncVirtualPoint(record);
    // Registered last, once the record holds what its file gave.
    if (controller) Hardware_RegisterPeripheral(controller, record);
    return result;
}

// The callbacks go first, because the session holds the record's address as their context and must
// not use it afterwards. The block itself stays with the caller; Peripheral_DisposePtr frees that
// as well.
void Peripheral_Dispose(Peripheral* record) {
    if (!record) return;
    if (wComSession* session = SessionOf(record)) wComSession_RemoveCallbacks(session, record);
    DestroyPoint(record);
    FreeKind(record);
    ComValue_Clear(&record->value);
    ComValue_Clear(&record->remote);
}

void Peripheral_DisposePtr(Peripheral** record) {
    if (!record || !*record) return;
    Peripheral_Dispose(*record);
    (*record)->~Peripheral();
    WAllocator_Free(*record);
    *record = nullptr;
}

// Cuts the record loose from the controller but keeps its kind, to which the owner may hold a
// pointer. Callbacks and point must go before controller is cleared, since the session and the
// device are reached through it. Peripheral_ReleaseOwnership frees the record later.
void Peripheral_Detach(Peripheral* record) {
    if (!record || record->detached) return;
    LOG_INF("Hardware: Peripheral %u (%s) detached, held by its owner", (unsigned)record->index, record->name);
    if (wComSession* session = SessionOf(record)) wComSession_RemoveCallbacks(session, record);
    DestroyPoint(record);
    record->controller = nullptr;
    // Set after the callbacks are removed, as a REMOVED event would turn a waiting record back to
    // SEND.
    record->syncState = PERIPHERAL_SYNC_DONE;
    record->detached = 1;
}

// ---- file ----

int Peripheral_ReadBuffer(Peripheral*, Buffer* buffer, Peripheral_Header* header) {
    // Filled locally, so *header changes only when the whole header reads. The buffer's cursor
    // moves in any case, and after a success it stands at the kind record, where the next reader
    // goes on.
    Peripheral_Header h;
    if (Buffer_ReadUInt8(buffer, &h.version) != 0) return -1;
    // A version 2 record has no logInterval, which then keeps its default.
    if (h.version != 2 && h.version != 3) return -2;
    if (Buffer_ReadUInt64(buffer, &h.saveTime) != 0) return -3;
    if (Buffer_ReadUInt8(buffer, &h.type) != 0) return -4;
    if (Buffer_ReadUInt8(buffer, &h.id) != 0) return -5;
    if (Buffer_ReadUInt8(buffer, &h.direction) != 0) return -6;
    if (Buffer_ReadUInt8(buffer, &h.flags) != 0) return -7;
    h.flags &= PERIPHERAL_FLAGS_MASK;
    // The name: its NUL must lie within the bytes; a longer name keeps its first 32.
    const uint8_t* text = Buffer_GetReadPtr(buffer);
    // The search stops at the unread bytes, so a name without its NUL is refused instead of being
    // followed past the data.
    const void* end = buffer->unread ? memchr(text, 0, buffer->unread) : nullptr;
    if (!end) return -8;
    size_t length = (size_t)((const uint8_t*)end - text);
    size_t kept = length < PERIPHERAL_NAME_MAX ? length : PERIPHERAL_NAME_MAX;
    memcpy(h.name, text, kept);
    h.name[kept] = 0;
    // Passes the whole name as it was sent, not the part kept: of 40 characters 32 are copied but
    // 41 bytes skipped, otherwise the next field would be read from inside the name.
    Buffer_ForwardRead(buffer, (uint32_t)length + 1);
    if (h.version == 3 && Buffer_ReadUInt32(buffer, &h.logInterval) != 0) return -9;
    *header = h;
    return 0;
}

// The field order must match Peripheral_ReadBuffer, as the same bytes serve the file and the sync
// messages. Gives -2 when the header does not go in and -1 when the kind record does not; the
// buffer then holds part of a record, and the callers drop it.
int Peripheral_BuildBuffer(Peripheral* record, Buffer* buffer) {
    if (Buffer_AddUInt8(buffer, PERIPHERAL_RECORD_VERSION) != 0 || Buffer_AddUInt64(buffer, record->saveTime) != 0 ||
        Buffer_AddUInt8(buffer, record->type) != 0 || Buffer_AddUInt8(buffer, record->id) != 0 ||
        Buffer_AddUInt8(buffer, record->direction) != 0 ||
        Buffer_AddUInt8(buffer, record->flags & PERIPHERAL_FLAGS_MASK) != 0 ||
        Buffer_AddString(buffer, record->name) != 0 || Buffer_AddUInt32(buffer, record->logInterval) != 0)
        return -2;
    if (record->kind && record->type < PERIPHERAL_TYPE_COUNT && Peripheral_Functions_Write[record->type]) {
        int rc = Peripheral_Functions_Write[record->type](record->kind, buffer);
        if (rc != 0) {
            LOG_ERR("Hardware: Peripheral_Functions_Write: %i", rc);
            return -1;
        }
    }
    return 0;
}

// The record's settings file opened with the mode: its handle, or -1 (logged;
// a missing file is no error for a read).
static int OpenFile(Peripheral* record, const char* mode, char* path, size_t size) {
    FilePath(record, path, size);
    int handle = HWFS_Open(record->controller->fs, path, mode);
    if (handle >= 0) return handle;
    // LoadFile looks at errno after this returns, so code added on this path must leave it as
    // HWFS_Open set it.
    NLOG_AT(*mode == 'r' ? NLOG_DBG : NLOG_ERR, "Hardware.Peripheral: PIO: %s > %s", path, HWFS_ErrorText(errno));
    return -1;
}

int Peripheral_Load(Peripheral* record) {
    bool transient = false;
    return LoadFile(record, &transient);
}

// Peripheral_Load, telling a failure that may pass (a read of the memory
// failed, or a file that exists did not open) from a missing or malformed file.
static int LoadFile(Peripheral* record, bool* transient) {
    *transient = false;
    if (record->detached || !record->controller) return PERIPHERAL_NOT_FOUND;
    HWFS* fs = record->controller->fs;
    char path[32];
    int handle = OpenFile(record, "r", path, sizeof path);
    if (handle < 0) {
        *transient = errno != HWFS_ERR_NOT_FOUND;
        return -1;
    }
    uint8_t bytes[PERIPHERAL_FILE_READ_MAX];
    uint32_t size = HWFS_GetSize(fs, handle);
    // Never more than the array holds.
    uint32_t want = size < sizeof bytes ? size : (uint32_t)sizeof bytes;
    int got = HWFS_Read(fs, handle, bytes, want);
    int result = 0;
    Peripheral_Header header;
    Buffer buffer;
    // Of the failures after opening, only a failed memory read may pass by itself. A short read or
    // an empty file, below, counts as malformed and makes LoadOrClear replace the file at once.
    if (got < 0) {
        *transient = errno == HWFS_ERR_IO_READ;
        LOG_DBG("Hardware: PIO-READ: %s", HWFS_ErrorText(errno));
        result = -2;
    } else if ((uint32_t)got != want || want == 0) {
        LOG_DBG("Hardware: PIO-READ: %i", got);
        result = -2;
    } else {
        Buffer_Set(&buffer, bytes, sizeof bytes);
        // The bytes went straight into the array, so the buffer has to be told how many are filled
        // before they can be read from it.
        Buffer_ForwardWrite(&buffer, want);
        int rc = Peripheral_ReadBuffer(record, &buffer, &header);
        if (rc != 0) {
            LOG_DBG("PHardware: IO-Peripheral_Read_Buffer: %i", rc);
            result = -3;
        } else if (header.type >= PERIPHERAL_TYPE_COUNT) {
            LOG_ERR("Hardware.Peripheral: PIO: %s > Invalid type: %u", path, (unsigned)header.type);
            result = -4;
        } else {
            // Comes before CopyHeader, because it compares the new type with record->type and
            // frees an old kind by that one.
            Peripheral_SetupType(record, header.type, &buffer);
            CopyHeader(record, header);
        }
    }
    HWFS_Close(fs, handle);
    return result;
}

int Peripheral_Save(Peripheral* record) {
    if (record->detached || !record->controller) return PERIPHERAL_NOT_FOUND;
    // Writing now would put the settings in memory over a file whose own settings have not been
    // read yet.
    if (record->loadTries) {
        LOG_ERR("Hardware.Peripheral: PIO: /PIO/%u.pio not written: it is to be read again", (unsigned)record->index);
        return -1;
    }
    HWFS* fs = record->controller->fs;
    char path[32];
    int handle = OpenFile(record, "w", path, sizeof path);
    if (handle < 0) return -1;
    uint8_t bytes[PERIPHERAL_HEADER_MAX + PERIPHERAL_FILE_READ_MAX];
    // Holds the record to the size laid down for its type, with row 0 for a type past the table.
    // The sizes in that table must not exceed PERIPHERAL_FILE_READ_MAX, as bytes has no more room
    // than that behind the header.
    uint32_t capacity = PERIPHERAL_HEADER_MAX + Peripheral_Function_FileSize[record->type < PERIPHERAL_TYPE_COUNT
                                                                                 ? record->type
                                                                                 : 0];
    Buffer buffer;
    Buffer_Set(&buffer, bytes, capacity);
    int rc = Peripheral_BuildBuffer(record, &buffer);
    if (rc != 0) {
        HWFS_Close(fs, handle);
        LOG_ERR("PHardware: IO-BuildBuffer: %i", rc);
        return -2;
    }
    if (HWFS_Write(fs, handle, bytes, buffer.length) != 0) {
        LOG_ERR("PIO-WRITE: %s", HWFS_ErrorText(errno));
        HWFS_Close(fs, handle);
        return -1;
    }
    HWFS_Close(fs, handle);
    LOG_DBG("Hardware.Peripheral: PIO-SAVE: %s", record->name);
    return 0;
}

// ---- settings ----

int Peripheral_SetupType(Peripheral* record, uint8_t type, Buffer* buffer) {
    // Makes the kind fit the type but leaves record->type alone, so the caller has to set it
    // afterwards. A kind of the same type is kept and read over, and type 0 gets none. Without a
    // buffer a new kind keeps what its init gave it.
    if (type >= PERIPHERAL_TYPE_COUNT) return -3;
    if (type != record->type && record->kind) FreeKind(record);
    if (type != 0 && !record->kind && Peripheral_Functions_Init[type]) {
        int rc = Peripheral_Functions_Init[type](record, &record->kind);
        if (rc != 0) {
            record->kind = nullptr;
            LOG_ERR("Hardware: Peripheral_Functions_Init: %i", rc);
            return -1;
        }
    }
    if (buffer && record->kind && Peripheral_Functions_Read[type]) {
        int rc = Peripheral_Functions_Read[type](record->kind, buffer);
        if (rc != 0) {
            LOG_ERR("Hardware: Peripheral_Functions_Read: %i", rc);
            return -2;
        }
    }
    return 0;
}

int Peripheral_Setup(Peripheral* record, uint8_t id, uint8_t type, uint8_t direction, const char* name) {
    if (record->detached) return PERIPHERAL_NOT_FOUND;
    if (type >= PERIPHERAL_TYPE_COUNT) return -3;
    // The kind starts over even when the type stays the same. It is freed under the old type,
    // while the new type, id and direction are set before the init below, which is handed the
    // record.
    FreeKind(record);
    record->type = type;
    record->id = id;
    record->direction = direction;
    if (name) {
        CopyName(record->name, name);
        record->clock = strcmp(record->name, PERIPHERAL_CLOCK_NAME) == 0;
    }
    if (Peripheral_Functions_Init[type]) {
        int rc = Peripheral_Functions_Init[type](record, &record->kind);
        if (rc != 0) {
            record->kind = nullptr;
            return -1;
        }
    }
    // Stamped before the save, since the stamp is part of the file and decides the next comparison
    // with the peer.
    record->saveTime = SystemTimeMS();
    return Peripheral_Save(record) == 0 ? 0 : -2;
}

// With a sync under way its callbacks are taken off first: the answer concerns the settings as
// they were sent and would mark the changed ones as done.
void Peripheral_MarkUnsynced(Peripheral* record) {
    if (record->syncState == PERIPHERAL_SYNC_WAITING)
        if (wComSession* session = SessionOf(record)) wComSession_RemoveCallbacks(session, record);
    record->syncState = PERIPHERAL_SYNC_SEND;
    record->syncAfter = 0; // own news goes at once
}

// The sync is asked for even when the save fails; the result speaks of the file alone.
int Peripheral_SettingsChanged(Peripheral* record) {
    if (record->detached) return PERIPHERAL_NOT_FOUND;
    record->saveTime = SystemTimeMS();
    Peripheral_MarkUnsynced(record);
    return Peripheral_Save(record);
}

// ---- values ----

static int TakeValue(Peripheral* record, const ComValue* value) {
    // Gives 1 for a value already held and leaves nextSend alone, so repeating a value does not
    // disturb the sending; 0 means a change.
    if (ComValue_Compare(&record->value, value) == 0) return 1;
    record->value = *value;
    record->nextSend = 0;
    return 0;
}

int Peripheral_SetValue(Peripheral* record, const ComValue* value) {
    if (record->detached) return PERIPHERAL_NOT_FOUND;
    int rc = TakeValue(record, value);
    // Keeps the written time together with the monotonic moment of writing, so that a later send
    // can add what has passed since. A repeated value gave 1 above and does not start a new round
    // of sends.
    if (rc == 0 && record->clock && value->type == COMVALUE_UI64) {
        record->clockTime = ComValue_ToUInt64(value);
        record->clockAt = SystemMonotonicMS();
        record->clockSends = PERIPHERAL_CLOCK_SENDS;
        record->clockSentAt = 0;
    }
    return rc;
}

// Returns 1 with the time in out when one is due, else 0 with out untouched. A time of 1000000
// written at monotonic 5000 goes out at 5300 as 1000300, so waiting for its turn does not make it
// late.
int Peripheral_ClockToSend(Peripheral* record, uint64_t now, ComValue* out) {
    if (!record->clock || record->clockSends == 0 || record->clockSentAt != 0) return 0;
    uint64_t time = record->clockTime + (now - record->clockAt);
    ComValue_Clear(out);
    out->type = COMVALUE_UI64;
    out->length = sizeof time;
    memcpy(out->content, &time, sizeof time);
    record->clockSends--;
    // 0 means that no send is under way, so one made at tick 0 is noted as 1.
    record->clockSentAt = now ? now : 1;
    return 1;
}

// A report of the board's clock after a written time went: taken, or due again.
static void SettleClock(Peripheral* record, const ComValue* value, uint64_t now) {
    if (!record->clock || record->clockSentAt == 0 || value->type != COMVALUE_UI64) return;
    if (now - record->clockSentAt < PERIPHERAL_CLOCK_SETTLE_MS) return; // may predate it
    uint64_t expected = record->clockTime + (now - record->clockAt);
    uint64_t reported = ComValue_ToUInt64(value);
    // The smaller is taken from the larger, as the unsigned difference the other way round would
    // wrap to a huge number: 1001950 reported against 1002000 expected is 50 off.
    uint64_t off = reported > expected ? reported - expected : expected - reported;
    // Lets Peripheral_ClockToSend send again as long as clockSends is not used up; a report that
    // fits sets that to 0 and ends the round.
    record->clockSentAt = 0;
    if (off <= PERIPHERAL_CLOCK_TAKEN_MS) {
        record->clockSends = 0;
    } else if (record->clockSends == 0) {
        LOG_ERR("Hardware: the board's clock did not take the time written to it");
    } else {
        LOG_DBG("Hardware: the board's clock did not take the time written to it, sending it again");
    }
}

// Hands out the last report as it came, without the conversion that the virtual point gets. -1
// means the stored report has another type than the one asked for. out may be null, to test or
// clear only.
int Peripheral_GetValue(Peripheral* record, uint32_t valueType, ComValue* out, int clear) {
    if (record->detached) return PERIPHERAL_NOT_FOUND;
    if (record->remote.type != valueType) return -1;
    if (out) *out = record->remote;
    if (clear == 1) ComValue_Clear(&record->remote);
    return 0;
}

int Peripheral_SetRemote(Peripheral* record, const ComValue* value) {
    uint64_t now = SystemMonotonicMS();
    record->remote = *value;
    record->remoteAt = now;
    // Each side takes a report as the value in one direction only: MRSW on the master, MWSR on the
    // other. Otherwise it is kept in remote and the value stays as it was.
    uint8_t takes = IsMaster(record) ? PERIPHERAL_DIRECTION_MRSW : PERIPHERAL_DIRECTION_MWSR;
    // Taken as the value, but no write of its own (the clock's report is not sent back).
    if (record->direction == takes) TakeValue(record, value);
    SettleClock(record, value, now);
    record->remoteReceived = 1;
    return 0;
}

// ---- ownership ----

int Peripheral_TakeOwnership(Peripheral* record, void** kind, void* owner) {
    if (record->detached) return PERIPHERAL_NOT_FOUND;
    // Asking again as the present owner gives 1 and leaves *kind as it was, so the pointer is
    // handed out at the first taking alone. The kind still belongs to the record, and the owner
    // must not free it.
    if (owner == record->owner) return 1;
    if (record->owner) return -1;
    record->owner = owner;
    if (kind) *kind = record->kind;
    return 0;
}

// Anyone but the present owner gets -1. Releasing a detached record frees it, so the caller must
// not touch the record after this returns. The test for a non-null owner keeps a null release of
// an unowned record from freeing it.
int Peripheral_ReleaseOwnership(Peripheral* record, void** kind, void* owner) {
    if (owner != record->owner) return -1;
    record->owner = nullptr;
    if (kind) *kind = nullptr;
    if (record->detached && owner) Peripheral_DisposePtr(&record);
    return 0;
}

// ---- virtual point ----

int Peripheral_SyncVirtualPoint(Peripheral* record) {
    // Brings the point in line with the settings and has to be called after they change, with the
    // kind already in place because the unit comes from it. Outside the master side it does
    // nothing. A disabled channel loses its point.
    VirtualDevice* device = DeviceOf(record);
    if (!IsMaster(record) || !device) return 0;
    if (!(record->flags & PERIPHERAL_FLAG_ENABLED)) {
        if (record->point) {
            int rc = VirtualDevice_DestroyPoint(device, &record->point);
            if (rc != 0) LOG_ERR("VirtualDevice_DestroyPoint failed: %i", rc);
            else LOG_DBG("Hardware: Destroyed virtual point for peripheral %s", record->name);
            record->point = nullptr;
        }
        return 0;
    }
    const char* unit = UnitText(record);
    // Name and unit are given to a point when it is created, so a change of either means a new
    // point.
    if (record->point && (strcmp(record->point->name, record->name) != 0 || strcmp(record->point->unit, unit) != 0)) {
        LOG_DBG("Hardware: Peripheral %s changed (name/unit), recreating virtual point", record->name);
        DestroyPoint(record);
    }
    if (record->point) return 0;
    char value[160];
    snprintf(value, sizeof value, "%s", ComValue_ToString(&record->value));
    json_t* description =
        jansson_pack("{ s:s s:i s:i s:s s:s s:s s:s s:s s:I }", "name", record->name, "direction",
                     record->direction == PERIPHERAL_DIRECTION_MRSW ? 1 : 0, "type",
                     (int)Peripheral_ComValueType[record->type < PERIPHERAL_TYPE_COUNT ? record->type : 0],
                     "pulse", "NONE()", "default", "NONE()", "value", value, "description", "", "unit", unit,
                     "logInterval", (json_int_t)record->logInterval);
    if (!description) return LOG_FAIL(-1, "VirtualDevice_CreatePoint failed: %i", -1);
    int rc = VirtualDevice_CreatePoint(device, description, &record->point);
    if (rc != 0) {
        record->point = nullptr;
        LOG_ERR("VirtualDevice_CreatePoint failed: %i", rc);
        return rc;
    }
    // Lets Peripheral_Work report a later loss of the point once more.
    record->noPointLogged = 0;
    LOG_DBG("Hardware: Created virtual point for peripheral %s", record->name);
    return 0;
}

// ---- board sync ----

static void Reply(Peripheral* record, ComMessage* request, int8_t code) {
    wComSession* session = SessionOf(record);
    ComMessage* response = nullptr;
    if (!session || wComSession_CreateResponseMessage(session, -1, request, &response) != 0 || !response) {
        LOG_ERR("Hardware.Peripheral: Sync: Failed to create response message");
        return;
    }
    // The own record follows the code only for HARDWARE_SYNC_OWN_NEWER, so the peer can adopt it
    // without asking again. A response that could not be filled or sent is destroyed here; one
    // that was sent must not be.
    if (Buffer_AddInt8(&response->body, code) != 0 ||
        (code == HARDWARE_SYNC_OWN_NEWER && Peripheral_BuildBuffer(record, &response->body) != 0) ||
        wComSession_SendMessage(session, response, PERIPHERAL_REPLY_TIMEOUT_MS, 1, nullptr, nullptr) != 0)
        wComSession_DestroyMessage(session, response);
}

// Settles a peer's settings by their save times: own 100 against 200 adopts the peer's, 200
// against 200 changes nothing, 300 against 200 sends the own record back. The body must stand at
// the version byte, past the index that StartSync puts first. A header that does not read gets no
// reply here.
int Peripheral_MessageReceived(Peripheral* record, ComMessage* message) {
    if (record->detached) return 0;
    Peripheral_Header header;
    int rc = Peripheral_ReadBuffer(record, &message->body, &header);
    if (rc != 0) {
        LOG_DBG("Hardware.Peripheral: Peripheral_Read_Buffer: %i", rc);
        return 0;
    }
    int8_t code;
    if (record->saveTime < header.saveTime) {
        // The cursor now stands at the kind record, where Adopt goes on reading.
        code = (int8_t)Adopt(record, header, &message->body);
        if (code == HARDWARE_SYNC_TAKEN) record->syncState = PERIPHERAL_SYNC_DONE;
    } else if (record->saveTime == header.saveTime) {
        code = HARDWARE_SYNC_EQUAL;
        record->syncState = PERIPHERAL_SYNC_DONE;
    } else {
        code = HARDWARE_SYNC_OWN_NEWER;
    }
    Reply(record, message, code);
    return 0;
}

// Takes the outcome of a message from StartSync. Codes 0 and 1 end the sync, a negative one has
// the settings sent again, and 2 comes with the peer's later record, which is adopted here.
int Peripheral_Sync_Callback(void* context, uint32_t event, ComMessage*, void* answer, void*) {
    Peripheral* record = (Peripheral*)context;
    if (event == ComMessage_Event_TIMEOUT) {
        record->syncState = PERIPHERAL_SYNC_SEND;
        return 0;
    }
    if (event == ComMessage_Event_REMOVED) {
        // Only a record still waiting goes back to SEND, so a removal told after the answer has
        // settled the sync changes nothing.
        if (record->syncState == PERIPHERAL_SYNC_WAITING) record->syncState = PERIPHERAL_SYNC_SEND;
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !answer) return 0;
    ComMessage* response = (ComMessage*)answer;
    int8_t code = 0;
    if (Buffer_ReadInt8(&response->body, &code) != 0) return 0;
    if (code == 0 || code == 1) {
        LOG_DBG("Hardware.Peripheral: Sync peripheral response: %s", code == 0 ? "OK" : "No change");
        record->syncState = PERIPHERAL_SYNC_DONE;
    } else if (code < 0) {
        LOG_ERR("Hardware.Peripheral: Sync peripheral response error: %i", (int)code);
        record->syncState = PERIPHERAL_SYNC_SEND;
    } else if (code == 2) {
        LOG_DBG("Hardware.Peripheral: Sync peripheral response: %i", (int)code);
        Peripheral_Header header;
        if (Peripheral_ReadBuffer(record, &response->body, &header) != 0) return 0;
        int rc = Adopt(record, header, &response->body);
        if (rc == 0) {
            record->syncState = PERIPHERAL_SYNC_DONE;
        } else if (rc == HARDWARE_SYNC_UNREADABLE) {
            // Asking again at once would only fetch the same record: later.
            record->syncState = PERIPHERAL_SYNC_SEND;
            record->syncAfter = SystemMonotonicMS() + PERIPHERAL_REFUSED_RETRY_MS;
        } else {
            LOG_ERR("Hardware.Peripheral: Peripheral_Sync_Callback: Failed to save");
        }
    } else {
        LOG_ERR("Hardware.Peripheral: Sync peripheral response unknown code: %i", (int)code);
    }
    return 1;
}

static bool StartSync(Peripheral* record) {
    wComSession* session = SessionOf(record);
    if (!session) return false;
    LOG_DBG("Hardware.Peripheral: SYNC: %s", record->name);
    ComMessage* message = nullptr;
    if (wComSession_CreateMessage(session, nullptr, ComMessage_Type_Request, PERIPHERAL_METHOD, -1, &message) != 0 ||
        !message)
        return false;
    // The index leads so that the receiver can pick the record before the settings are read. If
    // any part fails, the message was not handed over and has to be destroyed here.
    if (Buffer_AddUInt16(&message->body, record->index) != 0 || Peripheral_BuildBuffer(record, &message->body) != 0 ||
        wComSession_SendMessage(session, message, PERIPHERAL_SYNC_TIMEOUT_MS, 1, Peripheral_Sync_Callback, record) !=
            0) {
        wComSession_DestroyMessage(session, message);
        return false;
    }
    // Set once the message is sent. After a failure the state stays SEND, and a later step tries
    // again.
    record->syncState = PERIPHERAL_SYNC_WAITING;
    return true;
}

// Returns 1 while this record waits for a sync answer, 2 when the type's work failed, else 0. With
// maySync false the caller holds back new syncs, but one already under way goes on.
int Peripheral_Work(Peripheral* record, uint64_t now, bool maySync) {
    if (record->loadTries) {
        // Until its file has read (or proved unreadable) the record does nothing.
        if (now < record->loadAt) return 0;
        int rc = LoadOrClear(record, now);
        if (rc == 1) return 0;
        LOG_INF("Hardware.Peripheral: PIO: /PIO/%u.pio %s", (unsigned)record->index,
                rc == 0 ? "read" : "unreadable, cleared");
        record->clock = strcmp(record->name, PERIPHERAL_CLOCK_NAME) == 0;
        Peripheral_SyncVirtualPoint(record);
        Hardware_RefreshVirtualData(record->controller);
    }
    // Stands before the enabled test, so a disabled channel still passes on its settings. When the
    // message cannot be sent the step goes on with the values.
    if (record->syncState == PERIPHERAL_SYNC_SEND && maySync && now >= record->syncAfter && StartSync(record))
        return 1;
    // Values rest until the sync is settled, as the answer may replace the type, the direction and
    // the kind.
    if (record->syncState == PERIPHERAL_SYNC_WAITING) return 1;
    if (!(record->flags & PERIPHERAL_FLAG_ENABLED)) return 0;
    if (record->type < PERIPHERAL_TYPE_COUNT && Peripheral_Functions_Work[record->type] && record->kind) {
        int rc = Peripheral_Functions_Work[record->type](record->kind, now);
        if (rc != 0) {
            LOG_ERR("Hardware: Peripheral_Functions_Work: %i", rc);
            return 2;
        }
    }
    if (!record->point) {
        // Said once: without its point the channel has nothing more to do.
        if (IsMaster(record) && DeviceOf(record) && !record->noPointLogged) {
            record->noPointLogged = 1;
            LOG_ERR("Hardware: Peripheral %s has no virtual point", record->name);
        }
        return 0;
    }
    if (record->direction != PERIPHERAL_DIRECTION_MRSW) {
        if (record->owner) {
            // ownerLogged keeps the trace to one line per owner instead of one per step; it is
            // cleared when the channel is free again.
            if (record->ownerLogged != record->owner) {
                record->ownerLogged = record->owner;
                LOG_TRC("Hardware: Peripheral %s is owned, skipping virtual point read", record->name);
            }
        } else {
            record->ownerLogged = nullptr;
            ComValue written;
            // Read on each step, which is harmless for the sending because Peripheral_SetValue
            // acts only on a change.
            if (VirtualPoint_GetValue(record->point, &written) == 0) Peripheral_SetValue(record, &written);
        }
    } else if (record->remoteReceived) {
        ComValue shown = record->value;
        // An analog input converts the report itself, in remote, and not the stored value. A
        // report that is no number leaves the value to be shown as it stands.
        if (record->type == PERIPHERAL_TYPE_ANALOG_INPUT && record->kind && ComValue_IsNumber(&record->remote)) {
            ComValue_Clear(&shown);
            ComValue_SetFloat(&shown, 1,
                              Peripheral_AnalogInput_Convert((const Peripheral_AnalogInput*)record->kind,
                                                             ComValue_ToDouble(&record->remote)));
            shown.length = sizeof(float);
        } else if (record->type == PERIPHERAL_TYPE_DIGITAL_INPUT && record->kind) {
            // Runs on each step that gets this far, with the present time, not just when a report
            // comes in. The kind is passed without const because the call may change its state.
            bool on = Peripheral_DigitalInput_Apply((Peripheral_Digital*)record->kind, ComValue_ToBool(&record->value),
                                                    now);
            ComValue_Clear(&shown);
            shown.type = COMVALUE_BOOL;
            shown.length = 1;
            shown.content[0] = on ? 1 : 0;
        }
        VirtualPoint_SetValue(record->point, &shown);
    }
    return 0;
}
