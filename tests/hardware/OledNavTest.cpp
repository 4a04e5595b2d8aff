// Page navigation and the PIN dial, driven through a small page table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hardware/OledNav.h"
#include "hardware/OledPin.h"

namespace {

// The default height of 64 is one screenful, so a default page has nothing to scroll. links is
// matched to focusables by index and may be shorter.
struct FakePage {
    int32_t height = 64;
    std::vector<OledRect> focusables;
    std::vector<std::string> links; // per focusable, "" none
};

// Stands in for the page store behind OledNavPort. The port carries this object's address as its
// context, and each static callback casts it back, so a Pages must stay in place for as long as a
// navigator uses its port. Tests edit the maps directly and the next callback sees the change.
struct Pages {
    std::map<std::string, FakePage> pages;
    std::vector<std::string> home;
    bool denyAll = false;
    static Pages* Of(void* d) { return (Pages*)d; }
    // denyAll makes every page look removed while the table, and so the other callbacks, stay
    // unchanged.
    static bool Exists(void* d, const char* id) { return !Of(d)->denyAll && Of(d)->pages.count(id); }
    static int32_t Count(void* d, const char* id) {
        auto it = Of(d)->pages.find(id);
        return it == Of(d)->pages.end() ? 0 : (int32_t)it->second.focusables.size();
    }
    static int32_t Height(void* d, const char* id) {
        auto it = Of(d)->pages.find(id);
        return it == Of(d)->pages.end() ? 64 : it->second.height;
    }
    static bool Bounds(void* d, const char* id, int32_t focus, OledRect* out) {
        auto it = Of(d)->pages.find(id);
        if (it == Of(d)->pages.end() || focus < 0 || focus >= (int32_t)it->second.focusables.size())
            return false;
        *out = it->second.focusables[focus];
        return true;
    }
    static const char* Link(void* d, const char* id, int32_t focus) {
        auto it = Of(d)->pages.find(id);
        if (it == Of(d)->pages.end() || focus < 0 || focus >= (int32_t)it->second.links.size())
            return nullptr;
        const std::string& link = it->second.links[focus];
        // An empty link and an index past the end both become null, the port's answer for "opens
        // nothing". A returned pointer refers to the stored string and lasts only until that entry
        // changes.
        return link.empty() ? nullptr : link.c_str();
    }
    static int32_t HomeCount(void* d) { return (int32_t)Of(d)->home.size(); }
    static const char* HomeAt(void* d, int32_t i) {
        return i >= 0 && i < (int32_t)Of(d)->home.size() ? Of(d)->home[i].c_str() : nullptr;
    }
    OledNavPort Port() { return {this, Exists, Count, Height, Bounds, Link, HomeCount, HomeAt}; }
};

struct NavTest : testing::Test {
    Pages pages;
    OledNav nav;
    void SetUp() override {
        pages.pages["p1"] = {64, {{0, 0, 10, 10}}, {"p2"}};
        pages.pages["p2"] = {};
        // Three elements on a page taller than the screen: the first links to p1, the second
        // nowhere and the third to p2. The last one ends at 82, below the first screenful, so
        // focusing it has to scroll.
        pages.pages["p3"] = {100, {{0, 10, 20, 12}, {0, 40, 20, 12}, {0, 70, 20, 12}}, {"p1", "", "p2"}};
        pages.pages["tall"] = {100, {}, {}};
        pages.home = {"p1", "p3"};
        OledNavPort port = pages.Port();
        OledNav_Initialize(&nav, &port);
    }
};

TEST_F(NavTest, PushLimitsAndRefusals) {
    // The same page may be stacked repeatedly, so sixteen pushes of p2 fill the stack. The next
    // push is dropped and p2 stays current.
    for (int i = 0; i < 16; ++i)
        OledNav_Push(&nav, "p2");
    EXPECT_EQ(nav.depth, 16);
    OledNav_Push(&nav, "p1");
    EXPECT_EQ(nav.depth, 16);
    EXPECT_STREQ(OledNav_CurrentPageId(&nav), "p2");

    OledNav_PopToHome(&nav);
    std::string longId(40, 'x');
    pages.pages[longId] = {};
    OledNavPort noExists = pages.Port();
    noExists.pageExists = nullptr; // without the query every push is accepted
    OledNav_Initialize(&nav, &noExists);
    OledNav_Push(&nav, longId.c_str());
    // The 40-character id is cut to 36 characters when stored.
    EXPECT_EQ(std::string(OledNav_CurrentPageId(&nav)), std::string(36, 'x'));

    OledNavPort port = pages.Port();
    OledNav_Initialize(&nav, &port);
    OledNav_Push(&nav, "p3");
    nav.focus = 2;
    nav.scroll = 18;
    // A refused push must leave the open page as it was, with its focus and scroll, not just the
    // depth.
    OledNav_Push(&nav, "missing");
    EXPECT_EQ(nav.depth, 1);
    EXPECT_EQ(nav.focus, 2);
    EXPECT_EQ(nav.scroll, 18);
}

TEST_F(NavTest, ReconcileAfterRemoval) {
    OledNav_Push(&nav, "p1");
    OledNav_Push(&nav, "p2");
    OledNav_Push(&nav, "p3");
    // Removing a page from the middle also drops what was opened above it: p1, p2, p3 becomes p1
    // alone, although p3 still exists. Focus lands on p1's first element.
    OledNav_ReconcileAfterRemoval(&nav, "p2");
    EXPECT_EQ(nav.depth, 1);
    EXPECT_STREQ(OledNav_CurrentPageId(&nav), "p1");
    EXPECT_EQ(nav.focus, 0);
    OledNav_Push(&nav, "p2");
    pages.denyAll = true;
    // Now p1 no longer exists either, so the stack empties to the homepage, where focus is -1.
    OledNav_ReconcileAfterRemoval(&nav, "p2");
    EXPECT_EQ(nav.depth, 0);
    EXPECT_EQ(nav.focus, -1);
}

TEST_F(NavTest, KnobStopsAtTheEnds) {
    struct Row {
        const char* name;
        int32_t focus;
        int32_t delta;
        int32_t want;
    } rows[] = {{"0 and -4 stays 0", 0, -4, 0},
                {"2 and +1 stays 2", 2, 1, 2},
                {"0 and +1", 0, 1, 1},
                {"1 and +4", 1, 4, 2}};
    OledNav_Push(&nav, "p3");
    for (const Row& row : rows) {
        // Focus is set by hand so that the rows do not depend on each other. A step past the end
        // is clamped, not wrapped: 1 + 4 gives 2, the last of three elements.
        nav.focus = row.focus;
        OledNav_OnRotary(&nav, row.delta);
        EXPECT_EQ(nav.focus, row.want) << row.name;
    }
}

TEST_F(NavTest, ScrollWithoutFocusableElements) {
    OledNav_Push(&nav, "tall");
    std::vector<int32_t> got;
    for (int i = 0; i < 6; ++i) {
        OledNav_OnRotary(&nav, 1);
        got.push_back(nav.scroll);
    }
    // Without focusable elements a knob step scrolls by 8. The limit is 100 - 64 = 36, so the
    // fifth step goes from 32 to 36 instead of 40.
    EXPECT_EQ(got, (std::vector<int32_t>{8, 16, 24, 32, 36, 36}));
    OledNav_OnRotary(&nav, -100);
    EXPECT_EQ(nav.scroll, 0);
    OledNav_Push(&nav, "p2"); // height 64: never scrolls
    OledNav_OnRotary(&nav, 3);
    EXPECT_EQ(nav.scroll, 0);
}

TEST_F(NavTest, FocusScrollsToReveal) {
    OledNav_Push(&nav, "p3");
    nav.focus = 1;
    OledRect below{0, 70, 20, 12};
    OledNav_ScrollToReveal(&nav, "p3", &below);
    // The element's bottom edge is 70 + 12 = 82, and 82 - 64 = 18 is the smallest scroll that
    // shows it whole.
    EXPECT_EQ(nav.scroll, 18);
    OledRect above{0, 10, 20, 12};
    OledNav_ScrollToReveal(&nav, "p3", &above);
    // Starting from scroll 18, an element at y 10 is cut off above, so the scroll moves back to
    // its top edge.
    EXPECT_EQ(nav.scroll, 10);
    // Through the knob: focus 2 at y 70 scrolls to 18.
    nav.scroll = 0;
    nav.focus = 1;
    OledNav_OnRotary(&nav, 1);
    EXPECT_EQ(nav.focus, 2);
    EXPECT_EQ(nav.scroll, 18);
}

TEST_F(NavTest, HomepageSelection) {
    nav.dirty = false;
    pages.home.clear();
    OledNav_OnRotary(&nav, 1);
    EXPECT_EQ(nav.homeIndex, 0);
    // With no home pages a turn changes nothing, so it must not ask for a redraw either.
    EXPECT_FALSE(nav.dirty);
    pages.home = {"p1", "p3"};
    OledNav_OnRotary(&nav, 5);
    // Five steps over two home pages stop at the last index, 1, which is why the select below
    // opens p3.
    EXPECT_EQ(nav.homeIndex, 1);
    EXPECT_TRUE(nav.dirty);
    OledNav_OnButton(&nav, OLEDNAV_SELECT);
    EXPECT_STREQ(OledNav_CurrentPageId(&nav), "p3");
    OledNav_OnButton(&nav, OLEDNAV_SELECT); // focus 0 links to p1
    EXPECT_STREQ(OledNav_CurrentPageId(&nav), "p1");
    OledNav_OnButton(&nav, OLEDNAV_BACK);
    EXPECT_STREQ(OledNav_CurrentPageId(&nav), "p3");
    nav.focus = 1; // no link: selecting opens nothing
    OledNav_OnButton(&nav, OLEDNAV_SELECT);
    EXPECT_EQ(nav.depth, 1);
    OledNav_OnButton(&nav, OLEDNAV_HOME);
    EXPECT_EQ(nav.depth, 0);
}

// A hold acts while the button is still down, at 600 ms and again at 2000 ms; a short press acts
// on release. The depths are sampled after each stage to show when the change happens, not only
// where it ends.
TEST_F(NavTest, PressesAndHolds) {
    EXPECT_EQ(OledNav_ClassifyPress(599), OLEDNAV_SELECT);
    EXPECT_EQ(OledNav_ClassifyPress(600), OLEDNAV_BACK);
    EXPECT_EQ(OledNav_ClassifyPress(2000), OLEDNAV_HOME);
    struct Row {
        const char* name;
        uint64_t hold;
        std::vector<int32_t> depths; // depth after down, 600, 2000 and up
    } rows[] = {
        {"released after 450 ms selects", 450, {2, 2, 2, 3}},
        {"held 1 s goes back one level", 1000, {2, 1, 1, 1}},
        {"held 2.5 s goes back, then home", 2500, {2, 1, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OledNav_PopToHome(&nav);
        OledNav_Push(&nav, "p3");
        OledNav_Push(&nav, "p3"); // depth 2, focus 0 links to p1
        // Zero must count as a real press time, not as "no press".
        uint64_t t0 = 0;          // a just-booted clock
        std::vector<int32_t> got;
        OledNav_OnButtonDown(&nav, t0);
        got.push_back(nav.depth);
        // Stops short of 600 so that the tick that crosses the threshold is sent on its own below.
        // For the 450 ms row no such tick is sent and the depth stays 2 until the release.
        for (uint64_t t = 10; t <= row.hold && t < 600; t += 10)
            OledNav_OnButtonTick(&nav, t0 + t);
        if (row.hold >= 600) OledNav_OnButtonTick(&nav, 600);
        got.push_back(nav.depth);
        for (uint64_t t = 610; t <= row.hold && t <= 2000; t += 10)
            OledNav_OnButtonTick(&nav, t0 + t);
        got.push_back(nav.depth);
        // After a hold has acted, the release must do nothing more: the 1000 ms row stays at depth
        // 1 and does not follow p3's link.
        OledNav_OnButtonUp(&nav, t0 + row.hold);
        got.push_back(nav.depth);
        EXPECT_EQ(got, row.depths);
    }
    // The homepage has pages to open, so a release wrongly taken as a select would show as depth
    // 1.
    OledNav_OnButtonUp(&nav, 5000); // no press in progress
    EXPECT_EQ(nav.depth, 0);
}

TEST(OledNavNull, NullRecordsAreIgnored) {
    OledNav_Initialize(nullptr, nullptr);
    OledNav_Push(nullptr, "x");
    OledNav_OnRotary(nullptr, 1);
    OledNav_OnButtonTick(nullptr, 1);
    EXPECT_EQ(OledNav_CurrentPageId(nullptr), nullptr);
    OledPin_OnRotary(nullptr, 1);
    // A null record reads as cancelled, so a caller waiting for entry to end does not wait
    // forever.
    EXPECT_EQ(OledPin_Status(nullptr), OLEDPIN_CANCELLED);
}

TEST(OledPinTest, DialAndFields) {
    OledPin pin;
    OledPin_Initialize(&pin);
    OledPin_OnRotary(&pin, -1);
    EXPECT_EQ(pin.dial, 99);
    OledPin_OnRotary(&pin, 201);
    // The dial wraps over 0 to 99, also for more than one full turn: 99 + 201 = 300, which is 0.
    EXPECT_EQ(pin.dial, 0);
    uint64_t t = 0;
    for (int value : {12, 34, 56, 78}) {
        EXPECT_EQ(OledPin_Status(&pin), OLEDPIN_ENTERING);
        // Turning by the difference reaches the value from wherever the previous field left the
        // dial.
        OledPin_OnRotary(&pin, value - pin.dial);
        OledPin_OnButtonDown(&pin, t);
        OledPin_OnButtonTick(&pin, t + 100);
        OledPin_OnButtonUp(&pin, t + 150);
        t += 1000;
    }
    EXPECT_EQ(OledPin_Status(&pin), OLEDPIN_COMPLETE);
    EXPECT_EQ(std::vector<int32_t>(pin.entered, pin.entered + 4), (std::vector<int32_t>{12, 34, 56, 78}));
    OledPin_OnRotary(&pin, 1); // finished: nothing moves
    EXPECT_EQ(pin.dial, 78);
}

TEST(OledPinTest, HoldsReopenAndCancel) {
    OledPin pin;
    OledPin_Initialize(&pin);
    for (int i = 0; i < 2; ++i) {
        OledPin_OnButtonDown(&pin, 100);
        OledPin_OnButtonUp(&pin, 200);
    }
    ASSERT_EQ(pin.enteredCount, 2);
    OledPin_OnButtonDown(&pin, 1000);
    OledPin_OnButtonTick(&pin, 1599);
    EXPECT_EQ(pin.enteredCount, 2);
    // The press began at 1000, so this is exactly 600 ms: the hold takes back the last stored
    // field during the tick. At 1599 nothing had happened yet.
    OledPin_OnButtonTick(&pin, 1600);
    EXPECT_EQ(pin.enteredCount, 1);
    OledPin_OnButtonUp(&pin, 1700); // the release stores nothing
    EXPECT_EQ(pin.enteredCount, 1);
    OledPin_OnButtonDown(&pin, 3000);
    OledPin_OnButtonTick(&pin, 3600);
    // 1999 ms into the second hold, still entering; the tick at 5000 makes it 2000 ms and cancels
    // without waiting for the release.
    OledPin_OnButtonTick(&pin, 4999);
    EXPECT_EQ(OledPin_Status(&pin), OLEDPIN_ENTERING);
    OledPin_OnButtonTick(&pin, 5000);
    EXPECT_EQ(OledPin_Status(&pin), OLEDPIN_CANCELLED);
}

} // namespace
