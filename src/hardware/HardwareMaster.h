// HardwareMaster: the companion of the I/O controller in master mode. It owns
// the cloud session "Hardware" (answers "Discover"), the hourly clock rule
// between NTP, the board's real-time clock ("INT/RTC") and the system clock,
// and the front panel: the panel's serial port, the serial bridge, the SH1106
// driver and the display. Its priority task runs the board link, the
// controller, the display driver and, every 10 ms, the OLED service's render
// tick; bridge events become knob steps (-4, -1, +1, +4) and button down/up.
//
// "Discover" (a read, answered to clear messages too): a body whose first
// byte is 1 gets 01, the controller's device ComID (16 bytes), its "name" and
// "area" settings (NUL-terminated); any other first byte is consumed unanswered.
//
// Clock rule, after each hourly NTP attempt: an RTC value that reads is
// "Remote time"; the system clock takes it when they differ by more than
// 4000 ms (an RTC before 2020 has lost its time and sets nothing). After a
// successful attempt the NTP time is written to the RTC (under ownership,
// released at once) when the RTC was unreadable or more than 4000 ms off.
//
// Made by the hardware service after the controller; disposed before the
// service's port and memory go. Single thread.
#pragma once
#include "hardware/Serial.h"

#include <cstdint>

struct Display;
struct Hardware;
struct I2C_Serial;
struct NTPClient;
struct SH1106;
struct StateMachineTask;
struct wComSession;
struct ComMessage;

constexpr char HARDWAREMASTER_SESSION_UUID[] = "420e25aa-b2ae-4ea8-9db0-5487dc11fb35";
constexpr char HARDWAREMASTER_FUNCTION[] = "STRING(Hardware)";
constexpr char HARDWAREMASTER_CHANNEL[] = "UI8(1)";
constexpr char HARDWAREMASTER_RTC_NAME[] = "INT/RTC";
constexpr uint64_t HARDWAREMASTER_CLOCK_EVERY_MS = 3600000;
constexpr uint64_t HARDWAREMASTER_RENDER_EVERY_MS = 10;
constexpr uint64_t HARDWAREMASTER_CLOCK_LIMIT_MS = 4000; // differences above this are set
constexpr uint64_t HARDWAREMASTER_RTC_VALID_FROM_MS = 1577836800000ULL; // 2020-01-01
// A board clock reading counts, aged by the monotonic time since it arrived,
// only while younger than this (the board reports it every few seconds).
constexpr uint64_t HARDWAREMASTER_RTC_FRESH_MS = 120000;
constexpr uint8_t HARDWAREMASTER_PANEL_ADDRESS = 120;
constexpr uint8_t HARDWAREMASTER_DISCOVER = 1;

struct HardwareMaster {
    Hardware* controller = nullptr;   // not owned
    wComSession* session = nullptr;   // "STRING(Hardware)" "UI8(1)" on the cloud network's device
    StateMachineTask* task = nullptr; // priority task
    uint64_t nextRender = 0;          // monotonic ms
    Serial port;                      // the panel's bridge
    I2C_Serial* bridge = nullptr;
    Display* display = nullptr;
    SH1106* driver = nullptr;
    uint8_t scheduled = 0;            // the hourly entry exists
};

// 0; -1 the session cannot be created (with a cloud network); -2 the task
// cannot be created. Without a cloud network it runs without the session.
int HardwareMaster_Initialize(HardwareMaster* master, Hardware* controller);
int HardwareMaster_InitializePtr(Hardware* controller, HardwareMaster** out); // 0; -1 memory; -2 init (freed)
void HardwareMaster_Dispose(HardwareMaster* master); // everything Initialize made; the record stays
void HardwareMaster_DisposePtr(HardwareMaster** master);

// The session's message hook: 1 "Discover" handled; 0 otherwise.
int HardwareMaster_MessageReceived(void* master, ComMessage* message, uint64_t now);
void HardwareMaster_Work(StateMachineTask* task, uint64_t now);
int HardwareMaster_SchedulerTask(void* master, uint64_t mono, uint64_t wall, uint64_t due);
int HardwareMaster_NTP_Callback(NTPClient* client, uint64_t now, int error, void* master, uint64_t ntpMs);
void HardwareMaster_OnDisplayPresence(SH1106* driver, bool present, void* master);
void I2C_Serial_Callback(I2C_Serial* bridge, int event, int value, void* master);
// A knob or button byte of the panel's bridge to the OLED service at `now`
// (monotonic ms): turns by 1 and 4 steps either way, presses and releases.
void HardwareMaster_PanelInput(int value, uint64_t now);
int I2C_Serial_RegisterDeviceVoid(void* bridge, uint8_t address, void (*handler)(void*, uint8_t, uint8_t),
                                  void* context);
