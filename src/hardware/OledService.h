// OledService: the front panel's user interface, the service "Oled". It keeps
// the pages and fonts that bundles register (through OledRegistration),
// answers the navigation's page queries and the renderer's font and point
// look-ups, routes knob and button input to the navigation or the PIN dial,
// and runs the render tick that draws the homepage, the current page or the
// PIN dial and uploads the display. The panel goes off after 30 s without
// input and on again with the next input (which is also applied).
//
// One instance, g_OledService: created by OrmuController_Start, disposed by
// OrmuController_Stop. Every input and render call is a no-op without it.
// The hardware master feeds input and calls OledService_RenderTick every
// 10 ms with its display. Single thread.
#pragma once
#include <cstdint>

#include "Libs/LinkedList.h"
#include "hardware/OledNav.h"
#include "hardware/OledPin.h"
#include "hardware/OledView.h"

struct Display;
struct Service;
typedef struct json_t json_t;

constexpr char OLEDSERVICE_UUID[] = "5e7c1a04-3f2b-49d6-bd11-7a0c8e2f4b93";
constexpr char OLEDSERVICE_NAME[] = "Oled";
constexpr char OLEDSERVICE_ICON[] = "3132438";
constexpr int OLEDSERVICE_ID_MAX = 36;
constexpr int OLEDSERVICE_FONT_NAME_MAX = 63;
constexpr uint64_t OLEDSERVICE_SCREEN_OFF_MS = 30000;
constexpr uint64_t OLEDSERVICE_PAGE_EVERY_MS = 200;
constexpr uint64_t OLEDSERVICE_PIN_EVERY_MS = 40;
constexpr int32_t OLEDSERVICE_DIAL_STEPS = 25600; // 100 values of 256 steps

struct OledServicePage {
    char bundleId[OLEDSERVICE_ID_MAX + 1] = {};
    char pageId[OLEDSERVICE_ID_MAX + 1] = {};
    json_t* page = nullptr;     // one reference held
    bool pinned = false;        // "pinnedToHome" and an "icon" member
    const char* name = nullptr; // "name" inside the page object, may be null
    bool hasIcon = false;
};

struct OledServiceFont {
    char bundleId[OLEDSERVICE_ID_MAX + 1] = {}; // the bundle that registered the name first
    char name[OLEDSERVICE_FONT_NAME_MAX + 1] = {};
    uint8_t* data = nullptr; // owned copy
    uint32_t length = 0;
    int32_t references = 0;
};

struct OledService {
    Service* service = nullptr; // the registry's record
    LinkedList pages;           // OledServicePage*, registration order
    LinkedList fonts;           // OledServiceFont*, registration order
    OledNav nav;
    OledPin pin;
    bool pinMode = false;
    int32_t dialPosition = 0; // 1/256 steps, 0..25599
    OledResolvers resolvers;
    uint64_t nextRender = 0;
    bool inputSeen = false;
    bool inputTimed = false; // the last input time is set (the first render tick sets it)
    uint64_t lastInput = 0;
    bool screenOff = false;
};

extern OledService* g_OledService;

// 0 created and registered; 1 exists already; -1 no memory; -2 the registry refused.
int OledService_Initialize();
int OledService_Start(void* context); // 0
int OledService_Stop(void* context);  // drops every page and font: 0; -1 without an instance
void OledService_Dispose();           // unregisters the service and the registration hooks, frees

// Registration (reached through OledRegistration's entry points):
// 0; -1 null argument; -2 no "id" text; -3 no memory.
int OledService_AddPage(const char* bundleId, json_t* page);
// 0; -1 null argument or length 0; -2/-3 no memory; -4 the bytes are not a usable font.
int OledService_AddFont(const char* bundleId, const char* name, const uint8_t* data, uint32_t length);
int OledService_RemoveBundle(const char* bundleId); // 0; -1 without an instance or id
// 0; -1 without an instance or when the bundle has no such page.
int OledService_UnregisterPage(const char* bundleId, const char* pageId);
// 0 one reference less (freed at 0); -1 without an instance or no font of the name.
int OledService_UnregisterFont(const char* bundleId, const char* name);

OledServicePage* OledService_FindPageById(const char* pageId);
OledServicePage* OledService_FindPage(const char* bundleId, const char* pageId);
OledServiceFont* OledService_FindFontByName(const char* name);

const uint8_t* OledService_FontResolver(const char* name, void* data); // the built-in font when unknown
bool OledService_PointResolver(const char* address, OledPointValue* out, void* data);

// Pinned pages sorted by name (letter case ignored, absent as empty), then
// page id: 0 and a new array (freed with OledService_FreeHomepageArray) of
// *count page objects; -1 no memory. An empty list gives null and 0.
int OledService_BuildHomepageArray(json_t*** out, int32_t* count);
void OledService_FreeHomepageArray(json_t** array);
bool OledService_StepDialAnim(OledService* service); // true when the dial moved

void OledService_OnRotary(int32_t delta);
void OledService_OnButtonDown(uint64_t now);
void OledService_OnButtonUp(uint64_t now);
void OledService_OnButton(int pressClass);
void OledService_RenderTick(Display* display, uint64_t now);
