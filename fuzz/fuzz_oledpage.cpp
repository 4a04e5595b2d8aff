// Fuzz harness: a front-panel page description rendered. Bytes 0..3 give the
// focus and the scroll (signed 16-bit each); the rest is the page's JSON.
// The page is drawn at that focus and scroll, measured for the navigation,
// shown on the homepage strip and walked by the knob; slow draws show up as
// time-outs.
#include "Libs/jansson.h"
#include "hardware/Display.h"
#include "hardware/OledNav.h"
#include "hardware/OledView.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const uint8_t* Font(const char* name, void*) {
    return name && name[0] == 'n' ? nullptr : Monospaced_plain_8; // "n...": no font at all
}
bool Point(const char* address, OledPointValue* out, void*) {
    *out = OledPointValue{};
    switch (address[0] % 4) {
    case 0:
        return false;
    case 1:
        out->kind = OLEDVIEW_NUMBER;
        out->number = (double)strlen(address) * 1.37e3 - 5e3;
        out->unit = "kWh";
        break;
    case 2:
        out->kind = OLEDVIEW_BOOLEAN;
        out->boolean = true;
        break;
    default:
        out->kind = OLEDVIEW_TEXT;
        out->text = address;
        break;
    }
    return true;
}

json_t* g_Page = nullptr;
OledResolvers g_Resolvers{Font, Point, nullptr};
bool Exists(void*, const char*) {
    return true;
}
int32_t Count(void*, const char*) {
    return OledView_FocusableCount(g_Page);
}
int32_t Height(void*, const char*) {
    return OledView_ContentHeight(g_Page, &g_Resolvers);
}
bool Bounds(void*, const char*, int32_t focus, OledRect* out) {
    return OledView_ElementBounds(g_Page, focus, out, &g_Resolvers);
}
const char* Link(void*, const char*, int32_t focus) {
    return OledView_FocusedLink(g_Page, focus);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int32_t focus = (int16_t)(data[0] | data[1] << 8), scroll = (int16_t)(data[2] | data[3] << 8);
    std::string text((const char*)data + 4, size - 4);
    json_t* page = jansson_loads(text.c_str(), JSON_DECODE_ANY, nullptr);
    if (!page) return 0;
    Display* display = nullptr;
    if (Display_Initialize(128, 64, nullptr, nullptr, &display) != 0) {
        jansson_decref(page);
        return 0;
    }
    g_Page = page;
    OledView_RenderPage(display, page, scroll, focus, &g_Resolvers);
    OledRect r;
    OledView_ElementBounds(page, focus, &r, &g_Resolvers);
    OledView_HomeCellWidth(page, &g_Resolvers);
    OledView_RenderHomepage(display, &page, 1, 0, &g_Resolvers);
    OledView_RenderPinEntry(display, nullptr, focus, 4, scroll * 97, &g_Resolvers);
    OledNavPort port{nullptr, Exists, Count, Height, Bounds, Link, nullptr, nullptr};
    OledNav nav;
    OledNav_Initialize(&nav, &port);
    OledNav_Push(&nav, "page");
    for (int i = 0; i < 8; ++i) {
        OledNav_OnRotary(&nav, i % 3 == 0 ? -4 : 1);
        if (nav.scroll < 0 || (nav.focus < -1)) abort();
        OledView_RenderPage(display, page, nav.scroll, nav.focus, &g_Resolvers);
    }
    OledNav_OnButton(&nav, OLEDNAV_SELECT);
    Display_Dispose(display);
    jansson_decref(page);
    return 0;
}
