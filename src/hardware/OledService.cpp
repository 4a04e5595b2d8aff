// OledService: the front panel's user interface. g_OledService is created by
// OrmuController_Start and disposed by OrmuController_Stop; bundles reach it
// through OledRegistration; the hardware master feeds it input from the
// bridge's task and calls its render tick from its own. The service's Start
// does nothing; its Stop drops every page and font.
#include "hardware/OledService.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/Services.h"
#include "core/WAllocator.h"
#include "hardware/Display.h"
#include "hardware/OledRegistration.h"
#include "hardware/SH1106.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

// Keeps registered pages and fonts in two lists and draws the panel from them. Registrations
// arrive through the hook table and change the lists, while the navigation and the renderer read
// them back through the port and resolver callbacks, which look records up by id or name. Input
// handlers pass events to the navigation or the PIN dial and flag that input came. The render tick
// does the rest: it times the screen-off, advances button holds, switches between the two modes
// and draws. Everything shares g_OledService, so it must be set before the callbacks can find
// anything.
static const char LOG_TAG[] = "Oled";

OledService* g_OledService = nullptr;

// ---- look-ups ----

OledServicePage* OledService_FindPageById(const char* pageId) {
    if (!g_OledService || !pageId) return nullptr;
    // Page ids are not unique across bundles: if two bundles register the same id, the one earlier
    // in the list wins. Comparing 36 characters lets an id that was cut when stored still match
    // its full text.
    for (LinkedList_Node* node = g_OledService->pages.head; node; node = node->next) {
        OledServicePage* page = (OledServicePage*)node->item;
        if (strncmp(page->pageId, pageId, OLEDSERVICE_ID_MAX) == 0) return page;
    }
    return nullptr;
}

OledServicePage* OledService_FindPage(const char* bundleId, const char* pageId) {
    if (!g_OledService || !bundleId || !pageId) return nullptr;
    for (LinkedList_Node* node = g_OledService->pages.head; node; node = node->next) {
        OledServicePage* page = (OledServicePage*)node->item;
        if (strncmp(page->bundleId, bundleId, OLEDSERVICE_ID_MAX) == 0 &&
            strncmp(page->pageId, pageId, OLEDSERVICE_ID_MAX) == 0)
            return page;
    }
    return nullptr;
}

OledServiceFont* OledService_FindFontByName(const char* name) {
    if (!g_OledService || !name) return nullptr;
    for (LinkedList_Node* node = g_OledService->fonts.head; node; node = node->next) {
        OledServiceFont* font = (OledServiceFont*)node->item;
        if (strncmp(font->name, name, OLEDSERVICE_FONT_NAME_MAX) == 0) return font;
    }
    return nullptr;
}

const uint8_t* OledService_FontResolver(const char* name, void*) {
    OledServiceFont* font = name ? OledService_FindFontByName(name) : nullptr;
    return font ? font->data : Monospaced_plain_8;
}

bool OledService_PointResolver(const char* address, OledPointValue* out, void*) {
    if (!out) return false;
    *out = OledPointValue{};
    // The output is already reset here, so a caller that gets false finds default values and not
    // those of an earlier point.
    if (!address) return false;
    VirtualPoint* point = nullptr;
    if (VirtualManager_GetPoint(address, &point) != 0 || !point) return false;
    // Showing a value only looks at it: a value received for the point stays
    // for its owner to take.
    ComValue value;
    if (VirtualPoint_PeekValue(point, &value) < 0) return false;
    out->unit = point->unit;
    if (value.type == COMVALUE_BOOL) {
        out->kind = OLEDVIEW_BOOLEAN;
        out->boolean = ComValue_ToBool(&value);
    } else if (value.type == COMVALUE_STRING) {
        out->kind = OLEDVIEW_TEXT;
        out->text = ComValue_ToString_ex(&value);
    } else {
        // Whatever is neither boolean nor string is shown as a number through the double
        // conversion.
        out->kind = OLEDVIEW_NUMBER;
        out->number = ComValue_ToDouble(&value);
    }
    return true;
}

// ---- homepage order ----

static int HomeCompare(const void* a, const void* b) {
    // qsort hands over pointers to the array's elements, which are pointers themselves, hence the
    // double indirection.
    const OledServicePage* pa = *(const OledServicePage* const*)a;
    const OledServicePage* pb = *(const OledServicePage* const*)b;
    int byName = strcasecmp(pa->name ? pa->name : "", pb->name ? pb->name : "");
    // The page id settles equal names. The array is rebuilt and sorted again for each homepage
    // drawing and qsort need not keep equal elements in order, so without this two pages of the
    // same name could trade places under an unchanged homeIndex.
    return byName ? byName : strcmp(pa->pageId, pb->pageId);
}

// The pinned records in homepage order: 0 and the array (or null when none); -1 no memory.
static int CollectPinned(OledServicePage*** out, int32_t* count) {
    *out = nullptr;
    *count = 0;
    if (!g_OledService) return 0;
    int32_t n = 0;
    // The first walk counts, since a pinned flag adds 1, and the second fills. Both test the same
    // flag with nothing changing the list in between, so exactly n slots are written.
    for (LinkedList_Node* node = g_OledService->pages.head; node; node = node->next)
        n += ((OledServicePage*)node->item)->pinned;
    if (n == 0) return 0;
    OledServicePage** array = (OledServicePage**)WAllocator_Alloc((uint32_t)(n * sizeof(OledServicePage*)));
    if (!array) return -1;
    int32_t i = 0;
    for (LinkedList_Node* node = g_OledService->pages.head; node; node = node->next)
        if (((OledServicePage*)node->item)->pinned) array[i++] = (OledServicePage*)node->item;
    qsort(array, (size_t)n, sizeof *array, HomeCompare);
    *out = array;
    *count = n;
    return 0;
}

int OledService_BuildHomepageArray(json_t*** out, int32_t* count) {
    if (!out || !count) return -1;
    OledServicePage** pinned = nullptr;
    if (CollectPinned(&pinned, count) != 0) return -1;
    // The records' array is reused in place for their page objects.
    static_assert(sizeof(OledServicePage*) == sizeof(json_t*));
    json_t** pages = (json_t**)pinned;
    // Each slot is read as a record before it is overwritten with that record's page object, so
    // one array serves both. The objects are borrowed without a new reference: use them only while
    // their pages stay registered, and free only the array.
    for (int32_t i = 0; i < *count; ++i)
        pages[i] = pinned[i]->page;
    *out = pages;
    return 0;
}

void OledService_FreeHomepageArray(json_t** array) {
    if (array) WAllocator_Free(array);
}

// ---- navigation port ----

static json_t* PageObject(const char* pageId) {
    OledServicePage* page = OledService_FindPageById(pageId);
    return page ? page->page : nullptr;
}

static bool OledNavPort_PageExists(void*, const char* pageId) {
    return OledService_FindPageById(pageId) != nullptr;
}

static int32_t OledNavPort_FocusableCount(void*, const char* pageId) {
    json_t* page = PageObject(pageId);
    return page ? OledView_FocusableCount(page) : 0;
}

static int32_t OledNavPort_ContentHeight(void* data, const char* pageId) {
    json_t* page = PageObject(pageId);
    // An unknown page reports 64, the height of the view, which leaves nothing to scroll.
    return page ? OledView_ContentHeight(page, &((OledService*)data)->resolvers) : 64;
}

static bool OledNavPort_ElementBounds(void* data, const char* pageId, int32_t focus, OledRect* out) {
    json_t* page = PageObject(pageId);
    OledRect rect;
    // The bounds go to a local first, so the caller's rectangle stays untouched on failure.
    if (!page || !OledView_ElementBounds(page, focus, &rect, &((OledService*)data)->resolvers)) return false;
    *out = rect;
    return true;
}

static const char* OledNavPort_FocusedLink(void*, const char* pageId, int32_t focus) {
    json_t* page = PageObject(pageId);
    return page ? OledView_FocusedLink(page, focus) : nullptr;
}

static int32_t OledNavPort_HomepageCount(void*) {
    // Counts by the same flag that CollectPinned uses, so the indexes 0 to count - 1 match those
    // OledNavPort_HomepagePageIdAt accepts.
    int32_t n = 0;
    if (g_OledService)
        for (LinkedList_Node* node = g_OledService->pages.head; node; node = node->next)
            n += ((OledServicePage*)node->item)->pinned;
    return n;
}

static const char* OledNavPort_HomepagePageIdAt(void*, int32_t index) {
    OledServicePage** pinned = nullptr;
    int32_t count = 0;
    // Going through CollectPinned gives the same order as the drawn homepage, so the selected cell
    // and the page id found for it agree. The result is null when memory runs out or the index is
    // out of range.
    if (CollectPinned(&pinned, &count) != 0) return nullptr;
    // The id lives in the record, which outlives the array.
    const char* id = index >= 0 && index < count ? pinned[index]->pageId : nullptr;
    if (pinned) WAllocator_Free(pinned);
    return id;
}

// The data entry stays null here because the instance exists only at run time;
// OledService_Initialize fills it in a copy. The content height and bounds callbacks dereference
// it.
static const OledNavPort kPort = {
    .data = nullptr,
    .pageExists = OledNavPort_PageExists,
    .focusableCount = OledNavPort_FocusableCount,
    .contentHeight = OledNavPort_ContentHeight,
    .elementBounds = OledNavPort_ElementBounds,
    .focusedLink = OledNavPort_FocusedLink,
    .homepageCount = OledNavPort_HomepageCount,
    .homepagePageIdAt = OledNavPort_HomepagePageIdAt,
};

// ---- pages and fonts ----

static void FreePage(OledServicePage* page) {
    // This may free the JSON object, and page->name points into it, so the name must not be read
    // after this line.
    jansson_decref(page->page);
    page->~OledServicePage();
    WAllocator_Free(page);
}

static void FreeFont(OledServiceFont* font) {
    WAllocator_Free(font->data);
    font->~OledServiceFont();
    WAllocator_Free(font);
}

int OledService_UnregisterPage(const char* bundleId, const char* pageId) {
    if (!g_OledService) return -1;
    OledServicePage* page = OledService_FindPage(bundleId, pageId);
    if (!page) return -1;
    LinkedList_Remove(&g_OledService->pages, page);
    // The navigation asks its port about the stack: the record is gone first.
    char removed[OLEDSERVICE_ID_MAX + 1];
    // The copy is needed because the record is freed before the navigation is told. The pageId
    // argument is no substitute: OledService_RemoveBundle passes a pointer into this very record.
    snprintf(removed, sizeof removed, "%s", page->pageId);
    FreePage(page);
    OledNav_ReconcileAfterRemoval(&g_OledService->nav, removed);
    // Even when the navigation stack is not affected, the homepage may have lost a cell and must
    // be drawn again.
    g_OledService->nav.dirty = true;
    return 0;
}

int OledService_AddPage(const char* bundleId, json_t* object) {
    if (!g_OledService || !bundleId || !object) return -1;
    const char* id = JSON_getString(object, "id", nullptr, nullptr);
    if (!id) return -2;
    char pageId[OLEDSERVICE_ID_MAX + 1];
    // Ids longer than 36 characters are cut here, and the cut form is what gets stored and
    // compared.
    snprintf(pageId, sizeof pageId, "%s", id);
    // A page with the same two ids is dropped first, so the pair stays unique in the list and the
    // new record goes to the end. For a new page this call returns -1, which is expected and
    // ignored.
    OledService_UnregisterPage(bundleId, pageId);
    void* block = WAllocator_Alloc(sizeof(OledServicePage));
    if (!block) return -3;
    OledServicePage* page = new (block) OledServicePage{};
    snprintf(page->bundleId, sizeof page->bundleId, "%s", bundleId);
    snprintf(page->pageId, sizeof page->pageId, "%s", pageId);
    // The reference taken here also keeps the name below valid, as that is a pointer into the
    // object and not a copy. FreePage gives it back.
    page->page = jansson_incref(object);
    page->name = JSON_getString(object, "name", nullptr, nullptr);
    page->hasIcon = JSON_getObject(object, "icon") != nullptr;
    // A page that asks to be pinned but has no icon is still registered and reachable by id; it
    // just gets no homepage cell.
    page->pinned = JSON_getBool(object, "pinnedToHome", false, nullptr) && page->hasIcon;
    if (LinkedList_AddLast(&g_OledService->pages, page) != 0) {
        FreePage(page);
        return -3;
    }
    g_OledService->nav.dirty = true;
    LOG_INF("Registered page \"%s\" (%s) from bundle %s", page->name ? page->name : "?", page->pageId,
            page->bundleId);
    return 0;
}

int OledService_AddFont(const char* bundleId, const char* name, const uint8_t* data, uint32_t length) {
    if (!g_OledService || !bundleId || !name || !data || length == 0) return -1;
    // Bundle fonts are drawn as they come: bytes that do not hold together
    // as a font would make drawing read past them.
    int check = Display_CheckFont(data, length);
    if (check != 0)
        return LOG_FAIL(-4, "Font \"%s\" from bundle %s refused: not a usable font (%i, %u bytes)", name,
                        bundleId, check, length);
    // Fonts are shared by name across bundles. A second registration only raises the count: the
    // first bytes and the first bundle id stay, and the new bytes are not stored.
    if (OledServiceFont* existing = OledService_FindFontByName(name)) {
        ++existing->references;
        return 0;
    }
    void* block = WAllocator_Alloc(sizeof(OledServiceFont));
    if (!block) return -2;
    OledServiceFont* font = new (block) OledServiceFont{};
    font->data = (uint8_t*)WAllocator_Alloc(length);
    // There is no data block to release yet, so only the record is taken down, without FreeFont.
    if (!font->data) {
        font->~OledServiceFont();
        WAllocator_Free(font);
        return -3;
    }
    memcpy(font->data, data, length);
    font->length = length;
    font->references = 1;
    snprintf(font->bundleId, sizeof font->bundleId, "%s", bundleId);
    snprintf(font->name, sizeof font->name, "%s", name);
    if (LinkedList_AddLast(&g_OledService->fonts, font) != 0) {
        FreeFont(font);
        return -2;
    }
    LOG_INF("Registered font \"%s\" (%u bytes) from bundle %s", font->name, length, font->bundleId);
    return 0;
}

int OledService_UnregisterFont(const char*, const char* name) {
    if (!g_OledService) return -1;
    OledServiceFont* font = OledService_FindFontByName(name);
    if (!font) return -1;
    // A font registered twice has count 2: the first call leaves it at 1 and usable, the second
    // brings it to 0 and frees it.
    if (--font->references <= 0) {
        LinkedList_Remove(&g_OledService->fonts, font);
        FreeFont(font);
    }
    return 0;
}

int OledService_RemoveBundle(const char* bundleId) {
    if (!g_OledService || !bundleId) return -1;
    for (LinkedList_Node* node = g_OledService->pages.head; node;) {
        OledServicePage* page = (OledServicePage*)node->item;
        // The next node is taken before the page is unregistered, because that call removes the
        // current one from the list.
        node = node->next;
        if (strncmp(page->bundleId, bundleId, OLEDSERVICE_ID_MAX) == 0) {
            // Unregistering reconciles the navigation, which may look at
            // other pages, never at the list's nodes: the walk stays valid.
            OledService_UnregisterPage(page->bundleId, page->pageId);
        }
    }
    for (bool found = true; found;) {
        found = false;
        // The walk starts again from the head after each unregistered font, since that call may
        // have removed the node it stood on.
        for (LinkedList_Node* node = g_OledService->fonts.head; node; node = node->next) {
            OledServiceFont* font = (OledServiceFont*)node->item;
            if (strncmp(font->bundleId, bundleId, OLEDSERVICE_ID_MAX) != 0) continue;
            OledService_UnregisterFont(bundleId, font->name);
            found = true;
            break;
        }
    }
    g_OledService->nav.dirty = true;
    return 0;
}

static int HookRegisterPage(void*, const char* bundleId, json_t* page) {
    return OledService_AddPage(bundleId, page);
}
static int HookRegisterFont(void*, const char* bundleId, const char* name, const uint8_t* bytes,
                            uint32_t length) {
    return OledService_AddFont(bundleId, name, bytes, length);
}
static int HookUnregisterBundle(void*, const char* bundleId) {
    return OledService_RemoveBundle(bundleId);
}

// The entries are matched by position, so they must follow the field order of
// OledRegistration_Hooks. The context is null because the handlers work on g_OledService.
static const OledRegistration_Hooks kHooks = {nullptr, HookRegisterPage, HookRegisterFont,
                                              HookUnregisterBundle};

// ---- life ----

static void DropAll(OledService* service) {
    // Pages are freed here without reconciling the navigation, so its stack may still name them
    // afterwards; RenderNav deals with that.
    while (OledServicePage* page = (OledServicePage*)LinkedList_RemoveFirst(&service->pages))
        FreePage(page);
    while (OledServiceFont* font = (OledServiceFont*)LinkedList_RemoveFirst(&service->fonts))
        FreeFont(font);
}

int OledService_Initialize() {
    if (g_OledService) return 1;
    void* block = WAllocator_Alloc(sizeof(OledService));
    if (!block) return -1;
    // The allocator returns a raw block, so placement new runs the member initialisers; the
    // matching explicit destructor call comes before each free.
    OledService* service = new (block) OledService{};
    LinkedList_Initialize(&service->pages);
    LinkedList_Initialize(&service->fonts);
    service->resolvers = {OledService_FontResolver, OledService_PointResolver, service};
    OledNavPort port = kPort;
    port.data = service;
    OledNav_Initialize(&service->nav, &port);
    OledPin_Initialize(&service->pin);
    g_OledService = service;
    int result =
        Services_Register(OLEDSERVICE_UUID, OLEDSERVICE_NAME, OLEDSERVICE_ICON, 1, &service->service);
    // Both are checked because the lines below write through the record.
    if (result != 0 || !service->service) {
        LOG_ERR("Services_Register: Failed to initialize Service for %s. Errorcode: %i", OLEDSERVICE_NAME,
                result);
        g_OledService = nullptr;
        service->~OledService();
        WAllocator_Free(service);
        return -2;
    }
    service->service->context = service;
    service->service->Start = OledService_Start;
    service->service->Stop = OledService_Stop;
    // The hooks go in last, so a bundle cannot register anything before the lists, the navigation
    // and the registry record are ready.
    OledRegistration_Set(&kHooks);
    LOG_INF("OledService initialized");
    return 0;
}

int OledService_Start(void*) {
    return 0;
}

int OledService_Stop(void*) {
    if (!g_OledService) return -1;
    DropAll(g_OledService);
    return 0;
}

void OledService_Dispose() {
    OledService* service = g_OledService;
    if (!service) return;
    // Take-down starts by closing the entry for bundles. g_OledService must stay set until the
    // registry has called OledService_Stop, which returns -1 without it and drops nothing.
    OledRegistration_Set(nullptr);
    // The registry stops the record (our Stop drops pages and fonts) and frees it.
    if (service->service) Services_Unregister(service->service);
    service->service = nullptr;
    // Catches whatever is left if the registry did not run Stop; on lists that are already empty
    // it does nothing.
    DropAll(service);
    LinkedList_Dispose(&service->pages);
    LinkedList_Dispose(&service->fonts);
    g_OledService = nullptr;
    service->~OledService();
    WAllocator_Free(service);
}

// ---- input ----

void OledService_OnRotary(int32_t delta) {
    OledService* s = g_OledService;
    if (!s) return;
    // Knob events carry no time, so the handlers only raise this flag and the next render tick
    // records its own time as the last input.
    s->inputSeen = true;
    // The mode changes only in the render tick, so events arriving between two ticks still go to
    // the mode that was active at the last one.
    if (s->pinMode)
        OledPin_OnRotary(&s->pin, delta);
    else
        OledNav_OnRotary(&s->nav, delta);
}

void OledService_OnButtonDown(uint64_t now) {
    OledService* s = g_OledService;
    if (!s) return;
    s->inputSeen = true;
    if (s->pinMode)
        OledPin_OnButtonDown(&s->pin, now);
    else
        OledNav_OnButtonDown(&s->nav, now);
}

void OledService_OnButtonUp(uint64_t now) {
    OledService* s = g_OledService;
    if (!s) return;
    s->inputSeen = true;
    if (s->pinMode)
        OledPin_OnButtonUp(&s->pin, now);
    else
        OledNav_OnButtonUp(&s->nav, now);
}

void OledService_OnButton(int pressClass) {
    OledService* s = g_OledService;
    if (!s) return;
    s->inputSeen = true;
    // The PIN dial takes no ready-made press classes, so in PIN mode this call only counts as
    // input for the screen timer.
    if (!s->pinMode) OledNav_OnButton(&s->nav, pressClass);
}

// ---- render tick ----

bool OledService_StepDialAnim(OledService* s) {
    if (!s) return false;
    int32_t value = s->pin.dial % 100;
    if (value < 0) value += 100;
    // Both values are in 1/256 of a dial number, and d is the signed way still to go around the
    // ring of 25600 steps.
    int32_t d = OledView_PinWrapDeltaQ8(value * 256, s->dialPosition);
    if (d == 0) return false;
    // Each call covers half the remaining way and the last quarter number in one jump: from 0 to
    // 256 the positions are 128, 192, 256. Without the jump, d / 2 would be 0 at a distance of 1,
    // and the dial would report movement forever without arriving.
    int32_t position = (d >= -64 && d <= 64) ? value * 256 : s->dialPosition + d / 2;
    position %= OLEDSERVICE_DIAL_STEPS;
    // Brings the position back onto the ring: from 0 with d = -256 it becomes -128, stored as
    // 25472.
    s->dialPosition = position < 0 ? position + OLEDSERVICE_DIAL_STEPS : position;
    return true;
}

static SH1106* DriverOf(Display* display) {
    // The callback tells whether callbackData really is an SH1106; for another kind of display the
    // cast would be wrong, so the answer is null.
    return display->callback == SH1106_OnUpdate ? (SH1106*)display->callbackData : nullptr;
}

static void RenderPin(OledService* s, Display* display, uint64_t now) {
    if (now < s->nextRender) return;
    s->nextRender = now + OLEDSERVICE_PIN_EVERY_MS;
    // The step is taken before the dirty test, so the dial keeps moving at its 40 ms pace whether
    // or not something else changed.
    bool moved = OledService_StepDialAnim(s);
    if (!moved && !s->pin.dirty) return;
    s->pin.dirty = false;
    Display_Clear(display);
    OledView_RenderPinEntry(display, s->pin.entered, s->pin.enteredCount, OLEDPIN_FIELDS, s->dialPosition,
                            &s->resolvers);
    Display_Update(display, 0);
}

static void RenderNav(OledService* s, Display* display, uint64_t now) {
    // A change is drawn at once; otherwise the page is redrawn every 200 ms, which keeps shown
    // point values current.
    if (now < s->nextRender && !s->nav.dirty) return;
    s->nextRender = now + OLEDSERVICE_PAGE_EVERY_MS;
    s->nav.dirty = false;
    Display_Clear(display);
    if (s->nav.depth > 0) {
        OledServicePage* page = OledService_FindPageById(OledNav_CurrentPageId(&s->nav));
        // The current page can be gone after OledService_Stop emptied the lists. The cleared
        // buffer is not uploaded; the dirty flag makes the next tick draw the homepage without
        // waiting out the 200 ms.
        if (!page) {
            OledNav_PopToHome(&s->nav);
            s->nav.dirty = true;
            return;
        }
        OledView_RenderPage(display, page->page, s->nav.scroll, s->nav.focus, &s->resolvers);
    } else {
        json_t** pages = nullptr;
        int32_t count = 0;
        // The result can be ignored: when memory runs out, pages stays null and count 0, and an
        // empty homepage is drawn.
        OledService_BuildHomepageArray(&pages, &count);
        // Pages may have been unregistered since the last drawing. With index 4 and 3 pages left,
        // the selection moves to 2, the last cell.
        if (count == 0)
            s->nav.homeIndex = 0;
        else if (s->nav.homeIndex >= count)
            s->nav.homeIndex = count - 1;
        OledView_RenderHomepage(display, pages, count, s->nav.homeIndex, &s->resolvers);
        OledService_FreeHomepageArray(pages);
    }
    Display_Update(display, 0);
}

void OledService_RenderTick(Display* display, uint64_t now) {
    OledService* s = g_OledService;
    if (!s || !display) return;
    // The first tick counts as input. Otherwise a clock already at 50000 would be compared with
    // lastInput 0, and the panel would go off at once.
    if (s->inputSeen || !s->inputTimed) {
        s->inputSeen = false;
        s->inputTimed = true;
        s->lastInput = now;
    }
    if (now - s->lastInput >= OLEDSERVICE_SCREEN_OFF_MS) {
        // Also when a set-up of the panel (after it came back) lit it again.
        SH1106* driver = DriverOf(display);
        if (!s->screenOff || (driver && driver->displayOn)) {
            SH1106_DisplayOff(driver);
            s->screenOff = true;
        }
        // While the panel is off, neither hold stages nor drawing run.
        return;
    }
    if (s->screenOff) {
        SH1106_DisplayOn(DriverOf(display));
        s->screenOff = false;
        Display_Invalidate(display);
        // Zero makes the next drawing due at once in either mode.
        s->nextRender = 0;
        s->nav.dirty = true;
    }
    if (s->pinMode) {
        OledPin_OnButtonTick(&s->pin, now);
        // The dial only records how it ended; leaving PIN mode happens here, on the tick after the
        // final press or in the one that cancels. The dirty flag then has the navigation drawn in
        // this same tick.
        int status = OledPin_Status(&s->pin);
        if (status == OLEDPIN_COMPLETE) {
            LOG_INF("PIN entered"); // the digits go nowhere, not even the log
            s->pinMode = false;
            s->nav.dirty = true;
        } else if (status == OLEDPIN_CANCELLED) {
            LOG_INF("PIN entry cancelled");
            s->pinMode = false;
            s->nav.dirty = true;
        }
    } else {
        OledNav_OnButtonTick(&s->nav, now);
        if (s->nav.depth == 0 && s->nav.held && s->nav.holdPhase > 0) {
            OledPin_Initialize(&s->pin);
            // Starts the animation at the dial's own number, so it does not roll in from where the
            // last entry ended.
            s->dialPosition = s->pin.dial * 256;
            s->pinMode = true;
            s->nextRender = 0;
            // The press that opened the PIN dial is forgotten here. Its release goes to the new
            // dial, which has no press in progress and ignores it, so no number is stored by
            // accident.
            s->nav.buttonDownTime = 0;
            s->nav.held = false;
            s->nav.holdPhase = 0;
        }
    }
    if (s->pinMode)
        RenderPin(s, display, now);
    else
        RenderNav(s, display, now);
}
