// The page renderer: every element type against golden screens, value text,
// inline icons, geometry for the navigation, the homepage strip and the PIN dial.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "GoldenPng.h"
#include "Libs/base64.h"
#include "Libs/jansson.h"
#include "hardware/Display.h"
#include "hardware/OledView.h"

namespace {

// Reports the text that failed to parse, since most of the JSON here is put together from pieces.
// It uses EXPECT because ASSERT cannot stand in a function that returns a value. The caller drops
// the reference.
json_t* J(const std::string& text) {
    json_error_t error;
    json_t* json = jansson_loads(text.c_str(), 0, &error);
    EXPECT_NE(json, nullptr) << text << ": " << error.text;
    return json;
}

// Points by address for the resolver; fonts: only the built-in one.
struct Points {
    std::map<std::string, OledPointValue> values;
    // `data` is the Points object set in the resolvers. The result is reset before the lookup is
    // judged, so a missing address leaves an empty value and not the previous one.
    static bool Resolve(const char* address, OledPointValue* out, void* data) {
        auto& values = ((Points*)data)->values;
        auto it = values.find(address);
        *out = OledPointValue{};
        if (it == values.end()) return false;
        *out = it->second;
        return true;
    }
    static const uint8_t* Font(const char*, void*) { return Monospaced_plain_8; }
};

// The unit is kept as a pointer and not copied, so pass a literal or something that outlives the
// value.
OledPointValue Number(double n, const char* unit = "\xC2\xB0"
                                                   "C") {
    OledPointValue v;
    v.kind = OLEDVIEW_NUMBER;
    v.number = n;
    v.unit = unit;
    return v;
}

std::string Xbm(int w, int h, uint8_t fill = 0xFF, int extra = 0) {
    // Each row is rounded up to whole bytes: 12 x 12 takes 2 * 12 = 24 and 100 x 50 takes 13 * 50
    // = 650. `extra` adds bytes beyond that, to make data that does not fit its size.
    std::vector<uint8_t> bytes((size_t)((w + 7) / 8 * h + extra), fill);
    // One character more than the encoded length leaves room for the terminating zero; the resize
    // below cuts the string to what was written.
    std::string out(base64_length(bytes.size()) + 1, '\0');
    int n = base64_encode_s(bytes.data(), bytes.size(), out.data(), out.size());
    out.resize((size_t)n);
    return out;
}

// Does not check that the size and the data agree, which lets the icon test build broken icons.
std::string Icon(int w, int h, const std::string& xbm) {
    return "{\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) + ",\"xbm\":\"" + xbm + "\"}";
}

struct ViewTest : testing::Test {
    Points points;
    // Holds the address of `points`, so values added later, in SetUp or in a test, are seen by the
    // renderer.
    OledResolvers resolvers{Points::Font, Points::Resolve, &points};
    Display* d = nullptr;
    void SetUp() override {
        // No upload function: these tests look at the buffer alone.
        ASSERT_EQ(Display_Initialize(128, 64, nullptr, nullptr, &d), 0);
        points.values["dev.temp"] = Number(21.46);
        points.values["dev.cold"] = Number(-3);
        OledPointValue on;
        on.kind = OLEDVIEW_BOOLEAN;
        on.boolean = true;
        points.values["dev.on"] = on;
    }
    void TearDown() override { Display_Dispose(d); }
    std::string Format(const std::string& element) {
        json_t* e = J(element);
        // Has the size the renderer uses for its own value text, so cuts happen here as they do on
        // the panel. The return copies it into a string.
        char out[OLEDVIEW_VALUE_TEXT];
        OledView_FormatValue(e, &resolvers, out, sizeof out);
        jansson_decref(e);
        return out;
    }
    // Counts lit pixels, one bit each, over the whole screen; 0 means nothing was drawn.
    int Lit() const {
        int n = 0;
        for (uint8_t b : d->buffer)
            n += __builtin_popcount(b);
        return n;
    }
};

TEST_F(ViewTest, ValueText) {
    // 21.46 rounds to 21.5 with one decimal and to 21 with none, which is also the result for
    // missing or negative decimals. showSign adds a plus but leaves -3.0 as it is. showUnit must
    // be true itself, the string "yes" does not count. An empty placeholder falls back to "--",
    // and an element without a point shows its placeholder.
    struct Row {
        const char* element;
        const char* want;
    } rows[] = {
        {R"({"point":"dev.temp","decimals":1,"showSign":true,"showUnit":true})", "+21.5\xC2\xB0"
                                                                                 "C"},
        {R"({"point":"dev.cold","decimals":1,"showSign":true,"showUnit":true})", "-3.0\xC2\xB0"
                                                                                 "C"},
        {R"({"point":"dev.temp"})", "21"},
        {R"({"point":"dev.temp","decimals":-3,"showUnit":"yes"})", "21"},
        {R"({"point":"dev.missing"})", "--"},
        {R"({"point":"dev.missing","placeholder":"n/a"})", "n/a"},
        {R"({"point":"dev.missing","placeholder":""})", "--"},
        {R"({"placeholder":"none"})", "none"},
        {R"({"point":"dev.on"})", "true"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Format(row.element), row.want) << row.element;
    // A text longer than the element's 64 bytes is cut.
    std::string many = Format(R"({"point":"dev.temp","decimals":1000000})");
    // 63 characters and the terminating zero fill the 64 bytes. Just the start is compared, as
    // 21.46 has no exact binary form and its later decimals are not zeros.
    EXPECT_EQ(many.size(), 63u);
    EXPECT_EQ(many.substr(0, 7), "21.4600");
    // Without a point resolver every value is its placeholder.
    resolvers.point = nullptr;
    EXPECT_EQ(Format(R"({"point":"dev.temp"})"), "--");
}

TEST_F(ViewTest, Base64AndIconSizes) {
    uint8_t out[8];
    // Four characters give three bytes. Blanks, tabs and line ends are skipped, and decoding stops
    // at the first '=', so the text after it is ignored.
    EXPECT_EQ(OledView_Base64Decode("QUJD", out, 8), 3);
    EXPECT_EQ(OledView_Base64Decode(" QU\tJD\r\n", out, 8), 3);
    EXPECT_EQ(OledView_Base64Decode("QUI=ignored", out, 8), 2);
    EXPECT_EQ(OledView_Base64Decode("QU*D", out, 8), -1);
    // Eight characters give 6 bytes, one more than the buffer takes. This fails as a whole instead
    // of returning the first 5.
    EXPECT_EQ(OledView_Base64Decode("QUJDQUJD", out, 5), -1);
    EXPECT_EQ(OledView_B64Val('/'), 63);
    // '-' belongs to the URL variant of base64, which is not accepted; '_' in the icon rows below
    // is the other such character.
    EXPECT_EQ(OledView_B64Val('-'), -1);
    // The data must have exactly the length its size asks for: 23 and 25 bytes are refused for 12
    // x 12, which needs 24. The 650 bytes do match 100 x 50, yet that icon is refused for its
    // size.
    struct Row {
        const char* name;
        std::string icon;
        bool drawn;
    } rows[] = {
        {"12 x 12 with 24 bytes", Icon(12, 12, Xbm(12, 12)), true},
        {"12 x 12 with 23 bytes", Icon(12, 12, Xbm(12, 11, 0xFF, 1)), false},
        {"12 x 12 with 25 bytes", Icon(12, 12, Xbm(12, 12, 0xFF, 1)), false},
        {"100 x 50 needs 650 bytes", Icon(100, 50, Xbm(100, 50)), false},
        {"a character outside the alphabet", Icon(8, 1, "_w=="), false},
        {"zero width", Icon(0, 8, ""), false},
    };
    for (const Row& row : rows) {
        // Clears what the row before has drawn. The accepted icon has all bits set, so any lit
        // pixel means it was drawn.
        Display_Clear(d);
        json_t* icon = J(row.icon);
        OledView_DrawInlineIcon(d, icon, 0, 0, DISPLAY_WHITE);
        jansson_decref(icon);
        EXPECT_EQ(Lit() > 0, row.drawn) << row.name;
    }
}

TEST_F(ViewTest, ElementRectangles) {
    // A circle's box starts at the centre less the radius: 20 - 5 = 15, 10 wide. A Led without a
    // radius uses 4. A line counts both ends: 11 to 20 is 10 wide, and a level one is 1 high. Text
    // is 5 pixels a character and 10 high, so "abc" is 15 wide and starts at 64 - 7 = 57 centred
    // or 64 - 15 = 49 aligned right. The value reads "21.5", 20 wide.
    struct Row {
        const char* element;
        bool known;
        OledRect want;
    } rows[] = {
        {R"({"type":"Button","x":3,"y":4,"width":30,"height":12})", true, {3, 4, 30, 12}},
        {R"({"type":"Rectangle","x":3,"y":4})", true, {3, 4, 0, 0}},
        {R"({"type":"Circle","x":20,"y":20,"radius":5})", true, {15, 15, 10, 10}},
        {R"({"type":"Led","x":20,"y":20})", true, {16, 16, 8, 8}},
        {R"({"type":"Line","x":20,"y":5,"x2":11,"y2":5})", true, {11, 5, 10, 1}},
        {R"({"type":"Icon","x":1,"y":2,"icon":{"w":12,"h":9}})", true, {1, 2, 12, 9}},
        {R"({"type":"Text","x":64,"y":2,"text":"abc","align":"center"})", true, {57, 2, 15, 10}},
        {R"({"type":"Text","x":64,"y":2,"text":"abc","align":"right"})", true, {49, 2, 15, 10}},
        {R"({"type":"Value","x":0,"y":0,"point":"dev.temp","decimals":1})", true, {0, 0, 20, 10}},
        {R"({"type":"Gauge","x":0,"y":0})", false, {}},
        {R"({"x":0,"y":0})", false, {}},
    };
    for (const Row& row : rows) {
        json_t* e = J(row.element);
        OledRect r;
        EXPECT_EQ(OledView_ElementExtent(e, &r, &resolvers), row.known) << row.element;
        // For an unknown type the return value alone is checked; the rectangle carries no promise
        // then.
        if (row.known) {
            EXPECT_EQ(r.x, row.want.x) << row.element;
            EXPECT_EQ(r.y, row.want.y) << row.element;
            EXPECT_EQ(r.w, row.want.w) << row.element;
            EXPECT_EQ(r.h, row.want.h) << row.element;
        }
        jansson_decref(e);
    }
}

TEST_F(ViewTest, FocusAndLinks) {
    // Three elements can take the focus: the Button, which needs no link, and the two with a link
    // that is not empty. Focus numbers count these and not all elements, so 0 is the Button, 1 the
    // Text "go" and 2 the Gauge.
    json_t* page = J(R"({"id":"p","elements":[
        {"type":"Text","text":"plain"},
        {"type":"Button","x":2,"y":70,"width":20,"height":20},
        {"type":"Text","text":"go","link":"next","y":30},
        {"type":"Text","text":"empty link","link":""},
        {"type":"Gauge","link":"somewhere"}]})");
    EXPECT_EQ(OledView_FocusableCount(page), 3);
    EXPECT_EQ(OledView_FocusedLink(page, 0), nullptr); // a Button without a link
    EXPECT_STREQ(OledView_FocusedLink(page, 1), "next");
    EXPECT_STREQ(OledView_FocusedLink(page, 2), "somewhere");
    EXPECT_EQ(OledView_FocusedLink(page, 3), nullptr);
    OledRect r;
    EXPECT_TRUE(OledView_ElementBounds(page, 0, &r, &resolvers));
    // Bounds are in page coordinates, not scrolled: 70 lies below the 64 rows of the screen.
    EXPECT_EQ(r.y, 70);
    // The Gauge can be focused and followed through its link but has no rectangle, so callers must
    // handle a focused element without bounds.
    EXPECT_FALSE(OledView_ElementBounds(page, 2, &r, &resolvers)); // no known type
    EXPECT_FALSE(OledView_ElementBounds(page, -1, &r, &resolvers));
    // The lowest edge counts: the Button ends at 70 + 20 = 90.
    EXPECT_EQ(OledView_ContentHeight(page, &resolvers), 90);
    jansson_decref(page);
    json_t* canvas = J(R"({"canvas":{"height":200},"elements":[{"type":"Rectangle","y":10,"height":10}]})");
    // The canvas height is taken although the one element ends at 20.
    EXPECT_EQ(OledView_ContentHeight(canvas, &resolvers), 200);
    jansson_decref(canvas);
}

// One golden screen per element type, and the page's focus and scrollbar.
TEST_F(ViewTest, GoldenElements) {
    std::string arrow = Icon(8, 8, "GDx+/xgYGBg=");
    // A focus of -1 means none. In el_button focus 1 is "Cancel", the second Button. In
    // page_focus_scroll focus 2 is "Bottom", which a scroll of 26 moves from row 78 to row 52.
    struct Row {
        const char* name;
        std::string page;
        int scroll, focus;
    } rows[] = {
        {"el_text", R"({"elements":[{"type":"Text","x":2,"y":2,"text":"Left"},
            {"type":"Text","x":126,"y":14,"text":"Right","align":"right"},
            {"type":"Text","x":64,"y":26,"text":"Two\nlines","align":"center"},
            {"type":"Text","x":0,"y":50,"text":"black on white","color":"black"}]})",
         0, -1},
        {"el_value",
         R"({"elements":[{"type":"Value","x":2,"y":2,"point":"dev.temp","decimals":1,"showSign":true,"showUnit":true},
            {"type":"Value","x":2,"y":14,"point":"dev.cold","decimals":1,"showUnit":true},
            {"type":"Value","x":2,"y":26,"point":"dev.none"},
            {"type":"Value","x":126,"y":38,"point":"dev.on","align":"right"}]})",
         0, -1},
        {"el_button", R"({"elements":[{"type":"Button","x":4,"y":4,"width":50,"height":16,"text":"OK"},
            {"type":"Button","x":60,"y":4,"width":60,"height":16,"text":"Cancel","link":"x"}]})",
         0, 1},
        {"el_icon",
         R"({"elements":[{"type":"Icon","x":10,"y":10,"icon":)" + arrow + R"(},
            {"type":"Icon","x":30,"y":-4,"icon":)" +
             arrow + R"(}]})",
         0, -1},
        {"el_line", R"({"elements":[{"type":"Line","x":20,"y":5,"x2":11,"y2":5},
            {"type":"Line","x":5,"y":40,"x2":5,"y2":10},{"type":"Line","x":10,"y":60,"x2":120,"y2":20}]})",
         0, -1},
        {"el_rectangle", R"({"elements":[{"type":"Rectangle","x":4,"y":4,"width":30,"height":20},
            {"type":"Rectangle","x":40,"y":4,"width":30,"height":20,"fill":true},
            {"type":"Rectangle","x":50,"y":10,"width":30,"height":20,"fill":true,"color":"inverse"}]})",
         0, -1},
        {"el_circle", R"({"elements":[{"type":"Circle","x":20,"y":30,"radius":12},
            {"type":"Circle","x":60,"y":30,"radius":12,"fill":true},{"type":"Circle","x":90,"y":30}]})",
         0, -1},
        {"el_led", R"({"elements":[{"type":"Led","x":10,"y":10,"point":"dev.on"},
            {"type":"Led","x":30,"y":10,"point":"dev.none"},{"type":"Led","x":50,"y":10,"radius":0,"point":"dev.temp"}]})",
         0, -1},
        {"page_focus_scroll", R"({"elements":[{"type":"Text","x":4,"y":4,"text":"Top","link":"a"},
            {"type":"Button","x":4,"y":40,"width":60,"height":14,"text":"Middle"},
            {"type":"Text","x":4,"y":78,"text":"Bottom","link":"b"}]})",
         26, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json_t* page = J(row.page);
        // The screen is not cleared between rows, so the renderer has to do that itself; leftovers
        // of one page would spoil the next golden screen.
        OledView_RenderPage(d, page, row.scroll, row.focus, &resolvers);
        EXPECT_TRUE(Golden_Match(row.name, d->buffer));
        jansson_decref(page);
    }
}

TEST_F(ViewTest, ScrollbarThumb) {
    OledView_DrawScrollbar(d, 90, 26);
    // The buffer holds strips of 8 rows, 128 bytes each, with the lowest bit on top. Pixel (126,
    // 18) is bit 2 of byte 126 + 2 * 128 = 382.
    auto lit = [&](int x, int y) { return (d->buffer[x + (y / 8) * 128] >> (y & 7)) & 1; };
    int top = -1, height = 0;
    for (int y = 0; y < 64; ++y)
        if (lit(126, y)) {
            if (top < 0) top = y;
            ++height;
        }
    // With 64 of 90 rows visible the thumb is 64 * 64 / 90 = 45 high and starts at 26 * 64 / 90 =
    // 18, both rounded down. It ends at row 62.
    EXPECT_EQ(top, 18);
    EXPECT_EQ(height, 45);
    EXPECT_TRUE(lit(127, 0) && lit(127, 62));
    Display_Clear(d);
    // Content exactly as high as the screen needs no scrollbar, and not a pixel is drawn.
    OledView_DrawScrollbar(d, 64, 0);
    EXPECT_EQ(Lit(), 0);
    // 64 * 64 / 5000 rounds down to 0, so the minimum of 4 applies. 4936 is the last scroll
    // position (5000 - 64); its start at row 63 has to be pulled up to 60 to keep all four rows on
    // the screen.
    OledView_DrawScrollbar(d, 5000, 4936); // a thin thumb is drawn 4 high, at the bottom
    EXPECT_TRUE(lit(126, 63) && lit(126, 60) && !lit(126, 59));
}

// The fill 0x81 lights the first pixel of each row, which gives the icon the left edge the strip
// test looks for. The name serves as the id too and is not escaped.
std::string HomePage(const char* name, int iconWidth) {
    return std::string(R"({"id":")") + name + R"(","name":")" + name + R"(","pinnedToHome":true,"icon":)" +
           Icon(iconWidth, 8, Xbm(iconWidth, 8, 0x81)) + "}";
}

TEST_F(ViewTest, HomepageStrip) {
    // Cells stand 6 apart. Three take 30 + 40 + 30 + 12 = 112, which centred leaves 8 on the left.
    // Of six, cell 2 is centred at x 64: -23 + 2 * 36 + 15. Centring the last one would start the
    // strip at -131, but it stops at -85, where its 210 pixels end at x 125.
    struct Row {
        const char* name;
        std::vector<int> widths;
        int selected;
        int start; // x of the first cell
    } rows[] = {
        {"home_three", {30, 40, 30}, 1, 8},
        {"home_six", {30, 30, 30, 30, 30, 30}, 2, -23},
        {"home_six_last", {30, 30, 30, 30, 30, 30}, 5, -85},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<json_t*> pages;
        for (size_t i = 0; i < row.widths.size(); ++i)
            pages.push_back(J(HomePage(("P" + std::to_string(i)).c_str(), row.widths[i])));
        // The short name is narrower than the icon, so the icon alone sets the width of the cell.
        EXPECT_EQ(OledView_HomeCellWidth(pages[0], &resolvers), row.widths[0]);
        OledView_RenderHomepage(d, pages.data(), (int32_t)pages.size(), row.selected, &resolvers);
        EXPECT_TRUE(Golden_Match(row.name, d->buffer));
        // The first icon's left column marks where the strip starts.
        int firstIconX = row.start + (row.widths[0] - row.widths[0]) / 2;
        // Label (10), icon (8) and a gap of 2 are centred as one block, so the icon starts at row
        // 22: bit 6 in the third strip of the buffer.
        int top = (64 - (10 + 8 + 2)) / 2;
        // A strip that starts left of the screen has no such pixel, and the index would be
        // negative. Those rows rest on their golden screens.
        if (firstIconX >= 0) {
            EXPECT_TRUE((d->buffer[firstIconX + (top / 8) * 128] >> (top & 7)) & 1);
        }
        // The renderer borrows the pages; the references stay with the test and are dropped after
        // drawing.
        for (json_t* p : pages)
            jansson_decref(p);
    }
    OledView_RenderHomepage(d, nullptr, 0, 0, &resolvers);
    EXPECT_TRUE(Golden_Match("home_no_pages", d->buffer));
    json_t* nameless = J(R"({"id":"x"})");
    // With neither a name nor an icon to measure, the cell still gets a width of 8.
    EXPECT_EQ(OledView_HomeCellWidth(nameless, &resolvers), 8);
    jansson_decref(nameless);
}

TEST_F(ViewTest, PinDial) {
    int x, y;
    // Offsets count 256 to a value. The value under the pointer sits at the top of the arc, in the
    // middle of the screen; a negative offset lies to the right of it.
    OledView_PinArcPoint(0, &x, &y);
    EXPECT_EQ(x, 64);
    EXPECT_EQ(y, 30);
    OledView_PinArcPoint(3 * 256, &x, &y);
    // The screen's last row is 63, so a label at 66 is out of sight.
    EXPECT_EQ(y, 66); // the labels three values away are off the screen
    OledView_PinArcPoint(-2 * 256, &x, &y);
    EXPECT_EQ(x, 116);
    EXPECT_EQ(y, 46);
    // The dial is a ring of 100 values, 100 * 256 = 25600 steps, and the difference is taken the
    // short way round: 0 - 25599 becomes 1. Without this the step from 99 to 0 would turn through
    // the whole dial.
    EXPECT_EQ(OledView_PinWrapDeltaQ8(0, 25599), 1);
    EXPECT_EQ(OledView_PinWrapDeltaQ8(25599, 0), -1);
    // Exactly half the ring stays positive. One step more is shorter the other way: 12801 - 25600
    // = -12799.
    EXPECT_EQ(OledView_PinWrapDeltaQ8(12800, 0), 12800);
    EXPECT_EQ(OledView_PinWrapDeltaQ8(12801, 0), -12799);
    int32_t values[4] = {12, 34, 0, 0};
    OledView_RenderPinEntry(d, values, 0, 4, 0, &resolvers);
    EXPECT_TRUE(Golden_Match("pin_at_0", d->buffer));
    // A position between two values, 100 of 256 steps on the way from 57 to 58, as it occurs while
    // the dial is turning.
    OledView_RenderPinEntry(d, values, 2, 4, 57 * 256 + 100, &resolvers);
    EXPECT_TRUE(Golden_Match("pin_two_fields", d->buffer));
}

} // namespace
