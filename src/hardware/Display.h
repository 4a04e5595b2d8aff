// Display: the front panel's 1-bit frame buffer (128 x 64) with drawing
// primitives, bitmap fonts with UTF-8 text folded to Latin-1, and the update
// step that hands the changed 16 x 8-pixel tiles to an upload callback.
//
// Buffer layout: page-major, 8 pages of 128 bytes; byte x + (y / 8) x width
// holds the pixels (x, 8 (y / 8)) .. (x, 8 (y / 8) + 7), bit n for y mod 8 = n.
// The buffer has 1024 bytes whatever the geometry; every write is bounded by
// width, height and 1024.
//
// Colours (last argument of every drawing call): DISPLAY_WHITE sets bits,
// DISPLAY_BLACK clears them, DISPLAY_INVERSE toggles them; others draw nothing.
//
// Font format (built-in and bundle fonts alike): byte 0 maximum glyph width,
// 1 glyph height (line height), 2 first character, 3 count N; then N jump
// entries of 4 bytes (offset high, offset low, glyph size, advance width);
// glyph data from 4 + 4N, a glyph at 4 + 4N + offset, column by column with
// ceil(height / 8) bytes per column, top byte first, bit 0 topmost. Offset
// 0xFFFF: no bitmap, the pen only advances.
//
// Single thread. Text operations share a folding state and the display's text
// scratch, so they are not reentrant; a folded text stays valid until the next
// text operation on the same display.
#pragma once
#include <cstdint>

constexpr int DISPLAY_BUFFER_SIZE = 1024;
constexpr int DISPLAY_TILES = 64;          // 8 pages x 8 tile columns of 16 pixels
constexpr int DISPLAY_TEXT_SCRATCH = 2048; // texts of this many bytes or more are refused
constexpr int DISPLAY_FULL_UPDATES = 4;    // updates after creation or invalidation that send every tile
constexpr int DISPLAY_REFRESH_EVERY = 100; // every hundredth successful update sends every tile too

enum : int { DISPLAY_WHITE = 0, DISPLAY_BLACK = 1, DISPLAY_INVERSE = 2 };
enum : int {
    DISPLAY_ALIGN_LEFT = 0,
    DISPLAY_ALIGN_RIGHT = 1,
    DISPLAY_ALIGN_CENTER = 2,
    DISPLAY_ALIGN_CENTER_BOTH = 3
};

// Uploads the frame: 0 uploaded; anything else keeps the previous frame.
typedef int32_t (*Display_UpdateCallback)(const uint8_t* buffer, const uint8_t* tileFlags, void* data);

struct Display {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t buffer[DISPLAY_BUFFER_SIZE] = {};   // current frame
    uint8_t previous[DISPLAY_BUFFER_SIZE] = {}; // last frame uploaded successfully
    int32_t updateCount = 0;                    // successful updates since creation or invalidation
    char text[DISPLAY_TEXT_SCRATCH] = {};       // folded copy of the text being drawn or measured
    Display_UpdateCallback callback = nullptr;
    void* callbackData = nullptr; // the SH1106 driver
};

// 0 and the record in *out; -1 allocation failed.
int Display_Initialize(uint16_t width, uint16_t height, Display_UpdateCallback callback, void* data,
                       Display** out);
void Display_Clear(Display* display);
void Display_SetPixel(Display* display, int32_t x, int32_t y, int colour);
void Display_DrawHorizontalLine(Display* display, int32_t x, int32_t y, int32_t length, int colour);
void Display_DrawVerticalLine(Display* display, int32_t x, int32_t y, int32_t length, int colour);
void Display_DrawLine(Display* display, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour);
void Display_DrawRect(Display* display, int32_t x, int32_t y, int32_t width, int32_t height, int colour);
void Display_FillRect(Display* display, int32_t x, int32_t y, int32_t width, int32_t height, int colour);
void Display_DrawCircle(Display* display, int16_t x0, int16_t y0, int16_t radius, int colour);
void Display_FillCircle(Display* display, int16_t x0, int16_t y0, int16_t radius, int colour);
// Quadrant bits: 0 upper right, 1 upper left, 2 lower left, 3 lower right.
void Display_DrawCircleQuads(Display* display, int16_t x0, int16_t y0, int16_t radius, uint8_t quads,
                             int colour);
void Display_DrawProgressBar(Display* display, int16_t x, int16_t y, int16_t width, int16_t height,
                             int percent, int colour);
// XBM: ceil(width / 8) bytes per pixel line, least significant bit first.
void Display_DrawXbm(Display* display, int32_t x, int32_t y, int32_t width, int32_t height,
                     const uint8_t* xbm, int colour);
// Column-major raster (a glyph) at data + offset; byteCount 0 means width x rows.
void Display_DrawInternal(Display* display, int32_t x, int32_t y, int32_t width, int32_t height,
                          const uint8_t* data, uint32_t offset, uint32_t byteCount, int colour);

// UTF-8 to Latin-1 folding of one byte (0 = drop it).
uint8_t Display_FontTableLookupFunction(uint8_t byte);
// The folded copy of the text in the scratch; null when the text has 2048 bytes or more.
char* Display_UTF8ascii(Display* display, const char* text);
int32_t Display_GetStringWidth_Internal(const char* text, uint32_t length,
                                        const uint8_t* font);                            // widest line
int32_t Display_GetStringWidth(Display* display, const char* text, const uint8_t* font); // 0 when refused
void Display_DrawStringInternal(Display* display, int32_t x, int32_t y, const char* text, uint32_t length,
                                int32_t textWidth, const uint8_t* font, int alignment, int colour);
void Display_DrawString(Display* display, int32_t x, int32_t y, const char* text, const uint8_t* font,
                        int alignment, int colour);
void Display_DrawStringMaxWidth(Display* display, int32_t x, int32_t y, int32_t maxWidth, const char* text,
                                const uint8_t* font, int alignment, int colour);

// The callback's result; 1 when nothing changed (no call made); -1 without a display or callback.
int32_t Display_Update(Display* display, int force);
void Display_Invalidate(Display* display); // the next four updates send every tile
void Display_Dispose(Display* display);

// Checks bytes against the font format: 0 usable; -1 shorter than its header
// and jump table, no character, or a height outside 1..64; -2 a glyph
// reaching past the end.
int Display_CheckFont(const uint8_t* font, uint32_t length);

// The built-in font: 5 x 10, characters 32..255, advance 5.
constexpr uint32_t MONOSPACED_PLAIN_8_SIZE = 2715;
extern const uint8_t* const Monospaced_plain_8;
