// PanelSim: a stand-in for the front panel's bridge microcontroller and its
// SH1106 display, for the tests (in-process, time given by the caller) and
// for the panelsim tool (on a pseudo-terminal).
//
// Towards the controller it speaks the bridge's byte protocol: after a boot
// it sends 45 every 1500 ms until the controller sends anything; it parses
// write (FF len addr payload 1F), read (FE addr len), register-read
// (FD addr reg len) and keep-alive (1F) frames; it answers a write to the
// display's address with 47 while the display is present and 46 otherwise
// (other addresses 46); it answers reads with 44, L and L bytes, or late,
// too long, or not at all; it sends knob and button bytes on request.
// Behind it, the SH1106's command stream and data are decoded into a
// 132-column display RAM.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "PanelPng.h"

constexpr uint8_t PANELSIM_DISPLAY_ADDRESS = 0x78;
constexpr uint32_t PANELSIM_BOOT_REPEAT_MS = 1500;
constexpr int PANELSIM_RAM_COLUMNS = 132;
constexpr int PANELSIM_COLUMN_OFFSET = 2; // the panel shows RAM columns 2..129

enum class PanelSimReadMode : uint8_t {
    Normal,  // 44, L, L bytes
    Late,    // the same, held back for the late delay
    TooLong, // 44, L + 1, L + 1 bytes
    Silent,  // no answer
};

// A frame as the controller sent it.
struct PanelSimFrame {
    uint8_t kind = 0;             // 0xFF write, 0xFE read, 0xFD register read, 0x1F keep-alive
    uint8_t address = 0;          // as on the wire
    uint8_t reg = 0;              // register reads
    uint8_t length = 0;           // payload length (write) or asked length (reads)
    std::vector<uint8_t> payload; // write payload
    bool terminated = false;      // a write ended with its 1F
    uint64_t at = 0;              // when it was complete
};

struct PanelSim {
    // Link
    bool spoken = false;     // the controller sent a byte since the last boot
    uint64_t nextBoot = 0;   // when the next 45 goes out while not spoken (0: at once)
    std::deque<uint8_t> out; // bytes waiting to go to the controller
    bool present = true;     // the display acknowledges its address
    PanelSimReadMode readMode = PanelSimReadMode::Normal;
    uint32_t lateMs = 400;
    std::vector<uint8_t> readReply = {0x11, 0x22, 0x33, 0x44}; // reply bytes, repeated as needed
    // Replies held back in Late mode: due time and bytes.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> held;

    // Frame parser
    int parse =
        0; // 0 idle; write: 1 length, 2 address, 3 payload, 4 end; read: 5 addr, 6 len; regread: 7, 8, 9
    PanelSimFrame building;
    uint64_t now = 0;
    std::vector<PanelSimFrame> frames; // every complete frame, keep-alives included
    std::vector<uint8_t> received;     // every byte the controller sent
    uint32_t keepAlives = 0;

    // SH1106
    uint8_t ram[8][PANELSIM_RAM_COLUMNS] = {};
    int page = 0;
    int column = 0;
    int pendingArgument = 0; // a command that takes one more byte
    uint8_t lastCommand = 0;
    bool displayOn = false;
    std::vector<uint8_t> commands; // every command byte decoded, arguments included
    uint32_t dataFrames = 0;       // write frames carrying display data

    // Called after every write frame that carried display data.
    void (*onUpload)(PanelSim* sim, void* data) = nullptr;
    void* onUploadData = nullptr;
};

void PanelSim_Initialize(PanelSim* sim); // booted now: 45 goes out on the first work
// Takes bytes from the controller.
void PanelSim_Receive(PanelSim* sim, const uint8_t* bytes, size_t count, uint64_t now);
// Timed work: boot bytes, late replies.
void PanelSim_Work(PanelSim* sim, uint64_t now);
// Up to `capacity` bytes for the controller: the count taken.
size_t PanelSim_Take(PanelSim* sim, uint8_t* buffer, size_t capacity);
void PanelSim_Send(PanelSim* sim, uint8_t byte);   // any byte, e.g. knob 10/11/14/15, button 12/13
void PanelSim_Reboot(PanelSim* sim, uint64_t now); // the bridge restarts: RAM kept, 45 until spoken to
// Power lost and back: the bridge restarts and the display comes up blank,
// unconfigured and dark.
void PanelSim_PowerLoss(PanelSim* sim, uint64_t now);
// What the panel shows: 128 x 64, RAM columns 2..129.
PanelPicture PanelSim_Picture(const PanelSim* sim);
// The visible RAM as a page-major 1024-byte frame (to compare with a frame buffer).
void PanelSim_Frame(const PanelSim* sim, uint8_t frame[1024]);

// ---- on a pseudo-terminal ----
struct PanelSimPty {
    int master = -1;
    int slave = -1;   // kept open so the line keeps its settings between the controller's opens
    std::string path; // the controller opens this
};
// 0 and the pair (raw mode, non-blocking master); -1 failed.
int PanelSimPty_Open(PanelSimPty* pty);
// Moves bytes both ways and works the simulator: the count of bytes sent to the controller.
int PanelSimPty_Pump(PanelSimPty* pty, PanelSim* sim, uint64_t now);
void PanelSimPty_Close(PanelSimPty* pty);
