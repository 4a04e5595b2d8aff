// OledNav: the front panel's page navigation. The OLED service owns the one
// record, feeds it input with the monotonic time and ticks it while the
// button is held; the page renderer draws from its state.
#include "hardware/OledNav.h"

#include <cstdio>
#include <cstring>

static int32_t Clamp(int64_t value, int64_t low, int64_t high) {
    return (int32_t)(value < low ? low : value > high ? high : value);
}

static int32_t ContentHeight(const OledNav* nav, const char* pageId) {
    return nav->port.contentHeight ? nav->port.contentHeight(nav->port.data, pageId) : OLEDNAV_VIEW_HEIGHT;
}

static int32_t MaxScroll(const OledNav* nav, const char* pageId) {
    int32_t height = ContentHeight(nav, pageId);
    return (height > OLEDNAV_VIEW_HEIGHT ? height : OLEDNAV_VIEW_HEIGHT) - OLEDNAV_VIEW_HEIGHT;
}

static int32_t FocusableCount(const OledNav* nav, const char* pageId) {
    return nav->port.focusableCount ? nav->port.focusableCount(nav->port.data, pageId) : 0;
}

void OledNav_Initialize(OledNav* nav, const OledNavPort* port) {
    if (!nav) return;
    *nav = OledNav{};
    if (port) nav->port = *port;
}

const char* OledNav_CurrentPageId(const OledNav* nav) {
    if (!nav || nav->depth <= 0) return nullptr;
    return nav->stack[nav->depth - 1];
}

int32_t OledNav_FirstFocusable(const OledNav* nav, const char* pageId) {
    if (!nav) return -1;
    return FocusableCount(nav, pageId) > 0 ? 0 : -1;
}

void OledNav_RestoreViewForCurrent(OledNav* nav) {
    if (!nav) return;
    nav->scroll = 0;
    const char* current = OledNav_CurrentPageId(nav);
    nav->focus = current ? OledNav_FirstFocusable(nav, current) : -1;
}

void OledNav_ScrollToReveal(OledNav* nav, const char* pageId, const OledRect* rect) {
    if (!nav || !rect) return;
    int64_t s = nav->scroll;
    if (s > rect->y)
        s = rect->y;
    else if ((int64_t)rect->y + rect->h > s + OLEDNAV_VIEW_HEIGHT)
        s = (int64_t)rect->y + rect->h - OLEDNAV_VIEW_HEIGHT;
    nav->scroll = Clamp(s, 0, MaxScroll(nav, pageId));
}

void OledNav_Push(OledNav* nav, const char* pageId) {
    if (!nav || !pageId || nav->depth >= OLEDNAV_DEPTH) return;
    if (nav->port.pageExists && !nav->port.pageExists(nav->port.data, pageId)) return;
    snprintf(nav->stack[nav->depth], sizeof nav->stack[0], "%.*s", OLEDNAV_ID_MAX, pageId);
    ++nav->depth;
    nav->focus = OledNav_FirstFocusable(nav, nav->stack[nav->depth - 1]);
    nav->scroll = 0;
    nav->dirty = true;
}

void OledNav_Pop(OledNav* nav) {
    if (!nav) return;
    if (nav->depth > 0) --nav->depth;
    OledNav_RestoreViewForCurrent(nav);
    nav->dirty = true;
}

void OledNav_PopToHome(OledNav* nav) {
    if (!nav) return;
    nav->depth = 0;
    OledNav_RestoreViewForCurrent(nav);
    nav->dirty = true;
}

void OledNav_ReconcileAfterRemoval(OledNav* nav, const char* removedId) {
    if (!nav) return;
    if (removedId)
        for (int32_t i = nav->depth - 1; i >= 0; --i)
            if (strncmp(nav->stack[i], removedId, OLEDNAV_ID_MAX) == 0) {
                nav->depth = i;
                break;
            }
    while (nav->depth > 0 &&
           !(nav->port.pageExists && nav->port.pageExists(nav->port.data, nav->stack[nav->depth - 1])))
        --nav->depth;
    OledNav_RestoreViewForCurrent(nav);
    nav->dirty = true;
}

int OledNav_ClassifyPress(uint64_t durationMs) {
    if (durationMs >= OLEDNAV_HOME_MS) return OLEDNAV_HOME;
    if (durationMs >= OLEDNAV_BACK_MS) return OLEDNAV_BACK;
    return OLEDNAV_SELECT;
}

void OledNav_OnButtonDown(OledNav* nav, uint64_t now) {
    if (!nav) return;
    nav->buttonDownTime = now;
    nav->held = true;
    nav->holdPhase = 0;
}

void OledNav_OnButtonTick(OledNav* nav, uint64_t now) {
    if (!nav || !nav->held) return;
    uint64_t held = now > nav->buttonDownTime ? now - nav->buttonDownTime : 0;
    if (nav->holdPhase <= 1 && held >= OLEDNAV_HOME_MS) {
        OledNav_PopToHome(nav);
        nav->holdPhase = 2;
    } else if (nav->holdPhase == 0 && held >= OLEDNAV_BACK_MS) {
        OledNav_Pop(nav);
        nav->holdPhase = 1;
    }
}

void OledNav_OnButtonUp(OledNav* nav, uint64_t now) {
    if (!nav || !nav->held) return;
    uint64_t held = now > nav->buttonDownTime ? now - nav->buttonDownTime : 0;
    int32_t phase = nav->holdPhase;
    nav->buttonDownTime = 0;
    nav->held = false;
    nav->holdPhase = 0;
    if (phase == 0) OledNav_OnButton(nav, OledNav_ClassifyPress(held));
}

void OledNav_OnButton(OledNav* nav, int pressClass) {
    if (!nav) return;
    if (pressClass == OLEDNAV_SELECT) {
        const char* target = nullptr;
        const char* current = OledNav_CurrentPageId(nav);
        if (!current) {
            if (nav->port.homepagePageIdAt)
                target = nav->port.homepagePageIdAt(nav->port.data, nav->homeIndex);
        } else if (nav->port.focusedLink) {
            target = nav->port.focusedLink(nav->port.data, current, nav->focus);
        }
        if (target) OledNav_Push(nav, target);
    } else if (pressClass == OLEDNAV_BACK) {
        OledNav_Pop(nav);
    } else if (pressClass == OLEDNAV_HOME) {
        OledNav_PopToHome(nav);
    }
    nav->dirty = true;
}

void OledNav_OnRotary(OledNav* nav, int32_t delta) {
    if (!nav || delta == 0) return;
    if (nav->depth == 0) {
        int32_t count = nav->port.homepageCount ? nav->port.homepageCount(nav->port.data) : 0;
        if (count <= 0) {
            nav->homeIndex = 0;
            return;
        }
        nav->homeIndex = Clamp((int64_t)nav->homeIndex + delta, 0, count - 1);
        nav->dirty = true;
        return;
    }
    const char* current = OledNav_CurrentPageId(nav);
    if (!current) return;
    int32_t count = FocusableCount(nav, current);
    if (count > 0) {
        nav->focus = Clamp((int64_t)nav->focus + delta, 0, count - 1);
        OledRect rect;
        if (nav->port.elementBounds && nav->port.elementBounds(nav->port.data, current, nav->focus, &rect))
            OledNav_ScrollToReveal(nav, current, &rect);
    } else {
        nav->scroll = Clamp((int64_t)nav->scroll + 8 * (int64_t)delta, 0, MaxScroll(nav, current));
    }
    nav->dirty = true;
}
