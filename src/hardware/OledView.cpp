// OledView: page, homepage and PIN-dial drawing for the OLED service, which
// calls it on its render tick and from its navigation queries. Stateless;
// page coordinates are taken in 64-bit sums and clamped before drawing, so an
// element far off the screen costs no more than one on it.
#include "hardware/OledView.h"

#include <cstdio>
#include <cstring>

#include "Libs/JSON.h"
#include "Libs/base64.h"
#include "Libs/jansson.h"
#include "hardware/Display.h"

// Turns JSON page objects into display calls, and into the rectangles, heights and links that
// navigation asks for. OledView_RenderPage draws the elements shifted up by the scroll, then lays
// the focus frame over them from OledView_ElementExtent, the same geometry OledView_ContentHeight
// uses for the scrollbar, so a new element type needs a branch in both drawing and extent. Fonts
// and point values are fetched through the resolvers at each use; without a font, text is measured
// by fixed sizes but not drawn. The homepage strip and the PIN dial have their own layout for a
// 128 x 64 screen.
static int32_t Clamp32(int64_t v) {
    return (int32_t)(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
// Narrows for the circle calls. A plain cast would wrap a far element back onto the screen: 65600
// would become 64, here it becomes 32767.
static int16_t Clamp16(int64_t v) {
    return (int16_t)(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

static int32_t Int(json_t* object, const char* key, int32_t def) {
    return JSON_getInt(object, key, def, nullptr);
}
static bool Bool(json_t* object, const char* key) {
    return JSON_getBool(object, key, false, nullptr);
}
static const char* Text(json_t* object, const char* key) {
    return JSON_getString(object, key, nullptr, nullptr);
}

// Null when there is no resolver set, no font function or no such font. Callers must take that:
// drawing leaves the text out, measuring falls back to 6 x 8.
static const uint8_t* FontOf(const OledResolvers* resolvers, const char* name) {
    return resolvers && resolvers->font ? resolvers->font(name, resolvers->data) : nullptr;
}

int OledView_ColorOf(json_t* element) {
    const char* colour = Text(element, "color");
    if (colour && strcmp(colour, "black") == 0) return DISPLAY_BLACK;
    if (colour && strcmp(colour, "inverse") == 0) return DISPLAY_INVERSE;
    return DISPLAY_WHITE;
}

// Any other text means left. OledView_ElementExtent and OledView_DrawElement both use this, so the
// focus frame lands where the text is drawn.
int OledView_AlignOf(json_t* element) {
    const char* align = Text(element, "align");
    if (align && strcmp(align, "right") == 0) return DISPLAY_ALIGN_RIGHT;
    if (align && strcmp(align, "center") == 0) return DISPLAY_ALIGN_CENTER;
    return DISPLAY_ALIGN_LEFT;
}

// A button counts even without a link, so the focus can rest on an element for which
// OledView_FocusedLink gives null.
bool OledView_IsFocusable(json_t* element) {
    const char* link = Text(element, "link");
    if (link && *link) return true;
    const char* type = Text(element, "type");
    return type && strcmp(type, "Button") == 0;
}

int OledView_B64Val(char c) {
    return base64_is_base64(c) ? base64_findChar(c) : -1;
}

// Gathers six bits per character and puts out a byte as soon as eight are held. "TWFu" gives 77,
// 97, 110: after T and W twelve bits are held, the top eight go out and four stay. Bits left over
// at the end are dropped, and a text without data gives 0, not an error.
int OledView_Base64Decode(const char* text, uint8_t* out, int capacity) {
    if (!text || !out) return -1;
    uint32_t bits = 0;
    int held = 0, count = 0;
    for (const char* p = text; *p && *p != '='; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') continue;
        int value = OledView_B64Val(*p);
        if (value < 0) return -1;
        bits = (bits << 6) | (uint32_t)value;
        held += 6;
        if (held >= 8) {
            held -= 8;
            // Tested before the write, so out never gets more than capacity bytes. Those already
            // written stay there when -1 is returned.
            if (count >= capacity) return -1;
            out[count++] = (uint8_t)(bits >> held);
            // Keeps just the bits not yet put out; held is 0, 2 or 4 here, so old bits cannot pile
            // up in the 32-bit store.
            bits &= (1u << held) - 1;
        }
    }
    return count;
}

void OledView_DrawInlineIcon(Display* display, json_t* icon, int32_t x, int32_t y, int colour) {
    if (!display || !jansson_is_object(icon)) return;
    int64_t w = Int(icon, "w", 0), h = Int(icon, "h", 0);
    if (w <= 0 || h <= 0) return;
    // Rounded up to whole bytes per line: 12 x 10 pixels take 2 x 10 = 20 bytes. In 64 bits the
    // product of two 32-bit sizes cannot overflow before it meets the limit, which is also the
    // size of the stack buffer below.
    int64_t need = (w + 7) / 8 * h;
    if (need < 1 || need > OLEDVIEW_ICON_MAX) return;
    const char* xbm = Text(icon, "xbm");
    uint8_t bytes[OLEDVIEW_ICON_MAX];
    // Decoding with exactly the icon's size as capacity refuses a longer text too.
    if (!xbm || OledView_Base64Decode(xbm, bytes, (int)need) != need) return;
    Display_DrawXbm(display, x, y, (int32_t)w, (int32_t)h, bytes, colour);
}

int32_t OledView_TextWidth(const char* text, const uint8_t* font) {
    if (!text) return 0;
    size_t length = strnlen(text, DISPLAY_TEXT_SCRATCH);
    // A plain 6 per byte, counted up to DISPLAY_TEXT_SCRATCH bytes: "Hello" gives 30.
    if (!font) return (int32_t)(length * 6);
    if (length >= (size_t)DISPLAY_TEXT_SCRATCH) return 0; // as the display refuses it
    // Folded as for drawing, one line at a time, the widest counting.
    char folded[DISPLAY_TEXT_SCRATCH];
    // Counts the characters that remain after folding, as a lookup result of 0 adds none. It
    // cannot pass length, which is below the scratch size here, and folded goes on with this count
    // instead of a closing NUL.
    size_t kept = 0;
    Display_FontTableLookupFunction(0); // a fresh text
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = Display_FontTableLookupFunction((uint8_t)text[i]);
        if (c) folded[kept++] = (char)c;
    }
    return Display_GetStringWidth_Internal(folded, (uint32_t)kept, font);
}

int32_t OledView_FontHeight(const uint8_t* font) {
    return font ? font[1] : 8;
}

// Without a resolver, an address or a value read, kind stays OLEDVIEW_NONE and the placeholder is
// written, or "--" when there is none. With showSign, showUnit and one decimal, 21.54 in "C" gives
// "+21.5C".
void OledView_FormatValue(json_t* element, const OledResolvers* resolvers, char* out, int capacity) {
    if (!out || capacity <= 0) return;
    out[0] = '\0';
    // Every key is read before the point: a point's text may live in a
    // shared buffer that key look-ups reuse.
    const char* address = Text(element, "point");
    int decimals = Int(element, "decimals", 0);
    if (decimals < 0) decimals = 0;
    if (decimals > OLEDVIEW_VALUE_TEXT) decimals = OLEDVIEW_VALUE_TEXT; // the text holds no more anyway
    bool showSign = Bool(element, "showSign"), showUnit = Bool(element, "showUnit");
    const char* placeholder = Text(element, "placeholder");
    OledPointValue value;
    if (resolvers && resolvers->point && address && *address)
        resolvers->point(address, &value, resolvers->data);
    switch (value.kind) {
    case OLEDVIEW_NUMBER: {
        // Zero gets the "+" as well; a negative number brings its own sign.
        const char* sign = showSign && value.number >= 0 ? "+" : "";
        int n = snprintf(out, (size_t)capacity, "%s%.*f", sign, decimals, value.number);
        // n is the length the whole number would have had. Once it reaches capacity the number was
        // cut and no room is left, so out + n must not be used and the unit is left out.
        if (showUnit && value.unit && n >= 0 && n < capacity)
            snprintf(out + n, (size_t)(capacity - n), "%s", value.unit);
        break;
    }
    case OLEDVIEW_BOOLEAN:
        snprintf(out, (size_t)capacity, "%s", value.boolean ? "true" : "false");
        break;
    case OLEDVIEW_TEXT:
        snprintf(out, (size_t)capacity, "%s", value.text ? value.text : "");
        break;
    default:
        snprintf(out, (size_t)capacity, "%s", placeholder && *placeholder ? placeholder : "--");
        break;
    }
}

// Decides whether a Led is filled. A number is on when it is not 0, so 0.5 counts; a text is off,
// even "true", and so is a point that was not read.
bool OledView_ResolveBool(json_t* element, const OledResolvers* resolvers) {
    const char* address = Text(element, "point");
    if (!resolvers || !resolvers->point || !address || !*address) return false;
    OledPointValue value;
    resolvers->point(address, &value, resolvers->data);
    if (value.kind == OLEDVIEW_NUMBER) return value.number != 0;
    if (value.kind == OLEDVIEW_BOOLEAN) return value.boolean;
    return false;
}

static OledRect Rect(int64_t x, int64_t y, int64_t w, int64_t h) {
    return {Clamp32(x), Clamp32(y), Clamp32(w), Clamp32(h)};
}

// Gives the rectangle in page coordinates, before scrolling, and writes out only when it returns
// true. A Value is as wide as its current text, so each call may read the point again.
bool OledView_ElementExtent(json_t* element, OledRect* out, const OledResolvers* resolvers) {
    const char* type = Text(element, "type");
    if (!type || !out) return false;
    int64_t x = Int(element, "x", 0), y = Int(element, "y", 0);
    // The first letter tells the types apart except for Led and Line, which are compared below. A
    // new type that shares a letter needs a comparison of its own.
    switch (type[0]) {
    case 'B':
    case 'R':
        *out = Rect(x, y, Int(element, "width", 0), Int(element, "height", 0));
        return true;
    case 'C': {
        int64_t r = Int(element, "radius", 0);
        *out = Rect(x - r, y - r, 2 * r, 2 * r);
        return true;
    }
    case 'I':
        *out = Rect(x, y, Int(element, "icon/w", 0), Int(element, "icon/h", 0));
        return true;
    case 'L': {
        if (strcmp(type, "Led") == 0) {
            // The default radius must match the one in OledView_DrawElement, or the focus frame
            // would not fit a Led without a radius. At 20, 20 it gives the square from 16, 16 with
            // side 8.
            int64_t r = Int(element, "radius", 4);
            *out = Rect(x - r, y - r, 2 * r, 2 * r);
            return true;
        }
        // A missing end falls back to the start, which leaves a single point. Both end pixels
        // count, in either direction: from x 10 to 20 is 11 wide, hence the + 1.
        int64_t x2 = Int(element, "x2", (int32_t)x), y2 = Int(element, "y2", (int32_t)y);
        *out = Rect(x < x2 ? x : x2, y < y2 ? y : y2, (x2 > x ? x2 - x : x - x2) + 1,
                    (y2 > y ? y2 - y : y - y2) + 1);
        return true;
    }
    case 'T':
    case 'V': {
        const uint8_t* font = FontOf(resolvers, Text(element, "font"));
        char value[OLEDVIEW_VALUE_TEXT];
        const char* text = Text(element, "text");
        if (type[0] == 'V') {
            OledView_FormatValue(element, resolvers, value, sizeof value);
            text = value;
        }
        int64_t width = OledView_TextWidth(text, font);
        int align = OledView_AlignOf(element);
        // x is the anchor, not the left edge: a text 30 wide at x 64 starts at 49 when centred and
        // at 34 when right-aligned.
        if (align == DISPLAY_ALIGN_CENTER)
            x -= width / 2;
        else if (align == DISPLAY_ALIGN_RIGHT)
            x -= width;
        *out = Rect(x, y, width, OledView_FontHeight(font));
        return true;
    }
    default:
        return false;
    }
}

// Places the element at its page position less the scroll: y 100 with scroll 80 lands on row 20.
// An unknown type draws nothing. Called in array order, so a later element covers an earlier one.
void OledView_DrawElement(Display* display, json_t* element, int32_t scroll, const OledResolvers* resolvers) {
    const char* type = Text(element, "type");
    if (!display || !type) return;
    int64_t x = Int(element, "x", 0), y = Int(element, "y", 0);
    int32_t sx = Clamp32(x), sy = Clamp32(y - scroll);
    int colour = OledView_ColorOf(element);
    if (strcmp(type, "Text") == 0 || strcmp(type, "Value") == 0) {
        const uint8_t* font = FontOf(resolvers, Text(element, "font"));
        if (!font) return;
        char value[OLEDVIEW_VALUE_TEXT];
        const char* text = Text(element, "text");
        if (type[0] == 'V') {
            OledView_FormatValue(element, resolvers, value, sizeof value);
            text = value;
        }
        if (text) Display_DrawString(display, sx, sy, text, font, OledView_AlignOf(element), colour);
    } else if (strcmp(type, "Button") == 0) {
        int64_t w = Int(element, "width", 0), h = Int(element, "height", 0);
        Display_DrawRect(display, sx, sy, (int32_t)w, (int32_t)h, colour);
        const uint8_t* font = FontOf(resolvers, Text(element, "font"));
        const char* text = Text(element, "text");
        if (font && text)
            Display_DrawString(display, Clamp32(x + w / 2), Clamp32(y - scroll + h / 2), text, font,
                               DISPLAY_ALIGN_CENTER_BOTH, colour);
    } else if (strcmp(type, "Icon") == 0) {
        OledView_DrawInlineIcon(display, JSON_getObject(element, "icon"), sx, sy, colour);
    } else if (strcmp(type, "Line") == 0) {
        int64_t x2 = Int(element, "x2", (int32_t)x), y2 = Int(element, "y2", (int32_t)y);
        // Level and upright lines use calls that take a start and a length, so the smaller end has
        // to be picked first. A single point counts as level with length 1. A slanted line passes
        // its ends as they are.
        if (y2 == y)
            Display_DrawHorizontalLine(display, Clamp32(x < x2 ? x : x2), sy,
                                       Clamp32((x2 > x ? x2 - x : x - x2) + 1), colour);
        else if (x2 == x)
            Display_DrawVerticalLine(display, sx, Clamp32((y < y2 ? y : y2) - scroll),
                                     Clamp32((y2 > y ? y2 - y : y - y2) + 1), colour);
        else
            Display_DrawLine(display, sx, sy, Clamp32(x2), Clamp32(y2 - scroll), colour);
    } else if (strcmp(type, "Rectangle") == 0) {
        int32_t w = Int(element, "width", 0), h = Int(element, "height", 0);
        if (Bool(element, "fill"))
            Display_FillRect(display, sx, sy, w, h, colour);
        else
            Display_DrawRect(display, sx, sy, w, h, colour);
    } else if (strcmp(type, "Circle") == 0) {
        int16_t r = Clamp16(Int(element, "radius", 0));
        if (Bool(element, "fill"))
            Display_FillCircle(display, Clamp16(x), Clamp16(y - scroll), r, colour);
        else
            Display_DrawCircle(display, Clamp16(x), Clamp16(y - scroll), r, colour);
    } else if (strcmp(type, "Led") == 0) {
        int32_t radius = Int(element, "radius", 4);
        int16_t r = Clamp16(radius < 1 ? 1 : radius);
        if (OledView_ResolveBool(element, resolvers))
            Display_FillCircle(display, Clamp16(x), Clamp16(y - scroll), r, colour);
        else
            Display_DrawCircle(display, Clamp16(x), Clamp16(y - scroll), r, colour);
    }
}

// Null for a page without an element array; the loops over it then see a size of 0.
static json_t* Elements(json_t* page) {
    json_t* elements = JSON_getArray(page, "elements", nullptr, nullptr);
    return jansson_is_array(elements) ? elements : nullptr;
}

// Starts from the canvas height and can only grow: a canvas of 64 with an element 10 high at y 90
// gives 100. Elements without an extent are passed over.
int32_t OledView_ContentHeight(json_t* page, const OledResolvers* resolvers) {
    int64_t height = Int(page, "canvas/height", 64);
    json_t* elements = Elements(page);
    for (size_t i = 0; i < jansson_array_size(elements); ++i) {
        OledRect r;
        if (OledView_ElementExtent(jansson_array_get(elements, i), &r, resolvers) &&
            (int64_t)r.y + r.h > height)
            height = (int64_t)r.y + r.h;
    }
    return Clamp32(height);
}

int32_t OledView_FocusableCount(json_t* page) {
    json_t* elements = Elements(page);
    int32_t count = 0;
    for (size_t i = 0; i < jansson_array_size(elements); ++i)
        count += OledView_IsFocusable(jansson_array_get(elements, i));
    return count;
}

// The focusable element with that index, or null.
static json_t* Focusable(json_t* page, int32_t focus) {
    if (focus < 0) return nullptr;
    json_t* elements = Elements(page);
    for (size_t i = 0; i < jansson_array_size(elements); ++i) {
        json_t* element = jansson_array_get(elements, i);
        // focus is counted down on focusable elements alone, because the && stops before it on
        // others; focus 1 returns the second one.
        if (OledView_IsFocusable(element) && focus-- == 0) return element;
    }
    return nullptr;
}

// False when no focusable element has that index, or when the one found has no extent, such as a
// linked element of an unknown type.
bool OledView_ElementBounds(json_t* page, int32_t focus, OledRect* out, const OledResolvers* resolvers) {
    json_t* element = Focusable(page, focus);
    return element && OledView_ElementExtent(element, out, resolvers);
}

const char* OledView_FocusedLink(json_t* page, int32_t focus) {
    const char* link = Text(Focusable(page, focus), "link");
    return link && *link ? link : nullptr;
}

void OledView_DrawScrollbar(Display* display, int32_t contentHeight, int32_t scroll) {
    if (!display || contentHeight <= 64) return;
    for (int y = 0; y <= 62; y += 2)
        Display_SetPixel(display, 127, y, DISPLAY_WHITE);
    // The thumb is to the 64 rows as the screen is to the content, so 64 * 64 / contentHeight: 128
    // gives 32 rows, while 2000 would give 2 and is raised to 4.
    int32_t thumb = 4096 / contentHeight;
    if (thumb <= 3) thumb = 4;
    int64_t top = (int64_t)scroll * 64 / contentHeight;
    // A scroll out of range or a raised thumb could run off the track, so the top is held within 0
    // and 64 - thumb.
    if (top < 0) top = 0;
    if (top + thumb > 64) top = 64 - thumb;
    Display_FillRect(display, 126, (int32_t)top, 2, thumb, DISPLAY_WHITE);
}

// The order matters: the inverse frame works on pixels already drawn, so it follows the elements,
// and the scrollbar comes last so that nothing covers it. A negative focus draws no frame.
void OledView_RenderPage(Display* display, json_t* page, int32_t scroll, int32_t focus,
                         const OledResolvers* resolvers) {
    if (!display) return;
    Display_Clear(display);
    json_t* elements = Elements(page);
    for (size_t i = 0; i < jansson_array_size(elements); ++i)
        OledView_DrawElement(display, jansson_array_get(elements, i), scroll, resolvers);
    OledRect r;
    if (focus >= 0 && OledView_ElementBounds(page, focus, &r, resolvers))
        Display_DrawRect(display, Clamp32((int64_t)r.x - 1), Clamp32((int64_t)r.y - scroll - 1),
                         Clamp32((int64_t)r.w + 2), Clamp32((int64_t)r.h + 2), DISPLAY_INVERSE);
    OledView_DrawScrollbar(display, OledView_ContentHeight(page, resolvers), scroll);
}

// The wider of name and icon, or 8 for a page with neither. OledView_RenderHomepage asks twice per
// page, to measure and to draw, and both answers must agree for the cells to line up.
int32_t OledView_HomeCellWidth(json_t* page, const OledResolvers* resolvers) {
    int32_t name = OledView_TextWidth(Text(page, "name"), FontOf(resolvers, nullptr));
    int32_t icon = Int(page, "icon/w", 0);
    int32_t width = name > icon ? name : icon;
    return width < 1 ? 8 : width;
}

void OledView_RenderHomepage(Display* display, json_t* const* pages, int32_t count, int32_t selected,
                             const OledResolvers* resolvers) {
    if (!display) return;
    Display_Clear(display);
    const uint8_t* font = FontOf(resolvers, nullptr);
    if (!pages || count <= 0) {
        if (font) Display_DrawString(display, 64, 28, "No pages", font, DISPLAY_ALIGN_CENTER, DISPLAY_WHITE);
        return;
    }
    // An index out of range falls back to the first page, so the loop below is sure to set offset
    // and selectedWidth.
    if (selected < 0 || selected >= count) selected = 0;
    int64_t total = 0, offset = 0, selectedWidth = 0;
    for (int32_t i = 0; i < count; ++i) {
        int64_t width = OledView_HomeCellWidth(pages[i], resolvers);
        if (i == selected) {
            // Cells stand 6 pixels apart with no gap before the first: widths 30, 40 and 20 put
            // the second at 36 and make a total of 102.
            offset = total + (i ? 6 : 0);
            selectedWidth = width;
        }
        total += width + (i ? 6 : 0);
    }
    int64_t start;
    // 122 is the screen less 3 pixels on each side, which leaves room for the frame round an outer
    // cell. A strip that fits is centred whatever is selected.
    if (total <= 122) {
        start = (128 - total) / 2;
    } else {
        // A wider strip moves so that the selected cell's middle lands on column 64, then is held
        // so that its ends stop 3 pixels from the edges. With a total of 200, a cell 40 wide at
        // offset 100 gives -56, within -75..3; the first cell would give 44 and is held at 3.
        start = 64 - (offset + selectedWidth / 2);
        if (start > 3) start = 3;
        if (start < 125 - total) start = 125 - total;
    }
    int32_t f = OledView_FontHeight(font);
    int64_t c = start;
    for (int32_t i = 0; i < count; ++i) {
        json_t* page = pages[i];
        int64_t width = OledView_HomeCellWidth(page, resolvers);
        json_t* icon = JSON_getObject(page, "icon");
        int64_t iw = Int(page, "icon/w", 0), ih = Int(page, "icon/h", 0);
        int64_t gap = icon ? 2 : 0;
        int64_t h = f + ih + gap;
        int64_t top = (64 - h) / 2;
        if (top < 0) top = 0;
        if (c < 128 && c + width >= 0) { // cells off the screen are only counted
            OledView_DrawInlineIcon(display, icon, Clamp32(c + (width - iw) / 2), Clamp32(top),
                                    DISPLAY_WHITE);
            const char* name = Text(page, "name");
            if (font && name)
                Display_DrawString(display, Clamp32(c + width / 2), Clamp32(top + ih + gap), name, font,
                                   DISPLAY_ALIGN_CENTER, DISPLAY_WHITE);
        }
        if (i == selected)
            Display_DrawRect(display, Clamp32(c - 1), Clamp32(top - 1), Clamp32(width + 2), Clamp32(h + 2),
                             DISPLAY_INVERSE);
        c += width + 6;
    }
}

// Values grow to the left, 26 pixels each from column 64, and sink from row 30 with the square of
// the distance. A delta of 256 gives 38, 34 and 512 gives 12, 46. Either output may be null.
void OledView_PinArcPoint(int32_t delta, int32_t* x, int32_t* y) {
    int64_t d = delta;
    if (x) *x = (int32_t)(64 - (d * 26) / 256);
    if (y) *y = (int32_t)(30 + (d * d) / 16384);
}

// The shorter way round a dial of 100 values, or 25600 units. Value 99 seen from 0 is 25344, over
// half a turn, and becomes -256, its neighbour. The % keeps the dividend's sign, so negatives are
// lifted first.
int32_t OledView_PinWrapDeltaQ8(int32_t a, int32_t b) {
    int64_t d = ((int64_t)a - b) % 25600;
    if (d < 0) d += 25600;
    if (d > 12800) d -= 25600;
    return (int32_t)d;
}

// Wraps into 00..99, so 7 shows as "07" and -3 as "97"; two digits and the NUL fit the text.
static void TwoDigits(Display* display, int32_t x, int32_t y, int32_t value, const uint8_t* font) {
    char text[4];
    int32_t v = value % 100;
    snprintf(text, sizeof text, "%02d", v < 0 ? v + 100 : v);
    Display_DrawString(display, x, y, text, font, DISPLAY_ALIGN_CENTER, DISPLAY_WHITE);
}

// position counts in 1/256 value steps and may lie outside one turn. entered is the field being
// dialled; values must hold the entries before it.
void OledView_RenderPinEntry(Display* display, const int32_t* values, int32_t entered, int32_t fields,
                             int32_t position, const OledResolvers* resolvers) {
    if (!display) return;
    Display_Clear(display);
    const uint8_t* font = FontOf(resolvers, nullptr);
    int32_t f = OledView_FontHeight(font);
    if (fields < 0) fields = 0;
    if (fields > 8) fields = 8; // more would not fit the screen
    // A field is 24 wide with 4 between, so four fields take 108 and start at column 10.
    int32_t left = (128 - (7 * fields - 1) * 4) / 2;
    if (left < 0) left = 0;
    for (int32_t i = 0; i < fields; ++i) {
        int32_t x = left + 28 * i;
        if (i == entered && entered < fields) {
            Display_DrawRect(display, x, 0, 24, 13, DISPLAY_WHITE);
            continue;
        }
        Display_DrawHorizontalLine(display, x, 12, 24, DISPLAY_WHITE);
        if (i < entered && values && font) TwoDigits(display, x + 12, (13 - f) / 2 - 1, values[i], font);
    }
    // Lines of 5, 3 and 1 pixels form a small arrow pointing down at column 64, where the chosen
    // value stands.
    Display_DrawHorizontalLine(display, 62, 15, 5, DISPLAY_WHITE);
    Display_DrawHorizontalLine(display, 63, 16, 3, DISPLAY_WHITE);
    Display_SetPixel(display, 64, 17, DISPLAY_WHITE);

    int32_t p = position % 25600;
    if (p < 0) p += 25600;
    // The nearest value, with the last half step going round to 0: a p of 25500 gives 100, then 0.
    int32_t centre = ((p + 128) / 256) % 100;
    bool previous = false;
    int32_t px = 0, py = 0;
    // Ticks stand half a value apart: an even i lies on a value and is 6 long, an odd i lies
    // between two and is 3 long. They hang below the digits, hence f + 2.
    for (int32_t i = -6; i <= 6; ++i) {
        int32_t x, y;
        OledView_PinArcPoint(OledView_PinWrapDeltaQ8((2 * centre + i) * 128, p), &x, &y);
        bool drawn = x >= 1 && x <= 127 && y + f + 2 <= 63;
        if (drawn) {
            Display_DrawVerticalLine(display, x, y + f + 2, i % 2 == 0 ? 6 : 3, DISPLAY_WHITE);
            // Joins neighbouring ticks only when both were drawn, so no line bridges a gap.
            if (previous) Display_DrawLine(display, px, py + f + 2, x, y + f + 2, DISPLAY_WHITE);
            px = x;
            py = y;
        }
        previous = drawn;
    }
    // At rest the third value lies 78 pixels from the middle and is skipped; half a step on it
    // stands at column -1 and is drawn cut by the edge, so digits slide in.
    if (font)
        for (int32_t i = -3; i <= 3; ++i) {
            int32_t v = (centre + i) % 100;
            if (v < 0) v += 100;
            int32_t x, y;
            OledView_PinArcPoint(OledView_PinWrapDeltaQ8(v * 256, p), &x, &y);
            if (x >= -10 && x <= 138 && y <= 64) TwoDigits(display, x, y, v, font);
        }
    // The digits at the middle start on row 30, so the box leaves 2 pixels round them; "00" gives
    // the width for any value.
    int32_t w = OledView_TextWidth("00", font);
    Display_DrawRect(display, 62 - w / 2, 28, w + 4, f + 4, DISPLAY_WHITE);
}
