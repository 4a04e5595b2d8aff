// HardwareService: the registered service "Hardware" that owns the I/O board
// side: the board link's serial port ("hardware/board_port") and wCom link,
// the board memory "hardware.dat" (a 32 KiB file-backed EEPROM) with its
// block memory and file system, the I/O controller g_Hardware in master mode
// (with the firmware updater plugged into its hooks) and the hardware master.
//
// Start builds all of it in that order over the one record; Stop disposes
// the controller, the master, the port and the EEPROM file, and clears the
// link, memory and file system records too, so every Start begins clean. The
// "IO" model's reset only sets a request; the next work step erases the
// controller's configuration (two requests before it: one erase).
//
// One instance, g_HardwareService: made by OrmuController_Start (the
// controller's Stop leaves it up), disposed at the controller's end.
#pragma once
#include "Libs/FileEEPROM.h"
#include "hardware/HWFS.h"
#include "hardware/HardwareMaster.h"
#include "hardware/HardwareMemory.h"
#include "hardware/Serial.h"
#include "wcom/wComLink.h"

#include <cstdint>

struct Service;

constexpr char HARDWARESERVICE_UUID[] = "0efaeefa-135f-487b-aea1-4067078e4d5f";
constexpr char HARDWARESERVICE_NAME[] = "Hardware";
constexpr char HARDWARESERVICE_ICON[] = "5807222";
constexpr char HARDWARESERVICE_MEMORY_FILE[] = "hardware.dat";
constexpr uint32_t HARDWARESERVICE_MEMORY_SIZE = 0x8000;

struct HardwareService {
    Service* service = nullptr;
    Serial port;
    wComLink link;
    FileEEPROM eeprom;
    HardwareMaster master;
    HardwareMemory memory;
    HWFS fs;
    bool resetRequested = false;
    bool up = false; // Start ran and Stop has not
};

extern HardwareService* g_HardwareService;

// 0 registered; 1 exists already; -1 no memory; -2 the registry refused (logged).
int HardwareService_Initialize();
int HardwareService_Start(void* context);         // 0; -1 no record
int HardwareService_Stop(void* context);          // 0; -1 no record
void HardwareService_Work(void* context, uint64_t now);
int HardwareService_RequestEEPROMReset();         // 0; -1 no record
void HardwareService_Dispose();                   // unregisters (stopping it), frees, clears the hooks
