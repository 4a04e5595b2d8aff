// The frame buffer: clipping, primitives against golden screens, the
// built-in font, UTF-8 folding, text layout and the update rule.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "GoldenPng.h"
#include "hardware/Display.h"

namespace {

// What the upload callback saw and what it answers. The fixture owns one and hands its address to
// Display_Initialize, so a test can read the counts after Display_Update or set the answer before
// it.
struct Uploads {
    int calls = 0;
    // Returned to Display_Update by the callback: 0 for a frame that went out, non-zero to play a
    // failed upload.
    int result = 0;
    int flagged = 0; // tiles flagged in the last call
};

// Stands in for the transfer to a panel. The flags hold one byte per tile, and their sum is the
// number of tiles to send. When Display_Update sends nothing this is not called, and flagged keeps
// its older value; only the call count shows that.
int32_t Record(const uint8_t*, const uint8_t* flags, void* data) {
    Uploads* uploads = (Uploads*)data;
    ++uploads->calls;
    uploads->flagged = 0;
    for (int i = 0; i < DISPLAY_TILES; ++i)
        uploads->flagged += flags[i];
    return uploads->result;
}

// Gives each test a fresh 128 x 64 display wired to its own Uploads, so neither pixels nor update
// counts carry over from one test to the next.
struct DisplayTest : testing::Test {
    Uploads uploads;
    Display* d = nullptr;
    void SetUp() override { ASSERT_EQ(Display_Initialize(128, 64, Record, &uploads, &d), 0); }
    void TearDown() override { Display_Dispose(d); }
    // A buffer byte holds eight pixels stacked downwards, the lowest bit on top, and 128 bytes
    // make one page of eight rows. Pixel (17, 9) is bit 1 of byte 17 + 1 * 128 = 145. Nothing is
    // range-checked, so x must be within 0 to 127 and y within 0 to 63.
    bool Pixel(int x, int y) const { return (d->buffer[x + (y / 8) * 128] >> (y & 7)) & 1; }
    int Lit() const {
        int n = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
                n += Pixel(x, y);
        return n;
    }
};

TEST_F(DisplayTest, LinesClipAtTheEdges) {
    // The expected bytes follow from the page layout. A horizontal line from x -5 of length 10
    // covers -5 to 4, so 0 to 4 remain, and y 9 is bit 1 of page 1: bytes 128 to 132 hold 0x02. A
    // vertical line from y 6 of length 12 covers 6 to 17: two bits in page 0 (0xC0), all of page 1
    // (0xFF) and two bits in page 2 (0x03).
    struct Row {
        const char* name;
        void (*draw)(Display*);
        std::vector<std::pair<int, uint8_t>> bytes; // index, value; all others 0
    } rows[] = {
        {"horizontal from x -5, length 10",
         [](Display* d) { Display_DrawHorizontalLine(d, -5, 9, 10, 0); },
         {{128, 0x02}, {129, 0x02}, {130, 0x02}, {131, 0x02}, {132, 0x02}}},
        {"horizontal past the right edge",
         [](Display* d) { Display_DrawHorizontalLine(d, 125, 0, 10, 0); },
         {{125, 1}, {126, 1}, {127, 1}}},
        {"horizontal below the screen", [](Display* d) { Display_DrawHorizontalLine(d, 0, 64, 10, 0); }, {}},
        {"vertical from y 3, length 3",
         [](Display* d) { Display_DrawVerticalLine(d, 7, 3, 3, 0); },
         {{7, 0x38}}},
        {"vertical from y 6, length 12",
         [](Display* d) { Display_DrawVerticalLine(d, 7, 6, 12, 0); },
         {{7, 0xC0}, {135, 0xFF}, {263, 0x03}}},
        {"vertical from y -4, length 6",
         [](Display* d) { Display_DrawVerticalLine(d, 0, -4, 6, 0); },
         {{0, 0x03}}},
        {"vertical left of the screen", [](Display* d) { Display_DrawVerticalLine(d, -1, 0, 64, 0); }, {}},
        {"vertical of length 0", [](Display* d) { Display_DrawVerticalLine(d, 3, 3, 0, 0); }, {}},
        {"unknown colour", [](Display* d) { Display_DrawVerticalLine(d, 3, 3, 8, 3); }, {}},
        {"fill past the edges",
         [](Display* d) { Display_FillRect(d, 126, 60, 10, 10, 0); },
         {{7 * 128 + 126, 0xF0}, {7 * 128 + 127, 0xF0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Display_Clear(d);
        row.draw(d);
        uint8_t want[DISPLAY_BUFFER_SIZE] = {};
        for (auto [index, value] : row.bytes)
            want[index] = value;
        // The whole buffer is compared, not just the listed bytes, so a pixel that wraps to
        // another row or page fails the row too.
        for (int i = 0; i < DISPLAY_BUFFER_SIZE; ++i)
            ASSERT_EQ(d->buffer[i], want[i]) << "byte " << i;
    }
}

// A corner belongs to both a horizontal and a vertical edge. The test pins down that it ends up as
// it was, while the rest of the outline is inverted once.
TEST_F(DisplayTest, InverseRectangleKeepsItsCorners) {
    Display_FillRect(d, 10, 10, 20, 10, DISPLAY_WHITE);
    Display_DrawRect(d, 10, 10, 20, 10, DISPLAY_INVERSE);
    // From 10, a width of 20 and a height of 10 end at x 29 and y 19, so these are the four
    // corners.
    EXPECT_TRUE(Pixel(10, 10) && Pixel(29, 10) && Pixel(10, 19) && Pixel(29, 19));
    EXPECT_FALSE(Pixel(11, 10) || Pixel(10, 11) || Pixel(28, 19) || Pixel(29, 18));
    // Inside the outline the white fill is untouched.
    EXPECT_TRUE(Pixel(11, 11));
}

// Bresenham stepped over every point, as a reference for the clipped line.
void ReferenceLine(Display* d, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // The loop steps along the longer axis, so that each step sets one point without gaps. For a
    // steep line x and y trade places here and are traded back before drawing.
    bool steep = std::llabs(y1 - y0) > std::llabs(x1 - x0);
    if (steep) std::swap(x0, y0), std::swap(x1, y1);
    // Running from the smaller coordinate to the larger makes a line and its reverse round the
    // same way, so the order of the end points does not change the pixels.
    if (x0 > x1) std::swap(x0, x1), std::swap(y0, y1);
    // The error starts at half of dx, which centres the steps. From (0, 0) to (4, 2) it starts at
    // 2, goes below zero after x 1 and x 3, and the points are (0,0), (1,0), (2,1), (3,1), (4,2).
    int64_t dx = x1 - x0, dy = std::llabs(y1 - y0), err = dx / 2, step = y0 < y1 ? 1 : -1;
    for (int64_t x = x0, y = y0; x <= x1; ++x) {
        int64_t px = steep ? y : x, py = steep ? x : y;
        // Points off the screen are skipped but still stepped over, so the error term arrives at
        // the edge with its exact value. A clipped line has to reach the same value by
        // calculation.
        if (px >= 0 && px < 128 && py >= 0 && py < 64) Display_SetPixel(d, (int)px, (int)py, 0);
        err -= dy;
        if (err < 0) y += step, err += dx;
    }
}

TEST_F(DisplayTest, ClippedLinesHitTheSamePixelsAsSteppedOnes) {
    Display* reference = nullptr;
    ASSERT_EQ(Display_Initialize(128, 64, nullptr, nullptr, &reference), 0);
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so a failing line comes back on each run.
    // The shift drops the low bits, which vary least in such a generator. Results lie in -700 to
    // 699, and a third of that for y, so many lines start, end or pass outside the screen.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (int)((seed >> 8) % 1400) - 700; };
    for (int i = 0; i < 2000; ++i) {
        int x0 = next(), y0 = next() / 3, x1 = next(), y1 = next() / 3;
        if (i % 4 == 0) y1 = y0 + (x1 - x0) / 7; // shallow lines, which cross the screen more often
        Display_Clear(d);
        Display_Clear(reference);
        Display_DrawLine(d, x0, y0, x1, y1, 0);
        ReferenceLine(reference, x0, y0, x1, y1);
        // Stops at the first differing line and prints its end points, which are enough to draw it
        // again alone.
        ASSERT_EQ(memcmp(d->buffer, reference->buffer, DISPLAY_BUFFER_SIZE), 0)
            << "line " << x0 << "," << y0 << " -> " << x1 << "," << y1;
    }
    Display_Dispose(reference);
}

TEST_F(DisplayTest, HugeCoordinatesDrawInBoundedTime) {
    auto start = std::chrono::steady_clock::now();
    // The ends are 4,000,000,000 apart, more than a signed 32-bit difference can hold, and far too
    // many points to step over one by one.
    Display_DrawLine(d, -2000000000, 32, 2000000000, 32, 0);
    EXPECT_EQ(Lit(), 128);
    Display_Clear(d);
    // The exact diagonal must still pass through (i, i) after clipping, which shows that no
    // precision is lost over the long way to the screen.
    Display_DrawLine(d, -2000000000, -2000000000, 2000000000, 2000000000, 0);
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(Pixel(i, i)) << i;
    EXPECT_EQ(Lit(), 64);
    Display_Clear(d);
    // From here on only the time is checked, not the pixels. This rectangle ends near 100,000,000
    // and so covers the whole screen.
    Display_FillRect(d, -2000000000, -2000000000, 2100000000, 2100000000, 0);
    // INT32_MIN plus INT32_MAX is -1, so this line ends just left of the screen.
    Display_DrawHorizontalLine(d, INT32_MIN, 3, INT32_MAX, 2);
    // Here start plus size exceeds the 32-bit range.
    Display_DrawRect(d, INT32_MAX - 5, INT32_MAX - 5, INT32_MAX, INT32_MAX, 0);
    Display_DrawCircle(d, 64, 32, 32767, 0);
    Display_FillCircle(d, -32768, -32768, 32767, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Scenes drawn with every primitive, compared with their golden screens.
TEST_F(DisplayTest, GoldenScenes) {
    static const uint8_t kArrow[] = {0x18, 0x3C, 0x7E, 0xFF, 0x18, 0x18, 0x18, 0x18}; // 8 x 8, up arrow
    // XBM rows are padded to whole bytes, lowest bit leftmost: ten columns take two bytes, the
    // second holding columns 8 and 9. The middle row, 0x01 0x02, sets columns 0 and 9 only.
    static const uint8_t kWide[] = {0xFF, 0x03, 0x01, 0x02, 0xFF, 0x03};              // 10 x 3
    // Glyph data runs by column instead: ten rows take two bytes, so three columns make six.
    static const uint8_t kGlyph[] = {0xFF, 0x03, 0x81, 0x02, 0xFF, 0x03};             // 3 columns x 10 rows
    struct Row {
        const char* name;
        void (*draw)(Display*);
    } rows[] = {
        {"clipping",
         [](Display* d) {
             Display_DrawRect(d, -4, -4, 20, 12, 0);
             Display_FillRect(d, 120, 56, 20, 20, 0);
             Display_DrawLine(d, -30, 70, 140, -10, 0);
             Display_DrawVerticalLine(d, 64, -10, 30, 0);
             Display_DrawHorizontalLine(d, 100, 63, 50, 0);
         }},
        {"inverse_corners",
         [](Display* d) {
             Display_FillRect(d, 8, 8, 40, 20, 0);
             Display_DrawRect(d, 8, 8, 40, 20, 2);
             Display_DrawRect(d, 30, 20, 40, 30, 2);
             Display_FillRect(d, 80, 10, 30, 30, 2);
             Display_FillRect(d, 90, 20, 10, 10, 1);
         }},
        {"circles",
         [](Display* d) {
             Display_DrawCircle(d, 20, 20, 15, 0);
             Display_FillCircle(d, 60, 20, 12, 0);
             // The mask 0x05 has bits 0 and 2 set, so two of the four quadrants are asked for.
             Display_DrawCircleQuads(d, 100, 20, 14, 0x05, 0);
             Display_DrawCircle(d, 0, 63, 20, 0);
             Display_FillCircle(d, 127, 63, 10, 0);
             // Radius 0 and radius 1 are the smallest circles, where the stepping has hardly any
             // points to work with.
             Display_DrawCircle(d, 64, 50, 0, 0);
             Display_DrawCircle(d, 70, 50, 1, 0);
         }},
        {"progress_bar",
         [](Display* d) {
             Display_DrawProgressBar(d, 4, 4, 120, 10, 0, 0);
             Display_DrawProgressBar(d, 4, 20, 120, 10, 37, 0);
             Display_DrawProgressBar(d, 4, 36, 120, 10, 100, 0);
             // 150 lies beyond the full bar of 100 above; the golden screen fixes what is drawn
             // for it.
             Display_DrawProgressBar(d, 4, 50, 60, 12, 150, 0);
         }},
        {"xbm",
         [](Display* d) {
             Display_DrawXbm(d, 10, 10, 8, 8, kArrow, 0);
             Display_DrawXbm(d, -4, 30, 8, 8, kArrow, 0);
             Display_DrawXbm(d, 124, 60, 8, 8, kArrow, 0);
             Display_DrawXbm(d, 40, 10, 10, 3, kWide, 0);
             Display_FillRect(d, 60, 10, 12, 12, 0);
             Display_DrawXbm(d, 62, 12, 8, 8, kArrow, 1);
         }},
        {"blit_negative_y",
         [](Display* d) {
             // Each copy sits one row higher, from y 0 to y -11, so the cut falls at every row of
             // the ten-row glyph; the last two copies are wholly above the screen.
             for (int i = 0; i < 12; ++i)
                 Display_DrawInternal(d, 4 + 6 * i, -i, 3, 10, kGlyph, 0, 0, 0);
             Display_DrawInternal(d, 90, 60, 3, 10, kGlyph, 0, sizeof kGlyph, 0);
             Display_DrawInternal(d, 126, 20, 3, 10, kGlyph, 0, 0, 0);
             Display_DrawString(d, 80, -5, "Top cut", Monospaced_plain_8, 0, 0);
             Display_DrawString(d, 10, 58, "and the bottom", Monospaced_plain_8, 0, 0);
         }},
        {"text",
         [](Display* d) {
             Display_DrawString(d, 0, 0, "Left", Monospaced_plain_8, DISPLAY_ALIGN_LEFT, 0);
             Display_DrawString(d, 127, 0, "Right", Monospaced_plain_8, DISPLAY_ALIGN_RIGHT, 0);
             Display_DrawString(d, 64, 12, "Centre", Monospaced_plain_8, DISPLAY_ALIGN_CENTER, 0);
             Display_DrawString(d, 30, 32, "Both\nways", Monospaced_plain_8, DISPLAY_ALIGN_CENTER_BOTH, 0);
             Display_DrawString(d, 0, 44, "A\n\nB", Monospaced_plain_8, 0, 0);
             // The literal is split before the C because a hex escape takes in every hex digit
             // that follows: \xB0C would be read as one number.
             Display_DrawString(d, 70, 22,
                                "\xC3\x84 \xE2\x82\xAC 21\xC2\xB0"
                                "C",
                                Monospaced_plain_8, 0, 0);
             Display_DrawStringMaxWidth(d, 70, 34, 50, "wrapped text-here", Monospaced_plain_8, 0, 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Display_Clear(d);
        row.draw(d);
        // The row's name picks the golden screen, so renaming a row means renaming its image. A
        // mismatch does not stop the loop, and the remaining scenes are still compared.
        EXPECT_TRUE(Golden_Match(row.name, d->buffer));
    }
}

// Every character of the built-in font, 16 to a line, in four screens.
TEST_F(DisplayTest, BuiltInFontChart) {
    for (int screen = 0; screen < 4; ++screen) {
        Display_Clear(d);
        for (int line = 0; line < 4; ++line) {
            char text[17] = {};
            for (int i = 0; i < 16; ++i) {
                int code = 32 + screen * 64 + line * 16 + i;
                // The space and the no-break space have no bitmap; a dot keeps their places
                // visible in the chart.
                text[i] = (char)(code == 32 || code == 160 ? '.' : code);
            }
            // Drawn without folding: the bytes are the characters themselves.
            Display_DrawStringInternal(d, 4, 2 + line * 15, text, 16, 80, Monospaced_plain_8, 0, 0);
        }
        EXPECT_TRUE(Golden_Match(("font_" + std::to_string(screen)).c_str(), d->buffer));
    }
}

TEST(DisplayFont, BuiltInFontHasItsShape) {
    const uint8_t* f = Monospaced_plain_8;
    EXPECT_EQ(MONOSPACED_PLAIN_8_SIZE, 2715u);
    EXPECT_EQ(f[0], 5);
    EXPECT_EQ(f[1], 10);
    EXPECT_EQ(f[2], 32);
    EXPECT_EQ(f[3], 224);
    EXPECT_EQ(Display_CheckFont(f, MONOSPACED_PLAIN_8_SIZE), 0);
    int smallest = 99, largest = 0;
    uint32_t end = 0;
    for (int c = 32; c < 256; ++c) {
        // After four header bytes comes a table of four bytes per character: offset high, offset
        // low, bitmap size, advance. The entry for 'A' (65) is number 33, at byte 136.
        const uint8_t* e = f + 4 + 4 * (c - 32);
        EXPECT_EQ(e[3], 5) << c;
        uint32_t offset = e[0] << 8 | e[1];
        // An offset of 0xFFFF marks a character without a bitmap. It takes no room in the bitmap
        // data, so the running end stays put.
        if (c == 32 || c == 160) {
            EXPECT_EQ(offset, 0xFFFFu) << c;
            continue;
        }
        ASSERT_NE(offset, 0xFFFFu) << c;
        EXPECT_EQ(offset, end) << c; // glyphs follow each other without gaps
        end = offset + e[2];
        smallest = std::min(smallest, (int)e[2]);
        largest = std::max(largest, (int)e[2]);
    }
    // Header, table (896 bytes) and bitmaps add up to the whole array, so no bytes are left over
    // at its end.
    EXPECT_EQ(4 + 4 * 224 + end, 2715u);
    EXPECT_EQ(smallest, 3);
    EXPECT_EQ(largest, 10);
}

TEST(DisplayFont, CheckFontRefusesBytesThatDoNotHoldTogether) {
    // max width 3, height 8, first 'A', 2 characters
    std::vector<uint8_t> good = {3, 8, 'A', 2, 0, 0, 3, 4, 0xFF, 0xFF, 0, 4, 1, 2, 3};
    // -1 stands for a header or table that cannot be used, -2 for a glyph that reaches outside the
    // bitmap bytes. In the size 0 row, height 16 needs two bytes per column and the advance is 2,
    // so four bytes are needed and only three are there.
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int want;
    } rows[] = {
        {"usable", good, 0},
        {"header only", {3, 8, 'A', 0}, -1},
        {"shorter than its jump table", {3, 8, 'A', 2, 0, 0, 3, 4}, -1},
        {"height 0", {3, 0, 'A', 1, 0xFF, 0xFF, 0, 4}, -1},
        {"height 65", {3, 65, 'A', 1, 0xFF, 0xFF, 0, 4}, -1},
        {"glyph past the end", {3, 8, 'A', 1, 0, 0, 4, 4, 1, 2, 3}, -2},
        {"offset past the end", {3, 8, 'A', 1, 0x01, 0x00, 1, 4, 1}, -2},
        {"size 0 means the whole advance", {3, 16, 'A', 1, 0, 0, 0, 2, 1, 2, 3}, -2},
        {"no bitmaps at all", {3, 8, 'A', 1, 0xFF, 0xFF, 0, 4}, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Display_CheckFont(row.bytes.data(), (uint32_t)row.bytes.size()), row.want) << row.name;
    EXPECT_EQ(Display_CheckFont(nullptr, 10), -1);
}

// Two-byte sequences become the single Latin-1 byte, and the euro sign becomes 0x80, its place in
// Windows-1252. Incomplete, stray and other longer sequences vanish without a substitute, and the
// text after them is kept.
TEST_F(DisplayTest, FoldsUtf8ToLatin1) {
    struct Row {
        const char* name;
        const char* text;
        const char* want;
    } rows[] = {
        {"ASCII", "abc", "abc"},
        {"C3 84", "\xC3\x84", "\xC4"},
        {"euro", "\xE2\x82\xAC", "\x80"},
        {"C2 B0", "21\xC2\xB0", "21\xB0"},
        {"lone C2 at the end", "ab\xC2", "ab"},
        {"stray A9 after ASCII", "a\xA9z", "az"},
        {"other three-byte sequence", "\xE2\x80\x94x", "x"},
    };
    for (const Row& row : rows) {
        char* folded = Display_UTF8ascii(d, row.text);
        ASSERT_NE(folded, nullptr) << row.name;
        EXPECT_STREQ(folded, row.want) << row.name;
    }
    // A lead byte left at the end of one text does not pair with the next text.
    Display_UTF8ascii(d, "x\xC3");
    // Had the lead byte been remembered, C3 and 84 would have joined into C4 before the y.
    EXPECT_STREQ(Display_UTF8ascii(d, "\x84y"), "y");
}

TEST_F(DisplayTest, MeasuresText) {
    EXPECT_EQ(Display_GetStringWidth(d, "abc", Monospaced_plain_8), 15);
    // For several lines the widest counts: "abcd", four characters of 5 pixels.
    EXPECT_EQ(Display_GetStringWidth(d, "ab\nabcd\nc", Monospaced_plain_8), 20);
    EXPECT_EQ(Display_GetStringWidth(d, "\xC3\x84", Monospaced_plain_8), 5);
    // 2047 bytes is the longest text accepted. One more and the text is refused as a whole,
    // measured as 0 and not drawn, rather than cut short.
    std::string tooLong(2048, 'a'), longest(2047, 'a');
    EXPECT_EQ(Display_GetStringWidth(d, tooLong.c_str(), Monospaced_plain_8), 0);
    EXPECT_EQ(Display_GetStringWidth(d, longest.c_str(), Monospaced_plain_8), 2047 * 5);
    Display_DrawString(d, 0, 0, tooLong.c_str(), Monospaced_plain_8, 0, 0);
    EXPECT_EQ(Lit(), 0);
    // Characters the font lacks count nothing.
    const uint8_t small[] = {3, 8, 'A', 1, 0xFF, 0xFF, 0, 4};
    // The A has no bitmap but still advances by 4, and the z is not in the font: 4 + 0 + 4.
    EXPECT_EQ(Display_GetStringWidth(d, "AzA", small), 8);
}

TEST_F(DisplayTest, EmptyLinesAreSkipped) {
    Display_DrawString(d, 0, 20, "A\n\nB", Monospaced_plain_8, DISPLAY_ALIGN_LEFT, 0);
    Display* twoLines = nullptr;
    ASSERT_EQ(Display_Initialize(128, 64, nullptr, nullptr, &twoLines), 0);
    Display_DrawString(twoLines, 0, 20, "A", Monospaced_plain_8, 0, 0);
    // The font is 10 high, so y 30 is the line straight after the A: the empty line between them
    // takes no height.
    Display_DrawString(twoLines, 0, 30, "B", Monospaced_plain_8, 0, 0);
    EXPECT_EQ(memcmp(d->buffer, twoLines->buffer, DISPLAY_BUFFER_SIZE), 0);
    Display_Dispose(twoLines);
}

TEST_F(DisplayTest, UpdateSendsChangedTilesAndFullRefreshes) {
    // A new display sends all 64 tiles, eight on each of eight pages, in its first four updates,
    // changed or not.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Display_Update(d, 0), 0);
        EXPECT_EQ(uploads.flagged, 64) << "update " << i;
    }
    // The result 1 means that nothing was sent, and the callback's count stays at 4. A failed
    // upload gives 1 as well, as tested below.
    EXPECT_EQ(Display_Update(d, 0), 1); // the fifth, nothing changed
    EXPECT_EQ(uploads.calls, 4);
    Display_SetPixel(d, 17, 9, 0); // page 1, tile 1
    EXPECT_EQ(Display_Update(d, 0), 0);
    EXPECT_EQ(uploads.flagged, 1);
    EXPECT_EQ(Display_Update(d, 1), 0); // forced
    EXPECT_EQ(uploads.flagged, 64);

    // A failed upload keeps the previous frame: the change is sent again.
    Display_SetPixel(d, 0, 63, 0);
    uploads.result = 1;
    EXPECT_EQ(Display_Update(d, 0), 1);
    EXPECT_EQ(uploads.flagged, 1);
    int count = d->updateCount;
    uploads.result = 0;
    EXPECT_EQ(Display_Update(d, 0), 0);
    EXPECT_EQ(uploads.flagged, 1);
    // Only the successful retry counted; the failed attempt left updateCount as it was.
    EXPECT_EQ(d->updateCount, count + 1);

    // Every hundredth successful update sends every tile.
    d->updateCount = 99;
    Display_SetPixel(d, 1, 1, 0);
    EXPECT_EQ(Display_Update(d, 0), 0);
    EXPECT_EQ(uploads.flagged, 1);
    EXPECT_EQ(Display_Update(d, 0), 0); // count 100, nothing changed
    EXPECT_EQ(uploads.flagged, 64);

    // Invalidating brings back the start-up behaviour: four updates go out with nothing changed,
    // and the fifth has nothing to send.
    Display_Invalidate(d);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Display_Update(d, 0), 0);
    EXPECT_EQ(Display_Update(d, 0), 1);
}

} // namespace
