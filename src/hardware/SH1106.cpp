// SH1106: the OLED controller's driver. The hardware master owns the record
// and steps it from its task; the acknowledgement handler runs inside the
// bridge's task; the display's update callback inside the OLED service's
// render tick. All on the scheduler's thread.
#include "hardware/SH1106.h"

#include <new>

#include "core/NLog.h"
#include "core/WAllocator.h"

static const char LOG_TAG[] = "SH1106";

int SH1106_Initialize(uint8_t address, int32_t geometry, SH1106_TransportReady ready,
                      SH1106_TransportWrite write, void* transport, SH1106** out) {
    if (!out) return -1;
    *out = nullptr;
    void* block = WAllocator_Alloc(sizeof(SH1106));
    if (!block) return -1;
    SH1106* driver = new (block) SH1106{};
    driver->address = (uint8_t)(address & 0xFE);
    driver->geometry = geometry;
    driver->ready = ready;
    driver->write = write;
    driver->transport = transport;
    *out = driver;
    return 0;
}

int32_t SH1106_SendCommand(SH1106* driver, uint8_t command) {
    if (!driver || !driver->write) return -1;
    const uint8_t frame[2] = {0x80, command};
    return driver->write(driver->transport, driver->address, frame, sizeof frame);
}

void SH1106_SendInitCommands(SH1106* driver) {
    static const uint8_t kCommon[] = {0xAE, 0xD5, 0xF0, 0xA8, 0x7F, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00};
    static const uint8_t kGeometry0[] = {0x12, 0x81, 0xCF};
    static const uint8_t kGeometryOther[] = {0x02, 0x81, 0x8F};
    static const uint8_t kTail[] = {0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x2E, 0xAF};
    for (uint8_t c : kCommon)
        SH1106_SendCommand(driver, c);
    SH1106_ResetOrientation(driver);
    SH1106_SendCommand(driver, 0xDA);
    for (uint8_t c : driver->geometry == 0 ? kGeometry0 : kGeometryOther)
        SH1106_SendCommand(driver, c);
    for (uint8_t c : kTail)
        SH1106_SendCommand(driver, c);
    driver->displayOn = true; // the tail ends with display on
}

void SH1106_ResetOrientation(SH1106* driver) {
    SH1106_SendCommand(driver, 0xA0);
    SH1106_SendCommand(driver, 0xC0);
}

void SH1106_FlipScreenVertically(SH1106* driver) {
    if (!driver) return;
    driver->flipped = true;
    SH1106_SendCommand(driver, 0xA1);
    SH1106_SendCommand(driver, 0xC8);
}

void SH1106_MirrorScreen(SH1106* driver) {
    SH1106_SendCommand(driver, 0xA0);
    SH1106_SendCommand(driver, 0xC8);
}

int32_t SH1106_DisplayOn(SH1106* driver) {
    int32_t result = SH1106_SendCommand(driver, 0xAF);
    if (result == 0) driver->displayOn = true;
    return result;
}

int32_t SH1106_DisplayOff(SH1106* driver) {
    int32_t result = SH1106_SendCommand(driver, 0xAE);
    if (result == 0) driver->displayOn = false;
    return result;
}

void SH1106_InvertDisplay(SH1106* driver) {
    SH1106_SendCommand(driver, 0xA7);
}
void SH1106_NormalDisplay(SH1106* driver) {
    SH1106_SendCommand(driver, 0xA6);
}

void SH1106_SetContrast(SH1106* driver, uint8_t contrast, uint8_t precharge, uint8_t comDetect) {
    const uint8_t commands[] = {0xD9, precharge, 0x81, contrast, 0xDB, comDetect, 0xA4, 0xA6, 0xAF};
    for (uint8_t c : commands)
        SH1106_SendCommand(driver, c);
}

void SH1106_SetBrightness(SH1106* driver, uint8_t brightness) {
    double scaled = brightness * 1.171;
    uint8_t contrast = (uint8_t)(int)(brightness >= 128 ? scaled - 43 : scaled);
    SH1106_SetContrast(driver, contrast, brightness ? 0xF1 : 0x00, (uint8_t)(brightness >> 3));
}

void SH1106_SetPresenceCallback(SH1106* driver, SH1106_PresenceCallback callback, void* data) {
    if (!driver) return;
    driver->presenceCallback = callback;
    driver->presenceData = data;
}

void SH1106_SetAckSource(SH1106* driver, SH1106_AckSource source) {
    if (!driver) return;
    driver->ackSource = source;
    if (source) source(driver->transport, driver->address, SH1106_OnBridgeAck, driver);
}

// One presence reading (1 present, 0 absent) into the debounce.
static void Reading(SH1106* driver, bool present) {
    if (present == driver->presence) {
        driver->debounceCount = 0;
        return;
    }
    if (++driver->debounceCount < SH1106_DEBOUNCE) return;
    driver->presence = present;
    driver->debounceCount = 0;
    if (driver->presenceCallback) driver->presenceCallback(driver, present, driver->presenceData);
}

void SH1106_OnBridgeAck(void* context, uint8_t address, uint8_t status) {
    SH1106* driver = (SH1106*)context;
    if (!driver || (address & 0xFE) != driver->address) return;
    driver->probePending = false;
    Reading(driver, status == 1);
}

void SH1106_ResetPresence(SH1106* driver) {
    if (!driver) return;
    driver->presence = false;
    driver->debounceCount = 0;
    driver->probePending = false;
}

int SH1106_Bringup(SH1106* driver) {
    if (!driver || driver->enabled) return 0;
    driver->enabled = true;
    driver->state = 2;
    driver->nextStepTime = 0;
    return 1;
}

void SH1106_Bringdown(SH1106* driver) {
    if (!driver || !driver->enabled) return;
    driver->enabled = false;
    driver->nextStepTime = 0;
}

static void Probe(SH1106* driver, uint64_t now) {
    if (!driver->probing || now < driver->nextProbeTime) return;
    driver->nextProbeTime = now + SH1106_PROBE_INTERVAL_MS;
    if (!driver->ackSource) {
        Reading(driver, SH1106_SendCommand(driver, 0xE3) == 0);
        return;
    }
    // A probe whose acknowledgement never came (lost on the line, or the
    // bridge busy) would stop probing for good: after one interval it counts
    // as absent and the next probe goes out.
    if (driver->probePending && now - driver->probeSentAt >= SH1106_PROBE_INTERVAL_MS) {
        driver->probePending = false;
        Reading(driver, false);
    }
    if (driver->probePending) return;
    if (SH1106_SendCommand(driver, 0xE3) == 0) {
        driver->probePending = true;
        driver->probeSentAt = now;
    }
}

void SH1106_Work(SH1106* driver, uint64_t now) {
    if (!driver) return;
    if (driver->nextStepTime && now < driver->nextStepTime) return;
    if (!driver->enabled && driver->state != 6 && driver->state != 7) driver->state = 6;
    switch (driver->state) {
    case 0:
        LOG_DBG("SH1106_State_Init");
        driver->nextStepTime = now + 1500;
        driver->state = 1;
        break;
    case 1:
        LOG_DBG("SH1106_State_Boot");
        driver->state = 2;
        break;
    case 2:
        if (driver->ready && driver->ready(driver->transport)) driver->state = 3;
        break;
    case 3:
        LOG_DBG("SH1106_State_Setup");
        SH1106_SendInitCommands(driver);
        if (driver->flipRequested) SH1106_FlipScreenVertically(driver);
        driver->nextStepTime = now + 100;
        driver->state = 4;
        break;
    case 4:
        LOG_DBG("SH1106_State_Clear");
        driver->nextStepTime = now + 1000;
        driver->state = 5;
        break;
    case 5:
        if (driver->flipRequested && !driver->flipped) SH1106_FlipScreenVertically(driver);
        Probe(driver, now);
        break;
    case 6:
        LOG_DBG("SH1106_State_Bringdown");
        SH1106_DisplayOff(driver);
        driver->state = 7;
        break;
    case 7:
        Probe(driver, now);
        break;
    default:
        driver->state = 6;
        break;
    }
}

int32_t SH1106_OnUpdate(const uint8_t* buffer, const uint8_t* tileFlags, void* driver) {
    return SH1106_Update((SH1106*)driver, tileFlags, buffer);
}

int32_t SH1106_Update(SH1106* driver, const uint8_t* tileFlags, const uint8_t* buffer) {
    if (!driver || !tileFlags || !buffer) return -1;
    if (!driver->ready || !driver->ready(driver->transport)) return 1;
    if (driver->state != 4 && driver->state != 5) return 2;
    uint8_t data[17];
    data[0] = 0x40;
    for (int page = 0; page < 8; ++page) {
        bool pageSent = false;
        for (int tile = 0; tile < 8; ++tile) {
            if (tileFlags[page * 8 + tile] != 1) continue;
            if (!pageSent) {
                SH1106_SendCommand(driver, (uint8_t)(0xB0 + page));
                pageSent = true;
            }
            // Column tile x 16 + 2: low nibble 2, high nibble the tile.
            SH1106_SendCommand(driver, 0x02);
            SH1106_SendCommand(driver, (uint8_t)(0x10 + tile));
            for (int i = 0; i < 16; ++i)
                data[1 + i] = buffer[page * 128 + tile * 16 + i];
            driver->write(driver->transport, driver->address, data, sizeof data);
        }
    }
    return 0;
}

void SH1106_Dispose(SH1106* driver) {
    if (!driver) return;
    LOG_DBG("SH1106_Dispose");
    driver->~SH1106();
    WAllocator_Free(driver);
}
