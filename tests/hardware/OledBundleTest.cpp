// End to end: a signed bundle with a font and two pinned pages is installed
// by the bundle loader, its pages show on the panel stand-in, the knob moves
// the selection, and deleting the bundle leaves "No pages".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GoldenPng.h"
#include "PanelSimRig.h"
#include "core/BundleTestRig.h"
#include "core/Services.h"
#include "hardware/OledService.h"

namespace {

namespace bm = bundlemaker;

constexpr char ICON[] = R"({"w":8,"h":8,"xbm":"GDx+/xgYGBg="})";

// Block glyphs for 'A'..'Z' (advance 6, height 8); ' '..'@' without bitmaps.
std::string BlockFont() {
    // The 59 glyph entries run from ' ' (32) to 'Z' (90), so the last header byte must change
    // together with the loop bound.
    std::string font = {6, 8, ' ', 59};
    for (int i = 0; i < 59; ++i) {
        bool drawn = i >= 'A' - ' ';
        // The explicit length 4 keeps the zero bytes, at which the plain literal would end. Each
        // of the 26 letters has the same entry, so they share the one four-byte bitmap appended
        // after the table.
        font += drawn ? std::string("\0\0\4\6", 4) : std::string("\xFF\xFF\0\6", 4);
    }
    return font + std::string(4, '\x7E');
}

class OledBundleTest : public brig::BundleRig {
  protected:
    PanelSimRig* rig = nullptr;
    void SetUp() override {
        brig::BundleRig::SetUp();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        // The rig must exist before BringUp and Run use it, and it is deleted only after the OLED
        // service is disposed, because Run hands the service the rig's display.
        rig = new PanelSimRig();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(OledService_Initialize(), 0); // its handlers take over from the recording stand-ins
        rig->onInput = [](int argument, uint64_t, void*) {
            if (argument == I2C_SERIAL_RIGHT) OledService_OnRotary(1);
            if (argument == I2C_SERIAL_LEFT) OledService_OnRotary(-1);
        };
        ASSERT_TRUE(rig->BringUp());
    }
    void TearDown() override {
        Bundles_Dispose();
        OledService_Dispose();
        Services_DisposeGlobal();
        delete rig;
        brig::BundleRig::TearDown();
    }
    // Steps the simulated clock one millisecond at a time and renders on every tenth step,
    // starting with the first, so Run(300) gives 30 renders. The loop ends only because Step moves
    // rig->now forward.
    void Run(uint64_t ms) {
        for (uint64_t end = rig->now + ms, n = 0; rig->now < end; ++n) {
            rig->Step(rig->now + 1);
            if (n % 10 == 0) OledService_RenderTick(rig->display, rig->now);
        }
    }
    uint8_t* Shown() {
        // One static buffer serves every call, so a returned frame is overwritten by the next
        // Shown.
        static uint8_t frame[1024];
        PanelSim_Frame(&rig->sim, frame);
        return frame;
    }
};

TEST_F(OledBundleTest, InstalledBundleShowsOnThePanel) {
    bm::Package p = brig::Good(brig::UUID_P);
    p.Asset("fonts/blocks.font", BlockFont())
        .Asset("pages/heat.oled",
               std::string(R"({"id":"heat","name":"Heating","pinnedToHome":true,"icon":)") + ICON + "}")
        .Asset("pages/vent.oled",
               std::string(R"({"id":"vent","name":"Vent","pinnedToHome":true,"icon":)") + ICON +
                   R"(,"elements":[{"type":"Text","x":2,"y":2,"font":"blocks","text":"VENT"}]})");
    Put(p, "p.bundle");
    Start();
    ASSERT_NE(OledService_FindFontByName("blocks"), nullptr);
    ASSERT_NE(OledService_FindPageById("heat"), nullptr);
    ASSERT_NE(OledService_FindPageById("vent"), nullptr);

    // Rendering happens only inside Run, so each change needs a Run before its frame is compared.
    Run(500);
    EXPECT_TRUE(Golden_Match("panel_home_first", Shown()));
    PanelSim_Send(&rig->sim, 14); // knob right
    Run(300);
    EXPECT_TRUE(Golden_Match("panel_home_second", Shown()));
    PanelSim_Send(&rig->sim, 10); // and back
    Run(300);
    EXPECT_TRUE(Golden_Match("panel_home_first", Shown()));

    std::string id = std::string("{\"id\": \"") + brig::UUID_P + "\"}";
    EXPECT_EQ(Call("delete", id.c_str()).code, 0);
    // Checked without a Run in between: the font has to be gone when the delete call returns, not
    // at a later render.
    EXPECT_EQ(OledService_FindFontByName("blocks"), nullptr);
    Run(300);
    EXPECT_TRUE(Golden_Match("home_no_pages", Shown()));
}

} // namespace
