// Display: the front panel's frame buffer and its drawing primitives. The
// hardware master creates the record and owns it; the OLED service draws into
// it on its render tick and calls Display_Update, which hands the changed
// tiles to the SH1106 driver.
//
// Every primitive clips to the screen before it steps, in 64-bit sums, so a
// coordinate far off the screen costs no more than one on it.
#include "hardware/Display.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/NLog.h"
#include "core/WAllocator.h"

// Draws shapes, bitmaps and text into a one-bit frame buffer and uploads the parts that changed. A
// buffer byte holds eight rows of one column, lowest bit on top, and the bytes run along a page of
// eight rows before the next page starts. Drawing ends in Apply, which changes the bits; nothing
// reaches the panel until Display_Update compares the buffer with the copy of the last successful
// upload. Text is first folded to single bytes in the display's scratch buffer, which the next
// folding overwrites, then measured and drawn glyph by glyph.
static const char LOG_TAG[] = "Display";

int Display_Initialize(uint16_t width, uint16_t height, Display_UpdateCallback callback, void* data,
                       Display** out) {
    if (!out) return -1;
    *out = nullptr;
    void* block = WAllocator_Alloc(sizeof(Display));
    if (!block) return -1;
    // Built in place in allocator memory, which is why Display_Dispose runs the destructor by hand
    // before freeing the block.
    Display* display = new (block) Display{};
    display->width = width;
    display->height = height;
    display->callback = callback;
    display->callbackData = data;
    *out = display;
    return 0;
}

void Display_Clear(Display* display) {
    if (display) memset(display->buffer, 0, sizeof display->buffer);
}

// Applies the mask to one buffer byte in the colour; out-of-buffer indexes are ignored.
static inline void Apply(Display* display, int64_t index, uint8_t mask, int colour) {
    // width and height come from the caller while the buffer has a fixed size, so the index is
    // checked here as well.
    if (index < 0 || index >= DISPLAY_BUFFER_SIZE) return;
    uint8_t& byte = display->buffer[index];
    switch (colour) {
    case DISPLAY_WHITE:
        byte |= mask;
        break;
    case DISPLAY_BLACK:
        byte &= (uint8_t)~mask;
        break;
    case DISPLAY_INVERSE:
        byte ^= mask;
        break;
    default:
        break;
    }
}

static inline bool ColourOk(int colour) {
    return colour >= DISPLAY_WHITE && colour <= DISPLAY_INVERSE;
}

void Display_SetPixel(Display* display, int32_t x, int32_t y, int colour) {
    if (!display || x < 0 || y < 0 || x >= display->width || y >= display->height) return;
    // At width 128, x = 10 and y = 20 fall in page 2: byte 10 + 2 * 128 = 266, bit 4, mask 0x10.
    Apply(display, x + (int64_t)(y / 8) * display->width, (uint8_t)(1u << (y & 7)), colour);
}

void Display_DrawHorizontalLine(Display* display, int32_t x, int32_t y, int32_t length, int colour) {
    if (!display || !ColourOk(colour) || y < 0 || y >= display->height) return;
    int64_t start = x, count = length;
    // The part left of the screen is taken off the length: x = -5 with length 20 leaves 15 pixels
    // from column 0.
    if (start < 0) {
        count += start;
        start = 0;
    }
    if (start + count > display->width) count = display->width - start;
    // Also catches zero and negative lengths and lines that start beyond the right edge.
    if (count <= 0) return;
    int64_t index = start + (int64_t)(y / 8) * display->width;
    uint8_t mask = (uint8_t)(1u << (y & 7));
    for (int64_t i = 0; i < count; ++i)
        Apply(display, index + i, mask, colour);
}

void Display_DrawVerticalLine(Display* display, int32_t x, int32_t y, int32_t length, int colour) {
    if (!display || !ColourOk(colour) || x < 0 || x >= display->width) return;
    int64_t start = y, count = length;
    if (start < 0) {
        count += start;
        start = 0;
    }
    if (start + count > display->height) count = display->height - start;
    if (count <= 0) return;
    int64_t index = x + (start / 8) * display->width;
    int shift = (int)(start & 7);
    // The first page may be covered only from row shift down. For y = 3 and length 10 the mask is
    // 0xF8 (rows 3 to 7), and the 5 rows left over get 0x1F on the next page. A line that ends
    // inside this page, such as y = 2 with length 3, uses mask 0x1C and leaves count negative, so
    // both later steps are skipped.
    if (shift) {
        int span = 8 - shift;
        uint8_t mask = count < span ? (uint8_t)(((1u << count) - 1) << shift) : (uint8_t)(0xFFu << shift);
        Apply(display, index, mask, colour);
        count -= span;
        index += display->width;
    }
    // Whole pages take one byte write for eight rows.
    for (; count >= 8; count -= 8, index += display->width)
        Apply(display, index, 0xFF, colour);
    if (count > 0) Apply(display, index, (uint8_t)((1u << count) - 1), colour);
}

// Bresenham from (x0, y0) to (x1, y1), both ends included. Only the columns
// (rows when steep) on the screen are stepped: the error term and the minor
// coordinate at the first of them are computed in closed form, so the pixels
// are the same as stepping from the far end.
void Display_DrawLine(Display* display, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour) {
    if (!display || !ColourOk(colour)) return;
    int64_t a0 = x0, b0 = y0, a1 = x1, b1 = y1;
    int64_t adx = a1 > a0 ? a1 - a0 : a0 - a1, ady = b1 > b0 ? b1 - b0 : b0 - b1;
    bool steep = adx < ady;
    // From here a is the axis with the longer distance and b the other one; the drawing loop swaps
    // them back.
    if (steep) {
        std::swap(a0, b0);
        std::swap(a1, b1);
    }
    // Ends are swapped as pairs so that a always rises; b may go either way, which step records.
    if (a0 > a1) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    int64_t dx = a1 - a0, dy = b1 > b0 ? b1 - b0 : b0 - b1;
    int64_t step = b0 < b1 ? 1 : -1;
    int64_t err0 = dx / 2;
    int64_t limit = steep ? display->height : display->width;
    // Steps are counted from a0, so a line that starts at -1000 begins with step 1000 instead of
    // walking there.
    int64_t kFirst = a0 < 0 ? -a0 : 0;
    int64_t kLast = (a1 < limit - 1 ? a1 : limit - 1) - a0;
    if (kFirst > kLast) return;
    // After k steps the minor coordinate has moved m times, m the least with
    // err0 - k dy + m dx >= 0 (the error stays in 0..dx-1).
    __int128 owed = (__int128)kFirst * dy - err0;
    // The division rounds up. For (-10, 0) to (10, 5), dx is 20, dy 5 and err0 10; at step 10 owed
    // is 50 - 10 = 40, so moves is 2 and err is 10 - 50 + 40 = 0, just as ten single steps would
    // leave them. The product can come close to 2 to the 63rd, hence the 128-bit sums. dx is 0
    // only for a single point, where nothing moves.
    int64_t moves = (owed > 0 && dx > 0) ? (int64_t)((owed + dx - 1) / dx) : 0;
    int64_t err = (int64_t)((__int128)err0 - (__int128)kFirst * dy + (__int128)moves * dx);
    int64_t b = b0 + step * moves;
    for (int64_t k = kFirst; k <= kLast; ++k) {
        int64_t a = a0 + k;
        if (b >= 0 && b < 65536) { // off the screen anyway outside this
            if (steep)
                Display_SetPixel(display, (int32_t)b, (int32_t)a, colour);
            else
                Display_SetPixel(display, (int32_t)a, (int32_t)b, colour);
        }
        err -= dy;
        // dy is at most dx, so one correction per step is enough to bring the error back to zero
        // or above.
        if (err < 0) {
            b += step;
            err += dx;
        }
    }
}

void Display_DrawRect(Display* display, int32_t x, int32_t y, int32_t width, int32_t height, int colour) {
    // The last column and row belong to the rectangle: x = 10 with width 5 ends at column 14.
    int64_t right = (int64_t)x + width - 1, bottom = (int64_t)y + height - 1;
    Display_DrawHorizontalLine(display, x, y, width, colour);
    Display_DrawVerticalLine(display, x, y, height, colour);
    // An edge whose position does not fit 32 bits lies off the screen, and casting it could bring
    // it back on.
    if (right >= INT32_MIN && right <= INT32_MAX)
        Display_DrawVerticalLine(display, (int32_t)right, y, height, colour);
    if (bottom >= INT32_MIN && bottom <= INT32_MAX)
        Display_DrawHorizontalLine(display, x, (int32_t)bottom, width, colour);
}

void Display_FillRect(Display* display, int32_t x, int32_t y, int32_t width, int32_t height, int colour) {
    if (!display) return;
    int64_t first = x, last = (int64_t)x + width - 1;
    if (first < 0) first = 0;
    if (last > display->width - 1) last = display->width - 1;
    // Filling by columns lets each byte write cover up to eight rows. Only the columns are clipped
    // here; the line function clips the rows. A width of zero or less leaves last below first, so
    // nothing is drawn.
    for (int64_t column = first; column <= last; ++column)
        Display_DrawVerticalLine(display, (int32_t)column, y, height, colour);
}

// One midpoint step (16-bit arithmetic): x, y and d move on.
static inline void CircleStep(int16_t& x, int16_t& y, int16_t& d) {
    // The sign of d decides whether y stays or drops by one. The new x and y must be in place
    // before d is updated. Radius 3 starts at (0, 3) with d = -2, goes to (1, 3) with d = 3, then
    // to (2, 2), where the callers' loops stop.
    if (d < 0) {
        ++x;
        d = (int16_t)(d + 2 * x + 3);
    } else {
        ++x;
        --y;
        d = (int16_t)(d + 2 * x - 2 * y + 5);
    }
}

void Display_DrawCircle(Display* display, int16_t x0, int16_t y0, int16_t radius, int colour) {
    Display_DrawCircleQuads(display, x0, y0, radius, 0x0F, colour);
}

void Display_DrawCircleQuads(Display* display, int16_t x0, int16_t y0, int16_t radius, uint8_t quads,
                             int colour) {
    if (!display || radius < 0) return;
    if (radius == 0) { // a point; the stepping below would scatter pixels around it
        if (quads & 0x0F) Display_SetPixel(display, x0, y0, colour);
        return;
    }
    int16_t x = 0, y = radius, d = (int16_t)(1 - radius);
    auto plot = [&](int32_t px, int32_t py) { Display_SetPixel(display, px, py, colour); };
    do {
        CircleStep(x, y, d);
        // The quads bits run anticlockwise from the upper right: 0x01 upper right, 0x02 upper
        // left, 0x04 lower left, 0x08 lower right. Each step gives two mirrored points per
        // quadrant.
        if (quads & 0x01) {
            plot(x0 + x, y0 - y);
            plot(x0 + y, y0 - x);
        }
        if (quads & 0x02) {
            plot(x0 - y, y0 - x);
            plot(x0 - x, y0 - y);
        }
        if (quads & 0x04) {
            plot(x0 - y, y0 + x);
            plot(x0 - x, y0 + y);
        }
        if (quads & 0x08) {
            plot(x0 + y, y0 + x);
            plot(x0 + x, y0 + y);
        }
    } while (x < y);
    // The loop steps before it plots, so from radius 2 up it passes over the four points on the
    // axes. Each is added only when both quadrants beside it are asked for.
    if ((quads & 0x09) == 0x09) plot(x0 + radius, y0);
    if ((quads & 0x0C) == 0x0C) plot(x0, y0 + radius);
    if ((quads & 0x06) == 0x06) plot(x0 - radius, y0);
    if ((quads & 0x03) == 0x03) plot(x0, y0 - radius);
}

void Display_FillCircle(Display* display, int16_t x0, int16_t y0, int16_t radius, int colour) {
    if (!display || radius < 0) return;
    if (radius == 0) {
        Display_SetPixel(display, x0, y0, colour);
        return;
    }
    int16_t x = 0, y = radius, d = (int16_t)(1 - radius);
    do {
        CircleStep(x, y, d);
        // One step fills four rows: the two at distance y with half width x, and the two at
        // distance x with half width y.
        Display_DrawHorizontalLine(display, x0 - x, y0 - y, 2 * x, colour);
        Display_DrawHorizontalLine(display, x0 - x, y0 + y, 2 * x, colour);
        Display_DrawHorizontalLine(display, x0 - y, y0 - x, 2 * y, colour);
        Display_DrawHorizontalLine(display, x0 - y, y0 + x, 2 * y, colour);
    } while (x < y);
    // The middle row is drawn apart because the loop does not reach it from radius 2 up.
    Display_DrawHorizontalLine(display, x0 - radius, y0, 2 * radius, colour);
}

void Display_DrawProgressBar(Display* display, int16_t x, int16_t y, int16_t width, int16_t height,
                             int percent, int colour) {
    if (!display) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    int32_t r = height / 2;
    int32_t cx = x + r, cy = y + r;
    // The straight part between the round ends. A bar 100 wide and 10 high has r = 5 and inner =
    // 91, so 50 percent gives filled = 45.
    int32_t inner = width - 2 * r + 1;
    int32_t filled = percent * inner / 100;
    Display_DrawCircleQuads(display, (int16_t)cx, (int16_t)cy, (int16_t)r, 0x06, colour);
    Display_DrawHorizontalLine(display, cx, y, inner, colour);
    Display_DrawHorizontalLine(display, cx, y + height, inner, colour);
    Display_DrawCircleQuads(display, (int16_t)(x + width - r), (int16_t)cy, (int16_t)r, 0x09, colour);
    // Radius r - 2 keeps a gap between the filling and the outline; below a height of 4 it is
    // negative and no disc is drawn. At 0 percent the rectangle is empty, but this left disc still
    // shows if there is room for it.
    Display_FillCircle(display, (int16_t)cx, (int16_t)cy, (int16_t)(r - 2), colour);
    Display_FillRect(display, cx + 1, y + 2, filled, height - 3, colour);
    Display_FillCircle(display, (int16_t)(cx + filled), (int16_t)cy, (int16_t)(r - 2), colour);
}

void Display_DrawXbm(Display* display, int32_t x, int32_t y, int32_t width, int32_t height,
                     const uint8_t* xbm, int colour) {
    if (!display || !xbm || width <= 0 || height <= 0 || !ColourOk(colour)) return;
    // Rows are padded to whole bytes, so a width of 10 takes 2 bytes a row. The lowest bit is the
    // leftmost pixel, and clear bits leave the buffer as it is.
    int64_t stride = ((int64_t)width + 7) / 8;
    // Only the rows and columns that land on the screen are visited.
    int64_t j0 = y < 0 ? -(int64_t)y : 0, j1 = (int64_t)display->height - y;
    int64_t i0 = x < 0 ? -(int64_t)x : 0, i1 = (int64_t)display->width - x;
    if (j1 > height) j1 = height;
    if (i1 > width) i1 = width;
    for (int64_t j = j0; j < j1; ++j)
        for (int64_t i = i0; i < i1; ++i)
            if (xbm[j * stride + i / 8] & (1u << (i & 7)))
                Display_SetPixel(display, (int32_t)(x + i), (int32_t)(y + j), colour);
}

void Display_DrawInternal(Display* display, int32_t x, int32_t y, int32_t width, int32_t height,
                          const uint8_t* data, uint32_t offset, uint32_t byteCount, int colour) {
    if (!display || !data || width < 0 || height <= 0 || !ColourOk(colour)) return;
    if ((int64_t)y + height < 0 || y > display->height) return;
    if ((int64_t)x + width < 0 || x > display->width) return;
    int32_t rows = ((height - 1) >> 3) + 1; // bytes per column
    // A byteCount below the full size leaves the remaining columns at the right undrawn; 0 stands
    // for the full width.
    uint32_t count = byteCount ? byteCount : (uint32_t)width * (uint32_t)rows;
    // For y = -3, page is -1 and shift is 5, which puts the first row at -8 + 5 = -3.
    int32_t shift = y & 7;
    int32_t page = y >> 3; // rounds down for negative y
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t byte = data[offset + i];
        // Data runs down each column before going right: a height of 13 needs 2 bytes per column,
        // so byte 5 is the lower byte of column 2.
        int32_t column = x + (int32_t)(i / (uint32_t)rows);
        // Without this test a column past the edge would wrap into the neighbouring page.
        if (column < 0 || column >= display->width) continue;
        int64_t index = column + (int64_t)(page + (int32_t)(i % (uint32_t)rows)) * display->width;
        // The upper and lower parts of a byte that straddles two pages are
        // placed on their own, so a glyph cut by the top edge keeps the rows
        // that are on the screen.
        if (index >= 0 && index < DISPLAY_BUFFER_SIZE)
            Apply(display, index, (uint8_t)(byte << shift), colour);
        // With shift 3 the low five bits stay in the first page and the high three land at the top
        // of the next. Without a shift there is no second part.
        if (shift && index + display->width >= 0 && index + display->width < DISPLAY_BUFFER_SIZE)
            Apply(display, index + display->width, (uint8_t)(byte >> (8 - shift)), colour);
    }
}

// ---- text ----

static uint8_t s_LeadByte = 0; // the remembered byte of the UTF-8 folding

// Returns 0 for bytes to be dropped, so a lead byte vanishes and the byte after it yields the
// character: C3 A9 gives 0, then A9 | C0 = E9. The euro sign is recognised from its last two bytes
// alone. The state lives between calls, so bytes must come in order.
uint8_t Display_FontTableLookupFunction(uint8_t byte) {
    if (byte < 0x80) {
        s_LeadByte = 0;
        return byte;
    }
    uint8_t lead = s_LeadByte;
    s_LeadByte = byte;
    switch (lead) {
    case 0xC2:
        return byte; // U+0080..U+00BF
    case 0xC3:
        return (uint8_t)(byte | 0xC0); // U+00C0..U+00FF
    case 0x82:
        return byte == 0xAC ? 0x80 : 0; // the euro sign E2 82 AC
    default:
        return 0;
    }
}

char* Display_UTF8ascii(Display* display, const char* text) {
    if (!display || !text) return nullptr;
    size_t length = strnlen(text, DISPLAY_TEXT_SCRATCH);
    // A text that would leave no room for the terminator is refused whole, not cut.
    if (length >= (size_t)DISPLAY_TEXT_SCRATCH) return nullptr;
    // Each text starts afresh, so a lead byte left at the end of one text does
    // not pair with the first byte of the next.
    s_LeadByte = 0;
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t folded = Display_FontTableLookupFunction((uint8_t)text[i]);
        // Dropped bytes must be skipped, as a stored 0 would end the string early.
        if (folded) display->text[kept++] = (char)folded;
    }
    display->text[kept] = '\0';
    return display->text;
}

// The jump entry of a character, or null when the font does not have it.
static inline const uint8_t* Entry(const uint8_t* font, uint8_t c) {
    // The font starts with four bytes, of which 1 is the height, 2 the first character and 3 the
    // count. A table of four bytes per character follows: offset high and low, byte count, advance
    // width. With first = 32, 'A' (65) is at 4 + 4 * 33 = 136.
    int first = font[2], count = font[3];
    if (c < first || c >= first + count) return nullptr;
    return font + 4 + 4 * (c - first);
}

// Gives the width of the widest line. Characters the font lacks add nothing, matching the drawing,
// which skips them.
int32_t Display_GetStringWidth_Internal(const char* text, uint32_t length, const uint8_t* font) {
    if (!text || !font) return 0;
    int32_t widest = 0, line = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = (uint8_t)text[i];
        if (c == '\n') {
            if (line > widest) widest = line;
            line = 0;
            continue;
        }
        const uint8_t* entry = Entry(font, c);
        if (entry) line += entry[3];
    }
    return line > widest ? line : widest;
}

int32_t Display_GetStringWidth(Display* display, const char* text, const uint8_t* font) {
    // Overwrites the scratch text, so a result of an earlier folding must not be in use any more.
    char* folded = Display_UTF8ascii(display, text);
    if (!folded || !font) return 0;
    return Display_GetStringWidth_Internal(folded, (uint32_t)strlen(folded), font);
}

void Display_DrawStringInternal(Display* display, int32_t x, int32_t y, const char* text, uint32_t length,
                                int32_t textWidth, const uint8_t* font, int alignment, int colour) {
    if (!display || !text || !font) return;
    int32_t height = font[1];
    int64_t left = x, top = y;
    // x and y name the anchor that the alignment refers to; other alignment values leave it as the
    // top left corner.
    switch (alignment) {
    case DISPLAY_ALIGN_CENTER_BOTH:
        top -= height / 2;
        left -= textWidth / 2;
        break;
    case DISPLAY_ALIGN_CENTER:
        left -= textWidth / 2;
        break;
    case DISPLAY_ALIGN_RIGHT:
        left -= textWidth;
        break;
    default:
        break;
    }
    if (left + textWidth < 0 || left > display->width || top + height < 0 || top > display->height) return;
    // Glyph offsets count from the end of the character table.
    uint32_t glyphs = 4 + 4u * font[3];
    int64_t pen = left;
    for (uint32_t i = 0; i < length && pen <= display->width; ++i) {
        const uint8_t* entry = Entry(font, (uint8_t)text[i]);
        if (!entry) continue;
        uint32_t offset = (uint32_t)entry[0] << 8 | entry[1];
        // Offset 0xFFFF marks a character without pixels, such as a blank: the pen still moves on
        // by its width.
        if (offset != 0xFFFF)
            Display_DrawInternal(display, (int32_t)pen, (int32_t)top, entry[3], height, font, glyphs + offset,
                                 entry[2], colour);
        pen += entry[3];
    }
}

void Display_DrawString(Display* display, int32_t x, int32_t y, const char* text, const uint8_t* font,
                        int alignment, int colour) {
    char* folded = Display_UTF8ascii(display, text);
    if (!folded || !font) return;
    int32_t height = font[1];
    int32_t lift = 0;
    if (alignment == DISPLAY_ALIGN_CENTER_BOTH) {
        int32_t newlines = 0;
        for (const char* p = folded; *p; ++p)
            newlines += *p == '\n';
        // Each line is already centred on its own y, so the block moves up by half the distance
        // between first and last line. With two newlines and height 10 the lift is 10, giving
        // lines at y - 10, y and y + 10.
        lift = newlines * height / 2;
    }
    int32_t line = 0;
    for (const char* start = folded; *start;) {
        const char* end = strchr(start, '\n');
        uint32_t length = end ? (uint32_t)(end - start) : (uint32_t)strlen(start);
        // Only lines with text advance the row, so consecutive newlines leave no blank row.
        if (length) {
            int32_t width = Display_GetStringWidth_Internal(start, length, font);
            Display_DrawStringInternal(display, x, y + line * height - lift, start, length, width, font,
                                       alignment, colour);
            ++line;
        }
        if (!end) break;
        start = end + 1;
    }
}

void Display_DrawStringMaxWidth(Display* display, int32_t x, int32_t y, int32_t maxWidth, const char* text,
                                const uint8_t* font, int alignment, int colour) {
    char* folded = Display_UTF8ascii(display, text);
    if (!folded || !font) return;
    int32_t height = font[1];
    uint32_t length = (uint32_t)strlen(folded);
    uint32_t start = 0;
    int64_t sum = 0, widthAtBreak = 0;
    int64_t breakAt = -1;
    int32_t line = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = (uint8_t)folded[i];
        const uint8_t* entry = Entry(font, c);
        sum += entry ? entry[3] : 0;
        // Remembers the latest place to break and the width up to and including it.
        if (c == ' ' || c == '-') {
            breakAt = i;
            widthAtBreak = sum;
        }
        // A line breaks as soon as its width reaches maxWidth, not only when it exceeds it.
        if (sum < maxWidth) continue;
        if (breakAt < (int64_t)start) { // no space or hyphen on this line: break on this character
            breakAt = i;
            widthAtBreak = sum;
        }
        uint32_t count = (uint32_t)breakAt - start;
        Display_DrawStringInternal(display, x, y + line * height, folded + start, count,
                                   Display_GetStringWidth_Internal(folded + start, count, font), font,
                                   alignment, colour);
        ++line;
        start = (uint32_t)breakAt + 1;
        // The characters after the break are already measured and carry over. With 6 pixels each
        // and maxWidth 30, "ab cdef" reaches 30 at 'd' with widthAtBreak 18: "ab" is drawn, and
        // the next line starts at 'c' with sum 12 for "cd".
        sum -= widthAtBreak;
        breakAt = -1;
    }
    if (start < length)
        Display_DrawStringInternal(display, x, y + line * height, folded + start, length - start,
                                   Display_GetStringWidth_Internal(folded + start, length - start, font),
                                   font, alignment, colour);
}

// ---- upload ----

int32_t Display_Update(Display* display, int force) {
    if (!display || !display->callback) return -1;
    uint8_t flags[DISPLAY_TILES];
    // Everything is sent when forced, for the first DISPLAY_FULL_UPDATES successful uploads and at
    // each multiple of DISPLAY_REFRESH_EVERY after that.
    bool all = force || display->updateCount < DISPLAY_FULL_UPDATES ||
               display->updateCount % DISPLAY_REFRESH_EVERY == 0;
    bool any = all;
    for (int page = 0; page < 8; ++page)
        for (int column = 0; column < 8; ++column) {
            // A tile is 16 columns by one page of a 128 by 64 screen: page 2, column 3 starts at
            // byte 304 and has flag 19.
            int at = page * 128 + column * 16;
            bool changed = all || memcmp(display->buffer + at, display->previous + at, 16) != 0;
            flags[page * 8 + column] = changed ? 1 : 0;
            any = any || changed;
        }
    if (!any) return 1;
    int32_t result = display->callback(display->buffer, flags, display->callbackData);
    // The copy is taken only on success, so tiles of a failed upload still differ and are sent
    // again next time.
    if (result == 0) {
        // Wraps to a full-refresh count long before the counter could overflow.
        display->updateCount =
            display->updateCount >= 2000000000 ? DISPLAY_REFRESH_EVERY : display->updateCount + 1;
        memcpy(display->previous, display->buffer, sizeof display->previous);
    }
    return result;
}

void Display_Invalidate(Display* display) {
    // Makes the next uploads full ones again, for a panel that may have lost its contents.
    if (display) display->updateCount = 0;
}

void Display_Dispose(Display* display) {
    if (!display) return;
    LOG_DBG("Display_Dispose");
    display->~Display();
    WAllocator_Free(display);
}

// The drawing functions read the font without knowing its length, so this check is the place where
// the table and glyph offsets are held against it. Returns -1 for a bad header or a table that
// does not fit, and -2 for a glyph that runs past the end.
int Display_CheckFont(const uint8_t* font, uint32_t length) {
    if (!font || length < 4) return -1;
    uint32_t count = font[3], height = font[1];
    if (count == 0 || height < 1 || height > 64 || length < 4 + 4 * count) return -1;
    uint32_t rows = (height + 7) / 8;
    uint32_t data = 4 + 4 * count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = font + 4 + 4 * i;
        uint32_t offset = (uint32_t)entry[0] << 8 | entry[1];
        if (offset == 0xFFFF) continue;
        // Must follow the same rule as Display_DrawInternal: an advance of 7 at height 13 takes 7
        // * 2 = 14 bytes when no count is given.
        uint32_t size = entry[2] ? entry[2] : entry[3] * rows; // 0 means the whole advance width
        if ((uint64_t)data + offset + size > length) return -2;
    }
    return 0;
}
