// OledView: the front panel's page renderer. It draws the JSON page
// descriptions that bundles bring, the homepage strip of pinned pages and the
// PIN dial into the display, and answers the navigation's geometric
// questions (content height, focusable elements, their rectangles and links).
// It keeps no state; fonts and point values come through a resolver set.
//
// Page: "id", "name", "icon" {w, h, xbm}, "pinnedToHome", "canvas" {height},
// "elements": objects with "type" ("Text", "Value", "Button", "Icon", "Line",
// "Rectangle", "Circle", "Led"), "x", "y", "color" ("black", "inverse", else
// white), "align" ("right", "center", else left), "font", "text", "width",
// "height", "fill", "radius", "x2", "y2", "point", "decimals", "showSign",
// "showUnit", "placeholder", "link", "icon". An element is focusable when its
// "link" is a non-empty text or it is a "Button"; focusable elements are
// counted in array order from 0.
//
// Inline icon: "w", "h" and "xbm", the XBM bytes (ceil(w / 8) per line) in
// standard base64; blanks are skipped and '=' ends the data. Drawn only when
// it decodes to exactly ceil(w / 8) x h bytes, 1..512.
#pragma once
#include <cstdint>

#include "hardware/OledNav.h"

struct Display;
typedef struct json_t json_t;

constexpr int OLEDVIEW_VALUE_TEXT = 64; // bytes of a Value element's text
constexpr int OLEDVIEW_ICON_MAX = 512;  // bytes of an inline icon

enum : int32_t { OLEDVIEW_NONE = 0, OLEDVIEW_NUMBER = 1, OLEDVIEW_BOOLEAN = 2, OLEDVIEW_TEXT = 3 };

struct OledPointValue {
    int32_t kind = OLEDVIEW_NONE;
    double number = 0;
    bool boolean = false;
    const char* text = nullptr;
    const char* unit = nullptr; // null when no point was read
};

struct OledResolvers {
    // A font by name (null: the default); null when there is none.
    const uint8_t* (*font)(const char* name, void* data) = nullptr;
    // Reads the point at the address: true when a value was read.
    bool (*point)(const char* address, OledPointValue* out, void* data) = nullptr;
    void* data = nullptr;
};

int OledView_ColorOf(json_t* element); // DISPLAY_WHITE, _BLACK or _INVERSE
int OledView_AlignOf(json_t* element); // DISPLAY_ALIGN_LEFT, _RIGHT or _CENTER
bool OledView_IsFocusable(json_t* element);
int OledView_B64Val(char c); // 0..63, -1 outside the alphabet
// Decoded bytes; -1 a character outside the alphabet, or more than capacity bytes.
int OledView_Base64Decode(const char* text, uint8_t* out, int capacity);
void OledView_DrawInlineIcon(Display* display, json_t* icon, int32_t x, int32_t y, int colour);
int32_t OledView_TextWidth(const char* text, const uint8_t* font); // 6 per byte without a font
int32_t OledView_FontHeight(const uint8_t* font);                  // 8 without a font
// The text of a Value element into out (capacity bytes, cut to fit).
void OledView_FormatValue(json_t* element, const OledResolvers* resolvers, char* out, int capacity);
bool OledView_ResolveBool(json_t* element, const OledResolvers* resolvers);
bool OledView_ElementExtent(json_t* element, OledRect* out, const OledResolvers* resolvers);
void OledView_DrawElement(Display* display, json_t* element, int32_t scroll, const OledResolvers* resolvers);
int32_t OledView_ContentHeight(json_t* page, const OledResolvers* resolvers);
int32_t OledView_FocusableCount(json_t* page);
bool OledView_ElementBounds(json_t* page, int32_t focus, OledRect* out, const OledResolvers* resolvers);
const char* OledView_FocusedLink(json_t* page, int32_t focus); // null without a non-empty link
void OledView_DrawScrollbar(Display* display, int32_t contentHeight, int32_t scroll);
void OledView_RenderPage(Display* display, json_t* page, int32_t scroll, int32_t focus,
                         const OledResolvers* resolvers);
int32_t OledView_HomeCellWidth(json_t* page, const OledResolvers* resolvers);
void OledView_RenderHomepage(Display* display, json_t* const* pages, int32_t count, int32_t selected,
                             const OledResolvers* resolvers);
// The dial's arc: a delta in 1/256 value steps to a point.
void OledView_PinArcPoint(int32_t delta, int32_t* x, int32_t* y);
int32_t OledView_PinWrapDeltaQ8(int32_t a, int32_t b); // (a - b) into -12799..12800
void OledView_RenderPinEntry(Display* display, const int32_t* values, int32_t entered, int32_t fields,
                             int32_t position, const OledResolvers* resolvers);
