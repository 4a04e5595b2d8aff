// OledNav: where the front-panel user is. A stack of page ids above the
// homepage, the focused element and scroll offset of the current page, the
// selected cell of the homepage, and the hold state of the button. Pages are
// known only through the port of queries the owner (the OLED service) gives.
//
// Knob: moves the homepage selection, the focus, or (on a page without
// focusable elements) the scroll by 8 pixels a step; never wraps. Button: a
// press selects; held 600 ms it goes back one level, held 2000 ms home.
// Every operation does nothing for a null record. Single thread.
#pragma once
#include <cstdint>

constexpr int OLEDNAV_DEPTH = 16;
constexpr int OLEDNAV_ID_MAX = 36; // characters kept of a page id
constexpr int OLEDNAV_VIEW_HEIGHT = 64;
constexpr uint64_t OLEDNAV_BACK_MS = 600;
constexpr uint64_t OLEDNAV_HOME_MS = 2000;

struct OledRect {
    int32_t x = 0, y = 0, w = 0, h = 0; // page coordinates (y before scrolling)
};

// The owner's answers about its pages; any entry may be absent.
struct OledNavPort {
    void* data = nullptr;
    bool (*pageExists)(void* data, const char* pageId) = nullptr;
    int32_t (*focusableCount)(void* data, const char* pageId) = nullptr;
    int32_t (*contentHeight)(void* data, const char* pageId) = nullptr;
    bool (*elementBounds)(void* data, const char* pageId, int32_t focus, OledRect* out) = nullptr;
    const char* (*focusedLink)(void* data, const char* pageId, int32_t focus) = nullptr;
    int32_t (*homepageCount)(void* data) = nullptr;
    const char* (*homepagePageIdAt)(void* data, int32_t index) = nullptr;
};

struct OledNav {
    char stack[OLEDNAV_DEPTH][OLEDNAV_ID_MAX + 1] = {}; // entry 0 the bottom
    int32_t depth = 0;                                  // 0: the homepage
    int32_t focus = -1;                                 // focusable index, -1 none
    int32_t scroll = 0;                                 // pixels from the top
    int32_t homeIndex = 0;
    uint64_t buttonDownTime = 0; // when the press began
    bool held = false;           // a press is in progress (a clock may read 0)
    int32_t holdPhase = 0;       // 0 nothing fired, 1 back fired, 2 home fired
    bool dirty = true;
    OledNavPort port;
};

enum : int { OLEDNAV_SELECT = 0, OLEDNAV_BACK = 1, OLEDNAV_HOME = 2 };

void OledNav_Initialize(OledNav* nav, const OledNavPort* port);
const char* OledNav_CurrentPageId(const OledNav* nav);                  // null on the homepage
int32_t OledNav_FirstFocusable(const OledNav* nav, const char* pageId); // 0 or -1
void OledNav_RestoreViewForCurrent(OledNav* nav);
void OledNav_ScrollToReveal(OledNav* nav, const char* pageId, const OledRect* rect);
void OledNav_Push(OledNav* nav, const char* pageId);
void OledNav_Pop(OledNav* nav);
void OledNav_PopToHome(OledNav* nav);
void OledNav_ReconcileAfterRemoval(OledNav* nav, const char* removedId);
int OledNav_ClassifyPress(uint64_t durationMs); // OLEDNAV_SELECT, _BACK or _HOME
void OledNav_OnButtonDown(OledNav* nav, uint64_t now);
void OledNav_OnButtonTick(OledNav* nav, uint64_t now);
void OledNav_OnButtonUp(OledNav* nav, uint64_t now);
void OledNav_OnButton(OledNav* nav, int pressClass);
void OledNav_OnRotary(OledNav* nav, int32_t delta);
