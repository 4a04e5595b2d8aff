// SH1106: driver of the front panel's OLED controller (128 x 64 pixels shown
// through a 132-column display RAM at column offset 2). Commands and display
// data go out as I2C write frames through a transport (the front-panel serial
// bridge); a small state machine brings the panel up and down; the bridge's
// acknowledgements tell whether the panel is there; the display's changed
// 16 x 8-pixel tiles are uploaded on request.
//
// Every command is one frame "80 cmd"; display data one frame "40" + 16 bytes.
// States: 0 init, 1 boot, 2 wait for transport, 3 setup, 4 clear, 5 run,
// 6 bringdown, 7 off. Updates are accepted in 4 and 5.
//
// Owner: the hardware master (creates it, installs presence callback and
// acknowledgement source, calls SH1106_Work on every pass). Single thread.
#pragma once
#include <cstdint>

constexpr uint32_t SH1106_PROBE_INTERVAL_MS = 1500; // also how long a probe may stay unanswered
constexpr int SH1106_DEBOUNCE = 4;                  // consecutive differing readings that change presence

struct SH1106;

typedef bool (*SH1106_TransportReady)(void* transport);
// 0 when the frame was taken, -1 when refused.
typedef int32_t (*SH1106_TransportWrite)(void* transport, uint8_t address, const uint8_t* bytes,
                                         uint32_t count);
typedef void (*SH1106_PresenceCallback)(SH1106* driver, bool present, void* data);
// The acknowledgement handler as the transport calls it: (context, address, status 1 acked / 0 not).
typedef void (*SH1106_AckHandler)(void* context, uint8_t address, uint8_t status);
// Registers the handler with the transport for the address.
typedef int (*SH1106_AckSource)(void* transport, uint8_t address, SH1106_AckHandler handler, void* context);

struct SH1106 {
    SH1106_TransportReady ready = nullptr;
    SH1106_TransportWrite write = nullptr;
    void* transport = nullptr; // the bridge
    uint8_t address = 0x78;    // 8-bit form
    int32_t geometry = 0;      // 0: 128 x 64; others: the alternative COM pins and contrast
    int32_t state = 0;
    uint64_t nextStepTime = 0; // 0: none
    bool flipRequested = false;
    bool flipped = false;
    bool displayOn = true; // follows display-on and display-off commands that were taken, the set-up's too
    bool enabled = false;  // brought up
    bool probing = false;
    uint64_t nextProbeTime = 0;
    uint64_t probeSentAt = 0;
    bool presence = false; // debounced
    int32_t debounceCount = 0;
    SH1106_PresenceCallback presenceCallback = nullptr;
    void* presenceData = nullptr;
    bool probePending = false;
    SH1106_AckSource ackSource = nullptr;
};

// 0 and the record in *out; -1 allocation failed.
int SH1106_Initialize(uint8_t address, int32_t geometry, SH1106_TransportReady ready,
                      SH1106_TransportWrite write, void* transport, SH1106** out);
int32_t SH1106_SendCommand(SH1106* driver, uint8_t command); // the transport's result
void SH1106_SendInitCommands(SH1106* driver);
void SH1106_ResetOrientation(SH1106* driver);
void SH1106_FlipScreenVertically(SH1106* driver);
void SH1106_MirrorScreen(SH1106* driver);
int32_t SH1106_DisplayOn(SH1106* driver);  // the transport's result; display on when taken
int32_t SH1106_DisplayOff(SH1106* driver); // the transport's result; display off when taken
void SH1106_InvertDisplay(SH1106* driver);
void SH1106_NormalDisplay(SH1106* driver);
void SH1106_SetContrast(SH1106* driver, uint8_t contrast, uint8_t precharge, uint8_t comDetect);
void SH1106_SetBrightness(SH1106* driver, uint8_t brightness);
void SH1106_SetPresenceCallback(SH1106* driver, SH1106_PresenceCallback callback, void* data);
// Stores the source and registers SH1106_OnBridgeAck with it at once.
void SH1106_SetAckSource(SH1106* driver, SH1106_AckSource source);
void SH1106_OnBridgeAck(void* driver, uint8_t address, uint8_t status);
void SH1106_ResetPresence(SH1106* driver);
int SH1106_Bringup(SH1106* driver); // 1 brought up (set-up follows); 0 already enabled
void SH1106_Bringdown(SH1106* driver);
void SH1106_Work(SH1106* driver, uint64_t now);
// The display's update callback (data = the driver).
int32_t SH1106_OnUpdate(const uint8_t* buffer, const uint8_t* tileFlags, void* driver);
// 0 uploaded; 1 transport not ready; 2 not set up (state neither 4 nor 5); -1 no driver.
int32_t SH1106_Update(SH1106* driver, const uint8_t* tileFlags, const uint8_t* buffer);
void SH1106_Dispose(SH1106* driver);
