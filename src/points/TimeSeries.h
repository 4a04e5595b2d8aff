// TimeSeries: a log of one ComValue type at a fixed interval, kept in one
// binary file "TS/<uuid>.ts" (TimeSeriesFile). Time is cut into slots of
// `interval` ms counted from `start`; each slot holds at most one value.
//
// File layout (all integers big-endian):
//   header, 52 bytes: version (1, written as 2), uuid (16), start (8),
//     end (8), interval (8), type (1), unit (8, zero-padded), CRC-16/X-25
//     over offsets 1..49 (2). The version byte is outside the CRC.
//   then blocks of eight slots, block n at 52 + n x (B + 2), B the type's bit
//     size: eight values of B/8 bytes (BOOL: the eight values are bits of the
//     block's first byte; NONE: no value bytes), the stored bitmap byte, the
//     sync bitmap byte. Bit i belongs to slot i. A slot whose stored bit is 0
//     holds no value, whatever its bytes say.
// A value is written before its bitmaps and the stored bit last, each write
// flushed to the device, so a crash costs at most the slot being written. The
// sync bit is only ever cleared: its byte is written (and flushed) only when
// the file does not hold the cleared byte already; a value that starts a
// block goes to the file with the whole rest of its block, so a block is
// whole in the file before any of its bits says stored.
//
// Users open series through TimeSeriesRegistry, which shares one record per
// series; the record is used from one task at a time.
#pragma once
#include <cstdint>

#include "Libs/uuid.h"
#include "points/TimeSeriesFile.h"

struct Buffer;
struct ComValue;

constexpr char TIMESERIES_FOLDER[] = "TS";
constexpr char TIMESERIES_ENDING[] = ".ts";
constexpr uint8_t TIMESERIES_VERSION = 2;
constexpr uint32_t TIMESERIES_HEADER_SIZE = 52;
constexpr uint32_t TIMESERIES_UNIT_SIZE = 8;       // bytes of unit text in the header
constexpr uint32_t TIMESERIES_SLOTS_PER_BLOCK = 8;
constexpr uint32_t TIMESERIES_VALUE_AREA = 136;    // room for the widest slot (BUFFER 17, STRING 128)
constexpr uint32_t TIMESERIES_BATCH_MAX = 64;      // values of one flush sequence (TimeSeries_SetValues)
// Path "TS/<36 characters>.ts" and its terminator.
constexpr uint32_t TIMESERIES_PATH_SIZE = sizeof TIMESERIES_FOLDER + UUID_TEXT_LENGTH + sizeof TIMESERIES_ENDING;

struct TimeSeries {
    ::uuid uuid;                          // parsed from the text given at opening
    char path[TIMESERIES_PATH_SIZE] = {}; // "TS/<uuid>.ts"
    uint8_t version = 0;                  // 2 after TimeSeries_Create, else as read
    uint64_t start = 0;                   // epoch ms (UTC) of the first slot
    uint64_t end = 0;                     // just after the last slot the file holds (from its size)
    uint64_t interval = 0;                // slot length in ms; 0 until the series is created
    uint8_t type = 0;                     // ComValue type number of every value
    char unit[TIMESERIES_UNIT_SIZE + 1] = {}; // up to 8 bytes of text, terminated
    uint16_t crc = 0;                     // header CRC last written or read
    TimeSeriesFile file;                  // the open file; closed for a series without a file
    bool appendFailing = false;           // a store did not reach the file; logged once until one does
};

// Measurements only: write and flush the sync byte on every store, also when
// the file holds it cleared already (the three flushed writes of a store).
extern bool g_TimeSeries_AlwaysWriteSync;

// Where a time falls in a series (TimeSeries_Calculate).
struct TimeSeries_Slot {
    uint64_t slotOffset = 0;    // k x interval: the slot's time is start + slotOffset
    uint64_t block = 0;         // block number n
    uint32_t index = 0;         // slot index i in its block, 0..7
    uint32_t blockOffset = 0;   // file offset of the block
    uint32_t valueOffset = 0;   // file offset of the slot's value bytes
    uint32_t storedOffset = 0;  // file offset of the stored bitmap
    uint32_t syncOffset = 0;    // file offset of the sync bitmap
};

// ---- sizes ----
uint32_t TimeSeries_GetBitSize(uint32_t type);   // B: 0 for NONE and for a type above 17
uint32_t TimeSeries_GetBlockSize(uint32_t type); // B + 2 bytes
uint32_t TimeSeries_GetSlotWidth(uint32_t type); // W = B / 8 (0 for NONE and BOOL)

// ---- opening and closing ----
// Opens or creates "TS/<uuid>.ts": 0 opened with a valid header; 1 the file
// was new or empty (no header yet: TimeSeries_Create first); -1 the folder
// "TS" cannot be created; -2 out of memory; -3 the file cannot be opened;
// -4 the header was unreadable and the file was removed; -6 the text is not a
// UUID (36 characters). Every failure leaves the record closed.
int TimeSeries_Initialize(TimeSeries* series, const char* uuidText);
// A record from WAllocator, initialised: 0 or 1 with *out set; -1 out of
// memory; -2 TimeSeries_Initialize failed (the record is freed).
int TimeSeries_InitializePtr(const char* uuidText, TimeSeries** out);
// Names the series without touching any file: the record is closed, its
// interval 0, so every operation on it fails cleanly until TimeSeries_Open.
// 0; -6 the text is not a UUID. For a reader of a series that has no file.
int TimeSeries_InitializeAbsent(TimeSeries* series, const char* uuidText);
// Names the series and reads its header from the file opened read-only,
// then closes it again: nothing is created, changed or removed. The record
// stays closed (no value can be read through it) and holds the file's
// figures: start, interval, type, unit, and end from the file's size.
// 0 header read; 1 no file or an empty one; -3 the file cannot be opened or
// its size read; -4 the header is short or unreadable (the file is left as it
// is); -6 the text is not a UUID.
int TimeSeries_InitializeReadOnly(TimeSeries* series, const char* uuidText);
// Opens the file of a named record (TimeSeries_InitializeAbsent), creating it
// when missing: the results of TimeSeries_Initialize; 0 when open already.
int TimeSeries_Open(TimeSeries* series);
bool TimeSeries_IsOpen(const TimeSeries* series);
bool TimeSeries_FileExists(const TimeSeries* series);
// The open file's descriptor, -1 when closed.
int TimeSeries_GetDescriptor(const TimeSeries* series);
void TimeSeries_Dispose(TimeSeries* series);     // sync, close, clear
void TimeSeries_DisposePtr(TimeSeries** series); // and free the record, clear the pointer

// ---- header ----
// (Re)formats the series: start 0 means now; the start is floored to a
// multiple of the interval. 0; -1 the file cannot be formatted, or no file or
// an interval of 0 (nothing touched).
int TimeSeries_Create(TimeSeries* series, uint64_t start, uint64_t interval, uint8_t type);
// Keeps at most 8 bytes of the text and rewrites the header: as TimeSeries_WriteHeader.
int TimeSeries_SetUnit(TimeSeries* series, const char* text);
// 0; -1 the header cannot be built (no record, no file); -2 short write.
int TimeSeries_WriteHeader(TimeSeries* series);
// The header into area (end taken from the file size): 52; -1 room below 52 or no record.
int TimeSeries_WriteHeaderToMemory(TimeSeries* series, uint8_t* area, uint32_t room);
// Appends the 52 header bytes: 0; -1 on failure.
int TimeSeries_ExportHeaderToBuffer(TimeSeries* series, Buffer* buffer);
// 0; -1 fewer than 52 bytes (or no file); -2 version above 2; -3 CRC mismatch.
int TimeSeries_ReadHeader(TimeSeries* series);
// Parses a 52-byte header into the record's header fields (end as stored):
// the codes of TimeSeries_ReadHeader, -1 for an area shorter than 52.
int TimeSeries_ParseHeader(TimeSeries* series, const uint8_t* area, uint32_t length);

// ---- values ----
// Slot position of time t: 0; -1 t before start; -2 the series has no
// interval (not created); -3 the slot lies past the 4 GiB - 1 offset limit.
int TimeSeries_Calculate(const TimeSeries* series, uint64_t t, TimeSeries_Slot* slot);
// Stores a value into the slot of *time (absent or 0: now); on 0, 1 and 2 the
// time, when given, becomes the slot's time. 0 written; 1 the slot held an
// equal value (nothing written); 2 occupied and overwrite false (nothing
// written); -1 type mismatch (DOUBLE and FLOAT convert into each other);
// -2 series type above 17; -3 time before start; -4 the write failed;
// -5 the series has no interval (not created); -6 the slot would lie past
// 4 GiB - 1. Nothing is written on a failure before -4.
int TimeSeries_SetValue(TimeSeries* series, uint64_t* time, const ComValue* value, int overwrite);
// Stores values[i] into the slot of times[i] (each a time > 0), overwriting,
// for i < count, with one flush sequence for up to TIMESERIES_BATCH_MAX of
// them: first every value, each slot's sync bit cleared, in stretches of
// whole blocks, forced to the device once; then the stored bits, one block
// after the other in the order given, each forced before the next. A crash
// thus leaves no slot marked whose value is not on the device, and marks
// only a leading part of the slots given in time order (ascending times).
// 0 all stored (an equal value held counts); -1 a value of another type
// (DOUBLE and FLOAT convert), a missing argument; -2 series type above 17;
// -3 a time before the start (or 0); -4 a write or flush failed (a leading
// part of the slots may be stored); -5 the series has no interval, or a value
// does not encode; -6 a slot would lie past 4 GiB - 1. Nothing is written on
// a failure before -4 in the first TIMESERIES_BATCH_MAX values.
int TimeSeries_SetValues(TimeSeries* series, const uint64_t* times, const ComValue* values, uint32_t count);
// Looks up the slot of *time; with fallback the latest stored slot at or
// before it. 0 found (the time set to the slot's time, the value copied out
// when asked); -1 series type above 17; -2 slot arithmetic failed; -3 read
// error, or the slot is empty and fallback is off; -4 no stored value at or
// before the time; -5 the series has no interval (not created).
int TimeSeries_GetValue(TimeSeries* series, uint64_t* time, ComValue* value, int fallback);
// `count` consecutive slots from the one holding `from` (the slots of from,
// from + interval, ...), read a run of whole blocks at a time: stored[i] is 1
// and values[i] the value of each slot that holds one (as TimeSeries_GetValue
// without fallback reads it), else stored[i] is 0 (before the start, past
// the end of the file, past 2^64 ms, empty, unreadable). `count`; -1 a missing argument or
// a type above 17; -2 the series has no interval.
int TimeSeries_ReadSlots(TimeSeries* series, uint64_t from, uint32_t count, ComValue* values, uint8_t* stored);
// The same slots as numbers, straight from the file's bytes: values[i] is what
// ComValue_ToFloat gives for the value TimeSeries_ReadSlots reads there (0 for
// a type that is no number; BOOL 1 or 0). The results of TimeSeries_ReadSlots.
int TimeSeries_ReadNumbers(TimeSeries* series, uint64_t from, uint32_t count, float* values, uint8_t* stored);
// One slot: 0 read; 1 beyond the end of the file; 2 not stored; -2 short
// read; -3 the bytes do not decode.
int TimeSeries_ReadValue(TimeSeries* series, const TimeSeries_Slot* slot, ComValue* value);
// One slot, already converted to the series' type: 0 written; 1 equal value
// held (nothing written); -1 no file; -4 the old value does not decode; -5 the
// new one does not encode; -6 value write failed; -7 sync byte write failed;
// -8 stored byte write failed.
int TimeSeries_WriteValue(TimeSeries* series, const TimeSeries_Slot* slot, const ComValue* value);

// ---- figures ----
uint64_t TimeSeries_GetEndTime(TimeSeries* series); // start + whole blocks x 8 x interval
// The monotonic time at which the next slot begins, given the monotonic time
// now; a series without an interval answers one second from now.
uint64_t TimeSeries_GetNextMonTime(TimeSeries* series, uint64_t monotonicNow);
// The same for the wall-clock time `wallNow`, with the start of that slot in
// *boundary (when given; 0 where no boundary is due: no interval, or the wall
// clock more than an interval before the series start).
uint64_t TimeSeries_GetNextMonTimeAt(TimeSeries* series, uint64_t monotonicNow, uint64_t wallNow, uint64_t* boundary);
void TimeSeries_Print(TimeSeries* series);

// ---- whole series ----
// Resamples [from, to) of source into target (already open): 0; -1 empty
// range (or a source without an interval); -2 the target cannot be created.
int TimeSeries_Export(TimeSeries* source, uint64_t from, uint64_t to, uint64_t interval, TimeSeries* target);
void TimeSeries_Sync(TimeSeries* series); // flush the file to the device
// Removes the file and the metadata sidecar: 0; -1 the file cannot be
// removed. The record stays open; its owner releases it.
int TimeSeries_Delete(TimeSeries* series);
