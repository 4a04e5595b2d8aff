// Peripheral: one channel of the I/O board (a digital or analog input or
// output, an internal signal, the front panel's colour LEDs, the board's
// clock). The I/O controller (Hardware) creates one record per channel of the
// board's catalogue, keeps it in its peripheral list and works it from its own
// step. A record keeps its settings in the board file system as "/PIO/%u.pio"
// (the channel index), keeps them in step with the board through the
// "Peripheral" message (the newer save time wins), holds the channel's value
// and the value the board last reported, mirrors itself as a point of the
// controller's "IO" device, and lets one caller at a time take ownership of
// its writes (a logic IO block, the clock synchronisation). The kind-specific
// settings are the kind record of PeripheralKinds, owned by the record.
//
// Settings record ("/PIO/%u.pio" and the body of "Peripheral" messages after
// the u16 index; big-endian, texts NUL-terminated):
//   u8 version (3 written; 2 and 3 read), u64 save time, u8 type, u8 id,
//   u8 direction, u8 flags & 3, name (at most 32 characters) and NUL,
//   u32 log interval (version 3 only; version 2 reads 0), then the kind record.
// The header is at most 50 bytes; a file is read up to its first 114 bytes.
//
// Records an owner holds when the catalogue shrinks. A record is never freed
// while an owner holds it: when the board's catalogue shrinks below its index,
// or the controller is disposed, the controller takes it off its list and
// detaches it (controller and virtual point dropped, callbacks of its board
// messages removed); its kind state stays valid. Every call on a detached
// record answers PERIPHERAL_NOT_FOUND (ownership release excepted) and touches
// nothing; the owner then releases it, which frees it, forgets its pointer and
// looks the channel up again (Hardware_SearchPeripheral, ...ByName), which
// finds the channel when a later catalogue or a new controller has it. An
// owner must not use the record, nor the kind state it was given, after its
// release. Unowned records are freed at once.
//
// Single-threaded: the controller's step, the logic blocks and the message
// callbacks all run on the scheduler thread.
#pragma once
#include "core/ComValue.h"
#include "hardware/PeripheralKinds.h"

#include <cstdint>
#include <iterator>

struct Hardware;
struct VirtualPoint;
struct ComMessage;
struct Buffer;

constexpr uint32_t PERIPHERAL_NAME_MAX = 32;        // characters of a name
constexpr uint8_t PERIPHERAL_RECORD_VERSION = 3;    // written
constexpr uint32_t PERIPHERAL_HEADER_MAX = 50;      // largest header
constexpr uint32_t PERIPHERAL_FILE_READ_MAX = 114;  // bytes of a file read
constexpr uint8_t PERIPHERAL_FLAG_CONFIGURED = 0x01;
constexpr uint8_t PERIPHERAL_FLAG_ENABLED = 0x02;
constexpr uint8_t PERIPHERAL_FLAGS_MASK = 0x03;     // no other bit is stored or sent
constexpr uint64_t PERIPHERAL_SYNC_TIMEOUT_MS = 1000;
constexpr uint64_t PERIPHERAL_REPLY_TIMEOUT_MS = 1000; // a reply waits this long for its confirmation
constexpr uint64_t PERIPHERAL_REFUSED_RETRY_MS = 60000; // a peer record refused: asked again after this long
constexpr uint64_t PERIPHERAL_LOAD_RETRY_MS = 5000;    // a settings file that did not read: read again after
constexpr uint8_t PERIPHERAL_LOAD_TRIES = 5;           // reads of it before it counts as unreadable
constexpr uint8_t PERIPHERAL_CLOCK_SENDS = 4;          // a time written to the clock: sent once, then up to 3 more
constexpr uint64_t PERIPHERAL_CLOCK_SETTLE_MS = 1000;  // a clock report this long after a send tells its fate
constexpr uint64_t PERIPHERAL_CLOCK_TAKEN_MS = 4000;   // a report this close to the written time: taken
constexpr char PERIPHERAL_CLOCK_NAME[] = "INT/RTC";
constexpr char PERIPHERAL_METHOD[] = "Peripheral";
constexpr int PERIPHERAL_NOT_FOUND = -10; // the record was detached (see above)

// Synchronisation states.
enum Peripheral_SyncState : int32_t {
    PERIPHERAL_SYNC_SEND = 0,    // the settings must be sent to the peer
    PERIPHERAL_SYNC_WAITING = 1, // sent, reply awaited
    PERIPHERAL_SYNC_DONE = 2,    // in step
};

enum Peripheral_Direction : uint8_t {
    PERIPHERAL_DIRECTION_MWSW = 0,
    PERIPHERAL_DIRECTION_MRSW = 1, // master reads, slave writes: an input
    PERIPHERAL_DIRECTION_MWSR = 2, // master writes, slave reads: an output
    PERIPHERAL_DIRECTION_COUNT = 3,
};

constexpr const char* Peripheral_Type_Names[] = {
    "None",          "Data",           "DigitalInput", "DigitalOutput", "DigitalInternal", "AnalogInput",
    "AnalogOutput",  "AnalogInternal", "Serial",       "RGB",           "RTC",
};
static_assert(std::size(Peripheral_Type_Names) == PERIPHERAL_TYPE_COUNT);
// The ComValue type of each peripheral type's value.
constexpr uint32_t Peripheral_ComValueType[] = {0, 13, 9, 9, 9, 10, 10, 10, 13, 13, 4};
static_assert(std::size(Peripheral_ComValueType) == PERIPHERAL_TYPE_COUNT);
// The largest kind record of each type, bytes.
constexpr uint32_t Peripheral_Function_FileSize[] = {0, 0, 34, 34, 0, 64, 31, 0, 0, 1, 3};
static_assert(std::size(Peripheral_Function_FileSize) == PERIPHERAL_TYPE_COUNT);
constexpr const char* Peripheral_Direction_Names[] = {"MWSW", "MRSW", "MWSR"};
static_assert(std::size(Peripheral_Direction_Names) == PERIPHERAL_DIRECTION_COUNT);

// The header of a settings record as read (never read into the record itself).
struct Peripheral_Header {
    uint8_t version = 0;
    uint64_t saveTime = 0;
    uint8_t type = 0;
    uint8_t id = 0;
    uint8_t direction = 0;
    uint8_t flags = 0;                       // & 3
    char name[PERIPHERAL_NAME_MAX + 1] = {}; // cut to 32
    uint32_t logInterval = 0;
};

struct Peripheral {
    Hardware* controller = nullptr;    // owning controller; null once detached
    uint16_t index = 0;                // channel number in the board's catalogue
    int32_t syncState = 0;             // Peripheral_SyncState
    ComValue value;                    // output: for the board; input: the raw board value
    ComValue remote;                   // what the board last reported
    uint64_t nextSend = 0;             // monotonic ms the value goes to the board again; 0 next chance
    uint64_t saveTime = 0;             // wall-clock ms of the last settings change
    uint8_t type = 0;                  // Peripheral_Type
    uint8_t id = 0;                    // channel number within its type
    uint8_t direction = 0;             // Peripheral_Direction
    uint8_t flags = 0;                 // bit 0 configured, bit 1 enabled
    char name[PERIPHERAL_NAME_MAX + 1] = {};
    uint32_t logInterval = 0;          // handed to the virtual point
    void* kind = nullptr;              // kind record (PeripheralKinds), owned
    void* owner = nullptr;             // holder of write ownership; null none
    VirtualPoint* point = nullptr;     // on the controller's "IO" device
    uint8_t clock = 0;                 // the name is "INT/RTC"
    uint8_t remoteReceived = 0;        // set by the first board value, never cleared
    uint8_t detached = 0;              // unlisted while owned: freed at the owner's release
    uint8_t noPointLogged = 0;         // "has no virtual point" said since the last point
    const void* ownerLogged = nullptr; // the owner "is owned" was last said for (once per owner, not per pass)
    uint64_t remoteAt = 0;             // monotonic ms the board's last value arrived
    uint64_t syncAfter = 0;            // monotonic ms before which no sync starts (a refused record)
    // The settings file did not read for a reason that may pass (the memory
    // failed a read, the file could not be opened though it exists): it is
    // kept and read again at loadAt; meanwhile the record neither syncs nor saves.
    uint8_t loadTries = 0;             // failed reads so far; 0 loaded
    uint64_t loadAt = 0;               // monotonic ms of the next read
    // A time written to the board's clock: clockTime (epoch ms) at clockAt
    // (monotonic ms); clockSends sends left; clockSentAt its last send, 0
    // when it is due.
    uint64_t clockTime = 0, clockAt = 0, clockSentAt = 0;
    uint8_t clockSends = 0;
};

// ---- life ----
// -1 out of memory; -2 set-up failed (logged "Hardware: PIO Init: %i", freed);
// else Peripheral_Initialize's 0 or 1 and the record in *out.
int Peripheral_InitializePtr(Hardware* controller, uint16_t index, Peripheral** out);
// Loads "/PIO/<index>.pio" (a missing or malformed file is replaced by the
// cleared record: 1, or -3 when that cannot be written; a file whose read
// failed is kept and read again from the work step: 2, see loadTries), brings
// the virtual point in line and registers the record with the controller.
// 0 loaded.
int Peripheral_Initialize(Peripheral* record, Hardware* controller, uint16_t index);
// Destroys the virtual point, removes the callbacks of its board messages and
// frees the kind state.
void Peripheral_Dispose(Peripheral* record);
void Peripheral_DisposePtr(Peripheral** record); // also frees it and nulls the pointer
// The controller lets go of an owned record (see the opening comment).
void Peripheral_Detach(Peripheral* record);

// ---- file ----
// 0; -1 open failed; -2 read error or short read; -3 header unreadable;
// -4 type above 10; PERIPHERAL_NOT_FOUND detached.
int Peripheral_Load(Peripheral* record);
// 0; -1 open or write failed, or the file is still to be read again (it is
// kept); -2 record not buildable; PERIPHERAL_NOT_FOUND detached. The save
// time is the caller's to set.
int Peripheral_Save(Peripheral* record);
// Parses a header at the read cursor: 0; -1 no version, -2 version not 2 or 3,
// -3 save time, -4 type, -5 id, -6 direction, -7 flags, -8 name without its
// NUL, -9 log interval missing (version 3). The cursor ends at the kind record.
int Peripheral_ReadBuffer(Peripheral* record, Buffer* buffer, Peripheral_Header* header);
// Appends the version-3 record: 0; -1 the kind record failed; -2 the header did not fit.
int Peripheral_BuildBuffer(Peripheral* record, Buffer* buffer);

// ---- settings ----
// Makes the kind state fit the new type and reads the kind record from the
// buffer when one is given: 0; -1 init failed; -2 read failed; -3 type above
// 10. The type field itself is the caller's.
int Peripheral_SetupType(Peripheral* record, uint8_t type, Buffer* buffer);
// Fresh settings of a type: 0; -1 init failed; -2 save failed; -3 type above
// 10; PERIPHERAL_NOT_FOUND detached. Save time now, saved.
int Peripheral_Setup(Peripheral* record, uint8_t id, uint8_t type, uint8_t direction, const char* name);
// The settings go to the peer again: an own request in flight no longer
// counts (its answer is dropped), state 0.
void Peripheral_MarkUnsynced(Peripheral* record);
// The tail of every local settings change: save time now, saved, sent to the
// board on the record's next turn. Peripheral_Save's result.
int Peripheral_SettingsChanged(Peripheral* record);

// ---- values ----
// 1 equal (nothing changes); 0 taken, sent to the board at the next chance;
// PERIPHERAL_NOT_FOUND detached.
// The board's clock ("INT/RTC") is no output: a time written to it (UI64
// epoch ms) goes to the board once, aged to the moment it goes, and again
// only while the board's reports show it was not taken (see below).
int Peripheral_SetValue(Peripheral* record, const ComValue* value);
// -1 the remote value is of another type (nothing cleared); 0 copied to out
// (when given), cleared when clear is 1; PERIPHERAL_NOT_FOUND detached.
int Peripheral_GetValue(Peripheral* record, uint32_t valueType, ComValue* out, int clear);
// A board value that differs from the remote value: stored; inputs (outputs
// on a slave) also take it as their value. 0.
// It arrived now (remoteAt, from the monotonic clock). For the board's clock
// it also settles a written time sent at least PERIPHERAL_CLOCK_SETTLE_MS
// before: taken when the report is within PERIPHERAL_CLOCK_TAKEN_MS of it,
// else it goes again while sends are left.
int Peripheral_SetRemote(Peripheral* record, const ComValue* value);
// The board's clock: 1 and the written time aged to now in *out when it is to
// go to the board now (counted as sent), else 0. Other records: 0.
int Peripheral_ClockToSend(Peripheral* record, uint64_t now, ComValue* out);

// ---- ownership ----
// 1 the owner holds it already (also a null owner while none does); -1
// another owner holds it; 0 taken, the kind state in *kind (when given);
// PERIPHERAL_NOT_FOUND detached (nothing taken).
int Peripheral_TakeOwnership(Peripheral* record, void** kind, void* owner);
// -1 not the owner; 0 released, *kind null (when given). A detached record is
// freed by its owner's release.
int Peripheral_ReleaseOwnership(Peripheral* record, void** kind, void* owner);

// ---- virtual point, board sync, work ----
// Master only, with the controller's "IO" device: a disabled record has no
// point; a changed name or unit recreates it. 0, or the point layer's code.
int Peripheral_SyncVirtualPoint(Peripheral* record);
// A "Peripheral" request of the peer (the index already read): the newer
// record wins, answered with a code (0 taken, 1 equal, 2 own newer and
// follows, -1 not saved, -2 unreadable record). 0.
int Peripheral_MessageReceived(Peripheral* record, ComMessage* message);
// Event callback of the record's own "Peripheral" request: 1 the response was handled.
int Peripheral_Sync_Callback(void* record, uint32_t event, ComMessage* request, void* response, void* data);
// One step: 1 while its sync is in flight or was just started; 2 the kind's
// work failed; 0 otherwise.
int Peripheral_Work(Peripheral* record, uint64_t now, bool maySync);

// ---- names ----
uint8_t Peripheral_Type_FromName(const char* name);      // 0 for null or unknown
uint8_t Peripheral_Direction_FromName(const char* name); // 0 for null or unknown
const char* Peripheral_Type_Name(uint32_t type);         // "None" above 10
const char* Peripheral_Direction_Name(uint32_t direction); // "MWSW" above 2
