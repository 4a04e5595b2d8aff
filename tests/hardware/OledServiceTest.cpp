// The OLED service: registration of pages and fonts, the point resolver on
// real virtual points, the render tick's cadence, screen-off and PIN entry,
// and the whole panel against the stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GoldenPng.h"
#include "PanelSimRig.h"
#include "TestSupport.h"
#include "Libs/jansson.h"
#include "core/Services.h"
#include "hardware/Display.h"
#include "hardware/HardwareMaster.h"
#include "hardware/OledRegistration.h"
#include "hardware/OledService.h"
#include "points/VirtualTestRig.h"

namespace {

// Two distinct owners. Pages are keyed by bundle and id together, so tests reuse one page id or
// font name under both to see what belongs to whom.
constexpr char BUNDLE_A[] = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr char BUNDLE_B[] = "bbbbbbbb-0000-4000-8000-000000000002";
// The size and the data have to agree: 8 pixels take one byte a row, 8 rows take 8 bytes, and that
// is what 12 base64 characters with one pad hold.
constexpr char ICON[] = R"({"w":8,"h":8,"xbm":"GDx+/xgYGBg="})";

// Builds the page by joining strings: `extra` holds bare members without braces or a leading
// comma, and nothing is escaped, so an id with a quote would break the JSON. Page("x") gives
// {"id":"x"}. The caller owns the returned reference.
json_t* Page(const std::string& id, const std::string& extra = "") {
    std::string text = "{\"id\":\"" + id + "\"" + (extra.empty() ? "" : "," + extra) + "}";
    return vrig::J(text.c_str());
}

// Sets the three members a page needs to get onto the homepage: a name, a true pinnedToHome and an
// icon. HomepageOrderAndPinning leaves out or spoils one of them at a time.
json_t* Pinned(const std::string& id, const std::string& name) {
    return Page(id, "\"name\":\"" + name + "\",\"pinnedToHome\":true,\"icon\":" + ICON);
}

// Registers and drops the caller's reference (the service keeps its own).
int Register(const char* bundle, json_t* page) {
    // The reference is dropped whatever the result, so a refused page is released too and `page`
    // must not be used after this call. Tests that look at reference counts call the service
    // directly instead.
    int result = OledService_RegisterPage(bundle, page);
    jansson_decref(page);
    return result;
}

// A small font of block glyphs for 'A'..'Z' and ' ' (advance 6, height 8).
std::vector<uint8_t> BlockFont() {
    // Header: width 6, height 8, first character, number of characters. From ' ' (32) to 'Z' (90)
    // that is 59 entries. With 4 bytes of header, 59 entries of 4 bytes and 4 bytes of glyph data
    // the font is 244 bytes long.
    std::vector<uint8_t> font = {6, 8, ' ', 59};
    for (int i = 0; i < 59; ++i) {
        // 'A' - ' ' is 33, so entries 0 to 32 (space, punctuation and digits) are blank and 33 to
        // 58 are the letters. Each entry is offset high, offset low, data size, advance; the
        // letters share offset 0 and so the same block.
        bool drawn = i >= 'A' - ' ';
        font.insert(font.end(), {0, (uint8_t)(drawn ? 0 : 0xFF), 4, 6});
        // Sets the high offset byte of the entry just added. With the 0xFF already in the low byte
        // the offset reads 0xFFFF, the mark for a character that advances but has no data.
        if (!drawn) font[font.size() - 4] = 0xFF;
    }
    // Four columns of one byte each, with bits 1 to 6 lit. The advance of 6 leaves two empty
    // columns between letters.
    font.insert(font.end(), {0x7E, 0x7E, 0x7E, 0x7E});
    return font;
}

struct Uploads {
    int calls = 0;
    int full = 0; // calls with every tile flagged
    // Static because the display takes a plain function pointer; `data` is the address given to
    // Display_Initialize, which ties the count to this fixture. Returning 0 reports the upload as
    // done.
    static int32_t Record(const uint8_t*, const uint8_t* flags, void* data) {
        Uploads* u = (Uploads*)data;
        ++u->calls;
        int n = 0;
        for (int i = 0; i < 64; ++i)
            n += flags[i];
        u->full += n == 64;
        return 0;
    }
};

// Runs the service against a real Display whose uploads are merely counted. Time is passed in as a
// number, so seconds of holding or idling cost no waiting.
class OledServiceTest : public vrig::VirtualTest {
  protected:
    Display* display = nullptr;
    Uploads uploads;
    vrig::FakeOwner owner;
    void SetUp() override {
        // The order matters: the service puts its record into the global services, so those must
        // exist first. The display is given the address of `uploads`, which therefore has to
        // outlive it.
        vrig::VirtualTest::SetUp();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(OledService_Initialize(), 0);
        ASSERT_EQ(Display_Initialize(128, 64, Uploads::Record, &uploads, &display), 0);
        ASSERT_NE(owner.Register(), nullptr);
    }
    void TearDown() override {
        // Reverse order of SetUp: the service takes its record out of the global services while
        // they still exist.
        OledService_Dispose();
        Display_Dispose(display);
        Services_DisposeGlobal();
        vrig::VirtualTest::TearDown();
    }
    // Render ticks every 10 ms from `from` to `to`.
    void Ticks(uint64_t from, uint64_t to) {
        // Both ends are included: Ticks(1000, 1000) is a single tick and Ticks(1010, 1590) is 59.
        // The service sees time move in these steps, so a limit is noticed at the first tick on or
        // after it.
        for (uint64_t t = from; t <= to; t += 10)
            OledService_RenderTick(display, t);
    }
};

TEST_F(OledServiceTest, InitializeOnceAndDisposeUnregisters) {
    // 1 means an instance already exists. The lookups below show that the first one stays
    // registered.
    EXPECT_EQ(OledService_Initialize(), 1);
    Service* record = nullptr;
    ASSERT_EQ(Services_Get(OLEDSERVICE_UUID, &record), 0);
    EXPECT_STREQ(record->name, "Oled");
    EXPECT_STREQ(record->icon, "3132438");
    EXPECT_EQ(record->context, g_OledService);
    // Gives Dispose a page to release, so that it runs on a service that is not empty.
    ASSERT_EQ(Register(BUNDLE_A, Pinned("p", "P")), 0);
    OledService_Dispose();
    EXPECT_EQ(g_OledService, nullptr);
    EXPECT_EQ(Services_Get(OLEDSERVICE_UUID, &record), 1);
    // Without the instance every entry is refused or does nothing.
    json_t* page = Page("q");
    EXPECT_EQ(OledService_RegisterPage(BUNDLE_A, page), -1);
    jansson_decref(page);
    EXPECT_EQ(OledService_RegisterFont(BUNDLE_A, "f", Monospaced_plain_8, MONOSPACED_PLAIN_8_SIZE), -1);
    EXPECT_EQ(OledService_UnregisterBundle(BUNDLE_A), -1);
    EXPECT_EQ(OledService_UnregisterPage(BUNDLE_A, "p"), -1);
    EXPECT_EQ(OledService_UnregisterFont(BUNDLE_A, "f"), -1);
    EXPECT_EQ(OledService_Stop(nullptr), -1);
    OledService_OnRotary(1);
    OledService_OnButtonDown(1);
    OledService_OnButtonUp(2);
    OledService_OnButton(0);
    OledService_RenderTick(display, 100);
    // No tick ran earlier in this test, so a count of 0 shows that the tick above drew nothing
    // without an instance.
    EXPECT_EQ(uploads.calls, 0);
    OledService_Dispose();
    ASSERT_EQ(OledService_Initialize(), 0); // for TearDown
}

TEST_F(OledServiceTest, PagesReplaceAndShadowById) {
    // The test keeps its own references here, unlike Register, so the service's share can be read
    // from refcount: 2 while the page is registered, 1 once it has been replaced.
    json_t* first = Page("p", R"("name":"first")");
    json_t* second = Page("p", R"("name":"second")");
    ASSERT_EQ(OledService_RegisterPage(BUNDLE_A, first), 0);
    EXPECT_EQ(first->refcount, 2u);
    ASSERT_EQ(OledService_RegisterPage(BUNDLE_A, second), 0);
    EXPECT_EQ(first->refcount, 1u) << "the replaced page loses its reference";
    EXPECT_EQ(g_OledService->pages.count, 1);
    EXPECT_STREQ(OledService_FindPageById("p")->name, "second");

    // The same id from another bundle does not replace the page but waits behind it. It comes to
    // the front when BUNDLE_A goes.
    ASSERT_EQ(Register(BUNDLE_B, Page("p", R"("name":"other")")), 0);
    EXPECT_EQ(g_OledService->pages.count, 2);
    EXPECT_STREQ(OledService_FindPageById("p")->name, "second"); // the first registered
    EXPECT_EQ(OledService_UnregisterBundle(BUNDLE_A), 0);
    EXPECT_STREQ(OledService_FindPageById("p")->name, "other");
    // BUNDLE_B still has a "p", but pages are matched by bundle as well, so this finds nothing.
    // Fonts behave differently, see below.
    EXPECT_EQ(OledService_UnregisterPage(BUNDLE_A, "p"), -1);
    jansson_decref(first);
    jansson_decref(second);

    // Built valid and then stripped, because Page() always writes an id. A page without one gets
    // its own result, -2.
    json_t* noId = Page("x");
    jansson_object_del(noId, "id");
    EXPECT_EQ(OledService_RegisterPage(BUNDLE_A, noId), -2);
    jansson_decref(noId);
    // Ids are kept to 36 characters, the length of a UUID string. The 40 are cut, not refused, so
    // the page is found by its first 36.
    std::string longId(40, 'z');
    ASSERT_EQ(Register(BUNDLE_A, Page(longId)), 0);
    EXPECT_NE(OledService_FindPageById(std::string(36, 'z').c_str()), nullptr);
}

TEST_F(OledServiceTest, HomepageOrderAndPinning) {
    // Registered out of order on purpose. p4 and p3 share the name "a", and p3 comes out first
    // although it was registered later: equal names are ordered by id.
    ASSERT_EQ(Register(BUNDLE_A, Pinned("p2", "b")), 0);
    ASSERT_EQ(Register(BUNDLE_A, Pinned("p1", "A")), 0);
    ASSERT_EQ(Register(BUNDLE_A, Pinned("p4", "a")), 0);
    ASSERT_EQ(Register(BUNDLE_A, Pinned("p3", "a")), 0);
    // The name "0" would sort ahead of the letters, so this page and p6 would show up at the front
    // if they were let in. p6 has an icon, but its pinnedToHome is the string "yes", which does
    // not count as true.
    ASSERT_EQ(Register(BUNDLE_A, Page("p5", R"("name":"0","pinnedToHome":true)")), 0); // no icon
    ASSERT_EQ(
        Register(BUNDLE_A, Page("p6", std::string(R"("name":"0","pinnedToHome":"yes","icon":)") + ICON)), 0);
    // The array belongs to the caller and goes back through OledService_FreeHomepageArray. The ids
    // are copied into strings first, so the comparison does not depend on it any more.
    json_t** pages = nullptr;
    int32_t count = 0;
    ASSERT_EQ(OledService_BuildHomepageArray(&pages, &count), 0);
    std::vector<std::string> ids;
    for (int32_t i = 0; i < count; ++i)
        ids.push_back(jansson_string_value(jansson_object_get(pages[i], "id")));
    OledService_FreeHomepageArray(pages);
    EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p3", "p4", "p2"}));
}

TEST_F(OledServiceTest, FontsCountReferencesAndAreChecked) {
    Test_LogCapture log;
    std::vector<uint8_t> font = BlockFont();
    ASSERT_EQ(OledService_RegisterFont(BUNDLE_A, "blocks", font.data(), (uint32_t)font.size()), 0);
    // The second bundle shares the record made by the first, which only counts up to 2. The data
    // pointer differs from the vector's, so the service holds a copy and the caller may free its
    // own.
    ASSERT_EQ(OledService_RegisterFont(BUNDLE_B, "blocks", font.data(), (uint32_t)font.size()), 0);
    OledServiceFont* record = OledService_FindFontByName("blocks");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->references, 2);
    EXPECT_NE(record->data, font.data());
    EXPECT_EQ(OledService_FontResolver("blocks", nullptr), record->data);
    // The shared record goes with its first bundle in spite of the count of 2, so `record` must
    // not be used from here on. Pages that still name the font are drawn with the built-in one, as
    // the resolver shows.
    EXPECT_EQ(OledService_UnregisterBundle(BUNDLE_A), 0); // the bundle that registered it first
    EXPECT_EQ(OledService_FindFontByName("blocks"), nullptr);
    EXPECT_EQ(OledService_FontResolver("blocks", nullptr), Monospaced_plain_8);
    EXPECT_EQ(OledService_FontResolver(nullptr, nullptr), Monospaced_plain_8);

    EXPECT_EQ(OledService_RegisterFont(BUNDLE_A, "empty", font.data(), 0), -1);
    // One byte short: the letters' entries promise 4 bytes of glyph data and 3 are left. The font
    // is refused before it is stored, so drawing cannot read past its end.
    std::vector<uint8_t> cut(font.begin(), font.end() - 1);
    EXPECT_EQ(OledService_RegisterFont(BUNDLE_A, "cut", cut.data(), (uint32_t)cut.size()), -4);
    EXPECT_TRUE(log.contains("Font \"cut\""));
    EXPECT_EQ(OledService_FindFontByName("cut"), nullptr);

    // Registering twice from one bundle also counts twice, so the font survives the first removal,
    // goes with the second, and the third finds nothing.
    ASSERT_EQ(OledService_RegisterFont(BUNDLE_A, "f", font.data(), (uint32_t)font.size()), 0);
    ASSERT_EQ(OledService_RegisterFont(BUNDLE_A, "f", font.data(), (uint32_t)font.size()), 0);
    EXPECT_EQ(OledService_UnregisterFont(BUNDLE_B, "f"), 0); // the bundle id is not compared
    EXPECT_NE(OledService_FindFontByName("f"), nullptr);
    EXPECT_EQ(OledService_UnregisterFont(BUNDLE_B, "f"), 0);
    EXPECT_EQ(OledService_FindFontByName("f"), nullptr);
    EXPECT_EQ(OledService_UnregisterFont(BUNDLE_B, "f"), -1);
}

TEST_F(OledServiceTest, PointsAreReadWithoutTakingReceivedValues) {
    VirtualDevice* device =
        Create("FAKE", vrig::DEV_A, "dev",
               R"J([{"name":"t","direction":0,"type":11,"unit":"\u00b0C","value":"DOUBLE(21.46)"},
                                        {"name":"b","direction":1,"type":9,"value":"BOOL(true)"},
                                        {"name":"s","direction":1,"type":12,"value":"STRING(Auto)"}])J");
    ASSERT_NE(device, nullptr);
    VirtualPoint* t = Point(device, "t");
    // A received value waits beside the current one until the point's owner fetches it. The two
    // differ, 22.5 against 21.46, so each check below can tell which one was read.
    ComValue received = vrig::V("DOUBLE(22.5)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(t, &received), 0);

    OledPointValue value;
    EXPECT_TRUE(OledService_PointResolver(vrig::Addr(vrig::DEV_A, "t").c_str(), &value, g_OledService));
    EXPECT_EQ(value.kind, OLEDVIEW_NUMBER);
    EXPECT_DOUBLE_EQ(value.number, 21.46);
    // The literal is split because a hex escape takes in all hex digits that follow: "\xB0C" would
    // be read as one number.
    EXPECT_STREQ(value.unit, "\xC2\xB0"
                             "C");
    EXPECT_TRUE(OledService_PointResolver(vrig::Addr(vrig::DEV_A, "b").c_str(), &value, g_OledService));
    EXPECT_EQ(value.kind, OLEDVIEW_BOOLEAN);
    EXPECT_TRUE(value.boolean);
    EXPECT_TRUE(OledService_PointResolver(vrig::Addr(vrig::DEV_A, "s").c_str(), &value, g_OledService));
    EXPECT_EQ(value.kind, OLEDVIEW_TEXT);
    EXPECT_STREQ(value.text, "Auto");
    // `value` still holds the text from the call before. A failed lookup has to reset it, or the
    // caller would draw another point's value.
    EXPECT_FALSE(OledService_PointResolver(vrig::Addr(vrig::DEV_A, "none").c_str(), &value, g_OledService));
    EXPECT_EQ(value.kind, OLEDVIEW_NONE);
    EXPECT_EQ(value.unit, nullptr);
    EXPECT_FALSE(OledService_PointResolver(nullptr, &value, g_OledService));

    // A page showing the point, drawn many times: the received value is still the owner's to take.
    std::string address = vrig::Addr(vrig::DEV_A, "t");
    // With these options 21.46 is written as +21.5 and the unit, while the received value would
    // give +22.5.
    ASSERT_EQ(Register(BUNDLE_A, Page("v", R"("elements":[{"type":"Value","x":2,"y":2,"point":")" + address +
                                               R"(","decimals":1,"showSign":true,"showUnit":true}])")),
              0);
    // The page is not pinned and so cannot be reached from the homepage; it is pushed onto the
    // navigation directly.
    OledNav_Push(&g_OledService->nav, "v");
    Ticks(1000, 2000);
    EXPECT_TRUE(Golden_Match("service_value", display->buffer));
    ComValue got;
    // VirtualPoint_GetValue is the call that hands out the received value, so it comes last. 0
    // with 22.5 shows that a second of drawing left it in place.
    EXPECT_EQ(VirtualPoint_GetValue(t, &got), 0) << "the received value was taken by the panel";
    EXPECT_EQ(ComValue_ToDouble(&got), 22.5);
}

TEST_F(OledServiceTest, RedrawCadence) {
    ASSERT_EQ(Register(BUNDLE_A, Pinned("p1", "One")), 0);
    Ticks(1000, 1000);
    EXPECT_EQ(uploads.calls, 1);
    // Idle: a redraw every 200 ms (the first four updates send every tile, so each counts).
    Ticks(1010, 1590);
    EXPECT_EQ(uploads.calls, 3); // 1200, 1400
    // Any navigation change draws on the next tick.
    OledService_OnRotary(1);
    g_OledService->nav.dirty = true;
    Ticks(1600, 1600);
    EXPECT_EQ(uploads.calls, 4);
    // Unregistering the shown page brings the homepage back on the next tick.
    OledNav_Push(&g_OledService->nav, "p1");
    Ticks(1610, 1610);
    ASSERT_EQ(OledService_UnregisterPage(BUNDLE_A, "p1"), 0);
    Ticks(1620, 1620);
    EXPECT_EQ(g_OledService->nav.depth, 0);
    Ticks(1630, 1630);
    // p1 was the sole pinned page, so the homepage is now the empty one. The same golden screen
    // serves the renderer's own test.
    EXPECT_TRUE(Golden_Match("home_no_pages", display->buffer));
}

TEST_F(OledServiceTest, PinEntryFromAHoldOnTheHomepage) {
    Test_LogCapture log;
    Ticks(1000, 1000);
    OledService_OnButtonDown(1010);
    // The press began at 1010. At 1600 it has lasted 590 ms and nothing happens; the tick at 1610
    // makes it 600 ms and opens the dial, while the button is still down.
    Ticks(1010, 1600);
    EXPECT_FALSE(g_OledService->pinMode);
    Ticks(1610, 1610);
    ASSERT_TRUE(g_OledService->pinMode);
    OledService_OnButtonUp(1700); // the release of the opening press stores nothing
    EXPECT_EQ(g_OledService->pin.enteredCount, 0);
    // The dial animates at most every 40 ms.
    int before = uploads.calls;
    // One step back from 0 wraps to 99. The position counts 256 to a value, so the dial comes to
    // rest at 99 * 256 = 25344.
    OledService_OnRotary(-1);
    Ticks(1710, 1900);
    int frames = uploads.calls - before;
    EXPECT_GE(frames, 2);
    // The ticks span 190 ms. At 40 ms apart at most five frames fit, for example at 1710, 1750,
    // 1790, 1830 and 1870.
    EXPECT_LE(frames, 5);
    EXPECT_EQ(g_OledService->dialPosition, 99 * 256);
    const int pin[4] = {47, 83, 29, 65};
    uint64_t t = 2000;
    for (int value : pin) {
        // The knob reports steps, not values, so the turn is worked out from where the dial
        // stands: from 99 to 47 is -52. Reading the dial each time makes no assumption about where
        // a stored value leaves it.
        OledService_OnRotary(value - g_OledService->pin.dial);
        OledService_OnButtonDown(t);
        Ticks(t, t + 100);
        // A value is stored on release. The fourth one completes the PIN and leaves PIN mode.
        OledService_OnButtonUp(t + 100);
        Ticks(t + 110, t + 300);
        t += 400;
    }
    EXPECT_FALSE(g_OledService->pinMode);
    EXPECT_TRUE(log.contains("PIN entered"));
    // No line about the PIN carries its digits.
    for (size_t at = 0, end; (end = log.text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = log.text.substr(at, end - at);
        // Other lines may hold the same numbers by chance, so they are passed over.
        if (line.find("PIN") == std::string::npos) continue;
        for (int value : pin)
            EXPECT_EQ(line.find(std::to_string(value)), std::string::npos) << line;
    }
    // Holding 2 s cancels (a press of its own: the one that opened the dial is spent).
    OledService_OnButtonDown(t);
    Ticks(t, t + 700);
    ASSERT_TRUE(g_OledService->pinMode);
    OledService_OnButtonUp(t + 700);
    t += 1000;
    // The 2 s count from this press. At 1990 ms the dial is still there, and the tick at 2000 ms
    // closes it without waiting for the release.
    OledService_OnButtonDown(t);
    Ticks(t, t + 1990);
    EXPECT_TRUE(g_OledService->pinMode);
    Ticks(t + 2000, t + 2000);
    EXPECT_FALSE(g_OledService->pinMode);
    EXPECT_TRUE(log.contains("PIN entry cancelled"));
}

// The panel as a person sees it: the stand-in's picture through the whole chain.
class OledPanelTest : public FileTest_InScratchDir {
  protected:
    OledPanelTest() : FileTest_InScratchDir("OledPanel") {}
    PanelSimRig* rig = nullptr;
    // Read when SetUp builds the rig, so a derived fixture has to set it in its constructor.
    bool overPty = false;
    // The bridge's bytes go where the hardware master sends them.
    static void Input(int argument, uint64_t now, void*) { HardwareMaster_PanelInput(argument, now); }
    void SetUp() override {
        FileTest_InScratchDir::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        rig = new PanelSimRig(true, overPty);
        // GoogleTest runs TearDown after a skip too, so the disposals there are also reached when
        // neither service was initialised.
        if (!rig->TerminalReady()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(OledService_Initialize(), 0);
        // Set before BringUp, so that input has somewhere to go as soon as the panel runs.
        rig->onInput = Input;
        ASSERT_TRUE(rig->BringUp());
    }
    void TearDown() override {
        OledService_Dispose();
        Services_DisposeGlobal();
        // Comes after the service's disposal, because the display the service draws on belongs to
        // the rig. Deleting a null rig does nothing, which covers a SetUp that stopped early.
        delete rig;
        FileTest_InScratchDir::TearDown();
    }
    // Passes every millisecond (the bridge takes one byte a pass, and every
    // frame is acknowledged) with a render tick every 10 ms.
    void Run(uint64_t ms) {
        // The loop relies on Step moving rig->now to the time it is given. `n` starts at 0 in each
        // call, so the first pass has a render tick: Run(500) makes 500 passes and 50 ticks.
        for (uint64_t end = rig->now + ms, n = 0; rig->now < end; ++n) {
            rig->Step(rig->now + 1);
            if (n % 10 == 0) OledService_RenderTick(rig->display, rig->now);
        }
    }
    // A bundle's font and two pinned pages on the panel; the knob moves the
    // selection, a press opens the page, removing the bundle leaves "No pages".
    void BundleScenario() {
        std::vector<uint8_t> font = BlockFont();
        ASSERT_EQ(OledService_RegisterFont(BUNDLE_A, "blocks", font.data(), (uint32_t)font.size()), 0);
        ASSERT_EQ(Register(BUNDLE_A, Pinned("heat", "Heating")), 0);
        // The text is all capitals because the block font has no other visible glyphs. "Heating"
        // sorts before "Vent", so this page is the second on the homepage.
        ASSERT_EQ(
            Register(BUNDLE_A,
                     Page("vent",
                          std::string(R"("name":"Vent","pinnedToHome":true,"icon":)") + ICON +
                              R"(,"elements":[{"type":"Text","x":2,"y":2,"font":"blocks","text":"VENT"}])")),
            0);
        Run(500);
        EXPECT_TRUE(Golden_Match("panel_home_first", Shown()));
        // 1024 bytes are 128 * 64 pixels at 8 to a byte. This compares what arrived at the panel
        // with what was drawn, apart from the golden screen.
        EXPECT_EQ(memcmp(Shown(), rig->display->buffer, 1024), 0);
        PanelSim_Send(&rig->sim, 14); // knob right
        Run(300);
        EXPECT_EQ(g_OledService->nav.homeIndex, 1);
        EXPECT_TRUE(Golden_Match("panel_home_second", Shown()));
        PanelSim_Send(&rig->sim, 12); // press
        // The release must follow well within 600 ms: a longer hold on the homepage would open PIN
        // entry instead of the page.
        Run(100);
        PanelSim_Send(&rig->sim, 13);
        Run(300);
        EXPECT_STREQ(OledNav_CurrentPageId(&g_OledService->nav), "vent");
        EXPECT_TRUE(Golden_Match("panel_vent", Shown()));
        ASSERT_EQ(OledService_UnregisterBundle(BUNDLE_A), 0);
        Run(300);
        EXPECT_TRUE(Golden_Match("home_no_pages", Shown()));
    }
    // Counts frames that carry exactly this one command. A command sent in a frame with further
    // bytes would not match.
    int Commands(uint8_t command) {
        int n = 0;
        for (const PanelSimFrame& f : rig->sim.frames)
            n += f.kind == 0xFF && f.payload == std::vector<uint8_t>{0x80, command};
        return n;
    }
    uint8_t* Shown() {
        // Static, so each call overwrites the frame returned by the one before. Two pictures
        // cannot be compared without copying the first.
        static uint8_t frame[1024];
        PanelSim_Frame(&rig->sim, frame);
        return frame;
    }
};

TEST_F(OledPanelTest, BundlePagesShowAndTheKnobMovesTheSelection) {
    BundleScenario();
}

// The same panel through the serial port on the stand-in's pseudo-terminal.
class OledPanelPtyTest : public OledPanelTest {
  protected:
    OledPanelPtyTest() { overPty = true; }
};

TEST_F(OledPanelPtyTest, BundlePagesShowThroughTheSerialPort) {
    BundleScenario();
}

TEST_F(OledPanelTest, ScreenGoesOffAfterThirtySecondsAndWakesOnInput) {
    ASSERT_EQ(Register(BUNDLE_A, Pinned("a", "A")), 0);
    ASSERT_EQ(Register(BUNDLE_A, Pinned("b", "B")), 0);
    Run(1000);
    // Bring-up may have sent these commands already, so the test compares with the counts taken
    // here and not with zero.
    int offBefore = Commands(0xAE), onBefore = Commands(0xAF);
    // With the 1000 ms above this makes 30.5 s without input, just past the limit.
    Run(29500);
    EXPECT_EQ(Commands(0xAE), offBefore + 1);
    EXPECT_FALSE(rig->sim.displayOn);
    Run(5000);
    EXPECT_EQ(Commands(0xAE), offBefore + 1) << "switched off once";
    uint32_t frames = rig->sim.dataFrames;
    PanelSim_Send(&rig->sim, 14);
    Run(1000);
    EXPECT_EQ(Commands(0xAF), onBefore + 1);
    EXPECT_TRUE(rig->sim.displayOn);
    EXPECT_EQ(g_OledService->nav.homeIndex, 1) << "the waking turn is applied too";
    // A full refresh is 64 tiles, so four of them need at least 256 data frames.
    EXPECT_GE(rig->sim.dataFrames - frames, 4u * 64u) << "four full refreshes after waking";
    EXPECT_EQ(memcmp(Shown(), rig->display->buffer, 1024), 0);
}

} // namespace
