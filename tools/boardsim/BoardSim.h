// BoardSim: a stand-in for the I/O board's microcontroller on the board link,
// for the tests (in-process, time given by the caller) and for the boardsim
// tool (on a pseudo-terminal). It speaks with the system's own codecs: link
// frames (wComFrame), the network header (wComNetwork_WriteHeader /
// _ReadHeader) and the peripheral kind records (PeripheralKinds); the device
// and settings records it builds byte by byte from their layout.
//
// Towards the controller it plays the board as slave:
//   link       heartbeat after 1000 ms without sending; every data frame parsed.
//   transport  answers Requests with a Response (same id, addressed back to
//              the asker); confirms the Responses to its own Requests (unless
//              told not to) and resends those up to three times; sends values
//              as UnAck;
//              ignores "CF"; sends "UTC" only when asked.
//   "Device"   unreadable record -2; catalogue sizes differ 3 and its record;
//              an older own record takes the controller's (0, or -1 when
//              saving is set to fail); equal 1; own newer 2 and its record.
//   "Peripheral" unreadable record -2; own older takes it (0 or -1); equal
//              1; own newer 2 and its record. Unknown channels are not answered.
//   values     u16 index and a ComValue both ways: inputs are sent when set
//              and every report period; what the controller sends is kept
//              per channel as its output; a clock channel reports its running
//              time and takes a time sent to it.
//   "EraseEEPROM" restores the records it was loaded with, stamped now.
//   "Firmware", own "Device" and "Peripheral" requests, any other message: on request.
//   bootloader (when enabled) "Heartbeat" messages with the function "SLV-BTL"
//              (mode 2, the running firmware, every `firmwareBeatMs`; mode 1,
//              the bootloader, every `bootBeatMs`); "Erase" enters the
//              bootloader, erases the flash and answers "Erased"; "Program"
//              (f32 progress, u8 length, the line: u32 address, data) writes
//              the line into the flash and answers "Programmed" echoing the
//              progress (a resend of a line already stored is not stored
//              again); "Verify" (u32 start, u32 length, u16 CRC) answers
//              "Verified" only when BoardSim_ImageCrc of that flash range
//              matches; "Reboot" boots the flash (mode 2, the version in the
//              image's first four bytes) only after a matching Verify since
//              the last erase, else comes back in the bootloader. In the
//              bootloader the board answers no "Device" or "Peripheral"
//              request and takes no value. A reset while programming comes
//              back in the bootloader. Switches: silent, answer twice, a wrong
//              model name in the heartbeats, reset after N stored lines.
// Seeded faults: bytes dropped or corrupted (both ways), frames delayed, the
// board reset half-way through a frame, silence (nothing either way), answers
// sent twice; pacing at 115200 baud (11520 bytes/s each way).
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/ComValue.h"
#include "wcom/wComFrame.h"

typedef struct json_t json_t;
struct ComMessage;

constexpr uint64_t BOARDSIM_HEARTBEAT_MS = 1000;
constexpr uint64_t BOARDSIM_REQUEST_RESEND_MS = 1000;
constexpr int BOARDSIM_REQUEST_TRIES = 4;
constexpr double BOARDSIM_LINE_BYTES_PER_MS = 11.52; // 115200 baud, 10 bits a byte
constexpr int BOARDSIM_NO_CODE = 127;                 // no forced answer code

struct BoardSimChannel {
    uint64_t saveTime = 0;
    uint8_t type = 0, id = 0, direction = 0, flags = 0;
    std::string name;
    uint32_t logInterval = 0;
    std::vector<uint8_t> kind;  // binary kind record
    uint8_t recordVersion = 3;  // the record version it writes (2: no log interval)
    ComValue input;             // reported to the controller
    bool hasInput = false;
    ComValue output;            // what the controller last sent
    uint32_t outputs = 0;       // value messages received for it
    // A running real-time clock (BoardSim_SetClock): its reports carry its
    // time now (UI64 epoch ms); a UI64 value sent to it sets it, but for the
    // next `clockRefuses` ones.
    bool clock = false;
    uint32_t clockRefuses = 0;
    uint64_t clockTime = 0, clockAt = 0; // its time at board time clockAt
    uint32_t clockSets = 0;              // values it took
};

struct BoardSimDevice {
    uint64_t saveTime = 0;
    uint32_t fwTarget = 0;
    std::string fwRelease = "stable";
};

constexpr uint32_t BOARDSIM_FLASH_SIZE = 256 * 1024;
constexpr char BOARDSIM_BOOTLOADER_FUNCTION[] = "SLV-BTL";

// The board's own check of a flash range ("Verify"): CRC-16/X-25 (crc16 from
// 0xFFFF) over the bytes. The firmware file builder of the tests uses it too.
uint16_t BoardSim_ImageCrc(const uint8_t* bytes, size_t length);

// A boot of the flash image.
struct BoardSimBoot {
    uint64_t at = 0;
    uint32_t version = 0;
    uint32_t start = 0, length = 0; // the verified range that booted
    uint16_t crc = 0;               // BoardSim_ImageCrc of it
};

struct BoardSimBootloader {
    bool enabled = false;
    uint8_t mode = 2; // 1 bootloader, 2 firmware running
    uint8_t modelId = 1;
    std::string modelName = "BoardSim";
    uint8_t hwVersion = 1;
    bool beta = false;
    uint32_t fwVersion = 1; // of the image running (mode 2)
    uint32_t firmwareBeatMs = 10000;
    uint32_t bootBeatMs = 1000;
    uint64_t nextBeat = 0;
    std::vector<uint8_t> flash = std::vector<uint8_t>(BOARDSIM_FLASH_SIZE, 0xFF);
    std::vector<uint8_t> written; // 1 per flash byte a line wrote since the erase
    bool verified = false;        // a matching Verify since the last erase
    uint32_t verifiedStart = 0, verifiedLength = 0;
    bool programming = false;     // an erase happened and no boot since
    // Switches
    bool silent = false;
    bool answerTwice = false;
    std::string wrongModel; // reported in place of the model name when set
    int resetAfterLines = -1; // reset once after storing this many lines (then off)
    // Counters
    uint32_t heartbeats = 0, erases = 0, programs = 0, linesStored = 0, resends = 0, verifies = 0,
             verifyMatches = 0, reboots = 0;
    std::vector<BoardSimBoot> boots;
};

struct BoardSimFaults {
    uint32_t seed = 1;
    double drop = 0;         // per byte, both ways
    double corrupt = 0;      // per byte, both ways: one bit flipped
    double delay = 0;        // per frame sent: held back delayMs
    uint32_t delayMs = 300;
    double reset = 0;        // per frame sent: the board resets half-way through it
    double silence = 0;      // per frame sent: nothing either way for silenceMs
    uint32_t silenceMs = 6500;
    double duplicate = 0;    // per answer: sent twice
};

// A message as it went over the link (before faults).
struct BoardSimMessage {
    bool fromBoard = false;
    uint8_t type = 0;
    std::string method;   // "" none
    std::string function; // "" none
    std::string channel;  // text form, "" none
    ComValue id;
    std::vector<uint8_t> payload; // after the network header
    uint32_t frameBytes = 0;      // the whole frame on the line
    uint64_t at = 0;
};

struct BoardSimRequest {
    ComValue id;
    std::string method;
    int index = -1;             // the channel of a "Peripheral" request
    std::vector<uint8_t> frame; // the whole frame, for resends
    uint64_t next = 0;
    int tries = 0;
};

struct BoardSim {
    BoardSimDevice device, loadedDevice;
    std::vector<BoardSimChannel> channels, loadedChannels;
    ComValue boardId; // UUID of the board's party

    // Behaviour
    bool answerDevice = true;
    bool answerPeripheral = true;
    int ignorePeripheral = -1;                  // this channel's requests are never answered
    int forceDeviceCode = BOARDSIM_NO_CODE;     // answer this code (2 and 3 with the record)
    int forcePeripheralCode = BOARDSIM_NO_CODE;
    bool failSave = false;                      // adopting answers -1 and keeps the own record
    bool confirmAnswers = true;                 // the Responses to its own Requests are confirmed
    bool pace = false;                          // 115200 baud both ways
    uint32_t reportPeriodMs = 10000;            // inputs sent again; 0 never
    BoardSimFaults faults;
    BoardSimBootloader boot;
    std::mt19937 rng{1};

    // Link
    wComFrame_Reader parser;
    uint8_t frame[wComFrame_MAX_SIZE] = {};
    std::deque<uint8_t> out;                                   // bytes for the controller
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> held; // delayed frames
    uint64_t lastSent = 0;
    uint64_t nextReport = 0;
    uint64_t silentUntil = 0;
    double lineOut = 0, lineIn = 0; // pacing: ms at which the line is free
    uint16_t nextId = 1;
    std::vector<BoardSimRequest> pending; // own requests awaiting their answer
    uint64_t now = 0;

    // Counters
    uint32_t framesIn = 0, crcErrors = 0, heartbeatsIn = 0, heartbeatsOut = 0, keepAlives = 0;
    uint32_t resets = 0, silences = 0, erases = 0, deviceRequests = 0, peripheralRequests = 0, valuesIn = 0, valuesOut = 0;
    uint32_t bytesIn = 0, bytesOut = 0;
    std::vector<BoardSimMessage> log; // every message both ways, the oldest dropped past logLimit (0: none kept)
    size_t logLimit = 20000;
};

// An empty board (no channels, release "stable"), its party id random.
void BoardSim_Initialize(BoardSim* sim);
// Device record and channels from a JSON document:
//   {"device": {"saveTime", "fwTarget", "fwRelease"},
//    "peripherals": [{"type": "DigitalInput", "id", "direction": "MRSW",
//      "name", "enabled", "configured" (or "flags"), "logInterval", "saveTime",
//      "settings" (the kind's JSON) or "kind" (hex bytes), "version", "value"}],
//    "bootloader": {"mode", "version", "modelId", "modelName", "hwVersion", "beta"}}
// (the bootloader side is on only with its member).
// Missing save times are `saveTime`. 0, or -1 with a reason in *error.
int BoardSim_Load(BoardSim* sim, json_t* config, uint64_t saveTime, std::string* error);
int BoardSim_LoadFile(BoardSim* sim, const char* path, uint64_t saveTime, std::string* error);
// The kind record of a channel of `type` from its settings (the kind's JSON
// form; null: the kind's defaults) into *kind: 0; -1 the settings are not
// usable (*kind untouched). A type without a kind record leaves *kind alone.
int BoardSim_KindFromSettings(uint8_t type, json_t* settings, std::vector<uint8_t>* kind);
// One more channel: its index.
int BoardSim_AddChannel(BoardSim* sim, const BoardSimChannel& channel);
// The current records as loaded (the erase goes back to them).
void BoardSim_Keep(BoardSim* sim);

// ---- bytes ----
void BoardSim_Receive(BoardSim* sim, const uint8_t* bytes, size_t count, uint64_t now);
void BoardSim_Work(BoardSim* sim, uint64_t now); // heartbeats, reports, delayed frames, resends
// Up to `capacity` bytes for the controller (paced when set): the count taken.
size_t BoardSim_Take(BoardSim* sim, uint8_t* buffer, size_t capacity, uint64_t now);
// How many bytes from the controller the line carries by now (paced), and their use.
size_t BoardSim_InBudget(BoardSim* sim, size_t wanted, uint64_t now);

// ---- the board's own doing ----
int BoardSim_SetInput(BoardSim* sim, uint16_t index, const ComValue* value); // 0; -1 no channel
// The channel becomes a running clock showing `epochMs` now, and reports it: 0; -1 no channel.
int BoardSim_SetClock(BoardSim* sim, uint16_t index, uint64_t epochMs);
uint64_t BoardSim_ClockNow(const BoardSim* sim, uint16_t index); // the clock's time now; 0 none
void BoardSim_SendDevice(BoardSim* sim);
int BoardSim_SendPeripheral(BoardSim* sim, uint16_t index); // 0; -1 no channel
void BoardSim_SendFirmware(BoardSim* sim, uint8_t version, uint8_t mode, uint8_t modelId, const char* modelName,
                           uint8_t hwVersion, bool beta, uint32_t fwVersion);
void BoardSim_SendUTC(BoardSim* sim, uint64_t epochMs);
// Any message: type, function text ("" none), method text ("" none), payload.
void BoardSim_Send(BoardSim* sim, uint8_t type, const char* function, const char* method,
                   const std::vector<uint8_t>& payload);
void BoardSim_Reset(BoardSim* sim);            // reboot: link state, held frames and own requests lost
// The bootloader side on, running firmware `version` (mode 2) or in the bootloader (mode 1).
void BoardSim_EnableBootloader(BoardSim* sim, uint8_t mode, uint32_t version);
void BoardSim_SendHeartbeat(BoardSim* sim);
bool BoardSim_InBootloader(const BoardSim* sim);
void BoardSim_Erase(BoardSim* sim, uint64_t wallMs); // the loaded records, stamped wallMs

// ---- records ----
std::vector<uint8_t> BoardSim_DeviceRecord(const BoardSim* sim);        // 32 bytes
std::vector<uint8_t> BoardSim_ChannelRecord(const BoardSim* sim, uint16_t index); // header and kind

// ---- commands (the tool's lines; also for tests) ----
// set I VALUE | outputs | inputs | dump | records | reset | erase | sync device |
// sync peripheral I | firmware VERSION | utc | fault NAME VALUE | pace on|off |
// silence MS | bootloader on|off|silent|twice|model NAME|resetafter N|status |
// help. The reply text goes to *reply; false for an unknown command.
bool BoardSim_Command(BoardSim* sim, const std::string& line, std::string* reply);
std::string BoardSim_DumpMessages(const BoardSim* sim, size_t from = 0);

// ---- on a pseudo-terminal ----
struct BoardSimPty {
    int master = -1;
    int slave = -1;   // kept open: the line keeps its settings across the controller's reopen
    std::string path; // the controller opens this
};
int BoardSimPty_Open(BoardSimPty* pty); // 0 (raw, non-blocking master); -1 failed
// Moves bytes both ways (paced when set) and works the board: bytes written to the controller.
int BoardSimPty_Pump(BoardSimPty* pty, BoardSim* sim, uint64_t now);
void BoardSimPty_Close(BoardSimPty* pty);
// The same over any non-blocking descriptor of a line (a terminal another program made).
int BoardSim_PumpFd(int fd, BoardSim* sim, uint64_t now);
