// TimeSeries: one series file in "TS", its 52-byte header and its blocks of
// eight slots. The record is owned by whoever initialised it (in practice the
// registry's entry) and is used by one task at a time; nothing here keeps
// state beyond the record. Slot arithmetic is unsigned 64-bit, checked
// against the 32-bit file offsets of TimeSeriesFile before any access.
#include "points/TimeSeries.h"

#include "Libs/Buffer.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/Memory.h"
#include "Libs/crc.h"
#include "Libs/time_text.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "points/TimeSeriesMeta.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

static const char LOG_TAG[] = "TimeSeries";

bool g_TimeSeries_AlwaysWriteSync = false;

// Header field offsets.
constexpr uint32_t HDR_VERSION = 0, HDR_UUID = 1, HDR_START = 17, HDR_END = 25, HDR_INTERVAL = 33,
                   HDR_TYPE = 41, HDR_UNIT = 42, HDR_CRC = 50;
constexpr uint32_t HDR_CRC_LENGTH = 49; // offsets 1..49
constexpr uint16_t CRC_START = 0xFFFF;
// A record without an interval has no slots: a logger asking when the next
// one begins is told to look again in a second.
constexpr uint64_t NO_INTERVAL_RETRY_MS = 1000;

static_assert(HDR_CRC + 2 == TIMESERIES_HEADER_SIZE);

// ---- sizes ----

uint32_t TimeSeries_GetBitSize(uint32_t type) {
    return ComValue_GetBitSize(type);
}

uint32_t TimeSeries_GetBlockSize(uint32_t type) {
    return TimeSeries_GetBitSize(type) + 2;
}

uint32_t TimeSeries_GetSlotWidth(uint32_t type) {
    return TimeSeries_GetBitSize(type) / 8;
}

static void ClearHeader(TimeSeries* series) {
    series->version = 0;
    series->start = series->end = series->interval = 0;
    series->type = 0;
    memset(series->unit, 0, sizeof series->unit);
    series->crc = 0;
}

// ---- opening and closing ----

int TimeSeries_InitializeAbsent(TimeSeries* series, const char* uuidText) {
    if (!series) return -2;
    uuid parsed;
    // Exactly the 36 characters of a UUID: the file name is built from the
    // parsed, canonical text, never from the caller's spelling.
    if (!uuidText || strnlen(uuidText, UUID_TEXT_LENGTH + 1) != UUID_TEXT_LENGTH ||
        uuid_Parse(&parsed, uuidText) != 0) {
        LOG_DBG("TimeSeries_Initialize: invalid UUID '%s'", uuidText ? uuidText : "(null)");
        return -6;
    }
    *series = TimeSeries{};
    series->uuid = parsed;
    snprintf(series->path, sizeof series->path, "%s/%s%s", TIMESERIES_FOLDER, parsed.text, TIMESERIES_ENDING);
    return 0;
}

bool TimeSeries_IsOpen(const TimeSeries* series) {
    return series && TimeSeriesFile_IsOpen(&series->file);
}

bool TimeSeries_FileExists(const TimeSeries* series) {
    return series && series->path[0] && File_Exist(series->path);
}

int TimeSeries_GetDescriptor(const TimeSeries* series) {
    return TimeSeries_IsOpen(series) ? series->file.fd : -1;
}

int TimeSeries_Open(TimeSeries* series) {
    if (!series || !series->path[0]) return -2;
    if (TimeSeries_IsOpen(series)) return 0;
    if (Folder_Create(TIMESERIES_FOLDER) < 0) return -1;
    int rc = TimeSeriesFile_Open(&series->file, series->path);
    if (rc < 0) {
        LOG_DBG("FileEEPROM_Initialize: %i", rc);
        TimeSeriesFile_Close(&series->file);
        return -3;
    }
    if (rc == 1) {
        ClearHeader(series);
        LOG_DBG("TimeSeries Created file %s", series->path);
        return 1;
    }
    rc = TimeSeries_ReadHeader(series);
    if (rc != 0) {
        TimeSeriesFile_Close(&series->file);
        ClearHeader(series);
        File_Remove(series->path);
        LOG_DBG("TimeSeries Removed file %s", series->path);
        return -4;
    }
    return 0;
}

int TimeSeries_Initialize(TimeSeries* series, const char* uuidText) {
    int rc = TimeSeries_InitializeAbsent(series, uuidText);
    if (rc != 0) return rc;
    return TimeSeries_Open(series);
}

int TimeSeries_InitializePtr(const char* uuidText, TimeSeries** out) {
    void* block = WAllocator_Alloc(sizeof(TimeSeries));
    if (!block) return -1;
    TimeSeries* series = new (block) TimeSeries{};
    int rc = TimeSeries_Initialize(series, uuidText);
    if (rc < 0) {
        LOG_DBG("TimeSeries_Initialize: %i", rc);
        WAllocator_Free(series);
        return -2;
    }
    if (out)
        *out = series;
    else
        TimeSeries_DisposePtr(&series); // nobody would ever free it
    return rc;
}

void TimeSeries_Dispose(TimeSeries* series) {
    if (!series) return;
    if (TimeSeries_IsOpen(series)) TimeSeriesFile_Flush(&series->file);
    TimeSeriesFile_Close(&series->file);
}

void TimeSeries_DisposePtr(TimeSeries** series) {
    if (!series || !*series) return;
    TimeSeries_Dispose(*series);
    WAllocator_Free(*series);
    *series = nullptr;
}

// ---- header ----

uint64_t TimeSeries_GetEndTime(TimeSeries* series) {
    if (!series) return 0;
    uint64_t size = series->file.size;
    if (size <= TIMESERIES_HEADER_SIZE) return series->start;
    uint64_t blocks = (size - TIMESERIES_HEADER_SIZE) / TimeSeries_GetBlockSize(series->type);
    return series->start + blocks * TIMESERIES_SLOTS_PER_BLOCK * series->interval;
}

int TimeSeries_WriteHeaderToMemory(TimeSeries* series, uint8_t* area, uint32_t room) {
    if (!series || !area || room < TIMESERIES_HEADER_SIZE) return -1;
    series->end = TimeSeries_GetEndTime(series);
    series->version = TIMESERIES_VERSION;
    area[HDR_VERSION] = TIMESERIES_VERSION;
    uuid_Export(area + HDR_UUID, &series->uuid);
    Memory_UInt64ToBuffer(&series->start, area + HDR_START);
    Memory_UInt64ToBuffer(&series->end, area + HDR_END);
    Memory_UInt64ToBuffer(&series->interval, area + HDR_INTERVAL);
    area[HDR_TYPE] = series->type;
    memcpy(area + HDR_UNIT, series->unit, TIMESERIES_UNIT_SIZE); // zero-padded, no terminator at 8
    series->crc = crc16(CRC_START, area + HDR_UUID, HDR_CRC_LENGTH);
    Memory_UInt16ToBuffer(&series->crc, area + HDR_CRC);
    return (int)TIMESERIES_HEADER_SIZE;
}

int TimeSeries_WriteHeader(TimeSeries* series) {
    if (!TimeSeries_IsOpen(series)) return -1;
    uint8_t area[TIMESERIES_HEADER_SIZE];
    int n = TimeSeries_WriteHeaderToMemory(series, area, sizeof area);
    if (n != (int)TIMESERIES_HEADER_SIZE) {
        LOG_DBG("TimeSeries_WriteHeaderToMemory: %i", n);
        return -1;
    }
    n = TimeSeriesFile_Write(&series->file, 0, area, sizeof area);
    if (n != (int)sizeof area || TimeSeriesFile_Flush(&series->file) != 0) {
        LOG_DBG("FileEEPROM_Write: %i", n);
        return -2;
    }
    return 0;
}

int TimeSeries_ExportHeaderToBuffer(TimeSeries* series, Buffer* buffer) {
    if (!buffer) return -1;
    uint8_t area[TIMESERIES_HEADER_SIZE];
    if (TimeSeries_WriteHeaderToMemory(series, area, sizeof area) != (int)sizeof area) return -1;
    return Buffer_AddBuffer(buffer, area, sizeof area) == 0 ? 0 : -1;
}

int TimeSeries_ParseHeader(TimeSeries* series, const uint8_t* area, uint32_t length) {
    if (!series || !area || length < TIMESERIES_HEADER_SIZE) return -1;
    uint8_t version = area[HDR_VERSION];
    if (version > TIMESERIES_VERSION) {
        LOG_INF("TimeSeries version missmatch! %u != %u", version, TIMESERIES_VERSION);
        return -2;
    }
    uint16_t stored = 0;
    Memory_ParseUInt16(area + HDR_CRC, &stored);
    uint16_t computed = crc16(CRC_START, area + HDR_UUID, HDR_CRC_LENGTH);
    if (computed != stored) {
        LOG_ERR("crc error: %u != %u", computed, stored);
        return -3;
    }
    series->version = version;
    uuid_SetData(&series->uuid, area + HDR_UUID, UUID_SIZE);
    Memory_ParseUInt64(area + HDR_START, &series->start);
    Memory_ParseUInt64(area + HDR_END, &series->end);
    Memory_ParseUInt64(area + HDR_INTERVAL, &series->interval);
    series->type = area[HDR_TYPE];
    memset(series->unit, 0, sizeof series->unit);
    memcpy(series->unit, area + HDR_UNIT, TIMESERIES_UNIT_SIZE);
    series->crc = stored;
    return 0;
}

// Takes a header read from the series' file into the record, whose
// file.size is the file's size: TimeSeries_ParseHeader's codes.
static int TakeHeader(TimeSeries* series, const uint8_t* area) {
    // The header names the series it was written for; the record keeps the
    // identity it was opened with (the file name), as the UUID is not compared.
    uuid opened = series->uuid;
    int rc = TimeSeries_ParseHeader(series, area, TIMESERIES_HEADER_SIZE);
    series->uuid = opened;
    if (rc != 0) return rc;
    series->end = TimeSeries_GetEndTime(series);
    return 0;
}

int TimeSeries_ReadHeader(TimeSeries* series) {
    if (!TimeSeries_IsOpen(series)) return -1;
    uint8_t area[TIMESERIES_HEADER_SIZE];
    int n = TimeSeriesFile_Read(&series->file, 0, area, sizeof area);
    if (n < (int)sizeof area) {
        LOG_DBG("FileEEPROM_Read: %i", n);
        return -1;
    }
    return TakeHeader(series, area);
}

int TimeSeries_InitializeReadOnly(TimeSeries* series, const char* uuidText) {
    int rc = TimeSeries_InitializeAbsent(series, uuidText);
    if (rc != 0) return rc;
    FILE* file = nullptr;
    if (File_Open(&file, series->path, "rb") != 0) return File_Exist(series->path) ? -3 : 1;
    int64_t size = File_GetSize(file);
    uint8_t area[TIMESERIES_HEADER_SIZE] = {};
    int64_t n = size > 0 ? File_ReadAll(file, area, sizeof area) : 0;
    File_Close(file);
    if (size < 0) return -3;
    if (size == 0) return 1;
    if (n != (int64_t)sizeof area || size > (int64_t)UINT32_MAX) return -4;
    series->file.size = (uint64_t)size;
    rc = TakeHeader(series, area);
    if (rc != 0) {
        series->file.size = 0;
        return -4;
    }
    return 0;
}

int TimeSeries_Create(TimeSeries* series, uint64_t start, uint64_t interval, uint8_t type) {
    if (!TimeSeries_IsOpen(series) || interval == 0 || type >= COMVALUE_TYPE_COUNT) {
        LOG_DBG("TimeSeries_Create: refused (open %i, interval %llu, type %u)", TimeSeries_IsOpen(series) ? 1 : 0,
                (unsigned long long)interval, type);
        return -1;
    }
    ClearHeader(series);
    series->version = TIMESERIES_VERSION;
    if (start == 0) start = SystemTimeMS();
    series->start = start / interval * interval;
    series->end = series->start;
    series->interval = interval;
    series->type = type;
    // Every earlier block goes first, then the whole header in one write: a
    // crash in between leaves an empty file (opened as new), never a
    // half-made header that would be removed as damaged.
    int rc = TimeSeriesFile_Truncate(&series->file, 0);
    if (rc == 0) rc = TimeSeriesFile_Flush(&series->file);
    if (rc != 0) {
        LOG_DBG("FileEEPROM_Format: %i", rc);
        return -1;
    }
    rc = TimeSeries_WriteHeader(series);
    if (rc != 0) {
        LOG_DBG("TimeSeries_WriteHeader: %i", rc);
        return -1;
    }
    return 0;
}

int TimeSeries_SetUnit(TimeSeries* series, const char* text) {
    if (!series) return -1;
    memset(series->unit, 0, sizeof series->unit);
    if (text) memcpy(series->unit, text, strnlen(text, TIMESERIES_UNIT_SIZE));
    return TimeSeries_WriteHeader(series);
}

// ---- slots ----

int TimeSeries_Calculate(const TimeSeries* series, uint64_t t, TimeSeries_Slot* slot) {
    if (!series || !slot || series->interval == 0) return -2;
    if (t < series->start) return -1;
    const uint64_t k = (t - series->start) / series->interval;
    const uint64_t blockSize = TimeSeries_GetBlockSize(series->type);
    const uint64_t n = k / TIMESERIES_SLOTS_PER_BLOCK;
    // The block's last byte must have a 32-bit offset.
    const uint64_t limit = (UINT32_MAX - (TIMESERIES_HEADER_SIZE - 1) - blockSize) / blockSize;
    if (n > limit) return -3;
    slot->slotOffset = k * series->interval;
    slot->block = n;
    slot->index = (uint32_t)(k % TIMESERIES_SLOTS_PER_BLOCK);
    slot->blockOffset = (uint32_t)(TIMESERIES_HEADER_SIZE + n * blockSize);
    slot->valueOffset = slot->blockOffset + slot->index * TimeSeries_GetSlotWidth(series->type);
    slot->storedOffset = slot->blockOffset + TimeSeries_GetBitSize(series->type);
    slot->syncOffset = slot->storedOffset + 1;
    return 0;
}

// Gives a value read back from a slot the length its type implies.
static void SetReadLength(ComValue* value) {
    switch (value->type) {
    case COMVALUE_STRING: value->length = (uint8_t)(strnlen((const char*)value->content, COMVALUE_STRING_MAX) + 1); break;
    case COMVALUE_BUFFER: value->length = (uint8_t)ComValue_GetSlotSize(COMVALUE_BUFFER); break;
    case COMVALUE_BOOL: value->length = 1; break;
    default: value->length = (uint8_t)(ComValue_GetBitSize(value->type) / 8); break;
    }
}

// Bytes a slot's value occupies in the file: W, the shared byte for BOOL, none for NONE.
static uint32_t ValueBytes(uint8_t type) {
    return type == COMVALUE_BOOL ? 1 : TimeSeries_GetSlotWidth(type);
}

// The value that slot bytes (read from the file, TIMESERIES_VALUE_AREA of
// them) stand for: 0, or ComValue_ReadFromBuffer's failure (logged).
static int DecodeSlot(const TimeSeries* series, const uint8_t* area, uint32_t index, ComValue* out) {
    ComValue_Clear(out);
    out->type = series->type;
    if (series->type == COMVALUE_BOOL) {
        out->content[0] = area[0] >> index & 1;
    } else {
        int rc = ComValue_ReadFromBuffer(out, area, TIMESERIES_VALUE_AREA);
        if (rc < 0) {
            LOG_DBG("ComValue_ReadFromBuffer: %i", rc);
            return rc;
        }
    }
    SetReadLength(out);
    return 0;
}

// As TimeSeries_ReadValue, also handing out the block's stored bitmap.
static int ReadSlot(TimeSeries* series, const TimeSeries_Slot* slot, ComValue* value, uint8_t* storedBits) {
    uint8_t bitmaps[2] = {0, 0};
    *storedBits = 0;
    if (TimeSeriesFile_Read(&series->file, slot->storedOffset, bitmaps, 2) < 2) return 1;
    *storedBits = bitmaps[0];
    if (!(bitmaps[0] >> slot->index & 1)) return 2;
    uint8_t area[TIMESERIES_VALUE_AREA] = {};
    const uint32_t width = ValueBytes(series->type);
    if (width) {
        int n = TimeSeriesFile_Read(&series->file, slot->valueOffset, area, width);
        if (n < (int)width) {
            LOG_DBG("FileEEPROM_Read: %i", n);
            return -2;
        }
    }
    ComValue read;
    if (DecodeSlot(series, area, slot->index, &read) != 0) return -3;
    if (value) *value = read;
    return 0;
}

// The walk of TimeSeries_ReadSlots: `take`(i, block, index) is called for
// each slot i that the file marks stored, with its block's bytes; it returns
// whether the slot's value could be had. stored[] is cleared first.
template <class Take>
static int WalkSlots(TimeSeries* series, uint64_t from, uint32_t asked, uint8_t* stored, Take take) {
    if (asked == 0) return 0;
    memset(stored, 0, asked);
    uint32_t count = asked;
    const uint64_t interval = series->interval;
    uint32_t i = 0;
    uint64_t t = from;
    if (t < series->start) {
        const uint64_t gap = series->start - t;
        const uint64_t skip = gap / interval + (gap % interval != 0);
        uint64_t ahead = 0;
        if (skip >= count || __builtin_mul_overflow(skip, interval, &ahead) || __builtin_add_overflow(t, ahead, &t))
            return (int)asked;
        i = (uint32_t)skip;
    }
    const uint32_t blockSize = TimeSeries_GetBlockSize(series->type);
    const uint32_t bits = TimeSeries_GetBitSize(series->type);
    uint8_t run[2048];
    const uint32_t perRead = sizeof run / blockSize > 0 ? (uint32_t)(sizeof run / blockSize) : 1;
    // Slots whose time would pass 2^64 are none of the file's.
    const uint64_t steps = (UINT64_MAX - t) / interval; // slots after the one of t
    if (steps < (uint64_t)(count - i - 1)) count = i + (uint32_t)steps + 1;
    while (i < count) {
        TimeSeries_Slot slot;
        if (TimeSeries_Calculate(series, t, &slot) != 0) break;
        const uint64_t needed = ((uint64_t)slot.index + (count - i) + TIMESERIES_SLOTS_PER_BLOCK - 1) /
                                TIMESERIES_SLOTS_PER_BLOCK;
        const uint32_t blocks = needed < perRead ? (uint32_t)needed : perRead;
        int got = TimeSeriesFile_Read(&series->file, slot.blockOffset, run, blocks * blockSize);
        // A block cut short holds no stored slot, as a single read finds.
        const uint32_t whole = got > 0 ? (uint32_t)got / blockSize : 0;
        for (uint32_t b = 0; b < whole && i < count; b++) {
            const uint8_t* block = run + b * blockSize;
            const uint8_t storedBits = block[bits];
            for (uint32_t index = b == 0 ? slot.index : 0; index < TIMESERIES_SLOTS_PER_BLOCK && i < count;
                 index++, i++, t += interval) {
                if (storedBits >> index & 1) stored[i] = take(i, block, index) ? 1 : 0;
            }
        }
        if (whole < blocks) break;
    }
    return (int)asked;
}

int TimeSeries_ReadSlots(TimeSeries* series, uint64_t from, uint32_t asked, ComValue* values, uint8_t* stored) {
    if (!series || (asked && (!values || !stored)) || series->type >= COMVALUE_TYPE_COUNT) return -1;
    if (series->interval == 0) return -2;
    const uint32_t width = ValueBytes(series->type);
    const uint32_t step = TimeSeries_GetSlotWidth(series->type);
    return WalkSlots(series, from, asked, stored, [&](uint32_t i, const uint8_t* block, uint32_t index) {
        uint8_t area[TIMESERIES_VALUE_AREA] = {};
        if (width) memcpy(area, block + index * step, width);
        return DecodeSlot(series, area, index, &values[i]) == 0;
    });
}

namespace {

template <class T>
T BigEndian(const uint8_t* p) {
    T x = 0;
    for (size_t k = 0; k < sizeof(T); k++)
        x = (T)(x << 8 | p[k]);
    return x;
}

// The slot bytes of a number type as ComValue_ToFloat reads the value they
// decode to; false for a type that is no number (nor BOOL).
bool NumberOf(uint8_t type, const uint8_t* p, uint32_t index, float* out) {
    switch (type) {
    case COMVALUE_UI8: *out = (float)p[0]; return true;
    case COMVALUE_I8: *out = (float)(int8_t)p[0]; return true;
    case COMVALUE_UI16: *out = (float)BigEndian<uint16_t>(p); return true;
    case COMVALUE_I16: *out = (float)(int16_t)BigEndian<uint16_t>(p); return true;
    case COMVALUE_UI32: *out = (float)(double)BigEndian<uint32_t>(p); return true;
    case COMVALUE_I32: *out = (float)(double)(int32_t)BigEndian<uint32_t>(p); return true;
    case COMVALUE_UI64: *out = (float)(double)BigEndian<uint64_t>(p); return true;
    case COMVALUE_I64: *out = (float)(double)(int64_t)BigEndian<uint64_t>(p); return true;
    case COMVALUE_FLOAT: {
        const uint32_t bits = BigEndian<uint32_t>(p);
        memcpy(out, &bits, sizeof bits);
        return true;
    }
    case COMVALUE_DOUBLE: {
        const uint64_t bits = BigEndian<uint64_t>(p);
        double x;
        memcpy(&x, &bits, sizeof bits);
        *out = (float)x;
        return true;
    }
    case COMVALUE_BOOL: *out = (float)(p[0] >> index & 1); return true;
    default: return false;
    }
}

} // namespace

int TimeSeries_ReadNumbers(TimeSeries* series, uint64_t from, uint32_t asked, float* values, uint8_t* stored) {
    if (!series || (asked && (!values || !stored)) || series->type >= COMVALUE_TYPE_COUNT) return -1;
    if (series->interval == 0) return -2;
    const uint8_t type = series->type;
    const uint32_t step = TimeSeries_GetSlotWidth(type);
    if (type < COMVALUE_UI8 || type > COMVALUE_DOUBLE) { // the numbers and BOOL lie in between
        // Other types through their values: every one of them reads as 0.
        return WalkSlots(series, from, asked, stored, [&](uint32_t i, const uint8_t*, uint32_t) {
            values[i] = 0;
            return true;
        });
    }
    return WalkSlots(series, from, asked, stored, [&](uint32_t i, const uint8_t* block, uint32_t index) {
        return NumberOf(type, block + index * step, index, &values[i]);
    });
}

int TimeSeries_ReadValue(TimeSeries* series, const TimeSeries_Slot* slot, ComValue* value) {
    if (!series || !slot) return -2;
    uint8_t stored;
    return ReadSlot(series, slot, value, &stored);
}

// Writes the bytes and forces them to the device: 0, or -1 when either failed.
static int WriteFlushed(TimeSeriesFile* file, uint32_t offset, const void* data, uint32_t length) {
    int rc = TimeSeriesFile_Write(file, offset, data, length);
    if (rc != (int)length) return rc < 0 ? rc : -1;
    return TimeSeriesFile_Flush(file) == 0 ? 0 : -3;
}

int TimeSeries_WriteValue(TimeSeries* series, const TimeSeries_Slot* slot, const ComValue* value) {
    if (!TimeSeries_IsOpen(series) || !slot || !value) return -1;
    TimeSeriesFile* file = &series->file;
    const uint8_t bit = (uint8_t)(1u << slot->index);
    // Beyond the end of the file, or in a block cut short, both read as 0:
    // the reader sees no value there either.
    uint8_t bitmaps[2] = {0, 0};
    if (TimeSeriesFile_Read(file, slot->storedOffset, bitmaps, 2) < 2) bitmaps[0] = bitmaps[1] = 0;
    const bool stored = bitmaps[0] & bit;
    const bool isBool = series->type == COMVALUE_BOOL;
    const uint32_t width = ValueBytes(series->type);

    uint8_t encoded[TIMESERIES_VALUE_AREA] = {};
    if (!isBool) {
        int rc = ComValue_WriteToBuffer(value, encoded, sizeof encoded);
        if (rc < 0) {
            LOG_DBG("ComValue_WriteToBuffer: %i", rc);
            return -5;
        }
    }

    uint8_t old[TIMESERIES_VALUE_AREA] = {};
    if (isBool ? bitmaps[0] != 0 : stored) {
        if (width) TimeSeriesFile_Read(file, slot->valueOffset, old, width);
        ComValue previous, incoming = *value;
        if (DecodeSlot(series, old, slot->index, &previous) != 0) return -4;
        // The new value as the slot would hold it: a BUFFER keeps no length
        // and a slot only its first bytes.
        if (!isBool) DecodeSlot(series, encoded, slot->index, &incoming);
        if (stored && ComValue_Compare(&previous, &incoming) == 0) return 1;
    }
    // The other seven values of a BOOL block keep their bits.
    if (isBool) encoded[0] = value->content[0] == 1 ? (uint8_t)(old[0] | bit) : (uint8_t)(old[0] & ~bit);
    const uint8_t sync = (uint8_t)(bitmaps[1] & ~bit);
    bool syncOnFile = sync == bitmaps[1]; // the file's sync byte holds the cleared bit already
    const uint32_t blockEnd = slot->storedOffset + 2;
    if (file->size < blockEnd) {
        // The block is not whole in the file: the value goes with the rest of
        // it (bytes kept, zeros past the end, the bitmaps as read and the
        // sync bit cleared), so the whole block exists before a bit says stored.
        const uint32_t from = width ? slot->valueOffset : slot->storedOffset;
        uint8_t rest[TIMESERIES_VALUE_AREA * TIMESERIES_SLOTS_PER_BLOCK + 2];
        const uint32_t length = blockEnd - from;
        TimeSeriesFile_Read(file, from, rest, length);
        memcpy(rest, encoded, width);
        rest[slot->storedOffset - from] = bitmaps[0];
        rest[slot->syncOffset - from] = sync;
        int rc = WriteFlushed(file, from, rest, length);
        if (rc != 0) {
            LOG_DBG(width ? "FileEEPROM_Write: %i" : "FileEEPROM_Write (sync): %i", rc);
            return width ? -6 : -7;
        }
        syncOnFile = true;
    } else if (width) {
        int rc = WriteFlushed(file, slot->valueOffset, encoded, width);
        if (rc != 0) {
            LOG_DBG("FileEEPROM_Write: %i", rc);
            return -6;
        }
    }
    // Nothing ever sets a sync bit, so its byte is mostly written already;
    // the stored bit goes last, so a slot is marked only once its value is on the device.
    if (!syncOnFile || g_TimeSeries_AlwaysWriteSync) {
        int rc = WriteFlushed(file, slot->syncOffset, &sync, 1);
        if (rc != 0) {
            LOG_DBG("FileEEPROM_Write (sync): %i", rc);
            return -7;
        }
    }
    const uint8_t storedBits = (uint8_t)(bitmaps[0] | bit);
    int rc = WriteFlushed(file, slot->storedOffset, &storedBits, 1);
    if (rc != 0) {
        LOG_DBG("FileEEPROM_Write (stored): %i", rc);
        return -8;
    }
    return 0;
}

// A store that did not reach the file is logged once per series, until one does again.
static void NoteStore(TimeSeries* series, int rc) {
    if (rc >= -8 && rc <= -6) {
        if (!series->appendFailing)
            LOG_ERR("TimeSeries %s: a value did not reach the file (%s); not logged again until one does",
                    series->uuid.text, strerror(series->file.lastError));
        series->appendFailing = true;
    } else if (rc == 0 && series->appendFailing) {
        series->appendFailing = false;
        LOG_INF("TimeSeries %s: values reach the file again", series->uuid.text);
    }
}

// The value in the series' type (DOUBLE and FLOAT convert into each other): 0; -1 another type.
static int ConvertForSeries(const TimeSeries* series, const ComValue* value, ComValue* converted) {
    *converted = *value;
    if (value->type == series->type) return 0;
    if (value->type == COMVALUE_DOUBLE && series->type == COMVALUE_FLOAT) {
        ComValue_SetFloat(converted, 1, (float)ComValue_ToDouble(value));
        converted->length = 4;
    } else if (value->type == COMVALUE_FLOAT && series->type == COMVALUE_DOUBLE) {
        ComValue_SetDouble(converted, 1, (double)ComValue_ToFloat(value));
        converted->length = 8;
    } else {
        LOG_DBG("%s != %s", ComValue_Type_ToString(value->type), ComValue_Type_ToString(series->type));
        return -1;
    }
    return 0;
}

int TimeSeries_SetValue(TimeSeries* series, uint64_t* time, const ComValue* value, int overwrite) {
    if (!series || !value) return -1;
    ComValue converted;
    if (ConvertForSeries(series, value, &converted) != 0) return -1;
    if (series->type >= COMVALUE_TYPE_COUNT) return -2;
    uint64_t t = time && *time ? *time : SystemTimeMS();
    TimeSeries_Slot slot;
    int rc = TimeSeries_Calculate(series, t, &slot);
    if (rc != 0) {
        LOG_DBG("TimeSeries_Calculate: %i", rc);
        return rc == -1 ? -3 : rc == -2 ? -5 : -6;
    }
    const uint64_t slotTime = series->start + slot.slotOffset;
    if (!overwrite) {
        uint8_t bitmaps[2];
        if (TimeSeriesFile_Read(&series->file, slot.storedOffset, bitmaps, 2) == 2 && (bitmaps[0] >> slot.index & 1)) {
            if (time) *time = slotTime;
            return 2;
        }
    }
    rc = TimeSeries_WriteValue(series, &slot, &converted);
    NoteStore(series, rc);
    if (rc != 0 && rc != 1) {
        LOG_DBG("TimeSeries_WriteValue: %i", rc);
        return -4;
    }
    if (time) *time = slotTime;
    return rc;
}

namespace {

constexpr uint32_t kRunBytes = 2048; // bytes of consecutive blocks written at once (a block is at most 1026)

// The blocks of a batch being patched: one stretch of consecutive blocks as
// the file holds them, the new values and cleared sync bits put in; the
// stored bitmaps keep the file's bytes until the second step.
struct Run {
    uint64_t firstBlock = 0;
    uint32_t blocks = 0;
    uint32_t offset = 0; // file offset of the first block
    uint8_t bytes[kRunBytes];
    uint8_t file[kRunBytes]; // as read
};

// Writes the run's bytes unless the file holds them all already: 1 written,
// 0 nothing to write, -1 the write failed.
int WriteRun(TimeSeriesFile* file, Run* run, uint32_t blockSize) {
    const uint32_t length = run->blocks * blockSize;
    run->blocks = 0;
    if (length == 0) return 0;
    if ((uint64_t)run->offset + length <= file->size && memcmp(run->bytes, run->file, length) == 0) return 0;
    return TimeSeriesFile_Write(file, run->offset, run->bytes, length) == (int)length ? 1 : -1;
}

// The stored bitmap a block of the batch ends with.
struct Mark {
    uint32_t offset = 0; // file offset of the bitmap
    uint8_t bits = 0;    // slots of the batch in the block
};

} // namespace

int TimeSeries_SetValues(TimeSeries* series, const uint64_t* times, const ComValue* values, uint32_t count) {
    if (!series || (count && (!times || !values))) return -1;
    if (series->type >= COMVALUE_TYPE_COUNT) return -2;
    if (count == 0) return 0;
    TimeSeriesFile* file = &series->file;
    if (!TimeSeriesFile_IsOpen(file)) return -4;
    const bool isBool = series->type == COMVALUE_BOOL;
    const uint32_t blockSize = TimeSeries_GetBlockSize(series->type);
    const uint32_t bits = TimeSeries_GetBitSize(series->type);
    const uint32_t width = ValueBytes(series->type);
    const uint32_t step = TimeSeries_GetSlotWidth(series->type);
    const uint32_t maxBlocks = kRunBytes / blockSize;

    // Every slot is checked and encoded before anything is written.
    uint8_t encoded[TIMESERIES_BATCH_MAX][TIMESERIES_VALUE_AREA];
    TimeSeries_Slot slots[TIMESERIES_BATCH_MAX];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < TIMESERIES_BATCH_MAX ? count - done : TIMESERIES_BATCH_MAX;
        for (uint32_t k = 0; k < n; k++) {
            ComValue converted;
            if (ConvertForSeries(series, &values[done + k], &converted) != 0) return -1;
            if (!times[done + k]) return -3;
            int rc = TimeSeries_Calculate(series, times[done + k], &slots[k]);
            if (rc != 0) return rc == -1 ? -3 : rc == -2 ? -5 : -6;
            if (isBool) encoded[k][0] = converted.content[0] == 1 ? 1 : 0;
            else if (ComValue_WriteToBuffer(&converted, encoded[k], TIMESERIES_VALUE_AREA) < 0) return -5;
        }
        // Step one: the values and the cleared sync bits of every slot, in
        // stretches of whole blocks (a new block goes to the file whole),
        // forced to the device together.
        Run run;
        Mark marks[TIMESERIES_BATCH_MAX];
        uint32_t markCount = 0;
        bool failed = false, wrote = false, marking = false;
        for (uint32_t k = 0; k < n; k++) {
            const TimeSeries_Slot& slot = slots[k];
            if (run.blocks && !(slot.block >= run.firstBlock && slot.block < run.firstBlock + run.blocks) &&
                !(slot.block == run.firstBlock + run.blocks && run.blocks < maxBlocks)) {
                const int rc = WriteRun(file, &run, blockSize);
                failed = rc < 0;
                wrote = wrote || rc > 0;
            }
            if (failed) break;
            if (run.blocks == 0) {
                run.firstBlock = slot.block;
                run.offset = slot.blockOffset;
            }
            if (slot.block == run.firstBlock + run.blocks) {
                uint8_t* at = run.bytes + run.blocks * blockSize;
                TimeSeriesFile_Read(file, slot.blockOffset, at, blockSize); // zeros past the end
                memcpy(run.file + run.blocks * blockSize, at, blockSize);
                run.blocks++;
            }
            uint8_t* block = run.bytes + (slot.block - run.firstBlock) * blockSize;
            const uint8_t bit = (uint8_t)(1u << slot.index);
            if (isBool) block[0] = encoded[k][0] ? (uint8_t)(block[0] | bit) : (uint8_t)(block[0] & ~bit);
            else if (width) memcpy(block + slot.index * step, encoded[k], width);
            block[bits + 1] &= (uint8_t)~bit;
            marking = marking || !(block[bits] & bit);
            if (markCount == 0 || marks[markCount - 1].offset != slot.storedOffset)
                marks[markCount++] = {slot.storedOffset, 0};
            marks[markCount - 1].bits |= bit;
        }
        if (!failed) {
            const int rc = WriteRun(file, &run, blockSize);
            failed = rc < 0;
            wrote = wrote || rc > 0;
        }
        // Also bytes written before (by a batch whose flush failed) reach the
        // device before a bit marks them.
        if (!failed && (wrote || marking) && TimeSeriesFile_Flush(file) != 0) failed = true;
        if (failed) {
            NoteStore(series, -6);
            return -4;
        }
        // Step two: the stored bits, block after block in the batch's order,
        // each forced to the device before the next, so that a slot is marked
        // only once its value is there and no later block is marked before
        // an earlier one.
        for (uint32_t m = 0; m < markCount; m++) {
            uint8_t stored = 0;
            TimeSeriesFile_Read(file, marks[m].offset, &stored, 1);
            const uint8_t now = (uint8_t)(stored | marks[m].bits);
            if (now == stored) continue;
            if (TimeSeriesFile_Write(file, marks[m].offset, &now, 1) != 1 || TimeSeriesFile_Flush(file) != 0) {
                NoteStore(series, -8);
                return -4;
            }
        }
        NoteStore(series, 0);
        done += n;
    }
    return 0;
}

// Lets a read see growth made through another handle of the same file.
static void RefreshSize(TimeSeries* series) {
    TimeSeriesFile_RefreshSize(&series->file);
}

int TimeSeries_GetValue(TimeSeries* series, uint64_t* time, ComValue* value, int fallback) {
    if (!series || !time) return -2;
    if (series->type >= COMVALUE_TYPE_COUNT) return -1;
    if (series->interval == 0) return -5;
    uint64_t t = *time;
    if (fallback && t >= series->start) {
        // Slots past the end of the file hold nothing: the walk starts at the last one the file has.
        uint64_t end = TimeSeries_GetEndTime(series);
        if (t >= end) {
            RefreshSize(series);
            end = TimeSeries_GetEndTime(series);
        }
        if (t >= end) {
            if (end <= series->start) return -4;
            t = end - 1;
        }
    }
    while (t >= series->start) {
        TimeSeries_Slot slot;
        int rc = TimeSeries_Calculate(series, t, &slot);
        if (rc != 0) {
            LOG_DBG("TimeSeries_Calculate: %i", rc);
            return -2;
        }
        uint8_t storedBits = 0;
        rc = ReadSlot(series, &slot, value, &storedBits);
        if (rc == 0) {
            *time = series->start + slot.slotOffset;
            return 0;
        }
        if ((rc != 1 && rc != 2) || !fallback) return -3;
        // Back to the latest stored slot of this block before this one, or
        // to the last slot of the block before: the same answer as a walk
        // slot by slot, one read per block.
        uint64_t k = slot.slotOffset / series->interval;
        uint8_t earlier = rc == 2 ? (uint8_t)(storedBits & ((1u << slot.index) - 1)) : 0;
        uint64_t back;
        if (earlier) {
            int j = 7;
            while (!(earlier >> j & 1))
                --j;
            back = slot.slotOffset - (uint64_t)(slot.index - (uint32_t)j) * series->interval;
        } else if (rc == 2) {
            if (slot.block == 0) break;
            back = (k - slot.index - 1) * series->interval;
        } else {
            if (k == 0) break;
            back = slot.slotOffset - series->interval;
        }
        t = series->start + back;
    }
    return -4;
}

uint64_t TimeSeries_GetNextMonTime(TimeSeries* series, uint64_t monotonicNow) {
    return TimeSeries_GetNextMonTimeAt(series, monotonicNow, SystemTimeMS(), nullptr);
}

uint64_t TimeSeries_GetNextMonTimeAt(TimeSeries* series, uint64_t monotonicNow, uint64_t now, uint64_t* boundary) {
    if (boundary) *boundary = 0;
    if (!series || series->interval == 0) return monotonicNow + NO_INTERVAL_RETRY_MS;
    if (now < series->start) {
        uint64_t wait = series->start - now;
        if (boundary && wait <= series->interval) *boundary = series->start;
        return monotonicNow + (wait < series->interval ? wait : series->interval);
    }
    uint64_t next = series->start + ((now - series->start) / series->interval + 1) * series->interval;
    if (boundary) *boundary = next;
    return monotonicNow + (next - now);
}

// ---- whole series ----

int TimeSeries_Export(TimeSeries* source, uint64_t from, uint64_t to, uint64_t interval, TimeSeries* target) {
    if (!source || !target || source->interval == 0) return -1;
    uint64_t end = TimeSeries_GetEndTime(source);
    if (from < source->start) from = source->start;
    if (to > end) to = end;
    if (from >= to) return -1;
    uint64_t e = from / source->interval * source->interval;
    int rc = TimeSeries_Create(target, e, interval, source->type);
    if (rc != 0) {
        LOG_DBG("TimeSeries_Create: %i", rc);
        return -2;
    }
    TimeSeries_SetUnit(target, source->unit);
    ComValue value;
    for (uint64_t t = e; t < to; t += interval) {
        uint64_t at = t;
        rc = TimeSeries_GetValue(source, &at, &value, 1);
        if (rc == 0) {
            rc = TimeSeries_SetValue(target, &at, &value, 1);
            if (rc != 0 && rc != 1) LOG_DBG("TimeSeries_SetValue: %i", rc);
        } else {
            LOG_DBG("TimeSeries_GetValue: %i", rc);
        }
        if (t + interval < t) break;
    }
    return 0;
}

void TimeSeries_Sync(TimeSeries* series) {
    if (!series) {
        LOG_DBG("TimeSeries is NULL!");
        return;
    }
    LOG_DBG("TimeSeries Syncing to disk...");
    TimeSeriesFile_Flush(&series->file);
    LOG_DBG("Done.");
}

int TimeSeries_Delete(TimeSeries* series) {
    if (!series || !series->path[0]) return -1;
    if (File_Remove(series->path) != 0) return LOG_FAIL(-1, "TimeSeries Failed to remove file %s", series->path);
    LOG_DBG("TimeSeries Removed file %s", series->path);
    TimeSeriesMeta_Delete(series->uuid.text);
    return 0;
}

// ---- figures ----

// A bit count as the Print lines show it.
static void FormatBits(double bits, double* amount, const char** unit) {
    double bytes = bits / 8;
    if (bits < 8) *amount = bits, *unit = "bits";
    else if (bytes < 1024) *amount = bytes, *unit = "bytes";
    else if (bytes < 1048576) *amount = bytes / 1024, *unit = "kB";
    else if (bytes < 1073741824) *amount = bytes / 1048576, *unit = "MB";
    else *amount = bytes / 1073741824, *unit = "GB";
}

void TimeSeries_Print(TimeSeries* series) {
    if (!series) return;
    static const struct {
        const char* name;
        double ms;
    } kPeriods[] = {{"second", 1000},       {"minute", 60000},        {"hour", 3600000},      {"day", 86400000},
                    {"week", 604800000},    {"month", 2678400000.0},  {"year", 31536000000.0}};
    LOG_DBG("---------------TimeSeries_Header---------------");
    LOG_INF("version: %u", series->version);
    LOG_DBG("uuid: %s", series->uuid.text);
    char startText[32], endText[32];
    ms_time_to_string("%Y-%m-%d %H:%M:%S", series->start, 1, startText, sizeof startText);
    uint64_t end = TimeSeries_GetEndTime(series);
    ms_time_to_string("%Y-%m-%d %H:%M:%S", end, 1, endText, sizeof endText);
    LOG_DBG("startTime (UTC): %s.%lu (%lu)", startText, (unsigned long)(series->start % 1000),
            (unsigned long)series->start);
    LOG_DBG("endTime (UTC): %s (%lu)", endText, (unsigned long)end);
    LOG_DBG("interval: %lums", (unsigned long)series->interval);
    const uint32_t bits = TimeSeries_GetBitSize(series->type);
    if (series->type >= COMVALUE_TYPE_COUNT)
        LOG_ERR("type: UNKNOWN!");
    else
        LOG_DBG("type: %s (%u bits)", ComValue_Type_ToString(series->type), bits);
    LOG_DBG("unit: %s", series->unit);
    LOG_DBG("crc: %u", series->crc);
    LOG_DBG("--------------------Stats--------------------");
    double amount;
    const char* unit;
    FormatBits((double)series->file.size * 8, &amount, &unit);
    LOG_DBG("FileSize:   %2.2lf %s", amount, unit);
    if (series->interval) {
        for (const auto& period : kPeriods) {
            FormatBits(period.ms / (double)series->interval * (bits + 2), &amount, &unit);
            LOG_DBG("Accumulates %2.2lf %s/%s", amount, unit, period.name);
        }
    }
    LOG_DBG("---------------------------------------------");
}
